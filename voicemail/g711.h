// G.711 law conversion: one A-law code to mu-law and back, through two 128-entry tables
// that cover one sign half; the sign bit and A-law's even-bit inversion are XOR masks.
//
// Header-only; the playback threads, the backup FTP client and the web greeting and prompt
// transfers use it. Pure functions: any thread.
#pragma once

#include <array>

#include "platform/types.h"

// A-law to mu-law, indexed by a sign-free, de-inverted A-law code.
inline constexpr std::array<u8, 128> _a2u = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,
    24,  25,  26,  27,  28,  29,  30,  31,  32,  32,  33,  33,  34,  34,  35,  35,
    36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  48,  49,  49,
    50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};

// Mu-law to A-law, indexed by a sign-free, complemented mu-law code.
inline constexpr std::array<u8, 128> _u2a = {
    0,   0,   0,   1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,
    8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,
    24,  26,  28,  30,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,
    44,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,
    62,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,
    79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};

// The mu-law code of A-law code a (only its low 8 bits count).
constexpr u8 ConvertAtoUlaw(unsigned a) {
  a &= 0xFF;
  return (a & 0x80) ? static_cast<u8>(0xFF ^ _a2u[a ^ 0xD5]) : static_cast<u8>(0x7F ^ _a2u[a ^ 0x55]);
}

// The A-law code of mu-law code u (only its low 8 bits count).
constexpr u8 ConvertUtoAlaw(unsigned u) {
  u &= 0xFF;
  return (u & 0x80) ? static_cast<u8>(0xD5 ^ _u2a[u ^ 0xFF]) : static_cast<u8>(0x55 ^ _u2a[u ^ 0x7F]);
}
