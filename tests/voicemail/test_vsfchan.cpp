// The channel records: the two resets, the Kebo's channel-state command with the forced
// idle of busy channels, the LEDs, and the DSP channel-mode switches as the glue fake's
// call log shows them.
#include <gmock/gmock.h>

#include "tests/link/vexil_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "platform/vmfile.h"
#include "tests/support/stored.h"

using namespace vexil;
using testing::HasSubstr;

namespace {

bool lit(u8 led) { return (host_misc_panel().led_bits & led) == 0; }  // active-low

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Channel ch as a recording: an open message file and `fill` bytes of its block.
int start_recording(int ch, const char* path, u32 fill) {
  vsf_chan_info& c = vsf_chan[ch];
  host_safe_writer harness("the test's recording file, made as the recorder makes it");
  c.fd = VmFileOpen(path, O_RDWR | O_CREAT);
  memset(c.buf_a, 0x5A, fill);
  c.buf_pos = fill;
  c.rx_flag = 1;
  c.state = VSF_CH_RECORD;
  turnon_record_led();
  return c.fd;
}

int start_playing(int ch, const char* path) {
  vsf_chan_info& c = vsf_chan[ch];
  test_write(path, "voice");
  c.fd = VmFileOpen(path, O_RDONLY);
  c.num = 7;
  c.tx_flag = 1;
  c.state = VSF_CH_PLAY;
  turnon_play_led();
  return c.fd;
}

}  // namespace

TEST_F(Vexil, TheResetsSetWhatEachPromisesAndKeepTheRest) {
  vsf_chan_info& c = vsf_chan[2];
  g_uiConId[2] = 2;
  c.tx_thread = 1;
  c.fcode = 0x9402;
  c.fd = 17;
  c.vvm_sock = c.vvm_listen_sock = 9;
  c.rec_block = 5;
  c.buf_pos = c.buf_a_len = 100;
  c.crypt = 1;
  c.crypt_seed1 = 0x1234;
  c.chg_num = 44;
  c.fb_set = 3;
  c.nand_rd_state = 5;
  gHostSpeechFrame[2].size = 160;
  snprintf(c.preamble_memo, sizeof c.preamble_memo, "%s", stored::pre(21, 3).c_str());
  NULL_DATA = 0xFF;

  init_channel_flags(2);
  EXPECT_STREQ(c.preamble_memo, "empty");
  EXPECT_EQ(c.fd, -1);
  EXPECT_EQ(c.rec_block, 16000u);
  EXPECT_EQ(c.read_block, 16000u);
  EXPECT_EQ(c.vvm_sock, 9);  // kept: the download server closes its own sockets
  EXPECT_EQ(c.vvm_listen_sock, 9);
  EXPECT_EQ(c.buf_pos, 0u);
  EXPECT_EQ(c.buf_a_len, 0u);
  EXPECT_EQ(c.crypt, 0);
  EXPECT_EQ(c.crypt_seed1, 0u);
  EXPECT_EQ(c.nand_rd_state, 0);
  EXPECT_EQ(c.tx_thread, 1);  // kept: the playback thread may still exist
  EXPECT_EQ(c.fcode, 0x9402);
  EXPECT_EQ(c.chg_num, 44);
  EXPECT_EQ(c.fb_set, 3);
  EXPECT_EQ(g_uiConId[2], 2);
  EXPECT_EQ(gHostSpeechFrame[2].size, 0);

  init_channel(2);
  EXPECT_EQ(c.vvm_sock, -1);
  EXPECT_EQ(c.vvm_listen_sock, -1);
  EXPECT_EQ(c.tx_thread, 0);
  EXPECT_EQ(c.fcode, 0x9403);
  EXPECT_EQ(g_uiConId[2], -1);
  EXPECT_EQ(gHostSpeechFrame[2].payload[0], 0xFF);  // the silence of the system's law
  EXPECT_EQ(gHostSpeechFrame[2].payload[719], 0xFF);
  EXPECT_EQ(gHostSpeechFrame[2].tail, 0);

  nand_read_op_start(2);
  EXPECT_EQ(c.nand_rd_state, 1);
  init_channel(8);  // no such channel: nothing happens
  init_channel_flags(-1);
}

TEST_F(Vexil, ChannelStateAnswersAndForcesBusyChannelsIdle) {
  // 0 idle both sides; 1 records and 2 plays while the Kebo says idle; 3 plays and the Kebo
  // says busy; 4 idle here, busy there; 5 plays on, so the play LED stays.
  const int rec_fd = start_recording(1, stored::usr(21, 5), 1234);
  const int play_fd = start_playing(2, stored::usr(21, 6));
  start_playing(3, stored::usr(21, 7));
  start_playing(5, stored::usr(21, 8));
  ASSERT_TRUE(lit(LED_RECORD) && lit(LED_PLAY));

  command(0x02, {1, 1, 1, 2, 3, 2, 1, 1, 1, 1});  // two bytes past the 8 channels
  const auto ev = sent(0x02);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].callid(), id_bytes(g_call_id[0]));
  EXPECT_EQ(ev[0].body(), (Bytes{1, 1, 1, 2, 1, 2, 1, 1}));

  // The recording kept its partly filled block and was closed.
  EXPECT_FALSE(fd_open(rec_fd));
  EXPECT_EQ(test_read(stored::usr(21, 5)), std::string(1234, '\x5A'));
  EXPECT_FALSE(fd_open(play_fd));
  for (int ch : {1, 2}) {
    EXPECT_EQ(vsf_chan[ch].state, VSF_CH_IDLE) << ch;
    EXPECT_EQ(vsf_chan[ch].fd, -1) << ch;
    EXPECT_EQ(vsf_chan[ch].rx_flag | vsf_chan[ch].tx_flag, 0) << ch;
  }
  EXPECT_EQ(vsf_chan[3].state, VSF_CH_PLAY);
  EXPECT_FALSE(lit(LED_RECORD));
  EXPECT_TRUE(lit(LED_PLAY));  // channels 3 and 5 still play

  // A short body answers for the channels it names; the rest of the 8 bytes are 0.
  command(0x02, {1, 1, 1, 1, 1});
  EXPECT_EQ(sent(0x02).at(0).body(), (Bytes{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(lit(LED_PLAY));  // channel 5 was not named
  vsf_chan[5].state = VSF_CH_IDLE;
  turnoff_play_led();
  EXPECT_FALSE(lit(LED_PLAY));
}

TEST_F(Vexil, ModeSwitchesSendTheirRowsWithTheLawOfTheNation) {
  fd_mute = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
  host_dev_ioctl(fd_mute, MISC_PROMPT_MUTE, nullptr);
  g_uiConId[4] = 4;
  struct Case {
    u16 nation;
    u16 rec, vop4, vop5;
  } cases[] = {{0x1FFF, 0x401, 0x400, 0x410}, {0x82FF, 0x501, 0x500, 0x510}};
  for (const Case& c : cases) {
    g_nation = c.nation;
    glue_fake::clear_calls();
    EXPECT_EQ(set_channel_mode_to_record(4), 0);
    EXPECT_EQ(g_wPacket_Mode_Fifo4[4], c.rec);
    EXPECT_EQ(g_wPacket_Mode_Fifo5[4], c.rec);
    write_prompt_start(4, 1);
    EXPECT_EQ(set_channel_mode_vop(4), 0);
    EXPECT_EQ(host_misc_panel().mute_bits & 0x10, 0);
    EXPECT_EQ(g_wPacket_Mode_Fifo4[4], c.vop4);
    EXPECT_EQ(g_wPacket_Mode_Fifo5[4], c.vop5);
    EXPECT_EQ(set_channel_to_idle_mode(4), 0);
    EXPECT_EQ(glue_fake::calls(), (std::vector<std::string>{"pt 4 0 9400", "pt 4 0 9400", "pt 4 0 8000"}));
    // Rows 14 and 40 carry the mode words.
    auto word = [](int row, int at) { return g_stPassThruCmds[row].block[at] | g_stPassThruCmds[row].block[at + 1] << 8; };
    EXPECT_EQ(word(14, 8), c.rec);
    EXPECT_EQ(word(40, 8), c.vop4);
    EXPECT_EQ(word(40, 10), c.vop5);
  }

  // Flow control writes row 41's word at block byte 8; the indication response the
  // channel's function code at block byte 4 of row 15.
  auto word = [](int row, int at) { return g_stPassThruCmds[row].block[at] | g_stPassThruCmds[row].block[at + 1] << 8; };
  glue_fake::clear_calls();
  set_flow_control_enable(4);
  EXPECT_EQ(word(41, 8), 1);
  set_flow_control_disable(4);
  EXPECT_EQ(word(41, 8), 0);
  vsf_chan[4].fcode = 0x9402;
  send_indication_response_data(4);
  EXPECT_EQ(word(15, 4), 0x9402);
  EXPECT_EQ(glue_fake::calls(), (std::vector<std::string>{"pt 4 0 9404", "pt 4 0 9404", "pt 4 0 9402"}));

  // No voice path: refused, nothing sent.
  glue_fake::clear_calls();
  EXPECT_EQ(set_channel_mode_to_record(5), -1);
  EXPECT_TRUE(glue_fake::calls().empty());
}

TEST_F(Vexil, BusyAndIdleByHandCountsAndTheStateView) {
  EXPECT_EQ(how_many_idle_ch(), 8);
  EXPECT_EQ(vsf_check_all_ch_idle(), 0);
  vsf_set_channel_busy(0, 1);
  vsf_set_channel_busy(1, 2);
  vsf_set_channel_busy(2, 3);  // no such kind
  EXPECT_EQ(how_many_idle_ch(), 6);
  EXPECT_EQ(vsf_check_all_ch_idle(), 1);
  EXPECT_TRUE(lit(LED_PLAY) && lit(LED_RECORD));
  console_output();
  vsf_display_channel_state();
  const std::string view = console_output();
  EXPECT_THAT(view, HasSubstr(" - channel[1] state -> play state\r\n"));
  EXPECT_THAT(view, HasSubstr(" - channel[2] state -> record state\r\n"));
  EXPECT_THAT(view, HasSubstr(" - channel[3] state -> idle state\r\n"));

  vsf_set_channel_idle(1, 2);
  EXPECT_FALSE(lit(LED_RECORD));
  EXPECT_THAT(console_output(), HasSubstr(" - set channel[1] to be [IDLE] state -\r\n"));
  vsf_set_channel_idle(0, 4);  // no such kind: still playing
  EXPECT_EQ(vsf_chan[0].state, VSF_CH_PLAY);
  vsf_set_channel_idle(0, 1);
  EXPECT_FALSE(lit(LED_PLAY));
  EXPECT_EQ(how_many_idle_ch(), 8);
}
