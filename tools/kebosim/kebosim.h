// The main-control-module simulator: the board's peer on the link protocol, as a library
// for tests and behind the command-line program kebosim.
//
// It speaks the link protocol with its own codec (kebo_codec.h, not the board's), keeps
// its own sequence numbers, acknowledges what asks for it (and refuses with a NAK what fails
// its checks), filters the board's repeats, sends any command, and resends its reliable
// packets one at a time until each is acknowledged. Every packet is recorded with its time.
//
// Fault switches, per direction: drop, duplicate, delay, reorder, corrupt (length,
// checksum, code), and fall silent. Each decision comes from the seed and the packet's
// content and repeat number (not from the order in which threads happen to run), so a run
// with the same traffic meets the same faults.
//
// Sockets come from the host layer: the simulator's address (10.1.1.1 or 172.31.1.1) and
// the board's are mapped into the instance's loopback range. The process must have started
// the host layer on the board's root (host_start(root, HOST_PEER) in a program of its own;
// a test that runs the board in-process has already started it).
//
// Sub-control messages (the parameter protocol, the NAT probe) go out as General requests
// (send_subctl, send_param); what the board sends back, by unicast or to the link multicast
// group, is kept as SubCtl records. The simulator listens to the group on the host's
// peers' group address (one simulator per board may; Options::group).
//
// One thread of its own does the receiving, answering and resending; the hooks run in it.
// Every public call is thread-safe; the hooks may call back into the simulator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/kebosim/kebo_codec.h"
#include "tools/kebosim/kebo_param.h"

namespace kebosim {

constexpr uint32_t kKeboAddrA = 0x0A010101;  // 10.1.1.1
constexpr uint32_t kKeboAddrB = 0xAC1F0101;  // 172.31.1.1
constexpr uint16_t kLinkPort = 5588;
constexpr uint16_t kMcPort = 6254;
constexpr uint32_t kMcGroup = 0xEF141332;  // 239.20.19.50
constexpr uint8_t kTypeCommand = 0x21;     // MPPP command
constexpr uint8_t kTypeAckNak = 0x12;      // Control event

// Probabilities (0 to 1) of what may happen to a packet on its way.
struct Faults {
  double drop = 0;
  double duplicate = 0;         // passed on twice
  double delay = 0;             // held for Options::delay_ms
  double reorder = 0;           // held until the next packet of its direction has passed
  double corrupt_length = 0;    // the header's payload length one more than the bytes
  double corrupt_checksum = 0;  // the checksum's lowest bit flipped
  double corrupt_code = 0;      // the link message's code changed (the message type when
                                // there is no link message)
};

enum class Dir : uint8_t { in, out };  // in: from the board; out: to the board

enum class Fate : uint8_t {
  passed,     // sent on the wire, or taken in
  dropped,
  silent,     // the simulator was silent
  held,       // delayed or reordered; a later record shows it passing
  duplicate,  // the extra copy of a duplicated packet
};
const char* fate_name(Fate f);

enum : uint8_t { kCorruptLength = 1, kCorruptChecksum = 2, kCorruptCode = 4 };

// One packet as the simulator saw it.
struct Record {
  uint64_t t_us = 0;  // host clock; an incoming one's arrival at the socket
  Dir dir = Dir::in;
  Fate fate = Fate::passed;
  uint8_t corrupted = 0;  // kCorrupt* bits applied on the way
  Verdict verdict = Verdict::ok;  // incoming and taken in: the result of the checks
  Header h;  // decoded (zero when shorter than a header)
  std::vector<uint8_t> bytes;
};

// A link message the board sent, taken once (repeats are filtered).
struct Message {
  uint64_t t_us = 0;
  Header h;
  std::vector<uint8_t> payload;  // the link message
  uint8_t code() const { return payload.size() > 6 ? payload[6] : 0; }
  // The body within the bytes there are.
  std::span<const uint8_t> body() const;
};

// A sub-control packet the board sent (General class with the sub-control flag).
struct SubCtl {
  uint64_t t_us = 0;
  Header h;
  bool group = false;            // arrived on the multicast group
  std::vector<uint8_t> payload;  // sub-protocol byte first
};

struct Options {
  uint32_t addr = kKeboAddrA;     // the simulator's own address (the board's view)
  uint32_t board = 0x0A010103;    // the board's address on the simulator's network
  uint16_t port = kLinkPort;      // the board's link port
  uint8_t version = 18;           // header version; 18 and above send short-MAC commands
  uint32_t seed = 1;
  unsigned resend_ms = 300;       // interval between sends of an unacknowledged packet
  unsigned max_sends = 0;         // sends of one packet before giving up; 0: until acknowledged
  unsigned delay_ms = 200;        // how long a delayed packet is held
  bool keep_records = true;       // keep every record (a long-running program may not)
  bool group = true;              // listen to the link multicast group
};

struct Stats {
  uint64_t taken = 0;        // valid packets taken in (repeats included)
  uint64_t refused = 0;      // failed the checks
  uint64_t repeats = 0;      // reliable repeats filtered
  uint64_t messages = 0;     // link messages taken from the board
  uint64_t acks_in = 0, naks_in = 0, acks_out = 0, naks_out = 0;
  uint64_t reliable_sent = 0;  // reliable packets put on their way (first sends)
  uint64_t resends = 0;
  uint64_t acknowledged = 0;
  uint64_t given_up = 0;       // reached max_sends without an ACK
};

// The host clock in microseconds (the time of every record).
uint64_t now_us();

// The link message header and body: call id (four raw bytes), slot and flags, the
// constant 2, the code, the body length.
std::vector<uint8_t> link_msg(uint8_t code, std::span<const uint8_t> body,
                              uint32_t callid = 0xAABBCCDD, uint8_t slot = 0);

class Sim {
 public:
  Sim();
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Binds the simulator's socket and starts its thread. 0, or -1 with errno.
  int start(const Options& options);
  void stop();

  // A command to the board (MPPP command), reliable unless said otherwise; a reliable one
  // waits behind the ones before it until they are acknowledged. Its sequence number.
  uint16_t send_command(uint8_t code, std::span<const uint8_t> body, uint32_t callid = 0xAABBCCDD,
                        bool reliable = true, bool multicast = false);
  // Any packet: h's sequence number is the simulator's next (unless keep_seq), its length,
  // checksum and MAC are computed. Reliable ones (flag 0x04) are resent until acknowledged.
  uint16_t send_packet(Header h, std::span<const uint8_t> payload, bool multicast = false,
                       bool keep_seq = false);
  // A datagram exactly as given, through the outgoing faults.
  void send_raw(std::span<const uint8_t> datagram, bool multicast = false);
  void send_ack(uint16_t seq, bool short_mac);
  // A sub-control request (General request, flag 0x40) with the payload; reliable ones are
  // resent until acknowledged. Its sequence number.
  uint16_t send_subctl(std::span<const uint8_t> payload, bool reliable = true, bool multicast = false);
  // A parameter message of the simulator's own codec.
  uint16_t send_param(const param::Msg& m, bool reliable = true, bool multicast = false);
  void send_nak(uint16_t seq, bool short_mac);

  void set_faults(Dir dir, const Faults& faults);
  void set_silent(bool silent);
  bool silent() const;
  void set_next_seq(uint16_t seq);  // the next packet's sequence number

  // Hooks, run in the simulator's thread.
  void on_message(std::function<void(Sim&, const Message&)> fn);
  void on_record(std::function<void(const Record&)> fn);
  void on_subctl(std::function<void(Sim&, const SubCtl&)> fn);
  void every(unsigned ms, std::function<void(Sim&)> fn);

  std::vector<Record> records() const;
  std::vector<Message> messages() const;
  std::vector<SubCtl> subctls() const;
  Stats stats() const;
  size_t pending() const;  // reliable packets not yet acknowledged or given up
  const Options& options() const;
  // Waits (real time) until pred() holds; false after timeout_ms.
  static bool wait(const std::function<bool()>& pred, unsigned timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kebosim
