// A visual-voice-mail client's request into the request collector's parser, arriving in
// pieces: until its header ends the parser asks for more and leaves the bytes alone; once
// it ends, the URL lies within the request, and the answer's header built from it has
// exactly its seven lines, the echoed name holding only [A-Za-z0-9._-].
//
// Input: byte 0 the piece size (its value + 1), then the request (at most 4096 bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "delivery/vvm.h"
#include "tests/fuzz/fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 1 + VVM_REQ_MAX) return 0;
  const size_t step = static_cast<size_t>(data[0]) + 1;
  const size_t len = size - 1;
  char buf[VVM_REQ_MAX + 1];
  memcpy(buf, data + 1, len);
  buf[len] = 'Z';  // past the request: never read, never written
  int r = 0;
  char* url = nullptr;
  for (size_t have = step < len ? step : len; have <= len; have += step) {
    r = vvm_request_parsing(buf, static_cast<int>(have), &url);
    if (r == 0 && memcmp(buf, data + 1, have) != 0) abort();  // an unfinished request is left as it came
    if (r != 0 || have == len) break;
    if (have + step > len) have = len - step;
  }
  if (buf[len] != 'Z') abort();
  if (r != 1) {
    if (url != nullptr) abort();
    return 0;
  }
  if (url < buf || url >= buf + len || memchr(url, '\0', static_cast<size_t>(buf + len - url)) == nullptr) abort();
  if (*url == '/') ++url;
  vvm_url_is_wav(url);
  char head[VVM_HEADER_MAX];
  const int n = vvm_http_header(head, sizeof head, url, 1000);
  const std::string_view h(head, static_cast<size_t>(n));
  // Seven lines and the blank one: every CR and LF is one of their eight line ends.
  size_t crs = 0, lfs = 0;
  for (size_t k = 0; k < h.size(); ++k) {
    crs += h[k] == '\r';
    if (h[k] == '\n' && (++lfs, k == 0 || h[k - 1] != '\r')) abort();
  }
  if (crs != 8 || lfs != 8 || !h.ends_with("\r\n\r\n")) abort();
  const size_t q = h.find("filename=\"");
  const size_t e = h.find('"', q + 10);
  if (q == std::string_view::npos || e == std::string_view::npos) abort();
  for (char c : h.substr(q + 10, e - q - 10))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      abort();
  return 0;
}
