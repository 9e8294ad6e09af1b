// The FTP image download client (see ftpcli.h).
//
// The control dialogue reads replies line by line across receives (delivery/ftpreply.h):
// two replies in one read are taken in order, a multi-line reply counts at its last line,
// and a line that is too long, holds a NUL or has no code fails the step as a wrong code
// does. While the transfer runs (step 8) the thread serves the data connection between
// looks at the control connection. A "226" that comes before all the data is read keeps
// the data connection served until the announced size, or the server's close when none
// was announced, so that an image is never cut at the reply.
//
// Only this module's thread touches strFTPCliSocket. Addresses are the board's view; the
// host layer maps them at the socket call.
#include "transfer/ftpcli.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "host/host_net.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/threadname.h"
#include "platform/vmfile.h"
#include "transfer/romfile.h"
#include "transfer/upgrade.h"
#include "voicemail/vsf.h"
#include "web/http.h"
#include "web/mergefile.h"
#include "web/web.h"

FtpCliSocket strFTPCliSocket;
std::atomic<u8> gbFTPClientWorking{0};
char g_acPromptName[FTP_PROMPT_NAME];
std::atomic<u32> idntest{0};

namespace {

constexpr u32 kTimeout = 3000;        // 30 s in hundredths
constexpr u32 kRetryPause = 6000;     // 60 s between attempts, in 10 ms units
constexpr int kAttempts = 3;
constexpr int kPasvTries = 5;
constexpr size_t kStack = 512 * 1024;
constexpr uint64_t kSelectUsec = 1000000;
constexpr int kRcvBuf = 16000;
constexpr const char* kPassword = "marigold";
constexpr const char* kPromptStem = "96W";

struct CmdRow {
  const char* code;  // reply expected
  const char* cmd;   // command sent on it; null none
  int next;          // -1: by the mode (step 2) or the end
};
constexpr CmdRow kCmds[] = {
    {"220", "USER", 1}, {"331", "PASS", 2}, {"230", "TYPE", -1}, {"200", "PORT", 5}, {"200", "PASV", 6},
    {"200", "RETR", 7}, {"227", "RETR", 7}, {"150", nullptr, 8}, {"226", "QUIT", 9}, {"220", nullptr, -1},
};
static_assert(sizeof kCmds / sizeof kCmds[0] == 10);

pthread_t taskFTPClient;

#define FTP_TRACE(...)                    \
  do {                                    \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

FtpCliSocket& R() { return strFTPCliSocket; }

int code_of(const char* text) { return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'); }

void close_sock(int& fd) {
  if (fd >= 0) host_close(fd);
  fd = -1;
}

bool nonblocking(int sock) {
  const int fl = host_fcntl(sock, F_GETFL);
  return fl >= 0 && host_fcntl(sock, F_SETFL, fl | O_NONBLOCK) == 0;
}

bool is_prompt() { return strncmp(FTP_ROM_FILENAME, kPromptStem, 3) == 0; }

// The keys that the upgrade command left, once the image is in.
void clear_upgrade_keys() {
  ConfigSetParam("UPGRADE", "NO");
  ConfigSetParam("UPGR_METHOD", "");
  ConfigSetParam("UPGR_MODE", "");
  ConfigSetParam("UPGR_SERV", "");
  ConfigSetParam("UPGR_FILENAME", "");
  ConfigCommit();
}

bool key(const char* name, char* out, u16 size) {
  out[0] = '\0';
  return ConfigGetParam(name, out, size) == 0 && out[0] != '\0';
}

// Writes n staged bytes to the image file; false on a short write.
bool write_staged(u32 n) {
  FtpCliSocket& r = R();
  if (n == 0) return true;
  if (r.fd < 0 || VmFileWrite(r.fd, n, r.staging) != static_cast<int>(n)) return false;
  r.written += n;
  r.pending -= n;
  if (r.pending > 0) memmove(r.staging, r.staging + n, r.pending);
  return true;
}

// which: the number of the "FTP Write" trace line.
bool flush_pending(const char* what, int which) {
  FtpCliSocket& r = R();
  if (r.pending == 0) return true;
  FTP_TRACE("%s", what);
  FTP_TRACE("FTP Write %d [%d] Addr [0x%X]\r\n", which, static_cast<int>(r.pending), r.written);
  return write_staged(r.pending);
}

void close_image() {
  if (R().fd >= 0) VmFileClose(R().fd);
  R().fd = -1;
}

// The whole image is in the file: install it. Sets complete when it went in.
void install() {
  FtpCliSocket& r = R();
  close_image();
  if (is_prompt()) {
    UploadPromptImage();
    clear_upgrade_keys();
    r.complete = 1;
    return;
  }
  if (_IsValidAppImage() == 1) {
    clear_upgrade_keys();
    r.complete = 1;
    FTP_TRACE("FTP Upgrade Complete! [1] \r\n");
  } else {
    FTP_TRACE("FTP Upgrade Fail! [1] \r\n");
  }
}

bool send_line() {
  int sent = 0;
  return _SendData_NonBlock(R().sock, R().buf, static_cast<int>(strlen(R().buf)), &sent) == 1;
}

void send_quit() {
  snprintf(R().buf, sizeof R().buf, "%s %s\r\n", "QUIT", R().complete ? "TRUE" : "FALSE");
  send_line();
  R().step = 9;
}

// A send or a set-up failed before the end: the transfer fails and QUIT goes out.
void fail_step() {
  FTP_TRACE("FTP Receive Fail [Err 1] \r\n");
  close_image();
  R().complete = 0;
  send_quit();
}

bool data_done() {
  const FtpCliSocket& r = R();
  return r.data_ended || (r.size > 0 && r.written + r.pending >= static_cast<u32>(r.size));
}

// The "226" reply: serve the data connection to its end, then install.
void on_complete_reply() {
  FtpCliSocket& r = R();
  bool ok = true;
  while (!data_done()) {
    if (!_FTPCliDataSocketProcess()) {
      ok = false;
      break;
    }
    if (_CheckTimeOut(r.stamp, kTimeout)) {
      ok = false;
      break;
    }
  }
  if (!flush_pending("FTP Invalid ROM Image Write Operation2 \r\n", 2)) ok = false;
  if (ok && (r.size == 0 || r.written == static_cast<u32>(r.size))) {
    install();
  } else {
    FTP_TRACE("FTP Receive Fail [Err 3] \r\n");
    close_image();
    r.complete = 0;
  }
  send_quit();
}

// The data connection failed or brought everything without a reply: finish the transfer.
void finish_without_reply(bool failed) {
  FtpCliSocket& r = R();
  if (failed) FTP_TRACE("FTP Invalid ROM Image Write Operation3 \r\n");
  const bool wrote = flush_pending("", 3);
  if (wrote && r.size > 0 && r.written == static_cast<u32>(r.size)) {
    install();
    if (r.complete) FTP_TRACE("FTP Receive File Success \r\n");
    else FTP_TRACE("FTP Rom Image is not Valid \r\n");
  } else {
    FTP_TRACE("FTP Receive Fail [Err 2] \r\n");
    close_image();
  }
  send_quit();
}

// The size in the second word of a "150" reply, or 0.
int announced_size(const char* text) {
  const char* p = text + 3;
  while (*p == ' ') ++p;
  long long n = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (++digits > 10) return 0;
  }
  if (digits == 0 || (*p != '\0' && *p != ' ') || n > 0x7FFFFFFF) return 0;
  return static_cast<int>(n);
}

// One reply at the current step; false when the dialogue ends.
bool on_reply(const FtpReply& rep) {
  FtpCliSocket& r = R();
  const int step = r.step;
  if (step < 0 || step > 9) return false;
  if (rep.code != code_of(kCmds[step].code)) {
    if (step == 9) return false;  // a "221" to QUIT ends it here too
    char got[4] = {};
    memcpy(got, rep.text, 3);
    FTP_TRACE("FTP Control Return Value Mismatch %d[%s:%s] \r\n", step, kCmds[step].code, got);
    close_image();
    r.complete = 0;
    send_quit();
    return true;
  }
  const char* cmd = kCmds[step].cmd;
  switch (step) {
    case 0: {
      u8 mac[6];
      _FTPGetMACAddress(mac);
      snprintf(r.buf, sizeof r.buf, "%s %s %02x%02x%02x%02x%02x%02x\r\n", cmd, "user", mac[0], mac[1], mac[2],
               mac[3], mac[4], mac[5]);
      break;
    }
    case 1:
      snprintf(r.buf, sizeof r.buf, "%s %s\r\n", cmd, kPassword);
      break;
    case 2:
      snprintf(r.buf, sizeof r.buf, "%s %s\r\n", cmd, "I");
      if (!send_line()) {
        fail_step();
        return true;
      }
      r.step = r.passive ? 4 : 3;
      return true;
    case 3: {
      u32 addr = 0;
      if (!_FTPGetIPAddress(&addr)) {
        FTP_TRACE("FTP Get IP Address Fail \r\n");
        fail_step();
        return true;
      }
      memcpy(r.local, &addr, 4);
      const u16 port = htons(FTP_DATA_PORT);
      memcpy(r.local + 4, &port, 2);
      if (!_MakeDataListenSocket()) {
        FTP_TRACE("FTP Make Listen Socket Fail \r\n");
        fail_step();
        return true;
      }
      snprintf(r.buf, sizeof r.buf, "%s %d,%d,%d,%d,%d,%d\r\n", cmd, r.local[0], r.local[1], r.local[2], r.local[3],
               r.local[4], r.local[5]);
      break;
    }
    case 4:
      snprintf(r.buf, sizeof r.buf, "%s\r\n", cmd);
      break;
    case 5:
      snprintf(r.buf, sizeof r.buf, "%s %s\r\n", cmd, FTP_ROM_FILENAME);
      break;
    case 6:
      if (!_FTPGetDataServInfo(rep.text, &r.pasv_addr, &r.pasv_port)) {
        FTP_TRACE("FTP Control Return Value Mismatch %d[%s:%s] \r\n", step, kCmds[step].code, "227");
        close_image();
        send_quit();
        return true;
      }
      r.pasv_pending = 1;
      snprintf(r.buf, sizeof r.buf, "%s %s\r\n", cmd, FTP_ROM_FILENAME);
      break;
    case 7:
      r.size = announced_size(rep.text);
      r.step = 8;
      _SetCurrnetTime(&r.data_stamp);
      return true;
    case 8:
      on_complete_reply();
      return true;
    default:  // 9
      FTP_TRACE("FTP Control End Msg Receive \r\n");
      return false;
  }
  if (!send_line()) {
    fail_step();
    return true;
  }
  r.step = kCmds[step].next;
  return true;
}

// Creates, binds and connects the control socket; false when the attempt cannot start.
bool open_control() {
  FtpCliSocket& r = R();
  r.sock = host_socket(AF_INET, SOCK_STREAM, 0);
  if (r.sock < 0) {
    mt_printf("Make Control Socket [err = %d]\r\n", errno);
    return false;
  }
  u32 addr = 0;
  _FTPGetIPAddress(&addr);
  const u8* a = reinterpret_cast<const u8*>(&addr);
  FTP_TRACE("My IP Addr %d.%d.%d.%d \r\n", a[0], a[1], a[2], a[3]);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(FTP_CONTROL_PORT);
  local.sin_addr.s_addr = addr;
  const int one = 1;
  // A failed option, bind or mode change fails the attempt.
  if (host_setsockopt(r.sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      host_bind(r.sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || !nonblocking(r.sock)) {
    mt_printf("Make Control Socket [err = %d]\r\n", errno);
    close_sock(r.sock);
    return false;
  }
  const u32 server = ntohl(r.server.sin_addr.s_addr);
  const u8 s[4] = {static_cast<u8>(server >> 24), static_cast<u8>(server >> 16), static_cast<u8>(server >> 8),
                   static_cast<u8>(server)};
  if (!_FTPNonBlockConnect(r.sock, server, ntohs(r.server.sin_port))) {
    mt_printf("connected fail [err = %d]\r\n", errno);
    close_sock(r.sock);
    mt_printf("Connected fail ! [S:%d][%d.%d.%d.%d][%d]\r\n", r.sock, s[0], s[1], s[2], s[3], ntohs(r.server.sin_port));
    return false;
  }
  FTP_TRACE("Connected Server [S:%d][%d.%d.%d.%d][%d]\r\n", r.sock, s[0], s[1], s[2], s[3], ntohs(r.server.sin_port));
  return true;
}

// Up to 3 attempts, 60 s apart; true once the image was stored and installed.
bool download() {
  FtpCliSocket& r = R();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) _FTPSleep10msBase(static_cast<int>(kRetryPause));
    if (open_control()) {
      r.step = 0;
      r.size = 0;
      r.pending = r.written = 0;
      r.complete = r.data_running = r.pasv_pending = r.data_ended = 0;
      ftp_reply_init(&r.reply);
      _FTPCLI_ProcessCMD();
    }
    _FTPCliSocketClose();
    if (r.complete) return true;
    // A failed attempt's file goes with it (the next attempt makes its own): only a whole
    // image is read, and none stays behind to the next start.
    if (merge_unfinished_name(acUpgradeFileName, strlen(acUpgradeFileName))) VmFileRemove(acUpgradeFileName);
  }
  return false;
}

// Zeroes the record and claims the download; false when another one runs.
bool thread_start(bool passive) {
  // Claimed before the record is touched: a second thread must not zero a running one's.
  u8 idle = 0;
  // An upload that waits for its station answer has lowered the flag but still owns the
  // download.
  if (download_busy() || !g_bDownloading.compare_exchange_strong(idle, 1)) {
    FTP_TRACE("Downloader is Working\r\n");
    return false;
  }
  FtpCliSocket& r = R();
  memset(static_cast<void*>(&r), 0, sizeof r);
  r.sock = r.listen_sock = r.data_sock = r.fd = -1;
  r.passive = passive ? 1 : 0;
  _FTPSetServerAddr(g_IPtable ? "172.31.1.1" : "10.1.1.1", FTP_SERVER_PORT);
  r.staging = new u8[FTP_STAGING_SIZE];
  return true;
}

void* _FtpClientThread(void*) {
  gbFTPClientWorking = 1;
  setthreadname("_FtpClientThread");
  mt_printf("FTP Clinet Task Start!\r\n");
  char mode[16];
  const bool passive = key("UPGR_MODE", mode, sizeof mode) && strcmp(mode, "PASV") == 0;
  if (!passive) {
    mt_printf("_RomdDownFromTovi start \r\n");
  } else {
    char serv[32], name[132];
    if (key("UPGR_SERV", serv, sizeof serv)) {
      if (key("UPGR_FILENAME", name, sizeof name)) FTP_TRACE("UPGR_FILENAME by config :: %s\n", name);
      else FTP_TRACE("UPGR_FILENAME by default :: %s\n", FTP_ROM_FILENAME);
    }
  }
  if (!thread_start(passive)) {
    delthreadname(0);
    gbFTPClientWorking = 0;
    return nullptr;
  }
  FtpCliSocket& r = R();
  if (download()) {
    FTP_TRACE("FTP Upgrade Complete and Reset \r\n");
    DeMergeFile("/home/http", acUpgradeFileName, 1);  // installed and removed already: only reports
    FTP_TRACE("DeMergeFile(%s)\r\n", acUpgradeFileName);
    watchdog_enable();
    host_system("reboot");
  }
  delete[] r.staging;
  r.staging = nullptr;
  gbFTPClientWorking = 0;
  watchdog_enable();
  g_watchdog = 0;  // the main loop stops pulsing it
  for (int count = 1;; ++count) {
    _FTPSleep10msBase(10);
    if (count >= 15) {
      mt_printf("ftp failed thread autoboot!!\r\n");
      host_reboot("ftp failed thread autoboot");
    }
  }
}

void* _FtpClientThread_prompt(void*) {
  gbFTPClientWorking = 1;
  setthreadname("_FtpClientThread_prompt");
  mt_printf("_FtpClientThread_prompt Start!\r\n");
  char name[132];
  if (!key("UPGR_FILENAME", name, sizeof name)) {
    mt_printf("FileName is not missing \r\n");
    delthreadname(0);
    gbFTPClientWorking = 0;
    return nullptr;
  }
  // The name becomes a file of "/home/http": one plain name, nothing more.
  if (!ftp_prompt_name_ok(name)) {
    mt_printf("FileName is not valid \r\n");
    delthreadname(0);
    gbFTPClientWorking = 0;
    return nullptr;
  }
  if (!thread_start(false)) {
    delthreadname(0);
    gbFTPClientWorking = 0;
    return nullptr;
  }
  // The name was checked shorter than FTP_PROMPT_NAME; the bound says so to the compiler.
  snprintf(g_acPromptName, sizeof g_acPromptName, "%.*s", static_cast<int>(FTP_PROMPT_NAME - 1), name);
  snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%.*s", static_cast<int>(FTP_PROMPT_NAME - 1), name);
  FtpCliSocket& r = R();
  const bool ok = download();
  if (ok) FTP_TRACE("FTP Upgrade Complete \r\n");
  delete[] r.staging;
  r.staging = nullptr;
  g_bDownloading = 0;
  delthreadname(0);
  gbFTPClientWorking = 0;
  // The image's installation armed the watchdog and stopped its pulses: the board restarts.
  if (ok) host_reboot("prompt image installed");
  return nullptr;
}

int start_thread(void* (*fn)(void*), const char* line) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int rc = host_thread_create(&taskFTPClient, &attr, fn, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    mt_printf("FTP Client Create Fail [err = %d]\r\n", rc);
    return 0;
  }
  mt_printf("%s", line);
  return 1;
}

}  // namespace

bool ftp_prompt_name_ok(const char* name) {
  if (name == nullptr) return false;
  const size_t n = strnlen(name, FTP_PROMPT_NAME);
  if (n == 0 || n >= FTP_PROMPT_NAME || strstr(name, "..") != nullptr) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

int FTPClientStart(void) { return start_thread(_FtpClientThread, "FTP Client Create!\r\n"); }

int FTPClientPromptStart(void) { return start_thread(_FtpClientThread_prompt, "FTPClientPromptStart!\r\n"); }

// ---- the control dialogue ----------------------------------------------------------------

void _FTPCLI_ProcessCMD(void) {
  FtpCliSocket& r = R();
  _SetCurrnetTime(&r.stamp);
  for (;;) {
    FtpReply rep;
    int got;
    while ((got = ftp_reply_next(&r.reply, &rep)) == 1) {
      FTP_TRACE("FTP << %s \r\n", rep.text);
      if (!on_reply(rep)) return;
    }
    if (got < 0) {
      // Nothing more can be read in order: the step fails.
      FTP_TRACE("FTP Control Return Value Mismatch %d[%s:%s] \r\n", r.step, r.step >= 0 && r.step <= 9 ? kCmds[r.step].code : "", "???");
      close_image();
      r.complete = 0;
      if (r.step < 9) send_quit();
      return;
    }
    if (r.step == 8 && !r.data_ended) {
      if (!_FTPCliDataSocketProcess()) {
        finish_without_reply(true);
        continue;
      }
      // With a size the data alone completes the transfer; without one the "226" does.
      if (r.size > 0 && data_done()) {
        finish_without_reply(false);
        continue;
      }
    } else {
      host_wait_readable(r.sock, 10000);
    }
    size_t room = 0;
    char* at = ftp_reply_room(&r.reply, &room);
    const ssize_t n = host_recvfrom(r.sock, at, room, MSG_DONTWAIT, nullptr, nullptr);
    if (n > 0) {
      ftp_reply_added(&r.reply, static_cast<size_t>(n));
      _SetCurrnetTime(&r.stamp);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // A peer's close reads as 0 bytes.
      FTP_TRACE("Connection Closed by peer! \r\n");
      if (r.step == 8 && r.size > 0 && flush_pending("", 5) &&
          r.written == static_cast<u32>(r.size))
        install();
      return;
    }
    if (_CheckTimeOut(r.stamp, kTimeout)) {
      FTP_TRACE("FTP timeout 1 \r\n");
      close_image();
      return;
    }
  }
}

// ---- the data connection -----------------------------------------------------------------

namespace {

// Opens the image file; the old images of the stem go first. The image is stored under the
// unfinished mark: it is installed and removed in one run, and what a power loss leaves of
// it is removed at the next start (and it never replaces a page of the same name).
bool open_image() {
  FtpCliSocket& r = R();
  char mask[16];
  snprintf(mask, sizeof mask, "??%s*", FTP_ROM_FILENAME);
  _HttpMaskFileDelete(mask);
  if (is_prompt())
    snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%s/%s%s", "/home/http", g_acPromptName, MERGE_UNFINISHED_SUFFIX);
  else
    snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%s/QV%sdown.rom%s", "/home", FTP_ROM_FILENAME, MERGE_UNFINISHED_SUFFIX);
  VmFileRemove(acUpgradeFileName);
  r.fd = VmFileOpen(acUpgradeFileName, O_RDWR | O_CREAT);
  return r.fd >= 0;
}

// Passive: connect to the "227" address (5 tries), write the MAC, open the file.
int passive_connect() {
  FtpCliSocket& r = R();
  for (int k = 0; k < kPasvTries && r.data_sock < 0; ++k) {
    const int s = host_socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) continue;
    host_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kRcvBuf, sizeof kRcvBuf);
    if (nonblocking(s) && _FTPNonBlockConnect(s, r.pasv_addr, r.pasv_port)) r.data_sock = s;
    else host_close(s);
  }
  if (r.data_sock < 0) {
    FTP_TRACE("FTP DataSocketProcess Err 1 \r\n");
    return 0;
  }
  u8 mac[6];
  _FTPGetMACAddress(mac);
  char text[13];
  snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  int sent = 0;
  if (!_SendData_NonBlock(r.data_sock, text, 12, &sent)) {
    FTP_TRACE("FTP DataSocketProcess Err 3 \r\n");
    return 0;
  }
  if (!open_image()) {
    FTP_TRACE("FTP DataSocketProcess Err 4 \r\n");
    return 0;
  }
  r.pasv_pending = 0;
  r.data_running = 1;
  _SetCurrnetTime(&r.data_stamp);
  return 1;
}

// Active: wait (1 s at a time, 30 s in all) for the server's connection.
int active_accept() {
  FtpCliSocket& r = R();
  if (r.listen_sock < 0) {
    FTP_TRACE("FTP DataSocketProcess Err 1 \r\n");
    return 0;
  }
  if (host_wait_readable(r.listen_sock, kSelectUsec) <= 0) {
    if (_CheckTimeOut(r.data_stamp, kTimeout)) {
      FTP_TRACE("FTP Timeout [err = %d]\r\n", errno);
      return 0;
    }
    return 1;
  }
  FTP_TRACE("FTP Data Socket Selected \r\n");
  if (!_FTPCliDataSocketAccept()) {
    FTP_TRACE("FTP DataSock Accept Fail \r\n");
    return 0;
  }
  if (!open_image()) {
    FTP_TRACE("FTP DataSocketProcess Err 4 \r\n");
    return 0;
  }
  r.data_running = 1;
  _SetCurrnetTime(&r.data_stamp);
  return 1;
}

}  // namespace

int _FTPCliDataSocketProcess(void) {
  FtpCliSocket& r = R();
  if (r.data_ended) return 1;
  if (!r.data_running) return r.passive ? (r.pasv_pending ? passive_connect() : 0) : active_accept();
  if (host_wait_readable(r.data_sock, kSelectUsec) <= 0) {
    if (_CheckTimeOut(r.data_stamp, kTimeout)) {
      FTP_TRACE("FTP timeout 3 [%d]\r\n", r.written);
      return 0;
    }
    return 1;
  }
  const ssize_t n = host_recvfrom(r.data_sock, r.rx, sizeof r.rx, MSG_DONTWAIT, nullptr, nullptr);
  if (n > 0) {
    _SetCurrnetTime(&r.data_stamp);
    r.stamp = r.data_stamp;
    idntest += static_cast<u32>(n);
    if ((idntest & 0xFFFF) == 0) FTP_TRACE("FTP Total Receive [%d] \r\n", idntest.load());
    memcpy(r.staging + r.pending, r.rx, static_cast<size_t>(n));
    r.pending += static_cast<u32>(n);
    if (r.pending >= FTP_WRITE_BLOCK) {
      if (r.written > static_cast<u32>(r.size)) {
        FTP_TRACE("FTP !!Failed - image too large\r\n");
        return 0;
      }
      FTP_TRACE("FTP Write 1 [%d] Addr [0x%X]\r\n", static_cast<int>(FTP_WRITE_BLOCK), r.written);
      _FTPSleep10msBase(1);
      if (!write_staged(FTP_WRITE_BLOCK)) {
        FTP_TRACE("FTP DataSocketProcess Err 4 \r\n");
        return 0;
      }
    }
    return 1;
  }
  if (n == 0) {
    // The server closed the data connection: the image is all here.
    if (!flush_pending("FTP Invalid ROM Image Write Operation \r\n", 4)) return 0;
    close_sock(r.data_sock);
    r.data_ended = 1;
    return 1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 1;
  FTP_TRACE("FTP DataSocketProcess Err 2 [%d] \r\n", errno);
  return 0;
}

// ---- installing a prompt or greeting image -----------------------------------------------

int UploadPromptImage(void) {
  char kind_text[16], num_text[16], name[132];
  key("UPGR_PROMPT", kind_text, sizeof kind_text);
  FTP_TRACE("UPGR_PROMPT by config :: %s\n", kind_text);
  key("UPGR_PTNUM", num_text, sizeof num_text);
  FTP_TRACE("UPGR_PROMPT Number by config :: %s\n", num_text);
  watchdog_enable();
  g_watchdog = 0;  // the board restarts by the watchdog afterwards
  char* end = nullptr;
  const long kind = strtol(kind_text, &end, 10);
  const bool kind_ok = end != kind_text && *end == '\0';
  const long number = strtol(num_text, &end, 10);
  // The number picks a slot or greeting set; only 1-6 exist.
  const bool number_ok = end != num_text && *end == '\0' && number >= 1 && number <= 6;
  const char* file = acUpgradeFileName;
  int result = 0;
  if (!kind_ok || !number_ok || (kind != 1 && kind != 2 && kind != 3 && kind != 5)) {
    mt_printf("Not Supported \r\n");
    return 0;
  }
  const int n = static_cast<int>(number);
  switch (kind) {
    case 1:
      // The set takes the slot's place as a whole once it is unpacked beside it.
      result = VSFPromptProcess(n, file);
      if (result == 1) send_prompt_version_event();
      break;
    case 2:
      key("UPGR_FILENAME", name, sizeof name);
      if (_HttpCheckVsfFileName(name, n + 10) == 1) result = VSF_IndPptMsgProcess(n + 10, name, file);
      else mt_printf("Wrong File Name [%s]\r\n", name);
      break;
    case 3:
      key("UPGR_FILENAME", name, sizeof name);
      if (_HttpCheckVsfFileName(name, n + 40) == 1) {
        // The new greeting replaces the old one only when it arrived whole.
        FTP_TRACE("VSF_IndSgMsgProcess\r\n");
        result = VSF_IndSgMsgProcess(n + 40, name, file);
      } else {
        mt_printf("Wrong File Name [%s]\r\n", name);
      }
      break;
    default:  // 5: the set replaces the type's greetings once it was read whole
      result = VSF_SystemGreetingUpProcess(n + 30, file);
      break;
  }
  VmFileRemove(file);
  FTP_TRACE("remove original file[%s]\r\n", file);
  return result;
}

// ---- small operations ------------------------------------------------------------------

int _SendData_NonBlock(int sock, const char* text, int length, int* sent) {
  FTP_TRACE("FTP >> %s \r\n", text);
  u32 start;
  _SetCurrnetTime(&start);
  int done = 0;
  while (done < length) {
    const int n = _HttpSafeSend(sock, text + done, length - done, MSG_DONTWAIT);
    if (n > 0) {
      FTP_TRACE("_HttpSafeSend [%d] >> [%d] \r\n", length - done, n);
      done += n;
      _SetCurrnetTime(&start);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      FTP_TRACE("Connection closed [_SendData_NonBlock] \r\n");
      break;
    }
    if (_CheckTimeOut(start, kTimeout)) {
      FTP_TRACE("FTP timeout 2 \r\n");
      break;
    }
    _FTPSleep10msBase(1);
  }
  if (sent != nullptr) *sent = done;
  return done == length ? 1 : 0;
}

void _SetCurrnetTime(u32* t) {
  timeval tv{};
  host_gettimeofday(&tv);
  *t = static_cast<u32>(static_cast<u64>(tv.tv_sec) * 100u + static_cast<u64>(tv.tv_usec) / 10000u);
}

int _CheckTimeOut(u32 start, u32 limit) {
  u32 now;
  _SetCurrnetTime(&now);
  return static_cast<i32>(now - (start + limit)) > 0 ? 1 : 0;
}

void _FTPSetServerAddr(const char* text, u16 port) {
  FtpCliSocket& r = R();
  r.server = sockaddr_in{};
  r.server.sin_family = AF_INET;
  r.server.sin_port = htons(port);
  inet_pton(AF_INET, text, &r.server.sin_addr);
}

int _FTPGetIPAddress(u32* address) {
  *address = g_dw2ndLocalIpAddr;
  FTP_TRACE("\r\n\r\ndwIPAddress : %8x\r\n", *address);
  return 1;
}

void _FTPGetMACAddress(u8* mac) {
  memcpy(mac, g_o2ndMacAddress, 6);
  FTP_TRACE("mac %2x:%2x:%2x:%2x:%2x:%2x\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int _MakeDataListenSocket(void) {
  FtpCliSocket& r = R();
  close_sock(r.listen_sock);
  const int s = host_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  memcpy(&a.sin_addr.s_addr, r.local, 4);
  memcpy(&a.sin_port, r.local + 4, 2);
  const int one = 1;
  if (host_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      host_bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || host_listen(s, 1) != 0 ||
      !nonblocking(s)) {
    host_close(s);
    return 0;
  }
  r.listen_sock = s;
  _SetCurrnetTime(&r.data_stamp);
  return 1;
}

int _FTPCliDataSocketAccept(void) {
  FtpCliSocket& r = R();
  const int s = host_accept(r.listen_sock, nullptr, nullptr);
  if (s < 0) return 0;
  if (!nonblocking(s) || host_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kRcvBuf, sizeof kRcvBuf) != 0) {
    host_close(s);
    return 0;
  }
  r.data_sock = s;
  close_sock(r.listen_sock);
  return 1;
}

int _FTPNonBlockConnect(int sock, u32 address, u16 port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  if (host_connect(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 1;
  if (errno != EINPROGRESS && errno != EINTR) return 0;
  u32 start;
  _SetCurrnetTime(&start);
  for (;;) {
    if (Is_Connected(sock)) return 1;
    FTP_TRACE(" FTP connect error [Is_Connected]\r\n");
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection ends the wait at once.
    if (host_getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
      errno = err;
      return 0;
    }
    if (_CheckTimeOut(start, kTimeout)) {
      errno = ETIMEDOUT;
      return 0;
    }
    _FTPSleep10msBase(1);
  }
}

int _FTPGetDataServInfo(const char* reply, u32* address, u16* port) {
  return ftp_parse_227(reply, address, port) == 0 ? 1 : 0;
}

void _FTPCliSocketClose(void) {
  FtpCliSocket& r = R();
  close_sock(r.sock);
  close_sock(r.listen_sock);
  close_sock(r.data_sock);
  close_image();
}

void _FTPSleep10msBase(int n) { host_sleep_usec(static_cast<uint64_t>(n) * 10000u); }
