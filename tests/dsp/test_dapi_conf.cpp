// Conferences through the public interface against the emulator: what their creation
// and destruction send and in which order, how a participant's creation frees the
// device's queue, and what a participant channel that cannot be kept does.
#include <algorithm>

#include "tests/dsp/dapi_fixture.h"

namespace {

class DapiConf : public testing::Test {
 protected:
  void SetUp() override { d.up(); }
  void TearDown() override {
    d.down();
    stConfParams_g = saved_;
  }
  Dapi d;
  DapiConfParams saved_ = stConfParams_g;
};

TEST_F(DapiConf, WithoutDtsAConferenceIsOneCommand) {
  const DapiConfArgs args{0x55, 0, nullptr};
  ASSERT_EQ(DAPI_CreateConference(0, 7, &args, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x9310}));
  EXPECT_EQ(d.sent()[0].params[1], 0x55);
  const DspConference* c = DMGR_GetConfById(7);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->usDspConf, 0);
  EXPECT_EQ(DAPI_CreateConference(0, 7, &args, nullptr), DAPI_ERR_NO_CONF);
  EXPECT_EQ(DAPI_CreateConference(0, 8, nullptr, nullptr), DAPI_ERR_BAD_ARG);
  // With DTS asked for, its block follows with the conference's DSP number.
  d.emu.clear_records();
  const DapiConfArgs dts{0x55, 1, nullptr};
  ASSERT_EQ(DAPI_CreateConference(0, 8, &dts, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x9310, 0x9316}));
  EXPECT_EQ(d.sent()[1].params[1], 1);
  EXPECT_EQ(DMGR_GetConfById(8)->aucDts[0], 1);
}

TEST_F(DapiConf, DestroyingAConferenceRemovesItsParticipantsFirst) {
  const DapiConfArgs args{0, 0, nullptr};
  ASSERT_EQ(DAPI_CreateConference(0, 7, &args, nullptr), 0);
  // Two participants: the voice path of the first is open, that of the second closed.
  ASSERT_EQ(DAPI_CreateTdmSideParticipant(7, 1, 4, 1, nullptr, 0), 0);
  ASSERT_EQ(DAPI_CreateIpSideParticipant(7, 2, nullptr, 0), 0);
  DcoreChannel* p1 = DMGR_GetConnection(1);
  DcoreChannel* p2 = DMGR_GetConnection(2);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(DCORE_VoiceOpen(p1), 10u);  // open as a TDM-side participant
  EXPECT_EQ(DCORE_VoiceOpen(p2), 1u);
  DCORE_SetVoiceOpen(p2, 0);
  const DspConference* c = DMGR_GetConfById(7);
  ASSERT_EQ(c->apstPart[p1->usDspChnl], p1);
  ASSERT_EQ(c->apstPart[p2->usDspChnl], p2);
  const uint16_t n1 = p1->usDspChnl, n2 = p2->usDspChnl;
  ASSERT_LT(n1, n2);
  d.emu.clear_records();
  ASSERT_EQ(DAPI_DestroyConference(7, nullptr), 0);
  const auto s = d.sent();
  ASSERT_EQ(d.codes(), (std::vector<uint16_t>{0x8000, 0x9313, 0x9313, 0x9311}));
  EXPECT_EQ(s[0].channel, n1);
  EXPECT_EQ(s[1].params[2], n1);
  EXPECT_EQ(s[2].params[2], n2);
  EXPECT_EQ(DMGR_GetConfById(7), nullptr);
  EXPECT_EQ(DMGR_GetConnection(1), nullptr);
  EXPECT_EQ(DMGR_GetConnection(2), nullptr);
  EXPECT_TRUE(d.emu.channels().empty());
  // An empty conference is one command.
  ASSERT_EQ(DAPI_CreateConference(0, 9, &args, nullptr), 0);
  d.emu.clear_records();
  ASSERT_EQ(DAPI_DestroyConference(9, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x9311}));
  EXPECT_EQ(DAPI_DestroyConference(9, nullptr), DAPI_ERR_NO_CONF);
}

// The participant's create moves to its own channel once the DSP gave it out; a device
// request queued behind it starts then, before the participant's voice path is set up.
TEST_F(DapiConf, AParticipantFreesTheDeviceQueueOnceItsChannelExists) {
  const DapiConfArgs args{0, 0, nullptr};
  ASSERT_EQ(DAPI_CreateConference(0, 7, &args, nullptr), 0);
  d.emu.add_fault({dspemu::FaultKind::late, {0x9312, std::nullopt}, 1, 0, 0.3});
  d.emu.add_fault({dspemu::FaultKind::late, {0x8001, std::nullopt}, 1, 0, 1.0});
  d.emu.clear_records();
  const DapiReqBlock part = block(1);
  const DapiReqBlock tdm = block(2);
  ASSERT_EQ(DAPI_CreateTdmSideParticipant(7, 1, 4, 1, &part, 0), DAPI_PENDING);
  const DcoreTdmParams t = board_tdm();
  ASSERT_EQ(DAPI_SetTDMParams(0, &t, &tdm), DAPI_PENDING);
  ASSERT_TRUE(wait_done(2, 5000));
  const auto dn = done();
  EXPECT_EQ(dn[0].req_id, 2u);
  EXPECT_EQ(dn[1].req_id, 1u);
  EXPECT_EQ(dn[1].status, 0);
  const auto c = d.codes();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c.front(), 0x9312);
  EXPECT_EQ(c.back(), 0x8000);  // the participant's voice path, after the device's whole request
  EXPECT_LT(std::find(c.begin(), c.end(), 0x0407), c.end() - 1);
}

TEST_F(DapiConf, ParticipantsWithAgcAndChannelsBeyondTheTable) {
  // Defaults that switch AGC on for new participants.
  const uint8_t agc[9] = {1, 0, 0, 1, 0, 2, 1, 100, 90};
  memcpy(stConfParams_g.aucBytes + DAPI_CONF_AGC, agc, sizeof agc);
  const DapiConfArgs args{0, 0, nullptr};
  ASSERT_EQ(DAPI_CreateConference(0, 7, &args, nullptr), 0);
  d.emu.clear_records();
  ASSERT_EQ(DAPI_CreateTdmSideParticipant(7, 1, 4, 1, nullptr, 0), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x9312, 0x80D1, 0x8001, 0x8000}));
  const auto s = d.sent();
  EXPECT_EQ(s[1].params[1], 1);
  EXPECT_EQ(s[1].params[5], 100);
  // A participant channel the table cannot hold: refused, and no record left.
  d.emu.add_fault({dspemu::FaultKind::w5, {0x9312, std::nullopt}, 1, 0, 0, 128});
  EXPECT_EQ(DAPI_CreateTdmSideParticipant(7, 2, 5, 1, nullptr, 0), DAPI_ERR_NO_MEMORY);
  EXPECT_EQ(DMGR_GetConnection(2), nullptr);
  // Calls refused before anything goes.
  d.emu.clear_records();
  EXPECT_EQ(DAPI_CreateTdmSideParticipant(7, 1, 6, 1, nullptr, 0), DAPI_ERR_NO_CONN);
  EXPECT_EQ(DAPI_CreateTdmSideParticipant(8, 3, 6, 1, nullptr, 0), DAPI_ERR_NO_CONF);
  EXPECT_EQ(DAPI_CreateTdmSideParticipant(7, 3, 6, 2, nullptr, 0), DAPI_ERR_BAD_ARG);
  EXPECT_TRUE(d.codes().empty());
  // Hold and mute go to the device with the participant's numbers.
  ASSERT_EQ(DAPI_MuteParticipant(1, 1, nullptr), 0);
  ASSERT_EQ(DAPI_PutParticipantOnHold(1, 1, 0, nullptr), 0);
  EXPECT_EQ(DAPI_PutParticipantOnHold(1, 2, 1, nullptr), DAPI_ERR_BAD_ARG);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x9314, 0x9315}));
  // A participant destroyed alone: voice path closed, then destroyed on the device.
  d.emu.clear_records();
  ASSERT_EQ(DAPI_DestroyParticipant(1, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x8000, 0x9313}));
  EXPECT_EQ(DMGR_GetConnection(1), nullptr);
}

}  // namespace
