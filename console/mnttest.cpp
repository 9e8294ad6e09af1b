// The maintenance test and settings commands (mnttest.h).
//
// Thread: the maintenance task parses and prints; the voice tests' bodies run in the main
// thread through mnt_run_in_main, because the channel records they reach have no lock and
// the main thread is the one that runs the same handlers for link commands. A test waits
// for the main loop at most 2 s; one that the loop has not taken by then is withdrawn and
// said so. Words are refused before anything changes: a wrong count, a channel outside
// 0-7, a message number outside 1 to g_MaxUsrMsg, a number that does not fit.
#include "console/mnttest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "console/mntcmd.h"
#include "console/mtprint.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/faultlog.h"
#include "platform/timebase.h"
#include "platform/vmdata.h"

namespace {

constexpr const char* kWrongParameter = "<-- wrong parameter !! \r\n";
constexpr const char* kWrongInput = "<-- wrong input !! \r\n";
constexpr const char* kWrongAddress = "<-- wrong address input !! \r\n";
constexpr const char* kEnvFail = "<-- boot environment write fail !! \r\n";

constexpr int kAnyPlayingChannel = 0x55;  // the engine acts on whichever channel plays
constexpr int kMainWaitMs = 2000;         // longest wait for the main loop
constexpr u32 kKeyWaits = 720000;         // one hour of 5 ms polls for treset's answer

std::atomic<const MntTestHooks*> g_pstTestHooks{nullptr};
const MntTestHooks& hooks() { return *g_pstTestHooks.load(std::memory_order_acquire); }

bool is(const char* word, const char* what) { return strcmp(word, what) == 0; }

// ---- hand-off to the main loop ----------------------------------------------------------

using MntJobFn = void (*)(int ch, int value);
enum JobState { JOB_FREE, JOB_POSTED, JOB_RUNNING, JOB_DONE };

std::mutex g_mtxJob;
std::condition_variable g_cvJob;
JobState g_jobState = JOB_FREE;  // under g_mtxJob
MntJobFn g_jobFn;                // under g_mtxJob
int g_jobCh, g_jobValue;
std::atomic<u8> g_bMainLoop{0};   // main thread writes, console reads
std::atomic<u8> g_bJobPosted{0};  // lets the main loop skip the lock on an idle pass

// Runs fn(ch, value) in the main loop's thread; in the caller when no loop runs.
void mnt_run_in_main(MntJobFn fn, int ch, int value) {
  if (!g_bMainLoop) {
    fn(ch, value);
    return;
  }
  std::unique_lock<std::mutex> lock(g_mtxJob);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMainWaitMs);
  // A test that outlived its wait may still run: the next one waits behind it.
  if (!g_cvJob.wait_until(lock, deadline, [] { return g_jobState == JOB_FREE || g_jobState == JOB_DONE; })) {
    mt_printf(" main loop busy : command not run\r\n");
    return;
  }
  g_jobFn = fn;
  g_jobCh = ch;
  g_jobValue = value;
  g_jobState = JOB_POSTED;
  g_bJobPosted = 1;
  if (g_cvJob.wait_until(lock, deadline, [] { return g_jobState == JOB_DONE; })) {
    g_jobState = JOB_FREE;
    return;
  }
  if (g_jobState == JOB_POSTED) {
    g_jobState = JOB_FREE;
    g_bJobPosted = 0;
    mt_printf(" main loop busy : command not run\r\n");
  }
}

// ---- words --------------------------------------------------------------------------------

// The channel: the first character of the word as a digit 0-7, else -1.
int channel_of(const char* word) {
  const char c = word[0];
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

// A message number 1 to g_MaxUsrMsg, else 0.
int msg_of(const char* word) {
  const int n = char2num(word);
  return n >= 1 && n <= static_cast<int>(hooks().g_MaxUsrMsg.load()) ? n : 0;
}

void refuse(const char* usage) { mt_printf("%s%s", kWrongParameter, usage); }

// Channel and message number of a three-word test (play, record, del); false after refusing.
bool channel_and_msg(const ParArgs* a, const char* word, int& ch, int& num) {
  ch = a->argc == 3 ? channel_of(a->argv[1]) : -1;
  num = ch >= 0 ? msg_of(a->argv[2]) : 0;
  if (ch < 0 || num == 0) {
    mt_printf("%susage : %s <ch:0..7> <msg_no:1..%d>\r\n", kWrongParameter, word,
              static_cast<int>(hooks().g_MaxUsrMsg.load()));
    return false;
  }
  return true;
}

// A command body: code, 0, parameter length, parameters.
struct Body {
  u8 b[8];
};
Body body(u8 code, u8 p0, u8 p1, u8 p2, u8 p3) { return {{code, 0, 4, p0, p1, p2, p3, 0}}; }
Body msg_body(u8 code, int num) {
  return body(code, 1, static_cast<u8>(num >> 8), static_cast<u8>(num), 1);
}
constexpr u16 kAttrBodyLen = 7;
// Time-slot attribute: 3 releases the channel's voice path, 2 connects it.
void attribute(int ch, u8 mode) {
  const Body b = body(0x61, mode, 2, 0, 0);
  hooks().FXS_Cmd_Ptt_Attrubute_process(ch, b.b, kAttrBodyLen);
}
void one_byte(int (&handler)(int, const u8*), u8 code, u8 value) {
  const u8 b[4] = {code, 0, 1, value};
  handler(kAnyPlayingChannel, b);
}

// ---- the tests' main-thread steps ---------------------------------------------------------

void run_play(int ch, int num) {
  const MntTestHooks& h = hooks();
  attribute(ch, 3);
  h.test_flag_play.fetch_or(1u << ch);
  attribute(ch, 2);
  const Body b = msg_body(0xA3, num);
  h.play_start(ch, b.b);
  write_prompt_start(static_cast<u8>(ch), 1);
}

void run_play_stop(int ch, int) {
  const MntTestHooks& h = hooks();
  const int num = h.chan_msg_num(ch);
  mt_printf("valid play_stop cmd : ch=%d, msg_no=%d \r\n", ch, num);
  h.test_flag_play.fetch_and(~(1u << ch));
  const Body b = msg_body(0xA4, num);
  h.play_stop(ch, b.b);
  attribute(ch, 3);
}

void run_record(int ch, int num) {
  const MntTestHooks& h = hooks();
  h.ko_connect_voice(ch);
  const Body b = msg_body(0xA1, num);
  h.record_start(ch, b.b);
}

void run_record_stop(int ch, int) {
  const MntTestHooks& h = hooks();
  const int num = h.chan_msg_num(ch);
  mt_printf("valid record_stop cmd : ch=%d, msg_no=%d \r\n", ch, num);
  const Body b = msg_body(0xA2, num);
  h.record_stop(ch, b.b);
  h.ko_disconnect_voice(ch);
}

void run_delete(int ch, int num) {
  const u8 b[6] = {0xA5, 0, 3, 1, static_cast<u8>(num >> 8), static_cast<u8>(num)};
  hooks().delete_msg(ch, b);
}

void run_pause(int, int value) { one_byte(hooks().vsf_dvu_play_pause, 0xB3, static_cast<u8>(value)); }
void run_rew(int, int sec) { one_byte(hooks().vsf_dvu_play_msg_rew, 0xB4, static_cast<u8>(sec)); }
void run_fwd(int, int sec) { one_byte(hooks().vsf_dvu_play_msg_fwd, 0xB5, static_cast<u8>(sec)); }

void run_lockup(int, int) {
  attribute(0, 2);
  const u8 b[8] = {0xA0, 0, 5, 0, 10, 0, 0, 1};
  // The player sets the prompt mute bit when the play starts; set here as well, it stayed
  // on after a play that failed and had already sent its end.
  hooks().process_ppt_msg(0, b);
}

// The seconds of rew and fwd: the word's first character, a digit; -1 for anything else.
int seconds_of(const ParArgs* a) {
  if (a->argc != 2) return -1;
  const char c = a->argv[1][0];
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// ---- ns -------------------------------------------------------------------------------------

// A stored address as a number (network order); 0 when absent or not an address.
u32 stored_address(const char* key) {
  char v[64] = "";
  if (ConfigGetParam(key, v, sizeof v) != CONFIG_OK) return 0;
  v[sizeof v - 1] = '\0';
  in_addr ip{};
  return inet_pton(AF_INET, v, &ip) == 1 ? ip.s_addr : 0;
}

u32 address_of(const char* text) {
  in_addr ip{};
  return inet_pton(AF_INET, text, &ip) == 1 ? ip.s_addr : 0;
}

// Decimal value of a whole word below limit, or -1.
long decimal_below(const char* text, long limit) {
  if (text == nullptr || text[0] == '\0') return -1;
  long v = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    v = v * 10 + (*c - '0');
    if (v >= limit) return -1;
  }
  return v;
}

int check_del_or_below(const char* text, long limit) {
  if (text == nullptr) return 0;
  if (strlen(text) == 3 && strncasecmp(text, "del", 3) == 0) return 1;
  return decimal_below(text, limit) >= 0 ? 2 : 0;
}

// Up to count hex characters, most significant first; a non-hex character counts as 0.
u32 hex_chars(const char* text, int count) {
  u32 v = 0;
  for (int i = 0; text != nullptr && i < count && text[i] != '\0'; ++i) {
    const u16 d = deximalToHex(text[i]);
    v = (v << 4) | (d == 0xFFFF ? 0u : d);
  }
  return v;
}

// ---- treset -------------------------------------------------------------------------------

// The board ends here by writing where the process may not; on the host the application
// stops through the reboot path at once, as the watchdog would restart it.
[[noreturn]] void fault_testC(void) {
  g_watchdog = 0;
  host_reboot("watchdog");
}
[[noreturn]] void fault_testB(void) { fault_testC(); }
[[noreturn]] void fault_testA(void) { fault_testB(); }

void print_log_usage(const char* end) {
  mt_printf("\r\nsystem log management tool%s", end);
  mt_printf("usage : log view|clear [dump last]%s", end);
  mt_printf("        view   - view reset history%s", end);
  mt_printf("        clear  - clears reset history%s", end);
  mt_printf("        dump   - view reset history with stack dump%s", end);
  mt_printf("        last   - view a latest%s", end);
}

}  // namespace

void mnttest_set_hooks(const MntTestHooks* h) { g_pstTestHooks.store(h, std::memory_order_release); }

void mnt_set_main_loop(int running) { g_bMainLoop = running ? 1 : 0; }

void mnt_main_service(void) {
  if (!g_bJobPosted) return;
  MntJobFn fn;
  int ch, value;
  {
    std::lock_guard<std::mutex> lock(g_mtxJob);
    g_bJobPosted = 0;
    if (g_jobState != JOB_POSTED) return;
    g_jobState = JOB_RUNNING;
    fn = g_jobFn;
    ch = g_jobCh;
    value = g_jobValue;
  }
  fn(ch, value);
  {
    std::lock_guard<std::mutex> lock(g_mtxJob);
    g_jobState = JOB_DONE;
  }
  g_cvJob.notify_all();
}

// ---- voice tests ----------------------------------------------------------------------------

int mnt_pause_test(ParArgs* a) {
  if (a->argc == 2 && (is(a->argv[1], "1") || is(a->argv[1], "0"))) {
    const int pause = is(a->argv[1], "1");
    mt_printf(pause ? "--> pause cmd entered\r\n" : "--> re-play cmd entered\r\n");
    mnt_run_in_main(run_pause, kAnyPlayingChannel, pause);
  } else {
    refuse("usage : pause <ctrl:1(pause), 0(play)>\r\n");
  }
  return 0;
}

int mnt_rew_test(ParArgs* a) {
  const int sec = seconds_of(a);
  if (sec < 0) {
    refuse("usage : rew <time(second)>\r\n");
    return 0;
  }
  mt_printf("--> rewind cmd entered (ch:unkown) (time:%d)\r\n", sec);
  mnt_run_in_main(run_rew, kAnyPlayingChannel, sec);
  return 0;
}

int mnt_fwd_test(ParArgs* a) {
  const int sec = seconds_of(a);
  if (sec < 0) {
    refuse("usage : fwd <time(second)>\r\n");
    return 0;
  }
  mt_printf("--> fast forward cmd entered (ch:unkown) (time:%d)\r\n", sec);
  mnt_run_in_main(run_fwd, kAnyPlayingChannel, sec);
  return 0;
}

int mnt_play_test(ParArgs* a) {
  int ch, num;
  if (!channel_and_msg(a, "play", ch, num)) return 0;
  mt_printf("valid play cmd : ch=%d, msg_no=%d \r\n", ch, num);
  mnt_run_in_main(run_play, ch, num);
  return 0;
}

int mnt_play_stop_test(ParArgs* a) {
  const int ch = a->argc == 2 ? channel_of(a->argv[1]) : -1;
  if (ch < 0) refuse("usage : pstop <ch:0..7>\r\n");
  else mnt_run_in_main(run_play_stop, ch, 0);
  return 0;
}

int mnt_record_test(ParArgs* a) {
  int ch, num;
  if (!channel_and_msg(a, "record", ch, num)) return 0;
  mt_printf("valid record cmd : ch=%d, msg_no=%d \r\n", ch, num);
  mnt_run_in_main(run_record, ch, num);
  return 0;
}

int mnt_record_stop_test(ParArgs* a) {
  const int ch = a->argc == 2 ? channel_of(a->argv[1]) : -1;
  if (ch < 0) refuse("usage : rquen <ch:0..7>\r\n");
  else mnt_run_in_main(run_record_stop, ch, 0);
  return 0;
}

int mnt_delete_usr_msg(ParArgs* a) {
  int ch, num;
  if (!channel_and_msg(a, "del", ch, num)) return 0;
  mt_printf("valid user msg delete cmd : ch=%d, msg_no=%d \r\n", ch, num);
  mnt_run_in_main(run_delete, ch, num);
  return 0;
}

int mnt_lockuptest(ParArgs*) {
  mnt_run_in_main(run_lockup, 0, 0);
  return 0;
}

int mnt_write_file_test(ParArgs* a) {
  constexpr const char* kUsage = "usage : wfile <dir(d/e)> <k/m> <fname[1..n]> <fsize>\r\n";
  if (a->argc != 5) {
    refuse(kUsage);
    return 0;
  }
  const char letter = a->argv[1][0];
  const bool mega = a->argv[2][0] == 'm';
  const int number = char2num(a->argv[3]);
  const long long kb = static_cast<long long>(char2num(a->argv[4])) * (mega ? 1024 : 1);
  // A size that does not fit the kilobyte count is refused with the others.
  if (number <= 0 || kb <= 0 || kb > INT_MAX) {
    refuse(kUsage);
    return 0;
  }
  const char* dir = letter == 'd' ? "NAND21" : "NAND22";
  if (kb >= 1024)
    mt_printf("file create cmd : %s/%d.usr, file size = %d.%d Mbyte \r\n", dir, number,
              static_cast<int>(kb / 1024), static_cast<int>(kb % 1024));
  else
    mt_printf("file create cmd : %s/%d.usr, file size = %d Kbyte \r\n", dir, number, static_cast<int>(kb));
  hooks().test_write_file(static_cast<unsigned char>(letter), number, static_cast<int>(kb));
  return 0;
}

int set_smtp_msg(ParArgs* a) {
  const int num = a->argc == 6 ? msg_of(a->argv[1]) : 0;
  if (num == 0) {
    mt_printf("%s", kWrongParameter);
    mt_printf("usage : tlst <msgNo> <security> <attach> <iter> <pwd>\r\n");
    mt_printf("        - security : 0(no security), 1(SSL), 2(TLS)\r\n");
    mt_printf("        - attach   : 0(no attach),   1(attach)\r\n");
    return 0;
  }
  hooks().vsf_smtp_test(num, char2num(a->argv[2]), char2num(a->argv[3]), char2num(a->argv[4]), a->argv[5]);
  return 0;
}

// ---- settings ---------------------------------------------------------------------------

int mnt_webserver_portno_test(ParArgs* a) {
  u32 port = 0;
  bool ok = a->argc == 2 && strlen(a->argv[1]) == 4;
  for (int i = 0; ok && i < 4; ++i) {
    const u16 d = deximalToHex(a->argv[1][i]);
    ok = d != 0xFFFF;
    port = (port << 4) | d;
  }
  if (!ok) {
    refuse("usage : web <xxxx:port_No(hex)>\r\n");
    return 0;
  }
  mt_printf("--> Entered web server port No = 0x%04x(%d)\r\n", port, static_cast<int>(port));
  mt_printf("    To used this Port number, you have to reset the board\r\n");
  hooks().WriteWebServerPortNo(static_cast<u16>(port));
  return 0;
}

int mnt_led_function_change_test(ParArgs* a) {
  const char c = a->argc == 2 ? a->argv[1][0] : '\0';
  if (c < '0' || c > '9') {
    refuse("usage : ledf <0:normal, 1:test>\r\n");
    return 0;
  }
  g_led_function = static_cast<u8>(c - '0');
  mt_printf(g_led_function ? "LED function changed to test\r\n" : "LED function changed to normal\r\n");
  return 0;
}

int mnt_timebase_test(ParArgs* a) {
  const MntTestHooks& h = hooks();
  if (a->argc != 2) {
    mt_printf(" usage : tb 6000 - set timebase constant to 6000\r\n");
    mt_printf("       : tb disp - display 1sec time on/off toggle\r\n");
    mt_printf(" current 10msec timebase = %d\r\n", static_cast<int>(h.time_base_usec.load()));
    return 0;
  }
  if (is(a->argv[1], "disp")) {
    h.time_base_disp = h.time_base_disp ? 0 : 1;
    return 0;
  }
  const u16 usec = static_cast<u16>(char2num(a->argv[1]) & 0xFFFF);
  if (usec == 0) return 0;
  mt_printf(" 10msec timebase changed : %d --> %d\r\n", static_cast<int>(h.time_base_usec.load()), static_cast<int>(usec));
  h.time_base_usec = usec;
  return 0;
}

int uart_NSSetting(ParArgs* a) {
  mt_printf("\r\n");
  if (a->argc < 3) {
    mt_printf("%s", kWrongAddress);
    return 0;
  }
  u32 address = stored_address("IF0IPADDRESS");
  u32 gateway = stored_address("IF0IPGATEWAY");
  u32 netmask = stored_address("IF0IPNETMASK");
  const char* which = a->argv[1];
  const char* text = a->argv[2];
  const char* key;
  const char* label;
  u32* slot;
  if (is(which, "hi")) {
    key = "IF0IPADDRESS", label = "IP address", slot = &address;
  } else if (is(which, "hg")) {
    key = "IF0IPGATEWAY", label = "Gateway address", slot = &gateway;
  } else if (is(which, "hm")) {
    key = "IF0IPNETMASK", label = "Netmask address", slot = &netmask;
  } else {
    mt_printf("%s", kWrongInput);
    return 0;
  }
  if (!uart_check_ipaddr(text)) {
    mt_printf("%s", kWrongAddress);
    return 0;
  }
  *slot = address_of(text);
  // The boot environment first: the change is answered, and its key stored, only once the
  // three values last there; a write that fails leaves the old ones and says so.
  if (hooks().SetLocalNetwork(address, netmask, gateway) != 0) {
    mt_printf("%s", kEnvFail);
    return 0;
  }
  if (ConfigSetParam(key, text) != CONFIG_OK) return 0;
  mt_printf("%s was changed to %s \r\n", label, text);
  ConfigCommit();
  return 0;
}

int mnt_ResetFunc(ParArgs*) { reset_gw(); }

// ---- fault log and fault test --------------------------------------------------------------

int uart_LogHandle(ParArgs* a) {
  if (a->argc < 2) {
    print_log_usage("\n\r");
    return 0;
  }
  const char* what = a->argv[1];
  if (is(what, "help")) {
    print_log_usage("\r\n");
  } else if (is(what, "clear")) {
    mt_printf("\n\r");
    getfaultlog(-3, 0, nullptr, 0, 0);
    mt_printf("\n\r");
  } else if (is(what, "view")) {
    bool dump = false, last = false;
    for (int i = 2; i < a->argc; ++i) {
      dump = dump || is(a->argv[i], "dump");
      last = last || is(a->argv[i], "last");
    }
    int count = getfaultlog(-1, 0, nullptr, 0, 0);
    if (count < 0) count = 0;
    mt_printf("\r\nTotal Fault Count = %d\n\r", count);
    const int room = getfaultlog(-2, 0, nullptr, 0, 0);
    if (count == 0 || room <= 0) return 0;
    char* buf = static_cast<char*>(malloc(static_cast<size_t>(room)));
    if (buf == nullptr) return 0;
    for (int i = last ? count - 1 : 0; i < count; ++i) {
      mt_printf("index(%d)\n\r", i + 1);
      mt_printf("************************************************************\n\r");
      const int n = getfaultlog(i, 1, buf, dump ? 1 : 0, static_cast<size_t>(room));
      if (n > 0) mnt_DumpPrint(buf, n);
    }
    free(buf);
  }
  return 0;
}

int uart_FaultTest(ParArgs*) {
  mt_printf("\r\n *** testing memory accessing violation ***\r\n");
  mt_printf("      system should be restarted by watch-dog timer!\r\n\r\n");
  mt_printf("      Do you want to continue this job? (y/n) : ");
  char key = 0;
  for (u32 i = 0;; ++i) {
    const int r = mt_getchar(&key);
    if (r == 0) break;
    if (r == -ENOENT || i >= kKeyWaits) return 0;  // the line is gone, or nobody answers
    vm_DataSleep(5);
  }
  mt_printf("%c\r\n", key);
  if (key != 'y' && key != 'Y') {
    mt_printf("Operation is cancelled\r\n");
    return 0;
  }
  mt_printf("After a few time, system will be restarted...\r\n");
  for (int i = 0; i < 20; ++i) msleep(100);
  fault_testA();
}

// ---- shared checks ----------------------------------------------------------------------

int uart_check_ipaddr(const char* text) {
  if (text == nullptr) return 0;
  int parts = 0;
  const char* c = text;
  for (;;) {
    int digits = 0, value = 0;
    while (*c >= '0' && *c <= '9' && digits < 4) value = value * 10 + (*c++ - '0'), ++digits;
    if (digits == 0 || digits > 3 || value > 255) return 0;
    ++parts;
    if (*c == '\0') break;
    if (*c != '.' || parts == 4) return 0;
    ++c;
  }
  if (parts != 4) return 0;
  return strcmp(text, "255.255.255.255") == 0 ? 0 : 1;
}

int uart_check_vlanid(const char* text) { return check_del_or_below(text, 4095); }
int uart_check_ptag(const char* text) { return check_del_or_below(text, 8); }

int prof_getRelayMisc(char** buffer, const char* path, size_t size) {
  if (buffer == nullptr || path == nullptr) return -EINVAL;
  FILE* f = host_fopen(path, "r");
  if (f == nullptr) return -errno;
  char* out = *buffer;
  if (out == nullptr) {
    struct stat st;
    const size_t file = host_fstat(fileno(f), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    size = file + 1024;
    out = static_cast<char*>(malloc(size));
    if (out == nullptr) {
      fclose(f);
      return -ENOMEM;
    }
    *buffer = out;
  }
  if (size == 0) {
    fclose(f);
    return 0;
  }
  size_t n = 0;
  // Line by line while they fit; a line is cut at the end of the room.
  while (n + 1 < size && fgets(out + n, static_cast<int>(size - n > INT_MAX ? INT_MAX : size - n), f) != nullptr)
    n += strlen(out + n);
  out[n] = '\0';
  fclose(f);
  return static_cast<int>(n);
}

int prof_setRelayDump(const char* text) {
  if (text == nullptr) return -1;
  return host_proc_write("/proc/driver/relay_dump", text);
}

const char* mnt_getargline(const ParArgs* a, const char* needle) {
  if (a == nullptr || needle == nullptr) return nullptr;
  for (int i = 1; i < a->argc; ++i)
    if (strstr(a->argv[i], needle) != nullptr) return a->argv[i];
  return nullptr;
}

int dmp_getindex(int a, int b) { return b * 2 + a; }
u8 dmp_atou8(const char* text) { return static_cast<u8>(hex_chars(text, 2)); }
u16 dmp_atou16(const char* text) { return static_cast<u16>(hex_chars(text, 4)); }
u32 dmp_atou24(const char* text) { return hex_chars(text, 6); }
u32 dmp_atou32(const char* text) { return hex_chars(text, 8); }
u8 dmp_atoi8(const char* text) { return static_cast<u8>(hex_chars(text, 1)); }
