// The four constants of the link packets' message authentication code.
//
// Both ends of the link must use the same values, so they are defined here once: the
// board's packet layer (ptPktCmn) and the main-control-module simulator's own codec
// (tools/kebosim) include this header and nothing else of each other.
#pragma once

#include <cstdint>

constexpr uint16_t PT_MAC_KA = 0x204B;  // OR mask of the X-side multiplier
constexpr uint16_t PT_MAC_KB = 0x3338;  // OR mask of the Y-side multiplier
constexpr uint16_t PT_MAC_KC = 0xDEC9;  // AND mask of the X-side multiplier
constexpr uint16_t PT_MAC_KD = 0x3F1D;  // AND mask of the Y-side multiplier
