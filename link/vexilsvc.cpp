// The per-tick message service, registration with the Kebo and polling supervision.
//
// Main thread only: message_service runs once per main-loop tick and every count here is
// in ticks. Registration: a request every 500 ticks until the Kebo answers with call ids
// (CALLID_SET), complete when command 0x21 follows (REGISTERED); an answer that is not
// followed by 0x21 within 12500 ticks leads to a new request. Supervision: a Kebo that
// polled and then falls silent for 13999 ticks, or that never answers the board's own
// polls (every 2000 ticks) for 10000, reboots the board with "RESETCAUSE" = "33".
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "link/linkapp.h"
#include "link/vexilhooks.h"
#include "link/vexilie.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

std::atomic<u8> g_bset_callid{0};
std::atomic<u8> g_bset_cadence{0};
i32 retry_interval;
u32 retry_cnt;
u8 g_reset_cause;
u8 g_bunicast = 1;
std::atomic<u8> g_bremote_mode{0};
u16 g_wtovi_polling;
u16 g_wEventPolling;
MsgQMsg g_main_msgq_recvbuf;

namespace {

constexpr u16 kKeboSilentTicks = 13999;  // after the Kebo's last poll
constexpr u16 kOwnPollTicks = 2000;      // between the board's own polls
constexpr u16 kOwnPollLast = 8000;       // the last own poll; the next multiple reboots
constexpr i32 kRequestTicks = 500;
constexpr i32 kAnswerTicks = 12000;      // added for the 0x21 that completes a registration

u32 g_serviceTicks;  // ticks the service ran

[[noreturn]] void reboot_for_polling(const char* line) {
  mt_printf("%s", line);
  ConfigSetParam("RESETCAUSE", "33");
  ConfigCommit();
  reset_gw();
}

// Back to UNREGISTERED with reset cause 2; the next request follows after 100 to 500
// ticks, spread by the LAN MAC so that the boards of one system do not all ask at once.
void restart_registration(int ch) {
  g_call_id[ch] = CALLID_UNSET;
  g_bunicast = 1;
  retry_interval = (g_macaddr[5] % 5) * 100 + 100;
  retry_cnt = 0;
  g_bset_callid = 0;
  g_bset_cadence = 0;
  g_reset_cause = 2;
}

void ip_text(const u8* v, char* out, size_t size) {
  snprintf(out, size, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
}

bool same_as_kebo_addr(const u8* v) {
  char text[20];
  ip_text(v, text, sizeof text);
  std::lock_guard<std::mutex> lock(g_mtxToviAddr);
  return strcmp(text, str_tovi_ipaddr) == 0;
}

bool kebo_addr_stored() {
  std::lock_guard<std::mutex> lock(g_mtxToviAddr);
  return str_tovi_ipaddr[0] != '\0';
}

// The sender address of element 117, or the default pair for the nation.
void take_sender(const u8* body, u16 len) {
  const IeValue e = ie_get(body, len, 117);
  const VexilHooks& h = vexil_hooks();
  char text[sizeof h.g_sndemail] = {};
  if (e) {
    const size_t n = strnlen(reinterpret_cast<const char*>(e.v), e.len);
    memcpy(text, e.v, n < sizeof text - 1 ? n : sizeof text - 1);
  }
  const char* at = strchr(text, '@');
  std::lock_guard<std::mutex> lock(h.g_mtxSender);
  if (at != nullptr) {
    snprintf(h.g_sndemail, sizeof h.g_sndemail, "%s", text);
    snprintf(h.g_domain_name, sizeof h.g_domain_name, "%s", at + 1);
    if (tr1_Flag) mt_printf("set : sender e-mail addr[%s], domain_name[%s]\r\n", h.g_sndemail, h.g_domain_name);
    return;
  }
  // The nation of this answer when it carries one, else the one in use.
  const u8* n = ie_fixed(body, len, 18, 2);
  const bool us = (n ? get_be16(n) : g_nation.load()) == 0x1FFF;
  snprintf(h.g_sndemail, sizeof h.g_sndemail, "%s", h.placeholder_email(us ? 0x1FFF : 0));
  snprintf(h.g_domain_name, sizeof h.g_domain_name, "%s", h.placeholder_domain(us ? 0x1FFF : 0));
  if (!e && tr1_Flag)
    mt_printf("default : sender e-mail addr[%s], domain_name[%s]\r\n", h.g_sndemail, h.g_domain_name);
}

}  // namespace

void message_service(void) {
  if (g_watchdog) watchdog_pulse(1);
  const int app = g_vexilAppMain;
  if (app >= 0 && ptMsgQReceive(app, &g_main_msgq_recvbuf, sizeof g_main_msgq_recvbuf) > 0) {
    process_vexil_msg(&g_main_msgq_recvbuf);
    memset(&g_main_msgq_recvbuf, 0, sizeof g_main_msgq_recvbuf);
  }
  ++g_serviceTicks;
  if (!g_bDownloading) {
    if (g_bset_callid && g_bset_cadence) timed_service();
    else process_registration();
    process_polling();
  }
  s1_led_control();
}

void process_registration(void) {
  if (--retry_interval > 0) return;
  const u16 slot = static_cast<u16>(ntohl(g_dw2ndLocalIpAddr) & 0xFF);
  printf("--- slot number = %d\r\n", slot);
  g_oslot = 0;
  g_wslot = slot;
  retry_interval = kRequestTicks;
  ++retry_cnt;
  g_bunicast = 1;
  if (tr_bt_Flag) mt_printf("\r\nretry_cnt[%u], g_bunicast[%d]\r\n", retry_cnt, g_bunicast);
  send_vexil_regmsg(g_bunicast, g_reset_cause);
  g_bset_callid = 0;
  g_bset_cadence = 0;
}

void callid_set_ack(int ch, u8 slot_flags, const u8* body, u16 len) {
  // An answer meant for another board changes nothing here, not even the calls in
  // progress: the MAC is checked before the busy channels are torn down.
  const u8* mac = ie_fixed(body, len, 1, 6);
  if (mac != nullptr && memcmp(mac, g_o2ndMacAddress, 6) != 0) return;
  if (check_all_dsp_ch_state()) {
    for (int i = 0; i < 8; ++i) vexil_hooks().check_dsp_channels(i);
    mt_printf("SORN restarted!!\r\n");
    reset_gw();
  }
  const u8* slot = ie_fixed(body, len, 72, 2);
  take_sender(body, len);

  xlnk_clear();
  if (const u8* gw = ie_fixed(body, len, 116, 2)) {
    g_nolb_xlnk_info.gateway = get_be16(gw);
    g_nolb_xlnk_info.has_gateway = 1;
    if (const u8* idx = ie_fixed(body, len, 114, 2)) {
      g_nolb_xlnk_info.index = get_be16(idx);
      g_nolb_xlnk_info.has_index = 1;
    }
    if (const u8* id = ie_fixed(body, len, 113, 4)) {
      g_nolb_xlnk_info.id = static_cast<u32>(get_be16(id)) << 16 | get_be16(id + 2);
      g_nolb_xlnk_info.has_id = 1;
    }
    printf(" --- XLNK setting in 0x1F CMD : XLNK_ID = %08lx, XLNK_LM_IDX = %04x, XLNK_CM_GW = %04x \r\n",
           static_cast<unsigned long>(g_nolb_xlnk_info.id.load()), g_nolb_xlnk_info.index.load(),
           g_nolb_xlnk_info.gateway.load());
  }
  g_reset_cause = 99;
  if (g_bset_callid) {
    // A second answer must come from the Kebo the board already knows.
    const u8* kebo = ie_fixed(body, len, 36, 4);
    if (kebo == nullptr || !same_as_kebo_addr(kebo)) return;
  }
  g_oslot = slot_flags;
  if (slot != nullptr) g_wslot = get_be16(slot);
  g_bset_callid = 1;
  retry_interval += kAnswerTicks;
  parse_callid_set(ch, len, body);
}

void Cmd_Polling(int ch, const u8* body, u16 len) {
  if (len >= 1 && body[0] == 0xAA) {  // the Kebo answers the board's own poll
    g_wEventPolling = 0;
    return;
  }
  polling_ack(ch);
  g_wtovi_polling = 1;
}

void end_of_recv_cmd(void) {
  g_bset_cadence = 1;
  g_wtovi_polling = 0;
}

void process_polling(void) {
  if (g_wtovi_polling != 0) {
    if (++g_wtovi_polling > kKeboSilentTicks) reboot_for_polling("process_polling(1)\r\n");
    g_wEventPolling = 0;
    return;
  }
  if (!g_bremote_mode || !g_bset_cadence) return;
  ++g_wEventPolling;
  if (g_wEventPolling % kOwnPollTicks != 0) return;
  if (g_wEventPolling <= kOwnPollLast) Polling_Event();
  else reboot_for_polling("process_polling(2)\r\n");
}

void kebo_restart(int ch, const u8* body, u16 len) {
  if (const u8* range = ie_fixed(body, len, 73, 2)) {
    const u8 last = g_macaddr[5];
    if (last < range[0] || last > range[1]) return;  // not among the boards addressed
  }
  const u8* mode = ie_fixed(body, len, 45, 1);
  if (mode != nullptr && mode[0] == 2) {  // addressed by IP
    const u8* kebo = ie_fixed(body, len, 36, 4);
    if (kebo == nullptr) return;
    if (!kebo_addr_stored()) parse_kebo_info(len, body);
    else if (!same_as_kebo_addr(kebo)) return;
    restart_registration(ch);
    mt_printf("kebo_restart(IP) - start registration\r\n");
    return;
  }
  const u8* mac = ie_fixed(body, len, 35, 6);
  const u8* count = ie_fixed(body, len, 43, 2);
  if (mac == nullptr || count == nullptr) return;
  char mac_text[13], stored_mac[32];
  snprintf(mac_text, sizeof mac_text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  if (ConfigGetParam("TOVIMACADDRESS", stored_mac, sizeof stored_mac) == CONFIG_OK &&
      strcmp(mac_text, stored_mac) != 0)
    return;
  char received[5], stored[32];
  snprintf(received, sizeof received, "%02x%02x", count[0], count[1]);
  if (ConfigGetParam("RESETCOUNT", stored, sizeof stored) != CONFIG_OK) return;
  if (g_bset_callid && strcmp(received, stored) == 0) return;  // this restart was seen
  mt_printf("kebo_restart(mac) - r[%s], c[%s]\r\n", received, stored);
  parse_kebo_info(len, body);
  ConfigSetParam("RESETCOUNT", received);
  memcpy(g_reset_cnt, received, sizeof g_reset_cnt);
  watchdog_pulse(1);
  ConfigCommit();
  watchdog_pulse(1);
  restart_registration(ch);
  mt_printf("kebo_restart(MAC) - start registration\r\n");
}

int check_all_dsp_ch_state(void) {
  const VexilHooks& h = vexil_hooks();
  int busy = 0;
  for (int ch = 0; ch < 8; ++ch) {
    const i32 id = h.g_uiConId[ch];
    if (id < 0) continue;
    mt_printf("%d] channel state(%d)\r\n", ch, id);
    busy = 1;
  }
  for (int i = 0; i < h.ftp_sessions; ++i) {
    const i32 state = h.ftp_session_state(i);
    if (state == 0) continue;
    mt_printf("%d] ftp clisock state(%d)\r\n", i, state);
    busy = 1;
  }
  return busy;
}

void init_flashing_control(void) {}
