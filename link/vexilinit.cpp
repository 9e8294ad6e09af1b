// Start-up values of the link layer, the bring-up of the link, the DiffServ values, the
// network parameters of the registration answer, and the address services of the
// transmit path.
//
// Main thread: _InitVal and init_vexilprot at start-up, parse_callid_set from the
// dispatcher. GetKebo_MacSearch runs in the transmit thread. The board's network values
// come from the boot environment (or the kernel, with DHCP); new ones from the Kebo are
// written to the boot environment and take effect at the next start. Interface commands
// go through the host's shell, which records them and changes nothing on the machine.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/host_dev.h"
#include "host/host_net.h"
#include "host/host_raw.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/ptKTSProt.h"
#include "link/ptPktTx.h"
#include "link/vexilhooks.h"
#include "link/vexilie.h"
#include "platform/board.h"
#include "platform/bootenv.h"
#include "platform/configparam.h"
#include "platform/mtlog.h"
#include "platform/netutil.h"
#include "platform/timebase.h"

// Set to 1 when IF0DHCP holds a text other than FIXED. The board's address, gateway and mask then
// come from the kernel, and parse_callid_set ignores elements 2, 56 and 62.
u8 g_bdhcp_mode;
std::atomic<u8> g_blRtpDiffServEnabled{0};
std::atomic<u8> g_ucRtpDSCPParam{0};
// Network order. GetLocalNetInfo derives it and init_vexilprot gives it to wan0, so _InitVal has
// to run before the link is brought up.
u32 g_dw2ndLocalIpAddr;
u8 g_o2ndMacAddress[6];
u8 g_macaddr[6];
std::atomic<u8> g_oSystem{0};
std::atomic<u16> g_nation{0};
std::atomic<u8> g_TDMCodec{0};
// The silence byte of the law in use: 0xD5 for A-law, 0xFF for mu-law. vexil_set_nation changes it
// together with g_TDMCodec, and the two must stay in step.
std::atomic<u8> NULL_DATA{0xD5};
std::atomic<u16> g_MaxUsrMsg{2000};
std::atomic<u8> g_NumOfPort{0};
std::atomic<u8> g_oPriorityTag{0};
std::atomic<u8> g_PLD_version{0};
// Four hex digits and the terminating null, as element 43 or the stored RESETCOUNT gives them.
char g_reset_cnt[5];
std::atomic<u32> g_priv_ipaddr{0}, g_priv_netmask{0};
std::atomic<u32> g_dw2ndPrivateIpAddr{0}, g_dw2ndPrivateNetMaskAddr{0};
std::atomic<u32> g_local_ip{0};
std::atomic<u32> g_router_ip{0};
std::atomic<u32> g_netmask{0};
std::atomic<u8> g_IPtable{0};
// The text form of g_kebo_ipaddr. Change it through set_tovi_ipaddr, which derives the number from
// the stored text under g_mtxToviAddr; writing one alone would let them disagree.
char str_tovi_ipaddr[20] = "10.1.1.1";
std::atomic<u32> g_kebo_ipaddr{0x0101010A};  // 10.1.1.1 in network order
std::mutex g_mtxToviAddr;
std::atomic<u32> g_kebo_netmask{0};
char str_tovi_macaddr[13];
u8 g_oTOVIMacAddr[7];
std::atomic<u8> g_bDirectSend{0};
std::atomic<u8> g_use_direct_send{0};

namespace {

// The two Kebo addresses that GetLocalNetInfo accepts. g_IPtable is 0 for the first and 1 for the
// second, and the board's own second address is put in the same network.
constexpr const char* kTableA = "10.1.1.1";
constexpr const char* kTableB = "172.31.1.1";

std::mutex g_mtxKeboMac;  // the Kebo's MACs: the main thread writes, the transmit thread reads
u8 g_oTOVIDirectMac[6];   // the MAC for direct sending (element 111)

// Takes network order and shifts in host order, so the first octet comes from the top byte on
// either kind of machine.
void ip_text(u32 net, char* out, size_t size) {
  const u32 a = ntohl(net);
  snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

bool config_text(const char* key, char* out, u16 size) { return ConfigGetParam(key, out, size) == CONFIG_OK; }

u32 parse_ip(const char* text) {
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
}

void set_ip_key(const char* key, u32 net) {
  char text[20];
  ip_text(net, text, sizeof text);
  ConfigSetParam(key, text);
}

void print_quad(const char* label, u32 net) {
  const u32 a = ntohl(net);
  mt_printf_or_stdout("%s: %ld.%ld.%ld.%ld\r\n", label, static_cast<long>(a >> 24),
                      static_cast<long>((a >> 16) & 0xFF), static_cast<long>((a >> 8) & 0xFF),
                      static_cast<long>(a & 0xFF));
}

// eth0's value from the kernel's interface request.
int if_request(unsigned long request, const char* who, u32* out) {
  // A failed socket counts as a failed request with rc -1. The socket is closed before rc is
  // tested, so neither outcome leaks it, and *out is written only on success.
  const int s = host_socket(AF_INET, SOCK_DGRAM, 0);
  ifreq r{};
  snprintf(r.ifr_name, sizeof r.ifr_name, "eth0");
  const int rc = s < 0 ? -1 : host_if_ioctl(request, &r);
  if (s >= 0) host_close(s);
  if (rc != 0) {
    mt_printf_or_stdout("%s : ioctl Error %d\r\n", who, rc);
    return -1;
  }
  *out = reinterpret_cast<const sockaddr_in*>(&r.ifr_addr)->sin_addr.s_addr;
  return 1;
}

// Six DSCP bits as '0'/'1' characters, bit 5 first; -1 for any other text.
int dscp_of_bits(const char* text) {
  // "101110" gives 46. A shorter text fails at its own null, which is neither '0' nor '1', so
  // nothing past its end is read; text[6] is looked at only after six good digits.
  int v = 0;
  for (int i = 0; i < 6; ++i) {
    if (text[i] != '0' && text[i] != '1') return -1;
    v = v << 1 | (text[i] - '0');
  }
  return text[6] == '\0' ? v : -1;
}

// The inverse of dscp_of_bits: 46 gives "101110". Bits above the sixth are dropped.
void bits_of_dscp(u8 dscp, char out[7]) {
  for (int i = 0; i < 6; ++i) out[i] = (dscp >> (5 - i)) & 1 ? '1' : '0';
  out[6] = '\0';
}

// The kernel's default type of service for the board's own packets. (The value is the
// second argument: the first is ignored.)
void set_tos(u8 tos, bool at_start) {
  // tos is the whole byte, with the DSCP in its upper six bits; the messages divide by 4 to print
  // the DSCP, so 184 shows as 0x2e.
  const int err = setipoptions(0, tos);
  if (err == 0) return;
  if (at_start) mt_printf_or_stdout("Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\r\n", err, tos / 4);
  else printf("Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\n", err, tos / 4);
}

}  // namespace

// ---- shared setters ------------------------------------------------------------------------

void set_tovi_ipaddr(const char* text) {
  std::lock_guard<std::mutex> lock(g_mtxToviAddr);
  // A text over 19 characters is cut, and the number is parsed from the cut copy, so both forms
  // still describe the same string.
  snprintf(str_tovi_ipaddr, sizeof str_tovi_ipaddr, "%s", text);
  g_kebo_ipaddr = parse_ip(str_tovi_ipaddr);
}

void vexil_set_nation(u16 nation) {
  g_nation = nation;
  // Nation 0x1FFF selects mu-law (codec 1, silence 0xFF); any other value selects A-law (codec 0,
  // silence 0xD5).
  const bool mu = nation == 0x1FFF;
  g_TDMCodec = mu ? 1 : 0;
  NULL_DATA = mu ? 0xFF : 0xD5;
  if (mu) mt_printf_or_stdout("nation : America \r\n");
  else mt_printf_or_stdout("nation : %04x \r\n", nation);
}

void vexil_set_kebo_mac(const u8* mac) {
  // GetKebo_MacSearch copies these bytes in the transmit thread; without the lock it could pick up
  // half of the old MAC and half of the new. A null mac clears the stored one.
  std::lock_guard<std::mutex> lock(g_mtxKeboMac);
  if (mac) memcpy(g_oTOVIMacAddr, mac, 6);
  else memset(g_oTOVIMacAddr, 0, sizeof g_oTOVIMacAddr);
}

void vexil_set_direct_mac(const u8* mac) {
  std::lock_guard<std::mutex> lock(g_mtxKeboMac);
  // Unlike vexil_set_kebo_mac there is no null case here: mac must point at six readable bytes.
  memcpy(g_oTOVIDirectMac, mac, 6);
}

// ---- start-up values -------------------------------------------------------------------------

int GetLocalNetInfo(void) {
  // The boot environment holds addresses in host order, hence the htonl on each one stored below.
  // Both requests must succeed before any global changes.
  host_bootenv_addrs a{};
  u8 macs[16] = {};
  if (host_dev_ioctl(devBootEnv, HOST_BOOTENV_GET_ADDRS, &a) != 0 ||
      host_dev_ioctl(devBootEnv, HOST_BOOTENV_GET_MACS, macs) != 0) {
    mt_printf_or_stdout("IOCTL_GET_IP fail!\r\n");
    return -1;
  }
  memcpy(g_macaddr, macs, 6);
  printf("SORN_InitVal >>> Local  IP Addr : %08x\n", a.addr);
  // With no internal address, the addresses and the second MAC keep their earlier values, and the
  // result is still 0.
  if (a.internal != 0) {
    g_local_ip = htonl(a.addr);
    g_router_ip = htonl(a.gateway);
    g_netmask = htonl(a.mask);
    u32 internal = a.internal;
    // The low byte of the internal address is kept as the board's host number in whichever Kebo
    // network is chosen.
    const u32 slot = internal & 0xFF;
    char kebo[32];
    // Without a stored Kebo address, g_IPtable is left alone and the internal address is used as
    // the boot environment gives it.
    if (config_text("TOVIIPADDRESS", kebo, sizeof kebo)) {
      const bool b = strcmp(kebo, kTableB) == 0;
      g_IPtable = b ? 1 : 0;
      internal = (b ? 0xAC1F0100u : 0x0A010100u) | slot;
      if (b || strcmp(kebo, kTableA) == 0) {
        mt_printf_or_stdout("--- Kebo IP : %s , myIP : %d.%d.%d.%d \r\n", kebo, internal >> 24,
                            (internal >> 16) & 0xFF, (internal >> 8) & 0xFF, internal & 0xFF);
      } else {
        mt_printf_or_stdout("--- Kebo IP : %s --> changed to 10.1.1.1, myIP : %d.%d.%d.%d \r\n", kebo,
                            internal >> 24, (internal >> 16) & 0xFF, (internal >> 8) & 0xFF, internal & 0xFF);
        // An address outside the two tables is replaced and committed at once, so the stored Kebo
        // address agrees with the network just chosen for the board.
        set_tovi_ipaddr(kTableA);
        ConfigSetParam("TOVIIPADDRESS", kTableA);
        ConfigCommit();
      }
    }
    g_dw2ndLocalIpAddr = htonl(internal);
    // The second MAC starts at offset 8 of the block, not directly after the six bytes of the
    // first.
    memcpy(g_o2ndMacAddress, macs + 8, 6);
    const u8* l = g_macaddr;
    const u8* w = g_o2ndMacAddress;
    printf("Local MAC Addr : %02x %02x %02x %02x %02x %02x \n", l[0], l[1], l[2], l[3], l[4], l[5]);
    printf("Wan  MAC Addr : %02x %02x %02x %02x %02x %02x \n", w[0], w[1], w[2], w[3], w[4], w[5]);
  }
  const u32 ip = ntohl(g_local_ip);
  printf("g_local_ip : %d.%d.%d.%d\n", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  return 0;
}

void _InitializeMiscConfigParams(void) {
  // Needs GetLocalNetInfo to have run: the code below writes g_IPtable's Kebo address, the LAN
  // values and the MAC into the configuration.
  retry_interval = 10;  // the first request goes out on the 10th tick
  char v[100];
  if (config_text("RESETCAUSE", v, sizeof v) && strcmp(v, "NO") != 0) {
    // Only the first character counts: "3" gives 3, and a text that starts with no digit gives 0.
    // The key then goes back to "NO", so one cause is not taken up again at a later start.
    g_reset_cause = (v[0] >= '0' && v[0] <= '9') ? static_cast<u8>(v[0] - '0') : 0;
    ConfigSetParam("RESETCAUSE", "NO");
  }
  // Remembered until the end of the function, where a missing BTENABLE also forces a commit.
  const bool bt_missing = !config_text("BTENABLE", v, sizeof v);
  if (bt_missing) {
    ConfigSetParam("BTENABLE", "NO");
    tr_bt_Flag = 0;
  } else {
    tr_bt_Flag = strcmp(v, "YES") == 0 ? 1 : 0;
  }
  if (!config_text("IF0DHCP", v, sizeof v)) {
    ConfigSetParam("IF0DHCP", "FIXED");
    g_bdhcp_mode = 0;
  } else {
    g_bdhcp_mode = strcmp(v, "FIXED") != 0 ? 1 : 0;
  }
  ConfigSetParam("IF0DHCP_A", g_bdhcp_mode ? "Dynamic" : "Static");

  // The table chosen by GetLocalNetInfo decides; what TOVIIPADDRESS held is overwritten with that
  // table's address.
  const char* kebo = g_IPtable ? kTableB : kTableA;
  set_tovi_ipaddr(kebo);
  ConfigSetParam("TOVIIPADDRESS", kebo);
  mt_printf_or_stdout("Set config kebo info to %s\r\n", kebo);

  u8 mac[6];
  // MacStrtoHex gives 0 for a readable MAC. A missing or unreadable one clears both the text and
  // the binary form, so no stale MAC stays behind.
  if (config_text("TOVIMACADDRESS", v, sizeof v) && MacStrtoHex(mac, v) == 0) {
    snprintf(str_tovi_macaddr, sizeof str_tovi_macaddr, "%.12s", v);
    vexil_set_kebo_mac(mac);
  } else {
    str_tovi_macaddr[0] = '\0';
    vexil_set_kebo_mac(nullptr);
  }

  const struct {
    const char* key;
    const char* shown;
    u32 value;
  } lan[] = {{"IF0IPADDRESS", "IF0IPADDRESS_A", g_local_ip},
             {"IF0IPGATEWAY", "IF0IPGATEWAY_A", g_router_ip},
             {"IF0IPNETMASK", "IF0IPNETMASK_A", g_netmask}};
  // With fixed addressing, a key that differs from the boot environment is corrected to it. With
  // DHCP, a key that exists is kept, since the kernel's value is the one in use. The second key of
  // each row is rewritten in both modes.
  for (const auto& k : lan) {
    const bool have = config_text(k.key, v, sizeof v);
    if (!have || (!g_bdhcp_mode && parse_ip(v) != k.value)) set_ip_key(k.key, k.value);
    set_ip_key(k.shown, k.value);
  }
  const u8* m = g_macaddr;
  snprintf(v, sizeof v, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  ConfigSetParam("IF0MAC", v);
  // Otherwise the values set here wait for a later commit, such as the one in _InitVal's DHCP
  // branch or in parse_callid_set.
  if (!config_text("$PWVAL", v, sizeof v) || bt_missing) ConfigCommit();
}

void _InitializeDiffServParam(void) {
  // Two scales are in use: g_ucDSCP is the six-bit code, g_ucRtpDSCPParam the whole
  // type-of-service byte, four times as large.
  g_ucDSCP = 0;
  char v[100];
  bool on = config_text("DIFFSERV_RTP", v, sizeof v) && strcmp(v, "ENABLED") == 0;
  int tos = -1;
  if (on && config_text("PHBCLASS_RTP", v, sizeof v)) {
    char bits[100];
    if (strcmp(v, "PHB_DE") == 0) {
      tos = 0;
    } else if (strcmp(v, "PHB_EF") == 0) {
      // 184 is DSCP 46 shifted left by two, the expedited forwarding code.
      tos = 184;
    } else if (strcmp(v, "PHB_AF") == 0 || strcmp(v, "PHB_UD") == 0) {
      // The fifth character tells the classes apart, 'A' in PHB_AF and 'U' in PHB_UD; each keeps
      // its bits under its own key. Bits "001010" give DSCP 10 and a byte of 40.
      const char* key = v[4] == 'A' ? "PHBAF_RTP" : "DSCPUD_RTP";
      const int dscp = config_text(key, bits, sizeof bits) ? dscp_of_bits(bits) : -1;
      tos = dscp < 0 ? -1 : dscp << 2;
    }
    // An unknown class or malformed bits switch DiffServ off, and the default below is used.
    if (tos < 0) on = false;
  }
  g_blRtpDiffServEnabled = on ? 1 : 0;
  if (on && tos >= 0) {
    g_ucDSCP = static_cast<u8>(tos / 4);
    g_ucRtpDSCPParam = static_cast<u8>(tos);
    set_tos(static_cast<u8>(tos), true);
  } else if (!on) {
    // The default while DiffServ is off: DSCP 4, which is a byte of 16.
    g_ucDSCP = 4;
    g_ucRtpDSCPParam = 16;
    set_tos(16, true);
  }
}

void part_initchannel(void) {
  const VexilHooks& h = vexil_hooks();
  for (int ch = 0; ch < 8; ++ch) {
    h.g_udtrace[ch] = 0;
    h.g_udSPU[ch] = 0;
    h.init_channel(ch);
    // Cleared after init_channel, so the counter starts at 0 whatever that call leaves in it.
    h.g_total_fnum[ch] = 0;
  }
}

// This and the next two give 1 and a network-order value, or -1 with *out untouched.
int get_my_ip_addr(u32* out) { return if_request(SIOCGIFADDR, "get_my_ip_addr", out); }
int get_my_netmask_addr(u32* out) { return if_request(SIOCGIFNETMASK, "get_my_netmask_addr", out); }
int get_my_gateway_addr(u32* out) { return if_request(HOST_SIOCGIFGATEWAY, "get_my_gateway_addr", out); }

int _InitVal(void) {
  g_watchdog = 1;
  g_bremote_mode = 1;
  g_bset_callid = 0;
  g_bset_cadence = 0;
  g_bdhcp_mode = 0;
  retry_cnt = 0;
  g_reset_cause = 0;
  g_oslot = 0;
  g_wslot = 0;
  const VexilHooks& h = vexil_hooks();
  g_bDownloading = 0;
  h.g_bSpBackupFtpClientRunning = 0;
  g_use_direct_send = 0;
  g_bunicast = 1;
  setbootenv("format", "stop");

  // Runs before the configuration is read because that step needs g_IPtable and the addresses. Its
  // result is not tested here: with fixed addressing the call is repeated below and a failure
  // there ends start-up.
  GetLocalNetInfo();
  h.Initialize_SpBackup_FtpCli();
  _InitializeMiscConfigParams();
  _InitializeDiffServParam();
  reg_flash_count = s1_flash_count = led_flash_cnt = 0;
  part_initchannel();
  for (int i = 0; i < h.ftp_sessions; ++i) h.ftp_session_state(i) = 0;

  if (!g_bdhcp_mode) {
    if (GetLocalNetInfo() != 0) {
      mt_printf_or_stdout("GetLocalNetInfo fail\r\n");
      return -1;
    }
  } else {
    u32 ip = 0, mask = 0, gw = 0;
    // The three values go into locals first, so a failed request leaves the globals as they were.
    // They arrive in network order and are stored without conversion.
    if (get_my_ip_addr(&ip) < 0 || get_my_netmask_addr(&mask) < 0 || get_my_gateway_addr(&gw) < 0) {
      mt_printf_or_stdout("\n\n\n\nDHCP failed\r\n");
      return -1;
    }
    u8 macs[16];
    if (host_dev_ioctl(devBootEnv, HOST_BOOTENV_GET_MACS, macs) != 0) {
      mt_printf_or_stdout("IOCTL_GET_IP fail!");
      return -1;
    }
    memcpy(g_macaddr, macs, 6);
    memcpy(g_o2ndMacAddress, macs + 8, 6);
    g_local_ip = ip;
    g_netmask = mask;
    g_router_ip = gw;
    // Only the _A keys take the DHCP values; IF0IPADDRESS and its companions keep the fixed
    // settings.
    set_ip_key("IF0IPADDRESS_A", ip);
    set_ip_key("IF0IPGATEWAY_A", gw);
    set_ip_key("IF0IPNETMASK_A", mask);
    char m[24];
    snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", macs[0], macs[1], macs[2], macs[3], macs[4], macs[5]);
    ConfigSetParam("IF0MAC", m);
    ConfigCommit();
  }
  print_quad("ip address ", g_local_ip);
  print_quad("router ip  ", g_router_ip);
  print_quad("netmask    ", g_netmask);
  const u8* m = g_macaddr;
  mt_printf_or_stdout("mac        : %02X:%02X:%02X:%02X:%02X:%02X\r\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  xlnk_clear();
  return 0;
}

// ---- the link's bring-up ---------------------------------------------------------------------

int vexil_msgq_open(void) {
  // A failure here returns before the transmit queue is opened and leaves g_vexilAppMain
  // unchanged.
  const int app = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV_NB, 0);
  if (app < 0) return -1;
  g_vexilAppMain = app;
  g_vexilProtTx = ptMsgQOpen(PROT_TX, PT_MSGQ_SND, 0);
  memset(&g_main_msgq_recvbuf, 0, sizeof g_main_msgq_recvbuf);
  return 0;
}

int init_vexilprot(void) {
  const u32 a = ntohl(g_dw2ndLocalIpAddr);
  const long o1 = a >> 24, o2 = (a >> 16) & 0xFF, o3 = (a >> 8) & 0xFF, o4 = a & 0xFF;
  char cmd[128];
  snprintf(cmd, sizeof cmd, "/sbin/ifconfig wan0 %ld.%ld.%ld.%ld netmask 255.255.255.0 broadcast %ld.%ld.%ld.255 up",
           o1, o2, o3, o4, o1, o2, o3);
  printf("command : %s\n", cmd);
  host_system(cmd);
  if (ptKTSProtInitialize(0) != 0) mt_printf("ptKTSProtInitialize Fail\r\n");
  if (vexil_msgq_open() != 0) {
    mt_printf("init_vexilprot()\r\n");
    // The link cannot work without its receive queue, so the board restarts; the commit comes
    // first to keep configuration changes made so far.
    ConfigCommit();
    reset_gw();
  }
  // Takes the full byte, not the DSCP, so _InitializeDiffServParam must already have run.
  ptPktTxSetIPToSValue(g_ucRtpDSCPParam);
  mt_printf("\r\n==============================\r\n");
  mt_printf("MsgQ_id[APP_MAIN] : %d\r\n", g_vexilAppMain.load());
  mt_printf("MsgQ_id[PROT_TX]  : %d\r\n", g_vexilProtTx.load());
  mt_printf("==============================\r\n\r\n");
  vexil_hooks().check_ppt_versions();
  return 0;
}

// ---- network parameters of the registration answer ----------------------------------------

void parse_callid_set(int, u16 len, const u8* body) {
  bool changed = false;
  u16 vlan = 0;
  u8 prio = 0;
  // Elements take effect in the order they stand in the body, and one with an unexpected length is
  // skipped without stopping the walk.
  ie_walk(body, len, [&](u8 tag, const u8* v, u8 l) {
    u32 value = 0;
    // Copied bytewise because the value may be unaligned; this keeps addresses in network order,
    // as the globals hold them.
    if (l == 4) memcpy(&value, v, 4);
    switch (tag) {
      case 2:
        if (l == 4 && !g_bdhcp_mode && value != 0 && value != g_local_ip) {
          g_local_ip = value;
          set_ip_key("IF0IPADDRESS", value);
          mt_printf("IPS_IE_IP_ADDR : g_local_ip[%lx]\r\n", static_cast<unsigned long>(value));
          changed = true;
        }
        break;
      case 3:
        // Records of one byte and a call id; those beyond the table have no place.
        for (int i = 0; i < l / 5 && i < LINK_CALLIDS; ++i) {
          u32 id;
          // The record's position, not its leading byte, picks the channel. A length of 10 fills
          // g_call_id[0] and g_call_id[1].
          memcpy(&id, v + 5 * i + 1, 4);
          g_call_id[i] = id;
        }
        break;
      case 4:
        if (l == 4) g_priv_netmask = value;
        break;
      case 5:
        if (l == 4) g_priv_ipaddr = value;
        break;
      case 8:
        if (l == 1) g_NumOfPort = v[0];
        break;
      case 18:
        if (l == 2) vexil_set_nation(get_be16(v));
        break;
      case 43:
        if (l == 2) {
          // Bytes 00 1A become "001a", which fills the five-byte buffer together with its null.
          snprintf(g_reset_cnt, sizeof g_reset_cnt, "%02x%02x", v[0], v[1]);
          ConfigSetParam("RESETCOUNT", g_reset_cnt);
          mt_printf("parse_callid_set : g_reset_cnt : %s\r\n", g_reset_cnt);
        }
        break;
      case 56:
        if (l != 4 || g_bdhcp_mode || value == g_router_ip) break;
        if (value != 0 && (value & g_netmask) == (g_local_ip & g_netmask)) {
          g_router_ip = value;
          set_ip_key("IF0IPGATEWAY", value);
          mt_printf("IPS_IE_ROUTERIP_ADDR : g_router_ip[%lx]\r\n", static_cast<unsigned long>(value));
          changed = true;
        } else {
          mt_printf("--- GW Address is remained because it is 0 or not same subnet with IP Address \r\n");
        }
        break;
      case 62:
        if (l == 4 && !g_bdhcp_mode && value != g_netmask) {
          g_netmask = value;
          set_ip_key("IF0IPNETMASK", value);
          mt_printf("IPS_IE_NETMASK_ADDR : g_netmask[%lx]\r\n", static_cast<unsigned long>(value));
          changed = true;
        }
        break;
      case 88:
        if (l == 2) {
          // Bytes 34 12 give 0x1234, the reverse of the order get_be16 reads for the nation.
          vlan = static_cast<u16>(v[0] | v[1] << 8);  // the machine's order, first byte low
          vexil_hooks().g_wVlanTag = vlan;
          mt_printf("vlanid : %04x \r\n", vlan);
        }
        break;
      case 89:
        if (l != 1) break;
        // 255 means no marking: the running values stay, and only the configuration is switched to
        // disabled below.
        if (v[0] < 255) {
          g_ucDSCP = v[0];
          // The cast drops what exceeds six bits: 46 gives 184, and 70 gives 24, the same as DSCP
          // 6, which is what SetDiffServCodePointAll stores for it.
          const u8 tos = static_cast<u8>(v[0] * 4);
          set_tos(tos, false);
          ptPktTxSetIPToSValue(tos);
        }
        SetDiffServCodePointAll(v[0]);
        printf("DIFF_SERV_PRETAG >>> DSCP = %02x\n", v[0]);
        break;
      case 90:
        if (l == 1) prio = g_oPriorityTag = v[0];
        break;
      case 99:
        if (l == 4) g_dw2ndPrivateIpAddr = value;
        break;
      case 100:
        if (l == 4) g_dw2ndPrivateNetMaskAddr = value;
        break;
      case 112:
        if (l != 1) break;
        if (v[0] == 7) {
          g_oSystem = 7;
        } else {
          // Any value other than 7 is taken as system 9, which also gets zero gains and the larger
          // message limit.
          g_oSystem = 9;
          const VexilHooks& h = vexil_hooks();
          h.g_usRxGain = 0;
          h.g_usTxGain = 0;
        }
        printf("System = %02x(%s)\n", g_oSystem.load(), g_oSystem == 9 ? "Dru800" : "Ko");
        g_MaxUsrMsg = g_oSystem == 9 ? 32768 : 2000;
        break;
      default:
        break;
    }
  });

  if (changed) {
    // New LAN addressing takes effect at the next start.
    SetLocalNetwork(g_local_ip, g_netmask, g_router_ip);
    // By now SetLocalNetwork has written the boot environment, which GetLocalNetInfo reads at
    // start-up; the configuration must be committed as well before the restart, or the two would
    // differ.
    mt_printf("reboot: parse_callid_set\r\n");
    ConfigCommit();
    msleep(800);
    reset_gw();
  }
  // The presence of element 96 is enough; its value is not read.
  if (search_ie(body, 96, len) != nullptr) g_callid_send = 1;
  ConfigCommit();
  // Sent after the whole body is applied, because the status depends on it: the call id of channel
  // 0, the local address, and the port tables and six prompt slots of system 9. It also ends what
  // the channels hold.
  send_vstatus_msg();
  char count[32] = {};
  ConfigGetParam("RESETCOUNT", count, sizeof count);
  mt_printf("reset count -> %s\r\n", count);
  // An identifier of FF FF removes the tag. Otherwise prio and vlan are those of this body, 0
  // where element 90 or 88 did not set them.
  if (vexil_hooks().g_wVlanTag == 0xFFFF) resetvlantag(0);
  else setvlantag(0, prio, vlan);
}

void SetDiffServCodePointAll(u8 dscp) {
  // Disabling leaves the class and bit keys in place. The function writes configuration only;
  // _InitializeDiffServParam turns the RTP keys back into a type of service at start-up.
  if (dscp == 255) {
    ConfigSetParam("IF0DIFFSERV", "DISABLED");
    ConfigSetParam("DIFFSERV_RTP", "DISABLED");
    ConfigCommit();
    return;
  }
  ConfigSetParam("IF0DIFFSERV", "ENABLED");
  ConfigSetParam("DIFFSERV_RTP", "ENABLED");
  // Keeps six bits, so 70 becomes 6, and the switch and the bit text work on the same value.
  if (dscp & 0xC0) dscp &= 0x3F;
  const char* cls;
  char bits[7];
  bits_of_dscp(dscp, bits);
  switch (dscp) {
    case 0:
      cls = "PHB_DE";
      break;
    // The twelve assured forwarding codes. The class name alone does not tell them apart, so the
    // bits are stored too: 26 gives "011010".
    case 10: case 12: case 14: case 18: case 20: case 22:
    case 26: case 28: case 30: case 34: case 36: case 38:
      cls = "PHB_AF";
      ConfigSetParam("IF0PHBAF", bits);
      ConfigSetParam("PHBAF_RTP", bits);
      break;
    case 46:
      cls = "PHB_EF";
      break;
    // A code without a class of its own is stored by its bits: 4 gives PHB_UD with "000100".
    default:
      cls = "PHB_UD";
      ConfigSetParam("IF0DSCPUD", bits);
      ConfigSetParam("DSCPUD_RTP", bits);
      break;
  }
  ConfigSetParam("IF0PHBCLASS", cls);
  ConfigSetParam("PHBCLASS_RTP", cls);
  ConfigCommit();
}

// ---- boot-environment network values ---------------------------------------------------------

int SetLocalNetwork(u32 address, u32 mask, u32 gateway) {
  // The structure takes the gateway before the mask, unlike the parameters, and wants host order.
  host_bootenv_addrs a{ntohl(address), ntohl(gateway), ntohl(mask), 0};
  return host_dev_ioctl(devBootEnv, HOST_BOOTENV_SET_ADDRS, &a) == 0 ? 0 : -1;
}

int GetLocalNetwork(u32* address, u32* mask, u32* gateway) {
  host_bootenv_addrs a{};
  // The null tests come first, so the device is not asked and no output is written when a pointer
  // is missing.
  if (address == nullptr || mask == nullptr || gateway == nullptr ||
      host_dev_ioctl(devBootEnv, HOST_BOOTENV_GET_ADDRS, &a) != 0)
    return -1;
  *address = htonl(a.addr);
  *mask = htonl(a.mask);
  *gateway = htonl(a.gateway);
  return 0;
}

int SetLocalServerIP(u32 address) {
  u32 a = ntohl(address);
  return host_dev_ioctl(devBootEnv, HOST_BOOTENV_SET_SERVER, &a) == 0 ? 0 : -1;
}

int GetLocalServerIP(u32* address) {
  u32 a = 0;
  if (address == nullptr || host_dev_ioctl(devBootEnv, HOST_BOOTENV_GET_SERVER, &a) != 0) return -1;
  *address = htonl(a);
  return 0;
}

int SetLocalMacAddress(const u8* mac) {
  u8 m[6];
  if (mac == nullptr) return -1;
  // The request gets a local copy, not the caller's const bytes.
  memcpy(m, mac, 6);
  return host_dev_ioctl(devBootEnv, HOST_BOOTENV_SET_MAC, m) == 0 ? 0 : -1;
}

int GetKeboIPAddrInfo(char* out, size_t size) {
  FILE* f = host_fopen("/etc/rc", "r");
  if (f == nullptr || out == nullptr || size == 0) {
    if (f) fclose(f);
    return -1;
  }
  char line[256];
  int rc = -1;
  while (rc != 0 && fgets(line, sizeof line, f) != nullptr) {
    // "keboip" itself contains "kebo", so the one word satisfies both searches.
    const char* kebo = strstr(line, "kebo");
    const char* ip = kebo ? strstr(kebo, "keboip") : nullptr;
    if (line[0] != '#' || ip == nullptr) continue;
    ip += 6;
    while (*ip != '\0' && (*ip < '0' || *ip > '9')) ++ip;
    const size_t n = strspn(ip, "0123456789.");
    char text[20] = {};
    // No digits left on the line, or 20 or more address characters, which would overflow text: the
    // search goes on with the next line.
    if (n == 0 || n >= sizeof text) continue;
    memcpy(text, ip, n);
    if (parse_ip(text) == 0) continue;
    snprintf(out, size, "%s", text);
    // Ends the loop, so the first usable line wins.
    rc = 0;
  }
  fclose(f);
  return rc;
}

int GetKebo_MacSearch(u32 address, u8* mac) {
  // address is in host order, hence the ntohl. A result of 0 leaves mac untouched.
  if (!g_bDirectSend || mac == nullptr || address != ntohl(g_kebo_ipaddr)) return 0;
  std::lock_guard<std::mutex> lock(g_mtxKeboMac);
  memcpy(mac, g_oTOVIMacAddr, 6);
  return 1;
}

int check_netmask_with_dstip(u32 dst, u8* mac) {
  const u32 mask = g_netmask;
  // Returns 1 without touching mac for a destination on the board's own subnet; for one beyond it,
  // 1 means mac now holds the gateway's address. The result alone does not tell the two apart.
  if ((dst & mask) == (g_local_ip & mask)) return 1;
  sockaddr_in gw{};
  gw.sin_family = AF_INET;
  gw.sin_addr.s_addr = g_router_ip;
  if (mac != nullptr && gethwaddress(0, &gw, mac, ARP_MODE_WAIT, 500) == 0) {
    char text[20];
    ip_text(gw.sin_addr.s_addr, text, sizeof text);
    mt_printf("gateway ip : %s\r\n", text);
    mt_printf("gateway mac : %02x%02x%02x%02x%02x%02x\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 1;
  }
  mt_printf("fail to get hw address\r\n");
  return 0;
}

void vexil_setparams(void) {
  char v[100];
  // A missing counter is created as "0000", and v gets the same text because the copy below reads
  // it.
  if (!config_text("RESETCOUNT", v, sizeof v)) {
    ConfigSetParam("RESETCOUNT", "0000");
    snprintf(v, sizeof v, "0000");
  }
  snprintf(g_reset_cnt, sizeof g_reset_cnt, "%.4s", v);
  g_bDirectSend = config_text("SETDIRECTSENDING", v, sizeof v) && strcmp(v, "YES") == 0;
  g_bdhcp_mode = !config_text("IF0DHCP", v, sizeof v) || strcmp(v, "FIXED") != 0;
  set_tovi_ipaddr(config_text("TOVIIPADDRESS", v, sizeof v) ? v : "10.10.10.2");
  u8 mac[6];
  // A missing or unreadable MAC keeps the one already held, whereas _InitializeMiscConfigParams
  // clears it.
  if (config_text("TOVIMACADDRESS", v, sizeof v) && MacStrtoHex(mac, v) == 0) vexil_set_kebo_mac(mac);
  if (config_text("TOVIIPNETMASK", v, sizeof v)) g_kebo_netmask = parse_ip(v);
  // This address and the two below keep their value when the key is missing, but a key with
  // unreadable text sets 0, as parse_ip gives.
  if (config_text("IF0IPADDRESS", v, sizeof v)) g_local_ip = parse_ip(v);
  if (config_text("IF0IPGATEWAY", v, sizeof v)) g_router_ip = parse_ip(v);
  if (config_text("IF0IPNETMASK", v, sizeof v)) g_netmask = parse_ip(v);
}
