// The voice road of the running board as its end-to-end tests see it: the built program
// with the DSP emulator (BoardProcess), registered by the main control module's simulator
// as a Ko system (mu-law) or a Dru system (A-law); the voice a channel played, cut into
// 20 ms frames and read back as the files it came from.
//
// Test content is the emulator's recording pattern (no silence code of either law, a
// counter in every 160-byte packet), so a frame of played voice names its place in the
// file, and silence frames are told from voice without guessing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tools/dspemu/dspemu.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebo_voice.h"
#include "tools/kebosim/kebosim.h"

namespace road {

using Bytes = std::vector<uint8_t>;
constexpr size_t kFrame = 160;

// n bytes of the recording pattern from packet `first` on.
inline std::string pattern(uint32_t first, size_t n) {
  std::string s;
  for (uint32_t seq = first; s.size() < n; ++seq) {
    const std::vector<uint8_t> p = dspemu::record_pattern(seq);
    s.append(p.begin(), p.end());
  }
  s.resize(n);
  return s;
}

// The voice runs of a played stream: its 160-byte frames that are not wholly silence, in
// rows; the silence that completes the last frame of a row (a file's end) is left out.
inline std::vector<std::string> voice_runs(const Bytes& payload, uint8_t silence) {
  std::vector<std::string> runs;
  bool in_run = false;
  for (size_t at = 0; at + kFrame <= payload.size(); at += kFrame) {
    const auto* f = payload.data() + at;
    size_t voice = kFrame;
    while (voice > 0 && f[voice - 1] == silence) --voice;
    if (voice == 0) {
      in_run = false;
      continue;
    }
    if (!in_run) runs.emplace_back();
    runs.back().append(reinterpret_cast<const char*>(f), voice);
    // A frame completed with silence ends its file: what follows is another one.
    in_run = voice == kFrame;
  }
  return runs;
}

// The packet counter of each whole frame of the stream: -1 for silence, -2 for a frame
// that is neither silence nor a packet of the pattern.
inline std::vector<int64_t> frame_seqs(const Bytes& payload, uint8_t silence) {
  std::vector<int64_t> out;
  for (size_t at = 0; at + kFrame <= payload.size(); at += kFrame) {
    const std::span<const uint8_t> f(payload.data() + at, kFrame);
    if (std::all_of(f.begin(), f.end(), [&](uint8_t b) { return b == silence; })) {
      out.push_back(-1);
      continue;
    }
    const int64_t seq = dspemu::record_pattern_seq(f);
    out.push_back(seq < 0 ? -2 : seq);
  }
  return out;
}

// The header of a stored user message: callee text, memo, crypt flag 0.
inline std::string message_header(const std::string& memo = "empty") {
  vm_message_header h = stored::blank_header(memo);
  memcpy(h.callee_str, "101", 3);
  h.rec_day = 12, h.rec_month = 5, h.rec_year = 25, h.rec_wday = 1;
  h.rec_hour = 9, h.rec_min = 30, h.rec_sec = 45;
  return stored::bytes(h);
}

// A running board registered as a Ko or a Dru system.
class Board {
 public:
  Board(bool dru, const std::string& name) : run(name), dru_(dru) {
    run.start();
    if (host_start(run.root().c_str(), HOST_PEER) != 0) ADD_FAILURE() << "host layer";
    kebo_ = std::make_unique<kebosim::Kebo>(sim, dru ? kebosim::dru_system() : kebosim::ko_system());
    if (sim.start({}) != 0) ADD_FAILURE() << "simulator";
    if (!kebosim::Sim::wait([&] { const auto b = kebo_->boards(); return b.size() == 1 && b[0].registered; }, 30000))
      ADD_FAILURE() << "not registered: " << kebo_->list();
  }
  ~Board() { sim.stop(); }

  bool dru() const { return dru_; }
  uint8_t silence() const { return dru_ ? 0xD5 : 0xFF; }
  uint32_t callid(int ch) const { return kebo_->boards().at(0).callids.at(static_cast<size_t>(ch)); }
  // A command on channel ch; the index of the board's messages from which its answers count.
  size_t send(int ch, uint8_t code, const Bytes& body) {
    const size_t from = sim.messages().size();
    sim.send_command(code, body, callid(ch));
    return from;
  }
  std::vector<kebosim::VoiceEvent> events(int ch, size_t from) const {
    return kebosim::voice_events(sim, callid(ch), from);
  }
  // Waits until channel ch reported `code` after `from`.
  bool wait_event(int ch, uint8_t code, size_t from, unsigned ms) const {
    return kebosim::Sim::wait(
        [&] {
          for (const auto& e : events(ch, from))
            if (e.code == code) return true;
          return false;
        },
        ms);
  }
  // The element 91 switch of message encryption; waits for the board's answer (code 1),
  // which comes once the whole store has been passed.
  bool set_crypt(uint8_t mode) {
    const size_t from = sim.messages().size();
    sim.send_command(0x07, Bytes{127, 3, 0x5B, 1, mode}, callid(0));
    return kebosim::Sim::wait(
        [&] {
          const auto m = sim.messages();
          for (size_t i = from; i < m.size(); ++i)
            if (m[i].code() == 0x01) return true;
          return false;
        },
        60000);
  }
  // The voice played on the one DSP channel that played since the last clear (empty when
  // none or more than one did).
  Bytes played() {
    const std::vector<uint16_t> chs = run.dsp().played_channels();
    if (chs.size() != 1) return {};
    return run.dsp().payload(chs[0]);
  }

  BoardProcess run;
  kebosim::Sim sim;

 private:
  bool dru_;
  std::unique_ptr<kebosim::Kebo> kebo_;
};

}  // namespace road
