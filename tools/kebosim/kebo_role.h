// The main control module's side of registration and polling, on top of the simulator.
//
// A board that sends a registration request (0x1F) gets an answer with its call ids and
// system values; when its status (0x00) follows, the Kebo completes the registration
// with command 0x21, sets the board's clock with the board attributes (0x07, element 29),
// and from then on polls the board (0x1D) and answers the board's own
// polls; while the simulator is silent, or a packet of its own waits for its
// acknowledgement, it skips its polls. A board that asks again is registered afresh, and
// polled again once registered. It answers the board's station-number queries from a
// table that a test or a person fills. The Kebo keeps a record of every
// board it has seen, for tests and for the program's "boards" command.
//
// It installs the simulator's message hook and a periodic job; its hooks run in the
// simulator's thread. Public calls are thread-safe. Construct it before the simulator
// starts, or at least before the board sends its first request.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/kebosim/kebosim.h"

namespace kebosim {

struct KeboOptions {
  uint8_t system = 9;            // element 112: 7 a Ko system, 9 a Dru800 system
  uint16_t nation = 0x1FFF;      // element 18
  uint16_t reset_count = 1;      // element 43, the Kebo's reset count
  uint32_t callid_base = 0x4B000100;  // call ids: base + channel
  unsigned poll_ms = 2000;       // the Kebo's polls of a registered board; 0: never
  bool answer_registration = true;
  bool complete_registration = true;  // command 0x21 after the board's status
  bool answer_polls = true;      // answers the board's own polls (body AA ...)
  bool callid_element = false;   // element 96: the board adds its call id to each message
  std::vector<uint8_t> extra;    // further elements appended to the answer
  // After each completed registration, the board attributes (0x07) with the system time
  // (element 29: the machine's local time moved by time_shift_s seconds), as the module
  // sets a board's clock.
  bool send_time = true;
  int64_t time_shift_s = 0;
  std::function<void(const std::string&)> log;  // a line for each step, when set
};

struct BoardInfo {
  std::array<uint8_t, 6> mac{};   // element 1 of its request
  uint32_t lan = 0;               // element 2, host order
  uint8_t kind = 0;               // element 6: 6 voice mail, 1 auto attendant
  uint8_t reset_cause = 0;        // element 50 of its last request
  std::string version;            // element 12
  uint16_t slot = 0;              // element 0x48 of its last request
  bool registered = false;        // 0x21 sent after its status
  unsigned requests = 0;          // registration requests
  unsigned polls_sent = 0;        // the Kebo's polls
  unsigned poll_answers = 0;      // the board's answers to them
  unsigned own_polls = 0;         // the board's own polls
  uint64_t registered_us = 0;     // host clock of the last completed registration
  uint64_t last_seen_us = 0;      // host clock of its last message
  std::array<uint32_t, 8> callids{};  // as sent: the value's bytes big-endian
};

// The call id of a link message as the simulator writes it (its four bytes big-endian).
uint32_t callid_of(std::span<const uint8_t> payload);
// A short name of a link code ("registration", "poll", ...), or "" for one without.
const char* code_name(uint8_t code);

class Kebo {
 public:
  explicit Kebo(Sim& sim, KeboOptions options = {});
  ~Kebo();
  Kebo(const Kebo&) = delete;
  Kebo& operator=(const Kebo&) = delete;

  std::vector<BoardInfo> boards() const;
  // One line per board, for a person.
  std::string list() const;
  // A hook for the board's messages, run after the Kebo's own handling.
  void on_message(std::function<void(Sim&, const Message&)> fn);
  // The station-number table: the board's query (0x29) for a logical number in it is
  // answered with command 0x29 (element 37 the logical number, element 38 the physical
  // one); a number not in it gets no answer. physical 0 removes the entry.
  void set_station(const std::string& logical, uint16_t physical);
  // The table, one "logical physical" line per entry.
  std::string stations() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace kebosim
