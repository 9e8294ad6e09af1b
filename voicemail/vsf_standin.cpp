// Stand-in for the parts of the voice-mail engine not built yet: nothing is listed or
// deleted by command; the command handlers only note their call in the stand-ins' log.
#include "voicemail/vsf.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/standin.h"
#include "platform/vmfile.h"
#include "voicemail/vsfmem.h"

std::atomic<u8> g_endless_play{0};
std::atomic<int> g_endless_cnt{0};
std::atomic<u32> g_total_fnum[VSF_CH_COUNT];

void test_endless_play(void) {}
void display_vsfchaninfo(void) {}
void display_vsfchanstat(void) {}

// ---- command handlers ------------------------------------------------------------------

#define NOTE_CMD(name)                    \
  int name(int ch, const u8*) {           \
    standin_note(#name " %d", ch);        \
    return 0;                             \
  }

NOTE_CMD(check_message_exist)
NOTE_CMD(delete_msg)
NOTE_CMD(sorn_change_msg_info)
NOTE_CMD(del_msg_of_station)
NOTE_CMD(cdn_delete_message)
NOTE_CMD(sorn_delete_all_usr)

int check_2277_compatibility(const u8* cmd) {
  standin_note("check_2277_compatibility %02x", cmd ? cmd[0] : 0);
  return 0;
}

int check_system_greeting(int ch) {
  standin_note("check_system_greeting %d", ch);
  return 0;
}

int delete_all_usr_msg(void) {
  standin_note("delete_all_usr_msg");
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

int sorn_rm_sg_msgs(int set) {
  standin_note("sorn_rm_sg_msgs %d", set);
  return 0;
}

int sorn_delete_all_sg(int ch) {
  standin_note("sorn_delete_all_sg %d", ch);
  return 0;
}

// ---- greeting files ------------------------------------------------------------------
// Stand-ins until the message management commands are built: they do the plain thing on
// the files and note their call.

int remove_file(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return 0;
  close(fd);
  return VmFileRemove(path) == 0 ? 1 : 0;
}

int web_delete_sg(int set, const char* name) {
  standin_note("web_delete_sg %d %s", set, name);
  char path[96];
  snprintf(path, sizeof path, "%s/%d_%s.sys", VSF_SG_DIR, set, name);
  return remove_file(path);
}

void web_check_system_greeting(int set) {
  standin_note("web_check_system_greeting %d", set);
  u8 body[33] = {static_cast<u8>(set)};
  for (int n = 1; n <= 202; ++n) {
    char path[64];
    snprintf(path, sizeof path, "%s/%d_%d.sys", VSF_SG_DIR, set, n);
    if (host_access(path, F_OK) != 0) continue;
    const int w = n / 16;
    const u16 bit = static_cast<u16>(1u << (n % 16));
    body[1 + 2 * w] |= static_cast<u8>(bit >> 8);
    body[2 + 2 * w] |= static_cast<u8>(bit);
  }
  send_event_to_kebo(0, 33, sizeof body, body);
}

// ---- the console's file views and deletions: noted only ----------------------------------

void sorn_show_params(const char* word) { standin_note("sorn_show_params %s", word); }
void sorn_list_dir(const char* path) { standin_note("sorn_list_dir %s", path); }
void sorn_cat_file_path(const char* path) { standin_note("sorn_cat_file_path %s", path); }
void sorn_cat_file(const char* kind, int number) { standin_note("sorn_cat_file %s %d", kind, number); }
void sorn_mon_remove_file_path(const char* path) { standin_note("sorn_mon_remove_file_path %s", path); }
void sorn_mon_remove_file(const char* kind, int number) { standin_note("sorn_mon_remove_file %s %d", kind, number); }
void remove_all_sys(void) { standin_note("remove_all_sys"); }

// ---- the console's file creation test: noted only, until it is built ----------------------

void test_write_file(int dir, int number, int kb) { standin_note("test_write_file %d %d %d", dir, number, kb); }
