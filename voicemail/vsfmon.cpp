// The engine's console views (channel records, stored greetings and messages, directory
// listings, file dumps), the console's file removals, and two test drivers: the message
// file writer and the endless play, which feeds fake commands to channel 0.
//
// The console task runs the views, dumps and removals; the main loop runs the endless play
// every tick. Output goes through mt_printf, hex dumps 40 bytes a line. Paths are board
// paths: the host layer keeps them inside the root. Removal by path only for the suffixes
// of stored voice, prompt and web files.
#include <cstdio>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/timebase.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

std::atomic<u8> g_endless_play{0};
std::atomic<int> g_endless_cnt{0};

namespace {

constexpr int kHexPerLine = 40;
constexpr char ch_state_str[4][10] = {"idle", "play", "record", "download"};

bool opens(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return false;
  VmFileClose(fd);
  return true;
}

bool ends_with(const char* s, const char* tail) {
  const size_t n = strlen(s), t = strlen(tail);
  return n >= t && strcmp(s + n - t, tail) == 0;
}

// The first user partition holding the file, of those present or of all four, in path
// (the last name tried when none); false when none.
bool first_user(u32 n, VsfKind kind, u8 index, char* path, size_t size, bool present_only) {
  return vsf_find(present_only ? VSF_SCAN_PRESENT : VSF_SCAN_ALL, kind, n, index, path, size) != NAND_NONE;
}

struct KindIndex {
  VsfKind kind;
  u8 index;
};

// Bytes as "%02X", 40 a line.
void hex_dump(const u8* p, size_t n) {
  char line[kHexPerLine * 2 + 3];
  for (size_t at = 0; at < n; at += kHexPerLine) {
    size_t k = 0;
    for (size_t i = at; i < n && i < at + kHexPerLine; ++i) k += static_cast<size_t>(snprintf(line + k, 3, "%02X", p[i]));
    mt_printf("%s\r\n", line);
  }
}

// "\r\n<path>  <size>\r\n", then the whole file as hex or, for text files, as it is.
// False when the file does not open.
bool dump_file(const char* path, bool text) {
  const int fd = VmFileOpen(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st{};
  host_stat(path, &st);
  mt_printf("\r\n%s  %d\r\n", path, static_cast<int>(st.st_size));
  u8 buf[kHexPerLine * 50];
  int got;
  while ((got = VmFileRead(fd, sizeof buf, buf)) > 0) {
    if (text) mt_printf("%.*s", got, reinterpret_cast<const char*>(buf));
    else hex_dump(buf, static_cast<size_t>(got));
  }
  VmFileClose(fd);
  return true;
}

// The information of a stored user message: size, date, caller line and its header in hex.
void show_message_info(const char* path, bool old_layout) {
  const int fd = VmFileOpen(path, O_RDONLY);
  if (fd < 0) {
    mt_printf("\r\n%s does not exist\r\n", path);
    return;
  }
  struct stat st{};
  host_stat(path, &st);
  vm_message_header h{};
  const bool whole = file_read_vm_header(0, fd, &h) == static_cast<int>(VM_HEADER_SIZE);
  u8 raw[VM_HEADER_SIZE] = {};
  const int raw_len = VmFileSeek(fd, 0, SEEK_SET) == 0 ? VmFileRead(fd, sizeof raw, raw) : 0;
  VmFileClose(fd);
  mt_printf("\r\n%s  %d\r\n", path, static_cast<int>(st.st_size));
  if (!whole) return;  // shorter than a header: nothing to show
  const char* century = h.rec_year < 10 ? "200" : h.rec_year < 90 ? "20" : "19";
  mt_printf("%s%d/%02d/%02d (%d), %02d:%02d:%02d\r\n", century, h.rec_year, h.rec_month, h.rec_day, h.rec_wday,
            h.rec_hour, h.rec_min, h.rec_sec);
  // Stored texts are cut to their fields: a damaged header prints no more than it holds.
  char callee[sizeof h.callee_str + 1] = {}, caller[sizeof h.caller_str + 1] = {};
  char cli[sizeof h.cli_info + 1] = {}, memo[sizeof h.preamble_memo + 1] = {};
  memcpy(callee, h.callee_str, sizeof h.callee_str);
  memcpy(caller, h.caller_str, sizeof h.caller_str);
  memcpy(cli, h.cli_info, sizeof h.cli_info);
  memcpy(memo, h.preamble_memo, sizeof h.preamble_memo);
  if (old_layout)
    mt_printf("[callee:%lX(%s)], [caller:%lX(%s)], [cli_info:%s], [preamble memo:%s], [vm_crypt:%d]\r\n",
              static_cast<unsigned long>(h.callee), callee, static_cast<unsigned long>(h.caller), caller, cli, memo,
              h.crypt);
  else
    mt_printf("[callee:%lX(%s)], [caller:%lX(%s)], [cli_info:%s], [preamble memo:%s]\r\n",
              static_cast<unsigned long>(h.callee), callee, static_cast<unsigned long>(h.caller), caller, cli, memo);
  char rule[81];
  memset(rule, '=', 80);
  rule[80] = '\0';
  mt_printf("%s\r\n", rule);
  if (raw_len > 0) hex_dump(raw, static_cast<size_t>(raw_len));
}

// "<path> deleted" or "<path> does not exist".
void remove_reported(const char* path) {
  if (remove_file(path) == 1) mt_printf("%s deleted\r\n", path);
  else mt_printf("%s does not exist\r\n", path);
}

// The slot or set digit of "p1"-"p3" and "s1"-"s3", else 0.
int kind_digit(const char* kind, char letter) {
  return kind[0] == letter && kind[1] >= '1' && kind[1] <= '3' && kind[2] == '\0' ? kind[1] - '0' : 0;
}

// The entries "*" matches as a shell pattern: no "." and "..", no hidden files.
int visible(const struct dirent* e) { return fnmatch("*", e->d_name, FNM_PERIOD) == 0 ? 1 : 0; }

// The user-partition files 1..max of some kinds, each as the first partition has it;
// `indent` puts a blank before each path.
void list_user_files(u32 max, std::initializer_list<KindIndex> kinds, bool indent) {
  if (vsf_user_board()) {
    char path[48];
    for (u32 n = 1; n <= max; ++n)
      for (const KindIndex& k : kinds)
        if (first_user(n, k.kind, k.index, path, sizeof path, true)) mt_printf("%s%s\r\n", indent ? " " : "", path);
  }
  display_current_memory();
}

// The names in a directory, sorted; the second form keeps the board's own misprint.
void list_names(const char* dir, bool misprint) {
  struct dirent** list = nullptr;
  const int n = host_scandir(dir, &list, visible, alphasort);
  for (int i = 0; i < n; ++i) {
    if (misprint) mt_printf("15%s ", list[i]->d_name);
    else mt_printf("%15s ", list[i]->d_name);
    free(list[i]);
  }
  free(list);
}

}  // namespace

// ---- views ----------------------------------------------------------------------------------

void display_vsfchaninfo(void) {
  bool any = false;
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    const vsf_chan_info& c = vsf_chan[ch];
    if (c.fd == -1) continue;
    any = true;
    char fname[sizeof c.fname + 1] = {};
    memcpy(fname, c.fname, sizeof c.fname);
    mt_printf("Channel ==>  %d\n", ch);
    mt_printf("     ConId = %d\n", g_uiConId[ch].load());
    mt_printf("     pack  : %d\n", c.pack);
    mt_printf("     mtype : %d\n", c.mtype);
    mt_printf("     ncode : %d\n", c.ncode);
    mt_printf("     num   : %d\n", c.num);
    mt_printf("     fname : %s\n", fname);
    mt_printf("     fd    : %d\n", c.fd);
    mt_printf("     flen  : %d\n", static_cast<int>(c.flen));
    mt_printf("     state : %d\n", c.state.load());
    mt_printf("\n");
  }
  if (!any) mt_printf("there is no active connection !!\n");
}

void display_vsfchanstat(void) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    const vsf_chan_info& c = vsf_chan[ch];
    const u8 s = c.state;
    char fname[sizeof c.fname + 1] = {};
    memcpy(fname, c.fname, sizeof c.fname);
    mt_printf("Ch %d : %8s, msg_no:%4d, file=[%s]\n", ch, s < 4 ? ch_state_str[s] : "unknown", c.num, fname);
  }
}

void DisplayConfigParam(void) {
  mt_printf("\r\n #### ConfigPara Table List ###\r\n");
  char key[128], value[256];
  for (unsigned i = 1; ConfigGetParamName(i, key, sizeof key) == 0; ++i) {
    value[0] = '\0';
    ConfigGetParam(key, value, sizeof value);
    mt_printf(" [%03d] %s = %s\r\n", i, key, value);
  }
}

void DisplaySystemGreetingList(void) {
  const int sets = g_oSystem == 9 ? 6 : 3;
  char path[48];
  for (int set = 1; set <= sets; ++set) {
    mt_printf("\r\n[S/G TYPE #%d]\r\n", set);
    for (int n = 1; n <= 202; ++n) {
      vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, n, static_cast<u8>(set));
      if (opens(path)) mt_printf("  %s\r\n", path);
    }
  }
  mt_printf("\r\n");
  display_current_memory();
}

void DisplayUserMessageList(void) {
  mt_printf("\r\n[USER MESSAGE LISTS : MAX %d]\r\n", g_MaxUsrMsg.load());
  list_user_files(g_MaxUsrMsg, {{VSF_USR, 0}}, false);
}

void DisplayCDNGreetingList(void) {
  mt_printf("\r\n[CDN MESSAGE LISTS : MAX %d]\r\n", VM_GREETING_MAX);
  list_user_files(VM_GREETING_MAX, {{VSF_CDN, 0}}, false);
}

void DisplayUGMessageList(void) {
  mt_printf("\r\n[User Greeting MESSAGE LISTS : MAX %d]\r\n", VM_GREETING_MAX);
  list_user_files(VM_GREETING_MAX, {{VSF_UG, 0}, {VSF_UG, 2}, {VSF_UG, 3}, {VSF_UG, 4}}, true);
}

void sorn_show_params(const char* word) {
  if (word == nullptr) return;
  if (strcmp(word, "c") == 0) DisplayConfigParam();
  else if (strcmp(word, "s") == 0) DisplaySystemGreetingList();
  else if (strcmp(word, "u") == 0) DisplayUserMessageList();
  else if (strcmp(word, "cdn") == 0) DisplayCDNGreetingList();
  else if (strcmp(word, "ug") == 0) DisplayUGMessageList();
}

void sorn_list_dir(const char* dir) {
  if (dir == nullptr || ends_with(dir, "dev") || ends_with(dir, "proc")) return;
  mt_printf("\r\n\r\n");
  struct dirent** list = nullptr;
  const int n = host_scandir(dir, &list, visible, alphasort);
  for (int i = n - 1; i >= 0; --i) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", dir, list[i]->d_name);
    struct stat st{};
    host_stat(path, &st);
    mt_printf("%9d   %20s\r\n", static_cast<int>(st.st_size), list[i]->d_name);
    free(list[i]);
  }
  free(list);
  mt_printf("\r\n%s   free disk [%d]", dir, SORN_DiskFreeSize(dir));
  mt_printf("\r\n\r\n");
}

void search_flist(void) {
  list_names(vsf_old_dir(0), false);
  list_names(vsf_old_dir(1), true);
}

// ---- dumps ----------------------------------------------------------------------------------

void sorn_cat_file(const char* kind, int number) {
  if (kind == nullptr || number < 0) return;
  const u32 n = static_cast<u32>(number);
  char path[64];
  if (strcmp(kind, "ui") == 0) {
    if (first_user(n, VSF_USR, 0, path, sizeof path, false)) {
      show_message_info(path, false);
    } else {
      char name[24];
      vsf_base_name(name, sizeof name, VSF_USR, n);
      vsf_old_file(path, sizeof path, 1, name);
      show_message_info(path, true);
    }
    return;
  }
  if (strcmp(kind, "up") == 0 || strcmp(kind, "um") == 0) {
    if (!first_user(n, kind[1] == 'p' ? VSF_PRE : VSF_USR, 0, path, sizeof path, false)) {
      mt_printf("\r\n%s does not exist\r\n", path);
      return;
    }
  } else if (const int slot = kind_digit(kind, 'p')) {
    if (n == 0) vsf_ppt_file(path, sizeof path, slot, "prompt.ver");
    else vsf_path(path, sizeof path, VSF_PPT, NAND_NONE, n, static_cast<u8>(slot));
  } else if (const int set = kind_digit(kind, 's')) {
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, n, static_cast<u8>(set));
  } else {
    return;
  }
  if (!dump_file(path, false)) mt_printf("\r\n%s does not exist\r\n", path);
}

void sorn_cat_file_path(const char* path) {
  if (path == nullptr) return;
  const bool text = ends_with(path, "htm") || ends_with(path, "js") || ends_with(path, "css") || ends_with(path, "txt");
  if (!dump_file(path, text)) mt_printf("\r\n%s does not exist\r\n", path);
}

// ---- removals -------------------------------------------------------------------------------

void sorn_mon_remove_file(const char* kind, int number) {
  if (kind == nullptr) return;
  char path[64];
  if (strcmp(kind, "u") == 0) {
    if (number == 0) {
      delete_all_usr_msg();
      mt_printf("all user messages : deleted\r\n");
      return;
    }
    // The old layout of the first boards; the user partitions are not touched here.
    char name[24];
    for (int k = 0; k < 3; ++k) {
      if (k == 0) snprintf(name, sizeof name, "%d.inf", number);
      else vsf_stem_name(name, sizeof name, k == 1 ? VSF_PRE : VSF_USR, std::to_string(number).c_str());
      for (int d = 0; d < VSF_OLD_DIRS; ++d) {
        vsf_old_file(path, sizeof path, d, name);
        remove_reported(path);
      }
    }
    return;
  }
  if (const int slot = kind_digit(kind, 'p')) {
    vsf_stem_path(path, sizeof path, VSF_PPT, NAND_NONE, std::to_string(number).c_str(), static_cast<u8>(slot));
    remove_reported(path);
    return;
  }
  if (const int set = kind_digit(kind, 's')) {
    if (number == 0) {
      sorn_rm_sg_msgs(set);
      web_check_system_greeting(set);
      mt_printf("SG TYPE #%d : all system greeting deleted\r\n", set);
      return;
    }
    char name[24];
    vsf_stem_name(name, sizeof name, VSF_SYS, std::to_string(number).c_str(), static_cast<u8>(set));
    vsf_part_file(path, sizeof path, NAND_SYS, name);
    remove_reported(path);
    vsf_old_file(path, sizeof path, 1, name);
    remove_reported(path);
    web_check_system_greeting(set);
    turnoff_memfull_led();
    return;
  }
  if (strcmp(kind, "sall") == 0) {
    remove_all_sys();
    mt_printf("all system greeting deleted!!\r\n");
    return;
  }
  mt_printf("parameter error\r\n");
}

void sorn_mon_remove_file_path(const char* path) {
  if (path == nullptr) return;
  bool removable = false;
  for (const char* ext : {".sys", ".usr", ".ppt", ".pre", ".htm", ".css", ".gif"}) removable = removable || ends_with(path, ext);
  if (!removable) {
    mt_printf("\r\n%s can not be deleted\r\n\r\n", path);
    return;
  }
  if (remove_file(path) == 1) mt_printf("\r\n%s deleted\r\n\r\n", path);
  else mt_printf("\r\n%s does not exist\r\n\r\n", path);
  if (ends_with(path, ".pre")) vm_crypt_drop_waiting(path);
}

// ---- test drivers ---------------------------------------------------------------------------

void test_write_file(int dir, int number, int kb) {
  const int part = dir == 100 ? NAND_21 : dir == 101 && nand22_exist ? NAND_22 : NAND_NONE;
  if (part == NAND_NONE) {
    mt_printf("invalid directory(NAND)\r\n");
    return;
  }
  char path[48];
  vsf_stem_path(path, sizeof path, VSF_USR, part, std::to_string(number).c_str());
  if (opens(path)) {
    mt_printf("file create failed, file already exist\r\n");
    return;
  }
  // Written beside its name under the unfinished mark, synced, then put in place: a power
  // loss leaves no half file under a message's name (start-up sweeps the mark).
  const std::string temp = std::string(path) + VM_UNFINISHED_SUFFIX;
  const int fd = VmFileOpen(temp.c_str(), O_RDWR | O_CREAT);
  if (fd < 0) {
    mt_printf("file create failed\r\n");
    return;
  }
  u8 block[1024];
  memset(block, 0x55, sizeof block);
  for (int i = 0; i < kb; ++i)
    if (VmFileWrite(fd, sizeof block, block) != static_cast<int>(sizeof block)) break;
  host_fsync(fd);
  VmFileClose(fd);
  if (VmFileRename(temp.c_str(), path) != 0) {
    VmFileRemove(temp.c_str());
    mt_printf("file create failed\r\n");
    return;
  }
  VmFileSyncDirOf(path);
  mt_printf("file create success\r\n");
}

namespace {

// One fake command of the main control module to channel 0, traced as a received one.
void feed_channel0(u8 code, std::initializer_list<u8> body) {
  u8 m[16] = {};
  const u32 id = g_call_id[0];
  memcpy(m, &id, 4);
  m[5] = 2;
  m[6] = code;
  m[8] = static_cast<u8>(body.size());
  size_t n = 9;
  for (u8 b : body) m[n++] = b;
  char line[80];
  size_t at = static_cast<size_t>(snprintf(line, sizeof line, "[T:%u] FAKE_C> ", vm_timer_ticks.load()));
  for (size_t i = 0; i < n; ++i) at += static_cast<size_t>(snprintf(line + at, sizeof line - at, "%02x", m[i]));
  mt_printf("%s\r\n", line);
  // As a received command: 160 reaches the prompt player through the dispatcher's hooks.
  process_sorn_cmdevt(0, m, static_cast<u16>(body.size()));
}

}  // namespace

void test_endless_play(void) {
  // Only a running test is ended here: the console writes the count before the request,
  // and clearing the count of a request not yet seen would lose it.
  if (!g_endless_play) return;
  if (g_endless_cnt <= 0) {
    g_endless_play = 0;
    g_endless_cnt = 0;
    return;
  }
  const vsf_chan_info& c = vsf_chan[0];
  if (c.state != VSF_CH_IDLE || c.play_start_pend) return;
  feed_channel0(0x61, {0x02, 0x02, 0x00, 0x1C});
  // The player opens channel 0's prompt path itself when the play starts. Opening it here
  // too would leave it open after a play that failed, whose play end has already gone.
  feed_channel0(0xA0, {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01});
  mt_printf("\r\n\r\n--------- endless cnt=%d \r\n\r\n", g_endless_cnt.load());
  --g_endless_cnt;
}
