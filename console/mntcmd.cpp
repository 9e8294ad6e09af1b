// The maintenance shell's own commands (mntcmd.h).
//
// Every command runs in the maintenance task and prints through mt_printf. Shell commands
// go through the host's interpreter with the watchdog paused, so that a long one does not
// restart the board. Output of the driver and the disk-usage file is bounded by fixed
// buffers (12288 and 1024 bytes) and cut there. What a command reads or calls of the
// subsystems above the console comes through mnt_hooks() (maint.h).
#include "console/mntcmd.h"

#include <arpa/inet.h>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/maint.h"
#include "console/mtprint.h"
#include "host/host_dev.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/bootenv.h"
#include "platform/configparam.h"
#include "platform/threadname.h"
#include "platform/vmdata.h"

namespace {

constexpr const char* kWrongParameter = "<-- wrong parameter !! \r\n";
constexpr const char* kWrongInput = "<-- wrong input !! \r\n";
constexpr const char* kWrongAddress = "<-- wrong address input !! \r\n";

// The joined command is cut at 1700 characters; the buffer in mnt_ShellProc has one more byte for
// the terminator.
constexpr int kShellCommand = 1700;   // longest shell command line joined from the words
constexpr int kDfBuffer = 1024;       // disk-usage text shown, CR LF included
// The request is two u32 words (8 bytes) and then the text. With 12288 bytes of text the last byte
// used is number 12296, so 12300 leaves 4 to spare. Raising kRelayRoom means raising this as well,
// or mnt_ProcTrace would read past its allocation.
constexpr int kRelayRequest = 12300;  // relay driver dump request
constexpr int kRelayRoom = 12288;     // room for the dump's text
constexpr unsigned long kRelayDump = 17;
constexpr int kDumpPiece = 160;
// mnt_ProcTrace normally stops when getthreadname fails; this limit ends the loop even if that
// never happens.
constexpr int kMaxThreadNames = 1024;  // bound of the thread list, whatever the registry says

// One row of a help table. A row whose command is null ends the table, because print_help is given
// no length.
struct HelpEntry {
  const char* command;
  const char* description;
};

// Text for "help" only. Dispatch goes by kCommands in maint.cpp, so a new command needs an entry
// there to work and a row here to be listed. The null row must stay last.
constexpr HelpEntry uartLsString[] = {
    {"ver", "display versions"},
    {"tr [option] on|off", "Set Trace, option = ums|http|poll|usb"},
    {"nr", "display network resources"},
    {"ud", "ud trace"},
    {"show [u|s|cdn|ug]", "show usr/sys/cdn/ug greeting lists"},
    {"clearpw", "clear web password"},
    {"dir [path]", "display file list(/mnt/nand1/msg, /mnt/nand21)"},
    {"log view|clear [dump last]", "fault log management tool"},
    {"ts", "display thread information"},
    {"chstat or cs", "display channel status"},
    {"backup", "USB backup start(user msg)"},
    {"cat u(i/m) xxx", "display usr msg info/msg_content"},
    {"remove files ppt|stg|msg|all", "remove files for factory only"},
    {"tb number|disp", "10msec timebase set or 1sec period display(toggle)"},
    {"reset", "reset gateway"},
    {"help(or ?)", "display menus"},
    {"exit(or x)", "exit monitor mode"},
    {nullptr, nullptr},
};

// The second list, shown by "shelp", with the same layout and the same null row at its end.
constexpr HelpEntry uartShelpString[] = {
    {"treset", "kill application to check watchdog reset"},
    {"wdog on|off", "watchdog on(enable)|off(disable)"},
    {"endless xxx", "endless play xxx times, test purpose only"},
    {"dhcp on|off", "dhcp enable/disable"},
    {"ns hi|hg|hm|vt|pt value", "set network resources"},
    {"tr ums|backup|http|mt on|off", "ums, backup, http, multicast trace"},
    {"pause <ctrl:1(pause), 0(play)>", "pause/play test"},
    {"rew <time(second)>", "rewind test"},
    {"fwd <time(second)>", "fast forward test"},
    {"web <xxxx:port_No(hex)>", "change Web Server Port No."},
    {"play <ch:0..7> <msg_no:1..2000>", "play user msg."},
    {"pstop <ch:0..7>", "stop playing user msg."},
    {"record <ch:0..7> <msg_no:1..2000>", "record user msg."},
    {"rquen <ch:0..7>", "stop recording user msg."},
    {"del <ch:0..7> <msg_no:1..2000>", "delete user msg."},
    {"chstat", "display channel status"},
    {"ledf <0:normal, 1:test>", "change LED function for test"},
    {"wfile <dir(d/e)> <k/m> <fname[1..n]> <fsize>", "write file, k=Kbyte, m=Mbyte"},
    {"tlst <msgNo> <security> <attach> <iter> <pwd>", "TLS/SSL e-mail send test"},
    {nullptr, nullptr},
};

// The description column of the help tables lines up under "Description".
constexpr int kHelpColumn = 36;

// Walks the rows until the null command, so a table without that row would be read past its end.
void print_help(const HelpEntry* table) {
  mt_printf("\r\n ====================================================================\r\n");
  mt_printf("  Command                           Description   \t\t\t             \r\n");
  mt_printf(" ====================================================================\r\n");
  for (const HelpEntry* e = table; e->command != nullptr; ++e) {
    // The 3 counts the blanks printed before the command. For "ver", used is 3 + 3 = 6 and pad is
    // 36 - 6 = 30, which puts the dash in column 36. A command text of 33 characters or more gets
    // a single blank, and its description starts further right.
    int used = 3 + static_cast<int>(strlen(e->command));
    int pad = used < kHelpColumn ? kHelpColumn - used : 1;
    // The "%*s" with an empty string prints exactly pad blanks.
    mt_printf("   %s%*s- %s\r\n", e->command, pad, "", e->description);
  }
}

// The match is exact and case-sensitive. MNT_Main itself lower-cases just the first word, so the
// option words are compared as the line editor left them.
bool is(const char* word, const char* what) { return strcmp(word, what) == 0; }

// The value of a configuration key, or "" when it is absent.
bool config_text(const char* key, char* out, u16 size) {
  // Ending the text before the lookup gives the caller a valid empty string if the lookup fails
  // without writing. The size must therefore be at least 1.
  out[0] = '\0';
  return ConfigGetParam(key, out, size) == CONFIG_OK;
}

// Takes the address as it lies in memory in network order, so byte 0 is the first number on a host
// of either byte order: the bytes c0 a8 01 0a print as 192.168.1.10. Zero means no address and
// prints as N/A.
void print_quad(const char* label, u32 network_order) {
  if (network_order == 0) {
    mt_printf("%s: N/A\r\n", label);
    return;
  }
  const u8* b = reinterpret_cast<const u8*>(&network_order);
  mt_printf("%s: %d.%d.%d.%d\r\n", label, b[0], b[1], b[2], b[3]);
}

// A key that is absent and a key with an empty value both print as N/A.
void print_key(const char* label, const char* key) {
  char v[128];
  if (config_text(key, v, sizeof v) && v[0] != '\0') mt_printf("%s: %s\r\n", label, v);
  else mt_printf("%s: N/A\r\n", label);
}

// Sets one trace flag from "on" or "off"; false for any other word.
bool set_flag(std::atomic<u8>& flag, const char* word, const char* on_text, const char* off_text) {
  // The flag is changed before the text is printed. For another word, the empty one included,
  // neither happens and the caller prints the error.
  if (is(word, "on")) {
    flag = 1;
    mt_printf("%s", on_text);
  } else if (is(word, "off")) {
    flag = 0;
    mt_printf("%s", off_text);
  } else {
    return false;
  }
  return true;
}

// Switches the internal table and the Kebo's address that goes with it, for good.
void change_table(u8 table) {
  // The switch comes before the commit, so that the commit follows whatever the hook has changed.
  mnt_hooks().vexil_change_ip_table(table);
  ConfigCommit();
}

}  // namespace

// ---- shared parsers ------------------------------------------------------------------------

int char2num(const char* text) {
  // Null and empty text give 0 without a message. Bad input also gives 0, so a caller cannot tell
  // it from a typed "0" and has to treat 0 as no number. Signs are refused: "-5" fails at its
  // first character.
  if (text == nullptr) return 0;
  // Looks at no more than 255 characters; what follows them is ignored.
  size_t len = strnlen(text, 255);
  u64 value = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      mt_printf(" invalid message number\r\n\r\n");
      return 0;
    }
    // The range is checked after every digit, so value is at most 2147483647 before this line and
    // ten times that plus 9 fits easily in 64 bits. "2147483648" is refused at its last digit.
    value = value * 10 + static_cast<u64>(text[i] - '0');
    // A number that does not fit is as wrong as a letter: no command takes a clipped one.
    if (value > INT32_MAX) {
      mt_printf(" invalid message number\r\n\r\n");
      return 0;
    }
  }
  return static_cast<int>(value);
}

// 0xFFFF marks a character that is no hex digit, the terminator included. It lies outside 0 to 15,
// so it cannot be mistaken for a digit. mnt_GainControl does not test for it but shifts it in like
// a digit.
u16 deximalToHex(char c) {
  if (c >= '0' && c <= '9') return static_cast<u16>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<u16>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<u16>(c - 'A' + 10);
  return 0xFFFF;
}

// Prints length bytes in pieces of 160: 400 bytes go out as 160, 160 and 80. A zero or negative
// length prints nothing. The text needs no terminator, since each piece gets its own; a zero byte
// inside a piece hides the rest of that piece.
void mnt_DumpPrint(const char* text, int length) {
  char piece[kDumpPiece + 1];
  for (int at = 0; at < length; at += kDumpPiece) {
    int n = length - at < kDumpPiece ? length - at : kDumpPiece;
    memcpy(piece, text + at, static_cast<size_t>(n));
    piece[n] = '\0';
    // The piece is passed as an argument and not as the format, so percent signs in a dump print
    // as they are.
    mt_printf("%s", piece);
    // A short pause after each piece, so that a long dump is not queued in one burst.
    host_sleep_usec(1);
  }
}

// ---- commands --------------------------------------------------------------------------------

int uart_Print_Version(ParArgs*) {
  char name[256] = "board_version";
  char value[256];
  if (getbootenv(name, value, -1) == 0) mt_printf("\r\n ArmBoot version : %s\r\n", value);
  else mt_printf("\r\n ArmBoot version : N/A\r\n");
  mt_printf(" DSP version : %s\r\n", mnt_hooks().g_ascDSPCode);
  struct utsname k;
  if (host_uname(&k) == 0) {
    // Skips the first word of the kernel's version text, usually the build number: "#12 Mon Jan 1"
    // shows as "Mon Jan 1". With no blank among the first 20 characters the whole text is shown. v
    // points into k, so k must outlive the print.
    const char* v = k.version;
    for (int i = 0; i < 20 && k.version[i] != '\0'; ++i) {
      if (k.version[i] == ' ') {
        v = k.version + i + 1;
        break;
      }
    }
    mt_printf(" Kernel version : %s, %s\r\n", k.release, v);
  } else {
    mt_printf(" Kernel version : N/A\r\n");
  }
  mt_printf(" Application version : %s, last updated time & date - %s, %s\r\n", g_ascVersion,
            g_ascLastUpdateTime, g_ascLastUpdateDate);
  const MntHooks& h = mnt_hooks();
  // Copied once, so that the number and the name printed beside it come from the same reading of
  // the atomic. The upper four bits select the name: 0xA3 >> 4 is 0xA and gives "Vertical".
  const u8 pld = h.g_PLD_version;
  mt_printf(" PLD version : 0x%02x[%s]\r\n", pld, (pld >> 4) == 0xA ? "Vertical" : "STG");
  // Read once for the same reason. 0x1FFF alone is shown as u-law, every other value as A-law.
  const u16 nation = h.g_nation;
  mt_printf(" g_nation    : 0x%04x[%s]\r\n\r\n", nation, nation == 0x1FFF ? "u-law" : "A-law");
  h.sorn_show_prompt_ver();
  mt_printf("\r\n");
  return 0;
}

// Two sources feed this display. In fixed mode the addresses come from the stored configuration,
// otherwise from the link layer's current values behind the hooks. The port comes from the web
// server in both cases.
int uart_NRDisplay(ParArgs*) {
  const MntHooks& h = mnt_hooks();
  mt_printf("\r\n");
  char mode[32];
  bool fixed = true;  // assumed when the key is absent
  if (config_text("IF0DHCP", mode, sizeof mode)) {
    // Any stored text other than exactly "FIXED" counts as DHCP. When the key is absent no mode
    // line is printed, but the fixed addresses still are.
    fixed = is(mode, "FIXED");
    mt_printf(fixed ? " IP Mode              : Fixed Mode\r\n" : " IP Mode              : DHCP Mode\r\n");
  }
  if (fixed) print_key(" IP Address           ", "IF0IPADDRESS");
  else print_quad(" IP Address           ", h.g_local_ip);
  const u16 port = h.g_usWebServerPortNo;
  mt_printf(" Web Server Port No.  : %d (0x%04x)\r\n", port, port);
  if (fixed) {
    print_key(" Gateway IP Address   ", "IF0IPGATEWAY");
    print_key(" Subnet Mask          ", "IF0IPNETMASK");
  } else {
    print_quad(" Gateway IP Address   ", h.g_router_ip);
    print_quad(" Subnet Mask          ", h.g_netmask);
  }
  char mac[128];
  if (config_text("IF0MAC", mac, sizeof mac)) mt_printf(" mac address          : %s\r\n", mac);
  else mt_printf(" mac address has not been set.\r\n");
  return 0;
}

// Without an option it shows the five flags. "tr on|off" sets the command/event trace and is the
// one form that also writes the configuration; the named areas change just their flag in memory.
int mnt_TraceSettingEx(ParArgs* a) {
  auto ox = [](const std::atomic<u8>& f) { return f ? "O" : "X"; };
  if (a->argc < 2) {
    mt_printf(" trace status : tr(%s) poll(%s) ums(%s) http(%s) USB(%s)\r\n", ox(tr_bt_Flag),
              ox(trc_1d), ox(tr1_Flag), ox(tr3_Flag), ox(tr2_Flag));
    return 0;
  }
  const char* area = a->argv[1];
  const char* word = a->argv[2];  // the empty end of the line when absent
  // Requires exactly two words. "tr on x" does not match here and ends as a wrong input, with the
  // trace unchanged.
  if (a->argc == 2 && (is(area, "on") || is(area, "off"))) {
    const bool on = is(area, "on");
    tr_bt_Flag = on ? 1 : 0;
    // Stored and committed together with the flag, so the configuration agrees with the running
    // trace.
    ConfigSetParam("BTENABLE", on ? "YES" : "NO");
    ConfigCommit();
    mt_printf(on ? "\r\n cmd/evt trace enabled\r\n" : "\r\n cmd/evt trace disabled\r\n");
  } else if (is(area, "poll")) {
    if (!set_flag(trc_1d, word, "\r\n polling(0x1D) trace enabled\r\n",
                  "\r\n polling(0x1D) trace disabled\r\n"))
      mt_printf("%s", kWrongInput);
  } else if (is(area, "ums")) {
    if (!set_flag(tr1_Flag, word, "\r\n ums trace enabled\r\n", "\r\n ums trace disabled\r\n"))
      mt_printf("%s", kWrongAddress);
  } else if (is(area, "backup") || is(area, "usb")) {
    if (!set_flag(tr2_Flag, word, "\r\n USB backup message trace enabled\r\n",
                  "\r\n USB backup message trace disabled\r\n"))
      mt_printf("%s", kWrongAddress);
  } else if (is(area, "http")) {
    if (!set_flag(tr3_Flag, word, "\r\n http trace enabled\r\n", "\r\n http trace disabled\r\n"))
      mt_printf("%s", kWrongAddress);
  } else if (is(area, "mt")) {
    if (!set_flag(g_MultiCmd, word, "\r\n mt trace enabled -\r\n", "\r\n mt trace disabled -\r\n"))
      mt_printf("%s", kWrongAddress);
  } else {
    mt_printf("%s", kWrongAddress);
  }
  return 0;
}

// The argument is not used and must stay so: mnt_DisplayGreetingMain passes null.
int uart_HelpFunc(ParArgs*) {
  print_help(uartLsString);
  return 0;
}

int uart_SHelpFunc(ParArgs*) {
  print_help(uartShelpString);
  return 0;
}

// Two commands in one: "ts" alone lists the threads, "ts number" dumps one entry of the relay
// driver. mnt_DisplayThreads relies on the first form by passing argc 1.
int mnt_ProcTrace(ParArgs* a) {
  mt_printf("\r\n");
  if (a->argc < 2) {
    mt_printf("*** Thread Information ***\n\r");
    for (int n = 0; n < kMaxThreadNames; ++n) {
      // Negative values step through the list: -1 for the first entry, -2 for the next. The call
      // gets the address of pid, and the line below prints whatever it holds afterwards.
      int pid = -(n + 1);
      char name[257];
      int len = 256;
      if (getthreadname(&pid, name, &len) != 0) break;
      // name has 257 bytes, one more than the length offered, so index 256 is valid for the
      // terminator. A returned length outside 0 to 256 is treated as 256.
      name[len >= 0 && len <= 256 ? len : 256] = '\0';
      mt_printf("[%02u] pid=%d, entry=%s\n\r", static_cast<unsigned>(n), pid, name);
    }
    return 0;
  }
  // Zeroed, so bytes the driver leaves unwritten are not leftovers of earlier heap use.
  auto* req = static_cast<char*>(calloc(1, kRelayRequest));
  if (req == nullptr) return 0;
  u32 id = 0;  // the driver's entry; a word that is no number asks for entry 0
  // Reads leading decimal digits: "12ab" gives 12 and "0x12" gives 0. A number too large for 32
  // bits leaves id at 0.
  std::from_chars(a->argv[1], a->argv[1] + strlen(a->argv[1]), id);
  // On the way in the second word tells the driver how much text fits; on the way back it is read
  // as the length of the text. The request buffer serves both directions.
  u32 words[2] = {id, kRelayRoom};
  memcpy(req, words, sizeof words);
  if (host_dev_ioctl(mnt_hooks().g_fdIpFilter, kRelayDump, req) < 0) {
    mt_printf("error=%d\n\r", -errno);
  } else {
    memcpy(words, req, sizeof words);
    // The driver's length is trusted only as far as the room it was given.
    int len = words[1] < static_cast<u32>(kRelayRoom) ? static_cast<int>(words[1]) : kRelayRoom;
    // The text starts behind the two words, at byte 8.
    mnt_DumpPrint(req + sizeof words, len);
  }
  free(req);
  return 0;
}

// Runs the rest of the line as a shell command. The maintenance task waits in host_system, so the
// console takes no further command until it ends.
int mnt_ShellProc(ParArgs* a) {
  if (a->argc < 2) {
    mt_printf(" usage : sys shell-command\n\r");
    return 0;
  }
  char cmd[kShellCommand + 1];
  if (is(a->argv[1], "ping")) {
    // Keeps just the last word as the target and fixes the count at 3, so that the command ends by
    // itself: "sys ping -c 9 host" runs "ping -c 3 host". A ping without a count would hold the
    // maintenance task.
    snprintf(cmd, sizeof cmd, "ping -c 3 %s", a->argv[a->argc - 1]);
  } else {
    size_t n = 0;
    cmd[0] = '\0';
    for (int i = 1; i < a->argc && n < sizeof cmd - 1; ++i) {
      // snprintf returns the length it wanted, not what it wrote, so n can pass the end of cmd
      // after a cut. The loop condition then stops before the next round would use n as an offset.
      int w = snprintf(cmd + n, sizeof cmd - n, i > 1 ? " %s" : "%s", a->argv[i]);
      if (w < 0) break;
      n += static_cast<size_t>(w);
    }
  }
  mt_printf("\n\r");
  vm_DataSleep(50);
  watchdog_disable();
  host_system(cmd);
  watchdog_enable();
  return 0;
}

int mnt_ShellProcDF(ParArgs*) {
  mt_printf("\n\r");
  vm_DataSleep(50);
  watchdog_disable();
  host_system("df -k >> /home/df.txt");
  int fd = host_open("/home/df.txt", O_RDONLY);
  if (fd < 0) {
    mt_printf("df command fail - file open error \r\n");
    // This early return has to switch the watchdog back on itself, or the board would run on
    // without it.
    watchdog_enable();
    return 0;
  }
  char out[kDfBuffer + 1];
  int n = 0;
  char in[256];
  ssize_t got;
  // The room is tested before the read, so nothing more is read once the text is full.
  while (n < kDfBuffer && (got = host_read(fd, in, sizeof in)) > 0) {
    for (ssize_t i = 0; i < got && n < kDfBuffer; ++i) {
      if (in[i] == '\n') {
        if (n + 2 > kDfBuffer) {
          n = kDfBuffer;  // no room for the whole line end: the text ends here
          break;
        }
        out[n++] = '\r';
      }
      out[n++] = in[i];
    }
  }
  host_close(fd);
  out[n] = '\0';
  mt_printf("%s\r\n", out);
  // Needed because df appends with ">>": a file left behind would put its old figures ahead of
  // those of the next run.
  host_system("rm -rf /home/df.txt");
  watchdog_enable();
  return 0;
}

int mnt_GainControl(ParArgs* a) {
  // Without a value word there is nothing to set: the usage is shown instead.
  if (a->argc < 3) {
    mt_printf("\r\n Test Gain Command \n\r");
    mt_printf("usage : gain tx|rx value \n\r");
    mt_printf("   Ex : gain tx ff74 \n\r");
    mt_printf("        gain rx 003c\n\r");
    return 0;
  }
  mt_printf("\n");
  // Four digits are expected, the highest first: "ff74" gives 0xF000 + 0x0F00 + 0x0070 + 0x0004 =
  // 0xFF74. Small values need their leading zeros: "3c" has two digits missing and ends as 0xFFFF.
  // Characters after the fourth are ignored.
  const char* v = a->argv[2];
  const size_t len = strlen(v);
  u32 value = 0;
  // A character that is not a hex digit (or is missing) counts as 0xFFFF in its place,
  // which sets its digit and every higher one to F.
  for (size_t i = 0; i < 4; ++i) value |= static_cast<u32>(deximalToHex(i < len ? v[i] : '\0')) << (4 * (3 - i));
  // Drops the bits above 16 that a shifted 0xFFFF leaves behind.
  const u16 gain = static_cast<u16>(value);
  // The table is const, but its members are references, so the gains can still be set through it.
  const MntHooks& h = mnt_hooks();
  // Any word other than "rx" sets the transmit gain.
  if (is(a->argv[1], "rx")) h.g_usRxGain = gain;
  else h.g_usTxGain = gain;
  mt_printf("current gain : tx(%04x) rx(%04x) \r\n", h.g_usTxGain.load(), h.g_usRxGain.load());
  return 0;
}

int mnt_iptable(ParArgs* a) {
  // Read once, before the choice. Table a is 0 and b is 1; the switch and its commit happen only
  // when the other table is in use, so repeating the command writes nothing.
  const u8 table = mnt_hooks().g_IPtable;
  if (a->argc >= 2 && is(a->argv[1], "a")) {
    if (table == 1) change_table(0);
    else mt_printf("GW IP table not changed \r\n");
  } else if (a->argc >= 2 && is(a->argv[1], "b")) {
    if (table == 0) change_table(1);
    else mt_printf("GW IP table not changed \r\n");
  } else {
    mt_printf("%s", kWrongParameter);
  }
  return 0;
}

int mnt_watchdog(ParArgs* a) {
  if (a->argc < 2) {
    mt_printf(" current watchdog status : %s\r\n", g_watchdog ? "enabled" : "disabled");
  } else if (is(a->argv[1], "on")) {
    watchdog_enable();
    mt_printf(" watchdog status : enabled \r\n");
  } else if (is(a->argv[1], "off")) {
    watchdog_disable();
    mt_printf(" watchdog status : disabled \r\n");
  } else {
    mt_printf("%s", kWrongInput);
  }
  return 0;
}

int mnt_EndlessPlay(ParArgs* a) {
  const MntHooks& h = mnt_hooks();
  if (a->argc < 2) {
    mt_printf(" current endless test play status : %s (%d times)\r\n",
              h.g_endless_play ? "enabled" : "disabled", h.g_endless_cnt.load());
    return 0;
  }
  const int count = char2num(a->argv[1]);
  // The count is stored before the request flag is set, so a thread that sees the flag turn on
  // finds the new count already there. Zero, or text that char2num refuses, switches the test off.
  h.g_endless_cnt = count;
  if (count > 0) {
    h.g_endless_play = 1;
    mt_printf(" endless test play %d times : start... \r\n", count);
  } else {
    h.g_endless_play = 0;
    mt_printf(" endless test play : disabled \r\n");
  }
  return 0;
}

// The result is what matters: MNT_Main leaves its loop when a handler returns MNT_EXIT, and
// mnt_LoginSession then logs out. A handler that returns 0 leads to the next prompt.
int mnt_Exit(ParArgs*) {
  mt_printf("\n\r");
  return MNT_EXIT;
}

int mnt_MainExit(ParArgs*) {
  mt_printf("\r\n exit main application\r\n");
  mnt_hooks().exit_mainapp();
  // Returns 0 and not MNT_EXIT: this asks the main loop to end, while the console stays logged in
  // and prompts again.
  return 0;
}

int mnt_DisplayNand(ParArgs*) {
  const MntHooks& h = mnt_hooks();
  h.display_current_memory();
  h.find_highestfreenand();
  return 0;
}

int mnt_DisplayChanInfo(ParArgs*) {
  mnt_hooks().display_vsfchaninfo();
  return 0;
}

// Reached by both "chstat" and "cs".
int mnt_DisplayChanStat(ParArgs*) {
  mnt_hooks().display_vsfchanstat();
  return 0;
}

// "reg" and "reguni" both end here and no words are looked at: the message is always sent as
// unicast with reset cause 0.
int mnt_Register(ParArgs*) {
  mnt_hooks().send_vexil_regmsg(1, 0);
  return 0;
}

int mnt_UmsStatus(ParArgs*) {
  mnt_hooks().ShowUmsChanStatus();
  return 0;
}

int mnt_UsbBackup(ParArgs*) {
  // Called directly in the maintenance task, so the prompt returns when the call does. Its result
  // is not shown.
  mnt_hooks().sorn_usb_backup();
  return 0;
}
