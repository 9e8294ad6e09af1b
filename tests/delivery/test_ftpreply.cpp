// The FTP reply reader of both FTP clients and the "227" reader: replies split across
// reads and joined in one, multi-line replies, and the lines that must fail a step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/ftpreply.h"

namespace {

// Feeds the pieces one by one; the codes handed out, then -1 when the reader went bad.
std::vector<int> read_all(const std::vector<std::string>& pieces, std::string* last = nullptr) {
  // One reader serves all the pieces, so an unfinished line is kept until the next piece completes
  // it.
  FtpReplyReader r;
  ftp_reply_init(&r);
  std::vector<int> out;
  for (const std::string& p : pieces) {
    size_t room = 0;
    char* at = ftp_reply_room(&r, &room);
    // What exceeds the reader's room is dropped, not fed later.
    const size_t n = std::min(room, p.size());
    memcpy(at, p.data(), n);
    ftp_reply_added(&r, n);
    FtpReply rep;
    int got;
    // One read may complete several replies, so they are drained before more is added: 1 is a
    // reply, 0 asks for more bytes, below 0 is a bad line that ends the run.
    while ((got = ftp_reply_next(&r, &rep)) == 1) {
      out.push_back(rep.code);
      if (last) *last = rep.text;
    }
    if (got < 0) {
      out.push_back(-1);
      break;
    }
  }
  return out;
}

TEST(FtpReply, LinesAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<int> codes;
  };
  // 4 + 600 + 2 = 606 bytes, well formed except for its length.
  const std::string longline = "220 " + std::string(600, 'x') + "\r\n";
  const Case cases[] = {
      {"one reply in pieces", {"2", "20 re", "ady\r", "\n"}, {220}},
      {"two replies in one read", {"150 10 bytes\r\n226 done\r\n"}, {150, 226}},
      {"multi-line counts at its last line", {"230-welcome\r\n text\r\n230-more\r\n", "230 ok\r\n331 x\r\n"}, {230, 331}},
      {"a line without CR LF waits", {"220 ready\n"}, {}},
      {"a line over 512 bytes", {longline}, {-1}},
      {"a code that is not digits", {"2x0 hello\r\n"}, {-1}},
      {"a NUL in the line", {std::string("220 a\0b\r\n", 9)}, {-1}},
      {"a code glued to its text", {"2200 hello\r\n"}, {-1}},
      {"a bare code", {"221\r\n"}, {221}},
  };
  // In the multi-line case the three lines up to "230-more" yield nothing and "230 ok" yields the
  // single 230. The NUL case gives its length, 9, because a string built from the bare literal
  // would stop at the NUL.
  for (const Case& c : cases) EXPECT_EQ(read_all(c.pieces), c.codes) << c.name;
  std::string last;
  read_all({"227 Entering (10,1,1,1,4,1)\r\n"}, &last);
  EXPECT_EQ(last, "227 Entering (10,1,1,1,4,1)");
}

TEST(FtpReply, PassiveAddress) {
  struct Case {
    const char* text;
    int ok;
    u32 addr;
    u16 port;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (10,1,1,1,26,133).", 0, 0x0A010101, 6789},
      {"227 =( 192, 0, 2, 40 , 255,255 )", 0, 0xC0000228, 65535},
      {"227 Entering Passive Mode 10,1,1,1,26,133", -1, 0, 0},
      {"227 (10,1,1,1,26,256)", -1, 0, 0},
      {"227 (10,1,1,1,26)", -1, 0, 0},
      {"227 (10,1,1,1,26,133", -1, 0, 0},
      {"227 (10,1,1,1,26,1330)", -1, 0, 0},
      {"227 (10,1,1,1,,133)", -1, 0, 0},
      {"227 (10,1,1,1,26,133,7)", -1, 0, 0},
  };
  for (const Case& c : cases) {
    u32 a = 0;
    u16 p = 0;
    EXPECT_EQ(ftp_parse_227(c.text, &a, &p), c.ok) << c.text;
    // After a failure the outputs are not looked at.
    if (c.ok == 0) {
      EXPECT_EQ(a, c.addr) << c.text;
      EXPECT_EQ(p, c.port) << c.text;
    }
  }
}

}  // namespace
