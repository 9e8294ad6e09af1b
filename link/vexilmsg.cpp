// The link message: the builder that every event and registration message goes through,
// the reader that maps a received message to a voice channel, the information-element
// search, and the dispatcher with the whole code table.
//
// Building runs in any thread (the message is built on the caller's stack and only
// posted); reading and dispatching run in the main thread. Limits: messages of 1024
// bytes; a received body is cut to the bytes that came, and elements are read only when
// they lie wholly within it.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "console/lineif.h"
#include "link/linkapp.h"
#include "link/ptPktCmn.h"
#include "link/vexilhooks.h"
#include "platform/board.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

std::atomic<u32> g_call_id[LINK_CALLIDS] = {CALLID_UNSET, CALLID_UNSET, CALLID_UNSET,
                                            CALLID_UNSET, CALLID_UNSET, CALLID_UNSET,
                                            CALLID_UNSET, CALLID_UNSET, CALLID_UNSET};
std::atomic<u8> g_oslot{0};
std::atomic<u16> g_wslot{0};
std::atomic<u8> g_callid_send{0};
NolbXlnkInfo g_nolb_xlnk_info;

std::atomic<int> g_vexilAppMain{-1};
std::atomic<int> g_vexilProtTx{-1};

namespace {

std::atomic<const VexilHooks*> g_pstVexilHooks{nullptr};

}  // namespace

void vexil_set_hooks(const VexilHooks* hooks) { g_pstVexilHooks = hooks; }

const VexilHooks& vexil_hooks(void) { return *g_pstVexilHooks.load(); }

void xlnk_clear(void) {
  g_nolb_xlnk_info.id = 0;
  g_nolb_xlnk_info.index = 0;
  g_nolb_xlnk_info.gateway = 0;
  g_nolb_xlnk_info.has_id = g_nolb_xlnk_info.has_index = g_nolb_xlnk_info.has_gateway = 0;
}

bool xlnk_ids_set(void) { return g_nolb_xlnk_info.has_index && g_nolb_xlnk_info.has_gateway; }

// ---- elements ----------------------------------------------------------------------------

const u8* search_ie(const u8* body, u8 tag, u16 len) {
  if (body == nullptr) return nullptr;
  for (size_t at = 0; at < len;) {
    const u8 t = body[at];
    if (t > 127) {
      if (t == tag) return body + at;
      ++at;
      continue;
    }
    if (len - at < 2) return nullptr;  // no room for the length byte
    const size_t next = at + 2 + body[at + 1];
    if (next > len) return nullptr;  // runs past the body: counts as absent
    if (t == tag) return body + at;
    at = next;
  }
  return nullptr;
}

int search_ie_len(const u8* body, u8 tag, u16 len) {
  const u8* e = search_ie(body, tag, len);
  if (e == nullptr) return 0;
  return static_cast<int>(e - body) + (tag > 127 ? 1 : 2 + e[1]);
}

int MacStrtoHex(u8* out, const char* text) {
  if (out == nullptr || text == nullptr) return -1;
  u8 mac[6];
  for (int i = 0; i < 12; ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return -1;
    if (i % 2 == 0) mac[i / 2] = static_cast<u8>(v << 4);
    else mac[i / 2] |= static_cast<u8>(v);
  }
  memcpy(out, mac, 6);
  return 0;
}

int MakeAddInfo_M(u8* list, const char* addr, u16 port) {
  in_addr a{};
  if (list == nullptr || addr == nullptr || inet_pton(AF_INET, addr, &a) != 1) return -1;
  return ptPktCmnMakeAddrInfo(list, ntohl(a.s_addr), port);
}

// ---- building ----------------------------------------------------------------------------

namespace {

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

bool traced(u8 code) { return tr_bt_Flag && (code != 0x1D || trc_1d); }

// "[T:ticks] X> " and the bytes in hex, with a blank before each offset of `gaps`.
void trace_msg(const char* mark, const u8* msg, size_t n, std::initializer_list<size_t> gaps) {
  char line[LI_MAX_TEXT + 1];
  size_t at = static_cast<size_t>(snprintf(line, sizeof line, "[T:%u] %s ", vm_timer_ticks.load(), mark));
  for (size_t i = 0; i < n && at + 4 < sizeof line; ++i) {
    for (size_t g : gaps)
      if (g == i) line[at++] = ' ';
    at += static_cast<size_t>(snprintf(line + at, sizeof line - at, "%02x", msg[i]));
  }
  mt_printf("%s\r\n", line);
}

}  // namespace

int send_vexil_msg(u32 callid, u8 code, u16 len, const u8* body, const char* dst) {
  const bool xlnk = xlnk_ids_set();
  const u16 slot = g_wslot;
  const bool with_id = g_callid_send;
  const size_t total_body = len + (slot ? 4u : 0u) + (with_id ? 6u : 0u);
  // The record around it takes 22 bytes of its 1024 for the address and the lengths.
  if (LINK_MSG_HDR + total_body > MSGQ_MAX_PARAM - 22 || (len > 0 && body == nullptr)) return -1;
  u8 m[LINK_MSG_BUF] = {};
  memcpy(m, &callid, 4);
  m[4] = static_cast<u8>(g_oslot | (xlnk ? 0x02 : 0));
  m[5] = 2;
  m[6] = code;
  m[7] = static_cast<u8>(total_body >> 8);
  m[8] = static_cast<u8>(total_body);
  size_t at = LINK_MSG_HDR;
  if (slot) {
    const u16 v = (xlnk && code != 0x1F) ? g_nolb_xlnk_info.gateway.load() : slot;
    const u8 e[4] = {0x48, 2, static_cast<u8>(v >> 8), static_cast<u8>(v)};
    memcpy(m + at, e, 4);
    at += 4;
  }
  if (len > 0) {
    memcpy(m + at, body, len);
    at += len;
  }
  if (with_id) {
    m[at] = 0x60;
    m[at + 1] = 4;
    memcpy(m + at + 2, &callid, 4);
    at += 6;
  }

  int rc;
  if (dst == nullptr && code == 0x1F) {
    rc = ptMsgQSendMPPPEvtMC(g_vexilProtTx, APP_MAIN, m, at);
  } else {
    // The Kebo's address may change under the console's hand: copy it under its lock.
    char to[sizeof str_tovi_ipaddr];
    {
      std::lock_guard<std::mutex> lock(g_mtxToviAddr);
      snprintf(to, sizeof to, "%s", dst ? dst : str_tovi_ipaddr);
    }
    u8 addr[10];
    if (MakeAddInfo_M(addr, to, LINK_UDP_PORT) != 10) return -1;
    rc = ptMsgQSendType3Msg(g_vexilProtTx, APP_MAIN, PT_MSG_MPPP_EVT, 1, addr, sizeof addr, m, at);
  }
  if (traced(code)) trace_msg("E>", m, at, {4, 6, 7, 9, 13});
  return rc;
}

// ---- the code table ----------------------------------------------------------------------

namespace {

// What a handler is given: the channel, the whole message, its body and body length.
struct Cmd {
  int ch;
  const u8* msg;
  const u8* body;
  u16 len;
  const u8* code() const { return msg + 6; }  // the handlers' "command" pointer
};
using Handler = void (*)(const Cmd&);

enum Mark : u8 {
  MARK_WATCHDOG = 1,  // watchdog off around the handler
  MARK_MUTE = 2,      // the channel's prompt mute bit set after it
  MARK_DRU = 4,       // only on system type 9
};

struct Entry {
  Handler fn;
  u8 marks;
};

constexpr int kCodes = 0xBD;  // 0x00-0xBC

constexpr std::array<Entry, kCodes> make_table() {
  std::array<Entry, kCodes> t{};
  auto set = [&t](u8 code, Handler fn, u8 marks = 0) { t[code] = {fn, marks}; };
  set(0x00, [](const Cmd&) { send_vstatus_msg(); });
  set(0x01, [](const Cmd& c) { cmd_restart(c.ch, c.body, c.len); });
  set(0x02, [](const Cmd& c) { vexil_hooks().process_channel_state(c.len, c.body); });
  set(0x04, [](const Cmd& c) {
    if (c.len >= 2) vexil_hooks().process_led_flash(c.body[1]);  // a shorter body names no value
  });
  set(0x07, [](const Cmd& c) { set_board_attributes(c.body, c.len); });
  set(0x08, [](const Cmd& c) { config_upgrade(c.body, c.len, 0); });
  set(0x0A, [](const Cmd& c) { parse_kebo_info(c.len, c.body); });
  set(0x1D, [](const Cmd& c) { Cmd_Polling(c.ch, c.body, c.len); });
  set(0x1E, [](const Cmd& c) { kebo_restart(c.ch, c.body, c.len); });
  set(0x1F, [](const Cmd& c) { callid_set_ack(c.ch, c.msg[4], c.body, c.len); });
  set(0x21, [](const Cmd& c) {
    vexil_hooks().check_2277_compatibility(c.code());
    vexil_hooks().check_system_greeting(c.ch);
    vexil_hooks().mem_full_check(c.ch);
    end_of_recv_cmd();
  });
  set(0x22, [](const Cmd& c) { vexil_hooks().check_message_exist(c.ch, c.code()); });
  set(0x24, [](const Cmd&) { vexil_hooks().delete_all_usr_msg(); });
  set(0x27, [](const Cmd& c) { vexil_hooks().check_current_memory(c.ch); });
  set(0x29, [](const Cmd& c) { rcv_physical_num(c.ch, c.msg, c.len); });
  set(0x2E, [](const Cmd& c) { vexil_hooks().sorn_ko_specific(c.body, c.len); });
  set(0x30, [](const Cmd&) { vexil_hooks().sorn_usb_backup(); }, MARK_WATCHDOG);
  set(0x42, [](const Cmd& c) { vexil_hooks().ko_connect_voice(c.ch); });
  set(0x43, [](const Cmd& c) { vexil_hooks().ko_disconnect_voice(c.ch); });
  set(0x49, [](const Cmd& c) { cmd_dev_rtp_band(c.ch, c.code(), c.len); });
  set(0x59, [](const Cmd& c) { vexil_hooks().vsf_connect_data(c.ch, c.code(), c.len); }, MARK_DRU);
  set(0x5B, [](const Cmd& c) { vexil_hooks().vsf_disconnect_data(c.ch, c.code(), c.len); }, MARK_DRU);
  set(0x61, [](const Cmd& c) { FXS_Cmd_Ptt_Attrubute_process(c.ch, c.code(), c.len); });
  // The prompt player sets the mute bit itself, only when a play starts: a refused or
  // failed prompt sends no play end that would clear it.
  set(0xA0, [](const Cmd& c) { vexil_hooks().process_ppt_msg(c.ch, c.code()); });
  set(0xA1, [](const Cmd& c) { vexil_hooks().record_start(c.ch, c.code()); });
  set(0xA2, [](const Cmd& c) { vexil_hooks().record_stop(c.ch, c.code()); });
  set(0xA3, [](const Cmd& c) { vexil_hooks().play_start(c.ch, c.code()); }, MARK_MUTE);
  set(0xA4, [](const Cmd& c) { vexil_hooks().play_stop(c.ch, c.code()); });
  set(0xA5, [](const Cmd& c) { vexil_hooks().delete_msg(c.ch, c.code()); });
  set(0xA7, [](const Cmd& c) { vexil_hooks().moh_play_start(c.ch, c.code()); }, MARK_MUTE);
  set(0xA8, [](const Cmd& c) { vexil_hooks().preamble_record_start(c.ch, c.code()); });
  set(0xA9, [](const Cmd& c) { vexil_hooks().preamble_record_stop(c.ch, c.code()); });
  set(0xAA, [](const Cmd& c) { vexil_hooks().sorn_send_msg_to_vp(c.ch, c.code()); }, MARK_WATCHDOG);
  set(0xAB, [](const Cmd& c) { vexil_hooks().sorn_delete_vp_msg(c.ch, c.code(), c.len); });
  set(0xAC, [](const Cmd& c) { vexil_hooks().sorn_change_msg_info(c.ch, c.code()); });
  set(0xAD, [](const Cmd& c) { vexil_hooks().sorn_ums_send_msg(c.ch, c.code()); });
  set(0xAE, [](const Cmd& c) { vexil_hooks().sorn_ums_change_sender_addr(c.ch, c.code()); });
  set(0xAF, [](const Cmd& c) { vexil_hooks().sorn_delete_all_sg(c.ch); }, MARK_WATCHDOG);
  set(0xB0, [](const Cmd& c) { vexil_hooks().sorn_delete_all_usr(c.ch, c.code()); }, MARK_WATCHDOG);
  set(0xB1, [](const Cmd& c) { vexil_hooks().del_msg_of_station(c.ch, c.code()); }, MARK_WATCHDOG);
  set(0xB3, [](const Cmd& c) { vexil_hooks().vsf_dvu_play_pause(c.ch, c.code()); });
  set(0xB4, [](const Cmd& c) { vexil_hooks().vsf_dvu_play_msg_rew(c.ch, c.code()); });
  set(0xB5, [](const Cmd& c) { vexil_hooks().vsf_dvu_play_msg_fwd(c.ch, c.code()); });
  set(0xB6, [](const Cmd&) { puts("CMD_DELETE_MSG_NOACK(0xB6 CMD) not implemented yet\r"); });
  set(0xB7, [](const Cmd& c) { vexil_hooks().cdn_record_start(c.ch, c.code()); }, MARK_DRU);
  set(0xB8, [](const Cmd& c) { vexil_hooks().cdn_record_stop(c.ch, c.code()); }, MARK_DRU);
  set(0xB9, [](const Cmd& c) { vexil_hooks().cdn_play_start(c.ch, c.code()); }, MARK_DRU | MARK_MUTE);
  set(0xBA, [](const Cmd& c) { vexil_hooks().cdn_play_stop(c.ch, c.code()); }, MARK_DRU);
  set(0xBB, [](const Cmd& c) { vexil_hooks().cdn_delete_message(c.ch, c.code()); }, MARK_DRU);
  set(0xBC, [](const Cmd& c) { vexil_hooks().random_access_msg(c.ch, c.code()); }, MARK_DRU);
  return t;
}

constexpr std::array<Entry, kCodes> kCodeTable = make_table();
static_assert(kCodeTable[0xBC].fn != nullptr && kCodeTable[0x03].fn == nullptr);

}  // namespace

void process_sorn_cmdevt(int ch, const u8* msg, u16 len) {
  const u8 code = msg[6];
  // A download into flash holds back everything but the polls.
  if (g_bDownloading == 1 && code != 0x1D) return;
  if (code >= kCodes) return;
  const Entry& e = kCodeTable[code];
  if (e.fn == nullptr) return;
  if ((e.marks & MARK_DRU) && g_oSystem != 9) return;
  if (e.marks & MARK_WATCHDOG) watchdog_disable();
  e.fn(Cmd{ch, msg, msg + LINK_MSG_HDR, len});
  if (e.marks & MARK_WATCHDOG) watchdog_enable();
  if (e.marks & MARK_MUTE) write_prompt_start(static_cast<u8>(ch), 1);
}

// ---- reading -----------------------------------------------------------------------------

void process_vexil_msg(MsgQMsg* record) {
  u32 sub = 0;
  const u8* addr = nullptr;
  const u8* data = nullptr;
  u16 a = 0, d = 0;
  if (record == nullptr || record->message != PT_MSG_MPPP_CMD ||
      ptMsgQGetParamType3(record, &sub, &addr, &a, &data, &d) != 0 || d < LINK_MSG_HDR)
    return;
  // The record is the main loop's own buffer: the body length is cut in place to the bytes
  // that came, so that a handler reading it through the code byte never reads past them.
  u8* msg = const_cast<u8*>(data);
  u16 len = be16(msg + 7);
  if (len > d - LINK_MSG_HDR) {
    len = static_cast<u16>(d - LINK_MSG_HDR);
    msg[7] = static_cast<u8>(len >> 8);
    msg[8] = static_cast<u8>(len);
  }
  const u8 code = msg[6];
  int ch = 0;
  if (code != 0x01 && code != 0x1E && code != 0x1F) {
    u32 id;
    memcpy(&id, msg, 4);
    ch = -1;
    for (int i = 0; i < 8 && ch < 0; ++i)
      if (g_call_id[i] == id) ch = id == CALLID_ANY ? 0 : i;
    if (ch < 0 && id == CALLID_ANY) ch = 0;
    if (ch < 0) return;  // not one of ours
  }
  if (code != 0x1E && traced(code)) trace_msg("C>", msg, LINK_MSG_HDR + len, {4, 6, 7, 9});
  process_sorn_cmdevt(ch, msg, len);
}
