// The simulator's codec of link packets (see kebo_codec.h). Kept independent of the
// board's packet layer on purpose: it works on decoded header fields and a list of message
// values, where the board walks the raw bytes.
#include "tools/kebosim/kebo_codec.h"

#include <array>

#include "tools/kebosim/kebo_param.h"

namespace kebosim {

namespace {

// The MAC's four masks, the simulator's own copy: a peer that shared the board's header
// would agree with the board's mistakes.
constexpr uint16_t kMacKa = 0x204B;  // OR mask of the X-side multiplier
constexpr uint16_t kMacKb = 0x3338;  // OR mask of the Y-side multiplier
constexpr uint16_t kMacKc = 0xDEC9;  // AND mask of the X-side multiplier
constexpr uint16_t kMacKd = 0x3F1D;  // AND mask of the Y-side multiplier

constexpr uint32_t kControlKey = 0x3D4E5F11;
constexpr uint32_t kPpppKey = 0x3D4E5F1A;
constexpr uint32_t kMpmpKey = 0x3D4E5F12;

uint16_t word_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] * 256u + b[at + 1]);
}

// Header plus the payload that the header states, or 0 when the bytes fall short.
size_t packet_size(std::span<const uint8_t> p) {
  if (p.size() < kHeaderSize) return 0;
  const size_t total = kHeaderSize + word_at(p, 4);
  return total <= p.size() ? total : 0;
}

uint8_t type_of(const Header& h) { return static_cast<uint8_t>(h.msg_class << 4 | h.msg_kind); }

// x^4, x^6, x^8 by one multiplication, from x^2.
template <typename Mul>
std::array<uint16_t, 3> even_powers(Mul mul, uint16_t x) {
  const uint16_t sq = mul(x, x);
  const uint16_t p4 = mul(sq, sq);
  const uint16_t p6 = mul(sq, p4);
  return {p4, p6, mul(sq, p6)};
}

// x^5, x^7, x^9.
template <typename Mul>
std::array<uint16_t, 3> odd_powers(Mul mul, uint16_t x) {
  const uint16_t sq = mul(x, x);
  const uint16_t p5 = mul(x, mul(sq, sq));
  const uint16_t p7 = mul(sq, p5);
  return {p5, p7, mul(sq, p7)};
}

struct MacRun {
  uint16_t x, y, v, w;
  void step(uint16_t m) {
    v = static_cast<uint16_t>(v << 1 | v >> 15);
    const uint16_t e = v ^ w;
    x ^= m;
    y ^= m;
    const uint16_t f = static_cast<uint16_t>(static_cast<uint16_t>(e + y) | kMacKa) & kMacKc;
    const uint16_t g = static_cast<uint16_t>(static_cast<uint16_t>(e + x) | kMacKb) & kMacKd;
    x = arith::mul1(x, f);
    y = arith::mul2(y, g);
  }
};

}  // namespace

namespace arith {

uint16_t mul1(uint16_t x, uint16_t y) {
  const uint32_t p = static_cast<uint32_t>(x) * y;
  const uint32_t s = (p >> 16) + (p & 0xFFFF);  // the carry folds back in
  return static_cast<uint16_t>((s & 0xFFFF) + (s >> 16));
}

uint16_t mul2(uint16_t x, uint16_t y) {
  const uint32_t p = static_cast<uint32_t>(x) * y;
  const uint32_t u = p >> 16;
  const uint32_t f = (2 * u + 2 * (u >> 15)) & 0xFFFF;
  const uint32_t s = f + (p & 0xFFFF);
  return static_cast<uint16_t>(s + 2 * (s >> 16));
}

Byt byt(uint16_t x, uint16_t y) {
  const uint32_t in = static_cast<uint32_t>(x) << 16 | y;
  uint32_t out = 0;
  unsigned pattern = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned b = (in >> shift) & 0xFF;
    pattern <<= 1;
    if (b == 0x00)
      b = ++pattern;
    else if (b == 0xFF)
      b = 0xFF - ++pattern;
    out |= static_cast<uint32_t>(b) << shift;
  }
  return {static_cast<uint16_t>(out >> 16), static_cast<uint16_t>(out), pattern};
}

}  // namespace arith

bool decode_header(std::span<const uint8_t> b, Header& out) {
  if (b.size() < kHeaderSize) return false;
  out.version = b[0];
  out.sender = b[1];
  out.msg_class = b[2] >> 4;
  out.msg_kind = b[2] & 0x0F;
  out.flags = b[3];
  out.length = word_at(b, 4);
  out.seq = word_at(b, 6);
  out.ack = word_at(b, 8);
  out.checksum = word_at(b, 10);
  out.mac = word_at(b, 12);
  return true;
}

bool encode_header(const Header& h, std::span<uint8_t> out) {
  if (out.size() < kHeaderSize) return false;
  const uint16_t words[5] = {h.length, h.seq, h.ack, h.checksum, h.mac};
  out[0] = h.version;
  out[1] = h.sender;
  out[2] = type_of(h);
  out[3] = h.flags;
  for (size_t i = 0; i < 5; ++i) {
    out[4 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    out[5 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
  }
  return true;
}

uint16_t checksum(std::span<const uint8_t> packet) {
  const size_t total = packet_size(packet);
  if (total == 0) return 0;
  std::vector<uint8_t> b(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(total));
  for (size_t i = 10; i < 14; ++i) b[i] = 0;  // the checksum and MAC fields do not count
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < total; i += 2) sum += word_at(b, i);
  if (i < total) sum += b[i];  // a lone last byte counts in the low half
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t mac(std::span<const uint8_t> packet, uint32_t key, bool short_mac) {
  if (packet_size(packet) == 0) return 0;
  Header h;
  decode_header(packet, h);
  const size_t payload = short_mac && h.length > 9 ? 9 : h.length;
  const size_t covered = kHeaderSize + payload;

  const unsigned k0 = key >> 24, k1 = (key >> 16) & 0xFF, k2 = (key >> 8) & 0xFF, k3 = key & 0xFF;
  const uint16_t j = static_cast<uint16_t>((((h.version | type_of(h)) + ((k0 ^ k3) << 8)) ^
                                            (h.length & h.seq) ^ h.checksum) & 0xFFFF);
  const uint16_t k = static_cast<uint16_t>((((h.sender | h.flags) + ((k1 ^ k2) << 8)) ^
                                            (h.length & h.ack) ^ h.checksum) & 0xFFFF);

  const arith::Byt jk = arith::byt(j, k);
  const uint16_t q = static_cast<uint16_t>((jk.pattern + 1) * (jk.pattern + 1));
  const auto j1 = even_powers(arith::mul1, jk.x), j2 = even_powers(arith::mul2, jk.x);
  const auto k1p = odd_powers(arith::mul1, jk.y), k2p = odd_powers(arith::mul2, jk.y);
  const arith::Byt xy = arith::byt(j1[0] ^ j2[0], arith::mul2(k1p[0] ^ k2p[0], q));
  const arith::Byt vw = arith::byt(j1[1] ^ j2[1], k1p[1] ^ k2p[1]);
  const arith::Byt st = arith::byt(j1[2] ^ j2[2], k1p[2] ^ k2p[2]);

  // Message values in the order they are taken: a lone last byte, then every word from
  // the last to the first except the MAC field, then the two coda values.
  std::vector<uint16_t> values;
  if (covered % 2) values.push_back(packet[covered - 1]);
  for (size_t w = covered / 2; w-- > 0;)
    if (w != 6) values.push_back(word_at(packet, 2 * w));
  values.push_back(st.x);
  values.push_back(st.y);

  MacRun run{xy.x, xy.y, vw.x, vw.y};
  for (uint16_t m : values) run.step(m);
  return run.x ^ run.y;
}

uint32_t mac_key(uint8_t type, uint8_t flags, uint32_t sender_addr) {
  switch (type >> 4) {
    case 3:
      return kPpppKey;
    case 4:
      return kMpmpKey;
    case 1:
      if ((flags & 0x03) != 0 && (flags & 0x80) != 0) return kControlKey;
      break;
  }
  return sender_addr;
}

uint32_t key_address(std::span<const uint8_t> packet, uint32_t sender_addr) {
  Header h;
  const size_t total = packet_size(packet);
  if (total == 0 || !decode_header(packet, h) || h.msg_class != 5 || !(h.flags & 0x40)) return sender_addr;
  const auto m = probe::decode(packet.subspan(kHeaderSize, total - kHeaderSize));
  return m && m->source ? m->source->addr : sender_addr;
}

std::vector<uint8_t> build(Header h, std::span<const uint8_t> payload, uint32_t sender_addr) {
  h.length = static_cast<uint16_t>(payload.size());
  h.checksum = 0;
  h.mac = 0;
  std::vector<uint8_t> out(kHeaderSize + payload.size());
  encode_header(h, out);
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  h.checksum = checksum(out);
  encode_header(h, out);
  h.mac = mac(out, mac_key(type_of(h), h.flags, key_address(out, sender_addr)), (h.flags & 0x80) != 0);
  encode_header(h, out);
  return out;
}

Verdict check(std::span<const uint8_t> datagram, uint32_t source_addr) {
  Header h;
  if (!decode_header(datagram, h)) return Verdict::short_datagram;
  if (datagram.size() != kHeaderSize + h.length) return Verdict::bad_length;
  if (checksum(datagram) != h.checksum) return Verdict::bad_checksum;
  const uint32_t key = mac_key(type_of(h), h.flags, key_address(datagram, source_addr));
  if (mac(datagram, key, (h.flags & 0x80) != 0) != h.mac) return Verdict::bad_mac;
  return Verdict::ok;
}

}  // namespace kebosim
