// The link stack's entry and exit: start and stop in order, a second start, a stop before
// any start, the start flags, and a thread that cannot be created undoing the whole start.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/ptKTSProt.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktRx.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "tests/support/test_root.h"

namespace {

class Stack : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    g_dw2ndLocalIpAddr = htonl(0xAC1F0105);  // 172.31.1.5
    const u8 mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    memcpy(g_o2ndMacAddress, mac, sizeof mac);
  }
  void TearDown() override {
    host_thread_fail_nth(0, 0);
    ptKTSProtTerminate(0);
  }
  // The start waits only briefly for its threads; on a loaded machine they run a little later.
  static bool threads_running() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(g_blPktRxThreadActive && g_blPktTxThreadActive) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return g_blPktRxThreadActive && g_blPktTxThreadActive;
  }
  static bool nothing_started() {
    return !g_blKTSProtInited && !g_blMsgQInited && !g_blTmrInited && !g_blPktRxThreadActive &&
           !g_blPktTxThreadActive;
  }
};

std::atomic<int> g_timerFired{0};
void count_cb(u32, u32, uintptr_t) { ++g_timerFired; }

}  // namespace

TEST_F(Stack, StartsAndStopsInOrder) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\r\nVEXIL protocol :: g_ulPtLocalIPAddr = ac1f0105\n"
            "                  g_aucPtLocalMacAddr = 0:1a:2b:3c:4d:5e\n");
  EXPECT_EQ(g_ulPtLocalIPAddr, 0xAC1F0105u);
  EXPECT_EQ(g_ulPtKEBONetMask, 0xFFFFFF00u);
  EXPECT_EQ(memcmp(g_aucParamLocalMacAddr, g_o2ndMacAddress, 6), 0);
  EXPECT_EQ(g_usParamSessionSeqNum, 1);
  EXPECT_EQ(g_ucKEBOProtVersion.load(), 0);
  EXPECT_TRUE(g_blKTSProtInited);
  EXPECT_TRUE(threads_running());
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(PROT_RX), 1);
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(PROT_TX), 1);

  // A second start starts nothing: not even a thread, which would fail here.
  host_thread_fail_nth(1, EAGAIN);
  EXPECT_EQ(ptKTSProtInitialize(0), 0);
  host_thread_fail_nth(0, 0);

  // The receive thread runs the link timers.
  g_timerFired = 0;
  ASSERT_NE(ptTmrRegisterDrct(10, 1, 0, -1, count_cb, 0, nullptr), PT_TMR_INVALID_ID);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_timerFired == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(g_timerFired, 1);

  EXPECT_EQ(ptKTSProtTerminate(0), 0);
  EXPECT_TRUE(nothing_started());
  // And it starts again after a stop.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptKTSProtInitialize(0), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(threads_running());
  EXPECT_EQ(ptKTSProtTerminate(0), 0);
  EXPECT_TRUE(nothing_started());
}

TEST_F(Stack, StopBeforeAnyStartDoesNothing) {
  EXPECT_EQ(ptKTSProtTerminate(0), 0);
  EXPECT_TRUE(nothing_started());
}

TEST_F(Stack, FlagBitZeroEnablesTheNatProbe) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(ptKTSProtInitialize(1), 0);
  EXPECT_TRUE(g_blPtSTUNEnabled);
  EXPECT_EQ(g_auiPtSTUNTestState[5], 2u);
  EXPECT_EQ(g_auiPtSTUNTestState[0], 1u);
  EXPECT_EQ(g_ucPtSTUNCurTestStep, 5);
  ptKTSProtTerminate(0);
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_blPtSTUNEnabled);
  EXPECT_EQ(g_auiPtSTUNTestState[5], 1u);
}

TEST_F(Stack, AThreadThatCannotStartFailsTheStartAndUndoesIt) {
  // The first thread created is the receive side's, the second the transmit side's.
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth == 1 ? "receive thread" : "transmit thread");
    testing::internal::CaptureStdout();
    host_thread_fail_nth(nth, EAGAIN);
    EXPECT_EQ(ptKTSProtInitialize(0), -1);
    EXPECT_TRUE(nothing_started());
    // What was undone can be started afresh.
    EXPECT_EQ(ptKTSProtInitialize(0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(threads_running());
    EXPECT_EQ(ptKTSProtTerminate(0), 0);
    EXPECT_TRUE(nothing_started());
  }
}
