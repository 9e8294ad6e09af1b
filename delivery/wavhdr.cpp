// The WAV header of exported voice; see wavhdr.h.
#include "delivery/wavhdr.h"

#include <cstring>

#include "link/linkapp.h"

namespace {

void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<u8>(v >> (8 * k));
}

}  // namespace

void sorn_web_make_wav_header(u8* b, u32 n) {
  memcpy(b, "RIFF", 4);
  put32(b + 4, n + 50);  // what follows these 8 bytes: 50 header bytes and the voice
  memcpy(b + 8, "WAVE", 4);
  memcpy(b + 12, "fmt ", 4);
  put32(b + 16, 18);
  put16(b + 20, g_nation == 0x1FFF ? 7 : 6);  // mu-law : A-law
  put16(b + 22, 1);
  put32(b + 24, 8000);
  put32(b + 28, 8000);
  put16(b + 32, 1);
  put16(b + 34, 8);
  put16(b + 36, 0);
  memcpy(b + 38, "fact", 4);
  put32(b + 42, 4);
  put32(b + 46, n);
  memcpy(b + 50, "data", 4);
  put32(b + 54, n);
}

void sorn_make_wav_header(u8* b, u32 n) {
  sorn_web_make_wav_header(b, n);
  b[WAV_HEADER_SIZE] = 0;
}
