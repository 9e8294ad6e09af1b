// Connections through the public interface against the emulator: what a create sends and
// what it leaves when the DSP refuses or gives an unusable channel; a destroy's two halves,
// what waits behind it and what a failed one leaves; enable and disable; pass-through
// commands and their answers.
#include <algorithm>

#include "tests/dsp/dapi_fixture.h"

namespace {

class DapiConn : public testing::Test {
 protected:
  void SetUp() override { d.up(); }
  void TearDown() override { d.down(); }

  // Closes a connection's voice path with a pass-through voice-operation command, as the
  // board's idle row does.
  void close_path(uint32_t conn) {
    PassMsg off(command(10, 0, 0, 2, 0x8000, {0, 0}));
    ASSERT_EQ(DAPI_PassThru(conn, DCORE_LEVEL_CONN, &off.msg, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DCORE_VoiceOpen(DMGR_GetConnection(conn)), 0u);
  }

  Dapi d;
};

TEST(DapiCreate, ADeviceOfType1SkipsCommandBlocksAndARefusedSpuFeatureIsNotAskedAgain) {
  // A test device of type 1 in the configured table.
  astDSPEUserData[0].ucDevType = 1;
  Dapi d;
  d.up();
  astDSPEUserData[0].ucDevType = 0;
  d.emu.add_fault({dspemu::FaultKind::status, {0x0013, std::nullopt}, 1, 9, 0});
  EXPECT_EQ(DAPI_CreateConnection(0, 7, 2, 3, 0, nullptr, 0), 0);
  EXPECT_EQ(d.dev->ucSpuState, 2);
  EXPECT_EQ(DAPI_CreateConnection(0, 8, 2, 4, 0, nullptr, 0), 0);
  const std::vector<uint16_t> frame = {0x8001, 0x8000, 0x8006, 0x8090, 0x8005, 0x805B, 0x8002, 0x8092};
  std::vector<uint16_t> want = {0x0013, 0x0010};
  want.insert(want.end(), frame.begin(), frame.end());
  want.push_back(0x0010);
  want.insert(want.end(), frame.begin(), frame.end());
  EXPECT_EQ(d.codes(), want);
  d.down();
}

TEST_F(DapiConn, TheDefaultsOfEachConnectionType) {
  const struct {
    uint16_t type;
    std::vector<uint16_t> frame;
  } cases[] = {
      {2, {0x8001, 0x8000, 0x8006, 0x8090, 0x8005, 0x805B, 0x8002, 0x8092}},
      {7, {0x8003, 0x8026}},
      {3, {}},  // no defaults: the channel alone
  };
  uint32_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    d.emu.clear_records();
    ASSERT_EQ(DAPI_CreateConnection(0, id, c.type, 5, 1, nullptr, 0), 0);
    DcoreChannel* ch = DMGR_GetConnection(id++);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->usConnType, c.type);
    // What followed the create-channel command.
    const std::vector<uint16_t> codes = d.codes();
    const auto last = std::find(codes.rbegin(), codes.rend(), 0x0010);
    ASSERT_NE(last, codes.rend());
    EXPECT_EQ(std::vector<uint16_t>(last.base(), codes.end()), c.frame);
    // The voice path is open after a voice or fax connection's defaults.
    EXPECT_EQ(DCORE_VoiceOpen(ch), c.type == 2 ? 1u : 0u);
  }
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

TEST_F(DapiConn, AnUnusableChannelNumberLeavesNoRecordAndTheNextCreateWorks) {
  for (uint16_t w5 : {uint16_t{400}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(w5);
    dspemu::Fault f{dspemu::FaultKind::w5, {0x0010, std::nullopt}, 1, 0, 0};
    f.w5 = w5;
    d.emu.add_fault(f);
    EXPECT_EQ(DAPI_CreateConnection(0, 30, 2, 0, 1, nullptr, 0), -1);
    EXPECT_EQ(DMGR_GetConnection(30), nullptr);
    EXPECT_EQ(d.codes().back(), 0x0010);  // no defaults went
  }
  // A refused create-channel command is the DSP's failure, as it gave it.
  d.emu.add_fault({dspemu::FaultKind::status, {0x0010, std::nullopt}, 1, 12, 0});
  EXPECT_EQ(DAPI_CreateConnection(0, 30, 2, 0, 1, nullptr, 0), -12);
  EXPECT_EQ(DMGR_GetConnection(30), nullptr);
  EXPECT_NE(d.voip(30), nullptr);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

TEST_F(DapiConn, ADefaultThatDoesNotBuildSendsNothingAndLeavesAUsableChannel) {
  const DapiVoipParams saved = stVoipDefaultParams_g;
  stVoipDefaultParams_g.stJbopt.usValue = 10;  // below the jitter buffer's least
  const int32_t rc = DAPI_CreateConnection(0, 40, 2, 0, 1, nullptr, 0);
  stVoipDefaultParams_g = saved;
  EXPECT_EQ(rc, DCORE_ERR_BAD_ARG);
  EXPECT_EQ(d.codes().back(), 0x0010);
  DcoreChannel* ch = DMGR_GetConnection(40);
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(UT_IsListEmpty(ch->pstReqList));
  PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  EXPECT_EQ(DAPI_PassThru(40, DCORE_LEVEL_CONN, &gain.msg, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DAPI_DestroyConnection(40, nullptr), 0);
}

// ---- destroy ---------------------------------------------------------------------------------

TEST_F(DapiConn, ADestroyClosesAnOpenVoicePathFirst) {
  ASSERT_NE(d.voip(1, 1), nullptr);
  ASSERT_NE(d.voip(2, 2), nullptr);
  close_path(2);
  d.emu.clear_records();
  EXPECT_EQ(DAPI_DestroyConnection(1, nullptr), 0);
  EXPECT_EQ(DAPI_DestroyConnection(2, nullptr), 0);
  const auto s = d.sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].channel, 0);
  EXPECT_EQ(s[0].fcode, 0x8000);
  EXPECT_EQ(s[0].params[1], 0);
  EXPECT_EQ(s[1].channel, 0xFFFF);
  EXPECT_EQ(s[1].fcode, 0x0011);
  EXPECT_EQ(s[1].params[1], 0);
  EXPECT_EQ(s[2].fcode, 0x0011);
  EXPECT_EQ(s[2].params[1], 1);
  EXPECT_EQ(d.emu.channels(), std::vector<uint16_t>{});
  EXPECT_EQ(DMGR_GetConnection(1), nullptr);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

TEST_F(DapiConn, ADeviceRequestQueuedDuringADestroyWaitsBehindIt) {
  ASSERT_NE(d.voip(1, 1), nullptr);
  d.emu.add_fault({dspemu::FaultKind::late, {0x0011, std::nullopt}, 1, 0, 1.0});
  d.emu.clear_records();
  std::thread destroy([] { EXPECT_EQ(DAPI_DestroyConnection(1, nullptr), 0); });
  ASSERT_TRUE(d.wait_sent(2));  // the voice close and the destroy-channel command
  // Meanwhile the connection takes nothing, and a device command queues.
  PassMsg on_conn(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &on_conn.msg, nullptr, nullptr, nullptr), DCORE_ERR_CLOSING);
  const DapiReqBlock b = block(5);
  PassMsg query(command(8, 0, 1, 6, 0x0025, {0}));
  EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &query.msg, &b, nullptr, nullptr), DAPI_PENDING);
  destroy.join();
  ASSERT_TRUE(wait_done(1));
  EXPECT_EQ(done()[0].status, 0);
  // In and out: the device's command went after the destroy's answer came.
  std::vector<std::pair<dspemu::Dir, uint16_t>> order;
  for (const auto& r : d.emu.records()) order.emplace_back(r.dir, r.frame.slots[0].fcode);
  const std::vector<std::pair<dspemu::Dir, uint16_t>> want = {
      {dspemu::Dir::in, 0x8000}, {dspemu::Dir::out, 0x8000}, {dspemu::Dir::in, 0x0011},
      {dspemu::Dir::out, 0x0011}, {dspemu::Dir::in, 0x0025}, {dspemu::Dir::out, 0x0025}};
  EXPECT_EQ(order, want);
}

TEST_F(DapiConn, AFailedDestroyLeavesAUsableConnectionAndTheQueueGoesOn) {
  d.down();
  d.up(1);  // a short response time-out
  ASSERT_NE(d.voip(1, 1), nullptr);
  const struct {
    dspemu::Fault fault;
    int32_t status;
    std::vector<uint16_t> codes;
  } cases[] = {
      {{dspemu::FaultKind::status, {0x8000, std::nullopt}, 1, 5, 0}, -5, {0x8000}},
      {{dspemu::FaultKind::silence, {0x0011, std::nullopt}, 1, 0, 0}, DCORE_ERR_TIMEOUT, {0x8000, 0x0011}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // An open path, so that the destroy has its two halves.
    PassMsg on(command(10, 0, 0, 2, 0x8000, {0, 10}));
    ASSERT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &on.msg, nullptr, nullptr, nullptr), 0);
    d.emu.add_fault(c.fault);
    d.emu.clear_records();
    {
      std::lock_guard<std::mutex> lock(g_mtxDone);
      g_done.clear();
    }
    std::thread destroy([&] { EXPECT_EQ(DAPI_DestroyConnection(1, nullptr), c.status); });
    ASSERT_TRUE(d.wait_sent(c.codes.size()));
    // A device request that queues while the destroy is on the device's channel runs
    // once it failed.
    const DapiReqBlock b = block(6);
    PassMsg query(command(8, 0, 1, 6, 0x0025, {0}));
    EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &query.msg, &b, nullptr, nullptr), DAPI_PENDING);
    destroy.join();
    ASSERT_TRUE(wait_done(1));
    std::vector<uint16_t> want = c.codes;
    want.push_back(0x0025);
    EXPECT_EQ(d.codes(), want);
    DcoreChannel* ch = DMGR_GetConnection(1);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->ucState, 0);
    PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
    EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &gain.msg, nullptr, nullptr, nullptr), 0);
  }
  EXPECT_EQ(DAPI_DestroyConnection(1, nullptr), 0);
  EXPECT_EQ(DMGR_GetConnection(1), nullptr);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

TEST_F(DapiConn, InCallbackModeEveryRequestCompletesOnce) {
  const DapiReqBlock b1 = block(1), b2 = block(2), b3 = block(3), b4 = block(4);
  EXPECT_EQ(DAPI_CreateConnection(0, 9, 2, 9, 1, &b1, 0), DAPI_PENDING);
  ASSERT_TRUE(wait_done(1));
  PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  EXPECT_EQ(DAPI_PassThru(9, DCORE_LEVEL_CONN, &gain.msg, &b2, nullptr, nullptr), DAPI_PENDING);
  EXPECT_EQ(DAPI_DisableConnection(9, &b3), DAPI_PENDING);
  EXPECT_EQ(DAPI_DestroyConnection(9, &b4), DAPI_PENDING);
  ASSERT_TRUE(wait_done(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto all = done();
  ASSERT_EQ(all.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].req_id, i + 1);
    EXPECT_EQ(all[i].status, 0);
  }
  EXPECT_EQ(DMGR_GetConnection(9), nullptr);
  EXPECT_EQ(d.codes().back(), 0x0011);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

// ---- enable and disable ---------------------------------------------------------------------

TEST_F(DapiConn, DisableAndEnable) {
  ASSERT_NE(d.voip(1, 1), nullptr);
  close_path(1);
  d.emu.clear_records();
  // A disable on a closed path opens it again, marked idle.
  EXPECT_EQ(DAPI_DisableConnection(1, nullptr), 0);
  auto s = d.sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].fcode, 0x8001);
  EXPECT_EQ(s[0].params[1] & 0xC0, 0x40);
  EXPECT_EQ(s[1].fcode, 0x8000);
  EXPECT_EQ(s[1].params[1], 1);
  // An enable that sends RTP needs the device's IP service and the connection's header.
  d.emu.clear_records();
  EXPECT_EQ(DAPI_EnableConnection(1, nullptr), -68022);
  const DcoreIpAddrInfo ip = board_ip();
  ASSERT_EQ(DAPI_SetDeviceIPAddr(0, &ip, nullptr), 0);
  EXPECT_EQ(DAPI_EnableConnection(1, nullptr), -68022);
  ASSERT_EQ(DAPI_SetConnDestIpUdp(1, 0x0a01a8c0, 5004, nullptr), -68019);
  ASSERT_EQ(DAPI_SetConnSrcUdp(1, 60000, nullptr), 0);
  d.emu.clear_records();
  EXPECT_EQ(DAPI_EnableConnection(1, nullptr), 0);
  s = d.sent();
  ASSERT_EQ(s.size(), 1u);  // the path is open: the options alone, active
  EXPECT_EQ(s[0].fcode, 0x8001);
  EXPECT_EQ(s[0].params[1] & 0xC0, 0);
}

// ---- pass-through --------------------------------------------------------------------------------

TEST_F(DapiConn, AnIndicationToTheDspCompletesAtOnceWithoutIndexOrTimer) {
  DcoreChannel* ch = d.voip(1, 1);
  ASSERT_NE(ch, nullptr);
  const uint8_t index = seq_index(ch);
  const size_t before = d.sent().size();
  PassMsg ind(command(12, 0, 5, 2, 0x9402, {0x7777, 1, 2}));
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &ind.msg, nullptr, nullptr, nullptr), 0);
  const DapiReqBlock b = block(3);
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &ind.msg, &b, nullptr, nullptr), 0);
  ASSERT_TRUE(d.wait_sent(before + 2));
  const auto s = d.sent();
  ASSERT_EQ(s.size(), before + 2);
  for (size_t i = before; i < before + 2; ++i) {
    EXPECT_EQ(s[i].type, 5);
    EXPECT_EQ(s[i].index, 0);
    EXPECT_EQ(s[i].params[0], 0);  // the word after the function code is cleared
    EXPECT_EQ(s[i].params[1], 1);
  }
  EXPECT_EQ(seq_index(ch), index);
  EXPECT_EQ(ind.block[6], 0x77);  // the caller's block is untouched
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(done().empty());
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

TEST_F(DapiConn, TheAnswerIsReturnedWholeOnlyWhenItFits) {
  ASSERT_NE(d.voip(1, 1), nullptr);
  // Two commands: two answers in one block, with the 4 bytes the adapter puts behind it.
  PassMsg two(cat({command(10, 0, 0, 2, 0x8005, {0, 1, 2}), command(10, 0, 0, 2, 0x8002, {0, 0x10})}));
  uint8_t answer[64];
  memset(answer, 0xAA, sizeof answer);
  uint32_t len = sizeof answer;
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &two.msg, nullptr, answer, &len), 0);
  ASSERT_EQ(len, 28u);
  EXPECT_EQ(answer[4] | answer[5] << 8, 0x8005);
  EXPECT_EQ(answer[16] | answer[17] << 8, 0x8002);
  EXPECT_EQ(answer[2], 2);  // responses
  EXPECT_EQ(answer[14], 2);
  // A length word too small for it: neither it nor the buffer changes.
  memset(answer, 0xAA, sizeof answer);
  len = 27;
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &two.msg, nullptr, answer, &len), 0);
  EXPECT_EQ(len, 27u);
  EXPECT_EQ(answer[0], 0xAA);
  // A failure returns its status and no answer.
  d.emu.add_fault({dspemu::FaultKind::status, {0x8005, std::nullopt}, 1, 3, 0});
  len = sizeof answer;
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &two.msg, nullptr, answer, &len), -3);
  EXPECT_EQ(len, sizeof answer);
}

TEST_F(DapiConn, DeviceCommandsThatPassThroughUpdateTheDevice) {
  PassMsg service(command(10, 0, 0, 6, 0x0302, {0, 1}));
  EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &service.msg, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(d.dev->ucIpMode, 1);
  PassMsg address(command(12, 0, 0, 6, 0x0303, {0, 0xa8c0, 0x0501}));
  EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &address.msg, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(d.dev->ucIpHdr, 2);
  EXPECT_EQ(d.dev->ulIpAddr, kBoardIp);
  // A refused one changes nothing.
  d.emu.add_fault({dspemu::FaultKind::status, {0x0100, std::nullopt}, 1, 1, 0});
  PassMsg eth(command(10, 0, 0, 6, 0x0100, {0, 1}));
  EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &eth.msg, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(d.dev->ucEthHdr, 0);
}

TEST_F(DapiConn, ConferenceLevelTakesOnlyItsOneCommand) {
  PassMsg dts(command(10, 0, 0, 6, 0x9316, {0, 0x1234}));
  EXPECT_EQ(DAPI_PassThru(5, DCORE_LEVEL_CONF, &dts.msg, nullptr, nullptr, nullptr), -68023);
  ASSERT_NE(DMGR_AddConf(d.dev, 2, 5), nullptr);
  DMGR_GetConfById(5)->usDspConf = 0x42;
  PassMsg other(command(10, 0, 0, 6, 0x9310, {0, 1}));
  EXPECT_EQ(DAPI_PassThru(5, DCORE_LEVEL_CONF, &other.msg, nullptr, nullptr, nullptr), DCORE_ERR_UNSUPPORTED);
  EXPECT_EQ(DAPI_PassThru(5, 3, &dts.msg, nullptr, nullptr, nullptr), DCORE_ERR_BAD_ARG);
  EXPECT_TRUE(d.sent().empty());
  // The one it takes goes to the device, for the conference's DSP number.
  EXPECT_EQ(DAPI_PassThru(5, DCORE_LEVEL_CONF, &dts.msg, nullptr, nullptr, nullptr), 0);
  const auto s = d.sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].channel, 0xFFFF);
  EXPECT_EQ(s[0].params[1], 0x42);
  EXPECT_EQ(dts.block[8], 0x34);  // the caller's message stays as it was
}

TEST_F(DapiConn, AnOverlongMessageIsSentWithAWarning) {
  for (size_t len : {size_t{252}, size_t{253}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> block = command(10, 0, 0, 6, 0x0025, {0, 0});
    block.resize(len, 0);
    PassMsg m(block);
    int32_t rc = 1;
    const std::string out = stdout_of([&] { rc = DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &m.msg, nullptr, nullptr, nullptr); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.find("DAPI_PassThru: Warning fifo lenght out of range (253)") != std::string::npos, len == 253);
  }
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x0025, 0x0025}));
}

}  // namespace
