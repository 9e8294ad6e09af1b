// The simulator's own codec of the link's sub-control payloads: the parameter messages a
// management peer exchanges with boards (presence, session start and end, value set and
// get, restart) and the NAT probe's binding messages.
//
// Written apart from the board's code, from the protocol's description, like the packet
// codec beside it. Plain functions without state; addresses are host-order values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kebosim {

namespace param {

constexpr uint8_t kSubProtocol = 2;
// Requests; each reply code is the request's operation with 4 (low nibble 1) or 8 (2).
enum Code : uint8_t {
  presence = 0x11,
  session_start = 0x21,
  session_end = 0x22,
  value_set = 0x41,
  value_get = 0x42,
  restart = 0x82,
};
constexpr uint8_t reply_code(uint8_t request) {
  return static_cast<uint8_t>((request & 0xF0) | ((request & 0x0F) == 1 ? 4 : 8));
}
constexpr uint16_t kBoardDevType = 0x0528;  // CPU type 5, application type 40

struct Party {
  uint16_t type = 0;
  std::array<uint8_t, 6> mac{};
  uint32_t addr = 0;
  bool operator==(const Party&) const = default;
};

struct Msg {
  uint8_t code = 0;
  uint16_t session = 0;
  Party dst, src;
  std::optional<uint8_t> reply_mode;  // element 17 of a request: non-zero asks for unicast
  std::optional<uint8_t> result;      // element 33 of a reply: 0 accepted, 1 refused
};

// Sub-protocol 2, the code, the seven header elements, then the body elements present.
std::vector<uint8_t> encode(const Msg& m);
// nullopt when the payload is not a parameter message or an element runs past it.
std::optional<Msg> decode(std::span<const uint8_t> payload);

}  // namespace param

namespace probe {

constexpr uint8_t kSubProtocol = 1;
enum Message : uint8_t { bind_request = 1, bind_reply = 2, bind_error = 3 };
enum Attr : uint8_t {
  source = 1,
  destination = 2,
  response_address = 65,
  change_request = 66,
  mapped = 129,
  server2 = 130,
  changed = 131,
  error = 132,
};

struct Endpoint {
  uint32_t addr = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct Msg {
  uint8_t message = 0;
  std::optional<Endpoint> source, destination, response_address, mapped, server2, changed;
  std::optional<uint16_t> change_request, error;
};

std::vector<uint8_t> encode(const Msg& m);
// nullopt when the payload is not a probe message; attributes after one that runs past
// the bytes are not read.
std::optional<Msg> decode(std::span<const uint8_t> payload);

}  // namespace probe

}  // namespace kebosim
