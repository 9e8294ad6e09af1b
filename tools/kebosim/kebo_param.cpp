// The simulator's codec of the sub-control payloads (see kebo_param.h). It walks the
// elements with a reader that refuses to step past the bytes there; the board's code walks
// them its own way.
#include "tools/kebosim/kebo_param.h"

namespace kebosim {

namespace {

// Turns parameter messages and NAT probe messages into bytes and back, with numbers big-endian.
// Both encoders append through Writer. Both decoders check the leading sub-protocol byte, let
// elements split the rest into tagged views, and fill a Msg by tag. They differ on bad input: the
// parameter decoder refuses a payload with a broken element and lets a later repeat overwrite an
// earlier one, while the probe decoder keeps what came before the break and lets the first
// attribute of a type win.
struct Writer {
  std::vector<uint8_t> out;
  void u8(uint8_t v) { out.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void element(uint8_t tag, std::span<const uint8_t> value) {
    u8(tag);
    // The length is a single byte, so a value must stay within 255 bytes; the callers here pass at
    // most 6.
    u8(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
};

// value is a view into the payload being decoded and owns nothing, so an Element must not outlive
// those bytes.
struct Element {
  uint8_t tag;
  std::span<const uint8_t> value;
};

// Elements of tag, length and value up to one that runs past the bytes; false when one
// does.
bool elements(std::span<const uint8_t> b, std::vector<Element>& out) {
  while (!b.empty()) {
    // The size is tested before the length byte is read and before 2 is subtracted. For the bytes
    // 17 1 5 33, the first element is stored and the lone 33 then gives false, with out keeping
    // what was found.
    if (b.size() < 2 || b.size() - 2 < b[1]) return false;
    out.push_back({b[0], b.subspan(2, b[1])});
    b = b.subspan(2 + b[1]);
  }
  return true;
}

// Big-endian: 0x05 0x28 gives 1320. An empty span gives 0 and more than four bytes would lose the
// highest, so callers check the length first.
uint32_t number(std::span<const uint8_t> v) {
  uint32_t n = 0;
  for (uint8_t x : v) n = n << 8 | x;
  return n;
}

// The arrays returned are temporaries that last until the end of the calling statement; that
// suffices because Writer::element copies them.
std::array<uint8_t, 2> be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::array<uint8_t, 4> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

}  // namespace

namespace param {

std::vector<uint8_t> encode(const Msg& m) {
  Writer w;
  w.u8(kSubProtocol);
  w.u8(m.code);
  // These seven elements are written even when their fields are zero, which makes 42 bytes with
  // the two leading ones; reply_mode and result add 3 bytes each when set.
  w.element(49, be16(m.session));
  w.element(50, be16(m.dst.type));
  w.element(51, m.dst.mac);
  w.element(52, be32(m.dst.addr));
  w.element(53, be16(m.src.type));
  w.element(54, m.src.mac);
  w.element(55, be32(m.src.addr));
  if (m.reply_mode) w.element(17, std::array<uint8_t, 1>{*m.reply_mode});
  if (m.result) w.element(33, std::array<uint8_t, 1>{*m.result});
  return w.out;
}

std::optional<Msg> decode(std::span<const uint8_t> p) {
  if (p.size() < 2 || p[0] != kSubProtocol) return std::nullopt;
  std::vector<Element> els;
  if (!elements(p.subspan(2), els)) return std::nullopt;
  Msg m;
  m.code = p[1];
  for (const Element& e : els) {
    const size_t n = e.value.size();
    auto mac = [&](Party& party) {
      if (n == 6) std::copy(e.value.begin(), e.value.end(), party.mac.begin());
    };
    // An element of the wrong length is skipped like an unknown tag and its field keeps its
    // earlier value, so a missing session and a session of 0 look alike to the caller.
    switch (e.tag) {
      case 49: if (n == 2) m.session = static_cast<uint16_t>(number(e.value)); break;
      case 50: if (n == 2) m.dst.type = static_cast<uint16_t>(number(e.value)); break;
      case 51: mac(m.dst); break;
      case 52: if (n == 4) m.dst.addr = number(e.value); break;
      case 53: if (n == 2) m.src.type = static_cast<uint16_t>(number(e.value)); break;
      case 54: mac(m.src); break;
      case 55: if (n == 4) m.src.addr = number(e.value); break;
      case 17: if (n == 1) m.reply_mode = e.value[0]; break;
      case 33: if (n == 1) m.result = e.value[0]; break;
      default: break;
    }
  }
  return m;
}

}  // namespace param

namespace probe {

std::vector<uint8_t> encode(const Msg& m) {
  Writer w;
  w.u8(kSubProtocol);
  w.u8(m.message);
  // An absent endpoint writes nothing; a present one takes 10 bytes, with the port before the
  // address. Port 5000 goes out as 0x13 0x88. decode reads the same offsets, so the two must
  // change together.
  auto endpoint = [&](uint8_t type, const std::optional<Endpoint>& e) {
    if (!e) return;
    w.u8(type);
    w.u8(8);
    w.u8(0);
    w.u8(1);  // IPv4
    w.u16(e->port);
    w.u32(e->addr);
  };
  endpoint(source, m.source);
  endpoint(destination, m.destination);
  endpoint(response_address, m.response_address);
  if (m.change_request) w.element(change_request, be16(*m.change_request));
  endpoint(mapped, m.mapped);
  endpoint(server2, m.server2);
  endpoint(changed, m.changed);
  if (m.error) w.element(error, be16(*m.error));
  return w.out;
}

std::optional<Msg> decode(std::span<const uint8_t> p) {
  if (p.size() < 2 || p[0] != kSubProtocol) return std::nullopt;
  std::vector<Element> els;
  elements(p.subspan(2), els);  // the attributes before a broken one still count
  Msg m;
  m.message = p[1];
  bool seen[256] = {};
  for (const Element& e : els) {
    // The mark is set before the value is checked, so a malformed first attribute still shuts out
    // a well-formed repeat. The choice matters beyond this decoder: key_address takes the MAC
    // key's address from the source found here.
    if (seen[e.tag]) continue;  // the first attribute of a type decides
    seen[e.tag] = true;
    std::optional<Endpoint>* slot = nullptr;
    switch (e.tag) {
      case source: slot = &m.source; break;
      case destination: slot = &m.destination; break;
      case response_address: slot = &m.response_address; break;
      case mapped: slot = &m.mapped; break;
      case server2: slot = &m.server2; break;
      case changed: slot = &m.changed; break;
      case change_request: if (e.value.size() == 2) m.change_request = static_cast<uint16_t>(number(e.value)); break;
      case error: if (e.value.size() == 2) m.error = static_cast<uint16_t>(number(e.value)); break;
      default: break;
    }
    // Length 8 and family 1 are both required, which keeps the subspans within the value;
    // otherwise the endpoint stays unset.
    if (slot != nullptr && e.value.size() == 8 && e.value[1] == 1)
      *slot = Endpoint{number(e.value.subspan(4, 4)), static_cast<uint16_t>(number(e.value.subspan(2, 2)))};
  }
  return m;
}

}  // namespace probe

}  // namespace kebosim
