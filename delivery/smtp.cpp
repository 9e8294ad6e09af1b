// The SMTP client dialogue of one queued mail: connect (a name through the DNS server
// the command named), greet, optionally TLS, authenticate, give sender and recipient,
// send the text and the attachment, quit. The text parts and the attachment stream are
// mailfmt.cpp's; the TLS calls are the TLS transport's.
//
// The dialogue is a state machine: one enum, one setter that traces old -> new, one
// function per step, one dispatcher. Replies are read line by line across reads into
// rcvBuffer until their final line, so a reply split anywhere, or written a line at a
// time, is read whole, and the keyword test sees every line of the EHLO answer. A reply
// line that is not a reply line (no three digits, a NUL, longer than the buffer) fails
// its step. A failure inside DATA closes without QUIT: a QUIT would go out as mail text.
//
// E-mail thread only; sndBuffer, rcvBuffer and m_bConnected are single instances. Waits
// go by the board's clock (host_gettimeofday), in real slices of at most 100 ms, so tests
// reach the long time-outs with a faster clock.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "delivery/delivery.h"
#include "delivery/email.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/dnsquery.h"
#include "platform/netutil.h"
#include "platform/timebase.h"

char sndBuffer[SND_BUFFER_SIZE];
char rcvBuffer[RCV_BUFFER_SIZE];
int rcvLength = 0;
u8 m_bConnected = 0;

namespace {

enum : u32 {
  STEP_GREETING = 0,
  STEP_EHLO = 1,
  STEP_AUTH_PLAIN = 2,
  STEP_AUTH_LOGIN = 3,
  STEP_AUTH_USER = 7,
  STEP_AUTH_PASS = 8,
  STEP_MAIL_FROM = 9,
  STEP_RCPT_TO = 10,
  STEP_DATA = 11,
  STEP_BODY = 12,
  STEP_DATA_END = 13,
  STEP_QUIT = 14,
  STEP_STARTTLS = 15,
};

constexpr smtp_command command_list[] = {
    {STEP_GREETING, 0, 900, 220},    {STEP_EHLO, 900, 900, 250},       {STEP_AUTH_PLAIN, 900, 900, 235},
    {STEP_AUTH_LOGIN, 900, 900, 334}, {STEP_AUTH_USER, 900, 900, 334}, {STEP_AUTH_PASS, 900, 900, 235},
    {STEP_MAIL_FROM, 900, 900, 250},  {STEP_RCPT_TO, 900, 900, 250},   {STEP_DATA, 900, 360, 354},
    {STEP_BODY, 540, 0, 0},           {STEP_DATA_END, 1620, 900, 250}, {STEP_QUIT, 900, 900, 221},
    {STEP_STARTTLS, 900, 900, 220},
};

constexpr i32 kConnectLimit = 3000;  // hundredths: 30 s
constexpr int kSliceMs = 100;
constexpr const char* kDataEnd = "\r\n\r\n--=Talix_NOLB_WOX--\r\n\r\n.\r\n";

// States of the dialogue, in their order.
enum smtp_state {
  SS_GREETING,
  SS_EHLO,
  SS_STARTTLS,
  SS_AUTH,
  SS_MAIL_FROM,
  SS_RCPT_TO,
  SS_DATA,
  SS_BODY,
  SS_DATA_END,
  SS_QUIT,
  SS_DONE,
};
constexpr const char* kStateNames[] = {"greeting", "ehlo", "starttls", "auth", "mail-from", "rcpt-to",
                                       "data",     "body", "data-end", "quit", "done"};
static_assert(std::size(kStateNames) == SS_DONE + 1);

smtp_state g_state = SS_GREETING;
bool g_inData = false;  // between the DATA reply and the end of data

void set_state(int i, smtp_state next) {
  smtp_trace(i, "state %s -> %s\r\n", kStateNames[g_state], kStateNames[next]);
  g_state = next;
}

long tick() { return static_cast<long>(vm_timer_ticks.load()); }

void set_socket(vmsg_entry& m, int fd) {
  std::lock_guard<std::mutex> lock(g_mtxVmq);  // the console prints it
  m.hSocket = fd;
}

void close_socket(vmsg_entry& m) {
  if (m.hSocket >= 0) host_close(m.hSocket);
  set_socket(m, -1);
}

// Sends a command line and reads its reply; the row gives time-outs and the code.
int command(int i, u32 step) {
  const smtp_command* row = FindCommandEntry(step);
  if (row == nullptr) return -1;
  const int s = smtp_SendData(i, static_cast<int>(row->send_timeout));
  if (s < 0) return s;
  return smtp_Response(i, static_cast<int>(row->recv_timeout), static_cast<int>(row->reply));
}

// Puts a formatted command into sndBuffer.
void put(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(sndBuffer, sizeof sndBuffer, format, ap);
  va_end(ap);
}

// Base64 on one line, without the attachment's line breaks.
void base64_line(const u8* src, int len, char* dst, size_t size) {
  static_assert(VMSG_TEXT * 2 + 2 <= 57 * 3);
  char tmp[512];
  base64_encode(src, tmp, len);
  size_t k = 0;
  for (const char* p = tmp; *p && k + 1 < size; ++p)
    if (*p != '\r' && *p != '\n') dst[k++] = *p;
  dst[k] = '\0';
}

bool has_text(const char* s) { return s[0] != '\0'; }

// ---- steps -------------------------------------------------------------------------

int step_greeting(int i) {
  const smtp_command* row = FindCommandEntry(STEP_GREETING);
  return smtp_Response(i, static_cast<int>(row->recv_timeout), static_cast<int>(row->reply));
}

int step_auth(int i) {
  vmsg_entry& m = vm_q.msg[i];
  if (!has_text(m.addr.usr_id) || !has_text(m.addr.passwd)) {
    smtp_trace(i, "user id or password has no value, so skip Auth!\r\n");
    return 0;
  }
  if (!IsKeywordSupported(rcvBuffer, "AUTH")) return 0;
  char b64[4 * VMSG_TEXT + 8];
  if (IsKeywordSupported(rcvBuffer, "LOGIN")) {
    smtp_trace(i, "AUTH LOGIN\r\n");
    put("AUTH LOGIN\r\n");
    if (int r = command(i, STEP_AUTH_LOGIN); r < 0) return r;
    smtp_trace(i, "USER ID[%s]\r\n", m.addr.usr_id);
    base64_line(reinterpret_cast<const u8*>(m.addr.usr_id), static_cast<int>(strlen(m.addr.usr_id)), b64, sizeof b64);
    put("%s\r\n", b64);
    if (int r = command(i, STEP_AUTH_USER); r < 0) return r;
    smtp_trace(i, "PASSWD[%s]\r\n", "********");
    base64_line(reinterpret_cast<const u8*>(m.addr.passwd), static_cast<int>(strlen(m.addr.passwd)), b64, sizeof b64);
    put("%s\r\n", b64);
    return command(i, STEP_AUTH_PASS);
  }
  if (IsKeywordSupported(rcvBuffer, "PLAIN")) {
    // NUL, account, NUL, password: built directly, so every byte of both stays.
    u8 raw[2 * VMSG_TEXT + 2];
    const size_t ul = strlen(m.addr.usr_id), pl = strlen(m.addr.passwd);
    raw[0] = 0;
    memcpy(raw + 1, m.addr.usr_id, ul);
    raw[1 + ul] = 0;
    memcpy(raw + 2 + ul, m.addr.passwd, pl);
    base64_line(raw, static_cast<int>(2 + ul + pl), b64, sizeof b64);
    put("AUTH PLAIN %s\r\n", b64);
    const int r = command(i, STEP_AUTH_PLAIN);
    smtp_trace(i, "AUTH_PLAIN\r\n");
    return r;
  }
  smtp_trace(i, "AUTH: not supported\r\n");
  return 0;
}

int step_mail_from(int i) {
  vmsg_entry& m = vm_q.msg[i];
  if (has_text(m.snd.email)) {
    memcpy(m.addr.from, m.snd.email, sizeof m.addr.from);
  } else {
    std::lock_guard<std::mutex> lock(g_mtxSender);
    snprintf(m.addr.from, sizeof m.addr.from, "%s", g_sndemail);
  }
  for (char* p = m.addr.from; *p; ++p)
    if (static_cast<u8>(*p) < 0x20 || *p == 0x7F) *p = ' ';
  put("MAIL FROM:<%s>\r\n", m.addr.from);
  return command(i, STEP_MAIL_FROM);
}

int step_rcpt_to(int i) {
  put("RCPT TO:<%s>\r\n", vm_q.msg[i].addr.to);
  return command(i, STEP_RCPT_TO);
}

int step_data(int i) {
  put("DATA\r\n");
  const int r = command(i, STEP_DATA);
  if (r == 0) g_inData = true;
  return r;
}

int step_body(int i) {
  const smtp_command* row = FindCommandEntry(STEP_BODY);
  const int t = static_cast<int>(row->send_timeout);
  FormatHeader(i, sndBuffer);
  if (int r = smtp_SendData(i, t); r < 0) return r;
  FormatSubHeader(i, sndBuffer);
  if (int r = smtp_SendData(i, t); r < 0) return r;
  if (smtp_CheckFileData(i) < 0) {
    if (tr1_Flag) printf("%06ld %02d> no file to be sent.. \r\n", tick(), i);
    return -1;
  }
  smtp_trace(i, "Send Attached FILE..\r\n");
  return smtp_SendFileData(i, t);
}

int step_data_end(int i) {
  const smtp_command* row = FindCommandEntry(STEP_DATA_END);
  put("%s", kDataEnd);
  const int s = smtp_SendData(i, static_cast<int>(row->send_timeout));
  if (s < 0) return s;
  g_inData = false;
  smtp_trace(i, "DATA_END\r\n");
  return smtp_Response(i, static_cast<int>(row->recv_timeout), static_cast<int>(row->reply));
}

}  // namespace

const smtp_command* FindCommandEntry(u32 step) {
  for (const smtp_command& c : command_list)
    if ((c.step & 0xFF) == (step & 0xFF)) return &c;
  return nullptr;
}

void smtp_trace(int i, const char* format, ...) {
  if (!tr1_Flag) return;
  char line[1024];
  const int n = snprintf(line, sizeof line, "%06ld smtp-h%04d> ", tick(), i);
  va_list ap;
  va_start(ap, format);
  vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, ap);
  va_end(ap);
  mt_printf("%s", line);
}

// ---- time base ---------------------------------------------------------------------------

void set_current_time(i32* t) {
  timeval tv{};
  host_gettimeofday(&tv);
  *t = static_cast<i32>(static_cast<u32>(tv.tv_sec) * 100u + static_cast<u32>(tv.tv_usec / 10000));
}

int check_timeout(i32 t0, i32 limit) {
  i32 now;
  set_current_time(&now);
  // The difference in unsigned arithmetic survives the counter's wrap.
  return static_cast<i32>(static_cast<u32>(now) - static_cast<u32>(t0)) > limit ? 1 : 0;
}

const char* vm_inet_htoa(u32 a) {
  static char bufs[16][16];
  static std::atomic<u32> next{0};
  char* b = bufs[next++ % 16];
  snprintf(b, 16, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return b;
}

int smtp_wait(int fd, bool write, i32 start, i32 limit) {
  for (;;) {
    if (check_timeout(start, limit)) return 0;
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int r = host_poll(&p, 1, kSliceMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r > 0) return 1;  // ready, or an error or hang-up the next call reports
  }
}

// ---- connection ------------------------------------------------------------------------

int Wad_GetIPAddressFromHostName(const char* name, u32* out, int max, int family, u32 dns) {
  if (family != AF_INET) {
    mt_printf("undefined type for net\n\r");
    return 0;
  }
  if (dns == 0) {
    mt_printf("DNS not set\n\r");
    return 0;
  }
  if (max <= 0) return 0;
  mt_printf("DNS server : %d.%d.%d.%d\n\r", dns >> 24, dns >> 16 & 0xFF, dns >> 8 & 0xFF, dns & 0xFF);
  dns_answer a{};
  // The resolver hands out one address of the name per call, in turn.
  if (dnsquery(dns, name, 0, 2000, &a, 1) <= 0) return 0;
  out[0] = ntohl(a.addr);
  mt_printf(" %s -> %s, ttl=%u seconds\n\r", name, vm_inet_htoa(out[0]), a.ttl);
  return 1;
}

int server_connection(int i) {
  vmsg_entry& m = vm_q.msg[i];
  const int fd = host_socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    smtp_trace(i, "INVALID_SOCKET\r\n");
    return -1;
  }
  set_socket(m, fd);
  const int on = 1;
  host_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int tos = g_ucDSCP * 4;
  host_setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  int nb = 1;
  if (host_ioctl(fd, FIONBIO, &nb) != 0) {
    close_socket(m);
    smtp_trace(i, "ioctl - nonblocking failed!\r\n");
    return -1;
  }

  sockaddr_in server = m.server;
  if (server.sin_addr.s_addr == 0) {
    if (!has_text(m.addr.email_server_name)) return -1;
    u32 found[5] = {};
    const int n = Wad_GetIPAddressFromHostName(m.addr.email_server_name, found, 5, AF_INET, m.addr.dns_server);
    const u32 a = found[0];
    smtp_trace(i, "DNS querry %d[%s] [%s] [%d.%d.%d.%d]\r\n", n, n > 0 ? "success" : "fail", m.addr.email_server_name,
               a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
    if (n <= 0) return -1;
    const u32 mask = ntohl(g_netmask.load());
    const u32 own = ntohl(g_local_ip.load());
    if ((a & mask) != (own & mask) && g_router_ip == 0) {
      smtp_trace(i, "NO-WAY for CSMTP : no router[0x%lx]->[0x%lx]\r\n", static_cast<unsigned long>(own),
                 static_cast<unsigned long>(a));
      return -1;
    }
    // Kept for this attempt only: the slot's address stays as the command gave it.
    server.sin_addr.s_addr = htonl(a);
  } else {
    smtp_trace(i, "No need to DNS querry,  email_server_IP=%s \r\n", vm_inet_htoa(ntohl(server.sin_addr.s_addr)));
  }

  if (host_connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
    smtp_trace(i, "connect - connection success!\r\n");
    return 1;
  }
  if (errno != EINPROGRESS) {
    const int e = errno;
    close_socket(m);
    smtp_trace(i, "connect - error %d!\r\n", e);
    return -1;
  }
  // Made or refused once the socket is writable; SO_ERROR tells which.
  i32 start;
  set_current_time(&start);
  const int w = smtp_wait(fd, true, start, kConnectLimit);
  if (w == 0) {
    smtp_trace(i, "connect - connection time-out!\r\n");
    return -1;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (w < 0 || host_getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    smtp_trace(i, "connect - error %d!\r\n", w < 0 ? errno : err);
    return -1;
  }
  smtp_trace(i, "connect - connection success!\r\n");
  return 1;
}

int email_send(int i) {
  m_bConnected = 0;
  g_inData = false;
  g_state = SS_GREETING;
  if (server_connection(i) != 1) {
    server_disconnection(i);
    return -1;
  }
  const int r = process_smtp(i);
  if (r == -2 || g_inData) {
    // Broken, or cut inside DATA: no QUIT, it would be taken as mail text.
    m_bConnected = 0;
    clean_broken_pipe(i);
  } else {
    server_disconnection(i);
  }
  smtp_CloseFile(i);
  return r;
}

void server_disconnection(int i) {
  smtp_trace(i, "server_disconnection!\r\n");
  if (m_bConnected == 1) SayQuit(i);
  // TLS first: its close-notify must reach this socket, not a descriptor reused since.
  CleanupOpenSSL(i);
  close_socket(vm_q.msg[i]);
}

void clean_broken_pipe(int i) {
  smtp_trace(i, "clean_broken_pipe!\r\n");
  CleanupOpenSSL(i);
  close_socket(vm_q.msg[i]);
  smtp_CloseFile(i);
}

// ---- the dialogue ---------------------------------------------------------------------

int SayHello(int i) {
  vmsg_entry& m = vm_q.msg[i];
  if (has_text(m.snd.domain)) {
    memcpy(m.addr.domain, m.snd.domain, sizeof m.addr.domain);
  } else {
    std::lock_guard<std::mutex> lock(g_mtxSender);
    snprintf(m.addr.domain, sizeof m.addr.domain, "%s", g_domain_name);
  }
  for (char* p = m.addr.domain; *p; ++p)
    if (static_cast<u8>(*p) < 0x20 || *p == 0x7F) *p = ' ';
  put("EHLO %s\r\n", m.addr.domain);
  const int r = command(i, STEP_EHLO);
  if (r == 0) m_bConnected = 1;
  return r;
}

int SayQuit(int i) {
  smtp_trace(i, "QUIT!\r\n");
  put("QUIT\r\n");
  const int r = command(i, STEP_QUIT);
  m_bConnected = 0;
  return r;
}

int process_smtp(int i) {
  vmsg_entry& m = vm_q.msg[i];
  const u8 sec = m.tls.m_type;
  if (sec == SEC_SSL || sec == SEC_STARTTLS) {
    if (InitOpenSSL(i) != 0) return -1;
    if (sec == SEC_SSL && OpenSSLConnect(i) != 0) return -1;
  }
  g_state = SS_GREETING;
  for (;;) {
    int r = 0;
    smtp_state next = SS_DONE;
    switch (g_state) {
      case SS_GREETING:
        r = step_greeting(i);
        next = SS_EHLO;
        break;
      case SS_EHLO:
        r = SayHello(i);
        next = sec == SEC_STARTTLS ? SS_STARTTLS : SS_AUTH;
        break;
      case SS_STARTTLS:
        // Never on in plain text when the switch to TLS fails.
        r = smtp_StartTls(i);
        if (r == 0) r = SayHello(i);
        next = SS_AUTH;
        break;
      case SS_AUTH:
        r = step_auth(i);
        next = SS_MAIL_FROM;
        break;
      case SS_MAIL_FROM:
        r = step_mail_from(i);
        next = SS_RCPT_TO;
        break;
      case SS_RCPT_TO:
        r = step_rcpt_to(i);
        next = SS_DATA;
        break;
      case SS_DATA:
        r = step_data(i);
        next = SS_BODY;
        break;
      case SS_BODY:
        r = step_body(i);
        next = SS_DATA_END;
        break;
      case SS_DATA_END:
        r = step_data_end(i);
        next = SS_QUIT;
        break;
      case SS_QUIT:
        smtp_trace(i, "QUIT\r\n");
        // A mail whose QUIT is not answered with 221 counts as failed.
        return SayQuit(i);
      default:
        smtp_trace(i, "internal error: state %d\r\n", static_cast<int>(g_state));
        return -1;
    }
    if (r < 0) return r;
    set_state(i, next);
  }
}

// ---- send and receive -------------------------------------------------------------------

namespace {

int send_bytes(int i, int timeout_s, const char* data, int len, bool block) {
  vmsg_entry& m = vm_q.msg[i];
  const char* what = block ? "smtp_SendFileDataBlock" : "smtp_SendData";
  i32 start;
  set_current_time(&start);
  int done = 0;
  bool wait = false;  // a send first: the socket is writable far more often than not
  while (done < len) {
    const int w = wait ? smtp_wait(m.hSocket, true, start, timeout_s * 100) : 1;
    if (w < 0) {
      smtp_trace(i, "%s - select error %d(%d)\r\n", what, w, errno);
      return -1;
    }
    if (w == 0) {
      if (block) smtp_trace(i, "%s - timeout: %d(%d)\r\n", what, done, len);
      else smtp_trace(i, "%s - timeout\r\n", what);
      return -1;
    }
    const ssize_t n = host_send(m.hSocket, data + done, static_cast<size_t>(len - done), 0);
    wait = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (wait || (n < 0 && errno == EINTR)) continue;  // the wait keeps the time-out
    if (n <= 0) {
      smtp_trace(i, "%s - send error %d[%d]\r\n", what, static_cast<int>(n), errno);
      return -2;
    }
    done += static_cast<int>(n);
  }
  return 0;
}

}  // namespace

int smtp_SendData(int i, int timeout_s) {
  if (vm_q.msg[i].tls.m_ssl != nullptr) return smtp_SendData_SSL(i, timeout_s, -1);
  return send_bytes(i, timeout_s, sndBuffer, static_cast<int>(strnlen(sndBuffer, sizeof sndBuffer)), false);
}

int smtp_SendFileDataBlock(int i, int timeout_s, int len) {
  if (len <= 0) return 0;
  if (len > SND_BUFFER_SIZE) len = SND_BUFFER_SIZE;
  if (vm_q.msg[i].tls.m_ssl != nullptr) return smtp_SendData_SSL(i, timeout_s, len);
  return send_bytes(i, timeout_s, sndBuffer, len, true);
}

int ReceiveData(int i, int timeout_s) {
  if (vm_q.msg[i].tls.m_ssl != nullptr) return smtp_ReceiveData_SSL(i, timeout_s);
  const int fd = vm_q.msg[i].hSocket;
  const int room = RCV_BUFFER_SIZE - 1 - rcvLength;
  if (room <= 0) {
    smtp_trace(i, "ReceiveData - reply too long\r\n");
    return -1;
  }
  i32 start;
  set_current_time(&start);
  for (;;) {
    const int w = smtp_wait(fd, false, start, timeout_s * 100);
    if (w < 0) {
      smtp_trace(i, "ReceiveData - select error %d(%d)\r\n", w, errno);
      return -1;
    }
    if (w == 0) {
      smtp_trace(i, "ReceiveData - SERVER_NOT_RESPONDING\r\n");
      return -1;
    }
    const ssize_t n = host_recv(fd, rcvBuffer + rcvLength, static_cast<size_t>(room), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) {
      smtp_trace(i, "ReceiveData - recv error %d[%d]\r\n", static_cast<int>(n), errno);
      return -1;
    }
    if (n == 0) {
      smtp_trace(i, "ReceiveData - zero buf length\r\n");
      return -1;
    }
    rcvLength += static_cast<int>(n);
    rcvBuffer[rcvLength] = '\0';
    return 0;
  }
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Looks at the complete lines from *scan on: the code of a final line, 0 to read on, -1
// for a line that is no reply line.
int scan_lines(int* scan) {
  for (;;) {
    const char* start = rcvBuffer + *scan;
    const char* eol = static_cast<const char*>(memmem(start, static_cast<size_t>(rcvLength - *scan), "\r\n", 2));
    if (eol == nullptr) return 0;
    const size_t n = static_cast<size_t>(eol - start) + 2;  // with its CR LF
    if (n < 5 || !digit(start[0]) || !digit(start[1]) || !digit(start[2])) return -1;
    if (n == 5 || start[3] == ' ') return (start[0] - '0') * 100 + (start[1] - '0') * 10 + (start[2] - '0');
    if (start[3] != '-') return -1;
    *scan += static_cast<int>(n);
  }
}

}  // namespace

int smtp_Response(int i, int timeout_s, int code) {
  rcvLength = 0;
  rcvBuffer[0] = '\0';
  int scan = 0;
  int got = 0;
  while (got == 0) {
    const int before = rcvLength;
    if (ReceiveData(i, timeout_s) != 0) break;
    if (memchr(rcvBuffer + before, '\0', static_cast<size_t>(rcvLength - before)) != nullptr) {
      smtp_trace(i, "smtp_Response - NUL in the reply\r\n");
      break;
    }
    got = scan_lines(&scan);
    if (got < 0) {
      got = 0;
      break;
    }
  }
  if (rcvLength > 0)
    smtp_trace(i, "smtp_Response - %d\r\n                                 %s\r\n", got, rcvBuffer);
  else
    smtp_trace(i, "smtp_Response - %d\r\n", got);
  return got == code && got != 0 ? 0 : -1;
}

int talix_strnicmp(const char* a, const char* b, int n) {
  for (int k = 0; k < n; ++k) {
    const int ca = toupper(static_cast<unsigned char>(a[k]));
    const int cb = toupper(static_cast<unsigned char>(b[k]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int IsKeywordSupported(const char* text, const char* keyword) {
  if (text == nullptr || keyword == nullptr) return 0;
  const size_t len = strlen(text), k = strlen(keyword);
  if (k == 0 || len <= k) return 0;
  for (size_t p = 1; p + k < len; ++p) {
    if (talix_strnicmp(text + p, keyword, static_cast<int>(k)) != 0) continue;
    const char before = text[p - 1], after = text[p + k];
    const bool b_ok = before == ' ' || before == '-' || before == '=';
    const bool a_ok = after == ' ' || after == '=' || (after == '\r' && text[p + k + 1] == '\n');
    if (b_ok && a_ok) return 1;
  }
  return 0;
}
