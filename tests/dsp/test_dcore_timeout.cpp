// The response time-out: a silenced command completes with -68006 and the channel goes on;
// a late answer is dropped; a time-out armed for an answered command never ends the next
// request (run under ThreadSanitizer too).
#include <thread>

#include "tests/dsp/dcore_fixture.h"

namespace {

class DcoreTimeout : public testing::Test {
 protected:
  // The response time-out shortened to 2 s: with the timer's whole seconds and its thread's
  // one-second round it fires 1 to 3 s after the command went.
  void SetUp() override { lib.up(2); }
  void TearDown() override { lib.down(); }
  Library lib;
};

TEST_F(DcoreTimeout, ASilencedCommandTimesOutAndTheLateAnswerIsDropped) {
  // The answer comes 3.6 s late: after the time-out, with the old index.
  lib.emu.add_fault({dspemu::FaultKind::late, {0x0101, std::nullopt}, 1, 0, 3.6});
  TestParams p;
  p.fc = 0x0101;
  DcoreRequest* r = new_request(p);
  testing::internal::CaptureStdout();
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t rc = DCORE_ProcessRequest(lib.sup, r);
  const auto waited = std::chrono::steady_clock::now() - t0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r->lStatus, DCORE_ERR_TIMEOUT);
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  EXPECT_NE(out.find("TIMEOUT: Request on Conn 0 Chnl 65535"), std::string::npos) << out;
  free_request(r);
  EXPECT_EQ(seq_index(lib.sup), 2);

  // The next request is answered; the late answer, arriving meanwhile, changes nothing.
  p.fc = 0x0102;
  p.steps = 3;
  lib.emu.add_fault({dspemu::FaultKind::late, {0x0102, std::nullopt}, 3, 0, 0.6});
  r = new_request(p);
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, r), 0);
  EXPECT_EQ(r->lStatus, 0);
  free_request(r);
  ASSERT_TRUE(dspemu::Emu::wait([&] { return lib.emu.stats().frames_out == 4; }, 5000));
  EXPECT_EQ(seq_index(lib.sup), 5);
  const DapiStat st = DCORE_GetStats();
  EXPECT_EQ(st.ulCompleted, 2u);
  EXPECT_EQ(st.ulPending, 0u);
}

TEST_F(DcoreTimeout, AStaleArmingNeverTimesOutTheNextRequest) {
  // Each round: a command is answered and the next one sent, while the time-out of the
  // answered one fires from another thread, as the timer thread would when it took the
  // arming just before the answer stopped it.
  for (int round = 0; round < 50; ++round) {
    const uint8_t first = seq_index(lib.sup);
    DcoreRequest* a = new_request(TestParams{});
    std::thread stale([&] { DCORE_RespTimeoutHdlr(&lib.sup->astArm[first]); });
    EXPECT_EQ(DCORE_ProcessRequest(lib.sup, a), 0);
    stale.join();
    // Either the answer or the time-out ended the request, never both.
    const int32_t st = a->lStatus;
    EXPECT_TRUE(st == 0 || st == DCORE_ERR_TIMEOUT) << st;
    free_request(a);
    // The arming of the answered command fires again: the next request is unharmed.
    lib.emu.add_fault({dspemu::FaultKind::late, {}, 1, 0, 0.05});
    DcoreRequest* b = new_request(TestParams{});
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      DCORE_RespTimeoutHdlr(&lib.sup->astArm[first]);
    });
    EXPECT_EQ(DCORE_ProcessRequest(lib.sup, b), 0);
    late.join();
    EXPECT_EQ(b->lStatus, 0) << round;
    free_request(b);
    // A stale answer to request a may still be on its way; let it land before the next round.
    lib.emu.clear_faults();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
