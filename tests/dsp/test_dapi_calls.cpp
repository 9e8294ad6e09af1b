// The public calls' own frame: refused before DAPI_Init; bad arguments refused with their
// codes before anything is allocated or sent; requests freed exactly once whatever the
// engine made of them; a response time-out that never ends a step while its block is
// still being sent; and DAPI_Close with requests in flight, which wakes every caller and
// leaves nothing behind.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "tests/dsp/dapi_fixture.h"

namespace {

struct Call {
  const char* name;
  std::function<int32_t()> call;
};

TEST(DapiCalls, EveryCallBeforeInitIsRefusedAndTouchesNothing) {
  // Null pointers throughout: a call that looked at its arguments would fall over.
  const Call calls[] = {
      {"DAPI_Close", [] { return DAPI_Close(); }},
      {"DAPI_OpenDevice", [] { return DAPI_OpenDevice(0, 0); }},
      {"DAPI_CloseDevice", [] { return DAPI_CloseDevice(0, 0); }},
      {"DAPI_RegisterEventCallback", [] { return DAPI_RegisterEventCallback(0, 1, nullptr); }},
      {"DAPI_SetDebugLevel", [] { return DAPI_SetDebugLevel(0, 1); }},
      {"DAPI_SetTDMParams", [] { return DAPI_SetTDMParams(0, nullptr, nullptr); }},
      {"DAPI_SetEthMac", [] { return DAPI_SetEthMac(0, 1, nullptr, nullptr, nullptr); }},
      {"DAPI_SetDeviceIPAddr", [] { return DAPI_SetDeviceIPAddr(0, nullptr, nullptr); }},
      {"DAPI_PassThru", [] { return DAPI_PassThru(0, 1, nullptr, nullptr, nullptr, nullptr); }},
      {"DAPI_CreateConnection", [] { return DAPI_CreateConnection(0, 0, 2, 0, 1, nullptr, 0); }},
      {"DAPI_DestroyConnection", [] { return DAPI_DestroyConnection(0, nullptr); }},
      {"DAPI_EnableConnection", [] { return DAPI_EnableConnection(0, nullptr); }},
      {"DAPI_DisableConnection", [] { return DAPI_DisableConnection(0, nullptr); }},
      {"DAPI_SetConnDestIpUdp", [] { return DAPI_SetConnDestIpUdp(0, 1, 2, nullptr); }},
      {"DAPI_SetConnSrcUdp", [] { return DAPI_SetConnSrcUdp(0, 2, nullptr); }},
      {"DAPI_SetConnIpParams", [] { return DAPI_SetConnIpParams(0, nullptr, nullptr); }},
      {"DAPI_SetCodecType", [] { return DAPI_SetCodecType(0, 0, nullptr); }},
      {"DAPI_SetPacketInterval", [] { return DAPI_SetPacketInterval(0, 20, nullptr); }},
      {"DAPI_SetPayloadType", [] { return DAPI_SetPayloadType(0, 0, 0, 0, nullptr); }},
      {"DAPI_EchoCancellorReset", [] { return DAPI_EchoCancellorReset(0, nullptr); }},
      {"DAPI_SendNteEvent", [] { return DAPI_SendNteEvent(0, nullptr, nullptr); }},
      {"DAPI_SetRtpSsrcHeader", [] { return DAPI_SetRtpSsrcHeader(0, 1, nullptr); }},
      {"DAPI_StartTone", [] { return DAPI_StartTone(0, 0, 0, 0, nullptr); }},
      {"DAPI_StopTone", [] { return DAPI_StopTone(0, 0, nullptr); }},
      {"DAPI_StartCallerId", [] { return DAPI_StartCallerId(0, nullptr, 1, 0, nullptr); }},
      {"DAPI_StopCallerId", [] { return DAPI_StopCallerId(0, nullptr); }},
      {"DAPI_EnableCIDDetection", [] { return DAPI_EnableCIDDetection(0, 0, 1, nullptr); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    int32_t rc = 0;
    const std::string out = stdout_of([&] { rc = c.call(); });
    EXPECT_EQ(rc, -68015);
    EXPECT_EQ(out, std::string(c.name) + ": DAPI library not initialized.\r");
  }
  EXPECT_STREQ(DAPI_GetVersion(), "DAPI Library Release 2.3.2, API Version 3.1");
}

class DapiArgs : public testing::Test {
 protected:
  void SetUp() override {
    d.up();
    ASSERT_NE(d.voip(1, 1), nullptr);
    // A codec whose packet intervals run from 5 to 30 ms on this device type.
    ASSERT_EQ(DAPI_SetCodecType(1, 15, nullptr), 0);
    // Device 1 needs a boot: open, but not up.
    ASSERT_EQ(DAPI_OpenDevice(1, 0), 0);
    d.emu.clear_records();
  }
  void TearDown() override { d.down(); }
  Dapi d;
};

TEST_F(DapiArgs, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  const DcoreIpAddrInfo ip = board_ip();
  DcoreIpAddrInfo eleven = ip;
  eleven.ucMode = 1;
  eleven.ucCount = 11;
  DcoreIpAddrInfo zero = ip;
  zero.aulAddr[0] = 0;
  const DcoreTdmParams tdm = board_tdm();
  PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  const std::string long_text(65, '1');
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t status;
  } cases[] = {
      {"law 2", [] { return DAPI_CreateConnection(0, 50, 2, 0, 2, nullptr, 0); }, -68004},
      {"a connection that exists", [] { return DAPI_CreateConnection(0, 1, 2, 0, 1, nullptr, 0); }, -68002},
      {"a device that is not open", [] { return DAPI_CreateConnection(7, 50, 2, 0, 1, nullptr, 0); }, -68001},
      {"interval 15", [] { return DAPI_SetPacketInterval(1, 15, nullptr); }, -68004},
      {"interval 25", [] { return DAPI_SetPacketInterval(1, 25, nullptr); }, -68004},
      {"interval 40, beyond the codec's range", [] { return DAPI_SetPacketInterval(1, 40, nullptr); }, -68004},
      {"interval 5", [] { return DAPI_SetPacketInterval(1, 5, nullptr); }, 0},
      {"interval 10", [] { return DAPI_SetPacketInterval(1, 10, nullptr); }, 0},
      {"interval 20", [] { return DAPI_SetPacketInterval(1, 20, nullptr); }, 0},
      {"interval 30", [] { return DAPI_SetPacketInterval(1, 30, nullptr); }, 0},
      {"a codec the device type lacks", [] { return DAPI_SetCodecType(1, 3, nullptr); }, -68004},
      {"codec 32", [] { return DAPI_SetCodecType(1, 32, nullptr); }, -68004},
      {"a payload type for a codec the device lacks", [] { return DAPI_SetPayloadType(1, 3, 96, 0, nullptr); }, -68004},
      {"payload direction 3", [] { return DAPI_SetPayloadType(1, 0, 96, 3, nullptr); }, -68004},
      {"tone 82", [] { return DAPI_StartTone(1, 0, 82, 0, nullptr); }, -68004},
      {"tone direction 2", [] { return DAPI_StartTone(1, 2, 0, 0, nullptr); }, -68004},
      {"an unknown country's tone", [] { return DAPI_StartTone(1, 0, 0, 2, nullptr); }, -68004},
      {"caller id without text", [] { return DAPI_StartCallerId(1, nullptr, 1, 0, nullptr); }, -68004},
      {"caller id of 65 characters", [&] { return DAPI_StartCallerId(1, long_text.c_str(), 1, 0, nullptr); }, -68004},
      {"an unknown country's caller id", [] { return DAPI_StartCallerId(1, "1", 1, 2, nullptr); }, -68004},
      {"an unknown country's detection", [] { return DAPI_EnableCIDDetection(1, 2, 1, nullptr); }, -68004},
      {"an Ethernet header without MAC", [] { return DAPI_SetEthMac(0, 1, kMacSrc, nullptr, nullptr); }, -68005},
      {"an Ethernet header at level 2", [] { return DAPI_SetEthMac(0, 2, kMacSrc, kMacDst, nullptr); }, -68004},
      {"an IP record missing", [] { return DAPI_SetDeviceIPAddr(0, nullptr, nullptr); }, -68005},
      {"a list of eleven addresses", [&] { return DAPI_SetDeviceIPAddr(0, &eleven, nullptr); }, -68004},
      {"address 0", [&] { return DAPI_SetDeviceIPAddr(0, &zero, nullptr); }, -68004},
      {"a TDM record missing", [] { return DAPI_SetTDMParams(0, nullptr, nullptr); }, -68004},
      {"a pass-through without message", [] { return DAPI_PassThru(0, 1, nullptr, nullptr, nullptr, nullptr); }, -68005},
      {"a pass-through to no connection", [&] { return DAPI_PassThru(9, 0, &gain.msg, nullptr, nullptr, nullptr); }, -68002},
      {"a pass-through to no device", [&] { return DAPI_PassThru(7, 1, &gain.msg, nullptr, nullptr, nullptr); }, -68001},
      {"a pass-through longer than a block length holds", [&] {
         DtlMessage huge = gain.msg;
         huge.ulLength = 0x10000;  // never read: refused on its length
         return DAPI_PassThru(0, 1, &huge, nullptr, nullptr, nullptr);
       }, -68004},
      {"a named event missing", [] { return DAPI_SendNteEvent(1, nullptr, nullptr); }, -68005},
      {"IP parameters missing", [] { return DAPI_SetConnIpParams(1, nullptr, nullptr); }, -68004},
      {"a destroy of no connection", [] { return DAPI_DestroyConnection(9, nullptr); }, -68002},
      {"a device opened twice", [] { return DAPI_OpenDevice(0, 0); }, -68042},
      {"a device closed in mode 1", [] { return DAPI_CloseDevice(0, 1); }, -68007},
      {"a second DAPI_Init", [] { return DAPI_Init(); }, -68011},
      {"TDM on a device not up", [&] { return DAPI_SetTDMParams(1, &tdm, nullptr); }, -68016},
      {"an Ethernet header on a device not up", [] { return DAPI_SetEthMac(1, 1, kMacSrc, kMacDst, nullptr); }, -68017},
      {"an IP address on a device not up", [&] { return DAPI_SetDeviceIPAddr(1, &ip, nullptr); }, -68017},
      {"a pass-through to a device not up", [&] { return DAPI_PassThru(1, 1, &gain.msg, nullptr, nullptr, nullptr); }, -68017},
      {"a connection on a device not up", [] { return DAPI_CreateConnection(1, 50, 2, 0, 1, nullptr, 0); }, -68017},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.emu.clear_records();
    EXPECT_EQ(c.call(), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(d.sent().empty());
    }
  }
  // Device 0 is still up after the refused close, and the refusals left nothing queued.
  EXPECT_EQ(d.dev->ucState, DAPI_DEV_UP);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
  // Caller-identity detection on a device type without it.
  d.dev->aucDevParams[DAPI_DEV_CID_DETECT] = 0;
  EXPECT_EQ(DAPI_EnableCIDDetection(1, 0, 1, nullptr), -68029);
}

// ---- what the call frees and what the engine frees ---------------------------------------------

TEST(DapiOwnership, ARequestIsFreedOnceWhateverTheEngineMadeOfIt) {
  // The library's clock runs 20 times faster: a time-out left behind strikes within the
  // wait below, which then takes a tenth of a second.
  const RatedClock rated(20);
  Dapi d;
  d.up();
  // The connection is made at the default time-out: at 50 ms its answers could come late
  // on a busy machine.
  DcoreChannel* ch = d.voip(1, 1);
  ASSERT_NE(ch, nullptr);
  stDAPIConfig_g.ulRespTimeout = 1;  // what a failed send might leave armed
  const DapiReqBlock cb = block(1);
  // A message without a command: the first step's send fails and completes the request
  // (the engine frees a callback-mode one, the call a blocking one); no callback.
  PassMsg empty({});
  const uint8_t index = seq_index(&d.dev->stSupervisor);
  EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &empty.msg, &cb, nullptr, nullptr), DTL_ERR_ADAPTER);
  EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &empty.msg, nullptr, nullptr, nullptr), DTL_ERR_ADAPTER);
  // Refused before the engine took it: a connection being destroyed.
  UT_SemWait(ch->pstReqSem, UT_WAIT_FOREVER);
  ch->ucState = 3;
  UT_SemPost(ch->pstReqSem);
  PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &gain.msg, &cb, nullptr, nullptr), DCORE_ERR_CLOSING);
  EXPECT_EQ(DAPI_SetRtpSsrcHeader(1, 5, nullptr), DCORE_ERR_CLOSING);
  UT_SemWait(ch->pstReqSem, UT_WAIT_FOREVER);
  ch->ucState = 0;
  UT_SemPost(ch->pstReqSem);
  // A send that failed leaves no time-out behind to strike whatever comes next.
  host_sleep_usec(3'000'000);
  EXPECT_EQ(seq_index(&d.dev->stSupervisor), index);
  EXPECT_TRUE(done().empty());
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
  d.down();
}

// Holds the send of one command for 2.5 s, as a busy machine may: the library traces a
// command it sends between arming its response time-out and writing it. On a clock 20
// times fast the 30 s time-out is 1.5 s, so it strikes while the block is held.
struct SendHold {
  static inline std::atomic<uint16_t> hold{0};       // the command to hold
  static inline std::atomic<bool> released{false};   // its hold is over
  // The line after "TX :", for the thread that printed it: the receive thread's "RX :"
  // may come between a sender's two lines.
  static inline thread_local bool tx = false;
  static void print(const char* text) {
    const std::string_view t(text);
    if (t == "TX :" || t == "RX :") {
      tx = t[0] == 'T';
      return;
    }
    const size_t at = t.rfind(",0x");
    const bool after_tx = tx;
    tx = false;
    if (!after_tx || at == std::string_view::npos) return;
    auto fc = static_cast<uint16_t>(strtoul(text + at + 3, nullptr, 16));
    if (fc == 0 || !hold.compare_exchange_strong(fc, 0)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    released = true;
  }
};

TEST(DapiOwnership, ATimeOutNeverEndsAStepWhoseBlockIsStillBeingSent) {
  const RatedClock rated(20);
  Dapi d;
  d.up();
  ASSERT_NE(d.voip(1, 1), nullptr);
  PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  ASSERT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &gain.msg, nullptr, nullptr, nullptr), 0);
  // What went undisturbed: the new connection's defaults, then the pass-through.
  const std::vector<Sent> clean = d.sent();
  UT_RegisterPrint(SendHold::print);
  UT_SetDebugLevel(UT_MOD_CORE, 3);
  struct Case {
    const char* name;
    uint16_t hold;
    std::function<int32_t()> call;
  } cases[] = {
      // Sent by the receive thread on the connection's new channel, from the supervisor
      // channel's handler.
      {"a new connection's defaults", 0x8001, [] { return DAPI_CreateConnection(0, 2, 2, 2, 1, nullptr, 0); }},
      // The first step, sent by the caller's thread.
      {"a pass-through", 0x8005, [&] { return DAPI_PassThru(1, DCORE_LEVEL_CONN, &gain.msg, nullptr, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.emu.clear_records();
    SendHold::released = false;
    SendHold::hold = c.hold;
    // The step ends once, after the write: by the time-out that waited for it, or by the
    // answer when that takes the index first; what comes second finds it moved on.
    const int32_t rc = c.call();
    EXPECT_TRUE(SendHold::released.load());
    EXPECT_TRUE(rc == 0 || rc == DCORE_ERR_TIMEOUT) << rc;
    // The held command reached the DSP once and whole.
    auto same = [&](const Sent& s) { return s.fcode == c.hold; };
    const auto want = std::find_if(clean.rbegin(), clean.rend(), same);
    ASSERT_NE(want, clean.rend());
    ASSERT_TRUE(dspemu::Emu::wait([&] {
      const std::vector<Sent> got = d.sent();
      return std::any_of(got.begin(), got.end(), same);
    }, 3000));
    const std::vector<Sent> got = d.sent();
    ASSERT_EQ(std::count_if(got.begin(), got.end(), same), 1);
    const auto at = std::find_if(got.begin(), got.end(), same);
    EXPECT_EQ(at->params, want->params);
    EXPECT_EQ(at->length, want->length);
    EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
  }
  UT_SetDebugLevel(UT_MOD_CORE, 7);
  UT_RegisterPrint(nullptr);
  // Both connections still take requests.
  PassMsg again(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &again.msg, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DAPI_DestroyConnection(2, nullptr), 0);
  d.down();
}

TEST(DapiClose, WakesEveryWaitingCallerAndLeavesNothingBehind) {
  Dapi d;
  d.up();
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_NE(d.voip(id, static_cast<uint16_t>(id)), nullptr);
  for (uint32_t id : {2u, 3u}) {
    PassMsg off(command(10, 0, 0, 2, 0x8000, {0, 0}));
    ASSERT_EQ(DAPI_PassThru(id, DCORE_LEVEL_CONN, &off.msg, nullptr, nullptr, nullptr), 0);
  }
  // From here the DSP is silent.
  d.emu.add_fault({dspemu::FaultKind::silence, {}, 0, 0, 0});
  std::vector<std::thread> callers;
  auto pending = [](uint32_t n) { return dspemu::Emu::wait([n] { return DCORE_GetStats().ulPending == n; }, 3000); };
  PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 1, 2}));
  PassMsg query(command(8, 0, 1, 6, 0x0025, {0}));
  // A pass-through waiting for its answer on a connection.
  callers.emplace_back([&] { EXPECT_EQ(DAPI_PassThru(1, DCORE_LEVEL_CONN, &gain.msg, nullptr, nullptr, nullptr), DCORE_ERR_CLOSING); });
  ASSERT_TRUE(pending(1));
  // A destroy whose device half waits for its answer on the supervisor channel...
  callers.emplace_back([] { EXPECT_EQ(DAPI_DestroyConnection(2, nullptr), DCORE_ERR_CLOSING); });
  ASSERT_TRUE(dspemu::Emu::wait([&] { return d.codes().back() == 0x0011; }, 3000));
  // ...a device request queued behind it, another destroy's device half behind that, and
  // a create in callback mode last.
  DcoreChannel* sup = &d.dev->stSupervisor;
  callers.emplace_back([&] { EXPECT_EQ(DAPI_PassThru(0, DCORE_LEVEL_DEVICE, &query.msg, nullptr, nullptr, nullptr), DCORE_ERR_CLOSING); });
  ASSERT_TRUE(dspemu::Emu::wait([&] { return queued(sup) == 2; }, 3000));
  callers.emplace_back([] { EXPECT_EQ(DAPI_DestroyConnection(3, nullptr), DCORE_ERR_CLOSING); });
  ASSERT_TRUE(dspemu::Emu::wait([&] { return queued(sup) == 3; }, 3000));
  const DapiReqBlock cb = block(4);
  EXPECT_EQ(DAPI_CreateConnection(0, 4, 2, 4, 1, &cb, 0), DAPI_PENDING);
  EXPECT_EQ(queued(sup), 4u);
  ASSERT_TRUE(pending(5));
  EXPECT_EQ(DAPI_Close(), 0);
  for (auto& t : callers) t.join();
  EXPECT_TRUE(done().empty());  // discarded, not completed
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
  d.emu.stop();
  DCORE_RegisterBoardHooks(nullptr);
  pfnUsrQueryDapiDefaultsEnumerate = nullptr;
}

}  // namespace
