// The command side of playing: the play commands of the main control module (message,
// greeting, directory-name greeting, music on hold), opening the file with its partition
// probes, preamble and fallback prompts, the deferred start in the main loop's channel
// slot, the next-file steps the playback thread takes at the end of a file, the end of a
// play with its events, the stops, and pause, rewind, forward and random access.
//
// Commands, the deferred start, the end and the stops run in the main thread; the
// next-file steps in the channel's playback thread (vsftx.cpp), which owns the file from
// the start until it leaves. Limits: 8 channels; file names of 40 bytes.
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"
#include "voicemail/vsf_voicepath.h"

std::atomic<u32> test_flag_play{0};

namespace {

constexpr u16 kMohFirst = 1, kMohLast = 202;
constexpr u16 kPromptNoGreeting = 80;    // fallback when the greeting's own prompt is missing
constexpr u16 kPromptGreeting1 = 601;    // fallback prompt of the first user greeting
constexpr u16 kPromptGreetingBase = 600; // + index for greetings 2-4

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }
bool dru() { return g_oSystem == 9; }

u16 body_len(const u8* cmd) { return static_cast<u16>(cmd[1] << 8 | cmd[2]); }

// A command body shorter than its fixed fields touches nothing.
bool long_enough(const u8* cmd, u16 need, const char* what) {
  if (cmd != nullptr && body_len(cmd) >= need) return true;
  mt_printf("F> %s cmd refused, body of %u bytes\r\n", what, cmd != nullptr ? body_len(cmd) : 0u);
  return false;
}

void send_play_event(int ch, u8 code, u8 type, u16 num) {
  const u8 body[3] = {type, static_cast<u8>(num >> 8), static_cast<u8>(num)};
  send_event_to_kebo(ch, code, sizeof body, body);
}

int open_ro(const char* path) { return VmFileOpen(path, O_RDONLY); }

// Opens a user-partition file on 21, then 22 and 31 where present, then 32; its name goes
// to fname and its partition to nand_id.
int probe_user(vsf_chan_info& c, VsfKind kind, u8 index, u16 num) {
  return vsf_open(VSF_SCAN_PLAY, kind, num, index, O_RDONLY, c.fname, sizeof c.fname, &c.nand_id);
}

int open_prompt(vsf_chan_info& c, u8 set, u16 num) {
  vsf_file_name(c.fname, sizeof c.fname, MSG_TYPE_PROMPT, 0, set, num);
  return open_ro(c.fname);
}

// A file whose voice starts at byte 0: its size, the file at its start.
void start_plain(vsf_chan_info& c) {
  c.flen = get_file_size(c.fd, 0);
  c.play_pos = 0;
}

// A user message: its header gives the crypt fields and the preamble memo; the preamble
// plays first when the memo names one that opens and holds voice. An empty one (its
// recording cut before any voice lasted) would end the play before it began.
void open_user_message(int ch, vsf_chan_info& c) {
  int fd = probe_user(c, VSF_USR, 0, c.num);
  if (fd < 0) return;
  vm_message_header h{};
  file_read_vm_header(ch, fd, &h);
  VmFileClose(fd);
  c.crypt = h.crypt;
  c.crypt_seed1 = h.crypt_seed1;
  memcpy(c.preamble_memo, h.preamble_memo, sizeof c.preamble_memo);
  c.preamble_memo[sizeof c.preamble_memo - 1] = '\0';
  if (strcmp(c.preamble_memo, "empty") != 0) {
    char pre[sizeof h.preamble_memo + 8];
    if (vm_preamble_path(h, pre, sizeof pre)) {
      c.preamble_on = 1;
      c.fd = open_ro(pre);
      if (c.fd >= 0) {
        set_vm_crypt_sequence(ch, c.fd, 0);
        start_plain(c);
        if (c.flen > 0) return;
        VmFileClose(c.fd);
        c.fd = -1;
      }
      c.preamble_on = 0;
    } else {
      mt_printf("[VSF] ch(%d) preamble memo is no preamble path, message played alone\r\n", ch);
    }
  }
  c.fd = open_ro(c.fname);
  if (c.fd < 0) return;
  set_vm_crypt_sequence(ch, c.fd, 0);
  c.flen = get_file_size(c.fd, 1);  // leaves the file at byte 132
  c.play_pos = VM_HEADER_SIZE;
}

// Stops the thread, returns the DSP channel to idle when it was playing, and closes the
// file. The thread goes first: it gives up its frame in flight at once and leaves, so the
// mode commands follow the last frame on the wire and never wait behind one the DSP does
// not answer. A channel whose connection is gone has no mode to set.
void halt(int ch, bool modes) {
  vsf_chan_info& c = vsf_chan[ch];
  const bool playing = c.tx_flag.exchange(0);
  mm_fcdTX_reset(ch);
  if ((modes || playing) && g_uiConId[ch] >= 0) {
    set_channel_mode_vop(ch);
    set_channel_to_idle_mode(ch);
  }
  if (c.fd >= 0) {
    host_fsync(c.fd);
    VmFileClose(c.fd);
    c.fd = -1;
  }
  nand_read_op_init(ch);
  c.end_play = 0;  // whatever the thread reported is ended here
}

const char* kNotPlay[3] = {
    "--> pause cmd ignored, channel is not in Play mode\r\n",
    "--> rewind cmd ignored, channel is not in Play mode\r\n",
    "--> fast forward cmd ignored, channel is not in Play mode\r\n",
};

// The channel a pause, rewind or forward is for: 0x55 stands for the one that plays.
int control_channel(int ch, int which, const u8* cmd, const char* what) {
  if (!long_enough(cmd, 1, what)) return -1;
  const int t = ch == 0x55 ? search_play_ch() : ch;
  if (!valid(t)) return -1;
  if (vsf_chan[t].state != VSF_CH_PLAY) {
    mt_printf("%s", kNotPlay[which]);
    return -1;
  }
  return t;
}

void ask_move(vsf_chan_info& c, u8 sec, bool forward) {
  if (sec == 0) {
    mt_printf(forward ? "--> fast forward cmd ignored, time is 0\r\n" : "--> rewind cmd ignored, time is 0\r\n");
    return;
  }
  c.move_sec = sec;
  (forward ? c.fwd_req : c.rew_req) = 1;
}

// The checks every play command makes before it takes the channel; false when refused.
bool channel_free(int ch, bool moh) {
  if (g_uiConId[ch] < 0) {
    if (moh) mt_printf("F> dsp[%d] is not ready to play moh\r\n", ch);
    else mt_printf("F> dsp[%d] is not ready to play voice message\r\n", ch);
    return false;
  }
  if (vsf_chan[ch].num != 0) {
    mt_printf("System Greeting is now working \r\n");
    return false;
  }
  return true;
}

void clear_list(vsf_chan_info& c) {
  c.ppt_cnt = c.ppt_idx = 0;
  c.ppt_list[0] = 0;
  c.multi_lang = 0;
}

}  // namespace

// ---- commands --------------------------------------------------------------------------------

int play_start(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 4, "play")) return 0;
  if (dru()) ko_connect_voice(ch);
  if (!channel_free(ch, false)) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  clear_list(c);
  if (type == MSG_TYPE_SYS_GREETING && (set & 0x80)) {
    c.multi_lang = 1;
    for (int i = 0; i < 6; ++i)
      if (set & (1 << i)) c.ppt_list[c.ppt_cnt++] = static_cast<u16>(i + 1);
  }
  c.num = num;
  set_channel_flag_to_play(ch, type, set, num);
  return 0;
}

int cdn_play_start(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 3, "cdn play")) return 0;
  ko_connect_voice(ch);
  if (!channel_free(ch, false)) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  const u16 len = body_len(cmd);
  const u8* body = cmd + 3;
  const u8 type = body[0];
  const u16 num = static_cast<u16>(body[1] << 8 | body[2]);
  const u8 set = len == 3 ? 0 : body[3];
  const u8 fb = len >= 5 ? body[4] : set;
  c.fb_set = fb >= 1 && fb <= 6 ? fb : 1;
  clear_list(c);
  c.num = num;
  set_channel_flag_to_play(ch, type, set, num);
  return 0;
}

int moh_play_start(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 4, "moh")) return 0;
  if (dru()) ko_connect_voice(ch);
  // A channel already taken keeps its play: music on hold would take its file over.
  if (!channel_free(ch, true)) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  if (num < kMohFirst || num > kMohLast) {
    init_channel_flags(ch);
    send_play_event(ch, 166, type, num);
    return 0;
  }
  clear_list(c);
  c.moh_loop = 1;
  c.num = num;
  set_channel_flag_to_play(ch, type, set, num);
  return 0;
}

void set_channel_flag_to_play(int ch, u8 type, u8 set, u16 num) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  c.req_mtype = type;
  c.mtype = type;
  c.ncode = set;
  c.num = num;
  c.fd = -1;
  c.preamble_on = 0;
  const bool user_board = g_oboard_type == 1;
  bool message = false;
  switch (type) {
    case MSG_TYPE_PROMPT:
      c.fd = open_prompt(c, c.ncode, num);
      break;
    case MSG_TYPE_SYS_GREETING:
      if (c.multi_lang == 1) c.ncode = static_cast<u8>(c.ppt_list[0]);
      vsf_file_name(c.fname, sizeof c.fname, MSG_TYPE_SYS_GREETING, NAND_SYS, c.ncode, num);
      c.fd = open_ro(c.fname);
      break;
    case MSG_TYPE_USER_GREETING:
    case MSG_TYPE_CDN:
      if (!user_board) break;
      c.fd = type == MSG_TYPE_CDN ? probe_user(c, VSF_CDN, 0, num) : probe_user(c, VSF_UG, set, num);
      if (c.fd >= 0) break;
      // A missing greeting is replaced by a prompt; the events keep the type asked for.
      if (type == MSG_TYPE_USER_GREETING) {
        const u8 fb = c.fb_set >= 1 && c.fb_set <= 6 ? c.fb_set : 1;  // no directory-name play yet: set 1
        c.fd = open_prompt(c, fb, set <= 1 ? kPromptGreeting1 : static_cast<u16>(kPromptGreetingBase + set));
        if (c.fd < 0) c.fd = open_prompt(c, fb, kPromptNoGreeting);
        c.ncode = fb;  // the prompt's law is its set's
      } else {
        c.fd = open_prompt(c, c.ncode, kPromptNoGreeting);
      }
      c.mtype = MSG_TYPE_PROMPT;
      break;
    default:
      message = true;
      if (user_board) open_user_message(ch, c);
      break;
  }
  if (c.fd >= 0 && !message) start_plain(c);
  if (!message || c.fd >= 0) mt_printf("[VSF] play cmd : file=[%s]\r\n", c.fname);
  if (c.fd >= 0) {
    c.play_start_pend = 1;
    return;
  }
  init_channel_flags(ch);
  send_play_event(ch, 166, type, num);
  send_play_event(ch, 164, type, num);
}

// ---- the deferred start ----------------------------------------------------------------------

void ch_based_play_start(u32 chan) {
  if (chan >= VSF_CH_COUNT) return;
  const int ch = static_cast<int>(chan);
  vsf_chan_info& c = vsf_chan[ch];
  if (!c.play_start_pend) return;
  if (c.tx_thread) return;  // the last play's thread has not been joined yet: stays pending
  c.play_start_pend = 0;
  c.read_block = VSF_BLOCK_SIZE;
  nand_read_op_start(ch);
  c.buf_pos = 0;
  c.paused = 0;
  c.rew_req = c.fwd_req = 0;  // a move asked for before this play is not for it
  c.state = VSF_CH_PLAY;
  turnon_play_led();
  // No thread: the play ends at once, as any play ends.
  if (set_channel_playback(ch) != 0) sorn_end_play(ch);
}

// ---- the next file, in the playback thread ---------------------------------------------------

void vsf_get_next_ppt_link(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  ++c.ppt_idx;
  char path[sizeof c.fname];
  c.fd = c.ppt_idx < 255 && vsf_file_name(path, sizeof path, MSG_TYPE_PROMPT, 0, c.ncode, c.ppt_list[c.ppt_idx]) == 0
             ? open_ro(path)
             : -1;
  if (c.fd < 0) {
    c.end_play = 1;
    return;
  }
  start_plain(c);
}

void vsf_get_next_sg_link(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  ++c.ppt_idx;
  char path[sizeof c.fname];
  const u8 set = c.ppt_idx < 255 ? static_cast<u8>(c.ppt_list[c.ppt_idx]) : 0;
  c.fd = set != 0 && vsf_file_name(path, sizeof path, MSG_TYPE_SYS_GREETING, NAND_SYS, set, c.num) == 0
             ? open_ro(path)
             : -1;
  if (c.fd < 0) {
    c.end_play = 1;
    return;
  }
  start_plain(c);
}

void vsf_get_usr_msg(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  c.fd = open_ro(c.fname);
  if (c.fd < 0) {
    c.end_play = 1;
    return;
  }
  c.flen = get_file_size(c.fd, 1);
  c.play_pos = VM_HEADER_SIZE;
  set_vm_crypt_sequence(ch, c.fd, 0);
}

void vsf_rewind_moh_msg(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  // The voice of a user message starts after its header: the header is not played.
  const u32 start = c.mtype == MSG_TYPE_USER && c.preamble_on == 0 ? VM_HEADER_SIZE : 0;
  VmFileSeek(c.fd, start, SEEK_SET);
  c.play_pos = start;
  set_vm_crypt_sequence(ch, c.fd, 0);
}

void vsf_get_preamble_link(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  c.fd = vsf_user_board() ? probe_user(c, VSF_PRE, 0, c.num) : -1;
  if (c.fd < 0) {
    c.end_play = 1;
    return;
  }
  start_plain(c);
}

// ---- ends and stops --------------------------------------------------------------------------

void sorn_end_play(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  const u8 type = c.mtype == MSG_TYPE_PROMPT && (c.req_mtype == MSG_TYPE_USER_GREETING || c.req_mtype == MSG_TYPE_CDN)
                      ? c.req_mtype
                      : c.mtype;
  const u16 num = c.num;
  halt(ch, true);
  init_channel_flags(ch);
  turnoff_play_led();
  send_play_event(ch, 164, type, num);
  if (dru()) ko_disconnect_voice(ch);
  const u32 bit = 1u << ch;
  if (test_flag_play & bit) {
    test_flag_play &= ~bit;
    mt_printf("play stopped. test_flag_play(%d) = %d \r\n", ch, static_cast<int>(test_flag_play.load()));
    ko_disconnect_voice(ch);
    mt_printf("play stopped. ko_disconnect_voice(%d) \r\n", ch);
  }
}

void vsf_end_play_on_path_loss(int ch) {
  if (!valid(ch)) return;
  const vsf_chan_info& c = vsf_chan[ch];
  if (c.state == VSF_CH_PLAY || c.tx_flag || c.tx_thread || c.play_start_pend) sorn_end_play(ch);
}

void vsf_stop_play(int ch) {
  if (!valid(ch)) return;
  halt(ch, false);
  init_channel_flags(ch);
  turnoff_play_led();
}

namespace {

int stop_cmd(int ch, const u8* cmd, const char* what) {
  if (!valid(ch) || !long_enough(cmd, 4, what)) return 0;
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  // A stop that finds a recording ends it as a delete does, under the record's lock and
  // with its last block kept: closing its file under the receive side lost the block and
  // let a late packet write to whatever the descriptor named next.
  const vsf_chan_info& c = vsf_chan[ch];
  if (c.state == VSF_CH_RECORD || c.rx_flag || c.rec_start_pend) vsf_remove_record_lock_state(ch);
  vsf_stop_play(ch);
  if (dru()) ko_disconnect_voice(ch);
  send_play_event(ch, 164, type, num);
  return 0;
}

}  // namespace

int play_stop(int ch, const u8* cmd) { return stop_cmd(ch, cmd, "play stop"); }
int cdn_play_stop(int ch, const u8* cmd) { return stop_cmd(ch, cmd, "cdn play stop"); }

// ---- pause, rewind, forward, random access ---------------------------------------------------

int search_play_ch(void) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    if (vsf_chan[ch].state == VSF_CH_PLAY) {
      mt_printf("--> playing ch(%d) found\r\n", ch);
      return ch;
    }
  }
  mt_printf("--> playing ch not found\r\n");
  return 0;
}

int vsf_dvu_play_pause(int ch, const u8* cmd) {
  const int t = control_channel(ch, 0, cmd, "pause");
  // A resume leaves the file and the crypt counter where the buffered audio goes on from.
  if (t >= 0) vsf_chan[t].paused = cmd[3];
  return 0;
}

int vsf_dvu_play_msg_rew(int ch, const u8* cmd) {
  const int t = control_channel(ch, 1, cmd, "rewind");
  if (t >= 0) ask_move(vsf_chan[t], cmd[3], false);
  return 0;
}

int vsf_dvu_play_msg_fwd(int ch, const u8* cmd) {
  const int t = control_channel(ch, 2, cmd, "fast forward");
  if (t >= 0) ask_move(vsf_chan[t], cmd[3], true);
  return 0;
}

int random_access_msg(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 6, "random access")) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  const u8* body = cmd + 3;
  const bool forward = body[0] != 0;
  const u32 secs = static_cast<u32>(body[1]) << 24 | body[2] << 16 | body[3] << 8 | body[4];
  const u8 tenths = body[5];
  // Whole seconds; a move longer than a byte holds goes as far as a byte holds.
  const u64 move = (static_cast<u64>(tenths) * 100 + static_cast<u64>(secs) * 1000) / 1000;
  c.paused = 0;
  ask_move(c, move > 255 ? 255 : static_cast<u8>(move), forward);
  mt_printf("[VSF]   - ch(%d) random access (%s), %u.%u sec\r\n", ch, forward ? "FF" : "REW", secs, tenths);
  return 0;
}
