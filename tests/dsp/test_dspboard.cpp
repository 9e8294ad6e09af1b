// The board's DSP start-up against the emulator: every exchange in its order with the
// parameters the board writes, with and without the relay driver; a DSP that never
// answers; the one-time clean-up.
#include <chrono>

#include "dsp/channel/relay.h"
#include "host/host_dev.h"
#include "tests/dsp/dspboard_fixture.h"

using namespace dspboard;

namespace {

struct Want {
  u16 channel;
  u16 fcode;
  std::vector<u16> params;  // from parameter 0; empty: not checked (the library's own)
};

std::vector<Want> golden() {
  std::vector<Want> w = {
      {kDev, 0x0025, {0, 0}},
      // The TDM record, the Ethernet and IP identity: the library's commands.
      {kDev, 0x0417, {}},
      {kDev, 0x0405, {}},
      {kDev, 0x0407, {}},
      {kDev, 0x0425, {0, 1, 0}},
  };
  for (u16 slot = 0; slot < 32; ++slot) w.push_back({kDev, 0x0424, {0, slot, 1}});
  const std::vector<Want> rest = {
      {kDev, 0x0100, {}},
      {kDev, 0x0302, {}},
      {kDev, 0x0303, {}},
      {kDev, 0x0701, {0, 1, 0, 0, 0}},
      {kDev, 0x0706, {0, 0x0901, 1, 2, 0, 0xFFFF, 0, 0x1770, 0, 0x9C40, 1, 5, 1, 0, 0}},
      // Interface 0 (code 1), then the RTP port range 60000-64095.
      {kDev, 0x0701, {0, 1, 0, 0, 0}},
      {kDev, 0x0706, {0, 0x0901, 1, 2, 0, 0xFFFF, 0, 60000, 0, 64095, 1, 5, 1, 0, 0}},
      // Interface 4 (code 17), the host rule for 192.168.1.100, its ports 8002-8990.
      {kDev, 0x0701, {0, 17, 0, 0, 0}},
      {kDev, 0x0706, {0, 0x0301, 1, 16, 0xFFFF, 0xFFFF, 0xC0A8, 0x0164, 0xC0A8, 0x0164, 2, 0x0900, 0, 0, 0}},
      {kDev, 0x0706, {0, 0x0901, 1, 2, 0, 0xFFFF, 0, 8002, 0, 8990, 1, 5, 1, 0, 0}},
      // Interface 2 (code 5) once for both defaults, then back to interface 0.
      {kDev, 0x0701, {0, 5, 1, 0, 0}},
      {kDev, 0x0702, {0, 16, 0, 0, 0}},
      {kDev, 0x0703, {0, 3, 16, 0, 0}},
      {kDev, 0x0701, {0, 1, 0, 0, 0}},
      {kDev, 0x9332, {0, 1, 0x011F, 4, 0x1C, 0x14, 0x1C, 8, 0x1C, 0x18, 0x1C}},
  };
  w.insert(w.end(), rest.begin(), rest.end());
  return w;
}

TEST(DspStartUp, TheDspTakesEveryExchangeInOrderWithOrWithoutTheRelayDriver) {
  const PassThruCmd stored33 = g_stPassThruCmds[33];
  for (const bool netc : {false, true}) {
    SCOPED_TRACE(netc ? "with the relay driver" : "without it");
    g_stPassThruCmds[33] = stored33;  // as a new start finds it
    test_root();
    test_write("/host/hardware", netc ? "board_kind=1\n" : "board_kind=1\nnetc_absent=1\n");
    Board b;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.up(), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    printf("start-up took %lld ms\n", static_cast<long long>(ms.count()));
    const std::vector<Cmd> got = b.cmds();
    const std::vector<Want> want = golden();
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(b.codes());
    EXPECT_EQ(want.size(), 52u);
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].channel, want[i].channel);
      EXPECT_EQ(got[i].fcode, want[i].fcode);
      if (!want[i].params.empty()) {
        EXPECT_EQ(first(got[i], want[i].params.size()), want[i].params);
      }
    }
    EXPECT_EQ(g_wVlanTag, 0xFFFF);
    EXPECT_EQ(b.out.find("VAINIT : dev(ipfilter) open fail!\r\n") != std::string::npos, !netc);
    EXPECT_EQ(host_netc_relays().socks, netc ? 64 : 0);
    EXPECT_EQ(g_fdIpFilter >= 0, netc);
    b.down();
    g_fdIpFilter = -1;
  }
}

TEST(DspStartUp, UnansweredStepsTimeOutAndTheSequenceGoesOn) {
  test_write("/host/hardware", "board_kind=1\nnetc_absent=1\n");
  Board b;
  g_timeout = 1;
  // The first and the last command go unanswered.
  b.emu.add_fault({dspemu::FaultKind::silence, {0x0025, std::nullopt}, 0, 0, 0, 0});
  b.emu.add_fault({dspemu::FaultKind::silence, {0x9332, std::nullopt}, 0, 0, 0, 0});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.up(), DAPI_ERR_TIMEOUT);  // the last command's result
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(b.cmds().size(), 52u);
  // The board can still connect its channels.
  EXPECT_EQ(Dapi_Create_Channel(0), 0);
  EXPECT_EQ(g_uiConId[0], 0);
  b.down();
}

TEST(DspStartUp, TheCleanUpRunsOnceAndLeavesNoTreeBehind) {
  test_root();
  ASSERT_EQ(DAPI_Init(), 0);
  GlobalInit();
  pstTree_g = UT_CreateAVLTree();
  ASSERT_NE(pstTree_g, nullptr);
  CleanUp(nullptr, 1, 0);
  EXPECT_EQ(pstTree_g, nullptr);
  EXPECT_EQ(uiCleanUpFlag_g, 1u);
  CleanUp(nullptr, 1, 1);  // nothing more: the library stays open
  EXPECT_EQ(DAPI_Init(), DAPI_ERR_STATE);
  // Its users find no tree and go on.
  testing::internal::CaptureStdout();
  CheckResult_PEP(0, 0, 0, nullptr, 0, 77);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ucTestStatus_g, 0);
  EXPECT_EQ(DAPI_Close(), 0);
}

}  // namespace
