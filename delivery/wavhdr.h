// The 58-byte WAV header in front of exported voice: the e-mail attachment, the USB backup,
// the visual-voice-mail download and the web server's greeting download all use it.
//
// G.711 in the board's law (format tag 7 mu-law on nation 0x1FFF, else 6 A-law), one
// channel, 8000 samples a second, with a fact chunk; numbers little-endian. Any thread; no
// state besides the nation that the link layer keeps.
#pragma once

#include "platform/types.h"

constexpr int WAV_HEADER_SIZE = 58;

// The header for n voice bytes into buf[0..57] and a NUL at buf[58] (59 bytes of room).
void sorn_make_wav_header(u8* buf, u32 n);
// The same 58 bytes without the NUL.
void sorn_web_make_wav_header(u8* buf, u32 n);
