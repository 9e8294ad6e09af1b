// The DSP emulator's codec (see dspemu_codec.h). Every read is checked against the bytes
// there are; a datagram that does not add up is refused whole.
#include "tools/dspemu/dspemu_codec.h"

#include <cstdio>
#include <cstring>

namespace dspemu {

namespace {

// Translates between raw datagrams and the Frame and Registration values, spelling out each byte's
// place so the result does not depend on the machine's own byte order. Parsing settles a verdict
// from the length and the count word first and reads the address and slots only after that;
// encoding sizes a zeroed buffer first and fills it at the same offsets. The byte helpers check no
// bounds, so whoever calls them must have established the length.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Needs kAddrLen readable bytes at p. The protocol alone is read high byte first: 88 9B gives
// 0x889B, whereas 1B 00 in the family gives 27.
Addr read_addr(const uint8_t* p) {
  Addr a;
  a.family = le16(p);
  a.protocol = static_cast<uint16_t>(p[2] << 8 | p[3]);
  a.ifindex = le32(p + 4);
  memcpy(a.dsp.data(), p + 8, 6);
  memcpy(a.host.data(), p + 14, 6);
  a.type = le16(p + 20);
  a.channel = le16(p + 22);
  return a;
}

void write_addr(uint8_t* p, const Addr& a) {
  put16(p, a.family);
  p[2] = static_cast<uint8_t>(a.protocol >> 8);
  p[3] = static_cast<uint8_t>(a.protocol);
  put32(p + 4, a.ifindex);
  memcpy(p + 8, a.dsp.data(), 6);
  memcpy(p + 14, a.host.data(), 6);
  put16(p + 20, a.type);
  put16(p + 22, a.channel);
}

}  // namespace

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::ok: return "ok";
    case Verdict::short_header: return "shorter than address and count";
    case Verdict::partial_slot: return "not a whole number of slots";
    case Verdict::no_slots: return "no slots";
    case Verdict::too_many_slots: return "more than 11 slots";
    case Verdict::count_mismatch: return "count word differs from the slots";
  }
  return "?";
}

Parsed parse_datagram(std::span<const uint8_t> bytes) {
  Parsed r;
  if (bytes.size() < kHeadLen) {
    r.verdict = Verdict::short_header;
    return r;
  }
  const size_t rest = bytes.size() - kHeadLen;
  const uint32_t declared = le32(bytes.data() + kAddrLen);
  // The first test that fails names the verdict. One slot of 1508 bytes under a count word of 2
  // passes the first three and ends as count_mismatch, because 1508 / 1508 is 1.
  if (rest % kSlotSize != 0) r.verdict = Verdict::partial_slot;
  else if (rest == 0) r.verdict = Verdict::no_slots;
  else if (rest / kSlotSize > kMaxSlots) r.verdict = Verdict::too_many_slots;
  else if (declared != rest / kSlotSize) r.verdict = Verdict::count_mismatch;
  if (r.verdict != Verdict::ok) return r;
  r.frame.addr = read_addr(bytes.data());
  r.frame.declared = declared;
  // The count word can bound the loop because it was just found equal to the slots present, 1 to
  // 11.
  for (size_t i = 0; i < declared; ++i) {
    const uint8_t* p = bytes.data() + kHeadLen + i * kSlotSize;
    Slot s;
    s.index = p[0];
    s.length = p[1];
    s.cls = p[2];
    s.type = p[3];
    s.fcode = le16(p + 4);
    s.count = le16(p + 6);
    // A slot holds (1508 - 8) / 2 = 750 words. A count of 800 stays 800 in s.count, but only 750
    // are read, so the last read ends with the slot.
    const size_t words = s.count < kMaxWords ? s.count : kMaxWords;
    s.params.resize(words);
    for (size_t w = 0; w < words; ++w) s.params[w] = le16(p + 8 + 2 * w);
    r.frame.slots.push_back(std::move(s));
  }
  return r;
}

std::vector<uint8_t> encode_frame(const Frame& frame) {
  const size_t n = frame.slots.size() < kMaxSlots ? frame.slots.size() : kMaxSlots;
  // The zero fill supplies the padding after each slot's parameters; the loop below writes only
  // what the slot has.
  std::vector<uint8_t> out(kHeadLen + n * kSlotSize, 0);
  write_addr(out.data(), frame.addr);
  // Written as given, not recomputed: a frame with 2 slots and declared 3 encodes to a datagram
  // that parse_datagram refuses as count_mismatch.
  put32(out.data() + kAddrLen, frame.declared);
  for (size_t i = 0; i < n; ++i) {
    const Slot& s = frame.slots[i];
    uint8_t* p = out.data() + kHeadLen + i * kSlotSize;
    p[0] = s.index;
    p[1] = s.length;
    p[2] = s.cls;
    p[3] = s.type;
    put16(p + 4, s.fcode);
    put16(p + 6, s.count);
    const size_t words = s.params.size() < kMaxWords ? s.params.size() : kMaxWords;
    for (size_t w = 0; w < words; ++w) put16(p + 8 + 2 * w, s.params[w]);
  }
  return out;
}

bool is_registration(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && memcmp(bytes.data(), "DREG", 4) == 0;
}

std::optional<Registration> parse_registration(std::span<const uint8_t> bytes) {
  if (bytes.size() != kRegLen || !is_registration(bytes)) return std::nullopt;
  Registration r;
  memcpy(r.mac.data(), bytes.data() + 4, 6);
  // Offsets count from the record, which starts after the 4-byte tag: 6 MAC bytes and 2 pad bytes
  // put the index at 8, so at byte 12 of the datagram.
  r.ifindex = le32(bytes.data() + 4 + 8);
  r.no_ack = bytes[4 + 12];
  return r;
}

std::vector<uint8_t> encode_registration(const Registration& r) {
  std::vector<uint8_t> out(kRegLen, 0);
  memcpy(out.data(), "DREG", 4);
  memcpy(out.data() + 4, r.mac.data(), 6);
  put32(out.data() + 4 + 8, r.ifindex);
  out[4 + 12] = r.no_ack;
  return out;
}

std::string mac_text(const Mac& m) {
  // Six pairs of digits and five colons make 17 characters, plus the terminator.
  char b[18];
  snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}

}  // namespace dspemu
