// The board's road through the public interface against the emulator: the library and
// device 0 up, the TDM, Ethernet and IP identity set, two voice connections created, each
// given a pass-through, disabled and destroyed, and the library closed. Every call
// returns 0 and the DSP sees the commands in the order the board's start-up and channel
// code rely on.
#include "tests/dsp/dapi_fixture.h"

namespace {

struct Want {
  uint16_t channel;
  uint16_t fcode;
  std::vector<uint16_t> params;  // the first parameters (from parameter 0); empty: any
};

TEST(DapiBoard, TheBoardsSequenceReachesTheDspInOrder) {
  Dapi d;
  d.up();
  const DcoreTdmParams tdm = board_tdm();
  EXPECT_EQ(DAPI_SetTDMParams(0, &tdm, nullptr), 0);
  EXPECT_EQ(DAPI_SetEthMac(0, DCORE_LEVEL_DEVICE, kMacSrc, kMacDst, nullptr), 0);
  const DcoreIpAddrInfo ip = board_ip();
  EXPECT_EQ(DAPI_SetDeviceIPAddr(0, &ip, nullptr), 0);
  EXPECT_EQ(DAPI_CreateConnection(0, 0, 2, 0, 1, nullptr, 0), 0);
  EXPECT_EQ(DAPI_CreateConnection(0, 1, 2, 1, 1, nullptr, 0), 0);
  // The gain row of the board: receive and transmit gain.
  for (uint32_t conn : {0u, 1u}) {
    PassMsg gain(command(10, 0, 0, 2, 0x8005, {0, 0x003C, 0xFF74}));
    uint32_t len = 64;
    uint8_t answer[64];
    EXPECT_EQ(DAPI_PassThru(conn, DCORE_LEVEL_CONN, &gain.msg, nullptr, answer, &len), 0);
    EXPECT_EQ(len, 12u);  // one answer of length 10
  }
  for (uint32_t conn : {0u, 1u}) {
    EXPECT_EQ(DAPI_DisableConnection(conn, nullptr), 0);
    EXPECT_EQ(DAPI_DestroyConnection(conn, nullptr), 0);
  }
  const std::vector<Sent> sent = d.sent();
  EXPECT_EQ(d.emu.channels(), std::vector<uint16_t>{});
  EXPECT_EQ(DMGR_GetConnection(0), nullptr);
  EXPECT_EQ(DMGR_GetConnection(1), nullptr);
  const DapiStat st = DCORE_GetStats();
  EXPECT_EQ(st.ulPending, 0u);
  EXPECT_EQ(st.ulCompleted, 11u);
  EXPECT_EQ(d.dev->ucEthHdr, 1);
  EXPECT_EQ(d.dev->ulIpAddr, kBoardIp);
  EXPECT_EQ(DAPI_Close(), 0);
  d.emu.stop();
  DCORE_RegisterBoardHooks(nullptr);
  pfnUsrQueryDapiDefaultsEnumerate = nullptr;

  constexpr uint16_t kDev = 0xFFFF;
  // Mode 1, then the RTP header's first word (version 2, payload type 8) as the DSP reads
  // it: big-endian bytes in a little-endian slot word.
  const std::vector<uint16_t> kOpen = {0, 1, 0x0880};
  const std::vector<Want> want = {
      {kDev, 0x0417, {0, 1}},
      {kDev, 0x0405, {0, 1}},
      {kDev, 0x0407, {0, 0x8220, 0x0400, 0, 0}},
      {kDev, 0x0100, {0, 1}},
      {kDev, 0x0302, {0, 0x0201}},
      {kDev, 0x0303, {0, 0xa8c0, 0x0501}},
      // The first connection: command blocks and the SPU feature first.
      {kDev, 0x010A, {0, 1}},
      {kDev, 0x0013, {0, 1}},
      {kDev, 0x0010, {0, 2, 0}},
      {0, 0x8001, {}},
      {0, 0x8000, kOpen},
      {0, 0x8006, {}},
      {0, 0x8090, {}},
      {0, 0x8005, {}},
      {0, 0x805B, {}},
      {0, 0x8002, {}},
      {0, 0x8092, {}},
      // The second: its channel alone.
      {kDev, 0x0010, {0, 2, 1}},
      {1, 0x8001, {}},
      {1, 0x8000, kOpen},
      {1, 0x8006, {}},
      {1, 0x8090, {}},
      {1, 0x8005, {}},
      {1, 0x805B, {}},
      {1, 0x8002, {}},
      {1, 0x8092, {}},
      {0, 0x8005, {0, 0x003C, 0xFF74}},
      {1, 0x8005, {0, 0x003C, 0xFF74}},
      // Disabled with the voice path open: the voice options alone, marked idle.
      {0, 0x8001, {}},
      {0, 0x8000, {0, 0}},
      {kDev, 0x0011, {0, 0}},
      {1, 0x8001, {}},
      {1, 0x8000, {0, 0}},
      {kDev, 0x0011, {0, 1}},
  };
  ASSERT_EQ(sent.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].channel, want[i].channel);
    EXPECT_EQ(sent[i].fcode, want[i].fcode);
    EXPECT_EQ(sent[i].cls, want[i].channel == kDev ? 6 : 2);
    if (i == 0 || sent[i].frame != sent[i - 1].frame) {
      EXPECT_NE(sent[i].index, 0);  // a block's first command
    }
    if (!want[i].params.empty()) {
      ASSERT_GE(sent[i].params.size(), want[i].params.size());
      EXPECT_EQ(std::vector<uint16_t>(sent[i].params.begin(), sent[i].params.begin() + want[i].params.size()),
                want[i].params);
    }
  }
  // Each connection's defaults go as one frame of eight commands.
  EXPECT_EQ(sent[9].frame, sent[16].frame);
  EXPECT_NE(sent[8].frame, sent[9].frame);
  EXPECT_EQ(sent[18].frame, sent[25].frame);
  // The disable marks the voice options idle (option 1, bits 7-6 of word 1).
  EXPECT_EQ(sent[9].params[1] & 0xC0, 0);
  EXPECT_EQ(sent[28].params[1] & 0xC0, 0x40);
}

}  // namespace
