// The DSP host library's OS layer: timed waits, the timer list and service, logging.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsp/channel/dsplog.h"
#include "dsp/hostlib/ut_osw.h"
#include "host/host_sys.h"
#include "tests/support/test_console.h"
#include "tests/support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the board clock cannot distort it. The cast truncates:
// a wait of 1499.9 ms reads as 1499 and fails a lower bound of 1500.
long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// ---- timed waits -----------------------------------------------------------------------------

TEST(UtSem, TimedWaitEndsNoEarlierThanItsDeadline) {
  test_root();
  // 1999 ms carries the milliseconds into the seconds whatever the clock's own fraction.
  const uint32_t timeouts[] = {1500, 1999};
  // Each waiter writes only its own element of these arrays, so they need no lock.
  long took[2] = {};
  int rc[2] = {};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop variable changes while the thread runs. The
    // arrays are captured by reference and outlive the threads, which are joined below.
    waiters.emplace_back([&, i] {
      UtSem* s = UT_SemInit(0);
      const auto t0 = Clock::now();
      rc[i] = UT_SemWait(s, timeouts[i]);
      took[i] = ms_since(t0);
      UT_SemDestroy(s);
    });
  }
  for (auto& t : waiters) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(timeouts[i]);
    EXPECT_EQ(rc[i], -1);
    EXPECT_GE(took[i], static_cast<long>(timeouts[i]));
    EXPECT_LT(took[i], static_cast<long>(timeouts[i]) + 2000);  // a busy machine wakes late
  }
}

TEST(UtSem, WaitForeverReturnsOnlyWhenPosted) {
  test_root();
  UtSem* s = UT_SemInit(0);
  // 99 stands for "has not returned yet"; it differs from both results checked in these tests, 0
  // and -1.
  std::atomic<int> rc{99};
  std::thread waiter([&] { rc = UT_SemWait(s, UT_WAIT_FOREVER); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rc.load(), 99);
  UT_SemPost(s);
  waiter.join();
  EXPECT_EQ(rc.load(), 0);
  // A count already there is taken at once, also with no time to wait.
  UT_SemPost(s);
  // The first call takes the one count that was posted; the second finds none left and gives up
  // with -1.
  EXPECT_EQ(UT_SemWait(s, 0), 0);
  EXPECT_EQ(UT_SemWait(s, 0), -1);
  UT_SemDestroy(s);
}

TEST(UtSem, TimedWaitFollowsATestClock) {
  test_root();
  JumpClock::install(1'000'000'000'000'000ull, 1'000'000);
  UtSem* s = UT_SemInit(0);
  const auto t0 = Clock::now();
  EXPECT_EQ(UT_SemWait(s, 30000), -1);  // thirty seconds of the test clock, not of the machine
  EXPECT_LT(ms_since(t0), 1000);
  // 30000 ms are 30,000,000 microseconds, so the test clock has to advance by at least the whole
  // timeout before the wait may fail.
  EXPECT_GE(JumpClock::now.load(), 1'000'000'000'000'000ull + 30'000'000);
  UT_SemPost(s);
  EXPECT_EQ(UT_SemWait(s, 30000), 0);
  host_set_clock(nullptr);
  UT_SemDestroy(s);
}

TEST(UtSem, NullHandlesAreRefused) {
  test_root();
  testing::internal::CaptureStdout();
  EXPECT_EQ(UT_SemWait(nullptr, 10), -1);
  EXPECT_EQ(UT_SemPost(nullptr), -1);
  EXPECT_EQ(UT_MutexLock(nullptr), -1);
  EXPECT_EQ(UT_MutexUnLock(nullptr), -1);
  EXPECT_EQ(UT_ThreadJoin(nullptr), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("UT_SemWait:SSem pointer is NULL\r\n"), std::string::npos);
  EXPECT_NE(out.find("UT_SemPost:SSem pointer is NULL\r\n"), std::string::npos);
}

// ---- the timer list ---------------------------------------------------------------------------

TEST(UtTimerList, ModuloCompare) {
  struct Case {
    uint32_t a, b;
    // 0 means that a is behind b, 2 that it is not, equality included. The wrap window spans the
    // top 100 values for a and the bottom 100 for b: 0xFFFFFF9C is 100 below the wrap and still
    // counts as behind 99, while 0xFFFFFF9B, or a b of 100, falls back to the plain comparison.
    int due;  // UT_modulo_compare
  } cases[] = {
      {0xFFFFFFF0, 5, 0},    // now has wrapped past the top: due
      {0xFFFFFF9C, 99, 0},   // the edges of the wrap window
      {0xFFFFFF9B, 99, 2},
      {0xFFFFFFF0, 100, 2},
      {10, 5, 2},            // ahead
      {5, 5, 2},
      {5, 10, 0},            // late
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
    EXPECT_EQ(UT_modulo_compare(c.a, c.b), c.due);
  }
  UtLinkList* l = UT_create_linklist();
  // A null list and an empty one give the same answer, 255, which cannot be confused with the
  // comparison results 0, 1 and 2.
  EXPECT_EQ(UT_compare_first_entry(nullptr, 1), 255);
  EXPECT_EQ(UT_compare_first_entry(l, 1), 255);
  int t;
  UT_add_node_end(l, &t, 7);
  // Unlike the plain comparison, this one tells equality apart. Against the key 7, a now of 7
  // gives 1, 6 gives 2 (still ahead) and 8 gives 0 (late).
  EXPECT_EQ(UT_compare_first_entry(l, 7), 1);
  EXPECT_EQ(UT_compare_first_entry(l, 6), 2);
  EXPECT_EQ(UT_compare_first_entry(l, 8), 0);
  UT_delete_node_beg(l);
  free(l);
}

// A key equal to the front goes before it; any other key goes behind its equals. With 5, 10, 20,
// 10 the last entry passes the first 10 and stops before 20, giving positions 0, 1, 3, 2.
TEST(UtTimerList, EqualKeysKeepStartOrderExceptAtTheFront) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;   // started in this order; data = the position
    std::vector<int> order;       // positions from the front of the list
  } cases[] = {
      {"two equal on an empty list: the second goes in front", {10, 10}, {1, 0}},
      {"equal behind the front keep their order", {5, 10, 10}, {0, 1, 2}},
      {"equal in the middle keep their order", {5, 10, 20, 10}, {0, 1, 3, 2}},
      {"equal to the front again", {5, 10, 5}, {2, 0, 1}},
      {"ascending and descending", {30, 20, 10, 40}, {2, 1, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtLinkList* l = UT_create_linklist();
    // Sized up front, because the list keeps pointers to the elements and a growing vector would
    // move them.
    std::vector<int> data(c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      data[i] = static_cast<int>(i);
      ASSERT_EQ(UT_add_node_sorted_timer(l, &data[i], c.keys[i]), 0);
    }
    std::vector<int> got;
    while (void* d = UT_delete_node_beg(l)) got.push_back(*static_cast<int*>(d));
    EXPECT_EQ(got, c.order);
    EXPECT_EQ(l->ulCount, 0u);
    // The tail has to be cleared along with the last node, or it would point at a node that is no
    // longer in the list.
    EXPECT_EQ(l->pLast, nullptr);
    free(l);
  }
}

// ---- the timer service -------------------------------------------------------------------------

struct Counter {
  // Atomic because the handlers run while the test thread is only polling and sleeping.
  std::atomic<int> fired{0};
  int restarts = 0;     // how often the handler starts its own timer again
  UtTimer* self = nullptr;
};

void count_fire(void* arg) { ++static_cast<Counter*>(arg)->fired; }

// The count goes up before the comparison, so restarts = 2 gives three firings: 1 and 2 start the
// timer again, 3 does not.
void restart_self(void* arg) {
  auto* c = static_cast<Counter*>(arg);
  if (++c->fired <= c->restarts) UT_StartTimer(c->self, 0, restart_self, c);
}

TEST(UtTimerService, NodesFireStopAndRestart) {
  test_root();
  ASSERT_EQ(UT_Init(), 0);
  Counter twice, stopped, again, deleted_c, left;
  // Started twice: two nodes, two firings.
  UtTimer* a = UT_CreateTimer();
  UT_StartTimer(a, 0, count_fire, &twice);
  UT_StartTimer(a, 0, count_fire, &twice);
  // Started twice and stopped once: one node is left.
  UtTimer* b = UT_CreateTimer();
  UT_StartTimer(b, 1, count_fire, &stopped);
  UT_StartTimer(b, 1, count_fire, &stopped);
  UT_StopTimer(b);
  // A handler that starts its own timer again.
  UtTimer* c = UT_CreateTimer();
  // The handler reads these plain fields, so both are set before the timer is started.
  again.self = c;
  again.restarts = 2;
  UT_StartTimer(c, 0, restart_self, &again);
  // Deleted while armed: never fires (and its record is not touched after).
  UtTimer* d = UT_CreateTimer();
  UT_StartTimer(d, 1, count_fire, &deleted_c);
  UT_DeleteTimer(d);
  // A null argument is refused.
  testing::internal::CaptureStdout();
  UT_StartTimer(a, 0, count_fire, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Timer Data passed is NULL"), std::string::npos);

  const auto t0 = Clock::now();
  auto done = [&] { return twice.fired == 2 && stopped.fired == 1 && again.fired == 3; };
  while (!done() && ms_since(t0) < 6000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(done()) << twice.fired << " " << stopped.fired << " " << again.fired;
  // Reaching the expected counts is not enough: this extra wait gives a surplus node, or the
  // deleted timer, time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(twice.fired, 2);
  EXPECT_EQ(stopped.fired, 1);
  EXPECT_EQ(again.fired, 3);
  EXPECT_EQ(deleted_c.fired, 0);

  // Still armed at the close, started twice: the service frees the record once.
  UtTimer* e = UT_CreateTimer();
  UT_StartTimer(e, 100, count_fire, &left);
  UT_StartTimer(e, 100, count_fire, &left);
  // The nodes of these three have all fired or been stopped, so their records can go before the
  // close. The record of e is left out because the close frees it, and freeing it here too would
  // be a double free.
  free(a);
  free(b);
  free(c);
  EXPECT_EQ(UT_Close(), 0);
  EXPECT_EQ(left.fired, 0);
}

// Deadlines taken from the board clock would fail both ways: the jump ahead would fire the 60
// timer at once, and the jump back would hold up the short one for a day or more.
TEST(UtTimerService, SettingTheBoardClockMovesNoTimer) {
  test_root();
  ASSERT_EQ(UT_Init(), 0);
  Counter soon, late;
  UtTimer* a = UT_CreateTimer();
  UtTimer* b = UT_CreateTimer();
  UT_StartTimer(a, 1, count_fire, &soon);
  UT_StartTimer(b, 60, count_fire, &late);
  // The main control module sets the clock a day ahead, then a day back.
  timeval tv;
  host_gettimeofday(&tv);
  tv.tv_sec += 86400;
  host_settimeofday(&tv);
  const auto t0 = Clock::now();
  // Leaves the service time to run under the advanced clock before it is set back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Two days are taken off the advanced value, which leaves the clock one day behind where it
  // started.
  tv.tv_sec -= 2 * 86400;
  host_settimeofday(&tv);
  while (soon.fired == 0 && ms_since(t0) < 4000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(soon.fired, 1);
  EXPECT_EQ(late.fired, 0);
  UT_DeleteTimer(a);
  UT_DeleteTimer(b);
  UT_Close();
}

// ---- logging -----------------------------------------------------------------------------

std::mutex g_mtxLines;
// Shared between the print callback and the tests; touched only with g_mtxLines held.
std::vector<std::string> g_lines;

void capture(const char* text) {
  std::lock_guard<std::mutex> lock(g_mtxLines);
  g_lines.emplace_back(text);
}

// Returns the lines and empties the store under one lock, so each check sees just what was printed
// since the previous take.
std::vector<std::string> take_lines() {
  std::lock_guard<std::mutex> lock(g_mtxLines);
  return std::exchange(g_lines, {});
}

TEST(UtLog, ThresholdsOfEveryModuleMoveTogether) {
  test_root();
  UT_InitLog();
  UT_RegisterPrint(capture);
  for (int m = 0; m < UT_MOD_COUNT; ++m) EXPECT_EQ(aucSeverity_g[m].load(), 7);
  UT_LOG(UT_MOD_CORE, 6, "below the default\r\n");
  UT_LOG(UT_MOD_CORE, 7, "at the default\r\n");
  EXPECT_EQ(take_lines(), std::vector<std::string>{"at the default\r\n"});

  // The module argument does not narrow the change: every module's threshold drops to 1, so each
  // one's severity 1 line gets through below.
  UT_SetDebugLevel(UT_MOD_DTL, 1);
  for (int m = 0; m < UT_MOD_COUNT; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(aucSeverity_g[m].load(), 1);
    UT_LOG(m, 1, "trace of module %d\r\n", m);
  }
  EXPECT_EQ(take_lines().size(), static_cast<size_t>(UT_MOD_COUNT));
  // 0x107 & 0xFF is 7, so the default threshold is back.
  UT_SetDebugLevel(0, 0x107);  // the low byte
  EXPECT_EQ(aucSeverity_g[4].load(), 7);
  UT_RegisterPrint(nullptr);
  UT_CloseLog();
}

// 150 characters is the longest line that prints. One of 151 is dropped whole, not cut short, and
// the same holds for the 4000 characters built from two arguments.
TEST(UtLog, LongLinesPrintNothingAndStayInTheirBuffer) {
  test_root();
  UT_RegisterPrint(capture);
  const std::string l150(150, 'a'), l151(151, 'b'), l2000(2000, 'c');
  UT_VxLog(0, 7, "%s", l150.c_str());
  UT_VxLog(0, 7, "%s", l151.c_str());
  UT_VxLog(0, 7, "%s%s", l2000.c_str(), l2000.c_str());
  EXPECT_EQ(take_lines(), std::vector<std::string>{l150});
  testing::internal::CaptureStdout();
  // Error lines reach standard output even though a print callback is still registered, under the
  // same limit of 150.
  UT_ErrorLog(0, "%s", l150.c_str());
  UT_ErrorLog(0, "%s", l151.c_str());
  UT_ErrorLog(0, "%s", l2000.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), l150);
  UT_RegisterPrint(nullptr);
}

TEST(UtLog, LinesGoToStandardOutputUntilTheBoardRegistersItsConsole) {
  console_open();
  testing::internal::CaptureStdout();
  UT_VxLog(UT_MOD_APP, 7, "before\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\r\n");
  dsp_log_register();
  UT_VxLog(UT_MOD_APP, 7, "after %d\r\n", 2);
  EXPECT_EQ(console_output(), "after 2\r\n");
  // The callback is process-wide, so it is removed to keep later tests off this console.
  UT_RegisterPrint(nullptr);
}

}  // namespace
