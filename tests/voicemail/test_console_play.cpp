// The console's play tests against the same commands from the main control module: the
// same events and the same voice reach the link and the DSP, a console play marks its
// channel for the disconnect at its end, and pause holds the stream as the link's pause
// does. Stepped by hand as the other play tests are (no threads, no DSP).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/maint.h"
#include "console/pararg.h"
#include "platform/board.h"
#include "tests/support/stored.h"
#include "tests/voicemail/play_fixture.h"

using play::Play;
using play::play_body;
using play::g_frames;

namespace {

void console(const char* line) {
  static ParArgs a;
  memset(&a, 0, sizeof a);
  snprintf(a.line, sizeof a.line, "%s", line);
  par_parse(&a);
  mnt_FindCommand(a.argv[0])->handler(&a);
}

// The events sent, in order, from their code on (code, length, body).
std::vector<vexil::Bytes> codes_and_bodies(const std::vector<vexil::Sent>& sent) {
  std::vector<vexil::Bytes> out;
  for (const vexil::Sent& s : sent)
    if (s.msg.size() > 6) out.emplace_back(s.msg.begin() + 6, s.msg.end());
  return out;
}

// Out of line: g++ 12 takes the inlined empty body for an overrun (-Warray-bounds).
[[gnu::noinline]] void link_connect(Play& t, int ch) { t.connect(ch); }

}  // namespace

TEST_F(Play, TheConsolesPlayGivesTheLinksEventsAndVoice) {
  const std::string voice = play::pattern(2 * 16000 + 480, 7);
  test_write(stored::usr(21, 5), play::header("empty") + voice);

  // The main control module's way: connect, play, pause a while (silence), resume, stop.
  link_connect(*this, 0);
  cmd(0, 0xA3, play_body(1, 5, 1));
  const auto link_start = codes_and_bodies(sent());
  begin(0);
  run(0, 40, 20);
  cmd(0, 0xB3, {1});
  const size_t paused_at = g_frames.size();
  run(0, 40, 30, 20);
  cmd(0, 0xB3, {0});
  run(0);
  const std::string link_voice = Play::voice();
  cmd(0, 0xA4, play_body(1, 5, 1));
  const auto link_stop = codes_and_bodies(sent(0xA4));
  ASSERT_TRUE(same_voice(link_voice, voice));
  for (size_t i = paused_at; i < paused_at + 10; ++i) EXPECT_EQ(g_frames[i].payload, std::vector<u8>(160, NULL_DATA)) << i;

  // The console's way on the same channel.
  g_frames.clear();
  mute_bits = 0;
  console("play 0 5");
  EXPECT_EQ(test_flag_play & 1u, 1u);
  EXPECT_EQ(mute_bits & 1u, 1u);
  // Its own disconnect and connect come before the play's events, which are the link's.
  auto console_start = codes_and_bodies(sent());
  ASSERT_GE(console_start.size(), link_start.size());
  console_start.erase(console_start.begin(), console_start.end() - static_cast<long>(link_start.size()));
  EXPECT_EQ(console_start, link_start);
  begin(0);
  run(0, 40, 20);
  console("pause 1");
  run(0, 40, 30, 20);
  console("pause 0");
  run(0);
  EXPECT_TRUE(same_voice(Play::voice(), voice));
  for (size_t i = paused_at; i < paused_at + 10; ++i) EXPECT_EQ(g_frames[i].payload, std::vector<u8>(160, NULL_DATA)) << i;
  console("pstop 0");
  EXPECT_EQ(codes_and_bodies(sent(0xA4)), link_stop);
  EXPECT_EQ(test_flag_play & 1u, 0u);
  EXPECT_EQ(vsf_chan[0].state, VSF_CH_IDLE);
}
