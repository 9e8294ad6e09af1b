// The 58-byte WAV header of exported voice; see wavhdr.h.
#include "delivery/wavhdr.h"

#include <cstring>

#include "link/linkapp.h"

namespace {

void put32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

}  // namespace

void sorn_web_make_wav_header(u8* buf, u32 n) {
  memcpy(buf, "RIFF", 4);
  put32(buf + 4, n + 50);
  memcpy(buf + 8, "WAVE", 4);
  memcpy(buf + 12, "fmt ", 4);
  put32(buf + 16, 18);
  put16(buf + 20, g_nation == 0x1FFF ? 7 : 6);  // the board's own law
  put16(buf + 22, 1);
  put32(buf + 24, 8000);
  put32(buf + 28, 8000);
  put16(buf + 32, 1);
  put16(buf + 34, 8);
  put16(buf + 36, 0);
  memcpy(buf + 38, "fact", 4);
  put32(buf + 42, 4);
  put32(buf + 46, n);
  memcpy(buf + 50, "data", 4);
  put32(buf + 54, n);
}

void sorn_make_wav_header(u8* buf, u32 n) {
  sorn_web_make_wav_header(buf, n);
  buf[WAV_HEADER_SIZE] = 0;
}
