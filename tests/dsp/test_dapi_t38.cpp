// The switch to T.38 and the fax options through the public interface against the
// emulator: what a switch sends and leaves behind, which fax tones switch by themselves,
// and what a failed device step does to the switch request.
#include "tests/dsp/dapi_fixture.h"

namespace {

// The callback is a plain function pointer with no context argument, so what it sees goes into
// static members shared by all tests of the fixture. They outlive each test object, which is why
// SetUp empties the list. The mutex is needed because a test polls the list while an event may be
// arriving.
class DapiT38 : public testing::Test {
 protected:
  void SetUp() override {
    d.up();
    std::lock_guard<std::mutex> lock(g_mtxEvt);
    g_evt.clear();
  }
  void TearDown() override { d.down(); }
  Dapi d;

  struct Evt {
    uint32_t code;
    DcoreEvtT38 t38;
  };
  static inline std::mutex g_mtxEvt;
  static inline std::vector<Evt> g_evt;
  static void on_event(uint32_t code, void* data) {
    Evt e{code, {}};
    // What data points to depends on the code, so it is cast only for this one; for other codes
    // t38 stays zeroed.
    if (code == DCORE_EVT_T38_DONE) e.t38 = *static_cast<DcoreEvtT38*>(data);
    std::lock_guard<std::mutex> lock(g_mtxEvt);
    g_evt.push_back(e);
  }
  // Returns a copy, so a test can index the result without holding the lock.
  static std::vector<Evt> events() {
    std::lock_guard<std::mutex> lock(g_mtxEvt);
    return g_evt;
  }
};

// Everything not passed in stays zero, including ucUseStored and the option bytes after the first.
DcoreT38Options opts(uint8_t level, uint8_t first, uint8_t autoSwitch = 0, uint16_t mask = 0) {
  DcoreT38Options o{};
  o.stFaxOpt.aucOpt[0] = first;
  o.ucFaxLevel = level;
  o.ucAutoSwitch = autoSwitch;
  o.usToneMask = mask;
  return o;
}

TEST_F(DapiT38, ASwitchReplacesTheDspChannelAndKeepsTheConnection) {
  DcoreChannel* ch = d.voip(1, 5);
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(DAPI_RegisterEventCallback(1, DCORE_LEVEL_CONN, on_event), 0);
  // Nonzero ports, so that the zeros expected after the switch show they were cleared and not
  // merely never set.
  ch->usDestPort = 4000;
  ch->usSrcPort = 4002;
  // Read before the switch, which writes the new channel number into the same object.
  const uint16_t old = ch->usDspChnl;
  // Stored options apply to the switch.
  const DcoreT38Options stored = opts(7, 2);
  ASSERT_EQ(DAPI_ConfigureT38Options(1, &stored, nullptr), 0);
  d.emu.clear_records();
  ASSERT_EQ(DAPI_SwitchToT38(1, nullptr, nullptr), 0);
  // The voice path was open: it closes first.
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x8000, 0x0011, 0x0010, 0x8003, 0x8026}));
  // The entries follow the order of the codes above: s[1] is the 0x0011 that names the old
  // channel, s[3] the 0x8003 already addressed to the new one, s[4] the 0x8026 with the level.
  const auto s = d.sent();
  EXPECT_EQ(s[1].params[1], old);
  EXPECT_EQ(s[4].params[1], 7);  // the stored level
  EXPECT_EQ(DMGR_GetConnection(1), ch);
  EXPECT_EQ(ch->ulConnId, 1u);
  EXPECT_EQ(ch->usConnType, 7);
  EXPECT_EQ(ch->usTimeSlot, 5);
  EXPECT_EQ(ch->pfnEventCb, on_event);
  EXPECT_EQ(ch->usDestPort, 0);
  EXPECT_EQ(ch->usSrcPort, 0);
  EXPECT_EQ(ch->usDspChnl, s[3].channel);
  // A lookup by the new channel number must find the same object, so pointers held from before the
  // switch stay good.
  EXPECT_EQ(DMGR_GetChannel(0, ch->usDspChnl), ch);
  const auto* fax = static_cast<const DapiFoipParams*>(ch->pvConnParams);
  EXPECT_EQ(fax->ucFaxLevel, 7);
  EXPECT_EQ(fax->stFaxOpt.aucOpt[0], 2);
  // The connection is usable as a fax connection, and a second switch is refused.
  d.emu.clear_records();
  EXPECT_EQ(DAPI_SwitchToT38(1, nullptr, nullptr), -68037);
  EXPECT_TRUE(d.codes().empty());
  EXPECT_EQ(DAPI_DestroyConnection(1, nullptr), 0);
}

TEST_F(DapiT38, WithTheVoicePathOffTheSwitchStartsOnTheDevice) {
  DcoreChannel* ch = d.voip(1);
  ASSERT_NE(ch, nullptr);
  DCORE_SetVoiceOpen(ch, 0);
  d.emu.clear_records();
  const DcoreT38Options o = opts(12, 1);
  ASSERT_EQ(DAPI_SwitchToT38(1, &o, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x0011, 0x0010, 0x8003, 0x8026}));
  // Without the leading 0x8000 the level command is at index 3, and its 12 comes from the options
  // passed in the call.
  EXPECT_EQ(d.sent()[3].params[1], 12);
}

TEST_F(DapiT38, FaxConnectionsAndParticipantsCannotSwitch) {
  ASSERT_EQ(DAPI_CreateConnection(0, 2, 7, 1, 1, nullptr, 0), 0);
  const DapiConfArgs conf{0, 0, nullptr};
  ASSERT_EQ(DAPI_CreateConference(0, 40, &conf, nullptr), 0);
  ASSERT_EQ(DAPI_CreateTdmSideParticipant(40, 3, 2, 1, nullptr, 0), 0);
  d.emu.clear_records();
  EXPECT_EQ(DAPI_SwitchToT38(2, nullptr, nullptr), -68037);
  EXPECT_EQ(DAPI_SwitchToT38(3, nullptr, nullptr), -68037);
  // Connection 4 was never created, so it gets the lookup error and not the refusal for a wrong
  // type.
  EXPECT_EQ(DAPI_SwitchToT38(4, nullptr, nullptr), DAPI_ERR_NO_CONN);
  EXPECT_TRUE(d.codes().empty());
}

TEST_F(DapiT38, FaxOptionsGoOnlyWhereTheyDiffer) {
  ASSERT_EQ(DAPI_CreateConnection(0, 2, 7, 1, 1, nullptr, 0), 0);
  const auto* fax = static_cast<const DapiFoipParams*>(DMGR_GetConnection(2)->pvConnParams);
  DcoreT38Options same{};
  same.stFaxOpt = fax->stFaxOpt;
  same.ucFaxLevel = fax->ucFaxLevel;
  // The cases run in turn on one connection, and what one sets is what the next is compared with.
  // Each is therefore built on the one before: "options" keeps level 11, so only 0x8003 goes.
  // Built from "same", it would change the level back and send 0x8026 as well.
  DcoreT38Options level = same;
  level.ucFaxLevel = 11;
  DcoreT38Options options = level;
  options.stFaxOpt.aucOpt[3] = 1;
  DcoreT38Options stored = opts(3, 3);
  // Level 3 differs from the 11 in force by then, yet nothing is sent: the flag makes the given
  // values not count.
  stored.ucUseStored = 1;
  const struct {
    const char* name;
    DcoreT38Options o;
    std::vector<uint16_t> codes;
  } cases[] = {
      {"equal", same, {}},
      {"level differs", level, {0x8026}},
      {"options differ", options, {0x8003}},
      {"stored ones asked for", stored, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.emu.clear_records();
    EXPECT_EQ(DAPI_ConfigureT38Options(2, &c.o, nullptr), 0);
    EXPECT_EQ(d.codes(), c.codes);
  }
  EXPECT_EQ(DAPI_ConfigureT38Options(2, nullptr, nullptr), DAPI_ERR_NULL);
}

// Fax tones on a voice connection whose options allow it switch it, with event 13; other
// tones are ordinary events.
TEST_F(DapiT38, FaxTonesSwitchByThemselves) {
  // The bits reported need not be the mask bit that let the tone through: remote UDPTL needs 0x20
  // but reports 0x08. Among remote tones one mask bit can hide another: 0x2003 switches with mask
  // 0x08, but not with 0x0A, where 0x02 is set too.
  const struct {
    const char* name;
    uint8_t autoSwitch;
    uint16_t mask, fc, w4;
    uint32_t bits;  // 0: no switch
  } cases[] = {
      {"local CNG", 1, 0x01, 0x800D, 0x20, 0x01},
      {"local V21", 1, 0x10, 0x800D, 0x22, 0x10},
      {"local ANS", 1, 0x04, 0x800D, 0x10, 0x04},
      {"local CNG not in the mask", 1, 0x04, 0x800D, 0x20, 0},
      {"switching off", 0, 0x01, 0x800D, 0x20, 0},
      {"remote CNG", 1, 0x02, 0x805C, 0x2403, 0x02},
      {"remote ANS", 1, 0x08, 0x805C, 0x2003, 0x08},
      {"remote ANS behind CNG's bit", 1, 0x0A, 0x805C, 0x2003, 0},
      {"remote UDPTL", 1, 0x20, 0x805C, 5, 0x08},
      {"remote UDPTL behind ANS's bit", 1, 0x28, 0x805C, 5, 0},
  };
  uint32_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, since a switched one is no longer of type 2.
    DcoreChannel* ch = d.voip(++id);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(DAPI_RegisterEventCallback(id, DCORE_LEVEL_CONN, on_event), 0);
    const DcoreT38Options o = opts(9, 0, c.autoSwitch, c.mask);
    ASSERT_EQ(DAPI_ConfigureT38Options(id, &o, nullptr), 0);
    {
      std::lock_guard<std::mutex> lock(g_mtxEvt);
      g_evt.clear();
    }
    ASSERT_EQ(d.emu.send_indication(ch->usDspChnl, DCORE_CLASS_CHANNEL, c.fc, {0, c.w4}), 0);
    ASSERT_TRUE(dspemu::Emu::wait([] { return !events().empty(); }, 3000));
    // The first event is checked, so a switching tone must not show up as an ordinary event ahead
    // of the switch's own.
    const Evt e = events()[0];
    if (c.bits == 0) {
      EXPECT_EQ(e.code, c.fc == 0x800D ? DCORE_EVT_TONE : DCORE_EVT_REMDET);
      EXPECT_EQ(ch->usConnType, 2);
    } else {
      EXPECT_EQ(e.code, DCORE_EVT_T38_DONE);
      EXPECT_EQ(e.t38.ulConnId, id);
      EXPECT_EQ(e.t38.lStatus, 0);
      EXPECT_EQ(e.t38.ulFaxBits, c.bits);
      EXPECT_EQ(ch->usConnType, 7);
      EXPECT_EQ(static_cast<const DapiFoipParams*>(ch->pvConnParams)->ucFaxLevel, 9);
    }
  }
}

// A failed device step ends the switch once with its failure and lets the connection's
// queue go on; the connection stays where the failure left it.
TEST_F(DapiT38, AFailedDeviceStepEndsTheSwitchOnce) {
  DcoreChannel* ch = d.voip(1);
  ASSERT_NE(ch, nullptr);
  // The first 0x0010 is answered with status 9, which the request reports negated, as -9.
  d.emu.add_fault({dspemu::FaultKind::status, {0x0010, std::nullopt}, 1, 9});
  d.emu.clear_records();
  const DapiReqBlock blk = block(5);
  const DapiReqBlock next = block(6);
  ASSERT_EQ(DAPI_SwitchToT38(1, nullptr, &blk), DAPI_PENDING);
  // Queued behind the switch, so it completes only if the failed switch releases the queue.
  EXPECT_EQ(DAPI_SetRtpSsrcHeader(1, 77, &next), DAPI_PENDING);
  ASSERT_TRUE(wait_done(2));
  // Leaves time for a second completion of the switch to show up; the count of two below would
  // then fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto dn = done();
  ASSERT_EQ(dn.size(), 2u);
  EXPECT_EQ(dn[0].req_id, 5u);
  EXPECT_EQ(dn[0].status, -9);
  EXPECT_EQ(dn[1].req_id, 6u);
  EXPECT_EQ(ch->usConnType, 2);
  // The supervisor channel goes on too.
  const DcoreTdmParams tdm = board_tdm();
  EXPECT_EQ(DAPI_SetTDMParams(0, &tdm, nullptr), 0);
}

}  // namespace
