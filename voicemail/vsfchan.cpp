// The channel records: their two resets, channel counts, the play and record LEDs, the
// DSP channel-mode switches, the Kebo's channel-state command and the forced idle.
//
// Main thread: commands, resets, mode switches (each mode switch blocks until the DSP
// answers). The playback threads, the record-stop thread and the DSP receive thread only
// meet the records through their atomic hand-off flags. Limits: 8 channels; a channel-state
// body is read for 8 channels at most.
#include "voicemail/vsf.h"

#include <cstring>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/vmfile.h"

vsf_chan_info vsf_chan[VSF_CH_COUNT];
host_speech_frame gHostSpeechFrame[VSF_CH_COUNT];
std::atomic<u32> g_total_fnum[VSF_CH_COUNT];

namespace {

constexpr u16 kNationMuLaw = 0x1FFF;

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }

// The fields both resets set; `full` is init_channel, else init_channel_flags.
void reset(vsf_chan_info& c, bool full) {
  c.pack = 0;
  c.req_mtype = c.mtype = c.ncode = 0;
  c.num = 0;
  memset(c.fname, 0, sizeof c.fname);
  c.fd = -1;
  c.flen = 0;
  c.nand_id = 0;
  memset(c.callee_str, 0, sizeof c.callee_str);
  memset(c.caller_str, 0, sizeof c.caller_str);
  memset(c.cli_info, 0, sizeof c.cli_info);
  memset(c.preamble_memo, 0, sizeof c.preamble_memo);
  memcpy(c.preamble_memo, "empty", 5);
  c.rec_day = c.rec_month = c.rec_year = c.rec_wday = 0;
  c.rec_hour = c.rec_min = c.rec_sec = 0;
  c.msg_status = 0;
  c.callee = c.caller = 0;
  c.preamble_on = c.moh_loop = 0;
  c.ppt_idx = c.ppt_cnt = 0;
  c.ppt_list[0] = 0;
  c.rx_flag = 0;
  c.tx_flag = 0;
  c.state = VSF_CH_IDLE;
  c.frame_len = c.frame_cnt = 0;
  c.rec_stop_req = 0;
  c.multi_lang = 0;
  c.paused = 0;
  c.play_pos = 0;
  c.rec_block = c.read_block = VSF_BLOCK_SIZE;
  c.rec_start_pend = 0;
  c.play_start_pend = 0;
  if (full) {
    c.tx_thread = 0;
    c.fcode = 0x9403;
    // Later the download server's own, under its lock: a reset after a delete or a play
    // must not drop (and leak) the socket of a download in progress.
    c.vvm_listen_sock = c.vvm_sock = -1;
  } else {
    c.buf_a_len = c.buf_pos = 0;
    c.crypt = c.crypt_ch = 0;
    c.crypt_seed1 = c.crypt_seed2 = 0;
  }
}

bool any_in_state(u8 state) {
  for (const vsf_chan_info& c : vsf_chan)
    if (c.state == state) return true;
  return false;
}

// The pass-through rows hold their parameters little-endian.
void put_le16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

bool mu_law_nation() { return g_nation == kNationMuLaw; }


}  // namespace

// ---- resets ---------------------------------------------------------------------------------

namespace {

void reset_frame(int ch) {
  host_speech_frame& f = gHostSpeechFrame[ch];
  f.byte_pos = 0;
  f.flag = 0;
  f.size = 0;
  memset(f.payload, NULL_DATA, sizeof f.payload);
  f.tail = 0;
}

}  // namespace

void init_channel(int ch) {
  if (!valid(ch)) return;
  reset(vsf_chan[ch], true);
  g_uiConId[ch] = -1;
  reset_frame(ch);
  nand_read_op_init(ch);
}

void init_channel_flags(int ch) {
  if (!valid(ch)) return;
  reset(vsf_chan[ch], false);
  reset_frame(ch);
  nand_read_op_init(ch);
}

void nand_read_op_init(int ch) {
  if (!valid(ch)) return;
  vsf_chan[ch].nand_rd_state = 0;
  vsf_chan[ch].nand_rd_result = 0;
}

void nand_read_op_start(int ch) {
  if (!valid(ch)) return;
  nand_read_op_init(ch);
  vsf_chan[ch].nand_rd_state = 1;
}

// ---- counts and LEDs ------------------------------------------------------------------------

int how_many_idle_ch(void) {
  int n = 0;
  for (const vsf_chan_info& c : vsf_chan)
    if (c.state == VSF_CH_IDLE) ++n;
  return n;
}

int vsf_check_all_ch_idle(void) { return how_many_idle_ch() == VSF_CH_COUNT ? 0 : 1; }

void turnoff_play_led(void) {
  if (!any_in_state(VSF_CH_PLAY)) WriteLED(LED_PLAY, 0);
}

void turnoff_record_led(void) {
  if (!any_in_state(VSF_CH_RECORD)) WriteLED(LED_RECORD, 0);
}

void turnon_play_led(void) { WriteLED(LED_PLAY, 1); }
void turnon_record_led(void) { WriteLED(LED_RECORD, 1); }

// ---- DSP channel modes ----------------------------------------------------------------------

int set_channel_to_idle_mode(int ch) { return Set_PassThru_Cmd(ch, 7); }

int set_channel_mode_vop(int ch) {
  if (!valid(ch)) return -1;
  write_prompt_start(static_cast<u8>(ch), 0);
  const u16 law = mu_law_nation() ? 0x400 : 0x500;
  g_wPacket_Mode_Fifo5[ch] = law | 0x10;
  g_wPacket_Mode_Fifo4[ch] = law;
  return Set_PassThru_Cmd(ch, 40);
}

int set_channel_mode_to_record(int ch) {
  if (!valid(ch)) return -1;
  const u16 mode = mu_law_nation() ? 0x401 : 0x501;
  g_wPacket_Mode_Fifo4[ch] = mode;
  g_wPacket_Mode_Fifo5[ch] = mode;
  return Set_PassThru_Cmd(ch, 14);
}

namespace {

int flow_control(int ch, u16 on) {
  put_le16(g_stPassThruCmds[41].block + 8, on);
  return Set_PassThru_Cmd(ch, 41);
}

}  // namespace

int set_flow_control_enable(int ch) { return flow_control(ch, 1); }
int set_flow_control_disable(int ch) { return flow_control(ch, 0); }

int send_indication_response_data(int ch) {
  if (!valid(ch)) return -1;
  put_le16(g_stPassThruCmds[15].block + 4, vsf_chan[ch].fcode);
  return Set_PassThru_Cmd_ind(ch, 15);
}

// ---- channel states -------------------------------------------------------------------------

bool vsf_chan_taken(int ch) {
  if (!valid(ch)) return false;
  const vsf_chan_info& c = vsf_chan[ch];
  return c.state != VSF_CH_IDLE || c.play_start_pend || c.rec_start_pend;
}

int process_channel_state(u16 len, const u8* states) {
  u8 answer[VSF_CH_COUNT] = {};
  // Only 8 channels exist: a longer body is read for those and the answer stays 8 bytes.
  const int n = states == nullptr ? 0 : (len < VSF_CH_COUNT ? len : VSF_CH_COUNT);
  // A play or record waiting for its start in the main loop's slot is busy like one that
  // runs: an answer of idle is followed by nothing on the channel.
  for (int i = 0; i < n; ++i) {
    const u8 k = states[i];
    if (k == 1) {  // idle for the Kebo
      if (vsf_chan_taken(i)) init_vsf_chan_state(i);
      answer[i] = 1;
    } else {
      answer[i] = vsf_chan_taken(i) ? k : 1;
    }
  }
  send_event_to_kebo(0, 2, sizeof answer, answer);
  return 0;
}

void init_vsf_chan_state(int ch) {
  if (!valid(ch)) return;
  const vsf_chan_info& c = vsf_chan[ch];
  switch (c.state) {
    case VSF_CH_PLAY:
      vsf_remove_play_lock_state(ch);
      break;
    case VSF_CH_RECORD:
      vsf_remove_record_lock_state(ch);
      break;
    default:
      // Accepted and not yet begun: it would start in the channel's next slot.
      if (c.play_start_pend) vsf_remove_play_lock_state(ch);
      else if (c.rec_start_pend) vsf_remove_record_lock_state(ch);
      break;
  }
}

void vsf_end_on_path_loss(int ch) {
  if (!valid(ch)) return;
  vsf_end_record_on_path_loss(ch);
  vsf_end_play_on_path_loss(ch);
}

// The play's own stop: its thread has left before the file closes.
void vsf_remove_play_lock_state(int ch) { vsf_stop_play(ch); }

void vsf_remove_record_lock_state(int ch) {
  if (!valid(ch)) return;
  // The partly filled block is voice the caller left: kept, as every record end keeps it.
  vsf_rec_end(ch, false);
  init_channel_flags(ch);
  turnoff_record_led();
}

void vsf_set_channel_busy(int ch, int kind) {
  if (!valid(ch)) return;
  if (kind == 1) {
    vsf_chan[ch].state = VSF_CH_PLAY;
    turnon_play_led();
    mt_printf(" - set channel[%d] to be [PLAY] state -\r\n\r\n", ch);
  } else if (kind == 2) {
    vsf_chan[ch].state = VSF_CH_RECORD;
    turnon_record_led();
    mt_printf(" - set channel[%d] to be [RECORD] state -\r\n\r\n", ch);
  }
}

void vsf_set_channel_idle(int ch, int kind) {
  if (!valid(ch) || (kind != 1 && kind != 2)) return;
  vsf_chan[ch].state = VSF_CH_IDLE;
  if (kind == 1) turnoff_play_led();
  else turnoff_record_led();
  mt_printf(" - set channel[%d] to be [IDLE] state -\r\n\r\n", ch);
}

void vsf_display_channel_state(void) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    switch (vsf_chan[ch].state) {
      case VSF_CH_IDLE:
        mt_printf(" - channel[%d] state -> idle state\r\n\r\n", ch + 1);
        break;
      case VSF_CH_PLAY:
        mt_printf(" - channel[%d] state -> play state\r\n\r\n", ch + 1);
        break;
      case VSF_CH_RECORD:
        mt_printf(" - channel[%d] state -> record state\r\n\r\n", ch + 1);
        break;
      default:
        break;
    }
  }
}
