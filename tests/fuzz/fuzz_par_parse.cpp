// The word splitter on any line: at most 20 words, each inside the line, none holding a
// separator except the twentieth, and the raw copy equal to the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/pararg.h"

namespace {
bool separator(char c) { return c == ' ' || (c >= 9 && c <= 13); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ParArgs a;
  size_t n = size < PAR_LINE_SIZE ? size : PAR_LINE_SIZE;
  memcpy(a.line, data, n);
  a.line[n] = '\0';
  const size_t len = strlen(a.line);
  int argc = par_parse(&a);
  if (argc != a.argc || argc < 0 || argc > PAR_MAX_ARGS) abort();
  if (static_cast<size_t>(a.raw_length) != len || memcmp(a.raw, data, len) != 0) abort();
  for (int i = 0; i < PAR_MAX_ARGS; ++i) {
    if (a.argv[i] < a.line || a.argv[i] > a.line + len) abort();
    if (i >= argc) {
      if (*a.argv[i] != '\0') abort();
      continue;
    }
    size_t w = strlen(a.argv[i]);
    if (w == 0 || a.argv[i] + w > a.line + len) abort();
    if (separator(a.argv[i][0])) abort();
    for (size_t k = 0; i < PAR_MAX_ARGS - 1 && k < w; ++k)
      if (separator(a.argv[i][k])) abort();
  }
  return 0;
}
