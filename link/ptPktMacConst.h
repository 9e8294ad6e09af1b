// The four constants of the link packets' message authentication code, defined once in
// the board's code (ptPktCmn uses them). Both ends of the link must use the same values;
// the main-control-module simulator keeps its own copy, so that a wrong value here shows up
// as a disagreement with it instead of being shared.
#pragma once

#include <cstdint>

constexpr uint16_t PT_MAC_KA = 0x204B;  // OR mask of the X-side multiplier
constexpr uint16_t PT_MAC_KB = 0x3338;  // OR mask of the Y-side multiplier
constexpr uint16_t PT_MAC_KC = 0xDEC9;  // AND mask of the X-side multiplier
constexpr uint16_t PT_MAC_KD = 0x3F1D;  // AND mask of the Y-side multiplier
