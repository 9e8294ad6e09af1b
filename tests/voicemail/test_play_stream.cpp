// The voice-frame stream of one channel, stepped frame by frame: every file length and
// buffer switch carries the file's voice exactly once, frames are numbered and sized right,
// a DSP faster than the refills gets silence (never a stale buffer), prompts of the other
// law are converted but their pad is not, and pause, rewind and forward move the stream,
// a second move during the refill's read for the first included.
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/stored.h"
#include "tests/voicemail/play_fixture.h"

using namespace play;

namespace {

// A system greeting of the given content, opened and started on the channel.
void greeting(Play& t, int ch, u16 num, const std::string& content) {
  char path[40];
  snprintf(path, sizeof path, "%s", stored::sys(1, num).c_str());
  test_write(path, content);
  t.connect(ch);
  set_channel_flag_to_play(ch, MSG_TYPE_SYS_GREETING, 1, num);
  vsf_chan[ch].num = num;
}

}  // namespace

TEST_F(Play, EveryLengthAndBufferSwitchCarriesTheFileOnce) {
  struct Case {
    const char* name;
    size_t len;
    int refill;  // frames between refills
  };
  const Case cases[] = {
      {"one short frame", 100, 40},
      {"one frame", 160, 40},
      {"frames and a tail", 160 * 50 + 37, 40},
      {"one block", 16000, 40},
      {"three blocks and a byte", 3 * 16000 + 1, 40},
      {"three blocks and a byte, a fast DSP", 3 * 16000 + 1, 400},
      {"a block at a refill per frame", 16000, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int ch = 3;
    init_channel(ch);
    g_frames.clear();
    const std::string file = pattern(k.len, 7);
    greeting(*this, ch, 21, file);
    begin(ch);
    const int n = run(ch, k.refill);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(same_voice(voice(), file));
    // Numbered by the counter before each frame, all of the connection's size.
    for (size_t i = 0; i < g_frames.size(); ++i) {
      EXPECT_EQ(g_frames[i].byte_pos, i * 160) << i;
      EXPECT_EQ(g_frames[i].flag, 1);
      EXPECT_EQ(g_frames[i].size, 160);
      EXPECT_EQ(g_frames[i].row_total, 180);
    }
    // The last voice frame is completed with silence; at real time nothing else is.
    size_t voiced = 0;
    for (const Frame& f : g_frames) voiced += f.payload[0] != NULL_DATA;
    if (k.refill <= 40) {
      EXPECT_EQ(voiced, (k.len + 159) / 160);
    }
    EXPECT_EQ(vsf_chan[ch].play_pos, k.len);
    VmFileClose(vsf_chan[ch].fd);
    vsf_chan[ch].fd = -1;
  }
}

TEST_F(Play, AnEmptyFileEndsThePlayAtItsFirstRead) {
  greeting(*this, 1, 5, "");
  begin(1);  // prints "[VSF] ch(1), Play start failed" on the standard output
  EXPECT_EQ(vsf_chan[1].nand_rd_state, 8);
  EXPECT_EQ(mm_fcdTX(1), 0);
  EXPECT_TRUE(g_frames.empty());
}

TEST_F(Play, AFastDspGetsSilenceUntilTheOtherBufferIsFilled) {
  const std::string file = pattern(3 * 16000, 1);
  greeting(*this, 2, 9, file);
  begin(2);
  process_NAND_read(2);  // B read: state 3
  // Play A and B without a refill of A: B used up in state 5 gives silence.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(mm_fcdTX(2), 1);
  EXPECT_EQ(vsf_chan[2].nand_rd_state, 5);
  EXPECT_TRUE(same_voice(voice(), file.substr(0, 32000)));
  const size_t before = g_frames.size();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(mm_fcdTX(2), 1);
  for (size_t i = before; i < g_frames.size(); ++i)
    EXPECT_EQ(g_frames[i].payload, std::vector<u8>(160, NULL_DATA));
  // The refill comes: the stream goes on where it was.
  run(2, 40, 100000, 1);
  EXPECT_TRUE(same_voice(voice(), file));
}

TEST_F(Play, PromptsOfTheOtherLawAreConvertedButNotTheirPad) {
  struct Case {
    const char* name;
    u16 nation;
    u8 law;  // the prompt set's law: 129 A-law, 128 mu-law
    u8 silence;
    bool converted;
    bool a_to_u;
  };
  const Case cases[] = {
      {"A-law set, mu-law system", 0x1FFF, 129, 0xFF, true, true},
      {"mu-law set, A-law system", 0x0082, 128, 0xD5, true, false},
      {"A-law set, A-law system", 0x0082, 129, 0xD5, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    init_channel(4);
    g_frames.clear();
    g_nation = k.nation;
    NULL_DATA = k.silence;
    g_ppt_pcm_type[2] = k.law;
    const std::string file = pattern(200, 3);
    test_write(stored::ppt(3, 44), file);
    connect(4);
    set_channel_flag_to_play(4, MSG_TYPE_PROMPT, 3, 44);
    begin(4);
    run(4);
    ASSERT_EQ(g_frames.size(), 2u);
    for (size_t i = 0; i < 200; ++i) {
      const u8 b = static_cast<u8>(file[i]);
      EXPECT_EQ(g_frames[i / 160].payload[i % 160], k.converted ? (k.a_to_u ? ConvertAtoUlaw(b) : ConvertUtoAlaw(b)) : b) << i;
    }
    for (size_t i = 40; i < 160; ++i) EXPECT_EQ(g_frames[1].payload[i], k.silence) << i;
    VmFileClose(vsf_chan[4].fd);
    vsf_chan[4].fd = -1;
  }
}

TEST_F(Play, PauseHoldsThePositionAndResumeGoesOnContiguously) {
  const std::string file = pattern(40000, 2);
  greeting(*this, 0, 3, file);
  begin(0);
  run(0, 40, 30);  // 30 frames
  EXPECT_EQ(vsf_chan[0].play_pos, 30u * 160);
  cmd(0, 0xB3, {1});
  const size_t at = g_frames.size();
  run(0, 40, 50, 30);
  for (size_t i = at; i < g_frames.size(); ++i) EXPECT_EQ(g_frames[i].payload, std::vector<u8>(160, NULL_DATA));
  EXPECT_EQ(vsf_chan[0].play_pos, 30u * 160);
  cmd(0, 0xB3, {0});
  // A pause that comes while a voice frame is on its way to the DSP: the frame went, so the
  // position counts it (else a later rewind or forward lands a frame off).
  vsf_set_synceof_send([](int ch, int type) {
    vsf_chan[ch].paused = 1;
    return capture(ch, type);
  });
  ASSERT_EQ(mm_fcdTX(0), 1);
  vsf_set_synceof_send(capture);
  EXPECT_EQ(vsf_chan[0].play_pos, 31u * 160);
  cmd(0, 0xB3, {0});
  run(0, 40, 100000, 51);
  EXPECT_TRUE(same_voice(voice(), file));
}

TEST_F(Play, RewindAndForwardMoveTheStreamBySecondsAndStopAtTheEnds) {
  // A plain message, 10 s of voice after its header.
  const std::string v = pattern(80000, 4);
  test_write(stored::usr(21, 12), header("empty") + v);
  connect(5);
  cmd(5, 0xA3, play_body(1, 12, 0));
  ASSERT_EQ(vsf_chan[5].play_pos, stored::kHeader);
  begin(5);
  run(5, 40, 150);  // 3 s
  EXPECT_EQ(vsf_chan[5].play_pos, stored::kHeader + 24000);

  // 5 s back from 3 s in: the start of the voice.
  cmd(5, 0xB4, {5});
  run(5, 40, 151, 150);
  EXPECT_EQ(vsf_chan[5].play_pos, stored::kHeader);
  EXPECT_EQ(vsf_chan[5].nand_rd_state, VSF_RD_SEEK);
  size_t at = g_frames.size();
  process_NAND_read(5);  // the main loop seeks and reads
  run(5, 40, 161, 151);
  EXPECT_TRUE(same_voice(voice(at), v.substr(0, 1600)));

  // 2 s forward from 10 frames in.
  cmd(5, 0xB5, {2});
  run(5, 40, 162, 161);
  EXPECT_EQ(vsf_chan[5].play_pos, stored::kHeader + 1600 + 160 + 16000);
  at = g_frames.size();
  process_NAND_read(5);
  run(5, 40, 172, 162);
  EXPECT_TRUE(same_voice(voice(at), v.substr(1760 + 16000, 1600)));

  // Forward past the end stops at flen (the literal cap of the message's voice length).
  cmd(5, 0xB5, {60});
  run(5, 40, 173, 172);
  EXPECT_EQ(vsf_chan[5].play_pos, vsf_chan[5].flen);

  // 0 seconds: nothing asked, the line printed.
  console_output();
  cmd(5, 0xB4, {0});
  EXPECT_EQ(vsf_chan[5].rew_req, 0);
  EXPECT_EQ(console_output(), "--> rewind cmd ignored, time is 0\r\n");
}

TEST_F(Play, RewindDuringAPreambleStopsAtItsStart) {
  test_write(stored::usr(21, 13), header(stored::pre(21, 13)) + pattern(8000, 1));
  test_write(stored::pre(21, 13), pattern(40000, 9));
  connect(6);
  cmd(6, 0xA3, play_body(1, 13, 0));
  ASSERT_EQ(vsf_chan[6].preamble_on, 1);
  begin(6);
  run(6, 40, 150);
  EXPECT_EQ(vsf_chan[6].play_pos, 24000u);
  cmd(6, 0xB4, {5});
  run(6, 40, 151, 150);
  EXPECT_EQ(vsf_chan[6].play_pos, 0u);
}

TEST_F(Play, RandomAccessTakesSecondsAndTenthsAndResumes) {
  const std::string v = pattern(80000, 4);
  test_write(stored::usr(21, 14), header("empty") + v);
  connect(7);
  cmd(7, 0xA3, play_body(1, 14, 0));
  begin(7);
  run(7, 40, 20);
  cmd(7, 0xB3, {1});
  g_oSystem = 9;  // a command of the Dru system
  // Forward 2.5 s: two whole seconds; the pause ends.
  cmd(7, 0xBC, {1, 0, 0, 0, 2, 5});
  EXPECT_EQ(vsf_chan[7].paused, 0);
  EXPECT_EQ(vsf_chan[7].fwd_req, 1);
  EXPECT_EQ(vsf_chan[7].move_sec, 2);
  EXPECT_NE(console_output().find("[VSF]   - ch(7) random access (FF), 2.5 sec\r\n"), std::string::npos);
  // A move longer than a byte goes as far as a byte holds, not round.
  cmd(7, 0xBC, {0, 0, 0, 0x01, 0x2C, 0});  // 300 s back
  EXPECT_EQ(vsf_chan[7].move_sec, 255);
  cmd(7, 0xBC, {0, 0, 0, 0, 0, 9});  // 0.9 s: nothing
  EXPECT_NE(console_output().find("--> rewind cmd ignored, time is 0\r\n"), std::string::npos);
}

// A move that comes while the refill reads for the one before it is not lost: the refill
// reads again from the last move's position, and the stream plays from there. The second
// move is made (a forward command and the stream's next frame) from inside the refill's
// read of the file.
namespace {
int g_moveFd = -1;  // the played file while the injection is armed
std::vector<u32> g_readAt;  // the file position of each read of it
ssize_t read_with_a_move(int fd, void* buf, size_t len) {
  if (fd == g_moveFd) {
    g_readAt.push_back(static_cast<u32>(lseek(fd, 0, SEEK_CUR)));
    if (g_readAt.size() == 1) {
      const u8 fwd[] = {0xB5, 0, 1, 1};  // forward 1 s, as the command reaches its handler
      vsf_dvu_play_msg_fwd(5, fwd);
      mm_fcdTX(5);
    }
  }
  return ::read(fd, buf, len);
}
constexpr host_io_ops kMoveDuringRead{read_with_a_move, nullptr, nullptr};
}  // namespace

TEST_F(Play, AMoveDuringTheRefillsReadForAnotherIsPlayed) {
  const std::string v = pattern(80000, 4);  // 10 s of voice
  test_write(stored::usr(21, 12), header("empty") + v);
  connect(5);
  cmd(5, 0xA3, play_body(1, 12, 0));
  begin(5);
  run(5, 40, 150);  // 3 s
  cmd(5, 0xB4, {2});
  run(5, 40, 151, 150);
  const u32 first = vsf_chan[5].play_pos;
  ASSERT_EQ(first, stored::kHeader + 24000 + 160 - 16000);
  ASSERT_EQ(vsf_chan[5].nand_rd_state, VSF_RD_SEEK);

  g_moveFd = vsf_chan[5].fd;
  g_readAt.clear();
  host_set_io(&kMoveDuringRead);
  process_NAND_read(5);
  host_set_io(nullptr);
  g_moveFd = -1;
  const u32 second = first + 8000;
  EXPECT_EQ(vsf_chan[5].play_pos, second);
  EXPECT_EQ(g_readAt, (std::vector<u32>{first, second}));
  EXPECT_EQ(vsf_chan[5].nand_rd_state, 2);
  const size_t at = g_frames.size();
  run(5, 40, 162, 152);
  EXPECT_TRUE(same_voice(voice(at), v.substr(second - stored::kHeader, 1600)));
}
