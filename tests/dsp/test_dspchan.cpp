// The pass-through senders and the voice connections against the emulator: what each
// sender puts on the wire (or refuses), the trace commands around create and destroy, a
// create that finds the library still holding the connection, and the voice side: a play
// comes back as the WAV it sent, a recording brings the known pattern to the engine's hook;
// the engine's playback stream carried by the DSP's answers, a frame whose answer never
// comes given up by a stop, and a stream whose connection goes ending its play.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "dsp/channel/dsphooks.h"
#include "host/host_sys.h"
#include "tests/dsp/dspboard_fixture.h"
#include "voicemail/vsf.h"

using namespace dspboard;

namespace {

// Channel 2 connected on a started board.
class Chan : public testing::Test {
 protected:
  void SetUp() override {
    test_write("/host/hardware", "board_kind=1\nnetc_absent=1\n");
    ASSERT_EQ(b.up(opt()), 0);
    ASSERT_EQ(Dapi_Create_Channel(2), 0);
    ASSERT_EQ(g_uiConId[2], 2);
    b.emu.clear_records();
  }
  void TearDown() override {
    for (auto& t : g_udtrace) t = 0;
    for (auto& t : g_udSPU) t = 0;
    for (auto& t : g_udsetch) t = 0;
    b.down();
  }
  virtual dspemu::Options opt() { return {}; }
  // The commands since the last clear, on connection channels (the DSP channel of
  // channel 2 is the first the emulator gave out: 0).
  std::vector<Cmd> sent() {
    std::vector<Cmd> c = b.cmds();
    b.emu.clear_records();
    return c;
  }
  Board b;
};

struct SendCase {
  const char* name;
  u16 nation;
  int (*send)();
  std::vector<std::pair<u16, std::vector<u16>>> want;  // function code, first parameters
  int result;
  const char* printed = "";
};

TEST_F(Chan, EachSenderPutsItsRowOnTheWireOrRefusesIt) {
  g_usRxGain = 0xFF88;
  g_usTxGain = 0x0014;
  g_wPacket_Mode_Fifo4[2] = 0x0501;
  g_wPacket_Mode_Fifo5[2] = 0x0501;
  const SendCase cases[] = {
      {"voice on, A-law", 0x82FF, [] { return Set_PassThru_Cmd(2, 6); }, {{0x8000, {0, 1, 0x0880, 0, 0, 0, 0x3412, 0x7856, 0}}}, 0},
      {"voice on, mu-law", 0x1FFF, [] { return Set_PassThru_Cmd(2, 6); }, {{0x8000, {0, 1, 0x0080}}}, 0},
      {"voice on, A-law after a mu-law period", 0x82FF, [] { return Set_PassThru_Cmd(2, 6); },
       {{0x8000, {0, 1, 0x0880}}}, 0},
      {"record mode takes the mode words", 0x82FF, [] { return Set_PassThru_Cmd(2, 14); }, {{0x9400, {0, 0x0501, 0x0501, 0, 0}}}, 0},
      {"play mode takes them too", 0x82FF,
       [] {
         g_wPacket_Mode_Fifo4[2] = 0x0402;
         g_wPacket_Mode_Fifo5[2] = 0x0410;
         return Set_PassThru_Cmd(2, 40);
       },
       {{0x9400, {0, 0x0402, 0x0410, 0x14, 0}}}, 0},
      {"the mu-law coder option is prepared, not sent", 0x1FFF, [] { return Set_PassThru_Cmd(2, 8); }, {}, 0},
      {"nor on another nation", 0x82FF, [] { return Set_PassThru_Cmd(2, 8); }, {}, 0},
      {"channel 8 is refused", 0x82FF, [] { return Set_PassThru_Cmd(8, 6); }, {}, -1,
       "8 Set_PassThru_Cmd Fail : -1, type : 6 \r\n"},
      {"type 70 is refused", 0x82FF, [] { return Set_PassThru_Cmd(2, 70); }, {}, -1,
       "2 Set_PassThru_Cmd Fail : 2, type : 70 \r\n"},
      {"no connection, nothing sent", 0x82FF, [] { return Set_PassThru_Cmd(3, 6); }, {}, -1,
       "3 Set_PassThru_Cmd Fail : -1, type : 6 \r\n"},
      {"no connection for the voice data either", 0x82FF, [] { return Set_PassThru_CmdSynEof(3, 42); }, {}, -1,
       "03 Set_PassThru_CmdSynEof Fail : -1, type : 42 \r\n"},
      {"the gain with mode 23: both gains as set", 0x82FF, [] { return Set_PassThru_TxGain(2, 23, 23); },
       {{0x8005, {0, 0xFF88, 0x0014}}}, 0},
      {"any other mode: -14.0 dB transmit", 0x82FF, [] { return Set_PassThru_TxGain(2, 40, 1); },
       {{0x8005, {0, 0xFF88, 0xFF74}}}, 0},
      {"the gain needs a connection", 0x82FF, [] { return Set_PassThru_TxGain(3, 23, 23); }, {}, -1},
      {"the trace row goes to the connection", 0x82FF, [] { return Set_PassThru_Cmd(2, 64); }, {{0x1013, {0, 1, 0}}}, 0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_nation = c.nation;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.send(), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    if (*c.printed != '\0') {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    const std::vector<Cmd> got = sent();
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].channel, 0);
      EXPECT_EQ(got[i].fcode, c.want[i].first);
      EXPECT_EQ(first(got[i], c.want[i].second.size()), c.want[i].second);
    }
  }
  // Row 8 holds the mu-law option now, ready to be sent.
  EXPECT_EQ(g_stPassThruCmds[8].block[8] | g_stPassThruCmds[8].block[9] << 8, 0x1431);
  EXPECT_EQ(g_stPassThruCmds[8].block[10] | g_stPassThruCmds[8].block[11] << 8, 4);
  EXPECT_EQ(g_CurrentTxGain[2], 60);  // level 40 with a mode
}

TEST_F(Chan, ThirtyTwoTimeSlotsInOrderAndPendingCountsAsSuccess) {
  EXPECT_EQ(Set_PassThru_TSMode(38), 0);
  const std::vector<Cmd> got = sent();
  ASSERT_EQ(got.size(), 32u);
  for (u16 i = 0; i < 32; ++i) EXPECT_EQ(first(got[i], 3), (std::vector<u16>{0, i, 1})) << i;

  // A library that answers "pending" has taken the command: no failure line.
  static constexpr DspGlueCalls kPending{
      DAPI_CreateConnection, DAPI_DestroyConnection, DAPI_DisableConnection, DAPI_RegisterEventCallback,
      [](uint32_t, uint8_t, const DtlMessage*, const DapiReqBlock*, void*, uint32_t*) -> int32_t { return DAPI_PENDING; }};
  dsp_set_glue_calls(&kPending);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Set_PassThru_Cmd(2, 6), DAPI_PENDING);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("FAIL"), std::string::npos);
  dsp_set_glue_calls(nullptr);
}

// The trace commands by (channel, function code) after the create or before the destroy.
std::vector<u16> codes_of(const std::vector<Cmd>& c, size_t from, size_t to) {
  std::vector<u16> v;
  for (size_t i = from; i < to && i < c.size(); ++i) v.push_back(c[i].fcode);
  return v;
}

TEST_F(Chan, TraceCommandsGoAroundCreateAndDestroyInOrder) {
  ASSERT_EQ(Dapi_Destroy_Channel(2), 0);
  struct Case {
    const char* name;
    u8 spu;
    bool off_between;
    std::vector<u16> on, off;
  } cases[] = {
      {"TDM side only", 0, false, {0x8000, 0x0001, 0x0E01, 0x0E00, 0x1013, 0x00FB, 0x8000, 0x8002},
       {0x0E01, 0x0E00, 0x1013, 0x00FB}},
      {"with the packet side", 3, false,
       {0x8000, 0x0001, 0x0E01, 0x0E00, 0x0803, 0x0802, 0x1010, 0x1011, 0x1012, 0x1013, 0x00FB, 0x8000, 0x8002},
       {0x0E01, 0x0E00, 0x0803, 0x0802, 0x1010, 0x1011, 0x1012, 0x1013, 0x00FB}},
      {"switched off in between: still taken off", 0, true,
       {0x8000, 0x0001, 0x0E01, 0x0E00, 0x1013, 0x00FB, 0x8000, 0x8002}, {0x0E01, 0x0E00, 0x1013, 0x00FB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_udtrace[2] = 1;
    g_udSPU[2] = c.spu;
    sent();
    ASSERT_EQ(Dapi_Create_Channel(2), 0);
    std::vector<Cmd> got = sent();
    // The create (0x0010) and the connection's defaults come first.
    size_t at = 0;
    while (at < got.size() && !(got[at].fcode == 0x8000 && got[at].params.size() > 1 && got[at].params[1] == 0 &&
                                at > 0 && got[at - 1].fcode == 0x8092))
      ++at;
    ASSERT_LT(at, got.size());
    EXPECT_EQ(codes_of(got, at, got.size()), c.on);
    EXPECT_EQ(g_udsetch[2], 1);
    if (c.spu != 0) {
      EXPECT_EQ(g_udSPU[2], 0x80 | c.spu);
      for (size_t i = at; i < got.size(); ++i)
        if (got[i].fcode >= 0x1010 && got[i].fcode <= 0x1012) {
          EXPECT_EQ(got[i].params.at(1), 1);
        }
    }
    if (c.off_between) g_udtrace[2] = 0;
    ASSERT_EQ(Dapi_Destroy_Channel(2), 0);
    got = sent();
    // Before the disable (0x8001, 0x8000) and the destroy.
    ASSERT_GE(got.size(), c.off.size() + 1);
    EXPECT_EQ(codes_of(got, 0, c.off.size()), c.off);
    EXPECT_EQ(got.back().fcode, 0x0011);
    EXPECT_EQ(g_udsetch[2], 0);
    EXPECT_EQ(g_udSPU[2], c.spu);
    for (const Cmd& k : got)
      if (k.fcode >= 0x1010 && k.fcode <= 0x1012) {
        EXPECT_EQ(k.params.at(1), 0);
      }
    EXPECT_EQ(g_uiConId[2], -1);
  }
  ASSERT_EQ(Dapi_Create_Channel(2), 0);
}

TEST_F(Chan, ACreateAfterAFailedDestroyEndsConnected) {
  b.emu.add_fault({dspemu::FaultKind::status, {0x0011, std::nullopt}, 1, 5, 0, 0});
  testing::internal::CaptureStdout();
  EXPECT_NE(Dapi_Destroy_Channel(2), 0);
  EXPECT_EQ(g_uiConId[2], -1);
  // The library still holds connection 2: the create takes it down and tries again.
  EXPECT_EQ(Dapi_Create_Channel(2), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_uiConId[2], 2);
  EXPECT_EQ(b.emu.channels(), std::vector<u16>{0});
  // Destroying a channel without a connection still asks the library, and stays at -1.
  testing::internal::CaptureStdout();
  EXPECT_NE(Dapi_Destroy_Channel(5), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_uiConId[5], -1);
}

TEST_F(Chan, ChannelsAboveSevenAreRefusedBeforeAnyTable) {
  EXPECT_EQ(Dapi_Create_Channel(8), -1);
  EXPECT_EQ(set_channel_playback(8), 255);
  EXPECT_EQ(set_channel_playback(-1), 255);
  EXPECT_TRUE(sent().empty());
}

// ---- the voice side --------------------------------------------------------------------------

std::atomic<int> g_playFd{1};
u16 g_frameCnt;
int no_thread(int) { return 0; }
u16& frame_cnt(int) { return g_frameCnt; }
i32 play_fd(int) { return g_playFd; }
constexpr DspPlayHooks kTestPlay{no_thread, no_thread, no_thread, no_thread, no_thread, no_thread,
                                 no_thread, no_thread, frame_cnt, play_fd};

std::string save_dir() {
  const std::string d = test_path("/wavs");
  mkdir(d.c_str(), 0775);
  return d;
}

class Voice : public Chan {
 protected:
  dspemu::Options opt() override {
    dspemu::Options o;
    o.save_wav_dir = save_dir();
    return o;
  }
};

// One frame of P bytes into the channel's SYNCEOF row, as the engine writes it.
void put_frame(int ch, const u8* voice, u16 p, u32 pos) {
  PassThruCmd& row = g_stSyncEofPassThruCmds[ch];
  const u16 total = static_cast<u16>(p + 20);
  row.buf_len = total;
  row.cmd_len = total;
  row.block[0] = static_cast<u8>(total);
  row.block[1] = static_cast<u8>(total >> 8);
  memcpy(row.block + 12, &pos, 4);
  row.block[16] = 1;
  row.block[17] = 0;
  row.block[18] = static_cast<u8>(p);
  row.block[19] = static_cast<u8>(p >> 8);
  memcpy(row.block + 20, voice, p);
}

TEST_F(Voice, APlayComesBackAsTheWavItSentAtRealTimePace) {
  dsp_set_play_hooks(&kTestPlay);
  g_nation = 0x1FFF;  // mu-law: the file says so
  std::vector<u8> voice(4000);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<u8>(i * 7 % 251);
  ASSERT_EQ(set_channel_playback(2), 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (u32 pos = 0; pos < voice.size(); pos += 160) {
    put_frame(2, voice.data() + pos, 160, pos);
    ASSERT_EQ(Set_PassThru_CmdSynEof(2, 42), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 0.5 s of voice, of which the DSP buffers 4 frames (80 ms).
  EXPECT_GT(secs, 0.35);
  ASSERT_EQ(Dapi_Destroy_Channel(2), 0);
  ASSERT_TRUE(dspemu::Emu::wait([&] { return !b.emu.saved_wavs().empty(); }, 3000));
  const std::string path = b.emu.saved_wavs().at(0);
  dspemu::Wav w;
  std::string why;
  ASSERT_TRUE(dspemu::read_wav(path, &w, &why)) << why;
  EXPECT_EQ(w.format, dspemu::WavFormat::mulaw);
  EXPECT_EQ(w.data, voice);
  dsp_set_play_hooks(nullptr);
  ASSERT_EQ(Dapi_Create_Channel(2), 0);
}

TEST_F(Voice, WithoutAnOpenFileNoVoiceGoes) {
  dsp_set_play_hooks(&kTestPlay);
  g_playFd = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Set_PassThru_CmdSynEof(2, 42), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("02 Set_PassThru_CmdSynEof Fail : 2, type : 42 \r\n"),
            std::string::npos);
  EXPECT_TRUE(sent().empty());
  g_playFd = 1;
  dsp_set_play_hooks(nullptr);
}

std::mutex g_mtxRec;
std::vector<u8> g_rec;
std::vector<u32> g_recPos;
int rec_hook(i32 conn, DtlMessage* m) {
  if (conn != 2) return 0;
  const u16 n = static_cast<u16>(m->fifo[18] | m->fifo[19] << 8);
  u32 pos;
  memcpy(&pos, m->fifo + 12, 4);
  std::lock_guard<std::mutex> lock(g_mtxRec);
  g_recPos.push_back(pos);
  g_rec.insert(g_rec.end(), m->fifo + 20, m->fifo + 20 + n);
  return 0;
}
void no_ack(u32, u8) {}
void no_full(void) {}
constexpr DspVoiceHooks kTestRec{rec_hook, no_ack, no_full};

TEST_F(Chan, RecordModeBringsThePatternToTheRecordHook) {
  dsp_set_voice_hooks(&kTestRec);
  g_wPacket_Mode_Fifo4[2] = 0x0501;
  g_wPacket_Mode_Fifo5[2] = 0x0501;
  ASSERT_EQ(Set_PassThru_Cmd(2, 14), 0);
  ASSERT_TRUE(dspemu::Emu::wait(
      [] {
        std::lock_guard<std::mutex> lock(g_mtxRec);
        return g_rec.size() >= 10 * 160;
      },
      3000));
  // Back to voice mode: the indications stop.
  g_wPacket_Mode_Fifo4[2] = 0x0500;
  g_wPacket_Mode_Fifo5[2] = 0x0510;
  ASSERT_EQ(Set_PassThru_Cmd(2, 40), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  size_t n;
  {
    std::lock_guard<std::mutex> lock(g_mtxRec);
    n = g_rec.size();
    for (size_t i = 0; i < g_rec.size(); ++i) ASSERT_EQ(g_rec[i], dspemu::record_pattern_byte(static_cast<u32>(i))) << i;
    for (size_t i = 0; i < g_recPos.size(); ++i) EXPECT_EQ(g_recPos[i], i * 160);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(g_mtxRec);
    EXPECT_EQ(g_rec.size(), n);
  }
  dsp_set_voice_hooks(nullptr);
}

// ---- the engine's stream ---------------------------------------------------------------------

constexpr DspPlayHooks kEnginePlay{mm_fcdTX_Init1, mm_fcdTX_Init2, mm_fcdTX_Init3, mm_fcdTX_Init4,
                                   mm_fcdTX_Init5, mm_fcdTX_Init6, mm_fcdTX_Init7, mm_fcdTX_Init8,
                                   vsf_frame_cnt,  vsf_play_fd};

class Stream : public Voice {
 protected:
  void SetUp() override {
    Voice::SetUp();
    dsp_set_play_hooks(&kEnginePlay);
    g_nation = 0x1FFF;  // mu-law: the saved file says so
    NULL_DATA = 0xFF;
  }
  void TearDown() override {
    mm_fcdTX_reset(2);
    vsf_chan_info& c = vsf_chan[2];
    if (c.fd >= 0) host_close(c.fd);
    c.fd = -1;
    dsp_set_play_hooks(nullptr);
    Voice::TearDown();
  }
  // Channel 2 playing `voice` from its file, read in blocks of `block` bytes by the
  // main loop's refill (refill()), the first one before the thread's first frame.
  void play(const std::vector<u8>& voice, u32 block = 1600) {
    vsf_chan_info& c = vsf_chan[2];
    if (block == 0 || block > sizeof c.buf_a) FAIL() << "a block of " << block << " bytes does not fit the buffers";
    init_channel_flags(2);  // keeps the channel's connection
    test_write("/played", std::string(voice.begin(), voice.end()));
    c.fd = host_open("/played", O_RDONLY);
    ASSERT_GE(c.fd, 0);
    c.frame_len = 160;
    c.rew_req = 0;
    c.fwd_req = 0;
    c.end_play = 0;
    c.paused = 0;
    c.read_block = block;
    c.buf_pos = 0;
    nand_read_op_start(2);
    c.tx_flag = 1;
    process_NAND_read(2);
    ASSERT_EQ(c.nand_rd_state, voice.size() > block ? 2 : 4);
    ASSERT_EQ(set_channel_playback(2), 0);
  }
  // The main loop's refill of the channel's buffers, as often as a test's wait looks.
  static void refill() { process_NAND_read(2); }
  // The voice the DSP received on channel 2's DSP channel (the emulator's first: 0).
  std::vector<u8> received() { return b.emu.payload(0); }
  // A stream without its frames of silence (sent while a refill lags on a busy machine).
  static std::vector<u8> voiced(const std::vector<u8>& stream) {
    std::vector<u8> out;
    for (size_t at = 0; at < stream.size(); at += 160) {
      const auto end = stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 160));
      const auto from = stream.begin() + static_cast<std::ptrdiff_t>(at);
      if (std::any_of(from, end, [](u8 x) { return x != 0xFF; })) out.insert(out.end(), from, end);
    }
    return out;
  }
};

// Every frame goes on the DSP's answer to the one before (the thread sends the first): the
// file arrives whole, in order, at the DSP's pace, through several refills, and the play
// ends by itself.
TEST_F(Stream, TheAnswersCarryAPlayToItsEndAsStored) {
  std::vector<u8> voice(40 * 160 + 37);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<u8>(i * 7 % 251);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(play(voice));
  ASSERT_TRUE(dspemu::Emu::wait(
      [] {
        refill();
        return vsf_chan[2].end_play.load() != 0;
      },
      10000));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(secs, 0.6);  // 0.8 s of voice, less the DSP's 4 frames of buffer
  EXPECT_EQ(vsf_chan[2].play_pos, voice.size());
  mm_fcdTX_reset(2);
  // The voice as the DSP got it: the file, its last frame completed with silence.
  std::vector<u8> want = voice;
  want.resize(41 * 160, 0xFF);
  EXPECT_EQ(voiced(received()), want);
  ASSERT_EQ(Dapi_Destroy_Channel(2), 0);
  ASSERT_TRUE(dspemu::Emu::wait([&] { return !b.emu.saved_wavs().empty(); }, 3000));
  dspemu::Wav w;
  std::string why;
  ASSERT_TRUE(dspemu::read_wav(b.emu.saved_wavs().at(0), &w, &why)) << why;
  EXPECT_EQ(voiced(w.data), want);
  ASSERT_EQ(Dapi_Create_Channel(2), 0);
}

// A connection destroyed under a play: the stream says once that it cannot send and ends
// the play, rather than a failure line for every frame until the file runs out.
TEST_F(Stream, AStreamWithoutItsConnectionSaysSoOnceAndEnds) {
  std::vector<u8> voice(400 * 160, 0x11);
  ASSERT_NO_FATAL_FAILURE(play(voice));
  ASSERT_TRUE(dspemu::Emu::wait(
      [&] {
        refill();
        return received().size() >= 5 * 160;
      },
      3000));
  testing::internal::CaptureStdout();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Dapi_Destroy_Channel(2), 0);
  const bool ended = dspemu::Emu::wait([] { return vsf_chan[2].end_play.load() != 0; }, 5000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  mm_fcdTX_reset(2);  // the thread has left: nothing more can be printed
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_LT(took.count(), 3000);  // not the 50 s of the file
  size_t lines = 0;
  for (size_t at = out.find("Set_PassThru_CmdSynEof Fail"); at != std::string::npos;
       at = out.find("Set_PassThru_CmdSynEof Fail", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
  ASSERT_EQ(Dapi_Create_Channel(2), 0);
}

// A frame the DSP never answers holds the stream; a stop gives it up at once, nothing more
// is sent for the play, and the connection's next command goes at once, not after the
// answer's time-out.
TEST_F(Stream, AStopGivesUpAFrameThatIsNeverAnswered) {
  b.emu.add_fault({dspemu::FaultKind::silence, {DCORE_FC_SYNCEOF, std::nullopt}, 1});
  std::vector<u8> voice(400 * 160);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<u8>(0x11 + i % 97);
  ASSERT_NO_FATAL_FAILURE(play(voice));
  ASSERT_TRUE(dspemu::Emu::wait([&] { return !received().empty(); }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  mm_fcdTX_reset(2);
  ASSERT_EQ(Set_PassThru_Cmd(2, 7), 0);  // the idle mode, as every stop sends it next
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LT(took.count(), 1000);  // far below the 30 s the answer's time-out would take
  // The one frame that went is the file's first.
  EXPECT_EQ(received(), std::vector<u8>(voice.begin(), voice.begin() + 160));
  b.emu.clear_faults();
}

}  // namespace
