// The 58-byte WAV header that goes in front of stored G.711 voice when it leaves the
// board (mail attachment, USB backup, visual voice mail, web download).
//
// Little-endian RIFF with a "fmt " chunk of 18 bytes, a "fact" chunk and the "data" chunk;
// the format tag follows the board's law (7 mu-law on nation 0x1FFF, else 6 A-law). Any
// thread; no state.
#pragma once

#include "platform/types.h"

constexpr int WAV_HEADER_SIZE = 58;

// The header for n voice bytes into buf[0..57], and a NUL at buf[58] (59 bytes of room).
void sorn_make_wav_header(u8* buf, u32 n);
// The same 58 bytes without the NUL.
void sorn_web_make_wav_header(u8* buf, u32 n);
