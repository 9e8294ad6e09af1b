// The link layer's own command handlers: restart with new addressing (0x01), LED flash
// (0x04), board attributes with the system time, packet times and message encryption
// (0x07), upgrade (0x08), the Kebo's address information (0x0A), voice connect and
// disconnect (0x42, 0x43), media band (0x49) and time-slot assignment (0x61).
//
// Main thread only; the voice commands block while their DSP requests complete. Limits:
// element 127 is walked within its own length (at most 255 bytes); a date record out of
// range is ignored; an upgrade file name is cut at 128 characters.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "host/host_dev.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/vexilhooks.h"
#include "link/vexilie.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

std::atomic<u8> g_base_codec{0};
std::atomic<u8> g_base_packet{20};
std::atomic<u8> g_711_packet{20};
std::atomic<u8> g_cxcodec_packet{20};
char sysupstring[51];
std::atomic<bool> g_sysupSet{false};
u32 g_maxTdmAssgin;
u8 g_usTdmTsUse[8];
u8 fxs_TimeSlot[8];
// Lowest and highest slot seen on each highway; 0xFF as the lowest means none yet.
u8 g_bus0_Start = 0xFF, g_bus0_end, g_bus1_Start = 0xFF, g_bus1_end, g_bus2_Start = 0xFF, g_bus2_end;

const char* const tblMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const tblWeek[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

namespace {

constexpr u32 kServerIp = 0xC0A87B1D;  // 192.168.123.29, written with fixed addressing

void ip_text(u32 net, char* out, size_t size) {
  const u32 a = ntohl(net);
  snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// A stored dotted address (network order), 0 when missing or not an address.
u32 stored_ip(const char* key) {
  char text[32];
  in_addr a{};
  if (ConfigGetParam(key, text, sizeof text) != CONFIG_OK || inet_pton(AF_INET, text, &a) != 1) return 0;
  return a.s_addr;
}

// A value that the store cannot hold must not leave the old one in its place.
void set_key(const char* key, const char* value) {
  if (ConfigSetParam(key, value) != CONFIG_OK) ConfigSetParam(key, "");
}

void print_restart_mac(const char* verdict, const u8* m) {
  mt_printf("--- restart cmd, %s : %02x %02x %02x %02x %02x %02x \r\n", verdict, m[0], m[1], m[2], m[3], m[4], m[5]);
}

bool date_ok(const u8* r) {
  return r[0] >= 1 && r[0] <= 31 && r[1] >= 1 && r[1] <= 12 && r[2] <= 99 && r[3] <= 6 && r[4] <= 23 &&
         r[5] <= 59 && r[6] <= 59;
}

}  // namespace

void vexil_change_ip_table(u8 table) {
  const bool a = table == 0;
  mt_printf(a ? "GW IP table changed : B --> A \r\n" : "GW IP table changed : A --> B \r\n");
  g_IPtable = table;
  const char* cmd = a ? "/sbin/ifconfig wan0 10.1.1.1 netmask 255.255.255.0 broadcast 10.1.1.255 up"
                      : "/sbin/ifconfig wan0 172.31.1.1 netmask 255.255.255.0 broadcast 172.31.1.255 up";
  printf("command : %s\n", cmd);
  host_system(cmd);
  const char* kebo = a ? "10.1.1.1" : "172.31.1.1";
  set_tovi_ipaddr(kebo);
  ConfigSetParam("TOVIIPADDRESS", kebo);
}

namespace {

u16 stored_web_port() {
  char text[16];
  if (ConfigGetParam("WEBSERVERPORT", text, sizeof text) != CONFIG_OK || text[0] == '\0') return 80;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 16);
  return end != text && v <= 0xFFFF ? static_cast<u16>(v) : 80;
}

void write_control(int fd, u8 value) {
  if (fd >= 0) host_dev_write(fd, &value, 1);
}

}  // namespace

// ---- restart -------------------------------------------------------------------------------

namespace {

// Sub-elements of the restart command's extended element.
enum : u8 {
  IPS_IE_DHCP_MODE = 29,  // 0 fixed addressing, else DHCP
  IPS_IE_IP_TABLE = 78,   // 0 table A, else table B
  IPS_IE_WEB_PORT = 79,   // u16
};

// What a restart command changes, against the stored addressing.
struct Restart {
  u32 addr, gw, mask;            // network order
  bool addr_change = false;      // address, gateway or mask
  bool reboot_change = false;    // address table or web port
  bool xlnk_change = false;      // networking ids
  int dhcp_wanted = 0;
};

// A MAC in the command must be the board's own.
bool restart_for_us(const u8* body, u16 len) {
  const u8* mac = ie_fixed(body, len, IPS_IE_MAC_ADDR, 6);
  if (mac == nullptr) return true;
  const bool ours = memcmp(mac, g_o2ndMacAddress, 6) == 0;
  print_restart_mac(ours ? "valid MAC" : "ignored by incorrect MAC", mac);
  return ours;
}

void restart_ip_table(Restart& r, u8 value) {
  mt_printf("IP_TABLE cmd : %d \r\n", value);
  const u8 table = value == 0 ? 0 : 1;
  if (table == g_IPtable) {
    mt_printf("GW IP table not changed.\r\n");
    return;
  }
  vexil_change_ip_table(table);
  r.reboot_change = true;
}

void restart_web_port(Restart& r, u16 port) {
  if (port == stored_web_port()) {
    mt_printf("--- same Web server port : %d \r\n", port);
    return;
  }
  char hex[8];
  snprintf(hex, sizeof hex, "%04x", port);
  ConfigSetParam("WEBSERVERPORT", hex);
  vexil_hooks().g_usWebServerPortNo = port;
  mt_printf("--- Web server port changed to : %d \r\n", port);
  r.reboot_change = true;
}

void restart_sub_element(Restart& r, u8 tag, const u8* v, u8 l) {
  if (tag == IPS_IE_IP_TABLE && l >= 1) {
    restart_ip_table(r, v[0]);
  } else if (tag == IPS_IE_DHCP_MODE && l >= 1) {
    r.dhcp_wanted = v[0];
    mt_printf("DHCP Mode : %d \r\n", v[0]);
  } else if (tag == IPS_IE_WEB_PORT && l == 2) {
    restart_web_port(r, get_be16(v));
  }
}

// A new address or mask: stored under key unless it is the one held.
void restart_value(Restart& r, u32& held, u32 value, const char* key, const char* same, const char* changed) {
  char text[20];
  ip_text(value, text, sizeof text);
  if (value == held) {
    mt_printf("%s%s \r\n", same, text);
    return;
  }
  held = value;
  ConfigSetParam(key, text);
  mt_printf("%s%s \r\n", changed, text);
  r.addr_change = true;
}

// A new gateway must be set and lie in the subnet of the (new) address and mask.
void restart_gateway(Restart& r, u32 value) {
  char text[20], old[20];
  ip_text(value, text, sizeof text);
  if (value == r.gw) {
    mt_printf("--- same GW Address : %s \r\n", text);
  } else if (value == 0 || (value & r.mask) != (r.addr & r.mask)) {
    ip_text(r.gw, old, sizeof old);
    mt_printf("--- GW Address is remained (%s) because it is 0 or not same subnet with IP Address : %s \r\n", old,
              text);
  } else {
    r.gw = value;
    ConfigSetParam("IF0IPGATEWAY", text);
    mt_printf("--- GW changed to : %s \r\n", text);
    r.addr_change = true;
  }
}

void restart_element(Restart& r, u8 tag, const u8* v, u8 l) {
  u32 value = 0;
  if (l == 4) memcpy(&value, v, 4);
  switch (tag) {
    case IPS_IE_IP_ADDR:
      if (l == 4)
        restart_value(r, r.addr, value, "IF0IPADDRESS", "--- same IP Address : ", "--- IP changed to : ");
      break;
    case IPS_IE_ROUTERIP_ADDR:
      if (l == 4) restart_gateway(r, value);
      break;
    case IPS_IE_NETMASK_ADDR:
      if (l == 4)
        restart_value(r, r.mask, value, "IF0IPNETMASK", "--- same Netmask: ", "--- Net mask changed to : ");
      break;
    case IPS_IE_XLNK_ID:
      if (l != 4) break;
      g_nolb_xlnk_info.id = static_cast<u32>(get_be16(v)) << 16 | get_be16(v + 2);
      g_nolb_xlnk_info.has_id = 1;
      r.xlnk_change = true;
      break;
    case IPS_IE_XLNK_INDEX:
      if (l != 2) break;
      g_nolb_xlnk_info.index = get_be16(v);
      g_nolb_xlnk_info.has_index = 1;
      r.xlnk_change = true;
      break;
    case IPS_IE_XLNK_GATEWAY:
      if (l != 2) break;
      g_nolb_xlnk_info.gateway = get_be16(v);
      g_nolb_xlnk_info.has_gateway = 1;
      r.xlnk_change = true;
      break;
    case IPS_IE_EXTENDED:
      ie_walk(v, l, [&r](u8 t, const u8* sv, u8 sl) { restart_sub_element(r, t, sv, sl); });
      break;
    default:
      break;
  }
}

// Addressing into the boot environment by the DHCP mode wanted; true when a change of mode
// was asked for. The mode (in the store) and the addresses (in the boot environment) are
// two writes, ordered so that a cut between them leaves a start that can be reached: "DHCP
// off" writes the addresses before the fixed mode is set and committed (a cut between
// starts in DHCP mode, as before), and stays in DHCP mode when they cannot be written;
// "DHCP on" commits the mode before the addresses are cleared (a cut between starts in
// DHCP mode with the old addresses behind it). Either way round, fixed mode never meets
// addresses the board did not have. The server address follows the addresses: no path
// reads it back.
//
// The console hears "changed" only once the new mode is committed. A commit that fails
// leaves the new mode in the image, where a later commit of any setting would store it,
// and may have left the copy it wrote whole but not synced, which the next start would
// load: the old mode goes back into the image and is committed again. "DHCP off" puts the
// old addresses back only once that commit has answered, so that a copy in fixed mode
// never meets them.
bool restart_dhcp(const Restart& r) {
  const int current = g_bdhcp_mode ? 1 : 0;
  const int wanted = r.dhcp_wanted ? 1 : 0;
  if (wanted == current) {
    mt_printf("--- DHCP mode not changed\r\n");
    if (r.addr_change) {
      SetLocalNetwork(r.addr, r.mask, r.gw);
      if (!current) SetLocalServerIP(htonl(kServerIp));
    }
    if (r.addr_change || r.reboot_change || r.xlnk_change) ConfigCommit();
    return false;
  }
  char held[100];  // the image's mode, "" when it has none (setting "" removes the key)
  if (ConfigGetParam("IF0DHCP", held, sizeof held) != CONFIG_OK) held[0] = '\0';
  const auto mode_back = [&held] {
    ConfigSetParam("IF0DHCP", held);
    return ConfigCommit() == 0;
  };
  if (!wanted) {
    u32 addr = 0, mask = 0, gw = 0, server = 0;
    const bool have_addrs = GetLocalNetwork(&addr, &mask, &gw) == 0;
    const bool have_server = GetLocalServerIP(&server) == 0;
    if (SetLocalNetwork(r.addr ? r.addr : htonl(0x0A0A0AF6), r.mask ? r.mask : htonl(0xFFFFFF00),
                        r.gw ? r.gw : htonl(0x0A0A0A01)) != 0) {
      mt_printf("--- DHCP mode not changed : boot environment write fail\r\n");
      ConfigCommit();
      return true;
    }
    SetLocalServerIP(htonl(kServerIp));
    ConfigSetParam("IF0DHCP", "FIXED");
    if (ConfigCommit() == 0) {
      mt_printf("--- DHCP mode changed : DHCP off\r\n");
      return true;
    }
    if (mode_back()) {
      if (have_addrs) SetLocalNetwork(addr, mask, gw);
      if (have_server) SetLocalServerIP(server);
    }
    mt_printf("--- DHCP mode not changed : config commit fail\r\n");
    return true;
  }
  ConfigSetParam("IF0DHCP", "DHCP");
  if (ConfigCommit() != 0) {
    mode_back();
    mt_printf("--- DHCP mode not changed : config commit fail\r\n");
    return true;
  }
  SetLocalNetwork(0, 0, 0);
  SetLocalServerIP(0);
  mt_printf("--- DHCP mode changed : DHCP on\r\n");
  return true;
}

// New networking ids take effect with a new registration; no reboot needed.
void restart_register_again() {
  printf(" --- XLNK setting in restart CMD(0x01) : XLNK_ID = %08lx, XLNK_LM_IDX = %04x, XLNK_CM_GW = %04x \r\n",
         static_cast<unsigned long>(g_nolb_xlnk_info.id.load()), g_nolb_xlnk_info.index.load(),
         g_nolb_xlnk_info.gateway.load());
  g_bset_callid = 0;
  g_wtovi_polling = 0;
  retry_interval = 0;
  process_registration();
}

}  // namespace

void cmd_restart(int, const u8* body, u16 len) {
  if (!restart_for_us(body, len)) return;
  Restart r{stored_ip("IF0IPADDRESS"), stored_ip("IF0IPGATEWAY"), stored_ip("IF0IPNETMASK")};
  xlnk_clear();
  ie_walk(body, len, [&r](u8 tag, const u8* v, u8 l) { restart_element(r, tag, v, l); });
  const bool dhcp_change = restart_dhcp(r);
  if (g_bset_callid && g_bset_cadence && check_all_dsp_ch_state()) {
    for (int i = 0; i < 8; ++i) vexil_hooks().check_dsp_channels(i);
    mt_printf("cmd_restart - RESET IP 2\r\n");
  }
  if (r.xlnk_change && !r.addr_change && !r.reboot_change && !dhcp_change) {
    restart_register_again();
    return;
  }
  reset_gw();
}

// ---- board attributes ----------------------------------------------------------------------

void setSystemTime(const u8* r) {
  if (r == nullptr || !date_ok(r)) return;
  struct tm tm{};
  tm.tm_mday = r[0];
  tm.tm_mon = r[1] - 1;
  tm.tm_year = r[2] >= 90 ? r[2] : r[2] + 100;
  tm.tm_hour = r[4];
  tm.tm_min = r[5];
  tm.tm_sec = r[6];
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return;
  // The host keeps the new time as an offset; the machine's clock is never touched.
  const timeval tv{t, 0};
  host_settimeofday(&tv);
  char text[32];
  mt_printf("current time is %s\r\n", ctime_r(&t, text) ? text : "");
}

void set_systemUptime(const u8* r) {
  if (r == nullptr || sysupstring[0] != '\0' || !date_ok(r)) return;
  char year[8];
  snprintf(year, sizeof year, r[2] >= 90 ? "19%02d" : "20%02d", r[2]);
  snprintf(sysupstring, sizeof sysupstring, "%02d:%02d:%02d, %s %d(%s) %s", r[4], r[5], r[6], tblMonth[r[1] - 1],
           r[0], tblWeek[r[3]], year);
  g_sysupSet.store(true, std::memory_order_release);
}

namespace {

// Elements of the board attributes command, and sub-elements of its extended element.
enum : u8 {
  IPS_IE_BASE_CODEC = 27,    // RTP payload type
  IPS_IE_BASE_PACKET = 44,   // ms
  IPS_IE_DATE_TIME = 29,     // the 7-byte date and time record
  IPS_IE_PACKET_TIMES = 71,  // pairs of RTP payload type and ms
};
enum : u8 {
  IPS_IE_CABINET_CHECK = 6,
  IPS_IE_CABINET_NUM = 8,    // u16
  IPS_IE_VM_CRYPT = 0x5B,    // message encryption on or off
};
// RTP payload types whose packet times the command sets.
enum : u8 { RTP_PT_PCMU = 0, RTP_PT_G721 = 2, RTP_PT_G723 = 4, RTP_PT_PCMA = 8, RTP_PT_G729 = 18 };

void set_packet_time(u8 type, u8 ms, u8 base) {
  if (type == RTP_PT_PCMU || type == RTP_PT_PCMA) {
    g_711_packet = ms >= 1 && ms <= 20 ? ms : 20;
  } else if (type == RTP_PT_G721 && base == RTP_PT_G721) {
    g_cxcodec_packet = (ms == 20 || ms == 40 || ms == 60 || ms == 80) ? ms : 20;
  } else if (type == RTP_PT_G723 && base == RTP_PT_G723) {
    g_cxcodec_packet = (ms == 30 || ms == 60 || ms == 90) ? ms : 30;
  } else if (type == RTP_PT_G729 && base == RTP_PT_G729) {
    g_cxcodec_packet = (ms >= 10 && ms <= 90 && ms % 10 == 0) ? ms : 10;
  }
}

}  // namespace

void set_board_attributes(const u8* body, u16 len) {
  if (const u8* n = ie_fixed(body, len, IPS_IE_NATION, 2)) vexil_set_nation(get_be16(n));
  if (const u8* v = ie_fixed(body, len, IPS_IE_BASE_CODEC, 1)) g_base_codec = v[0];
  if (const u8* v = ie_fixed(body, len, IPS_IE_BASE_PACKET, 1)) g_base_packet = v[0] ? v[0] : 20;
  if (const IeValue e = ie_get(body, len, IPS_IE_PACKET_TIMES)) {
    const u8 base = g_base_codec;
    for (size_t i = 0; i + 1 < e.len; i += 2) set_packet_time(e.v[i], e.v[i + 1], base);
  }
  if (const u8* r = ie_fixed(body, len, IPS_IE_DATE_TIME, 7)) {
    setSystemTime(r);
    set_systemUptime(r);
  }
  if (const IeValue e = ie_get(body, len, IPS_IE_EXTENDED)) {
    u8 area[500];
    memcpy(area, e.v, e.len);
    ie_walk(area, e.len, [](u8 tag, const u8* v, u8 l) {
      if (tag == IPS_IE_VM_CRYPT && l >= 1) {
        const VexilHooks& h = vexil_hooks();
        h.wrCryptMode(v[0]);
        mt_printf("[VM_CRYPT] > %s \r\n", h.rdCryptMode() ? "ON" : "OFF");
        if (!h.is_VmFileProcess()) vm_filecrypt_result(h.vmFileCrypt(v[0]));
      } else if (tag == IPS_IE_CABINET_CHECK && l >= 1) {
        g_CabinetCheck = v[0];
        mt_printf("check cabinet : %d \r\n", v[0]);
      } else if (tag == IPS_IE_CABINET_NUM && l == 2) {
        mt_printf("cabinet # : %d \r\n", get_be16(v));
      }
    });
  }
}

// ---- upgrade -------------------------------------------------------------------------------

namespace {

// Elements of the upgrade command.
enum : u8 {
  IPS_IE_UPGR_SERVER = 1,    // IPv4, as dotted bytes
  IPS_IE_UPGR_FILE = 2,      // file name
  IPS_IE_UPGR_MODE = 3,      // 1: fixed port (TFTP) or passive (FTP)
  IPS_IE_UPGR_METHOD = 4,    // 1 TFTP, 2 the FTP client, else the download thread
  IPS_IE_UPGR_PROMPT = 6,    // with method 2: 0 firmware, 1 prompts
  IPS_IE_UPGR_PTNUM = 7,
};
enum : int { UPGR_METHOD_TFTP = 1, UPGR_METHOD_FTP = 2 };

}  // namespace

void config_upgrade(const u8* body, u16 len, int commit) {
  watchdog_disable();
  mt_printf("config_upgrade_disable1\r\n");
  char text[132];
  text[0] = '\0';
  if (const u8* v = ie_fixed(body, len, IPS_IE_UPGR_SERVER, 4))
    snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  set_key("UPGR_SERV", text);
  text[0] = '\0';
  if (const IeValue e = ie_get(body, len, IPS_IE_UPGR_FILE)) {
    const size_t n = strnlen(reinterpret_cast<const char*>(e.v), e.len < 128 ? e.len : 128);
    memcpy(text, e.v, n);
    text[n] = '\0';
  }
  set_key("UPGR_FILENAME", text);
  const u8* m = ie_fixed(body, len, IPS_IE_UPGR_METHOD, 1);
  const int method = m ? m[0] : 0;
  set_key("UPGR_METHOD", method == UPGR_METHOD_TFTP ? "TFTP" : "FTP");
  const u8* mode = ie_fixed(body, len, IPS_IE_UPGR_MODE, 1);
  const bool mode1 = mode != nullptr && mode[0] == 1;
  set_key("UPGR_MODE", !mode1                         ? ""
                       : method == UPGR_METHOD_TFTP ? "FIXED"
                       : method == UPGR_METHOD_FTP  ? "PASV"
                                                    : "");
  const u8* prompt = ie_fixed(body, len, IPS_IE_UPGR_PROMPT, 1);
  const u8* ptnum = ie_fixed(body, len, IPS_IE_UPGR_PTNUM, 1);
  text[0] = '\0';
  if (prompt) snprintf(text, sizeof text, "%d", prompt[0]);
  set_key("UPGR_PROMPT", text);
  text[0] = '\0';
  if (ptnum) snprintf(text, sizeof text, "%d", ptnum[0]);
  set_key("UPGR_PTNUM", text);
  if (commit) ConfigCommit();
  ConfigSetParam("UPGRADE", "YES");
  ConfigSetParam("RESETCOUNT", "0000");
  ConfigCommit();  // switches the watchdog on again
  mt_printf("config_upgrade_disable2\r\n");
  watchdog_disable();

  const VexilHooks& h = vexil_hooks();
  if (method == UPGR_METHOD_FTP) {
    const int option = prompt ? prompt[0] : -1;
    if (option == 0) {
      memcpy(h.FTP_ROM_FILENAME, "55V", 4);
      h.FTPClientStart();
    } else if (option == 1) {
      memcpy(h.FTP_ROM_FILENAME, "96W", 4);
      h.FTPClientPromptStart();
    } else if (option < 2 || option > 6) {
      mt_printf("Upgrade Option Fail \r\n");
    }
    return;
  }
  // Nobody waits for the download thread: it ends in a reboot or reports by itself.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  host_thread_create(&h.g_tidDownThread, &attr, h._RomDownFromTovi, nullptr);
  pthread_attr_destroy(&attr);
}

// ---- the Kebo's address information --------------------------------------------------------

namespace {

// Elements of the Kebo's address information that no other command carries.
enum : u8 {
  IPS_IE_KEBO_PORT = 37,
  IPS_IE_KEBO_NETMASK = 38,
  IPS_IE_KEBO_ROUTERIP = 39,
  IPS_IE_DIRECT_MAC_ADDR = 111,  // the MAC for direct sending
};

}  // namespace

void parse_kebo_info(u16 len, const u8* body) {
  if (const u8* mac = ie_fixed(body, len, IPS_IE_KEBO_MAC_ADDR, 6)) {
    char text[13];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    mt_printf("macaddr[%s], str_tovi_macaddr[%s]\r\n", text, str_tovi_macaddr);
    if (strcmp(text, str_tovi_macaddr) != 0) {
      ConfigSetParam("TOVIMACADDRESS", text);
      memcpy(str_tovi_macaddr, text, sizeof str_tovi_macaddr);
      vexil_set_kebo_mac(mac);
    }
  }
  if (const u8* d = ie_fixed(body, len, IPS_IE_DIRECT_MAC_ADDR, 6)) {
    char text[13];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", d[0], d[1], d[2], d[3], d[4], d[5]);
    vexil_set_direct_mac(d);
    ConfigSetParam("TOVIDIRECTSENDMAC", text);
  } else {
    ConfigSetParam("TOVIDIRECTSENDMAC", "000000000000");
  }
  if (const u8* a = ie_fixed(body, len, IPS_IE_KEBO_IP_ADDR, 4)) {
    u32 net;
    memcpy(&net, a, 4);
    mt_printf("ipaddr[%lx], g_kebo_ipaddr[%lx]\r\n", static_cast<unsigned long>(net),
              static_cast<unsigned long>(g_kebo_ipaddr.load()));
    if (net != g_kebo_ipaddr) {
      char text[20];
      ip_text(net, text, sizeof text);
      set_tovi_ipaddr(text);
      ConfigSetParam("TOVIIPADDRESS", text);
    }
  }
  if (const u8* p = ie_fixed(body, len, IPS_IE_KEBO_PORT, 2)) mt_printf("tovi_port[%d]\r\n", get_be16(p));
  if (const u8* m = ie_fixed(body, len, IPS_IE_KEBO_NETMASK, 4)) {
    u32 net;
    memcpy(&net, m, 4);
    g_kebo_netmask = net;
    char text[20];
    ip_text(net, text, sizeof text);
    ConfigSetParam("TOVIIPNETMASK", text);
    mt_printf("tovi_netmask[%lx]\r\n", static_cast<unsigned long>(net));
  }
  if (const u8* r = ie_fixed(body, len, IPS_IE_KEBO_ROUTERIP, 4)) {
    u32 net;
    memcpy(&net, r, 4);
    mt_printf("tovi_routerip[%lx]\r\n", static_cast<unsigned long>(net));
  }
}

// Row 6 of the DSP's pass-through table: voice on.
int record_connect_voice(int ch) { return vexil_hooks().Set_PassThru_Cmd(ch, 6); }

// ---- media band, time slots ----------------------------------------------------------------

void cmd_dev_rtp_band(int, const u8* cmd, u16 len) {
  // Looked at and left: the board's media band is fixed.
  constexpr u8 IPS_IE_MEDIA_BAND = 26;
  const u8* body = cmd + 3;
  search_ie(body, IPS_IE_MEDIA_BAND, len);
  search_ie(body, IPS_IE_BASE_PACKET, len);
  search_ie(body, IPS_IE_BASE_CODEC, len);
}

namespace {

// Modes of the time-slot attribute command.
enum : u8 { PTT_ASSIGN_SLOT = 1, PTT_CONNECT_VOICE = 2, PTT_RELEASE_SLOT = 3 };

}  // namespace

int FXS_Cmd_Ptt_Attrubute_process(int ch, const u8* cmd, u16 len) {
  if (cmd == nullptr || len < 4 || ch < 0 || ch >= 8) return -1;
  const u8* body = cmd + 3;
  const u8 mode = body[0];
  const u16 ts = static_cast<u16>(get_be16(body + 2) % 144);
  if (mode == PTT_ASSIGN_SLOT) {
    const int hw = ts / 48;
    const u8 slot = static_cast<u8>(ts % 48);
    u8* lows[3] = {&g_bus0_Start, &g_bus1_Start, &g_bus2_Start};
    u8* highs[3] = {&g_bus0_end, &g_bus1_end, &g_bus2_end};
    const VexilHooks& h = vexil_hooks();
    const int starts[3] = {h.fd_highway0_Start, h.fd_highway1_Start, h.fd_highway2_Start};
    const bool first_on_hw = *lows[hw] == 0xFF;
    if (first_on_hw || slot < *lows[hw]) *lows[hw] = slot;
    if (first_on_hw || slot > *highs[hw]) *highs[hw] = slot;
    if (g_maxTdmAssgin == 0) write_control(starts[hw], slot);
    const u8 end = (hw != 0 && first_on_hw) ? 0 : slot;
    ++g_maxTdmAssgin;
    g_usTdmTsUse[ch] = 1;
    fxs_TimeSlot[ch] = static_cast<u8>(ch);
    const u32 ports = g_NumOfPort ? g_NumOfPort.load() : 8;
    if (g_maxTdmAssgin == ports) {
      if (tr_bt_Flag) mt_printf("[REGISTER][APP] Timeslot END : Changed TS(%d), TS(%d)\r\n", end, slot);
      write_control(h.fd_highway0_End, end);
    }
    if (tr_bt_Flag)
      mt_printf("[TDM] FXS > TDM TS Assing, Init Drive mode, TS(%d),Total Init(%d)(%d)\r\n", ts,
                static_cast<int>(g_maxTdmAssgin), 8);
  } else if (mode == PTT_CONNECT_VOICE) {
    vexil_hooks().ko_connect_voice(ch);
  } else if (mode == PTT_RELEASE_SLOT) {
    if (tr_bt_Flag) mt_printf("[TDM] FXS > Release TimeSlot for VOICE, Port(%d), TS(%d)\r\n", ch, ts);
    vexil_hooks().ko_disconnect_voice(ch);
  }
  return 1;
}

// ---- small services ------------------------------------------------------------------------

void all_led_off(void) { WriteLED(LED_ALL, 0); }

void play_record_led_off(void) {
  if (!req_led_flash) return;
  WriteLED(LED_PLAY, 0);
  WriteLED(LED_RECORD, 0);
}

u16 find_msg_num(const u8* cmd) { return get_be16(cmd + 4); }

u8 Convert_MpTs_to_DspTs(u8 slot) { return static_cast<u8>((slot + ((slot / 3) & ~1u) + 2) % 256); }
