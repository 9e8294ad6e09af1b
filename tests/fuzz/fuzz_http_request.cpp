// Bytes of a client into one web server slot: the request reader, GET answers, the form
// post reader and the multipart reader, on a clock that moves only when the server pauses.
//
// Input: the request (at most 6000 bytes), sent in one piece; then the client closes its
// side, and the slot runs until it closes.
#include "tests/fuzz/fuzz_web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzweb::setup();
  if (size > 6000) return 0;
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
