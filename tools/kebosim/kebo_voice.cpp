// The main control module's voice sequence (kebo_voice.h).
#include "tools/kebosim/kebo_voice.h"

#include <chrono>
#include <thread>

namespace kebosim {

namespace {

// Runs one record-then-play sequence on a channel by sending link commands and polling the
// simulator's log of the board's messages for the replies. The log's length is noted before the
// first command, and each later search starts there, so events of earlier runs are not counted.
// The log grows only while the simulator's keep_records option is set.
constexpr uint8_t kConnect = 0x42, kRecord = 0xA1, kRecordStop = 0xA2, kPlay = 0xA3;
// 0xA2 is both the stop command sent and the record end received; they don't mix because the log
// searched holds only messages from the board.
constexpr uint8_t kRecordEnd = 0xA2, kPlayEnd = 0xA4, kFailure = 0xA6, kRecordStatus = 0xA7;
constexpr uint8_t kTypeMessage = 1;
constexpr unsigned kStopWaitMs = 10000;
constexpr uint8_t kSlotElement = 0x48;  // the board's slot, ahead of an event's own body

void be16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void be32(std::vector<uint8_t>& b, uint32_t v) {
  be16(b, static_cast<uint16_t>(v >> 16));
  be16(b, static_cast<uint16_t>(v));
}

// The length is one byte, so a value holds at most 255 bytes: a caller id has room for 254
// characters and its NUL.
void element(std::vector<uint8_t>& b, uint8_t tag, const std::vector<uint8_t>& v) {
  b.push_back(tag);
  b.push_back(static_cast<uint8_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}

bool has(const std::vector<VoiceEvent>& ev, uint8_t code) {
  for (const VoiceEvent& e : ev)
    if (e.code == code) return true;
  return false;
}

}  // namespace

std::vector<VoiceEvent> voice_events(const Sim& sim, uint32_t callid, size_t from) {
  std::vector<VoiceEvent> out;
  const std::vector<Message> all = sim.messages();
  for (size_t i = from; i < all.size(); ++i) {
    const Message& m = all[i];
    const uint8_t c = m.code();
    if ((c != kRecordEnd && c != kPlayEnd && c != kFailure && c != kRecordStatus) || callid_of(m.payload) != callid)
      continue;
    auto b = m.body();
    // Skips tag, length and value: 48 02 00 05 AA has length 2, so four bytes go and AA remains. A
    // body shorter than its stated length is kept whole.
    if (b.size() >= 2 && b[0] == kSlotElement && b.size() >= 2u + b[1]) b = b.subspan(2u + b[1]);
    out.push_back({m.t_us, c, std::vector<uint8_t>(b.begin(), b.end())});
  }
  return out;
}

KeboOptions ko_system(KeboOptions base) {
  base.system = 7;
  base.nation = 0x1FFF;
  return base;
}

KeboOptions dru_system(KeboOptions base) {
  base.system = 9;
  base.nation = 0x82FF;
  return base;
}

std::vector<uint8_t> record_elements(const RecordInfo& r) {
  std::vector<uint8_t> b, v;
  // Station 0x0102 with number 0x12345678 gives the element 01 06 01 02 12 34 56 78.
  be16(v, r.callee_station);
  be32(v, r.callee_bcd);
  element(b, 1, v);
  v.clear();
  be16(v, r.caller_station);
  be32(v, r.caller_bcd);
  element(b, 2, v);
  v.assign(r.caller_id.begin(), r.caller_id.end());
  v.push_back(0);
  element(b, 3, v);
  element(b, 11, {r.day, r.month, r.year, r.wday});
  element(b, 12, {r.hour, r.minute, r.second});
  element(b, 16, {r.status});
  return b;
}

RecordPlay record_and_play(Sim& sim, uint32_t callid, uint16_t num, const RecordInfo& info, unsigned record_ms,
                           unsigned play_timeout_ms, bool connect, const std::function<void()>& between) {
  RecordPlay r;
  const size_t from = sim.messages().size();
  if (connect) sim.send_command(kConnect, {}, callid);
  std::vector<uint8_t> body = {kTypeMessage};
  be16(body, num);
  const std::vector<uint8_t> el = record_elements(info);
  body.insert(body.end(), el.begin(), el.end());
  r.record_us = now_us();
  sim.send_command(kRecord, body, callid);
  std::this_thread::sleep_for(std::chrono::milliseconds(record_ms));
  std::vector<uint8_t> stop = {kTypeMessage};
  be16(stop, num);
  r.stop_us = now_us();
  sim.send_command(kRecordStop, stop, callid);
  // Only the record end stops this wait early; on a timeout the play and `between` are skipped and
  // play_us stays 0.
  r.recorded = Sim::wait([&] { return has(voice_events(sim, callid, from), kRecordEnd); }, kStopWaitMs);
  if (r.recorded) {
    if (between) between();
    if (connect) sim.send_command(kConnect, {}, callid);  // the Dru record end took the path down
    stop.push_back(0);
    r.play_us = now_us();
    sim.send_command(kPlay, stop, callid);
    r.played = Sim::wait(
        [&] {
          const auto ev = voice_events(sim, callid, from);
          return has(ev, kPlayEnd) || has(ev, kFailure);
        },
        play_timeout_ms);
  }
  // Collected after a timeout too, so the caller can see what did arrive.
  r.events = voice_events(sim, callid, from);
  return r;
}

}  // namespace kebosim
