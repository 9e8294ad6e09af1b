// The main loop's pacing on a test clock: which channel each pass serves, the 10 ms
// period, catching up after a late pass, and no drift.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/mainapp.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

namespace {

uint64_t g_now = 1'700'000'000'000'000ull;  // test clock, us
uint64_t g_overshoot;                        // every sleep ends this late
std::vector<uint64_t> g_sleeps;

uint64_t fake_now() { return g_now; }
void fake_sleep(uint64_t us) {
  g_sleeps.push_back(us);
  g_now += us + g_overshoot;
}
const host_clock_ops kFakeClock{fake_now, fake_sleep};

struct Pass {
  uint64_t start;  // test clock when the pass began
  int channel;     // channel served, -1 for none
};

// Runs passes as the main loop does, each taking work(n) us of work.
template <class Work>
std::vector<Pass> run(int passes, Work work) {
  std::vector<Pass> out;
  for (int n = 1; n <= passes; ++n) {
    Pass p{g_now, this_ch_sub == 0 ? static_cast<int>(this_ch.load()) : -1};
    out.push_back(p);
    vm_timer_ticks += 1;
    g_now += work(n);
    nolb_sleep_10msec();
  }
  return out;
}

class Pacing : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    host_set_clock(&kFakeClock);
  }
  void TearDown() override { host_set_clock(nullptr); }
};

}  // namespace

TEST_F(Pacing, EachChannelIsServedEvery80Passes) {
  auto passes = run(400, [](int) { return 1000; });
  EXPECT_EQ(passes[0].channel, -1);  // the first pass sees no slot yet
  for (int n = 1; n <= 400; ++n) {
    const int served = passes[n - 1].channel;
    // Pass n serves the slot computed from tick n - 1.
    const int want = (n - 1) % 10 == 0 && n > 1 ? static_cast<int>(((n - 1) % 80) / 10) : -1;
    EXPECT_EQ(served, want) << "pass " << n;
  }
  EXPECT_EQ(passes[10].channel, 1);  // pass 11
  EXPECT_EQ(passes[80].channel, 0);  // pass 81
  EXPECT_EQ(passes[160].channel, 0);
}

TEST_F(Pacing, PassesStartEveryPeriodWhateverTheirWork) {
  g_overshoot = 57;  // the host's sleeps end late
  std::mt19937 rng(7);
  auto passes = run(300, [&](int) { return static_cast<uint64_t>(rng() % 8000); });
  for (size_t i = 2; i < passes.size(); ++i)
    EXPECT_EQ(passes[i].start - passes[i - 1].start, 10000u) << "pass " << i + 1;
}

TEST_F(Pacing, ALatePassIsCaughtUpWithinItsSlot) {
  // Pass 23 overruns by 25 ms; the passes after it sleep 100 us until back on time.
  auto passes = run(60, [](int n) { return n == 23 ? 35000u : 1000u; });
  const uint64_t t0 = passes[20].start;  // pass 21, on schedule
  EXPECT_EQ(passes[23].start - passes[22].start, 35000u + 100u);
  EXPECT_EQ(passes[24].start - passes[23].start, 1000u + 100u);
  // Back on the 10 ms grid before the slot ends (pass 31 starts the next slot).
  EXPECT_EQ(passes[30].start - t0, 100000u);
  EXPECT_EQ(passes[40].start - t0, 200000u);
}

TEST_F(Pacing, ALongStallIsForgivenAtTheNextSlot) {
  // A 30 s blocking command: no burst of thousands of short passes after it.
  auto passes = run(60, [](int n) { return n == 15 ? 30'000'000u : 1000u; });
  int short_sleeps = 0;
  for (size_t i = 16; i < passes.size(); ++i)
    if (passes[i].start - passes[i - 1].start < 5000) ++short_sleeps;
  EXPECT_LE(short_sleeps, 6);
  EXPECT_EQ(passes[59].start - passes[58].start, 10000u);
}

TEST_F(Pacing, AClockSetBackNeverHoldsTheLoop) {
  // The main control module's system time moves the board's clock back, by the part of a
  // second it leaves out or by minutes: the passes go on at their period.
  for (const int64_t back_us : {700'000ll, 300'000'000ll}) {
    run(25, [](int) { return 1000u; });
    struct timeval tv;
    host_gettimeofday(&tv);
    const int64_t now = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec - back_us;
    tv = {static_cast<time_t>(now / 1000000), static_cast<suseconds_t>(now % 1000000)};
    ASSERT_EQ(host_settimeofday(&tv), 0);
    g_sleeps.clear();
    const auto passes = run(40, [](int) { return 1000u; });
    for (uint64_t us : g_sleeps) EXPECT_LE(us, 10000u) << back_us;
    EXPECT_EQ(passes[39].start - passes[38].start, 10000u) << back_us;
  }
}

TEST_F(Pacing, AnExactFitSleeps100Microseconds) {
  run(3, [](int) { return 1000u; });
  g_sleeps.clear();
  run(1, [](int) { return 10000u; });  // the pass fills its whole period
  ASSERT_EQ(g_sleeps.size(), 1u);
  EXPECT_EQ(g_sleeps[0], 100u);
}

TEST_F(Pacing, NoDriftOverAMinute) {
  g_overshoot = 80;
  std::mt19937 rng(11);
  auto passes = run(6000, [&](int) { return static_cast<uint64_t>(rng() % 9000); });
  const uint64_t span = passes.back().start - passes[1].start;
  EXPECT_EQ(span, 5998u * 10000u);
}

TEST_F(Pacing, TimeBaseShortensThePeriod) {
  time_base_usec = 6000;  // console "tb 6000"
  auto passes = run(30, [](int) { return 500u; });
  EXPECT_EQ(passes[29].start - passes[28].start, 6000u);
}

TEST_F(Pacing, MsleepSleepsAsAsked) {
  g_sleeps.clear();
  msleep(0);
  EXPECT_TRUE(g_sleeps.empty());  // no sleep at all
  msleep(800);
  msleep(1500);  // a whole second and more
  ASSERT_EQ(g_sleeps.size(), 2u);
  EXPECT_EQ(g_sleeps[0], 800000u);
  EXPECT_EQ(g_sleeps[1], 1500000u);
}

TEST_F(Pacing, TheMainLoopEndsAfterThePassThatSawTheStop) {
  // exit_mainapp during a pass lets that pass (and its sleep) finish.
  g_main = 0;
  const uint32_t before = vm_timer_ticks;
  main_loop_pass();
  exit_mainapp();
  EXPECT_EQ(g_main, 1);
  EXPECT_EQ(vm_timer_ticks, before + 1);
}
