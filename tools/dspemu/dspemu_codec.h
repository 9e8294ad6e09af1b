// The DSP emulator's own codec of the host's DSP transport: datagrams of command slots
// and the device registration, written apart from the board's library so that a
// misreading on one side does not cancel out on the other.
//
// A datagram, both ways:
//   bytes 0-23   the driver's address: u16 family (27), the protocol 0x88 0x9B, u32
//                interface index, the DSP's MAC at 8, the host's MAC at 14, u16 message
//                type at 20, u16 channel at 22
//   bytes 24-27  u32 slot count n
//   then         n slots of 1508 bytes: u8 index, u8 length, u8 class, u8 type, u16
//                function code, u16 parameter count, the 16-bit parameters, zero after
// All multi-byte fields little-endian (the board's host order) except the protocol.
// A registration is "DREG" and a 16-byte record: the device MAC, 2 pad bytes, u32
// interface index, u8 no-acknowledge flag, 3 pad bytes.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dspemu {

constexpr size_t kAddrLen = 24;
constexpr size_t kHeadLen = kAddrLen + 4;
constexpr size_t kSlotSize = 1508;
constexpr size_t kMaxSlots = 11;
constexpr size_t kMaxWords = (kSlotSize - 8) / 2;  // parameters one slot holds
constexpr size_t kRegLen = 4 + 16;
constexpr uint16_t kFamily = 27;
constexpr uint16_t kProtocol = 0x889B;

using Mac = std::array<uint8_t, 6>;
constexpr Mac kDspMac = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};  // device 0
constexpr Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

struct Addr {
  uint16_t family = kFamily;
  uint16_t protocol = kProtocol;
  uint32_t ifindex = 0;
  Mac dsp{};        // offset 8: the DSP's MAC (the destination of what the board sends)
  Mac host{};       // offset 14: the host interface's MAC
  uint16_t type = 1;     // message type
  uint16_t channel = 0;
  bool operator==(const Addr&) const = default;
};

struct Slot {
  uint8_t index = 0;
  uint8_t length = 0;  // command length byte
  uint8_t cls = 0;     // class
  uint8_t type = 0;    // 0 command, 1 query, 2 response, 3 indication, 5 indication to the DSP
  uint16_t fcode = 0;
  uint16_t count = 0;            // the parameter count as it stands in the slot
  std::vector<uint16_t> params;  // the parameters that fit the slot: min(count, kMaxWords)
  bool operator==(const Slot&) const = default;
};

struct Frame {
  Addr addr;
  uint32_t declared = 0;  // the count word
  std::vector<Slot> slots;
  bool operator==(const Frame&) const = default;
};

enum class Verdict : uint8_t {
  ok,
  short_header,    // fewer than 28 bytes
  partial_slot,    // the slots are not a whole number of 1508 bytes
  no_slots,
  too_many_slots,  // more than 11
  count_mismatch,  // the count word differs from the slots there are
};
const char* verdict_name(Verdict v);

struct Parsed {
  Verdict verdict = Verdict::ok;
  Frame frame;  // filled when the verdict is ok
};

Parsed parse_datagram(std::span<const uint8_t> bytes);
// The datagram of a frame: its count word as declared, each slot's count as it stands and
// at most kMaxWords parameters, and at most kMaxSlots slots.
std::vector<uint8_t> encode_frame(const Frame& frame);

struct Registration {
  Mac mac{};
  uint32_t ifindex = 0;
  uint8_t no_ack = 0;
  bool operator==(const Registration&) const = default;
};
// Whether the datagram is meant as a registration (begins "DREG").
bool is_registration(std::span<const uint8_t> bytes);
// A registration of exactly kRegLen bytes, or nothing.
std::optional<Registration> parse_registration(std::span<const uint8_t> bytes);
std::vector<uint8_t> encode_registration(const Registration& r);

std::string mac_text(const Mac& m);

}  // namespace dspemu
