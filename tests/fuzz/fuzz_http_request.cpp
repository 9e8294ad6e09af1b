// Bytes of a client into one web server slot: the request reader, GET answers, the form
// post reader and the multipart reader, on a clock that moves only when the server pauses.
//
// Input: the request (at most 6000 bytes), sent in one piece; then the client closes its
// side, and the slot runs until it closes. Before that, what the door would make of the
// bytes as they come: a request once whole stays whole as more bytes come.
#include <vector>

#include "tests/fuzz/fuzz_web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzweb::setup();
  if (size > 6000) return 0;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  bool whole = false;
  for (size_t cut = 0; cut <= size; cut += size / 16 + 1) {
    const char keep = text[cut];
    text[cut] = 0;
    const u8 ask = http_request_ask(text.data(), static_cast<int>(cut), false);
    text[cut] = keep;
    if (ask > WEB_ASK_PAGE || (whole && ask < WEB_ASK_REQUEST)) abort();
    whole = ask >= WEB_ASK_REQUEST;
  }
  if (http_request_ask(text.data(), static_cast<int>(size), true) != (size > 0 ? WEB_ASK_REQUEST : WEB_ASK_NOTHING)) abort();
  HttpSocket s;
  const int peer = fuzzweb::open_pair(&s);
  if (size > 0 && write(peer, data, size) != static_cast<ssize_t>(size)) abort();
  shutdown(peer, SHUT_WR);
  // Every pass reads, sends or ends the slot; the deadline ends a stalled one.
  for (int i = 0; i < 2000 && fuzzweb::run(&s, peer, 1); ++i) fuzzweb::g_now += 100000;
  if (s.hssState != HTTPSOCKETSTATE_NOTINUSE) abort();
  close(peer);
  return 0;
}
