// Recording: the record commands of the main control module (message, preamble, greeting,
// directory-name greeting), the removal of an older file of the number, the file and its
// header, the deferred start in the channel's main-loop slot, the stops and their events;
// the data path that gathers the DSP's voice packets into 16000-byte blocks, and the
// record-stop thread that ends a record when its partition fills.
//
// Threads: the main thread (commands, deferred start, stops), the DSP receive thread
// (write_msg_buf), the record-stop thread (rx_stop_record). The record-stop thread looks
// every 10 ms while a channel records; with no record it sleeps on its wake-up, which a
// record start and every stop request post (the latter also ends a 10 ms sleep early). Two locks per channel:
// - the data lock guards the block buffer, its fill, the file and the clearing of rx_flag
//   against the receive thread; it is never held across a DSP request, because the answer
//   to that request comes through the receive thread;
// - the stop lock is taken by every stop for its whole run (DSP modes included), so that
//   each stop finds the record either whole or already ended and reset.
// Whoever clears rx_flag (an exchange under the data lock) owns the stop: it alone writes
// the last partial block, closes the file and sends the record-status event.
//
// Limits: blocks of 16000 bytes; a packet carries at most one block.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/threadname.h"
#include "platform/timebase.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"
#include "voicemail/vsf_voicepath.h"

pthread_t g_RecordMsgThread;
std::atomic<u8> gbRecordMsg{1};

namespace {

constexpr u32 kThreadStack = 0x10000;
constexpr int kThreadPriority = 20;
constexpr u32 kVoiceAt = 20;      // command-block offset of the voice in an indication
constexpr u32 kCliLen = 24;
constexpr u8 kStatusSysFull = 1, kStatusOtherRoom = 2, kStatusUsrFull = 3;
constexpr unsigned kStopPassMs = 10;      // between two looks while a channel records
constexpr unsigned kIdleWaitMs = 1000;    // longest sleep with no record: bounds a lost post

// Posted by a record start and by every stop request; opened before the thread starts.
std::atomic<int> g_recWake{-1};

void request_stop(vsf_chan_info& c) {
  c.rec_stop_req = 1;
  wake_post(g_recWake);
}

// Information elements of the record command.
enum : u8 {
  IPS_IE_CALLEE = 1,       // u16 station number, u32 packed BCD number
  IPS_IE_CALLER = 2,       // the same layout
  IPS_IE_CLI = 3,          // caller-id text
  IPS_IE_REC_DATE = 11,    // day, month, year, weekday
  IPS_IE_REC_TIME = 12,    // hour, minute, second
  IPS_IE_MSG_STATUS = 16,  // one byte
};

std::mutex g_recData[VSF_CH_COUNT];
std::mutex g_recStop[VSF_CH_COUNT];

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }
bool dru() { return g_oSystem == 9; }
u16 body_len(const u8* cmd) { return static_cast<u16>(cmd[1] << 8 | cmd[2]); }
u16 get_be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 get_be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// A command body shorter than its fixed fields touches nothing and answers nothing.
bool long_enough(const u8* cmd, u16 need, const char* what) {
  if (cmd != nullptr && body_len(cmd) >= need) return true;
  mt_printf("F> %s cmd refused, body of %u bytes\r\n", what, cmd != nullptr ? body_len(cmd) : 0u);
  return false;
}

void send_short_end(int ch, u8 type, u16 num) {
  const u8 body[3] = {type, static_cast<u8>(num >> 8), static_cast<u8>(num)};
  send_event_to_kebo(ch, EVT_RECORD_END, sizeof body, body);
}

void send_status(int ch, u8 type, u16 num, u8 status) {
  const u8 body[4] = {type, static_cast<u8>(num >> 8), static_cast<u8>(num), status};
  send_event_to_kebo(ch, EVT_RECORD_STATUS, sizeof body, body);
}

// The record end of a refused or failed command: 0 bytes on the Dru system.
void send_end_nothing(int ch, u8 type, u16 num) {
  if (dru()) send_record_end_evt(ch, type, num, 0);
  else send_short_end(ch, type, num);
}

// Size of a board file, 0 when it does not open.
u32 file_bytes(const char* path) {
  if (path[0] == '\0') return 0;
  const int fd = VmFileOpen(path, O_RDONLY);
  if (fd < 0) return 0;
  const off_t n = VmFileSeek(fd, 0, SEEK_END);
  VmFileClose(fd);
  return n > 0 ? static_cast<u32>(n) : 0;
}

bool playing(const vsf_chan_info& c) {
  return c.tx_flag || c.tx_thread || c.play_start_pend || c.state == VSF_CH_PLAY;
}

bool enciphered(const vsf_chan_info& c) { return c.mtype == MSG_TYPE_USER && c.crypt != 0; }

// Writes the block being filled; a short write is printed, and ends an enciphered record:
// the piece counter no longer matches the file, so every later block would decipher wrong.
// False when the record takes nothing more.
bool write_block(int ch, vsf_chan_info& c, u32 len) {
  const int w = vsf_append_block(ch, c.fd, c.buf_a, len);
  if (w == static_cast<int>(len)) return true;
  mt_printf("ch : %d, wlen : %d, lencnt : %d \r\n", ch, w, static_cast<int>(c.buf_pos));
  if (!enciphered(c)) return true;
  request_stop(c);
  c.buf_pos = 0;
  return false;
}

}  // namespace

// ---- ending a record ---------------------------------------------------------------------

VsfRecEnd vsf_rec_end(int ch, bool reset_idle) {
  VsfRecEnd e{};
  if (!valid(ch)) return e;
  vsf_chan_info& c = vsf_chan[ch];
  std::lock_guard<std::mutex> stop(g_recStop[ch]);
  {
    std::lock_guard<std::mutex> data(g_recData[ch]);
    e.owned = c.rx_flag.exchange(0) != 0;
  }
  // Back to voice over packet and idle: the DSP stops sending while nothing more is taken.
  if (e.owned) {
    set_channel_mode_vop(ch);
    set_channel_to_idle_mode(ch);
  }
  std::lock_guard<std::mutex> data(g_recData[ch]);
  e.mtype = c.mtype;
  e.num = c.num;
  // A playing channel's file fields belong to its playback thread: a stop names no file.
  const bool play = !e.owned && playing(c);
  if (!play) {
    e.nand_id = c.nand_id;
    memcpy(e.fname, c.fname, sizeof e.fname);
    e.fname[sizeof e.fname - 1] = '\0';
  }
  if (e.owned) {
    if (c.fd >= 0) {
      const u32 n = c.buf_pos < c.rec_block ? c.buf_pos : c.rec_block;
      if (n > 0) write_block(ch, c, n);
      host_fsync(c.fd);
      VmFileClose(c.fd);
      c.fd = -1;
    }
    init_channel_flags(ch);
  } else if (reset_idle && !play) {
    // A stop on a channel that does not record: its record is reset as after any stop, but
    // a play's file and thread are not a stop's to touch.
    init_channel_flags(ch);
  }
  return e;
}

// ---- events ----------------------------------------------------------------------------

void send_record_end_evt(int ch, u8 type, u16 num, u32 bytes) {
  const u32 secs = bytes / 8000;
  const u8 body[8] = {type,
                      static_cast<u8>(num >> 8),
                      static_cast<u8>(num),
                      0,
                      static_cast<u8>(secs >> 16),
                      static_cast<u8>(secs >> 8),
                      static_cast<u8>(secs),
                      static_cast<u8>(bytes % 8000 / 800)};
  send_event_to_kebo(ch, EVT_RECORD_END, sizeof body, body);
}

// ---- the command side --------------------------------------------------------------------

void set_channel_record_info(int ch, const u8* cmd) {
  if (!valid(ch) || cmd == nullptr) return;
  vsf_chan_info& c = vsf_chan[ch];
  const u16 len = body_len(cmd);
  if (len <= 3) return;
  const u8* ies = cmd + 3 + 3;
  const u16 n = static_cast<u16>(len - 3);
  // An element is taken only at its own length; any other counts as absent.
  auto value = [&](u8 tag, int want) -> const u8* {
    const u8* e = search_ie(ies, tag, n);
    if (e == nullptr) return nullptr;
    if (want < 0 ? e[1] == 0 : e[1] != want) return nullptr;
    return e + 2;
  };
  if (const u8* v = value(IPS_IE_CALLEE, 6)) {
    memset(c.callee_str, 0, sizeof c.callee_str);
    change_physical_to_string(get_be16(v), c.callee_str);
    c.callee = get_be32(v + 2);
  }
  if (const u8* v = value(IPS_IE_CALLER, 6)) {
    memset(c.caller_str, 0, sizeof c.caller_str);
    change_physical_to_string(get_be16(v), c.caller_str);
    c.caller = get_be32(v + 2);
  }
  if (const u8* v = value(IPS_IE_CLI, -1)) {
    const u8 l = v[-1];
    memset(c.cli_info, 0, sizeof c.cli_info);
    for (u32 i = 0; i < kCliLen && i < l && v[i] != 0; ++i) c.cli_info[i] = v[i];
    c.cli_info[kCliLen - 1] = 0;
  }
  if (const u8* v = value(IPS_IE_REC_DATE, 4)) {
    c.rec_day = v[0];
    c.rec_month = v[1];
    c.rec_year = v[2];
    c.rec_wday = v[3];
  }
  if (const u8* v = value(IPS_IE_REC_TIME, 3)) {
    c.rec_hour = v[0];
    c.rec_min = v[1];
    c.rec_sec = v[2];
  }
  if (const u8* v = value(IPS_IE_MSG_STATUS, 1)) c.msg_status = v[0];
}

int msg_delete_before_record(u8 type, u8 set, u16 num) {
  if (type == MSG_TYPE_SYS_GREETING) {
    char path[40];
    return vsf_file_name(path, sizeof path, type, NAND_SYS, set, num) == 0 ? remove_file(path) : 0;
  }
  if (g_oboard_type != 1) return 0;
  switch (type) {
    // The first greeting found on 21, 22, 31, 32, whatever the partition flags say.
    case MSG_TYPE_USER_GREETING:
      return vsf_remove_first(VSF_SCAN_ALL, VSF_UG, num, set <= 1 ? 0 : set);
    case MSG_TYPE_CDN:
      return vsf_remove_first(VSF_SCAN_ALL, VSF_CDN, num);
    case MSG_TYPE_USER: {
      // Every copy of the number's preamble and message: one the first found hid would
      // outlive the message recorded now.
      const int pre = vsf_remove_preambles(num) > 0 ? 1 : 0;
      vm_crypt_drop_waiting_num(num);  // also those whose preamble is gone already
      return pre | (vsf_remove_messages(num) > 0 ? 1 : 0);
    }
    default:
      return 0;
  }
}

namespace {

// The stored message of the channel's number, opened read-only: its header gives the
// preamble the crypt flag and seed 1 it plays and is re-enciphered with.
bool stored_header(int ch, u16 num, vm_message_header* h) {
  VsfMessage m;
  if (!vsf_open_message(VSF_SCAN_PRESENT, num, O_RDONLY, &m, ch)) return false;
  vsf_close_message(&m);
  *h = m.hdr;
  return m.whole;
}

// Creates a file on the user partition with the most room; -1 when full or not creatable.
int create_on_user(vsf_chan_info& c, VsfKind kind, u8 index, u16 num) {
  return vsf_create_user(kind, num, index, c.fname, sizeof c.fname, &c.nand_id);
}

// The preamble just created at fname becomes the message's only one (hdr: the message's
// header as read before, null when there is none). Its name is made to last, then the
// message's memo names it, and only then do the other copies go (the partition with the
// most room may have changed since the old one was made): a cut between any two of these
// leaves the message naming a preamble that is there, the old one or the new one, and
// the start removes the copy it does not name. False when the memo cannot be written and
// names another file: the message keeps its old preamble, and the new one is not its.
bool preamble_in_place(int ch, vsf_chan_info& c, const vm_message_header* hdr) {
  const u16 num = c.num;
  const int part = c.nand_id;
  char pre[sizeof c.fname];
  memcpy(pre, c.fname, sizeof pre);
  memset(c.preamble_memo, 0, sizeof c.preamble_memo);
  memcpy(c.preamble_memo, pre, strnlen(pre, sizeof c.preamble_memo - 1));
  char named[VSF_PATH_MAX] = {};
  const bool named_already =
      hdr != nullptr && vm_preamble_path(*hdr, named, sizeof named) && strcmp(named, c.preamble_memo) == 0;
  bool ok = VmFileSyncDirOf(pre) == 0;
  ok = ok && (hdr == nullptr || write_pream_file_name(ch) == 1);  // leaves the message's name in fname
  if (!ok && hdr != nullptr && !named_already) {
    // The memo may stand written but not lasting: the old one is put back, so that the
    // message names its old preamble whatever a power loss keeps.
    memcpy(c.preamble_memo, hdr->preamble_memo, sizeof c.preamble_memo);
    c.preamble_memo[sizeof c.preamble_memo - 1] = '\0';
    if (write_pream_file_name(ch) != 1)
      mt_printf("[VSF] ch(%d) message %u: its old memo cannot be put back\r\n", ch, num);
    memcpy(c.fname, pre, sizeof c.fname);
    mt_printf("[VSF] ch(%d) %s not recorded: message %u cannot be made to name it\r\n", ch, pre, num);
    return false;
  }
  // A version of an old preamble that a cut pass left waiting must not replace this one.
  vm_crypt_drop_waiting_num(num);
  vsf_remove_preambles(num, part);
  return true;
}

}  // namespace

void set_channel_flag_to_record(int ch, u8 type, u8 set, u16 num) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  c.ncode = set;
  c.fd = -1;
  c.num = num;
  c.mtype = type;
  switch (type) {
    case MSG_TYPE_SYS_GREETING:
      if (vsf_file_name(c.fname, sizeof c.fname, type, NAND_SYS, set, num) == 0) {
        host_safe_writer safe("a recording, made under its own name");  // as vsf_create_user's
        c.fd = VmFileOpen(c.fname, O_RDWR | O_CREAT);
        c.nand_id = NAND_SYS;
      }
      break;
    case MSG_TYPE_USER_GREETING:
      c.fd = create_on_user(c, VSF_UG, set <= 1 ? 0 : set, num);
      break;
    case MSG_TYPE_CDN:
      c.fd = create_on_user(c, VSF_CDN, 0, num);
      break;
    default:
      c.crypt_ch = static_cast<u8>(ch);
      c.crypt = rdCryptMode() != 0 ? 1 : 0;
      if (c.preamble_on == 1) {
        vm_message_header h{};
        const bool msg = stored_header(ch, num, &h);
        // The preamble is enciphered as its message is, whatever the mode is now: it must
        // play with it and stay in step through a whole-store pass.
        if (msg) {
          c.crypt = h.crypt != 0 ? 1 : 0;
          c.crypt_seed1 = h.crypt_seed1;
        }
        c.fd = create_on_user(c, VSF_PRE, 0, num);
        if (c.fd >= 0 && !preamble_in_place(ch, c, msg ? &h : nullptr)) {
          VmFileClose(c.fd);
          VmFileRemove(c.fname);
          c.fd = -1;
        }
        if (c.fd >= 0) set_vm_crypt_sequence(ch, c.fd, 0);
      } else {
        c.crypt_seed1 = static_cast<u32>((c.rec_day * 16 + ch) % 256) << 24 | static_cast<u32>(c.rec_hour) << 16 |
                        static_cast<u32>(c.rec_sec) << 8 | c.rec_min;
        set_vm_crypt_sequence(ch, -1, 0);
        if (write_usr_file_info(ch) != 1) c.fd = -1;
      }
      break;
  }
  if (c.fd < 0) {
    init_channel_flags(ch);
    if (type == MSG_TYPE_USER) memory_led_control(1);
    send_end_nothing(ch, type, num);
    send_status(ch, type, num, kStatusUsrFull);
    return;
  }
  c.buf_pos = 0;
  turnon_record_led();
  c.state = VSF_CH_RECORD;
  c.mtype = type;
  c.rec_block = VSF_BLOCK_SIZE;
  c.rec_stop_req = 0;
  c.rx_flag = 1;  // last of the record's fields: the receive side reads them once it sees it
  wake_post(g_recWake);
  if (dru()) ko_connect_voice(ch);
  c.rec_start_pend = 1;
}

namespace {

// What a record command finds on its channel is ended first, as its own stop would end
// it, without events: a file left open would leak, a play would read the new file.
void end_activity(int ch) {
  vsf_chan_info& c = vsf_chan[ch];
  if (c.rx_flag) {
    mt_printf("set_channel_mode_vop\n");
    mt_printf("set_channel_to_idle_mode\n");
    vsf_rec_end(ch, false);
  }
  if (playing(c)) vsf_stop_play(ch);
}

// Memory full at the command: nothing touched, the record end and status. True when full.
bool full_at_command(int ch, u8 type, u16 num) {
  u8 status = 0;
  if (memory_check(ch, &status, type) == 0) return false;
  init_channel_flags(ch);
  if (type == MSG_TYPE_USER) memory_led_control(1);
  send_end_nothing(ch, type, num);
  send_status(ch, type, num, status);
  return true;
}

}  // namespace

int record_start(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 4, "record")) return 0;
  end_activity(ch);
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  if (full_at_command(ch, type, num)) return 0;
  msg_delete_before_record(type, set, num);
  if (type == MSG_TYPE_SYS_GREETING) {
    mt_printf("set_channel_flag_to_record ncode(%d), num(%d)\r\n", set, num);
  } else if (type == MSG_TYPE_USER) {
    set_channel_record_info(ch, cmd);
    mt_printf("set_channel_flag_to_record ch(%d), ncode(%d), num(%d)\r\n", ch, set, num);
  } else {
    return 0;  // greetings are recorded with the directory-name command
  }
  set_channel_flag_to_record(ch, type, set, num);
  return 0;
}

int preamble_record_start(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 4, "preamble record")) return 0;
  end_activity(ch);
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  if (full_at_command(ch, type, num)) return 0;
  vsf_chan[ch].preamble_on = 1;
  set_channel_flag_to_record(ch, type, set, num);
  return 0;
}

int cdn_record_start(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 3, "cdn record")) return 0;
  end_activity(ch);
  const u8* body = cmd + 3;
  const u8 type = body[0];
  const u16 num = get_be16(body + 1);
  const u8 set = body_len(cmd) == 3 ? 0 : body[3];
  u8 status = 0;
  if (memory_check(ch, &status, type) != 0) {
    init_channel_flags(ch);
    if (type == MSG_TYPE_USER_GREETING || type == MSG_TYPE_CDN) memory_led_control(1);
    send_record_end_evt(ch, type, num, 0);
    send_status(ch, type, num, status);
    return 0;
  }
  msg_delete_before_record(type, set, num);
  mt_printf("set_channel_flag_to_record ncode(%d), num(%d) type(%d)\r\n", set, num, type);
  set_channel_flag_to_record(ch, type, set, num);
  return 0;
}

void ch_based_record_start(u32 chan) {
  if (chan >= VSF_CH_COUNT) return;
  u8 pend = 1;
  if (vsf_chan[chan].rec_start_pend.compare_exchange_strong(pend, 0)) mm_set_channel_record(static_cast<int>(chan));
}

void mm_set_channel_record(int ch) {
  if (!valid(ch)) return;
  record_connect_voice(ch);
  vsf_chan[ch].frame_cnt = 0;
  set_flow_control_disable(ch);
  set_channel_mode_to_record(ch);
}

// ---- stops -------------------------------------------------------------------------------

namespace {

// The record's file as its lock holders see it (the record-stop thread may be closing it).
i32 locked_fd(int ch) {
  std::lock_guard<std::mutex> data(g_recData[ch]);
  return vsf_chan[ch].fd;
}

// The end of the stop commands: the reset LED and, on the Dru system, the voice path.
void stop_tail(int ch) {
  turnoff_record_led();
  if (dru()) ko_disconnect_voice(ch);
}

}  // namespace

int record_stop(int ch, const u8*) {
  if (!valid(ch)) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  mt_printf("record_stop :: %d,  fd(%d), rx_flag(%d)\r\n", ch, locked_fd(ch), c.rx_flag.load());
  const VsfRecEnd e = vsf_rec_end(ch, true);
  if (dru()) send_record_end_evt(ch, e.mtype, e.num, file_bytes(e.fname));
  else send_short_end(ch, e.mtype, e.num);
  stop_tail(ch);
  return 0;
}

int preamble_record_stop(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 3, "preamble record stop")) return 0;
  const u8* body = cmd + 3;
  const u8 type = body[0];
  const u16 num = get_be16(body + 1);
  const VsfRecEnd e = vsf_rec_end(ch, true);
  if (dru()) send_record_end_evt(ch, type, num, file_bytes(e.fname));
  else send_short_end(ch, type, num);
  stop_tail(ch);
  return 0;
}

int cdn_record_stop(int ch, const u8*) {
  if (!valid(ch)) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  mt_printf("cdn record_stop :: %d,  fd(%d), rx_flag(%d)\r\n", ch, locked_fd(ch), c.rx_flag.load());
  const VsfRecEnd e = vsf_rec_end(ch, true);
  send_record_end_evt(ch, e.mtype, e.num, file_bytes(e.fname));
  stop_tail(ch);
  return 0;
}

void vsf_end_record_on_path_loss(int ch) {
  if (!valid(ch)) return;
  const VsfRecEnd e = vsf_rec_end(ch, false);
  if (!e.owned) return;
  // The directory-name records, whose stop always sends the 8-byte form, exist only on the
  // Dru system.
  if (dru()) send_record_end_evt(ch, e.mtype, e.num, file_bytes(e.fname));
  else send_short_end(ch, e.mtype, e.num);
  stop_tail(ch);
}

void rx_stop_record(int ch) {
  if (!valid(ch)) return;
  vsf_chan_info& c = vsf_chan[ch];
  // A request already taken by another stop (or cleared by a new record) is not acted on.
  if (!c.rec_stop_req.exchange(0)) return;
  const VsfRecEnd e = vsf_rec_end(ch, false);
  if (!e.owned) return;
  u8 status;
  if (e.nand_id == NAND_SYS) {
    status = kStatusSysFull;
  } else {
    const bool full = nand31_exist ? drv_memory_check(NAND_21) && drv_memory_check(NAND_22) &&
                                         drv_memory_check(NAND_31) && drv_memory_check(NAND_32)
                                   : drv_memory_check(NAND_21) && drv_memory_check(NAND_22);
    status = full ? kStatusUsrFull : kStatusOtherRoom;
    if (full) memory_led_control(1);
  }
  send_short_end(ch, e.mtype, e.num);
  send_status(ch, e.mtype, e.num, status);
  turnoff_record_led();
}

// ---- the data path -------------------------------------------------------------------------

int write_msg_buf(int ch, i32 id, const DtlMessage* packet) {
  if (!valid(ch) || g_uiConId[ch].load() != id) return 0;
  if (packet == nullptr || packet->fifo == nullptr || packet->ulLength < kVoiceAt) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  std::lock_guard<std::mutex> data(g_recData[ch]);
  // No record, its stop has begun, or a stop is asked for: nothing more is taken.
  if (!c.rx_flag || c.fd < 0 || c.rec_stop_req) return 0;
  if (drv_memory_check(c.nand_id)) {
    request_stop(c);
    return 0;
  }
  const u8* fifo = packet->fifo;
  c.fcode = static_cast<u16>(fifo[4] | fifo[5] << 8);
  u32 n = static_cast<u32>(fifo[18] | fifo[19] << 8);
  // Never more than the message holds, nor more than one block.
  const u32 block = c.rec_block > 0 && c.rec_block <= VSF_BLOCK_SIZE ? c.rec_block : VSF_BLOCK_SIZE;
  if (n > packet->ulLength - kVoiceAt) n = packet->ulLength - kVoiceAt;
  if (n > block) n = block;
  const u8* voice = fifo + kVoiceAt;
  const u32 f = c.buf_pos < block ? c.buf_pos : block;
  if (f + n < block) {
    memcpy(c.buf_a + f, voice, n);
    c.buf_pos = f + n;
    return 1;
  }
  const u32 first = block - f;
  memcpy(c.buf_a + f, voice, first);
  c.buf_pos = block;
  if (!write_block(ch, c, block)) return 0;
  memcpy(c.buf_a, voice + first, n - first);
  c.buf_pos = n - first;
  return 1;
}

int mm_fcdRxHandle(i32 connId, DtlMessage* message) {
  int r = VSF_CH_COUNT - 1;
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch)
    if (g_uiConId[ch].load() == connId) r = write_msg_buf(ch, connId, message);
  return r;
}

// ---- the record-stop thread ------------------------------------------------------------------

void record_stop_pass(void) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    const vsf_chan_info& c = vsf_chan[ch];
    if (c.rx_flag == 1 && c.rec_stop_req == 1) rx_stop_record(ch);
  }
}

void* _RecordMsgThread(void*) {
  setthreadname("_RecordMsgThread");
  for (vsf_chan_info& c : vsf_chan) c.rec_stop_req = 0;
  while (gbRecordMsg) {
    record_stop_pass();
    bool recording = false;
    for (const vsf_chan_info& c : vsf_chan) recording = recording || c.rx_flag;
    wake_wait(g_recWake, recording ? kStopPassMs : kIdleWaitMs, kStopPassMs);
  }
  delthreadname(0);
  return nullptr;
}

int RecordThreadStart(void) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  sched_param p{};
  p.sched_priority = kThreadPriority;
  // The default policy takes no priority of its own: the value only matters on a board
  // whose default says otherwise.
  pthread_attr_setschedparam(&attr, &p);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (g_recWake < 0) g_recWake = wake_open();
  const int r = host_thread_create(&g_RecordMsgThread, &attr, _RecordMsgThread, nullptr);
  pthread_attr_destroy(&attr);
  if (r != 0) mt_printf("[VSF] _RecordMsgThread creation failed (%d)\r\n", r);
  return r;
}
