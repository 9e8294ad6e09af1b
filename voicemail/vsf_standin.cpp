// Stand-in for the voice-mail engine until it is built: the channel records with their
// resets, LEDs and mode switches are kept as the engine keeps them, but nothing is played,
// recorded or stored; the command handlers only note their call in the stand-ins' log. The
// NAND check reads the mount table as the engine will.
#include "voicemail/vsf.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/standin.h"
#include "platform/vmfile.h"

std::atomic<u8> nand22_exist{0};
std::atomic<u8> nand31_exist{0};
std::atomic<u8> g_endless_play{0};
std::atomic<int> g_endless_cnt{0};
vsf_chan_info vsf_chan[VSF_CH_COUNT];
std::atomic<u8> g_udtrace[VSF_CH_COUNT];
std::atomic<u8> g_udSPU[VSF_CH_COUNT];
std::atomic<u32> g_total_fnum[VSF_CH_COUNT];

namespace {

std::atomic<u8> g_cryptMode{0};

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
  c.vvm_listen_sock = c.vvm_sock = -1;
  c.rec_block = c.read_block = VSF_BLOCK_SIZE;
  c.rec_start_pend = 0;
  c.play_start_pend = 0;
  c.nand_rd_state = 0;
  c.nand_rd_result = 0;
  if (full) {
    c.tx_thread = 0;
    c.fcode = 0x9403;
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

}  // namespace

int RecordThreadStart(void) { return 0; }
void get_vm_enc_key(void) {}

void check_NAND_exist(void) {
  if (g_oboard_type != 1) return;
  mt_printf("Checking NAND devices ...\r\n");
  nand22_exist = 0;
  nand31_exist = 0;
  FILE* f = host_fopen("/proc/mounts", "r");
  if (f == nullptr) return;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strstr(line, "mtdblock6")) nand22_exist = 1;
    if (strstr(line, "mtdblock7")) {
      nand31_exist = 1;
      break;
    }
  }
  fclose(f);
}

void test_endless_play(void) {}
void check_fcdTxRx_reset(void) {}
void ch_based_record_start(u32) {}
void ch_based_play_start(u32) {}
void process_NAND_read(u32) {}
void flash_mem_full_check(void) {}
void display_current_memory(void) {}
int find_highestfreenand(void) { return 0; }
void display_vsfchaninfo(void) {}
void display_vsfchanstat(void) {}
void sorn_show_prompt_ver(void) {}

// ---- channel records -----------------------------------------------------------------

void init_channel(int ch) {
  if (!valid(ch)) return;
  reset(vsf_chan[ch], true);
  g_uiConId[ch] = -1;
}

void init_channel_flags(int ch) {
  if (valid(ch)) reset(vsf_chan[ch], false);
}

int set_channel_mode_vop(int ch) {
  write_prompt_start(static_cast<u8>(ch), 0);
  return Set_PassThru_Cmd(ch, 40);
}

int set_channel_to_idle_mode(int ch) { return Set_PassThru_Cmd(ch, 7); }

void mm_fcdTX_reset(int ch) {
  if (valid(ch)) vsf_chan[ch].tx_thread = 0;  // no playback threads are started here
}

int file_write_vm_message(int ch, int fd, u32 count, const u8* buffer) {
  standin_note("file_write_vm_message %d %u", ch, count);
  if (fd < 0 || buffer == nullptr) return -1;
  return static_cast<int>(write(fd, buffer, count));
}

void turnoff_play_led(void) {
  if (!any_in_state(VSF_CH_PLAY)) WriteLED(LED_PLAY, 0);
}

void turnoff_record_led(void) {
  if (!any_in_state(VSF_CH_RECORD)) WriteLED(LED_RECORD, 0);
}

u8 rdCryptMode(void) { return g_cryptMode; }
void wrCryptMode(u8 mode) { g_cryptMode = mode; }
int is_VmFileProcess(void) { return 0; }

u8 vmFileCrypt(u8 mode) {
  standin_note("vmFileCrypt %u", mode);
  return 0;
}

// ---- command handlers ------------------------------------------------------------------

#define NOTE_CMD(name)                    \
  int name(int ch, const u8*) {           \
    standin_note(#name " %d", ch);        \
    return 0;                             \
  }

NOTE_CMD(check_message_exist)
NOTE_CMD(record_start)
NOTE_CMD(record_stop)
NOTE_CMD(play_start)
NOTE_CMD(play_stop)
NOTE_CMD(delete_msg)
NOTE_CMD(moh_play_start)
NOTE_CMD(preamble_record_start)
NOTE_CMD(preamble_record_stop)
NOTE_CMD(sorn_send_msg_to_vp)
NOTE_CMD(sorn_change_msg_info)
NOTE_CMD(del_msg_of_station)
NOTE_CMD(vsf_dvu_play_pause)
NOTE_CMD(vsf_dvu_play_msg_rew)
NOTE_CMD(vsf_dvu_play_msg_fwd)
NOTE_CMD(cdn_record_start)
NOTE_CMD(cdn_record_stop)
NOTE_CMD(cdn_play_start)
NOTE_CMD(cdn_play_stop)
NOTE_CMD(cdn_delete_message)
NOTE_CMD(random_access_msg)
NOTE_CMD(sorn_delete_all_usr)

int process_channel_state(u16 len, const u8*) {
  standin_note("process_channel_state %u", len);
  return 0;
}

int check_2277_compatibility(const u8* cmd) {
  standin_note("check_2277_compatibility %02x", cmd ? cmd[0] : 0);
  return 0;
}

int check_system_greeting(int ch) {
  standin_note("check_system_greeting %d", ch);
  return 0;
}

int mem_full_check(int ch) {
  standin_note("mem_full_check %d", ch);
  return 0;
}

int delete_all_usr_msg(void) {
  standin_note("delete_all_usr_msg");
  return 0;
}

int check_current_memory(int ch) {
  standin_note("check_current_memory %d", ch);
  return 0;
}

int sorn_delete_vp_msg(int ch, const u8*, u16 len) {
  standin_note("sorn_delete_vp_msg %d %u", ch, len);
  return 0;
}

int sorn_ko_specific(const u8*, u16 len) {
  standin_note("sorn_ko_specific %u", len);
  return 0;
}

int sorn_delete_all_sg(int ch) {
  standin_note("sorn_delete_all_sg %d", ch);
  return 0;
}

// ---- used by message delivery ------------------------------------------------------------
// Stand-ins until message-file encryption is built: files are read as stored, no plain
// copies are made.

int how_many_idle_ch(void) {
  int n = 0;
  for (const vsf_chan_info& c : vsf_chan)
    if (c.state == VSF_CH_IDLE) ++n;
  return n;
}

void change_logical_to_string(u32 bcd, char* text) {
  int k = 0;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const u32 d = (bcd >> shift) & 0xF;
    if (d >= 1 && d <= 9) text[k++] = static_cast<char>('0' + d);
    else if (d == 10) text[k++] = '0';
    else if (d == 11) text[k++] = '*';
    else if (d == 12) text[k++] = '#';
  }
  text[k] = '\0';
}

int file_read_vm_header(int, int fd, u8* hdr) {
  if (lseek(fd, 0, SEEK_SET) != 0) return -1;
  return VmFileRead(fd, 132, hdr);
}

int decrypt_vm2file(int kind, int fd, int, int pre, u8* hdr) {
  standin_note("decrypt_vm2file %d", kind);
  if (pre == 1) {
    lseek(fd, 0, SEEK_SET);
    return fd;
  }
  file_read_vm_header(0, fd, hdr);
  lseek(fd, 132, SEEK_SET);
  return fd;
}

int decrypt_vm_data(int, int fd, u32, int len, u8* buf) { return VmFileRead(fd, static_cast<unsigned>(len), buf); }

void del_decrypt_vm(int kind) { standin_note("del_decrypt_vm %d", kind); }

void set_vm_crypt_sequence(int, int, u32) {}
