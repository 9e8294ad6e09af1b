// The registry: devices, channels and conferences at the edges of their tables, and the
// configuration defaults (codec tables, device bytes, channel and conference defaults).
#include <algorithm>

#include "tests/dsp/dcore_fixture.h"

namespace {

// Gives each test a freshly initialised registry and owns the channel tables its devices point to.
// The utility layer comes up before the registry and goes down after it.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    UT_Init();
    ASSERT_EQ(DMGR_Init(), 0);
  }
  void TearDown() override {
    for (auto* t : tables) delete[] t;
    DMGR_Close();
    UT_Close();
  }

  // Builds a device record with its channel table but does not register it; the test passes it to
  // DMGR_AddDevice.
  DspDevice device(uint32_t id, uint16_t chnls = 8) {
    DspDevice d{};
    d.ulDevId = id;
    d.usMaxChnls = chnls;
    // The trailing parentheses make every entry start as null, which is how an empty channel place
    // looks.
    d.papstChnls = new std::atomic<DcoreChannel*>[chnls]();
    // Noted at once, so the table is freed even when the registry refuses the device.
    tables.push_back(d.papstChnls);
    return d;
  }

  std::vector<std::atomic<DcoreChannel*>*> tables;
};

// Fills the registry to its default limit of 20 devices, then checks refusals, lookups, removal
// and the reuse of a freed place.
TEST_F(Registry, DevicesUpToTheTable) {
  for (uint32_t id = 0; id < 20; ++id) {
    DspDevice d = device(id);
    ASSERT_EQ(DMGR_AddDevice(&d), 0) << id;
  }
  // The table is full by now as well, so this also fixes the order of the checks: a known id is
  // reported as such before the lack of room.
  DspDevice again = device(7);
  EXPECT_EQ(DMGR_AddDevice(&again), DCORE_ERR_DEV_EXISTS);
  DspDevice one_more = device(20);
  EXPECT_EQ(DMGR_AddDevice(&one_more), DCORE_ERR_NO_MEMORY);

  // The supervisor channel of a device is the one inside its record in the table.
  DspDevice* d0 = DMGR_GetDevice(0);
  ASSERT_NE(d0, nullptr);
  DcoreChannel* sup = DMGR_GetChannel(0, 0xFFFF);
  EXPECT_EQ(sup, &d0->stSupervisor);
  EXPECT_EQ(sup->pstDevice, d0);
  // The back pointer must lead to the supervisor in the table and not to the one in the local
  // record that was passed in, which is gone after the loop.
  EXPECT_EQ(sup->astArm[5].pstChnl, sup);
  // The device has 8 channels, 0 to 7, so 8 is the first number outside; 0xFFFF is the exception
  // that names the supervisor.
  EXPECT_EQ(DMGR_GetChannel(0, 8), nullptr);
  EXPECT_EQ(DMGR_GetChannel(42, 0xFFFF), nullptr);

  // A removed device frees its place; the walk skips it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(DMGR_RemoveDevice(3), 0);
  EXPECT_NE(DMGR_RemoveDevice(3), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DMGR_RemoveDevice: Dev does not exist"), std::string::npos);
  EXPECT_EQ(DMGR_GetDevice(3), nullptr);
  // The walk starts from all ones, and the caller steps the cursor on after each device; a null
  // result ends it.
  uint32_t cursor = 0xFFFFFFFF;
  std::vector<uint32_t> ids;
  while (DspDevice* d = DMGR_GetNextDevice(&cursor)) {
    ids.push_back(d->ulDevId);
    ++cursor;
  }
  EXPECT_EQ(ids.size(), 19u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 3u), 0);
  // The same record was refused above when the table was full; now it takes the place device 3
  // left.
  EXPECT_EQ(DMGR_AddDevice(&one_more), 0);
}

// Channels can be found by place and by connection id, conferences by number and by id. Each add,
// move and removal must keep both ways in step, also when it is refused.
TEST_F(Registry, ChannelsAndConferences) {
  DspDevice d = device(0, 8);
  ASSERT_EQ(DMGR_AddDevice(&d), 0);
  DspDevice* dev = DMGR_GetDevice(0);
  // The output of the refused calls is caught only to keep the log short; it is not checked.
  testing::internal::CaptureStdout();
  DcoreChannel* a = DMGR_AddChnl(dev, 3, 1003);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ulConnId, 1003u);
  EXPECT_EQ(DMGR_GetConnection(1003), a);
  EXPECT_EQ(DMGR_GetChannel(0, 3), a);
  // A connection id in use leaves the new place empty.
  EXPECT_EQ(DMGR_AddChnl(dev, 4, 1003), nullptr);
  EXPECT_EQ(DMGR_GetChannel(0, 4), nullptr);
  EXPECT_EQ(DMGR_AddChnl(dev, 3, 1004), nullptr);  // a taken place
  EXPECT_EQ(DMGR_AddChnl(dev, 8, 1005), nullptr);  // past the table
  // Moves.
  EXPECT_EQ(DMGR_MoveChnl(dev, 3, 3), 0);
  EXPECT_EQ(DMGR_MoveChnl(dev, 5, 6), -1);  // nothing to move
  EXPECT_EQ(DMGR_MoveChnl(dev, 3, 9), -1);
  DcoreChannel* b = DMGR_AddChnl(dev, 6, 1006);
  EXPECT_EQ(DMGR_MoveChnl(dev, 3, 6), -1);  // the target is taken
  EXPECT_EQ(DMGR_MoveChnl(dev, 3, 5), 0);
  // The move keeps the same channel object, so pointers to it stay good; only its place in the
  // table changes.
  EXPECT_EQ(DMGR_GetChannel(0, 5), a);
  EXPECT_EQ(DMGR_GetChannel(0, 3), nullptr);
  DMGR_RemoveChnl(dev, 5);
  DMGR_RemoveChnl(dev, 6);
  DMGR_RemoveChnl(dev, 6);  // an empty place: nothing
  // Removal is by place, yet the connection id must go with it, or a lookup would still find the
  // removed channel.
  EXPECT_EQ(DMGR_GetConnection(1003), nullptr);
  EXPECT_EQ(DMGR_GetConnection(1006), nullptr);
  (void)b;

  // 63 is the highest conference number a device takes; 64 is refused below.
  DspConference* c = DMGR_AddConf(dev, 63, 77);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(DMGR_GetConfById(77), c);
  EXPECT_EQ(DMGR_GetConfByNo(0, 63), c);
  EXPECT_EQ(DMGR_AddConf(dev, 64, 78), nullptr);
  EXPECT_EQ(DMGR_AddConf(dev, 63, 78), nullptr);
  EXPECT_EQ(DMGR_AddConf(dev, 10, 77), nullptr);  // the id in use
  // The refused add must not leave a half-made conference in place 10.
  EXPECT_EQ(DMGR_GetConfByNo(0, 10), nullptr);
  DMGR_RemoveConf(dev, 63);
  EXPECT_EQ(DMGR_GetConfById(77), nullptr);
  testing::internal::GetCapturedStdout();
}

TEST_F(Registry, CodecTablesByDeviceType) {
  struct Case {
    uint8_t type;
    uint8_t codec;
    uint8_t supported;
    // Checked for unsupported codecs too: codec 3 has code 0x13 for both type 0 and type 1, but
    // only type 1 supports it.
    uint16_t code;
    // Upper bound first, as in {30, 20}. A range may be a single value: codec 4 of type 0 has {30,
    // 30} and {60, 60}.
    std::vector<std::pair<uint16_t, uint16_t>> ranges;  // {upper, lower}
  } cases[] = {
      {0, 0, 1, 4, {{30, 20}}},          {0, 1, 1, 0, {}},
      {0, 3, 0, 0x13, {}},               {0, 4, 1, 6, {{30, 30}, {60, 60}}},
      {0, 15, 1, 7, {{30, 5}}},          {0, 18, 1, 8, {{80, 10}}},
      {0, 24, 0, 0x1B, {}},              {0, 26, 1, 0x1E, {}},
      {0, 27, 0, 0, {}},                 {1, 0, 1, 4, {{30, 5}}},
      {1, 3, 1, 0x13, {{30, 20}}},       {1, 22, 0, 0, {}},
      {1, 24, 1, 0x1A, {{30, 10}}},      {1, 28, 1, 0x19, {}},
      {1, 31, 1, 0x1E, {}},              {2, 15, 1, 7, {{30, 5}}},
      {2, 21, 1, 0x18, {{30, 20}}},      {2, 22, 1, 0x19, {}},
      {2, 24, 1, 0x1B, {{30, 10}}},      {2, 27, 0, 0x0B, {}},
      {2, 28, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " codec " << int(c.codec));
    const DapiCodecEntry& e = DMGR_GetDAPIDeviceConfig(c.type)->astCodec[c.codec];
    EXPECT_EQ(e.ucSupported, c.supported);
    EXPECT_EQ(e.usDspCode, c.code);
    // Stops the test on a mismatch, since the loop below indexes the entry's ranges by the
    // expected number.
    ASSERT_EQ(e.ucRanges, c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(e.astRange[i].usUpper, c.ranges[i].first);
      EXPECT_EQ(e.astRange[i].usLower, c.ranges[i].second);
    }
  }
  EXPECT_EQ(DMGR_GetDAPIDeviceConfig(3), nullptr);
  // Device bytes: a few per type, and their sums (every other byte is 0).
  struct Bytes {
    uint8_t type;
    // Catches a stray value at an offset that is not checked by itself. For type 1 the bytes
    // compared below make 231, and the remaining 8, 1 and 2 bring the sum to 242.
    int sum;
    uint8_t first, b18, b30, b34;
  } bytes[] = {{0, 3 + 9 + 8 + 1 + 0x20 + 0x10, 3, 0, 0x10, 0},
               {1, 4 + 9 + 8 + 0xA0 + 1 + 0x20 + 2 + 0x18 + 2, 4, 0xA0, 0x18, 2},
               {2, 3 + 9 + 8 + 1 + 0x20 + 0x10, 3, 0, 0x10, 0}};
  for (const Bytes& b : bytes) {
    const uint8_t* p = DMGR_GetDAPIDeviceConfig(b.type)->aucDevParams;
    int sum = 0;
    for (int i = 0; i < DAPI_DEV_PARAM_BYTES; ++i) sum += p[i];
    EXPECT_EQ(sum, b.sum) << int(b.type);
    EXPECT_EQ(p[0], b.first);
    EXPECT_EQ(p[18], b.b18);
    EXPECT_EQ(p[30], b.b30);
    EXPECT_EQ(p[34], b.b34);
    EXPECT_EQ(p[11], 9);
    EXPECT_EQ(p[25], 0x20);
  }
}

TEST_F(Registry, ChannelAndConferenceDefaults) {
  // The casts further down rely on this pairing: 2 gives the voice parameters and 7 the fax
  // parameters.
  EXPECT_EQ(DMGR_GetChnlDefaults(2), &stVoipDefaultParams_g);
  EXPECT_EQ(DMGR_GetChnlDefaults(7), &stFoipDefaultParams_g);
  EXPECT_EQ(DMGR_GetChnlDefaults(1), nullptr);
  EXPECT_NE(DMGR_GetCountryDefaults(1), nullptr);
  EXPECT_EQ(DMGR_GetCountryDefaults(2), nullptr);
  EXPECT_EQ(stDAPIConfig_g.ulRespTimeout, 30u);
  EXPECT_EQ(stDAPIConfig_g.ulMaxDevices, 20u);

  const DapiVoipParams& v = *static_cast<DapiVoipParams*>(DMGR_GetChnlDefaults(2));
  EXPECT_EQ(v.ulVoiceOpen, 0u);
  EXPECT_EQ(v.ucFaxAutoSwitch, 0);  // no automatic switch to T.38
  EXPECT_EQ(v.usFaxToneMask, 0);
  EXPECT_EQ(v.stVopena.ucRtpV, 2);
  EXPECT_EQ(v.stVopena.ucRtpPT, 8);
  EXPECT_EQ(std::vector<uint16_t>(v.stJbopt.ausDelay, v.stJbopt.ausDelay + 3), (std::vector<uint16_t>{0, 200, 0}));
  EXPECT_EQ(v.stJbopt.usValue, 10000);
  EXPECT_EQ(v.stJbopt.usLimit, 500);
  EXPECT_EQ(v.stDtmf.aucOpt[1], 1);
  EXPECT_EQ(v.stEchoCan.ucTail, 7);
  EXPECT_EQ(v.stVceopt.ucPktInterval, 20);
  EXPECT_EQ(v.stVceopt.aucOpt[3], 1);  // the coder options' fifth byte
  EXPECT_EQ(v.stVceopt.aucOpt[10], 7);
  const uint8_t map[32] = {0,    19,   2,    0xFF, 4,    96,   97,   0xFF, 8,    98,   0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 15,   0xFF, 0xFF, 18,   0xFF, 0xFF, 0xFF,
                           13,   0xFF, 0xFF, 100,  0xFF, 3,    0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(v.aucPayloadType, map, 32), 0);
  EXPECT_EQ(v.ucBeforeMap, 4);
  EXPECT_EQ(v.ucAfterMap, 8);
  const uint8_t misc[10] = {1, 4, 5, 64, 17, 0x80, 3, 1, 10, 3};
  EXPECT_EQ(memcmp(v.aucMisc, misc, 10), 0);

  const DapiFoipParams& f = *static_cast<DapiFoipParams*>(DMGR_GetChnlDefaults(7));
  const uint8_t fax[9] = {0, 0, 0, 3, 0, 0, 1, 0, 0};
  EXPECT_EQ(memcmp(f.stFaxOpt.aucOpt, fax, 9), 0);
  EXPECT_EQ(f.ucFaxLevel, 10);
  // The fax defaults carry the same coder options as the voice defaults, compared byte for byte.
  EXPECT_EQ(memcmp(&f.stVceopt, &v.stVceopt, sizeof f.stVceopt), 0);

  const DapiConfParams* conf = DMGR_GetConfDefaults();
  EXPECT_EQ(conf->aucBytes[0], 0x00);  // DTS off: a conference is one command
  EXPECT_EQ(conf->aucBytes[6], 0x3c);
  EXPECT_EQ(conf->aucBytes[43], 0xff);

  // The country tables' tones stay within what the tone builder takes.
  for (uint32_t c = 0; c < 2; ++c)
    for (const DcoreToneDef& t : DMGR_GetCountryDefaults(c)->astTone)
      for (int i = 0; i < t.usParts; ++i) {
        // Only the parts in use, up to usParts, are checked. 4000 is still allowed as a frequency,
        // while a level must stay below 693.
        EXPECT_LE(t.astPart[i].usFreq1, 4000);
        EXPECT_LT(t.astPart[i].usLevel1, 693);
      }
}

// Does not use the fixture, because the hook has to be in place before DMGR_Init and the fixture's
// SetUp would already have called it.
TEST(RegistryHook, TheDefaultsHookChangesTheDefaults) {
  UT_Init();
  pfnUsrQueryDapiDefaultsEnumerate = [](DapiConfig* c) {
    c->ulRespTimeout = 2;
    c->ulMaxDevices = 1;
    return 0;
  };
  // Static so that the lambda can reach it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static int closed = 0;
  pfnUsrDefaultsClose = [] {
    ++closed;
    return 1;
  };
  ASSERT_EQ(DMGR_Init(), 0);
  EXPECT_EQ(stDAPIConfig_g.ulRespTimeout, 2u);
  DspDevice a{}, b{};
  // The ids differ, so the refusal of the second device comes from the limit of 1 and not from a
  // duplicate id.
  b.ulDevId = 1;
  EXPECT_EQ(DMGR_AddDevice(&a), 0);
  EXPECT_EQ(DMGR_AddDevice(&b), DCORE_ERR_NO_MEMORY);
  DMGR_Close();
  EXPECT_EQ(closed, 1);
  // The hooks are globals; left set, they would give later tests in the same process a limit of
  // one device.
  pfnUsrQueryDapiDefaultsEnumerate = nullptr;
  pfnUsrDefaultsClose = nullptr;
  UT_Close();
}

}  // namespace
