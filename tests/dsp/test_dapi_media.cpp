// Recording, playing and conversion through the public interface against the emulator:
// how frames are cut into data commands, how a play ends, and the recording's data phase.
// The event path hands voice indications to the board's hook, never to a request, so the
// recording's indications are handed straight to its machine here, as its answers would.
#include "tests/dsp/dapi_fixture.h"

namespace {

constexpr uint16_t kMode = 0x9400;
constexpr uint16_t kFlow = 0x9404;
constexpr uint16_t kDat = 0x9402;
constexpr uint16_t kEof = 0x9403;

class DapiMedia : public testing::Test {
 protected:
  void SetUp() override { d.up(timeout_); }
  void TearDown() override { d.down(); }
  Dapi d;
  uint32_t timeout_ = 30;
};

class DapiMediaShortTimeout : public DapiMedia {
 protected:
  DapiMediaShortTimeout() { timeout_ = 1; }
};

// A host buffer of frames of the given total lengths (header included); a frame may
// announce more payload than it has with `claim`.
std::vector<uint8_t> frames(const std::vector<uint32_t>& lengths, int claim = -1) {
  std::vector<uint8_t> b;
  for (uint32_t len : lengths) {
    const size_t at = b.size();
    b.resize(at + len);
    const uint16_t payload = static_cast<uint16_t>(claim >= 0 ? claim : len - 8);
    memcpy(&b[at + 6], &payload, 2);
    for (uint32_t i = 8; i < len; ++i) b[at + i] = static_cast<uint8_t>(i);
  }
  return b;
}

DapiMediaArgs args(uint32_t duration = 0) { return DapiMediaArgs{0, 1, 1, 0, duration}; }

struct Cmd {
  uint16_t fc;
  uint8_t length;
  bool operator==(const Cmd&) const = default;
};

std::vector<Cmd> cmds(const std::vector<Sent>& s) {
  std::vector<Cmd> c;
  for (const Sent& x : s) c.push_back({x.fcode, x.length});
  return c;
}

TEST_F(DapiMedia, FramesAreCutIntoChunksAndThePlayEndsWithModeOff) {
  const struct {
    const char* name;
    std::vector<uint8_t> buffer;
    std::vector<Cmd> sent;
  } cases[] = {
      {"240 in one", frames({240}), {{kMode, 12}, {kEof, 252}, {kMode, 12}}},
      {"241 as 240 + 1", frames({241}), {{kMode, 12}, {kDat, 252}, {kEof, 9}, {kMode, 12}}},
      {"500 as 240, 244, 16", frames({500}), {{kMode, 12}, {kDat, 252}, {kDat, 252}, {kEof, 24}, {kMode, 12}}},
      // The last part of 241 to 244 bytes goes whole as end-of-file data.
      {"483 as 240, 243", frames({483}), {{kMode, 12}, {kDat, 252}, {kEof, 252}, {kMode, 12}}},  // whole words
      {"two frames", frames({20, 241}), {{kMode, 12}, {kEof, 32}, {kDat, 252}, {kEof, 9}, {kMode, 12}}},
      {"first frame does not fit", frames({50}, 100), {{kMode, 12}, {kMode, 12}}},
      {"an empty frame ends the data", frames({20, 8, 20}), {{kMode, 12}, {kEof, 32}, {kMode, 12}}},
  };
  DcoreChannel* ch = d.voip(1);
  ASSERT_NE(ch, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.emu.clear_records();
    const DapiMediaArgs a = args();
    EXPECT_EQ(DAPI_StartPlaying(1, &a, c.buffer.data(), static_cast<uint32_t>(c.buffer.size()), nullptr), 0);
    const auto s = d.sent();
    EXPECT_EQ(cmds(s), c.sent);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front().params[1] & 0xFF, 2);  // play
    EXPECT_EQ(s.back().params[1] & 0xFF, 0);   // off
    EXPECT_EQ(ch->ucMediaState, 0);
  }
  // Each frame's bytes reach the DSP in order, the first chunk behind two zero words.
  d.emu.clear_records();
  const auto b = frames({241});
  const DapiMediaArgs a = args();
  ASSERT_EQ(DAPI_StartPlaying(1, &a, b.data(), static_cast<uint32_t>(b.size()), nullptr), 0);
  const auto s = d.sent();
  ASSERT_EQ(s.size(), 4u);
  std::vector<uint8_t> got;
  for (size_t i = 3; i < s[1].params.size(); ++i) {  // behind word 0 and the two zero words
    got.push_back(static_cast<uint8_t>(s[1].params[i]));
    got.push_back(static_cast<uint8_t>(s[1].params[i] >> 8));
  }
  got.push_back(static_cast<uint8_t>(s[2].params[1]));
  got.resize(241);
  EXPECT_EQ(got, b);
}

TEST_F(DapiMediaShortTimeout, FailedAndMissingDataAnswersDoNotEndAPlay) {
  ASSERT_NE(d.voip(1), nullptr);
  d.emu.clear_records();
  d.emu.add_fault({dspemu::FaultKind::status, {kDat, std::nullopt}, 1, 5});
  d.emu.add_fault({dspemu::FaultKind::silence, {kDat, std::nullopt}, 1});
  const auto b = frames({740});
  const DapiMediaArgs a = args();
  EXPECT_EQ(DAPI_StartPlaying(1, &a, b.data(), static_cast<uint32_t>(b.size()), nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{kMode, kDat, kDat, kDat, kEof, kMode}));
}

TEST_F(DapiMedia, CallChecks) {
  ASSERT_NE(d.voip(1), nullptr);
  d.emu.clear_records();
  const auto b = frames({20});
  DapiMediaArgs bad_source = args();
  bad_source.ucSourceType = 2;
  DapiMediaArgs bad_codec = args();
  bad_codec.ucCoding = 3;  // not supported on device type 0
  uint8_t buf[64];
  const DapiMediaArgs a = args();
  EXPECT_EQ(DAPI_StartPlaying(1, &bad_source, b.data(), 20, nullptr), DAPI_ERR_BAD_ARG);
  EXPECT_EQ(DAPI_StartPlaying(1, &bad_codec, b.data(), 20, nullptr), DAPI_ERR_BAD_ARG);
  EXPECT_EQ(DAPI_StartPlaying(1, &a, nullptr, 20, nullptr), DAPI_ERR_NULL);
  EXPECT_EQ(DAPI_StartPlaying(9, &a, b.data(), 20, nullptr), DAPI_ERR_NO_CONN);
  EXPECT_EQ(DAPI_StartRecording(1, &a, nullptr, 0, nullptr, nullptr), DAPI_ERR_BAD_ARG);
  DapiMediaArgs source0 = args();
  source0.ucSourceType = 0;
  EXPECT_EQ(DAPI_StartRecording(1, &source0, buf, sizeof buf, nullptr, nullptr), DAPI_ERR_BAD_ARG);
  EXPECT_EQ(DAPI_StopRecording(1), DAPI_ERR_NO_REC);
  EXPECT_EQ(DAPI_StopPlaying(1), DAPI_ERR_NO_PLAY);
  EXPECT_TRUE(d.codes().empty());
}

// ---- recording -------------------------------------------------------------------------------

// A data indication from the DSP carrying `bytes` of a frame, in the multi-command form.
struct DataInd {
  std::vector<uint8_t> block;
  DtlMessage msg{};
  DataInd(uint16_t channel, uint16_t fc, const std::vector<uint8_t>& bytes, bool first) {
    const size_t head = first ? 12 : 8;
    block.assign(head + bytes.size() + 4, 0);
    block[0] = static_cast<uint8_t>(head + bytes.size());
    block[2] = DCORE_TYPE_INDICATION;
    block[3] = DCORE_CLASS_CHANNEL;
    memcpy(&block[4], &fc, 2);
    memcpy(&block[head], bytes.data(), bytes.size());
    msg.usFlags = DTL_FLAG_MULTI | DTL_FLAG_VALID;
    msg.usChannel = channel;
    msg.ulLength = static_cast<uint32_t>(block.size());
    msg.usBlockLen = static_cast<uint16_t>(block.size());
    msg.fifo = block.data();
  }
};

// A frame of `payload` bytes (its header announcing them).
std::vector<uint8_t> frame(uint16_t payload, uint8_t fill) {
  std::vector<uint8_t> f(8 + payload, fill);
  memset(f.data(), 0, 8);
  memcpy(&f[6], &payload, 2);
  return f;
}

class DapiRecord : public DapiMedia {
 protected:
  // A recording started in callback mode, its record mode answered.
  void start(uint8_t* buf, uint32_t len, uint32_t duration = 30) {
    ch = d.voip(1);
    ASSERT_NE(ch, nullptr);
    d.emu.clear_records();
    const DapiMediaArgs a = args(duration);
    const DapiReqBlock blk = block(7);
    ASSERT_EQ(DAPI_StartRecording(1, &a, buf, len, nullptr, &blk), DAPI_PENDING);
    ASSERT_TRUE(dspemu::Emu::wait([&] { return media() == 1; }, 3000));
    EXPECT_EQ(d.codes(), (std::vector<uint16_t>{kFlow, kMode}));
    EXPECT_EQ(d.sent()[1].params[1] & 0xFF, 1);  // record
  }
  // An indication handed to the machine as the engine would (under the handler lock).
  void feed(DataInd& ind) {
    UT_SemWait(ch->pstHandlerSem, UT_WAIT_FOREVER);
    DCORE_StartRecording(ch, &ind.msg);
    UT_SemPost(ch->pstHandlerSem);
  }
  uint8_t media() {
    UT_SemWait(ch->pstMediaSem, UT_WAIT_FOREVER);
    const uint8_t m = ch->ucMediaState;
    UT_SemPost(ch->pstMediaSem);
    return m;
  }
  DcoreChannel* ch = nullptr;
};

TEST_F(DapiRecord, FramesFillTheBufferUntilItIsFullThenAStopEndsAfterModeOff) {
  uint8_t buf[40];
  memset(buf, 0xEE, sizeof buf);
  start(buf, sizeof buf);
  // A frame of 8 + 16 in two indications, then two more whole frames.
  const auto f = frame(16, 0x11);
  DataInd a(ch->usDspChnl, kDat, {f.begin(), f.begin() + 10}, true);
  DataInd b(ch->usDspChnl, kEof, {f.begin() + 10, f.end()}, false);
  feed(a);
  feed(b);
  EXPECT_EQ(memcmp(buf, f.data(), f.size()), 0);
  EXPECT_EQ(buf[24], 0xEE);
  DataInd c(ch->usDspChnl, kEof, frame(16, 0x22), true);
  feed(c);  // 16 bytes left: no room for 24
  feed(c);  // no room: dropped, the duration timer stopped
  EXPECT_EQ(buf[24], 0xEE);
  // Every indication was acknowledged to the DSP (type 5, no answer awaited).
  ASSERT_TRUE(d.wait_sent(6));
  size_t acks = 0;
  for (const Sent& s : d.sent()) acks += s.type == DCORE_TYPE_HOST_IND ? 1 : 0;
  EXPECT_EQ(acks, 4u);

  // A stop ends the recording at the next indication, after mode off.
  ASSERT_EQ(DAPI_StopRecording(1), 0);
  EXPECT_EQ(DAPI_StopRecording(1), DAPI_ERR_NO_REC);
  d.emu.clear_records();
  feed(c);
  ASSERT_TRUE(wait_done(1));
  ASSERT_TRUE(d.wait_sent(1));
  EXPECT_EQ(done()[0].status, 0);
  const auto s = d.sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].fcode, kMode);
  EXPECT_EQ(s[0].params[1] & 0xFF, 0);
  EXPECT_EQ(ch->ulRecStarted, 0u);
  EXPECT_EQ(ch->ulStopRecPending, 0u);
}

TEST_F(DapiRecord, TheDurationEndsTheRecordingWithModeOff) {
  uint8_t buf[64];
  start(buf, sizeof buf, 1);
  ASSERT_TRUE(wait_done(1, 4000));
  EXPECT_EQ(done()[0].status, 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{kFlow, kMode, kMode}));
  EXPECT_EQ(d.sent()[2].params[1] & 0xFF, 0);
  EXPECT_EQ(media(), 0);
}

TEST_F(DapiRecord, AStopSeenAtTheTerminatorStillSwitchesTheModeOff) {
  uint8_t buf[64];
  start(buf, sizeof buf);
  ASSERT_EQ(DAPI_StopRecording(1), 0);
  d.emu.clear_records();
  DCORE_RecPlayTerminator(ch);
  ASSERT_TRUE(wait_done(1));
  ASSERT_TRUE(d.wait_sent(1));
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{kMode}));
  EXPECT_EQ(d.sent()[0].params[1] & 0xFF, 0);
  EXPECT_EQ(media(), 0);
}

TEST_F(DapiRecord, ShortIndicationsBeforeTheFirstFrameAreDropped) {
  uint8_t buf[64] = {};
  start(buf, sizeof buf);
  DataInd tiny(ch->usDspChnl, kEof, {1, 2, 3, 4}, true);  // 16 bytes in all
  std::string out = stdout_of([&] { feed(tiny); });
  EXPECT_NE(out.find("Invalid SYNCDAT/SYNCEOF packet recieved"), std::string::npos);
  DataInd f(ch->usDspChnl, kEof, frame(8, 0x33), true);
  feed(f);
  EXPECT_EQ(buf[8], 0x33);
  ASSERT_EQ(DAPI_StopRecording(1), 0);
  feed(f);
  ASSERT_TRUE(wait_done(1));
}

}  // namespace
