// Events and requests to the Kebo that the link layer builds itself: the board status,
// the registration request, the prompt-set versions, the encryption result, the cabinet
// check, the polls, and the station-number query with its answer and time-out; and the
// event call that every service uses.
//
// send_event_to_kebo and the query's start run in any thread; the other builders in the
// main thread (the console's "reg" also builds the registration request). Bodies are
// built in fixed buffers that hold the largest of them (the status: 229 bytes).
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "console/maint.h"
#include "host/host_dev.h"
#include "link/linkapp.h"
#include "link/vexilhooks.h"
#include "link/vexilie.h"
#include "platform/board.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

std::atomic<u16> g_wlocal_rtpport[8];
std::atomic<u8> g_CabinetCheck{0};
std::atomic<u8> g_bWaitforIndUg{0};
std::atomic<u32> g_iCountIndUg{0};
std::atomic<int> g_iPhysicalNum{0};

namespace {

constexpr size_t kLogicalNumMax = 18;  // keeps the query's body within its 20 bytes
constexpr u32 kQueryTicks = 300;

u8 board_kind_code() { return g_oboard_type ? 6 : 1; }

// Characters 1, 3, 4 and 5 of the version text ("2.1Dk" gives "21Dk"); a shorter text
// gives zeros in place of what it lacks.
void version_chars(u8 out[4]) {
  static constexpr size_t kPick[4] = {0, 2, 3, 4};
  const size_t n = strlen(g_ascVersion);
  for (int i = 0; i < 4; ++i) out[i] = kPick[i] < n ? static_cast<u8>(g_ascVersion[kPick[i]]) : 0;
}

// One 8-byte record per prompt-set slot: characters 1, 2, 7-10 of its version text and
// its nation code. Slots 1-3, or 1-6 on system type 9. The record count.
int ppt_records(u8* out) {
  const VexilHooks& h = vexil_hooks();
  const int slots = g_oSystem == 9 ? 6 : 3;
  for (int s = 0; s < slots; ++s) {
    static constexpr size_t kPick[6] = {0, 1, 6, 7, 8, 9};
    char text[12];
    u16 code = 0xFFFF;
    h.ppt_slot_version(s, text, &code);
    u8* r = out + 8 * s;
    for (int i = 0; i < 6; ++i) r[i] = static_cast<u8>(text[kPick[i]]);
    r[6] = static_cast<u8>(code >> 8);
    r[7] = static_cast<u8>(code);
  }
  return slots;
}

// The per-port media records of the status: u8 port, u16 port number, FF FF.
void port_table(IeWriter& w, u8 tag, u16 first) {
  u8 t[40];
  for (int p = 0; p < 8; ++p) {
    const u16 v = static_cast<u16>(first + 4 * p);
    const u8 rec[5] = {static_cast<u8>(p + 1), static_cast<u8>(v >> 8), static_cast<u8>(v), 0xFF, 0xFF};
    memcpy(t + 5 * p, rec, 5);
  }
  w.ie(tag, t, sizeof t);
}

int to_kebo(int ch, u8 code, const IeWriter& w) {
  if (!w.ok) return -1;
  return send_vexil_msg(g_call_id[ch], code, static_cast<u16>(w.n), w.p, str_tovi_ipaddr);
}

}  // namespace

int send_event_to_kebo(int ch, u8 code, u16 len, const u8* body) {
  if (ch < 0 || ch >= LINK_CALLIDS) return -1;
  if (code == 0xA4) write_prompt_start(static_cast<u8>(ch), 0);
  return send_vexil_msg(g_call_id[ch], code, len, body, str_tovi_ipaddr);
}

int send_vstatus_msg(void) {
  vexil_hooks().check_ppt_versions();
  u8 b[256] = {};
  IeWriter w{b, sizeof b};
  w.ie8(6, board_kind_code());
  w.ie8(11, 1);
  if (g_oSystem == 9) {
    port_table(w, 23, 8002);
    port_table(w, 24, 8003);
    port_table(w, 93, 8002);
  }
  w.ie(1, g_o2ndMacAddress, 6);
  const u32 lan = g_local_ip;
  w.ie(2, &lan, 4);
  w.ie16(7, LINK_UDP_PORT);
  w.ie8(8, 8);
  u8 v[4];
  version_chars(v);
  w.ie(12, v, 4);
  w.ie(55, "20 JAN 2020", 11);
  w.ie8(67, 8);
  u8 recs[48];
  w.ie(15, recs, static_cast<u8>(8 * ppt_records(recs)));
  if (xlnk_ids_set()) w.ie16(114, g_nolb_xlnk_info.index);
  for (int ch = 0; ch < 8; ++ch) g_wlocal_rtpport[ch] = htons(static_cast<u16>(8002 + 4 * ch));
  const int rc = to_kebo(0, 0x00, w);
  // The Kebo learns the board afresh: no voice path survives it, and it takes every
  // channel for idle. What a channel holds ends first, with its event, while its
  // connection can still take the end's commands: a play as its end, a recording as its
  // stop (the voice so far kept whole). Left as it was, a stream would find no connection
  // for each of its frames, and a recording would keep its file open and refuse every
  // play on the channel.
  const VexilHooks& h = vexil_hooks();
  for (int ch = 0; ch < 8; ++ch) {
    h.vsf_end_on_path_loss(ch);
    if (h.g_uiConId[ch] >= 0) h.Dapi_Destroy_Channel(ch);
  }
  return rc;
}

int send_vexil_regmsg(int unicast, int reset_cause) {
  u8 b[80] = {};
  IeWriter w{b, sizeof b};
  w.ie(1, g_o2ndMacAddress, 6);
  const u32 lan = g_local_ip, kebo = g_kebo_ipaddr, router = g_router_ip;
  w.ie(2, &lan, 4);
  w.ie8(6, board_kind_code());
  w.ie16(7, LINK_UDP_PORT);
  w.ie8(8, 8);
  w.ie8(27, 0);
  w.ie(44, {0x01, 0x14, 0x02, 0x14});
  w.ie8(50, static_cast<u8>(reset_cause));
  w.ie8(67, 8);
  u8 v[4];
  version_chars(v);
  w.ie(12, v, 4);
  w.ie(63, {0x00, 0x20});
  w.ie8(86, 25);
  w.ie(36, &kebo, 4);
  w.ie(56, &router, 4);
  w.ie(127, {29, 1, static_cast<u8>(g_bdhcp_mode ? 1 : 0)});
  u8 pld = 0;
  const int fd = vexil_hooks().fd_brdtype;
  if (fd >= 0 && host_dev_read(fd, &pld, 1) == 1) g_PLD_version = pld;
  pld = g_PLD_version;
  mt_printf("PLD version : 0x%02x\r\n", pld);
  w.ie(127, {30, 1, static_cast<u8>((pld >> 4) == 0xA ? 2 : 1)});
  g_bremote_mode = 1;
  if (!w.ok) return -1;
  return send_vexil_msg(CALLID_UNSET, 0x1F, static_cast<u16>(w.n), b, unicast ? str_tovi_ipaddr : nullptr);
}

int send_prompt_version_event(void) {
  const VexilHooks& h = vexil_hooks();
  h.copy_ppt314_to_ppt250();
  h.check_ppt_versions();
  u8 b[64] = {};
  IeWriter w{b, sizeof b};
  u8 recs[48];
  w.ie(15, recs, static_cast<u8>(8 * ppt_records(recs)));
  return to_kebo(0, 0x01, w);
}

int vm_filecrypt_result(u8 result) {
  u8 b[8] = {};
  IeWriter w{b, sizeof b};
  w.ie(127, {0x5B, 1, result});
  return to_kebo(0, 0x01, w);
}

int Send_CabinetCheck_Msg(u8 len, const u8* data) {
  if (!g_CabinetCheck || len > 253 || (len > 0 && data == nullptr)) return -1;
  u8 b[260] = {};
  IeWriter w{b, sizeof b};
  w.byte(127);
  w.byte(static_cast<u8>(len + 2));
  w.ie(7, data, len);
  return to_kebo(0, 0x01, w);
}

int Polling_Event(void) {
  static constexpr u8 kPoll[3] = {0xAA, 0x01, 0x01};
  return send_vexil_msg(g_call_id[0], 0x1D, sizeof kPoll, kPoll, str_tovi_ipaddr);
}

int polling_ack(int ch) {
  if (ch < 0 || ch >= LINK_CALLIDS) return -1;
  return send_vexil_msg(g_call_id[ch], 0x1D, 0, nullptr, str_tovi_ipaddr);
}

// ---- station number query ----------------------------------------------------------------

void vm_SetCountIndUG(void) {
  g_iPhysicalNum = 0;
  g_iCountIndUg = vm_timer_ticks.load();
  g_bWaitforIndUg = 1;
}

int vm_SendLogicalNumber(const char* number) {
  // A longer number would not fit the query; it is refused rather than sent cut, which
  // would ask for another station.
  const size_t n = number ? strnlen(number, kLogicalNumMax + 1) : kLogicalNumMax + 1;
  if (n > kLogicalNumMax) return -1;
  u8 b[20] = {};
  IeWriter w{b, sizeof b};
  w.ie(0x25, number, static_cast<u8>(n));
  mt_printf("[SendLogicalNum] len=%d, data=%s \r\n", static_cast<int>(w.n), number);
  return to_kebo(0, 0x29, w);
}

u8 vm_GetStatusIndUg(void) { return g_bWaitforIndUg; }
int vm_GetPhysicalNumber(void) { return g_iPhysicalNum; }

void rcv_physical_num(int, const u8* msg, u16 len) {
  const u8* body = msg + LINK_MSG_HDR;
  if (const IeValue e = ie_get(body, len, 37)) {
    char text[13] = {};
    memcpy(text, e.v, e.len < 12 ? e.len : 12);
    mt_printf("Logical Num : %s\r\n", text);
  }
  if (const IeValue e = ie_get(body, len, 38); e && e.len >= 2) {
    g_iPhysicalNum = get_be16(e.v);
    mt_printf("g_iPhysicalNum : %04x\r\n", static_cast<unsigned>(g_iPhysicalNum.load()));
  }
  g_bWaitforIndUg = 0;
}

void check_ProcessIndUG(void) {
  if (g_bWaitforIndUg && vm_timer_ticks - g_iCountIndUg > kQueryTicks) g_bWaitforIndUg = 0;
}
