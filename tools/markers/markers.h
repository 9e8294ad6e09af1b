// Marker prompts for automatic tests: each prompt file of a marker slot is a few whole
// voice frames that carry its own number, so that what a channel played can be read back
// from the voice collected at the far end.
//
// A marker is a sync code, the number as four symbols, a check as two symbols, then fill
// to the end of its frames. Every code used comes back unchanged when converted from one
// G.711 law to the other and back, and none is a silence code of either law, so a marker
// survives the board's conversion of a prompt set recorded in the other law, and the
// silence between prompts never reads as one. The conversion tables are this tool's own,
// written from the law-conversion description; nothing here includes the board's headers.
//
// Plain functions and a decoder state per stream; a decoder belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace markers {

enum class Law { alaw, ulaw };

constexpr size_t kFrame = 160;  // bytes of one voice frame (20 ms)

// G.711 code conversion between the laws, as the board does it.
uint8_t a_to_u(uint8_t a);
uint8_t u_to_a(uint8_t u);

// The marker file of prompt number n: `frames` whole frames (at least 1). Its codes read the
// same in either law, so one file serves a slot of each.
std::vector<uint8_t> make(uint16_t n, size_t frames = 2);

// Reads markers out of a stream collected in the system's law from prompts recorded in
// the slot's law; feed it the stream in pieces of any size.
struct Decoder {
  Law slot = Law::ulaw;
  Law system = Law::ulaw;
  std::vector<uint16_t> found;  // numbers in playing order
  // Codes of the record being read.
  size_t pos = 0;
  uint8_t sym[6] = {};
};
void feed(Decoder& d, std::span<const uint8_t> bytes);

// The numbers played in a whole stream.
std::vector<uint16_t> decode(std::span<const uint8_t> stream, Law slot, Law system);

}  // namespace markers
