// Caller-id bytes into UTF-8 for each nation's code page: the result always fits its
// buffer, stays terminated, and is well-formed UTF-8 of at most 128 characters.
//
// Input: byte 0 picks the nation, byte 1 the size of the result buffer (1-256), the rest
// is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "delivery/charset.h"

namespace {

constexpr uint16_t kNations[] = {0x1FFF, 0x82FF, 0x972F, 0x7FFF, 0x966F, 0x49FF, 0x46FF};

// Well-formed: lead bytes with their continuation bytes; returns the character count.
int utf8_chars(const uint8_t* s, size_t n) {
  int chars = 0;
  for (size_t k = 0; k < n; ++chars) {
    const uint8_t b = s[k];
    size_t more;
    if (b < 0x80) more = 0;
    else if (b < 0xC0) abort();  // a continuation byte where a character should start
    else if (b < 0xE0) more = 1;
    else if (b < 0xF0) more = 2;
    else if (b < 0xF8) more = 3;
    else if (b < 0xFC) more = 4;
    else if (b < 0xFE) more = 5;
    else abort();
    if (k + more >= n) abort();  // cut short
    for (size_t j = 1; j <= more; ++j)
      if ((s[k + j] & 0xC0) != 0x80) abort();
    k += 1 + more;
  }
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t nation = kNations[data[0] % (sizeof kNations / sizeof kNations[0])];
  const int room = 1 + data[1];
  char* out = static_cast<char*>(malloc(static_cast<size_t>(room)));  // exactly that room
  windows_code_to_utf8(nation, data + 2, out, static_cast<int>(size - 2), room);
  const size_t n = strnlen(out, static_cast<size_t>(room));
  if (n == static_cast<size_t>(room)) abort();
  if (utf8_chars(reinterpret_cast<const uint8_t*>(out), n) > 128) abort();
  free(out);
  return 0;
}
