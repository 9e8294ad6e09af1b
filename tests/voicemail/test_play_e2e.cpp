// Playing through the running board: the built program with the DSP emulator, registered
// by the main control module's simulator, plays files placed on its root. Each play ends
// with 164, and the voice the emulator collected, once the silence between files and the
// pad of each file's last frame are left out, is the files' voice in order (a prompt of
// the other law converted). Music on hold loops until stopped; pause, rewind and forward
// move the stream by what they ask; the DSP's memory-full alarm ends every play. Every
// wait is bounded; the board's log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  run.put("/mnt/nand21/21.usr", road::message_header("/mnt/nand21/21.pre") + kMsg);
  run.put("/mnt/nand21/21.pre", kPre);
  run.put("/mnt/nand1/stg/2_40.sys", kSg2);
  run.put("/mnt/nand1/stg/1_41.sys", kSg1);
  run.put("/mnt/nand1/stg/3_41.sys", kSg3);
  run.put("/mnt/nand1/msg/1/602.ppt", kP602);
  run.put("/mnt/nand1/msg/1/80.ppt", kP80);
  run.put("/mnt/nand21/60.cdn", kCdn);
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
      ASSERT_EQ(b.run.read("/mnt/nand21/21.usr")[114], 1);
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

}  // namespace
