// The backup FTP client (see spbackup.h): command 170, the four transfer slots and the
// client thread that runs their FTP dialogues.
//
// The dialogue follows a fixed table of steps: each step awaits one reply code and sends
// its row's command when that code comes. Replies are read line by line across receives
// (delivery/ftpreply.h); a line that breaks the rules fails the step as a wrong code does.
// Files go out as stored header (plain, crypt flag cleared), preamble, then voice from
// byte 132; an enciphered message is deciphered piece by piece as it is read, and A-law
// voice is converted to mu-law, so the server always receives plain mu-law.
//
// The socket tests are those of the web server's Is_Connected and _HttpSafeSend (peer
// name and the kernel's connection state; a send refused when the peer is gone, never
// SIGPIPE), taken from platform/ because the web server lies above this folder.
#include "delivery/spbackup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <pthread.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "voicemail/g711.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/netutil.h"
#include "platform/threadname.h"
#include "platform/timebase.h"
#include "platform/vmdata.h"
#include "voicemail/vmcrypt.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

FTPCliSock gsFTPCliSock[SP_FTP_SESSIONS];
std::atomic<u8> g_bSpBackupFtpClientRunning{0};
std::atomic<u8> gbFtpCliWorking{1};

namespace {

constexpr u16 NATION_US = 0x1FFF;
constexpr u32 kTenSeconds = 1000;  // 10 ms units
constexpr size_t kStack = 0x30000;
constexpr int kSchedParam = 8;
constexpr u8 kEvent = 0xA8;
constexpr u32 kCipherRead = 16000;  // whole cipher pieces of an enciphered message
// Counter slots of the message cipher for the four transfer slots, beside the channels',
// the e-mail's and the visual-voice-mail downloads'.
constexpr int kCryptSeqBase = VM_SEQ_BACKUP;
static_assert(SP_FTP_SESSIONS <= VM_SEQ_BACKUP_SLOTS);

struct CmdRow {
  int step;
  const char* code;  // reply awaited
  const char* word;  // command sent on it; "" none
};
constexpr CmdRow FtpCli_Cmds[] = {
    {0, "220", "USER"}, {1, "331", "PASS"}, {2, "230", "TYPE"}, {3, "200", "PASV"},
    {4, "227", "STOR"}, {5, "150", ""},     {6, "226", "QUIT"}, {7, "220", ""},
};
constexpr int kSteps = sizeof FtpCli_Cmds / sizeof FtpCli_Cmds[0];
static_assert(kSteps == 8);

constexpr const char* kPassword = "marigold";

pthread_t g_tidSpBackup;

long tick() { return static_cast<long>(vm_timer_ticks.load()); }

// Client traces print only with the USB and backup trace switch.
#define SP_TRACE(...)                   \
  do {                                  \
    if (tr2_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

int Is_Connected(int sock) { return sock >= 0 && vm_DataIsConnected(sock) ? 1 : 0; }

int _HttpSafeSend(int sock, const void* data, int length) {
  if (!Is_Connected(sock)) return -1;
  return static_cast<int>(host_send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT));
}

// Polls a connecting socket every 10 ms for up to `units`; 1 once connected. A connection
// that the peer refused ends the wait at once.
int wait_connected(int sock, u32 units) {
  u32 start;
  SpBackup_Set_CurrnetTime(&start);
  for (;;) {
    if (Is_Connected(sock)) return 1;
    int err = 0;
    socklen_t len = sizeof err;
    if (host_getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) return 0;
    if (CheckTimeOut(start, units)) return 0;
    Sleep_1us_Base(1);
  }
}

void set_tos(int sock) {
  const int tos = g_ucDSCP * 4;
  host_setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

bool nonblocking(int sock) {
  const int fl = host_fcntl(sock, F_GETFL);
  return fl >= 0 && host_fcntl(sock, F_SETFL, fl | O_NONBLOCK) == 0;
}

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

// The value of element tag when it has exactly want bytes, else null (absent).
const u8* fixed(const u8* ies, u16 len, u8 tag, u8 want) {
  const u8* e = search_ie(ies, tag, len);
  return e != nullptr && e[1] == want ? e + 2 : nullptr;
}

bool all_sent(const FTPCliSock& s) { return s.file_cnt != 0 && s.file_idx != 0 && s.file_idx >= s.file_cnt; }

// The QUIT line; its send's result does not matter, the slot is cleared after it.
void send_quit(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s %s\r\n", FtpCli_Cmds[6].word, all_sent(s) ? "TRUE" : "FALSE");
  int r = 0;
  Send_CtrlMsg_NonBlock(slot, &r);
}

void close_fd(i32& fd) {
  if (fd >= 0) VmFileClose(fd);
  fd = -1;
}

void close_sock(i32& fd) {
  if (fd >= 0) host_close(fd);
  fd = -1;
}

// Closes the control connection after the last line sent: unread replies are taken first,
// as a close over unread bytes resets the connection and the server could lose the QUIT.
void close_control(i32& fd) {
  if (fd < 0) return;
  host_shutdown(fd, SHUT_WR);
  char sink[256];
  while (host_recvfrom(fd, sink, sizeof sink, MSG_DONTWAIT, nullptr, nullptr) > 0) {
  }
  close_sock(fd);
}

int seq_slot(int slot) { return kCryptSeqBase + slot; }

// Opens the current message at its voice (byte 132) for the deciphering reads.
int open_voice(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  s.file_fd = VmFileOpen(s.file_path, O_RDONLY);
  if (s.file_fd < 0) return -1;
  VmFileSeek(s.file_fd, VM_HEADER_SIZE, SEEK_SET);
  set_vm_crypt_sequence(seq_slot(slot), s.file_fd, 0);
  return s.file_fd;
}

// Sends the command line of the matched row; false when it could not be sent (the slot
// has then been closed with QUIT and cleared).
bool send_row(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  int r = 0;
  if (Send_CtrlMsg_NonBlock(slot, &r)) {
    SP_TRACE("\r\n%06ld %d] %s\r\n", tick(), slot, s.ctrl_buf);
    return true;
  }
  SP_TRACE("\r\n%06ld %d] Error: Send Control Message, Clear_SpBackup_FtpCli\r\n", tick(), slot);
  send_quit(slot);
  Clear_SpBackup_FtpCli(slot);
  return false;
}

// One reply in the slot's current step; false once the slot was cleared.
bool handle_reply(int slot, const FtpReply* rep) {
  FTPCliSock& s = gsFTPCliSock[slot];
  const int step = s.step;
  const bool match = rep != nullptr && step >= 0 && step < kSteps &&
                     rep->code == (FtpCli_Cmds[step].code[0] - '0') * 100 + (FtpCli_Cmds[step].code[1] - '0') * 10 +
                                      (FtpCli_Cmds[step].code[2] - '0');
  const char* text = rep != nullptr ? rep->text : "";
  if (!match) {
    if (step == 3 && rep != nullptr) {
      // The server's end-of-transfer reply while the next file is due.
      snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s\r\n", FtpCli_Cmds[3].word);
      SP_TRACE("\r\n%06ld %d] Not Match, %s\r\n", tick(), slot, text);
      if (!send_row(slot)) return false;
      s.step = 4;
      return true;
    }
    if (step == 7) {
      SP_TRACE("\r\n%06ld %d] Not Match, VOK_END, Clear_SpBackup_FtpCli\r\n", tick(), slot);
    } else {
      send_quit(slot);
      SP_TRACE("\r\n%06ld %d] Not Match, Clear_SpBackup_FtpCli, %s\r\n", tick(), slot, text);
    }
    Clear_SpBackup_FtpCli(slot);
    return false;
  }
  switch (step) {
    case 0: {
      snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s %s %02x%02x%02x%02x%02x%02x\r\n", FtpCli_Cmds[0].word, "user",
               g_macaddr[0], g_macaddr[1], g_macaddr[2], g_macaddr[3], g_macaddr[4], g_macaddr[5]);
      break;
    }
    case 1:
      snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s %s\r\n", FtpCli_Cmds[1].word, kPassword);
      break;
    case 2:
      snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s %s\r\n", FtpCli_Cmds[2].word, "I");
      break;
    case 3:
      snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s\r\n", FtpCli_Cmds[3].word);
      break;
    case 4: {
      const u16 port = SpBackup_GetPasvDataPort(text);
      if (port == 0) {
        send_quit(slot);
        SP_TRACE("\r\n%06ld %d] Not Match, Clear_SpBackup_FtpCli, %s\r\n", tick(), slot, text);
        Clear_SpBackup_FtpCli(slot);
        return false;
      }
      s.port = port;
      if (s.file_idx >= s.file_cnt) return handle_reply(slot, nullptr);
      const char* entry = s.file_list[s.file_idx];
      char name[64];
      if (s.list_type == 1) {
        snprintf(name, sizeof name, "%s_%d%s", entry, static_cast<int>(g_wslot.load()), ".pcm");
      } else {
        const char* slash = strrchr(entry, '/');
        snprintf(name, sizeof name, "%s", slash != nullptr ? slash + 1 : entry);
      }
      snprintf(s.ctrl_buf, sizeof s.ctrl_buf, "%s %s\r\n", FtpCli_Cmds[4].word, name);
      break;
    }
    case 5: {
      if (!DataFileCheck(slot)) {
        SP_TRACE("\r\n%06ld %d] DataFileCheck == FALSE\r\n", tick(), slot);
        send_quit(slot);
        Clear_SpBackup_FtpCli(slot);
        return false;
      }
      SP_TRACE("\r\n%06ld %d] DataFileCheck == TRUE\r\n", tick(), slot);
      const int r = SpBackup_InitDataSocket(slot, s.port);
      SP_TRACE("\r\n%06ld %d] SpBackup_InitDataSocket %d\r\n", tick(), slot, r);
      if (r != 0) {
        SP_TRACE("\r\n%06ld %d] bAckMsg %02X, Clear_SpBackup_FtpCli\r\n", tick(), slot, r);
        Clear_SpBackup_FtpCli(slot);
        return false;
      }
      return true;  // no line of its own; the data connection runs in this step
    }
    case 6:
      send_quit(slot);
      Clear_SpBackup_FtpCli(slot);
      return false;
    default:  // 7
      SP_TRACE("\r\n%06ld %d] VOK_END\r\n", tick(), slot);
      Clear_SpBackup_FtpCli(slot);
      return false;
  }
  if (!send_row(slot)) return false;
  s.step = step + 1;
  return true;
}

void connect_slot(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  if (s.retry > 1) {
    SP_TRACE("\r\n%06ld %d] FTP CLI Fail!!\r\n", tick(), slot);
    Clear_SpBackup_FtpCli(slot);
    return;
  }
  const int sock = host_socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    ++s.retry;
    return;
  }
  const int one = 1;
  host_setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  set_tos(sock);
  s.local_addr = sockaddr_in{};
  s.local_addr.sin_family = AF_INET;
  s.local_addr.sin_port = htons(static_cast<u16>(SP_LOCAL_PORT + slot));
  s.local_addr.sin_addr.s_addr = g_local_ip;
  // Another port serves as well: a failed bind is not an error.
  host_bind(sock, reinterpret_cast<const sockaddr*>(&s.local_addr), sizeof s.local_addr);
  if (nonblocking(sock)) {
    host_connect(sock, reinterpret_cast<const sockaddr*>(&s.server_addr), sizeof s.server_addr);
    if (wait_connected(sock, kTenSeconds)) {
      s.ctrl_sock = sock;
      ftp_reply_init(&s.reply);
      SpBackup_Set_CurrnetTime(&s.stamp);
      s.step = 0;
      s.cState.store(FTPCLI_C_CONTROL);
      SP_TRACE("\r\n%06ld %d] set cState to FTPCLI_C_CONTROL\r\n", tick(), slot);
      return;
    }
  }
  host_close(sock);
  ++s.retry;
  SP_TRACE("\r\n%06ld %d] retry control socket connect\r\n", tick(), slot);
}

void* _SpBackupFtpClientThread(void*) {
  setthreadname("_SpBackupFtpClientThread");
  while (gbFtpCliWorking) {
    for (int i = 0; i < SP_FTP_SESSIONS; ++i)
      if (gsFTPCliSock[i].cState.load() == FTPCLI_C_CONNECT) connect_slot(i);
    for (int i = 0; i < SP_FTP_SESSIONS; ++i)
      if (gsFTPCliSock[i].cState.load() == FTPCLI_C_CONTROL) SpBackup_CmdProcess(i);
    for (int i = 0; i < SP_FTP_SESSIONS; ++i)
      if (gsFTPCliSock[i].cState.load() == FTPCLI_C_CONTROL && gsFTPCliSock[i].dState == FTPCLI_D_SEND)
        SpBackup_DataControl(i);
    Sleep_1us_Base(1);
  }
  delthreadname(0);
  return nullptr;
}

// Name order of scandir; the list is visited from its last entry to its first.
int by_name(const dirent** a, const dirent** b) { return strcmp((*a)->d_name, (*b)->d_name); }

bool open_on_channel(const char* path) {
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch)
    if (strncmp(vsf_chan[ch].fname, path, sizeof vsf_chan[ch].fname) == 0) return true;
  return false;
}

}  // namespace

// ---- time ----------------------------------------------------------------------------

void SpBackup_Set_CurrnetTime(u32* out) {
  timeval tv{};
  host_gettimeofday(&tv);
  *out = static_cast<u32>(static_cast<u64>(tv.tv_sec) * 100u + static_cast<u64>(tv.tv_usec) / 10000u);
}

int CheckTimeOut(u32 start, u32 span) {
  u32 now;
  SpBackup_Set_CurrnetTime(&now);
  return static_cast<i32>(now - (start + span)) > 0 ? 1 : 0;
}

void Sleep_1us_Base(int) { host_sleep_usec(10000); }

// ---- slots ---------------------------------------------------------------------------

void Initialize_SpBackup_FtpCli(void) {
  for (FTPCliSock& s : gsFTPCliSock) {
    s.list_type = s.list_sub = s.retry = 0;
    s.ctrl_sock = s.data_sock = s.file_fd = -1;
    s.dState = FTPCLI_D_IDLE;
    s.step = -1;
    s.stamp = 0;
    s.file_idx = s.file_cnt = 0;
    s.hdr_sent = s.pre_pending = s.crypt = 0;
    ftp_reply_init(&s.reply);
    s.cState.store(FTPCLI_C_IDLE);
  }
}

void Clear_SpBackup_FtpCli(int slot) {
  if (slot < 0 || slot >= SP_FTP_SESSIONS) return;
  FTPCliSock& s = gsFTPCliSock[slot];
  close_sock(s.data_sock);
  close_control(s.ctrl_sock);
  close_fd(s.file_fd);
  s.hdr_sent = s.pre_pending = s.crypt = 0;
  s.file_idx = s.file_cnt = 0;
  s.list_type = s.list_sub = s.retry = 0;
  s.stamp = 0;
  s.dState = FTPCLI_D_IDLE;
  s.step = -1;
  ftp_reply_init(&s.reply);
  s.cState.store(FTPCLI_C_IDLE);  // last: the slot is free for the handler again
}

int FindEmptyPlace(u32 server_ip) {
  for (const FTPCliSock& s : gsFTPCliSock)
    if (s.cState.load() != FTPCLI_C_IDLE && s.server_ip == server_ip) {
      mt_printf(" **** Server Duplicated ****\r\n");
      return -1;
    }
  for (int i = 0; i < SP_FTP_SESSIONS; ++i)
    if (gsFTPCliSock[i].cState.load() == FTPCLI_C_IDLE) {
      mt_printf("EmptyPlace[%d]\r\n", i);
      return i;
    }
  // Every slot busy: no slot is named, so none is disturbed.
  mt_printf("EmptyPlace[%d]\r\n", -1);
  return -1;
}

int sorn_get_sp_file_list(void) { return 0; }

int sorn_get_usr_file_list(int slot, const char* station) {
  if (slot < 0 || slot >= SP_FTP_SESSIONS || station == nullptr || g_oboard_type != 1) return 0;
  FTPCliSock& s = gsFTPCliSock[slot];
  int count = 0, left_out = 0;
  // 21, 22, 31, 32 whatever the partition flags say.
  int ids[VSF_USER_PARTS];
  const int parts = vsf_scan_ids(VSF_SCAN_ALL, ids);
  for (int p = 0; p < parts; ++p) {
    const char* part = vsf_nand_dir(ids[p]);
    dirent** list = nullptr;
    const int n = host_scandir(part, &list, nullptr, by_name);
    if (n < 0) continue;
    for (int k = n - 1; k >= 0; --k) {
      const char* name = list[k]->d_name;
      const size_t len = strlen(name);
      VsfMessage msg;
      if (vsf_is_message_name(name) && len - 4 < SP_FILE_NAME) {
        char path[64];
        vsf_part_file(path, sizeof path, ids[p], name);
        if (vsf_open_message_path(path, O_RDONLY, &msg)) {
          vsf_close_message(&msg);
          const vm_message_header& h = msg.hdr;
          if (msg.whole && strncmp(h.callee_str, station, sizeof h.callee_str) == 0 && h.msg_status == 0) {
            if (open_on_channel(path)) {
              mt_printf("notice!!! %s is now being recorded\n", path);
            } else if (count < SP_FILE_LIST_MAX) {
              memcpy(s.file_list[count], name, len - 4);
              s.file_list[count][len - 4] = '\0';
              ++count;
            } else {
              ++left_out;
            }
          }
        }
      }
      free(list[k]);
    }
    free(list);
  }
  if (left_out > 0)
    mt_printf("file list full: %d messages of station %s left out\r\n", left_out, station);
  return count;
}

int sorn_send_msg_to_vp(int ch, const u8* cmd) {
  if (cmd == nullptr) return -1;
  const u16 len = be16(cmd + 1);
  const u8* ies = cmd + 3;
  const u8* t = fixed(ies, len, 6, 2);
  const u8* st = fixed(ies, len, 1, 2);
  const u8* ip = fixed(ies, len, 4, 4);
  const u8* pt = fixed(ies, len, 5, 2);
  const u8* ct = fixed(ies, len, 15, 2);
  const u8 type = t ? t[0] : 0, sub = t ? t[1] : 0;
  const u16 station = st ? be16(st) : 0;
  const u32 server = ip ? static_cast<u32>(ip[0]) << 24 | ip[1] << 16 | ip[2] << 8 | ip[3] : 0;
  const u16 port = pt ? be16(pt) : 0;
  const u16 count = ct ? be16(ct) : 0;
  char station_text[8] = "";
  if (type == 1) change_physical_to_string(station, station_text);

  u8 result = 2;
  // A server without an address or port cannot be reached: no slot is taken for it.
  const int slot = server != 0 && port != 0 ? FindEmptyPlace(server) : -1;
  if (slot >= 0) {
    FTPCliSock& s = gsFTPCliSock[slot];
    const int files = type == 1 ? sorn_get_usr_file_list(slot, station_text) : 0;
    if (files > 0) {
      s.list_type = type;
      s.list_sub = sub;
      s.server_ip = server;
      s.server_addr = sockaddr_in{};
      s.server_addr.sin_family = AF_INET;
      s.server_addr.sin_port = htons(port);
      s.server_addr.sin_addr.s_addr = htonl(server);
      s.port = port;
      s.retry = 0;
      s.file_idx = 0;
      s.file_cnt = static_cast<u32>(files);
      s.ctrl_sock = s.data_sock = s.file_fd = -1;
      s.dState = FTPCLI_D_IDLE;
      s.hdr_sent = s.pre_pending = s.crypt = 0;
      s.cState.store(FTPCLI_C_CONNECT);  // last: hands the slot to the client thread
      result = 1;
    }
  }
  const u8 body[23] = {6,  2, type, sub, 1, 2, static_cast<u8>(station >> 8), static_cast<u8>(station),
                       14, 6, g_macaddr[0], g_macaddr[1], g_macaddr[2], g_macaddr[3], g_macaddr[4], g_macaddr[5],
                       15, 2, static_cast<u8>(count >> 8), static_cast<u8>(count), 7, 1, result};
  send_event_to_kebo(ch, kEvent, sizeof body, body);
  return 0;
}

// ---- the client thread's operations -------------------------------------------------

int SpBackupFtpClientStart(void) {
  if (g_bSpBackupFtpClientRunning) return g_bSpBackupFtpClientRunning;
  gbFtpCliWorking = 1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  sched_param sp{};
  sp.sched_priority = kSchedParam;
  pthread_attr_setschedparam(&attr, &sp);  // policy and inheritance stay the defaults
  if (host_thread_create(&g_tidSpBackup, &attr, _SpBackupFtpClientThread, nullptr) == 0)
    g_bSpBackupFtpClientRunning = 1;
  pthread_attr_destroy(&attr);
  return g_bSpBackupFtpClientRunning;
}

void SpBackupFtpClientStop(void) {
  if (!g_bSpBackupFtpClientRunning) return;
  gbFtpCliWorking = 0;
  pthread_join(g_tidSpBackup, nullptr);
  g_bSpBackupFtpClientRunning = 0;
  gbFtpCliWorking = 1;
}

void SpBackup_CmdProcess(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  size_t room = 0;
  char* at = ftp_reply_room(&s.reply, &room);
  const ssize_t n = room > 0 ? host_recvfrom(s.ctrl_sock, at, room, MSG_DONTWAIT, nullptr, nullptr) : -1;
  if (n > 0) {
    ftp_reply_added(&s.reply, static_cast<size_t>(n));
    SpBackup_Set_CurrnetTime(&s.stamp);
  }
  FtpReply rep;
  int r;
  bool any = false;
  while ((r = ftp_reply_next(&s.reply, &rep)) == 1) {
    any = true;
    if (!handle_reply(slot, &rep)) return;
  }
  if (r < 0) {
    handle_reply(slot, nullptr);  // a broken line fails the step as a wrong code does
    return;
  }
  if (any || n > 0) return;
  if (s.step == 6) {
    send_quit(slot);
    SP_TRACE("\r\n%06ld %d] No Received Control Msg, Clear_SpBackup_FtpCli, %s\r\n", tick(), slot, s.reply.buf);
    Clear_SpBackup_FtpCli(slot);
    return;
  }
  // A peer's close reads as 0 bytes.
  if (n == 0 || !Is_Connected(s.ctrl_sock)) {
    SP_TRACE("\r\n%06ld %d] No Received Control Msg, Not Connected, Clear_SpBackup_FtpCli\r\n", tick(), slot);
    Clear_SpBackup_FtpCli(slot);
  }
}

u16 SpBackup_GetPasvDataPort(const char* reply) {
  u32 addr = 0;
  u16 port = 0;
  return ftp_parse_227(reply, &addr, &port) == 0 ? port : 0;
}

int DataFileCheck(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  s.hdr_sent = 0;
  s.pre_pending = 0;
  if (s.file_idx >= s.file_cnt) return 0;
  char entry[SP_FILE_NAME];
  memcpy(entry, s.file_list[s.file_idx], sizeof entry);
  entry[SP_FILE_NAME - 1] = '\0';
  // Where the first boards kept messages, then 21, 22, 31, 32 whatever the flags say.
  char name[SP_FILE_NAME + 8];
  vsf_stem_name(name, sizeof name, VSF_USR, entry);
  VsfMessage msg;
  bool found = vsf_old_file(s.file_path, sizeof s.file_path, 0, name) == 0 &&
               vsf_open_message_path(s.file_path, O_RDONLY, &msg);
  if (!found)
    found = vsf_find_name(VSF_SCAN_ALL, name, s.file_path, sizeof s.file_path) != NAND_NONE &&
            vsf_open_message_path(s.file_path, O_RDONLY, &msg);
  if (!found || !msg.whole) {
    vsf_close_message(&msg);
    SP_TRACE("\r\n%06ld %d] No File Exists\r\n", tick(), slot);
    return 0;
  }
  vsf_close_message(&msg);
  // Only a preamble on a user partition goes out: a damaged memo sends no other file.
  s.pre_pending = vm_preamble_path(msg.hdr, s.pre_path, sizeof s.pre_path) ? 1 : 0;
  if (!s.pre_pending) snprintf(s.pre_path, sizeof s.pre_path, "empty");
  return 1;
}

int SpBackup_InitDataSocket(int slot, u16 port) {
  FTPCliSock& s = gsFTPCliSock[slot];
  s.data_addr = sockaddr_in{};
  s.data_addr.sin_family = AF_INET;
  s.data_addr.sin_port = htons(port);
  s.data_addr.sin_addr.s_addr = htonl(s.server_ip);
  const int sock = host_socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    s.dState = FTPCLI_D_IDLE;
    return 1;
  }
  const int sndbuf = 1024;
  host_setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  set_tos(sock);
  if (nonblocking(sock)) {
    host_connect(sock, reinterpret_cast<const sockaddr*>(&s.data_addr), sizeof s.data_addr);
    if (wait_connected(sock, kTenSeconds)) {
      s.data_sock = sock;
      s.dState = FTPCLI_D_SEND;
      SP_TRACE("\r\n%06ld %d] Set dState == FTPCLI_D_SEND\r\n", tick(), slot);
      return 0;
    }
    SP_TRACE("\r\n%06ld %d] Fail to data connection\r\n", tick(), slot);
  }
  host_close(sock);
  s.dState = FTPCLI_D_IDLE;
  return 1;
}

int FTPHeaderDataRead(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  close_fd(s.file_fd);
  SP_TRACE("\r\n%06ld %d] Header Read [%s]\r\n", tick(), slot, s.file_path);
  // The header as the engine reads it: deciphered when the message is enciphered.
  VsfMessage msg;
  if (!vsf_open_message_path(s.file_path, O_RDONLY, &msg)) return 0;
  vsf_close_message(&msg);
  if (!msg.whole) return 0;
  vm_message_header h = msg.hdr;
  s.crypt = h.crypt != 0 ? 1 : 0;
  s.crypt_seed = h.crypt_seed1;
  h.crypt = 0;  // the server receives plain voice
  memcpy(s.data_buf, &h, sizeof h);
  const int n = static_cast<int>(sizeof h);
  if (s.pre_pending) {
    s.file_fd = VmFileOpen(s.pre_path, O_RDONLY);
    if (s.file_fd >= 0) {
      set_vm_crypt_sequence(seq_slot(slot), s.file_fd, 0);
      return n;
    }
    // A memo that names no file: the message goes without its preamble.
    SP_TRACE("\r\n%06ld %d] No Preamble [%s]\r\n", tick(), slot, s.pre_path);
    s.pre_pending = 0;
  }
  return open_voice(slot) >= 0 ? n : 0;
}

int FtpCliDataRead(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  if (s.file_fd < 0) return -1;
  const int n = s.crypt ? decrypt_vm_data(seq_slot(slot), s.file_fd, s.crypt_seed, static_cast<int>(kCipherRead), s.data_buf)
                        : VmFileRead(s.file_fd, SP_DATA_BUF, s.data_buf);
  if (n > 0 && g_nation != NATION_US)
    for (int i = 0; i < n; ++i) s.data_buf[i] = ConvertAtoUlaw(s.data_buf[i]);
  return n;
}

int Send_CtrlMsg_NonBlock(int slot, int* result) {
  FTPCliSock& s = gsFTPCliSock[slot];
  const int len = static_cast<int>(strnlen(s.ctrl_buf, sizeof s.ctrl_buf));
  u32 start;
  SpBackup_Set_CurrnetTime(&start);
  int done = 0;
  while (done < len) {
    const int n = _HttpSafeSend(s.ctrl_sock, s.ctrl_buf + done, len - done);
    if (n > 0) {
      done += n;
      SpBackup_Set_CurrnetTime(&start);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!Is_Connected(s.ctrl_sock) || CheckTimeOut(start, kTenSeconds)) break;
    Sleep_1us_Base(1);
  }
  if (result != nullptr) *result = done;
  return done == len ? 1 : 0;
}

int Send_Data_NonBlock(int slot, int length) {
  FTPCliSock& s = gsFTPCliSock[slot];
  u32 start;
  SpBackup_Set_CurrnetTime(&start);
  int done = 0;
  while (done < length) {
    const int n = _HttpSafeSend(s.data_sock, s.data_buf + done, length - done);
    if (n > 0) {
      done += n;
      SpBackup_Set_CurrnetTime(&start);
      continue;
    }
    // A refused send (the peer gone) or a broken connection ends it; a full buffer waits.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    if (!Is_Connected(s.ctrl_sock) || CheckTimeOut(start, kTenSeconds)) return 0;
    Sleep_1us_Base(1);
  }
  return 1;
}

void SpBackup_DataControl(int slot) {
  FTPCliSock& s = gsFTPCliSock[slot];
  if (s.data_sock < 0) return;
  if (!s.hdr_sent) {
    if (FTPHeaderDataRead(slot) != static_cast<int>(VM_HEADER_SIZE) ||
        !Send_Data_NonBlock(slot, static_cast<int>(VM_HEADER_SIZE))) {
      s.dState = FTPCLI_D_IDLE;
      send_quit(slot);
      SP_TRACE("\r\n%06ld %d] Header Sent Error, Clear_SpBackup_FtpCli\r\n", tick(), slot);
      Clear_SpBackup_FtpCli(slot);
      return;
    }
    s.hdr_sent = 1;
    return;
  }
  const int n = FtpCliDataRead(slot);
  if (n > 0) {
    if (!Send_Data_NonBlock(slot, n)) {
      SP_TRACE("\r\n%06ld %d] Fail Data Send, Clear_SpBackup_FtpCli\r\n", tick(), slot);
      send_quit(slot);
      Clear_SpBackup_FtpCli(slot);
    }
    return;
  }
  if (n == 0 && s.pre_pending) {
    close_fd(s.file_fd);
    s.pre_pending = 0;
    SP_TRACE("\r\n%06ld %d] Get Next Usr File\r\n", tick(), slot);
    if (open_voice(slot) >= 0) return;
  } else if (n == 0) {
    close_fd(s.file_fd);
    close_sock(s.data_sock);
    ++s.file_idx;
    SP_TRACE("\r\n%06ld %d] Get Next File Sent[%d], Total[%d]\r\n", tick(), slot, s.file_idx, s.file_cnt);
    s.dState = FTPCLI_D_IDLE;
    if (s.file_idx < s.file_cnt) {
      s.step = 3;  // the server's transfer-complete reply leads to the next PASV
      return;
    }
  }
  SP_TRACE("\r\n%06ld %d] Data Read Fail or End of FTP, Clear_SpBackup_FtpCli\r\n", tick(), slot);
  s.dState = FTPCLI_D_IDLE;
  send_quit(slot);
  Clear_SpBackup_FtpCli(slot);
}
