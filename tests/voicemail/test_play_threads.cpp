// The playback threads against the main loop on the board's clock running five times faster
// (the thread sanitizer runs these): a play to its end, a stop while a frame is being sent, an end and a stop on the
// same tick, a thread not yet run at the next tick, a thread that cannot be created, a DSP
// faster than the refills, and the DSP's memory-full alarm ending every play.
#include "tests/support/stored.h"
#include "tests/voicemail/play_fixture.h"

#include <chrono>
#include <mutex>
#include <thread>

using namespace play;

namespace {

std::mutex g_mtx;
std::atomic<int> g_sendUsec{0};  // how long each frame's answer takes

int paced_capture(int ch, int type) {
  if (const int us = g_sendUsec.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  std::lock_guard<std::mutex> lock(g_mtx);
  return capture(ch, type);
}

size_t frames() {
  std::lock_guard<std::mutex> lock(g_mtx);
  return g_frames.size();
}

class PlayThreads : public Play {
 public:
  void SetUp() override {
    Play::SetUp();
    host_set_clock_rate(5);  // the threads pace themselves on it: a real pause, shorter
    vsf_set_synceof_send(paced_capture);
    g_sendUsec = 0;
  }
  void TearDown() override {
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) mm_fcdTX_reset(ch);
    host_set_clock_rate(1);
    Play::TearDown();
  }
  // The main loop for up to ms: the clean-up every tick, a refill of ch every `refill` ms.
  // True when pred() came to hold.
  template <typename Pred>
  bool loop(int ch, int ms, int refill, Pred pred) {
    for (int t = 0; t < ms; t += 10) {
      check_fcdTxRx_reset();
      if (t % refill == 0) process_NAND_read(static_cast<u32>(ch));
      if (pred()) return true;
      host_sleep_usec(10000);
    }
    return false;
  }
  void start(int ch, u8 type, u16 num, u8 set, u8 code = 0xA3) {
    connect(ch);
    cmd(ch, code, play_body(type, num, set));
    ASSERT_EQ(vsf_chan[ch].play_start_pend, 1);
    ch_based_play_start(static_cast<u32>(ch));
    process_NAND_read(static_cast<u32>(ch));
  }
};

}  // namespace

TEST_F(PlayThreads, APlayRunsOnItsThreadToItsEnd) {
  const std::string f = pattern(5000, 1);
  test_write(stored::sys(1, 8), f);
  start(1, 0, 8, 1);
  EXPECT_EQ(vsf_chan[1].tx_thread, 1);
  ASSERT_TRUE(loop(1, 10000, 100, [] { return vsf_chan[1].state == VSF_CH_IDLE; }));
  EXPECT_EQ(events(164), (std::vector<Bytes>{{0, 0, 8}}));
  EXPECT_EQ(vsf_chan[1].tx_thread, 0);
  EXPECT_EQ(vsf_chan[1].fd, -1);
  std::lock_guard<std::mutex> lock(g_mtx);
  EXPECT_TRUE(same_voice(voice(), f));
}

TEST_F(PlayThreads, AStopWhileAFrameIsSentWaitsForTheThread) {
  test_write(stored::sys(1, 8), pattern(160000, 1));
  g_sendUsec = 20000;
  start(2, 0, 8, 1);
  ASSERT_TRUE(loop(2, 5000, 100, [] { return frames() >= 3; }));
  cmd(2, 0xA4, play_body(0, 8, 1));
  EXPECT_EQ(vsf_chan[2].tx_thread, 0);
  EXPECT_EQ(vsf_chan[2].fd, -1);
  const size_t n = frames();
  host_sleep_usec(60000);
  EXPECT_EQ(frames(), n);  // the thread has left: nothing more is sent
  EXPECT_EQ(events(164).size(), 1u);
}

TEST_F(PlayThreads, AnEndAndAStopOnTheSameTickEndThePlayOnce) {
  test_write(stored::sys(1, 8), pattern(200, 1));
  start(3, 0, 8, 1);
  // The thread reaches the end; the main loop has not yet taken it when the stop comes.
  for (int i = 0; i < 500 && !vsf_chan[3].end_play; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(vsf_chan[3].end_play, 1);
  cmd(3, 0xA4, play_body(0, 8, 1));
  check_fcdTxRx_reset();
  EXPECT_EQ(events(164).size(), 1u);
  EXPECT_EQ(vsf_chan[3].tx_thread, 0);
}

TEST_F(PlayThreads, AThreadNotYetRunIsNotTakenForAnEndedOne) {
  test_write(stored::sys(1, 8), pattern(100000, 1));
  start(4, 0, 8, 1);
  check_fcdTxRx_reset();  // the very next tick
  EXPECT_EQ(vsf_chan[4].tx_flag, 1);
  EXPECT_EQ(vsf_chan[4].tx_thread, 1);
  EXPECT_TRUE(loop(4, 5000, 100, [] { return frames() > 0; }));
  EXPECT_TRUE(events(164).empty());
}

TEST_F(PlayThreads, AThreadThatCannotBeCreatedEndsThePlay) {
  test_write(stored::sys(1, 8), pattern(1000, 1));
  host_thread_fail_nth(1, EAGAIN);
  start(0, 0, 8, 1);
  EXPECT_EQ(events(164), (std::vector<Bytes>{{0, 0, 8}}));
  const vsf_chan_info& c = vsf_chan[0];
  EXPECT_EQ(c.tx_flag, 0);
  EXPECT_EQ(c.tx_thread, 0);
  EXPECT_EQ(c.fd, -1);
  EXPECT_EQ(c.state, VSF_CH_IDLE);
  EXPECT_EQ(c.num, 0);
  EXPECT_EQ(frames(), 0u);
}

TEST_F(PlayThreads, ADspFasterThanTheRefillsLosesNothing) {
  // The DSP answers at once: the thread runs far faster than real time and uses buffers
  // up before the main loop refills them.
  vsf_set_synceof_send(nullptr);
  glue_fake::clear_voice();
  const std::string f = pattern(3 * 16000 + 1, 2);
  test_write(stored::sys(1, 8), f);
  start(5, 0, 8, 1);
  ASSERT_TRUE(loop(5, 20000, 200, [] { return vsf_chan[5].state == VSF_CH_IDLE; }));
  std::string got;
  for (u8 b : glue_fake::voice(5).payload)
    if (b != NULL_DATA) got += static_cast<char>(b);
  EXPECT_TRUE(same_voice(got, f));
  EXPECT_EQ(events(164).size(), 1u);
}

TEST_F(PlayThreads, TheMemoryFullAlarmEndsEveryPlay) {
  test_write(stored::sys(1, 9), pattern(500, 1));
  g_sendUsec = 5000;
  start(6, 0, 9, 1, 0xA7);  // music on hold: never ends by itself
  start(7, 0, 9, 1, 0xA7);
  ASSERT_TRUE(loop(6, 5000, 100, [] { return frames() > 10; }));
  mm_fcdMemFull();
  ASSERT_TRUE(loop(6, 5000, 100, [] { return vsf_chan[6].state == VSF_CH_IDLE && vsf_chan[7].state == VSF_CH_IDLE; }));
  const std::vector<vexil::Sent> s = sent(164);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(vsf_chan[6].tx_thread + vsf_chan[7].tx_thread, 0);
}
