// Marker prompts: the codes, the writer and the decoder (see markers.h).
#include "tools/markers/markers.h"

#include <algorithm>
#include <array>

namespace markers {

namespace {

// A-law to mu-law and mu-law to A-law over one sign half: indexed by a sign-free,
// de-inverted A-law code and by a sign-free, complemented mu-law code.
constexpr std::array<uint8_t, 128> kA2U = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,
    27,  28,  29,  30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,
    59,  60,  61,  62,  63,  64,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,
    77,  78,  79,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};
// Not an exact inverse of kA2U: A-law indexes 24 and 25 both give 32 there, and 32 gives 24 here,
// so 25 is lost in a round trip.
constexpr std::array<uint8_t, 128> kU2A = {
    0,   0,   0,   1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   8,   9,   10,
    11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  26,  28,  30,  32,  33,
    34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,
    55,  56,  57,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,
    75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,
    94,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// Loud codes of both signs that survive a round trip through the other law either way.
constexpr uint8_t kSync[4] = {0x3A, 0xC5, 0x3C, 0xC3};
// A code's position is the nibble it carries. 0x9A is skipped because it changes as an A-law code:
// 0x9A ^ 0xD5 is 79, kA2U gives 79, kU2A gives 78, and that is 0x9B.
constexpr uint8_t kSymbol[16] = {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
                                 0x98, 0x99, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xB0};
// Neither code occurs in kSync or kSymbol, so fill leaves the decoder waiting for a sync.
constexpr uint8_t kFill[2] = {0x1E, 0xBE};

uint8_t check_of(uint16_t n) { return static_cast<uint8_t>((n ^ (n >> 8) ^ 0x5A) & 0xFF); }

int symbol_of(uint8_t b) {
  const uint8_t* at = std::find(std::begin(kSymbol), std::end(kSymbol), b);
  return at == std::end(kSymbol) ? -1 : static_cast<int>(at - std::begin(kSymbol));
}

}  // namespace

// The first XOR strips the sign and A-law's inversion of alternate bits, leaving an index of 0 to
// 127; the second puts the same sign back in mu-law's complemented form. 0xD5 gives index 0, then
// 1, then 0xFE.
uint8_t a_to_u(uint8_t a) {
  return (a & 0x80) ? static_cast<uint8_t>(0xFF ^ kA2U[a ^ 0xD5]) : static_cast<uint8_t>(0x7F ^ kA2U[a ^ 0x55]);
}

uint8_t u_to_a(uint8_t u) {
  return (u & 0x80) ? static_cast<uint8_t>(0xD5 ^ kU2A[u ^ 0xFF]) : static_cast<uint8_t>(0x55 ^ kU2A[u ^ 0x7F]);
}

std::vector<uint8_t> make(uint16_t n, size_t frames) {
  std::vector<uint8_t> out(std::max<size_t>(frames, 1) * kFrame);
  size_t at = 0;
  for (uint8_t s : kSync) out[at++] = s;
  // High nibble first, the order in which feed() joins them: 999 (0x03E7) becomes 0x90, 0x93,
  // 0x9F, 0x97.
  for (int shift = 12; shift >= 0; shift -= 4) out[at++] = kSymbol[(n >> shift) & 15];
  const uint8_t check = check_of(n);
  out[at++] = kSymbol[check >> 4];
  out[at++] = kSymbol[check & 15];
  for (size_t i = at; i < out.size(); ++i) out[i] = kFill[i & 1];
  return out;
}

void feed(Decoder& d, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    // Undo the board's conversion when the slot's law is not the system's.
    if (d.slot != d.system) b = d.system == Law::ulaw ? u_to_a(b) : a_to_u(b);
    // pos 0 to 3 counts matched sync codes and 4 to 9 the symbols; it lives in d, so a marker may
    // be split between calls.
    if (d.pos < 4) {
      // A code that breaks the sync may itself open the next one: in 3A 3A C5 3C C3 the second 3A
      // sets pos to 1 and the marker is still found.
      d.pos = b == kSync[d.pos] ? d.pos + 1 : (b == kSync[0] ? 1 : 0);
      continue;
    }
    const int s = symbol_of(b);
    if (s < 0) {
      d.pos = b == kSync[0] ? 1 : 0;
      continue;
    }
    d.sym[d.pos - 4] = static_cast<uint8_t>(s);
    if (++d.pos < 10) continue;
    // Reset before the check is compared, so a record that fails it is dropped and the search for
    // a sync goes on.
    d.pos = 0;
    const uint16_t n = static_cast<uint16_t>(d.sym[0] << 12 | d.sym[1] << 8 | d.sym[2] << 4 | d.sym[3]);
    if (static_cast<uint8_t>(d.sym[4] << 4 | d.sym[5]) == check_of(n)) d.found.push_back(n);
  }
}

std::vector<uint16_t> decode(std::span<const uint8_t> stream, Law slot, Law system) {
  Decoder d;
  d.slot = slot;
  d.system = system;
  feed(d, stream);
  return d.found;
}

}  // namespace markers
