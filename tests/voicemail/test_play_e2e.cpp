// Playing through the running board: the built program with the DSP emulator, registered
// by the main control module's simulator, plays files placed on its root. Each play ends
// with 164, and the voice the emulator collected, once the silence between files and the
// pad of each file's last frame are left out, is the files' voice in order (a prompt of
// the other law converted). Music on hold loops until stopped; pause, rewind and forward
// move the stream by what they ask; the DSP's memory-full alarm ends every play. Every
// road that ends a play does so within 2 s when the DSP leaves the frame in flight
// unanswered, with the main loop running meanwhile, and the board's status ends every play
// with its event. Every wait is bounded; the board's log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/stored.h"
#include "tests/voicemail/voice_road.h"
#include "tools/dspemu/dspemu_wav.h"

namespace {

using road::Board;
using road::Bytes;
using road::pattern;

// Prompt voice: codes that convert between the laws the same way through the linear
// value and through the board's table, and none near silence.
std::string prompt_voice(unsigned seed, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<uint8_t>(0x20 + (seed * 37 + i * 7 + i / 160) % 0x50);
    s[i] = static_cast<char>(b == 0x55 ? 0x56 : b);
  }
  return s;
}

// A mu-law prompt as an A-law system plays it.
std::string to_alaw(const std::string& mu) {
  std::string a = mu;
  for (char& c : a) c = static_cast<char>(dspemu::linear_to_alaw(dspemu::mulaw_to_linear(static_cast<uint8_t>(c))));
  return a;
}

// The files every board gets, by board path, and their voice.
const std::string kPre = pattern(100, 4000), kMsg = pattern(200, 8037);  // user message 21
const std::string kSg2 = pattern(300, 3000);                              // system greeting 40, set 2
const std::string kSg1 = pattern(400, 2400), kSg3 = pattern(500, 2600);  // greeting 41, sets 1 and 3
const std::string kP602 = prompt_voice(1, 2037), kP80 = prompt_voice(2, 1900);
const std::string kCdn = pattern(600, 3000);                              // directory name of 60

void place_files(const BoardProcess& run) {
  run.put(stored::usr(21, 21), road::message_header(stored::pre(21, 21)) + kMsg);
  run.put(stored::pre(21, 21), kPre);
  run.put(stored::sys(2, 40), kSg2);
  run.put(stored::sys(1, 41), kSg1);
  run.put(stored::sys(3, 41), kSg3);
  run.put(stored::ppt(1, 602), kP602);
  run.put(stored::ppt(1, 80), kP80);
  run.put(stored::cdn(21, 60), kCdn);
}

struct Voice {
  const std::string* file;
  bool prompt;  // of prompt set 1, which has no codec file and so reads as mu-law
};

struct PlayCase {
  const char* name;
  bool dru_only;
  bool crypt_first;  // the store is enciphered before this play
  uint8_t code;
  Bytes body;
  std::vector<Voice> voice;
  std::vector<std::pair<uint8_t, Bytes>> events;
};

const PlayCase kCases[] = {
    {"user message after its preamble", false, false, 0xA3, {1, 0, 21, 0}, {{&kPre, false}, {&kMsg, false}},
     {{0xA4, {1, 0, 21}}}},
    {"system greeting", false, false, 0xA3, {0, 0, 40, 2}, {{&kSg2, false}}, {{0xA4, {0, 0, 40}}}},
    {"greeting sets 1 then 3 (0x85)", false, false, 0xA3, {0, 0, 41, 0x85}, {{&kSg1, false}, {&kSg3, false}},
     {{0xA4, {0, 0, 41}}}},
    {"user greeting 2 missing: prompt 602", false, false, 0xA3, {6, 0, 50, 2}, {{&kP602, true}}, {{0xA4, {6, 0, 50}}}},
    {"user greeting 3 and prompt 603 missing: prompt 80", false, false, 0xA3, {6, 0, 50, 3}, {{&kP80, true}},
     {{0xA4, {6, 0, 50}}}},
    {"missing message", false, false, 0xA3, {1, 0, 99, 0}, {}, {{0xA6, {1, 0, 99}}, {0xA4, {1, 0, 99}}}},
    {"directory-name greeting", true, false, 0xB9, {7, 0, 60}, {{&kCdn, false}}, {{0xA4, {7, 0, 60}}}},
    {"enciphered user message after its preamble", false, true, 0xA3, {1, 0, 21, 0},
     {{&kPre, false}, {&kMsg, false}}, {{0xA4, {1, 0, 21}}}},
};

void play_table(bool dru) {
  Board b(dru, "play");
  ASSERT_FALSE(testing::Test::HasFailure());
  place_files(b.run);
  constexpr int ch = 1;
  if (!dru) b.send(ch, 0x42, {});  // the Dru system connects each play itself
  for (const PlayCase& c : kCases) {
    if (c.dru_only && !dru) continue;
    SCOPED_TRACE(c.name);
    if (c.crypt_first) {
      ASSERT_TRUE(b.set_crypt(1));
      ASSERT_EQ(stored::header_in(b.run.read(stored::usr(21, 21))).crypt, 1);
    }
    b.run.dsp().clear_payload();
    const size_t from = b.send(ch, c.code, c.body);
    ASSERT_TRUE(b.wait_event(ch, 0xA4, from, 20000));
    std::vector<std::pair<uint8_t, Bytes>> got;
    for (const auto& e : b.events(ch, from)) got.emplace_back(e.code, e.body);
    EXPECT_EQ(got, c.events);
    std::vector<std::string> want;
    for (const Voice& v : c.voice) want.push_back(v.prompt && dru ? to_alaw(*v.file) : *v.file);
    const std::vector<std::string> runs = road::voice_runs(b.played(), b.silence());
    EXPECT_EQ(runs.size(), want.size());
    for (size_t i = 0; i < runs.size() && i < want.size(); ++i) EXPECT_TRUE(runs[i] == want[i]) << "file " << i;
    // The Dru system took the voice path down after the play (a failed one leaves it to
    // the main control module's disconnect).
    if (dru && !c.voice.empty()) {
      EXPECT_TRUE(dspemu::Emu::wait([&] { return b.run.dsp().channels().empty(); }, 5000));
    }
  }
}

TEST(PlayRoad, KoFilesPlayAsStored) { play_table(false); }
TEST(PlayRoad, DruFilesPlayAsStored) { play_table(true); }

// Voice frames (not silence) of a stream.
size_t voice_frames(const Bytes& payload, uint8_t silence) {
  const auto seqs = road::frame_seqs(payload, silence);
  return static_cast<size_t>(std::count_if(seqs.begin(), seqs.end(), [](int64_t q) { return q != -1; }));
}

// Pause, rewind and forward of a 5-second message: the stream holds during the pause and
// goes on where it stopped, each move jumps by the seconds asked from where the stream
// was, with no more than one refill slot of silence, and the play ends at the file's end.
TEST(PlayRoad, PauseRewindAndForwardMoveTheStream) {
  Board b(false, "play");
  ASSERT_FALSE(testing::Test::HasFailure());
  constexpr uint32_t kFirst = 1000;
  constexpr int64_t kSec = 8000 / road::kFrame;  // frames a second
  b.run.put(stored::usr(21, 23), road::message_header() + pattern(kFirst, 40000));
  constexpr int ch = 2;
  b.send(ch, 0x42, {});
  const size_t from = b.send(ch, 0xA3, {1, 0, 23, 0});
  const auto reach = [&](size_t n) {
    return dspemu::Emu::wait([&] { return voice_frames(b.played(), b.silence()) >= n; }, 10000);
  };
  ASSERT_TRUE(reach(50));
  b.send(ch, 0xB3, {1});
  // The pause holds the stream: silence frames follow one another (waited for, as a loaded
  // machine may send them late).
  const auto quiet_run = [&] {
    const std::vector<int64_t> s = road::frame_seqs(b.played(), b.silence());
    size_t n = 0;
    for (auto it = s.rbegin(); it != s.rend() && *it == -1; ++it) ++n;
    return n;
  };
  ASSERT_TRUE(dspemu::Emu::wait([&] { return quiet_run() >= 25; }, 10000)) << "the pause held the stream";
  size_t at = voice_frames(b.played(), b.silence());
  b.send(ch, 0xB3, {0});
  ASSERT_TRUE(reach(at + 40));
  b.send(ch, 0xB4, {1});
  at = voice_frames(b.played(), b.silence());
  ASSERT_TRUE(reach(at + 60));
  b.send(ch, 0xB5, {1});
  ASSERT_TRUE(b.wait_event(ch, 0xA4, from, 15000));
  ASSERT_EQ(b.events(ch, from).size(), 1u);
  EXPECT_EQ(b.events(ch, from)[0].body, (Bytes{1, 0, 23}));

  // The stream, frame by frame: silence (-1) or the packet of the file it carries.
  const std::vector<int64_t> seqs = road::frame_seqs(b.played(), b.silence());
  ASSERT_EQ(std::count(seqs.begin(), seqs.end(), -2), 0);
  std::vector<int64_t> jumps;  // each voice frame's packet less the one that would follow
  int64_t last = -1;
  size_t quiet = 0, longest_hold = 0;  // silence frames in a row; the longest with no jump
  for (int64_t q : seqs) {
    if (q < 0) {
      ++quiet;
      continue;
    }
    if (last < 0) {
      EXPECT_EQ(q, kFirst);
    } else if (q != last + 1) {
      jumps.push_back(q - (last + 1));
      EXPECT_LE(quiet, 45u) << "more than a refill slot of silence after a move";
    } else {
      longest_hold = std::max(longest_hold, quiet);
    }
    quiet = 0;
    last = q;
  }
  EXPECT_EQ(jumps, (std::vector<int64_t>{-kSec, kSec}));
  EXPECT_GE(longest_hold, 20u) << "the pause held the stream";
  EXPECT_EQ(last, kFirst + 250 - 1) << "played to the end";
}

// Music on hold loops until its stop; a play on a busy channel or one without a voice
// connection is ignored; the DSP's memory-full alarm ends every play that runs, each with
// its 164.
TEST(PlayRoad, MusicOnHoldLoopsUntilStoppedAndTheAlarmEndsEveryPlay) {
  Board b(false, "play");
  ASSERT_FALSE(testing::Test::HasFailure());
  const std::string moh5 = pattern(2000, 2437), moh6 = pattern(3000, 1600), msg = pattern(4000, 80000);
  b.run.put(stored::sys(1, 5), moh5);
  b.run.put(stored::sys(1, 6), moh6);
  b.run.put(stored::usr(21, 24), road::message_header() + msg);
  for (int ch : {1, 2, 3}) b.send(ch, 0x42, {});
  const size_t from = b.send(1, 0xA7, {0, 0, 5, 1});
  b.send(2, 0xA7, {0, 0, 6, 1});
  b.send(3, 0xA3, {1, 0, 24, 0});
  // The stream of the DSP channel whose voice begins with `file`.
  const auto stream_of = [&](const std::string& file) {
    for (uint16_t d : b.run.dsp().played_channels()) {
      const auto runs = road::voice_runs(b.run.dsp().payload(d), b.silence());
      if (!runs.empty() && file.compare(0, runs[0].size(), runs[0]) == 0) return runs;
    }
    return std::vector<std::string>{};
  };
  ASSERT_TRUE(dspemu::Emu::wait([&] { return stream_of(moh5).size() >= 4; }, 15000));
  b.send(1, 0xA4, {0, 0, 5, 1});
  ASSERT_TRUE(b.wait_event(1, 0xA4, from, 5000));
  b.send(2, 0xA3, {1, 0, 24, 0});  // busy: ignored
  b.send(5, 0xA3, {1, 0, 24, 0});  // no voice connection: ignored
  usleep(300000);
  ASSERT_EQ(b.run.dsp().send_mem_full(), 0);
  ASSERT_TRUE(b.wait_event(2, 0xA4, from, 5000));
  ASSERT_TRUE(b.wait_event(3, 0xA4, from, 5000));
  const std::pair<int, Bytes> ends[] = {{1, {0, 0, 5}}, {2, {0, 0, 6}}, {3, {1, 0, 24}}};
  for (const auto& [ch, body] : ends) {
    SCOPED_TRACE(ch);
    const auto ev = b.events(ch, from);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].body, body);
  }
  EXPECT_TRUE(b.events(5, from).empty());
  // Each loop is the whole file; the last one is cut where the play stopped.
  for (const std::string* f : {&moh5, &moh6, &msg}) {
    const auto runs = stream_of(*f);
    ASSERT_FALSE(runs.empty());
    for (size_t i = 0; i + 1 < runs.size(); ++i) EXPECT_TRUE(runs[i] == *f) << "loop " << i;
    EXPECT_EQ(f->compare(0, runs.back().size(), runs.back()), 0);
    if (f == &msg) {
      EXPECT_EQ(runs.size(), 1u);
    }
  }
}

}  // namespace

namespace {

// The main thread's wake-ups so far (its voluntary switches: each 10 ms sleep of the main
// loop is one), from /proc; -1 when unreadable.
long main_wakeups(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Whether the board sent a message of `code` after `from`.
bool sent_code(const road::Board& b, uint8_t code, size_t from) {
  const auto m = b.sim.messages();
  for (size_t i = from; i < m.size(); ++i)
    if (m[i].code() == code) return true;
  return false;
}

struct StopRoad {
  const char* name;
  int ch;
  uint8_t play_code;
  Bytes play;
  bool one_frame;  // the file is one short frame: the frame left unanswered is the play's last
  std::function<size_t(road::Board&, int)> stop;  // the index its effects count from
  std::function<bool(road::Board&, int, size_t)> done;
  bool ends_with_164 = true;   // the road's effect is the play's 164
  bool main_loop_runs = true;  // false: the road's own pauses (200 ms a channel) hold it
};

}  // namespace

// Every road that ends a play, with the DSP leaving the frame in flight unanswered: the
// stop's effect (its event, the path's release, the board's restart) comes within 2 s, not
// after the DSP's 30-second answer time-out, and the main loop keeps its passes meanwhile.
TEST(PlayRoad, EveryStopRoadEndsAPlayWhoseLastFrameIsNeverAnswered) {
  road::Board b(true, "stops");
  ASSERT_FALSE(testing::Test::HasFailure());
  b.run.put(stored::usr(21, 31), road::message_header() + pattern(5000, 88000));  // 11 s
  b.run.put(stored::usr(21, 32), road::message_header() + pattern(6000, 100));
  b.run.put(stored::cdn(21, 61), pattern(7000, 88000));
  const auto play_end = [](road::Board& bd, int ch, size_t from) {
    for (const auto& e : bd.events(ch, from))
      if (e.code == 0xA4) return true;
    return false;
  };
  const auto command = [](uint8_t code, Bytes body) {
    return [code, body](road::Board& bd, int ch) { return bd.send(ch, code, body); };
  };
  const Bytes msg = {1, 0, 31, 0};
  const StopRoad roads[] = {
      {"play stop", 0, 0xA3, msg, false, command(0xA4, msg), play_end},
      {"directory-name stop", 1, 0xB9, {7, 0, 61}, false, command(0xBA, {7, 0, 61, 0}), play_end},
      {"voice disconnect", 2, 0xA3, msg, false, command(0x43, {}),
       [](road::Board& bd, int, size_t) { return bd.run.dsp().channels().empty(); }, false},
      {"end of play", 3, 0xA3, {1, 0, 32, 0}, true, [](road::Board& bd, int) { return bd.sim.messages().size(); },
       play_end},
      {"forced idle", 4, 0xA3, msg, false,
       [](road::Board& bd, int ch) {
         Bytes states(8, 0);
         states[static_cast<size_t>(ch)] = 1;
         return bd.send(0, 0x02, states);
       },
       [](road::Board& bd, int, size_t from) { return sent_code(bd, 0x02, from); }, false},
      // The restart checks every DSP channel (its connection destroyed), then reboots.
      {"restart", 5, 0xA3, msg, false, command(0x01, {}),
       [](road::Board& bd, int, size_t) { return bd.run.dsp().channels().empty(); }, false, false},
  };
  for (const StopRoad& r : roads) {
    SCOPED_TRACE(r.name);
    b.run.dsp().clear_payload();
    const auto streamed = [&](size_t frames) {
      return dspemu::Emu::wait([&] { return b.played().size() >= frames * road::kFrame; }, 10000);
    };
    const auto fault = dspemu::Fault{dspemu::FaultKind::silence, {0x9403, std::nullopt}, 1};  // a voice frame
    if (r.one_frame) b.run.dsp().add_fault(fault);
    const size_t from = b.send(r.ch, r.play_code, r.play);
    ASSERT_TRUE(streamed(1));
    if (!r.one_frame) {
      ASSERT_TRUE(streamed(20));
      b.run.dsp().add_fault(fault);
    }
    // The frame that finds the fault is in flight, and stays so.
    ASSERT_TRUE(dspemu::Emu::wait([&] { return b.run.dsp().faults().empty(); }, 5000));
    const long woke = main_wakeups(b.run.pid());
    const auto t0 = Clock::now();
    const size_t at = r.stop(b, r.ch);
    // Far below the DSP's 30 s answer time-out, which held every stop before (well under
    // 2 s on an idle machine; the bound leaves room for a loaded one, where the board runs
    // at the lowest priority).
    ASSERT_TRUE(dspemu::Emu::wait([&] { return r.done(b, r.ch, std::max(at, from)); }, 10000));
    EXPECT_LT(ms_since(t0), 5000);
    if (!r.main_loop_runs) {
      EXPECT_EQ(b.run.wait_exit(15000), HOST_REBOOT_EXIT);
      continue;
    }
    // The main loop's passes over a second from the stop (about 100 when it runs freely,
    // fewer on a loaded machine; one or none while it waits on the DSP).
    ASSERT_TRUE(dspemu::Emu::wait([&] { return ms_since(t0) >= 1000; }, 2000));
    const long passes = main_wakeups(b.run.pid()) - woke;
    EXPECT_GE(passes, 20) << "in " << ms_since(t0) << " ms";
    if (r.ends_with_164) {
      EXPECT_EQ(b.events(r.ch, from).size(), 1u);
    }
  }
}

// The board's status (the main control module learns the board afresh) during a play on
// each of the 8 channels: each play ends at once with its 164, and the streams do not fill
// the output with a failure line per frame.
TEST(PlayRoad, TheBoardStatusEndsEveryPlayWithItsEvent) {
  road::Board b(false, "status");
  ASSERT_FALSE(testing::Test::HasFailure());
  // 44 s: a stream left to run out its file ends long after the bound below.
  b.run.put(stored::usr(21, 33), road::message_header() + pattern(8000, 352000));
  for (int ch = 0; ch < 8; ++ch) b.send(ch, 0x42, {});
  const size_t from = b.sim.messages().size();
  for (int ch = 0; ch < 8; ++ch) b.send(ch, 0xA3, {1, 0, 33, 0});
  ASSERT_TRUE(dspemu::Emu::wait(
      [&] {
        const auto chs = b.run.dsp().played_channels();
        if (chs.size() != 8) return false;
        for (uint16_t d : chs)
          if (b.run.dsp().payload(d).size() < 10 * road::kFrame) return false;
        return true;
      },
      15000));
  const size_t log_from = b.run.log().size();
  const auto t0 = Clock::now();
  b.sim.send_command(0x00, Bytes{}, b.callid(0));
  for (int ch = 0; ch < 8; ++ch) {
    SCOPED_TRACE(ch);
    ASSERT_TRUE(b.wait_event(ch, 0xA4, from, 15000));
    const auto ev = b.events(ch, from);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].body, (Bytes{1, 0, 33}));
  }
  // Well under 2 s on an idle machine; room for a loaded one.
  EXPECT_LT(ms_since(t0), 6000);
  // Failure lines since the status: at most one per play, none per frame.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return b.run.dsp().channels().empty(); }, 5000));
  const std::string out = b.run.log().substr(log_from);
  size_t fails = 0;
  for (size_t at = out.find("Fail"); at != std::string::npos; at = out.find("Fail", at + 1)) ++fails;
  EXPECT_LT(fails, 10u) << out;
}
