// The main-control-module simulator's own codec of link packets: the 14-byte header, the
// checksum and the 16-bit message authentication code (MAC), with the key rule.
//
// Written apart from the board's packet layer, from the protocol's description, so that a
// misreading on one side shows up as a disagreement instead of cancelling out. Nothing is
// shared with the board: even the MAC's four constants are the simulator's own copy.
//
// Plain functions without state: any thread may call them. Addresses and keys are
// host-order values here (a.b.c.d is 0xaabbccdd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kebosim {

constexpr size_t kHeaderSize = 14;
constexpr size_t kMaxDatagram = 1020;

struct Header {
  uint8_t version = 18;
  uint8_t sender = 0x21;     // the main control module: class 2, id 1
  uint8_t msg_class = 0;     // 1 Control, 2 MPPP, 3 PPPP, 4 MPMP, 5 General
  uint8_t msg_kind = 0;      // 1 command, 2 event, 3 request, 4 reply
  uint8_t flags = 0;         // 0x01 ACK ... 0x80 short MAC
  uint16_t length = 0;       // payload bytes
  uint16_t seq = 0;
  uint16_t ack = 0xFFFF;
  uint16_t checksum = 0;
  uint16_t mac = 0;
};

// false when fewer than 14 bytes are given.
bool decode_header(std::span<const uint8_t> bytes, Header& out);
// Writes the 14 header bytes; false when out is shorter.
bool encode_header(const Header& h, std::span<uint8_t> out);

// Checksum and MAC of a packet (header and payload); 0 when the bytes do not hold the
// payload length that the header states.
uint16_t checksum(std::span<const uint8_t> packet);
uint16_t mac(std::span<const uint8_t> packet, uint32_t key, bool short_mac);
// The key that both ends use: the class keys, else the sending end's address.
uint32_t mac_key(uint8_t type, uint8_t flags, uint32_t sender_addr);
// The sending end's address for the key: a NAT-probe packet (General class, sub-control,
// sub-protocol 1) that carries a source attribute states it; else sender_addr.
uint32_t key_address(std::span<const uint8_t> packet, uint32_t sender_addr);

// A whole packet: the header's length set from the payload, then checksum and MAC keyed
// by the rules above with sender_addr as the sending end's address.
std::vector<uint8_t> build(Header h, std::span<const uint8_t> payload, uint32_t sender_addr);

enum class Verdict { ok, short_datagram, bad_length, bad_checksum, bad_mac };
// The receiver's checks of one datagram from source_addr.
Verdict check(std::span<const uint8_t> datagram, uint32_t source_addr);

// The MAC's arithmetic, for checks against known vectors.
namespace arith {
uint16_t mul1(uint16_t x, uint16_t y);
uint16_t mul2(uint16_t x, uint16_t y);
struct Byt {
  uint16_t x, y;
  unsigned pattern;
};
Byt byt(uint16_t x, uint16_t y);
}  // namespace arith

}  // namespace kebosim
