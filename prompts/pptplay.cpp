// The prompt player: the play-prompt command checks the channel, has the slot's language
// set turn the command into a prompt list, checks that every prompt file exists and starts
// the play, or reports the failure (events 166 then 164 with N).
//
// The builders and set dispatchers are pure (pptbuild.h); this module is the thin layer
// that reads the prompt files and writes the channel record. The play itself (opening,
// streaming, the next entry, the play-end event) is the voice-mail engine's.
//
// Main thread (link commands, the engine's endless-play test) or the console task (the
// lock test). No lock: the list is written while the channel's num is 0, before it is
// marked to play, and the playback thread reads it only after that mark.
// Limits: lists stop at 255 entries; the command is read only within its body length,
// which the link layer has already cut to the bytes received.
#include "prompts/ppt.h"

#include <unistd.h>

#include <cstdio>
#include <span>

#include "console/mtprint.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/mtlog.h"
#include "platform/vmfile.h"
#include "prompts/pptbuild.h"
#include "prompts/pptwords.h"
#include "voicemail/vmheader.h"
#include "voicemail/vsf.h"
#include "voicemail/vsf_voicepath.h"

namespace {

bool valid(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }

// The file of prompt n in a slot.
bool prompt_path(char* out, size_t size, u8 slot, u16 n) {
  return vsf_file_name(out, size, MSG_TYPE_PROMPT, 0, slot, n) == 0;
}

bool prompt_exists(u8 slot, u16 n) {
  char path[64];
  if (!prompt_path(path, sizeof path, slot, n)) return false;
  const int fd = VmFileOpen(path, 0);
  if (fd < 0) return false;
  VmFileClose(fd);
  return true;
}

void send_ppt_event(int ch, u8 code, u16 ppt) {
  const u8 body[3] = {MSG_TYPE_PROMPT, static_cast<u8>(ppt >> 8), static_cast<u8>(ppt)};
  send_event_to_kebo(ch, code, sizeof body, body);
}

void fail_play(int ch, u16 ppt) {
  init_channel_flags(ch);
  send_ppt_event(ch, 166, ppt);
  send_ppt_event(ch, 164, ppt);
}

// Marks the channel to play its list from the first entry. The mute bit is set here, only
// when a play starts: the play-end event clears it, and a command that plays nothing sends
// no such event. set_channel_flag_to_play takes the entry for the play's number, which the
// play-end event reports; the Kebo asked for N.
int start_list(int ch, u16 ppt, u8 slot) {
  vsf_chan_info& c = vsf_chan[ch];
  c.num = ppt;
  write_prompt_start(static_cast<u8>(ch), 1);
  set_channel_flag_to_play(ch, MSG_TYPE_PROMPT, slot, c.ppt_list[0]);
  if (c.play_start_pend) c.num = ppt;
  return 0;
}

void one_prompt(int ch, u16 n) {
  vsf_chan[ch].ppt_list[0] = n;
  vsf_chan[ch].ppt_cnt = 1;
}

}  // namespace

u8 check_all_ppt_exist(u8 ch, u8 slot, u16) {
  if (!valid(ch)) return 0;
  const vsf_chan_info& c = vsf_chan[ch];
  for (u16 i = 0; i < c.ppt_cnt && i < PPT_LIST_MAX; ++i)
    if (!prompt_exists(slot, c.ppt_list[i])) return 0;
  return 1;
}

int ppt_check_and_prepare_to_play(u8 ch, u16 ppt, u8 slot) {
  if (!valid(ch)) return 0;
  if (check_all_ppt_exist(ch, slot, ppt) == 0) {
    fail_play(ch, ppt);
    return 0;
  }
  return start_list(ch, ppt, slot);
}

int ppt_play_start(u8 ch, u16, const u8*, u8 slot, u16 ppt) {
  if (!valid(ch)) return 0;
  one_prompt(ch, ppt);
  return ppt_check_and_prepare_to_play(ch, ppt, slot);
}

int ppt_PLAY_ENTER_PWD(u8 ch, u16, const u8*, u8 slot, u16 ppt) {
  if (!valid(ch)) return 0;
  one_prompt(ch, prompt_exists(slot, 255) ? 255 : 10);
  return ppt_check_and_prepare_to_play(ch, ppt, slot);
}

int ppt_PLAY_ALL(u8 ch, u16, const u8*, u8 slot, u16 ppt) {
  if (!valid(ch)) return 0;
  PptList list;
  for (u16 n = 1; n <= 999 && list.cnt < PPT_LIST_MAX; ++n)
    if (prompt_exists(slot, n)) list.add(n);
  ppt_write_list(ch, list);
  // A slot without prompts has no first entry to open: reported with N like a missing one.
  if (list.cnt == 0) {
    fail_play(ch, ppt);
    return 0;
  }
  // Every entry was just found: no second check.
  return start_list(ch, ppt, slot);
}

int vsf_ppt_PLAY_ENTER_GREETING_NUM(u8 ch, u16, const u8*, u8 slot, u16 ppt) {
  if (!valid(ch)) return 0;
  char path[64];
  const bool has600 = prompt_path(path, sizeof path, slot, 600) && host_access(path, F_OK) == 0;
  one_prompt(ch, has600 ? 600 : 284);
  return ppt_check_and_prepare_to_play(ch, ppt, slot);
}

u8 vsf_pptGetExtension(u8 ch, u16 nbytes, const u8* bcd, u8 pos) {
  if (!valid(ch) || bcd == nullptr || nbytes == 0) return pos;
  PptList digits;
  vsf_pptGetExtension(digits, std::span<const u8>(bcd, nbytes));
  vsf_chan_info& c = vsf_chan[ch];
  // The list ends at its 255th entry, whatever the position says.
  for (u16 i = 0; i < digits.cnt && pos < PPT_LIST_MAX; ++i) c.ppt_list[pos++] = digits.n[i];
  return pos;
}

int process_ppt_msg(int ch, const u8* cmd) {
  if (!valid(ch) || cmd == nullptr) return 0;
  if (g_oSystem == 9) ko_connect_voice(ch);
  if (g_uiConId[ch] < 0) {
    mt_printf("F> dsp[%d] is not ready to play prompt message\r\n", ch);
    return 0;
  }
  vsf_chan_info& c = vsf_chan[ch];
  if (c.num != 0) {
    mt_printf("process_ppt_msg is now working \r\n");
    return 0;
  }
  PptArgs a;
  const size_t body = static_cast<size_t>(cmd[1] << 8 | cmd[2]);
  if (!ppt_read_cmd(std::span<const u8>(cmd, 3 + body), &a)) {
    mt_printf("F> ppt cmd refused, body of %u bytes\r\n", static_cast<unsigned>(body));
    return 0;
  }
  if (tr_bt_Flag) mt_printf("process_ppt_msg : ch(%d) ppt_num(%d)\r\n", ch, a.ppt);
  const u8 uch = static_cast<u8>(ch);
  const u8* param = a.data.empty() ? nullptr : a.data.data();
  PptList list;
  switch (ppt_set_of_nation(get_nation_id(a.slot))(a, list)) {
    case PPT_ACT_NONE:
      return 0;
    case PPT_ACT_LIST:
      ppt_write_list(ch, list);
      return ppt_check_and_prepare_to_play(uch, a.ppt, a.slot);
    case PPT_ACT_PLAY_ALL:
      return ppt_PLAY_ALL(uch, a.nparam, param, 1, a.ppt);
    case PPT_ACT_ENTER_PWD:
      return ppt_PLAY_ENTER_PWD(uch, a.nparam, param, a.slot, a.ppt);
    case PPT_ACT_GREETING_NUM:
      return vsf_ppt_PLAY_ENTER_GREETING_NUM(uch, a.nparam, param, a.slot, a.ppt);
  }
  return 0;
}
