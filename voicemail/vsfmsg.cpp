// Message management: the main control module's queries and deletes of stored messages
// and greetings (exists, greeting state, single and bulk deletes, a station's messages,
// header rewrites) and the greeting-file operations the web pages and the console share.
//
// Main thread (link commands); the console task and the web thread call the shared
// operations. Every event goes out through send_event_to_kebo and never blocks. Limits:
// system greetings 1-202 in sets 1-6; user messages 1 to g_MaxUsrMsg; user and
// directory-name greetings 1-2400. A body shorter than its fixed fields is refused with an
// "F> " line, before anything is touched.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/bootenv.h"
#include "platform/mtlog.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

namespace {

constexpr int kSgMax = 202;
constexpr int kSgSetsDru = 6;
constexpr int kSgSetsKo = 3;

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }
bool dru() { return g_oSystem == 9; }
u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u16 body_len(const u8* cmd) { return be16(cmd + 1); }

bool long_enough(const u8* cmd, u16 need, const char* what) {
  if (cmd != nullptr && body_len(cmd) >= need) return true;
  mt_printf("F> %s cmd refused, body of %u bytes\r\n", what, cmd != nullptr ? body_len(cmd) : 0u);
  return false;
}

bool opens(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return false;
  VmFileClose(fd);
  return true;
}

void send3(int ch, u8 code, u8 type, u16 num) {
  const u8 body[3] = {type, static_cast<u8>(num >> 8), static_cast<u8>(num)};
  send_event_to_kebo(ch, code, sizeof body, body);
}

// A delete resets the channel record. What the channel was doing is ended first as the
// stop commands end it, without their events: otherwise its file stays open, its LED and
// DSP mode stay on, and the voice a recording still held is lost.
void end_channel_work(int ch) {
  const vsf_chan_info& c = vsf_chan[ch];
  if (c.state == VSF_CH_PLAY || c.tx_flag) vsf_stop_play(ch);
  else if (c.state == VSF_CH_RECORD || c.rx_flag) vsf_remove_record_lock_state(ch);
}

// The end of a single delete: the record reset, then 165 and the memory state, or 166.
void delete_answer(int ch, u8 type, u16 num, bool removed) {
  init_channel_flags(ch);
  if (!removed) {
    send3(ch, 166, type, num);
    return;
  }
  send3(ch, 165, type, num);
  if (mem_full_check_after_delete(ch) == 0) turnoff_memfull_led();
}

void after_bulk_delete(int ch) {
  if (mem_full_check_after_delete(ch) == 0) turnoff_memfull_led();
}

int sg_sets() { return dru() ? kSgSetsDru : kSgSetsKo; }

// Renames greeting `from` of a set to `to` when `to` is missing and `from` is there.
void rename_sg(int set, int from, int to, const char* banner) {
  char src[48], dst[48];
  vsf_path(src, sizeof src, VSF_SYS, NAND_SYS, from, static_cast<u8>(set));
  vsf_path(dst, sizeof dst, VSF_SYS, NAND_SYS, to, static_cast<u8>(set));
  if (opens(dst) || !opens(src)) return;
  mt_printf("%s", banner);
  mt_printf(" change name [%s] -> [%s]\r\n", src, dst);
  // The new name lasts now; should a power loss come first, the next call renames again.
  if (VmFileRename(src, dst) == 0) VmFileSyncDirOf(dst);
}

// Decimal station text of a stored header's callee field: the canonical form that
// change_physical_to_string gives (1-5 digits, no leading zero), else -1.
long callee_station(const vm_message_header& h) {
  char text[sizeof h.callee_str + 1] = {};
  memcpy(text, h.callee_str, sizeof h.callee_str);
  const size_t n = strlen(text);
  if (n == 0 || n > 5 || (n > 1 && text[0] == '0')) return -1;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v < 65534 ? v : -1;  // no station text exists from 65534 on
}

// The preamble a stored header names, removed when the memo is a preamble path; a memo
// that is neither that nor "empty" is logged and names nothing.
void remove_named_preamble(const vm_message_header& h, const char* msg) {
  char memo[sizeof h.preamble_memo + 1] = {};
  memcpy(memo, h.preamble_memo, sizeof h.preamble_memo);
  if (strcmp(memo, "empty") == 0) return;
  char pre[sizeof h.preamble_memo + 8];
  if (!vm_preamble_path(h, pre, sizeof pre)) {
    mt_printf("[VSF] %s : preamble memo is no preamble path, no preamble removed\r\n", msg);
    return;
  }
  remove_file(pre);
  vm_crypt_drop_waiting(pre);
}

// The header of a stored message file; false when it cannot be read whole.
bool read_header(int ch, const char* path, vm_message_header* h) {
  // Plain open: the scans probe every number, and most of them are missing.
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return false;
  const bool ok = file_read_vm_header(ch, fd, h) == static_cast<int>(VM_HEADER_SIZE);
  VmFileClose(fd);
  return ok;
}

int match_usr(const struct dirent* e) { return vsf_is_message_name(e->d_name) ? 1 : 0; }

// An element of exactly `len` value bytes, or null: any other length counts as absent.
const u8* element(const u8* body, u16 body_len, u8 tag, u8 len) {
  const u8* e = search_ie(body, tag, body_len);
  return e != nullptr && e[1] == len ? e : nullptr;
}

}  // namespace

// ---- files shared with the web pages and the console ---------------------------------------

int check_preamble_msg(const char* path) { return path != nullptr && opens(path) ? 1 : 0; }

int web_delete_sg(int set, const char* name) {
  if (name == nullptr) return 0;
  char path[96];
  if (vsf_stem_path(path, sizeof path, VSF_SYS, NAND_SYS, name, static_cast<u8>(set)) != 0) return 0;
  return remove_file(path);
}

void web_check_system_greeting(int set) {
  u8 body[33] = {static_cast<u8>(set)};
  for (int n = 1; n <= kSgMax; ++n) {
    char path[48];
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, n, static_cast<u8>(set));
    if (!opens(path)) continue;
    const int w = n / 16;
    const u16 bit = static_cast<u16>(1u << (n % 16));
    body[1 + 2 * w] |= static_cast<u8>(bit >> 8);
    body[2 + 2 * w] |= static_cast<u8>(bit);
  }
  send_event_to_kebo(0, 33, sizeof body, body);
}

int check_system_greeting(int) {
  for (int set = 1; set <= sg_sets(); ++set) web_check_system_greeting(set);
  return 0;
}

int sorn_rm_sg_msgs(int set) {
  int removed = 0;
  for (int n = 1; n <= kSgMax; ++n) {
    char path[48];
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, n, static_cast<u8>(set));
    if (!opens(path)) continue;
    mt_printf(" remove [%s]\r\n", path);
    if (VmFileRemove(path) == 0) ++removed;
  }
  return removed;
}

int remove_one_sys_msg_group(int set) { return sorn_rm_sg_msgs(set); }

void remove_all_sys(void) {
  for (int set = 1; set <= kSgSetsDru; ++set) sorn_rm_sg_msgs(set);
}

void check_2122_and_rename_7172(void) {
  for (int set = 1; set <= kSgSetsKo; ++set)
    for (int n : {71, 72}) rename_sg(set, n - 50, n, " \r\n === receive command from New Kebo s/w\r\n");
}

void check_7172_and_rename_2122(void) {
  for (int set = 1; set <= kSgSetsKo; ++set)
    for (int n : {21, 22}) rename_sg(set, n + 50, n, " \r\n === receive command from Old Kebo s/w\r\n");
}

void remove_all_messages(const char* dir) {
  if (dir == nullptr) return;
  char name[24], path[64];
  const auto remove_one = [&](VsfKind kind, u32 n, u8 index) {
    if (vsf_base_name(name, sizeof name, kind, n, index) != 0) return;
    snprintf(path, sizeof path, "%s%s", dir, name);
    remove_file(path);
  };
  for (u32 n = 1; n <= g_MaxUsrMsg; ++n)
    for (VsfKind kind : {VSF_USR, VSF_PRE, VSF_CDN}) remove_one(kind, n, 0);
  for (u32 n = 1; n <= VM_GREETING_MAX; ++n)
    for (u8 index : {0, 2, 3, 4}) remove_one(VSF_UG, n, index);
  vm_crypt_drop_waiting_in(dir);  // one look at the folder, not two more names a number
}

// ---- command handlers ------------------------------------------------------------------

int check_2277_compatibility(const u8* cmd) {
  // Both values are needed to mean anything; a shorter body asks for no renaming.
  if (cmd == nullptr || body_len(cmd) < 2) return 0;
  if (cmd[3] == 22 && cmd[4] == 72) check_2122_and_rename_7172();
  return 0;
}

int check_message_exist(int ch, const u8* cmd) {
  if (!long_enough(cmd, 4, "file exists")) return 0;
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  if (type == MSG_TYPE_USER) set = 0;
  bool found = false;
  char path[48];
  switch (type) {
    case MSG_TYPE_PROMPT:
    case MSG_TYPE_SYS_GREETING:
      found = vsf_file_name(path, sizeof path, type, NAND_NONE, set, num) == 0 && opens(path);
      break;
    case MSG_TYPE_USER:
    case MSG_TYPE_USER_GREETING:
    case MSG_TYPE_CDN:
      if (!vsf_user_board()) break;
      found = vsf_find(VSF_SCAN_PRESENT, type == MSG_TYPE_USER ? VSF_USR : type == MSG_TYPE_CDN ? VSF_CDN : VSF_UG,
                       num, set, path, sizeof path) != NAND_NONE;
      break;
    default:
      break;
  }
  const u8 answer = static_cast<u8>(type * 16 + (found ? 1 : 0));
  send_event_to_kebo(ch, 34, 1, &answer);
  return 0;
}

int delete_msg(int ch, const u8* cmd) {
  // A user message names no set: its body may end after the number, as the console's does.
  const u16 need = cmd != nullptr && body_len(cmd) >= 1 && cmd[3] == MSG_TYPE_USER ? 3 : 4;
  if (!valid(ch) || !long_enough(cmd, need, "delete")) return 0;
  u8 type = 0, set = 0;
  const u16 num = get_msg_type_lang(cmd, &type, &set);
  end_channel_work(ch);
  bool removed = false;
  // On 21, 22, 31, 32, whatever the partition flags say.
  if (type == MSG_TYPE_SYS_GREETING) {
    char path[48];
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, num, set);
    removed = remove_file(path) == 1;
  } else if (type == MSG_TYPE_USER_GREETING || type == MSG_TYPE_CDN) {
    // The first user greeting whatever the set: the delete names no greeting index.
    removed = vsf_remove_first(VSF_SCAN_ALL, type == MSG_TYPE_CDN ? VSF_CDN : VSF_UG, num) == 1;
  } else if (vsf_user_board()) {
    // Every copy of the preamble and the message, not the first found: a copy left behind
    // is a recording the user deleted.
    vsf_remove_preambles(num);
    vm_crypt_drop_waiting_num(num);
    removed = vsf_remove_messages(num) > 0;
  }
  delete_answer(ch, type, num, removed);
  return 0;
}

int cdn_delete_message(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 3, "cdn delete")) return 0;
  const u8* body = cmd + 3;
  const u8 type = body[0];
  const u16 num = be16(body + 1);
  const u8 set = body_len(cmd) > 3 ? body[3] : 0;
  end_channel_work(ch);
  bool removed = false;
  if (type == MSG_TYPE_USER_GREETING) removed = vsf_remove_first(VSF_SCAN_ALL, VSF_UG, num, set) == 1;
  else if (type == MSG_TYPE_CDN) removed = vsf_remove_first(VSF_SCAN_ALL, VSF_CDN, num) == 1;
  delete_answer(ch, type, num, removed);
  return 0;
}

int delete_all_usr_msg(void) {
  watchdog_disable();
  const u64 start = host_steady_usec();
  mt_printf("\r\n");
  mt_printf("=======================================\r\n");
  mt_printf(" all user msg delete CMD, system=%s \r\n", dru() ? "Dru800" : "Ko");
  mt_printf("=======================================\r\n");
  if (!dru() && g_bset_cadence) {
    // A registered Ko system formats the partitions at the next boot instead.
    setbootenv("format", "start");
    watchdog_enable();
    return 0;
  }
  if (vsf_user_board()) {
    int ids[VSF_USER_PARTS];
    const int n = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
    for (int i = 0; i < n; ++i) {
      char dir[VSF_PATH_MAX];
      vsf_part_file(dir, sizeof dir, ids[i], "");  // "<partition>/"
      remove_all_messages(dir);
    }
  }
  turnoff_memfull_led();
  const u64 ms = (host_steady_usec() - start) / 1000;
  mt_printf("all user messages : deleted (%d.%03d sec)\r\n", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
  watchdog_enable();
  return 0;
}

int sorn_delete_all_usr(int, const u8*) { return delete_all_usr_msg(); }

int sorn_delete_all_sg(int ch) {
  for (int set = 1; set <= kSgSetsDru; ++set) sorn_rm_sg_msgs(set);
  turnoff_memfull_led();
  check_system_greeting(ch);
  return 0;
}

int callee_delete_msg(u16 first, int count) {
  if (g_oboard_type != 1 || count <= 0) return 0;
  const long last = static_cast<long>(first) + count;  // one past the range
  int removed = 0;
  int ids[VSF_USER_PARTS];
  const int parts = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
  for (u32 n = 1; n <= g_MaxUsrMsg; ++n) {
    for (int p = 0; p < parts; ++p) {
      char path[48];
      vsf_path(path, sizeof path, VSF_USR, ids[p], n);
      vm_message_header h{};
      if (!read_header(0, path, &h)) continue;
      const long station = callee_station(h);
      if (station < first || station >= last) continue;
      if (tr1_Flag) {
        char callee[sizeof h.callee_str + 1] = {};
        memcpy(callee, h.callee_str, sizeof h.callee_str);
        char memo[sizeof h.preamble_memo + 1] = {};
        memcpy(memo, h.preamble_memo, sizeof h.preamble_memo);
        mt_printf("callee %s, array[%d] = %s\r\n", callee, static_cast<int>(station - first), callee);
        mt_printf("preamble[%d] = %s\r\n", static_cast<int>(station - first), memo);
      }
      remove_named_preamble(h, path);
      vsf_remove_preambles(static_cast<u16>(n));  // a copy its memo does not name goes too
      if (remove_file(path) == 1) ++removed;
    }
  }
  return removed;
}

int del_msg_of_station(int, const u8* cmd) {
  if (cmd == nullptr) return 0;
  const u8* body = cmd + 3;
  const u16 len = body_len(cmd);
  const u8* ea = element(body, len, 21, 2);
  const u8* eb = element(body, len, 22, 2);
  const u16 a = ea ? be16(ea + 2) : 0;
  const u16 b = eb ? be16(eb + 2) : 0;
  // The list of station texts is a range: a alone, or a up to b - 1. One scan with a range
  // test matches the same messages for any width, past the 600 entries a list could hold.
  const int count = b == a ? 1 : b > a ? b - a : 0;
  constexpr int kListed = 600;
  if (count <= kListed) {
    for (int i = 0; i < count; ++i) {
      char text[6] = {};
      change_physical_to_string(static_cast<u32>(a + i), text);
      mt_printf("physical number of callee %s\r\n", text);
    }
  } else {
    mt_printf("physical number of callee %u - %u\r\n", a, b - 1u);
  }
  callee_delete_msg(a, count);
  after_bulk_delete(0);
  return 0;
}

int sorn_delete_vp_msg(int ch, const u8* cmd, u16) {
  if (!long_enough(cmd, 4, "station delete")) return 0;
  const u8* body = cmd + 3;
  const u16 len = body_len(cmd);
  char station[6] = {};
  change_physical_to_string(be16(body + 2), station);
  // The elements follow the four fixed bytes.
  const u8* e = element(body + 4, static_cast<u16>(len - 4), 25, 2);
  char kept[16];
  vsf_base_name(kept, sizeof kept, VSF_USR, e ? be16(e + 2) : 65535);
  mt_printf("ug fname from keboe: %s\r\n", kept);
  int removed = 0;
  for (int d = 0; d < VSF_OLD_DIRS; ++d) {
    const char* dir = vsf_old_dir(d);
    struct dirent** list = nullptr;
    const int n = host_scandir(dir, &list, match_usr, alphasort);
    for (int i = n - 1; i >= 0; --i) {
      const char* name = list[i]->d_name;
      char path[300];
      snprintf(path, sizeof path, "%s/%s", dir, name);
      vm_message_header h{};
      if (strcmp(name, kept) == 0) {
        mt_printf("ug: %s, msg: %s\r\n", kept, name);
      } else if (station[0] != '\0' && read_header(valid(ch) ? ch : 0, path, &h) &&
                 strncmp(h.callee_str, station, sizeof h.callee_str) == 0) {
        remove_named_preamble(h, path);
        if (remove_file(path) == 1) ++removed;
      }
      free(list[i]);
    }
    free(list);
  }
  if (removed == 0)
    mt_printf("[VSF] no message of station %s found in %s, %s\r\n", station, vsf_old_dir(0), vsf_old_dir(1));
  after_bulk_delete(ch);
  return 0;
}

int sorn_change_msg_info(int ch, const u8* cmd) {
  if (!valid(ch) || !long_enough(cmd, 3, "change msg info")) return 0;
  vsf_chan[ch].chg_num = be16(cmd + 4);
  set_channel_record_info(ch, cmd);
  write_changed_msg_info(ch);
  return 0;
}

int sorn_ko_specific(const u8* body, u16 len) {
  search_ie(body, 2, len);  // looked at and left: nothing on this board depends on it
  return 0;
}
