// A channel the board calls idle stays idle, on the running board with the DSP emulator.
// The board's status (the main control module learns the board afresh) ends whatever holds
// a voice connection as its own end does: a recording keeps all the voice the DSP sent
// before it, closes its file and reports 162; a play reports 164; the channel then plays
// the next message on a new connection. A forced idle right behind a play or record
// command ends what was accepted and not yet begun: no voice of it reaches the DSP after
// the answer, no event of it comes later, its file is closed, and the next play plays. A
// channel the main control module calls busy while a play waits for its start is answered
// busy. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/stored.h"
#include "tests/voicemail/voice_road.h"

namespace {

using road::Board;
using road::Bytes;
using road::pattern;
using Clock = std::chrono::steady_clock;

const std::string kMsg40 = pattern(900, 4000);  // the message every row plays after
const std::string kMoh5 = pattern(950, 2400);

void place_files(const BoardProcess& run) {
  run.put(stored::usr(21, 40), road::message_header() + kMsg40);
  run.put(stored::usr(21, 72), road::message_header() + pattern(980, 1600));  // gets a preamble
  run.put(stored::sys(1, 5), kMoh5);
}

long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

uint64_t indications(dspemu::Emu& dsp) {
  uint64_t n = 0;
  for (uint16_t d = 0; d < dspemu::kDspChannels; ++d) n += dsp.recorded_frames(d);
  return n;
}

size_t played_bytes(dspemu::Emu& dsp) {
  size_t n = 0;
  for (uint16_t d : dsp.played_channels()) n += dsp.payload(d).size();
  return n;
}

// Whether a descriptor of the board's process names the file (a board path).
bool open_in_board(Board& b, const std::string& file) {
  const std::filesystem::path want = std::filesystem::weakly_canonical(b.run.path(file));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(b.run.pid()) + "/fd", ec)) {
    std::error_code rec;
    if (std::filesystem::read_symlink(e.path(), rec) == want) return true;
  }
  return false;
}

// The stored voice is the DSP's recording from the first packet the board took, in one
// piece, up to the packets the DSP had sent when the status went (`sent`): the tail too,
// not only the whole 16000-byte blocks. Half a second of packets may still have been on
// their way to the board's receive thread on a loaded machine; what the DSP sent after
// the status, until the board's mode change reached it, the board no longer takes.
testing::AssertionResult stored_whole(const std::string& voice, const std::string& stream, uint64_t sent) {
  constexpr uint64_t kOnTheWay = 25;
  if (voice.empty() && sent == 0) return testing::AssertionSuccess();
  if (voice.size() < road::kFrame) return testing::AssertionFailure() << "voice of " << voice.size() << " bytes";
  const int64_t first = dspemu::record_pattern_seq({reinterpret_cast<const uint8_t*>(voice.data()), road::kFrame});
  if (first < 0) return testing::AssertionFailure() << "the stored voice is not the recording";
  const size_t at = static_cast<size_t>(first) * road::kFrame;
  if (stream.compare(at, voice.size(), voice) != 0)
    return testing::AssertionFailure() << "the stored voice differs from the recording";
  if (at + voice.size() + kOnTheWay * road::kFrame < sent * road::kFrame)
    return testing::AssertionFailure() << "stored " << voice.size() << " bytes from byte " << at << ", the DSP had sent "
                                       << sent * road::kFrame << " when the end was asked";
  return testing::AssertionSuccess();
}

// The 8-byte record end for a file of `bytes`.
Bytes long_end(uint8_t type, uint16_t num, size_t bytes) {
  const auto s = static_cast<uint32_t>(bytes / 8000);
  return {type, static_cast<uint8_t>(num >> 8), static_cast<uint8_t>(num), 0, static_cast<uint8_t>(s >> 16),
          static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s), static_cast<uint8_t>(bytes % 8000 / 800)};
}

// Message 40 on the channel (a new connection first where the Ko system makes one): it
// plays whole and ends with its 164 alone.
void next_play_plays(Board& b, int ch) {
  b.run.dsp().clear_payload();
  if (!b.dru()) b.send(ch, 0x42, {});
  const size_t from = b.send(ch, 0xA3, {1, 0, 40, 0});
  ASSERT_TRUE(b.wait_event(ch, 0xA4, from, 10000)) << "the next play did not play";
  const auto ev = b.events(ch, from);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].body, (Bytes{1, 0, 40}));
  const auto runs = road::voice_runs(b.played(), b.silence());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0] == kMsg40);
  if (b.dru()) {
    EXPECT_TRUE(dspemu::Emu::wait([&] { return b.run.dsp().channels().empty(); }, 5000));
  }
}

// What holds the channel's connection when the status comes.
enum class Held {
  pending,  // the status goes right behind the command, before the deferred start
  records,  // the DSP has sent 3 s of voice
  streams,  // the DSP has taken 10 frames
};

struct StatusCase {
  const char* name;
  uint8_t only;  // 0 both systems, else the one of this type (7 Ko, 9 Dru)
  uint8_t code;
  Bytes body;
  Held held;
  uint8_t end;         // the event the status brings: 0xA2 or 0xA4
  const char* stored;  // the recorded file (a board path), "" none
  bool headed;         // it begins with a message header
  const char* sized;   // the file whose size the 8-byte record end gives
  bool no_path = false;  // the Ko system's voice connect is left out
};

const std::string kUsr70 = stored::usr(21, 70), kUsr71 = stored::usr(21, 71), kUsr72 = stored::usr(21, 72),
                  kPre72 = stored::pre(21, 72), kCdn73 = stored::cdn(21, 73), kUsr75 = stored::usr(21, 75);

const StatusCase kStatusCases[] = {
    {"record", 0, 0xA1, {1, 0, 70, 0}, Held::records, 0xA2, kUsr70.c_str(), true, kUsr70.c_str()},
    {"record pending its start", 0, 0xA1, {1, 0, 71, 0}, Held::pending, 0xA2, kUsr71.c_str(), true,
     kUsr71.c_str()},
    // The Ko system's voice path is the main control module's to make: a record without
    // it takes nothing, but holds the channel until the status too.
    {"record without a voice connection", 7, 0xA1, {1, 0, 75, 0}, Held::pending, 0xA2, kUsr75.c_str(), true,
     kUsr75.c_str(), true},
    // The preamble's record end gives the size of its message.
    {"preamble record", 0, 0xA8, {1, 0, 72, 0}, Held::records, 0xA2, kPre72.c_str(), false, kUsr72.c_str()},
    {"directory-name record", 9, 0xB7, {7, 0, 73}, Held::records, 0xA2, kCdn73.c_str(), false, kCdn73.c_str()},
    {"music on hold", 0, 0xA7, {0, 0, 5, 1}, Held::streams, 0xA4, "", false, ""},
    {"play pending its start", 0, 0xA3, {1, 0, 40, 0}, Held::pending, 0xA4, "", false, ""},
};

void status_table(bool dru) {
  Board b(dru, "idle");
  ASSERT_FALSE(testing::Test::HasFailure());
  place_files(b.run);
  constexpr int ch = 3;
  for (const StatusCase& c : kStatusCases) {
    if (c.only != 0 && c.only != (dru ? 9 : 7)) continue;
    SCOPED_TRACE(c.name);
    b.run.dsp().clear_payload();
    uint64_t taken[8];
    for (uint16_t d = 0; d < 8; ++d) taken[d] = b.run.dsp().recorded_frames(d);
    if (!dru && !c.no_path) b.send(ch, 0x42, {});
    const size_t from = b.send(ch, c.code, c.body);
    if (c.held == Held::records) {
      const uint64_t before = indications(b.run.dsp());
      ASSERT_TRUE(dspemu::Emu::wait([&] { return indications(b.run.dsp()) >= before + 150; }, 10000));
    } else if (c.held == Held::streams) {
      ASSERT_TRUE(dspemu::Emu::wait([&] { return b.played().size() >= 10 * road::kFrame; }, 10000));
    }
    uint64_t sent = 0;  // record packets the DSP sent on this row before the status
    for (uint16_t d = 0; d < 8; ++d) sent += b.run.dsp().recorded_frames(d) - taken[d];
    const auto t0 = Clock::now();
    b.sim.send_command(0x00, Bytes{}, b.callid(0));
    ASSERT_TRUE(b.wait_event(ch, c.end, from, 10000)) << "no end event";
    EXPECT_LT(ms_since(t0), 6000);  // well under 2 s on an idle machine
    ASSERT_TRUE(dspemu::Emu::wait([&] { return b.run.dsp().channels().empty(); }, 5000));
    const auto ev = b.events(ch, from);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, c.end);
    // The Dru system's record end is the 8-byte form (the directory-name records exist
    // only there).
    if (c.end == 0xA2 && dru) {
      EXPECT_EQ(ev[0].body, long_end(c.body[0], static_cast<uint16_t>(c.body[1] << 8 | c.body[2]),
                                     b.run.read(c.sized).size()));
    } else {
      EXPECT_EQ(ev[0].body, Bytes(c.body.begin(), c.body.begin() + 3));
    }
    if (c.stored[0] != '\0') {
      EXPECT_FALSE(open_in_board(b, c.stored)) << "the file stays open";
      const std::string file = b.run.read(c.stored);
      ASSERT_GE(file.size(), c.headed ? stored::kHeader : 0u);
      std::string stream;
      for (uint16_t d = 0; d < 8; ++d) {
        if (b.run.dsp().recorded_frames(d) == taken[d]) continue;
        const auto s = b.run.dsp().record_stream(d);
        stream.assign(s.begin(), s.end());
      }
      EXPECT_TRUE(stored_whole(c.headed ? stored::voice_in(file) : file, stream, sent));
    }
    next_play_plays(b, ch);
  }
}

TEST(IdleRoad, KoStatusEndsWhatHoldsAConnection) { status_table(false); }
TEST(IdleRoad, DruStatusEndsWhatHoldsAConnection) { status_table(true); }

// The board's answer to a channel-state command (event 2): its 8 state bytes.
bool state_answer(Board& b, size_t from, Bytes* out) {
  const auto all = b.sim.messages();
  for (size_t i = from; i < all.size(); ++i) {
    const kebosim::Message& m = all[i];
    if (m.code() != 0x02) continue;
    auto body = m.body();
    if (body.size() >= 2 && body[0] == 0x48 && body.size() >= 2u + body[1]) body = body.subspan(2u + body[1]);
    if (body.size() < 8) return false;
    out->assign(body.begin(), body.begin() + 8);
    return true;
  }
  return false;
}

struct ForceCase {
  const char* name;
  uint8_t code;
  Bytes body;
  const char* file;  // the file the command opened
  uint8_t kebo;      // the main control module's state byte for the channel (1 idle)
};

const std::string kUsr40 = stored::usr(21, 40), kSys5 = stored::sys(1, 5), kUsr74 = stored::usr(21, 74);

const ForceCase kForceCases[] = {
    {"play", 0xA3, {1, 0, 40, 0}, kUsr40.c_str(), 1},
    {"music on hold", 0xA7, {0, 0, 5, 1}, kSys5.c_str(), 1},
    {"record", 0xA1, {1, 0, 74, 0}, kUsr74.c_str(), 1},
    // Busy for the main control module, and taken here: answered busy, and the play goes on.
    {"play on a channel called busy", 0xA3, {1, 0, 40, 0}, kUsr40.c_str(), 2},
};

// The channel-state command right behind each command (the main control module may send
// them together, before the board's next start of that channel).
TEST(IdleRoad, ForcedIdleEndsWhatWasAcceptedAndNotBegun) {
  Board b(false, "idle");
  ASSERT_FALSE(testing::Test::HasFailure());
  place_files(b.run);
  constexpr int ch = 2;
  for (const ForceCase& c : kForceCases) {
    SCOPED_TRACE(c.name);
    b.run.dsp().clear_payload();
    b.send(ch, 0x42, {});
    const size_t from = b.send(ch, c.code, c.body);
    Bytes states(8, 0);
    states[ch] = c.kebo;
    const size_t at = b.send(0, 0x02, states);
    Bytes answer;
    ASSERT_TRUE(kebosim::Sim::wait([&] { return state_answer(b, at, &answer); }, 10000));
    EXPECT_EQ(static_cast<int>(answer[ch]), c.kebo);
    if (c.kebo != 1) {
      ASSERT_TRUE(b.wait_event(ch, 0xA4, from, 10000));
      const auto ev = b.events(ch, from);
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].body, Bytes(c.body.begin(), c.body.begin() + 3));
      EXPECT_TRUE(road::voice_runs(b.played(), b.silence()) == std::vector<std::string>{kMsg40});
      next_play_plays(b, ch);
      continue;
    }
    EXPECT_FALSE(open_in_board(b, c.file)) << "the file stays open";
    // What reached the DSP before the answer has come in once nothing moves for 300 ms;
    // after that nothing more comes, neither voice nor recorded packets.
    const auto moved = [&] { return played_bytes(b.run.dsp()) + indications(b.run.dsp()); };
    uint64_t seen = moved();
    auto still = Clock::now();
    ASSERT_TRUE(dspemu::Emu::wait(
        [&] {
          if (moved() != seen) {
            seen = moved();
            still = Clock::now();
          }
          return ms_since(still) >= 300;
        },
        5000));
    // Past the board's next start of the channel (800 ms) and a play's first frames.
    ASSERT_FALSE(dspemu::Emu::wait([&] { return moved() != seen || !b.events(ch, from).empty(); }, 2500))
        << "after the answer: " << played_bytes(b.run.dsp()) << " bytes played, " << b.events(ch, from).size()
        << " events";
    next_play_plays(b, ch);
  }
}

// A play stop that finds the channel recording (the main control module's view of the
// channel was a play) ends the recording with all its voice kept and its file closed,
// answers the stop's 164 alone, and leaves the channel free for the next play.
TEST(IdleRoad, APlayStopOnARecordingKeepsItsVoice) {
  Board b(false, "idle");
  ASSERT_FALSE(testing::Test::HasFailure());
  place_files(b.run);
  constexpr int ch = 5;
  const std::string file = stored::usr(21, 76);
  uint64_t taken[8];
  for (uint16_t d = 0; d < 8; ++d) taken[d] = b.run.dsp().recorded_frames(d);
  b.send(ch, 0x42, {});
  const size_t from = b.send(ch, 0xA1, {1, 0, 76, 0});
  const uint64_t before = indications(b.run.dsp());
  ASSERT_TRUE(dspemu::Emu::wait([&] { return indications(b.run.dsp()) >= before + 150; }, 10000));
  uint64_t sent = 0;
  for (uint16_t d = 0; d < 8; ++d) sent += b.run.dsp().recorded_frames(d) - taken[d];
  b.send(ch, 0xA4, {1, 0, 76, 0});
  ASSERT_TRUE(b.wait_event(ch, 0xA4, from, 10000));
  const auto ev = b.events(ch, from);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].body, (Bytes{1, 0, 76}));
  EXPECT_FALSE(open_in_board(b, file)) << "the file stays open";
  std::string stream;
  for (uint16_t d = 0; d < 8; ++d) {
    if (b.run.dsp().recorded_frames(d) == taken[d]) continue;
    const auto s = b.run.dsp().record_stream(d);
    stream.assign(s.begin(), s.end());
  }
  const std::string stored_file = b.run.read(file);
  ASSERT_GE(stored_file.size(), stored::kHeader);
  EXPECT_TRUE(stored_whole(stored::voice_in(stored_file), stream, sent));
  next_play_plays(b, ch);
}

}  // namespace
