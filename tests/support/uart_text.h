// What the board wrote to its UART, from what the line carried.
//
// The board's UART sends every LF as CR LF (its output settings OPOST | ONLCR), so the
// byte before each LF on the line is a CR the UART put there. Taking that CR out again
// gives the board's own text, with its own "\r\n" and "\n\r" line ends, which is what
// the console tests compare; a test of the line itself reads the bytes as they came.
//
// The stream comes in pieces: a CR at the end of one piece whose LF opens the next is
// taken out of the text already kept, when it is still there.
#pragma once

#include <string>
#include <string_view>

class UartText {
 public:
  // Appends a piece of the line's bytes to `text` as the board wrote them.
  void append(std::string& text, std::string_view wire) {
    for (char c : wire) {
      if (c == '\n' && cr_last_ && !text.empty() && text.back() == '\r') text.pop_back();
      text += c;
      cr_last_ = c == '\r';
    }
  }

 private:
  bool cr_last_ = false;  // the last byte on the line was a CR
};
