// A multipart upload arriving in random pieces: the window of the multipart reader, its
// boundary search, part headers and the chunks handed to the upload callback.
//
// Input: byte 0 picks the boundary's length (1-79), bytes 1-8 are the sizes of the first
// eight pieces (the rest comes in 300-byte pieces), the remainder is the body. Every byte
// handed to the upload callback must lie within what was sent.
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzweb::setup();
  if (size < 9 || size > 12000) return 0;
  const std::string boundary(1 + data[0] % 79, 'b');
  const std::string body(reinterpret_cast<const char*>(data + 9), size - 9);
  const std::string req = "POST /up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  HttpSocket s;
  const int peer = fuzzweb::open_pair(&s);
  size_t at = 0;
  for (int piece = 0; at < req.size() && s.hssState != HTTPSOCKETSTATE_NOTINUSE; ++piece) {
    size_t n = piece < 8 ? 1 + data[1 + piece] * 4 : 300;
    if (n > req.size() - at) n = req.size() - at;
    if (write(peer, req.data() + at, n) != static_cast<ssize_t>(n)) abort();
    at += n;
    fuzzweb::run(&s, peer, 8);
  }
  shutdown(peer, SHUT_WR);
  for (int i = 0; i < 2000 && fuzzweb::run(&s, peer, 1); ++i) fuzzweb::g_now += 100000;
  if (s.hssState != HTTPSOCKETSTATE_NOTINUSE) abort();
  long total = 0;
  for (const upload_recorder::Call& c : upload_recorder::calls()) {
    if (c.length < 0 || c.length > HTTP_MULTIPART_BUF) abort();
    total += c.length;
  }
  if (total > static_cast<long>(body.size())) abort();
  close(peer);
  return 0;
}
