// The user message header, station texts, and the header writes and rewrites of the
// record and change commands.
//
// Main thread. A header that cannot be read whole (a file shorter than 132 bytes) is a
// failed read: a rewrite then leaves the file as it is.
#include "voicemail/vmheader.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

namespace {

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }

// Copies a NUL-terminated text into a fixed field, cut to leave room for the NUL; the
// rest of the field is zero.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
  memset(field, 0, N);
  memcpy(field, text, strnlen(text, N - 1));
}

// Reads, edits and writes back the header of a stored message; nothing when the message
// is missing or its header cannot be read whole. True when it was written whole and synced.
template <typename Edit>
bool rewrite_header(int ch, u16 num, char* path, size_t size, Edit edit) {
  // A header is updated where it stands: one block, which the message's own writes
  // expect there.
  host_safe_writer safe("a message header updated in place");
  // 21, then 22 and 31 where present, then 32: as a play finds the message.
  const int fd = vsf_open(VSF_SCAN_PLAY, VSF_USR, num, 0, O_RDWR, path, size);
  if (fd < 0) return false;
  vm_message_header h{};
  bool done = false;
  if (file_read_vm_header(ch, fd, &h) == static_cast<int>(VM_HEADER_SIZE)) {
    edit(h);
    done = file_write_vm_header(ch, fd, &h) == static_cast<int>(VM_HEADER_SIZE);
    done = host_fsync(fd) == 0 && done;
  }
  VmFileClose(fd);
  return done;
}

// The caller data, date, time and status of the channel record.
void put_call(vm_message_header& h, const vsf_chan_info& c) {
  memcpy(h.callee_str, c.callee_str, sizeof h.callee_str);
  h.callee = c.callee;
  memcpy(h.caller_str, c.caller_str, sizeof h.caller_str);
  h.caller = c.caller;
  memcpy(h.cli_info, c.cli_info, sizeof h.cli_info);
  h.rec_day = c.rec_day;
  h.rec_month = c.rec_month;
  h.rec_year = c.rec_year;
  h.rec_wday = c.rec_wday;
  h.rec_hour = c.rec_hour;
  h.rec_min = c.rec_min;
  h.rec_sec = c.rec_sec;
  h.msg_status = c.msg_status;
}

}  // namespace

void change_physical_to_string(u32 n, char* text) {
  if (n >= 65534) return;
  snprintf(text, 6, "%u", n);
}

void change_logical_to_string(u32 bcd, char* text, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  for (int shift = 28; shift >= 0 && n + 1 < size; shift -= 4) {
    const u8 d = (bcd >> shift) & 0xF;
    if (d >= 1 && d <= 9) text[n++] = static_cast<char>('0' + d);
    else if (d == 10) text[n++] = '0';
    else if (d == 11) text[n++] = '*';
    else if (d == 12) text[n++] = '#';
  }
  text[n] = '\0';
}

int write_usr_file_info(int ch) {
  if (!valid(ch)) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  u8 part = NAND_NONE;
  const int fd = vsf_create_user(VSF_USR, c.num, 0, c.fname, sizeof c.fname, &part);
  if (fd < 0) return 0;
  c.nand_id = part;

  vm_message_header h{};
  put_call(h, c);
  memcpy(h.preamble_memo, c.preamble_memo, sizeof h.preamble_memo);
  h.crypt = c.crypt;
  h.crypt_ch = c.crypt_ch;
  h.crypt_seed1 = c.crypt_seed1;
  h.crypt_seed2 = c.crypt_seed2;
  // A message without its header is unreadable: a failed write (a full disk) fails the
  // record command instead of recording voice behind a broken header.
  if (file_write_vm_header(ch, fd, &h) != static_cast<int>(VM_HEADER_SIZE)) {
    VmFileClose(fd);
    VmFileRemove(c.fname);
    return 0;
  }
  host_fsync(fd);
  c.fd = fd;
  return 1;
}

int write_pream_file_name(int ch) {
  if (!valid(ch) || g_oboard_type != 1) return 0;
  vsf_chan_info& c = vsf_chan[ch];
  char memo[sizeof c.preamble_memo + 1] = {};
  memcpy(memo, c.preamble_memo, sizeof c.preamble_memo);
  // The name of the message is left in fname, as its other writers expect.
  return rewrite_header(ch, c.num, c.fname, sizeof c.fname,
                        [&](vm_message_header& h) { put_text(h.preamble_memo, memo); })
             ? 1
             : 0;
}

void write_changed_msg_info(int ch) {
  if (!valid(ch) || g_oboard_type != 1) return;
  const vsf_chan_info& c = vsf_chan[ch];
  char path[48];
  rewrite_header(ch, c.chg_num, path, sizeof path, [&](vm_message_header& h) { put_call(h, c); });
}
