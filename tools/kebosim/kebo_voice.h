// The main control module's voice commands as a sequence a test calls: registration
// presets for the two kinds of system, and record-then-play of one user message on a
// channel (voice connect 0x42, record 161 with elements, stop 162 after a while, play 163),
// with the board's events of that channel and the time each arrived. The simulator keeps
// its own protocol constants; nothing here comes from the board.
//
// Blocking: the sequence waits in the caller's thread (real time), every wait bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace kebosim {

// A Ko system (type 7) on a mu-law nation (0x1FFF), and a Dru800 system (type 9) on an
// A-law nation (calling code 82).
KeboOptions ko_system(KeboOptions base = {});
KeboOptions dru_system(KeboOptions base = {});

// The elements of a record command: callee and caller (station u16, number u32 of packed
// BCD), caller id text with its NUL, date (day, month, year, weekday), time, status.
struct RecordInfo {
  uint16_t callee_station = 0, caller_station = 0;
  uint32_t callee_bcd = 0, caller_bcd = 0;
  std::string caller_id;
  uint8_t day = 0, month = 0, year = 0, wday = 0, hour = 0, minute = 0, second = 0, status = 0;
};
std::vector<uint8_t> record_elements(const RecordInfo& info);

struct VoiceEvent {
  uint64_t t_us = 0;   // host clock when it arrived
  uint8_t code = 0;    // 162 record end, 164 play end, 166 failure, 167 record status
  std::vector<uint8_t> body;  // after the board's slot element
};

// The voice events (162, 164, 166, 167) of the channel of `callid` among the board's
// messages from index `from`, in order.
std::vector<VoiceEvent> voice_events(const Sim& sim, uint32_t callid, size_t from = 0);

struct RecordPlay {
  uint64_t record_us = 0, stop_us = 0, play_us = 0;  // when each command went out
  std::vector<VoiceEvent> events;                    // the channel's voice events, in order
  bool recorded = false;  // the record end came
  bool played = false;    // the play end (or a failure) came
};

// On the channel of `callid`: 0x42 (when connect), 161 for message `num` with the
// elements, `record_ms` later 162, then 163 once the record end came; waits for the play
// end at most `play_timeout_ms`. `between`, when set, runs once the record end came and
// before the play (a test looks at the recording there).
RecordPlay record_and_play(Sim& sim, uint32_t callid, uint16_t num, const RecordInfo& info, unsigned record_ms,
                           unsigned play_timeout_ms, bool connect = true,
                           const std::function<void()>& between = nullptr);

}  // namespace kebosim
