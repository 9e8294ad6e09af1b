// The e-mail queue vm_q: command 0xAD turns its elements into one entry at the tail, the
// e-mail thread sends the entry at the head every 100 ms while the board is quiet, retries
// a broken connection twice, deletes the message afterwards when asked (event 0xA9), and
// command 0xAE sets the board-wide sender. The console prints the queue ("ums") and queues
// test mails to where the last command 0xAD sent its mail.
//
// The e-mail thread sleeps while the ring is empty: a new entry and the thread's stop post
// its wake-up, and a sleep ends after kIdleWaitMs anyway (a lost post costs no more).
//
// Threads: the handlers run in the main thread, process_email_send in the e-mail thread,
// the prints and the test mails in the console's. head and tail are atomics; head has one
// writer, tail is advanced under g_mtxVmq, as are the slot contents the console reads. Element values are bounded by
// the element (decisions: a fixed-size value of the wrong length counts as absent); texts
// are cut to their fields, and control bytes in them become blanks before they can reach
// a mail header or an SMTP command.
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "console/mtprint.h"
#include "delivery/charset.h"
#include "delivery/delivery.h"
#include "delivery/email.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/threadname.h"
#include "platform/timebase.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

vm_queue vm_q;
std::mutex g_mtxVmq;
char g_sndemail[40];
char g_domain_name[32];
std::mutex g_mtxSender;

namespace {

constexpr u16 NATION_US = 0x1FFF;
constexpr int kPassMs = 100;
constexpr unsigned kIdleWaitMs = 1000;  // longest sleep on an empty ring
constexpr size_t kStack = 0x30000;
constexpr int kSchedParam = 6;
constexpr int kMinIdle = 6;  // channels that must be idle before a mail goes out
constexpr int kMaxRetry = 2;

pthread_t g_tidVmsgQ;
bool g_vmsgQCreated = false;  // main thread only
std::atomic<u8> g_vmsgQStop{0};
std::atomic<int> g_vmqWake{-1};  // posted by a new entry and by the stop

long tick() { return static_cast<long>(vm_timer_ticks.load()); }

// The value of element `tag` when it has exactly `want` bytes, else null.
const u8* fixed(const u8* ies, u16 len, u8 tag, u8 want) {
  const u8* e = search_ie(ies, tag, len);
  return e != nullptr && e[1] == want ? e + 2 : nullptr;
}
u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Control bytes would end a header line or an SMTP command early.
void blank_controls(char* s) {
  for (; *s; ++s)
    if (static_cast<u8>(*s) < 0x20 || *s == 0x7F) *s = ' ';
}

// Copies an element's text into a 64-byte field: at most 63 bytes, stopping at a NUL
// (stop_at_nul) or taking every byte; the result is terminated. Absent: field untouched.
bool take_text(const u8* ies, u16 len, u8 tag, char* field, bool stop_at_nul, bool keep_controls = false) {
  const u8* e = search_ie(ies, tag, len);
  if (e == nullptr) return false;
  size_t n = e[1] < VMSG_TEXT - 1 ? e[1] : VMSG_TEXT - 1;
  if (stop_at_nul) n = strnlen(reinterpret_cast<const char*>(e + 2), n);
  memcpy(field, e + 2, n);
  field[n] = '\0';
  if (!keep_controls) blank_controls(field);
  return true;
}

// "(" name ")" of at most 61 characters.
void take_name(const u8* ies, u16 len, u8 tag, char* field) {
  const u8* e = search_ie(ies, tag, len);
  if (e == nullptr || e[1] == 0) return;
  size_t n = strnlen(reinterpret_cast<const char*>(e + 2), e[1] < 61 ? e[1] : 61);
  field[0] = '(';
  memcpy(field + 1, e + 2, n);
  field[n + 1] = ')';
  field[n + 2] = '\0';
  blank_controls(field);
}

void two_digits(char* out, u8 v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
  out[2] = '\0';
}

// Sender of command 0xAD: element 0x34, else 0x1F, else the nation's placeholder.
void take_sender(const u8* ies, u16 len, vmsg_entry& m) {
  snprintf(m.snd.email, sizeof m.snd.email, "%s", placeholder_email(g_nation));
  snprintf(m.snd.domain, sizeof m.snd.domain, "%s", placeholder_domain(g_nation));
  const u8* e = search_ie(ies, 0x34, len);
  if (e == nullptr) e = search_ie(ies, 0x1F, len);
  if (e == nullptr || e[1] == 0) return;
  const char* v = reinterpret_cast<const char*>(e + 2);
  const size_t n = strnlen(v, e[1] < VMSG_TEXT - 1 ? e[1] : VMSG_TEXT - 1);
  const char* at = static_cast<const char*>(memchr(v, '@', n));
  if (at == nullptr || v[0] == '\0') return;
  memcpy(m.snd.email, v, n);
  m.snd.email[n] = '\0';
  blank_controls(m.snd.email);
  snprintf(m.snd.domain, sizeof m.snd.domain, "%.*s", static_cast<int>(v + n - at - 1), at + 1);
  blank_controls(m.snd.domain);
}

void sender_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sender_trace(const char* format, ...) {
  if (!tr1_Flag) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  mt_printf("%s", line);
}

bool outside_subnet(u32 server_host_order) {
  const u32 mask = ntohl(g_netmask.load());
  return (server_host_order & mask) != (ntohl(g_local_ip.load()) & mask);
}

void* vmsg_q_check_thread(void*) {
  setthreadname("vmsg_q_check_thread");
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);  // a closed connection gives EPIPE, not the end
  while (!g_vmsgQStop) {
    process_email_send();
    // An entry left (the channels are busy, a retry): the next look in 100 ms as ever.
    if (vm_q.head.load(std::memory_order_relaxed) != vm_q.tail.load(std::memory_order_acquire))
      cam_sleep(kPassMs);
    else
      wake_wait(g_vmqWake, kIdleWaitMs, kPassMs);
  }
  delthreadname(0);
  return nullptr;
}

const char* sec_label(u8 type) {
  switch (type) {
    case SEC_SSL: return "SSL";
    case SEC_STARTTLS: return "TLS";
    default: return "no-security";
  }
}

const char* or_null(const char* s) { return s[0] ? s : "NULL"; }

constexpr vmsg_date kDefaultDate = {1, 6, 6, 4};
constexpr vmsg_time kDefaultTime = {1, 6, 6, 0};

// The system name when the command names none: by the system kind (null: not given), and
// the Dru system's own.
void default_system(vmsg_entry& m, const u8* kind) {
  const char* name = "Talix-Ko";
  if (kind != nullptr) {
    if (kind[0] == 0x10) name = "Talix-Ko100";
    else if (kind[0] == 0x11) name = "Talix-Ko300";
  }
  if (g_oSystem == 9) name = "Dru800 Nolb";
  snprintf(m.addr.system, sizeof m.addr.system, "%s", name);
}

void default_gmt(vmsg_entry& m) {
  snprintf(m.gmt.sign, sizeof m.gmt.sign, "+");
  snprintf(m.gmt.hh, sizeof m.gmt.hh, "00");
  snprintf(m.gmt.mm, sizeof m.gmt.mm, "00");
}

// Where the last e-mail command sent its mail: the console's test mails go there too.
// Written by the main thread, read by the console's.
struct mail_destination {
  bool set;
  sockaddr_in server;
  u32 dns_server;
  char email_server_name[VMSG_TEXT];
  char usr_id[VMSG_TEXT];
  char to[VMSG_TEXT];
};
mail_destination g_lastDest;
std::mutex g_mtxLastDest;

void keep_destination(const vmsg_entry& m) {
  std::lock_guard<std::mutex> lock(g_mtxLastDest);
  g_lastDest.set = true;
  g_lastDest.server = m.server;
  g_lastDest.dns_server = m.addr.dns_server;
  memcpy(g_lastDest.email_server_name, m.addr.email_server_name, VMSG_TEXT);
  memcpy(g_lastDest.usr_id, m.addr.usr_id, VMSG_TEXT);
  memcpy(g_lastDest.to, m.addr.to, VMSG_TEXT);
}

}  // namespace

const char* placeholder_email(u16 nation) {
  return nation == NATION_US ? "voicemail@us.example.com" : "voicemail@example.com";
}
const char* placeholder_domain(u16 nation) { return nation == NATION_US ? "us.example.com" : "example.com"; }

void cam_sleep(int ms) {
  if (ms > 0) msleep(static_cast<unsigned>(ms));
}

// ---- the ring -----------------------------------------------------------------------------

void init_processed_vmsg_q(int i) {
  std::lock_guard<std::mutex> lock(g_mtxVmq);
  vmsg_entry& m = vm_q.msg[i];
  memset(&m, 0, sizeof m);
  m.hSocket = -1;
  m.mfile.usr.fd = -1;
  m.mfile.pre.fd = -1;
}

void init_vm_q(void) {
  {
    std::lock_guard<std::mutex> lock(g_mtxVmq);
    memset(vm_q.msg, 0, sizeof vm_q.msg);
  }
  vm_q.head = 0;
  vm_q.tail = 0;
}

int voice_message_queue(const vmsg_entry& entry) {
  // The main thread's command and the console's test mails both append: one at a time.
  std::lock_guard<std::mutex> lock(g_mtxVmq);
  const u32 t = vm_q.tail.load(std::memory_order_relaxed);
  if (vm_q_next(t) == vm_q.head.load(std::memory_order_acquire)) return -1;
  vm_q.msg[t] = entry;
  vm_q.tail.store(vm_q_next(t), std::memory_order_release);
  wake_post(g_vmqWake);
  return 0;
}

// ---- command 0xAD -----------------------------------------------------------------------

int sorn_ums_send_msg(int ch, const u8* cmd) {
  if (cmd == nullptr) return -1;
  const u16 body_len = be16(cmd + 1);
  const u8* body = cmd + 3;
  if (body_len < 3) {
    sender_trace("\r\n%06ld smtp-h%04d> no message number\r\n", tick(), ch);
    return -1;
  }
  const u8* ies = body + 3;
  const u16 len = static_cast<u16>(body_len - 3);

  vmsg_entry m{};
  m.minfo.ch = static_cast<u8>(ch);
  m.hSocket = -1;
  m.mfile.usr.fd = -1;
  m.mfile.pre.fd = -1;
  m.minfo.msg_no = be16(body + 1);

  if (const u8* v = fixed(ies, len, 0x01, 6)) {
    m.sta.pcallee = be16(v);
    m.sta.callee = be32(v + 2);
  }
  take_name(ies, len, 0x33, m.sta.callee_name);
  if (const u8* v = fixed(ies, len, 0x02, 6)) m.sta.caller = be32(v + 2);
  take_name(ies, len, 0x32, m.sta.caller_name);
  take_text(ies, len, 0x03, m.sta.cli, true);
  take_text(ies, len, 0x21, m.sta.cidname, true);
  u32 server = 0;
  if (const u8* v = fixed(ies, len, 0x08, 4)) server = be32(v);
  take_text(ies, len, 0x23, m.addr.email_server_name, false);
  if (const u8* v = fixed(ies, len, 0x24, 4)) m.addr.dns_server = be32(v);
  sender_trace("\r\n%06ld smtp-h%04d> mail_server[0x%08lx] dns_server[0x%08lx] mail_server_name[%s]\r\n", tick(), ch,
               static_cast<unsigned long>(server), static_cast<unsigned long>(m.addr.dns_server),
               m.addr.email_server_name);

  if (server == 0 && m.addr.dns_server == 0 && m.addr.email_server_name[0] == '\0') {
    sender_trace("\r\n%06ld smtp-h%04d> Wrong Mail Server Address !!\r\n", tick(), ch);
    return -1;
  }
  if (server != 0 && outside_subnet(server) && g_router_ip == 0) {
    sender_trace("\r\n%06ld NO-WAY for CSMTP : no router[0x%lx]->[0x%lx] \r\n", tick(),
                 static_cast<unsigned long>(ntohl(g_local_ip.load())), static_cast<unsigned long>(server));
    return -1;
  }

  take_text(ies, len, 0x09, m.addr.to, true);
  if (!take_text(ies, len, 0x31, m.addr.system, false)) default_system(m, fixed(ies, len, 0x0A, 1));
  take_text(ies, len, 0x30, m.addr.site, false);
  m.date = kDefaultDate;
  if (const u8* v = fixed(ies, len, 0x0B, 4)) m.date = {v[0], v[1], v[2], v[3]};
  m.time = kDefaultTime;
  if (const u8* v = fixed(ies, len, 0x0C, 3)) m.time = {v[0], v[1], v[2], 0};
  // Account and password travel base64-encoded; they keep every byte.
  take_text(ies, len, 0x12, m.addr.usr_id, false, true);
  take_text(ies, len, 0x13, m.addr.passwd, false, true);
  if (const u8* v = fixed(ies, len, 0x1C, 1)) m.minfo.inbound = v[0] > 1 ? 1 : v[0];
  m.minfo.attach = 1;
  if (const u8* v = fixed(ies, len, 0x14, 1)) m.minfo.attach = v[0];
  if (const u8* v = fixed(ies, len, 0x1A, 1); v != nullptr && m.minfo.attach != 0) m.minfo.del = v[0];
  default_gmt(m);
  if (const u8* v = fixed(ies, len, 0x17, 3)) {
    snprintf(m.gmt.sign, sizeof m.gmt.sign, "%s", v[0] == 0 ? "-" : "+");
    two_digits(m.gmt.hh, v[1]);
    two_digits(m.gmt.mm, v[2]);
  }
  u16 port = 25;
  if (const u8* v = fixed(ies, len, 0x18, 2)) port = be16(v);

  take_sender(ies, len, m);

  if (const u8* v = fixed(ies, len, 0x1D, 1)) m.tls.m_type = v[0];
  if (const u8* v = fixed(ies, len, 0x1E, 2)) port = be16(v);
  if (const u8* v = fixed(ies, len, 0x22, 1)) m.time.ampm = v[0] > 1 ? 1 : v[0];
  m.server.sin_family = AF_INET;
  m.server.sin_port = htons(port);
  m.server.sin_addr.s_addr = htonl(server);
  keep_destination(m);

  if (voice_message_queue(m) != 0) {
    printf(" > error code#%d, %s\r\n", 1, "ecode");
    sender_trace("\r\n%06ld smtp-h%04d> voice message queueing failed!! : queue full \r\n", tick(), ch);
    return -1;
  }
  if (tr1_Flag) {
    sender_trace("\r\n%06ld smtp-h%04d> show queued voice message information.\r\n", tick(), ch);
    const u32 t = vm_q.tail;
    vm_q_print_in_detail(static_cast<int>(t == 0 ? VM_Q_SIZE - 1 : t - 1));
  }
  return 0;
}

// ---- console test mails ------------------------------------------------------------------

int vsf_smtp_test(int msg_no, int security, int attach, int iter, const char* pwd) {
  vmsg_entry m{};
  {
    std::lock_guard<std::mutex> lock(g_mtxLastDest);
    if (!g_lastDest.set) {
      mt_printf(">TLS TEST!! no mail server yet: it comes with the first e-mail command\r\n");
      return -1;
    }
    m.server = g_lastDest.server;
    m.addr.dns_server = g_lastDest.dns_server;
    memcpy(m.addr.email_server_name, g_lastDest.email_server_name, VMSG_TEXT);
    memcpy(m.addr.usr_id, g_lastDest.usr_id, VMSG_TEXT);
    memcpy(m.addr.to, g_lastDest.to, VMSG_TEXT);
  }
  mt_printf(">TLS TEST!! security[%d], msg[%d], attach[%d], iter[%d]\r\n", security, msg_no, attach, iter);
  m.hSocket = -1;
  m.mfile.usr.fd = -1;
  m.mfile.pre.fd = -1;
  m.minfo.msg_no = static_cast<u16>(msg_no);
  m.minfo.attach = static_cast<u8>(attach);
  m.tls.m_type = static_cast<u8>(security);
  snprintf(m.addr.passwd, sizeof m.addr.passwd, "%s", pwd != nullptr ? pwd : "");
  snprintf(m.snd.email, sizeof m.snd.email, "%s", placeholder_email(g_nation));
  snprintf(m.snd.domain, sizeof m.snd.domain, "%s", placeholder_domain(g_nation));
  default_system(m, nullptr);
  m.date = kDefaultDate;
  m.time = kDefaultTime;
  default_gmt(m);
  int queued = 0;
  for (; queued < iter; ++queued) {
    if (voice_message_queue(m) != 0) {
      mt_printf(">TLS TEST!! queue full: %d of %d queued\r\n", queued, iter);
      break;
    }
  }
  return queued;
}

// ---- command 0xAE ------------------------------------------------------------------------

int sorn_ums_change_sender_addr(int, const u8* cmd) {
  if (cmd == nullptr) return -1;
  const u16 body_len = be16(cmd + 1);
  const u16 len = body_len >= 2 ? static_cast<u16>(body_len - 2) : 0;
  const u8* e = search_ie(cmd + 3, 0x11, len);
  std::lock_guard<std::mutex> lock(g_mtxSender);
  auto placeholder = [] {
    snprintf(g_sndemail, sizeof g_sndemail, "%s", placeholder_email(0));
    snprintf(g_domain_name, sizeof g_domain_name, "%s", placeholder_domain(0));
  };
  if (e == nullptr) {
    placeholder();
  } else {
    const char* v = reinterpret_cast<const char*>(e + 2);
    const size_t vlen = e[1];
    const size_t cap = vlen < sizeof g_sndemail - 1 ? vlen : sizeof g_sndemail - 1;
    size_t n = strnlen(v, cap);
    // A value is expected to carry its own NUL: one that fills its length without one
    // loses its last byte to the terminator.
    if (n == vlen && n > 0) --n;
    memcpy(g_sndemail, v, n);
    g_sndemail[n] = '\0';
    blank_controls(g_sndemail);
    const char* at = static_cast<const char*>(memchr(v, '@', vlen));
    if (at == nullptr || vlen == 0 || v[0] == '\0') {
      placeholder();
    } else {
      const size_t rest = strnlen(at + 1, static_cast<size_t>(v + vlen - at - 1));
      snprintf(g_domain_name, sizeof g_domain_name, "%.*s", static_cast<int>(rest), at + 1);
      blank_controls(g_domain_name);
    }
  }
  if (tr1_Flag)
    mt_printf("%06ld change> sender e-mail addr[%s], domain_name[%s]\r\n", tick(), g_sndemail, g_domain_name);
  return 0;
}

// ---- the e-mail thread -------------------------------------------------------------------

int create_thread_for_vmsg_q(int) {
  if (g_vmsgQCreated) {
    puts("smtp> vmsg_q thread already created!!\r");
    return -1;
  }
  init_vm_q();  // before the thread exists: the ring is empty when it starts
  g_vmsgQStop = 0;
  if (g_vmqWake < 0) g_vmqWake = wake_open();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  sched_param sp{};
  sp.sched_priority = kSchedParam;
  pthread_attr_setschedparam(&attr, &sp);  // no policy: the default one decides
  const int rc = host_thread_create(&g_tidVmsgQ, &attr, vmsg_q_check_thread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    puts("smtp> create vmsg_q thread failed!!\r");
    return -1;
  }
  g_vmsgQCreated = true;
  return 0;
}

void vmsg_q_thread_stop(void) {
  if (!g_vmsgQCreated) return;
  g_vmsgQStop = 1;
  wake_post(g_vmqWake);
  pthread_join(g_tidVmsgQ, nullptr);
  g_vmsgQCreated = false;
}

void process_email_send(void) {
  if (is_VmFileProcess() == 1 || g_bDownloading) return;
  const u32 head = vm_q.head.load(std::memory_order_relaxed);
  if (head == vm_q.tail.load(std::memory_order_acquire)) return;
  if (how_many_idle_ch() < kMinIdle) return;
  const int i = static_cast<int>(head);
  vmsg_entry& m = vm_q.msg[i];

  const int r = email_send(i);
  if (r >= 0) {
    m.minfo.sent = 1;
    csmtp_check_delete_option(i);
  }
  if (tr1_Flag)
    mt_printf("%06ld smtp-h%04d> e-mail sent: %s,  delete option: %d, msg#: %d\r\n", tick(), i,
              r >= 0 ? "success" : "failed", m.minfo.del, m.minfo.msg_no);
  if (r == -2 && m.retry < kMaxRetry) {
    ++m.retry;
    return;
  }
  init_processed_vmsg_q(i);
  vm_q.head.store(vm_q_next(head), std::memory_order_release);

  if (g_bset_callid == 0 || g_bset_cadence == 0) {
    mt_printf("%06ld smtp-h> REGISTRATION ERROR - INIT VM_Q!!\r\n", tick());
    // Only the head moves: the main thread alone writes tail.
    vm_q.head.store(vm_q.tail.load(std::memory_order_acquire), std::memory_order_release);
  }
}

// ---- delete after send ---------------------------------------------------------------

int csmtp_send_delete_event(int ch, u16 msg_no, u16 pcallee) {
  const u8 body[5] = {0x01, static_cast<u8>(msg_no >> 8), static_cast<u8>(msg_no), static_cast<u8>(pcallee >> 8),
                      static_cast<u8>(pcallee)};
  return send_event_to_kebo(ch, 0xA9, sizeof body, body);
}

void csmtp_check_delete_option(int i) {
  vmsg_entry& m = vm_q.msg[i];
  if (m.minfo.attach != 1 || m.minfo.del != 1 || m.minfo.sent != 1) return;
  if (m.minfo.cut) {
    smtp_trace(i, "#%d kept: its attachment was cut short\r\n", m.minfo.msg_no);
    return;
  }
  if (strcmp(m.mfile.pre.name, "empty") != 0 && m.mfile.pre.name[0] != '\0') {
    VmFileRemove(m.mfile.pre.name);
    smtp_trace(i, "pre - %s : removed\r\n", m.mfile.pre.name);
  }
  VmFileRemove(m.mfile.usr.name);
  smtp_trace(i, "usr - %s : removed\r\n", m.mfile.usr.name);
  csmtp_send_delete_event(m.minfo.ch, m.minfo.msg_no, m.sta.pcallee);
}

// ---- console -------------------------------------------------------------------------

void ShowUmsChanStatus(void) { vm_q_print(); }

void vm_q_print(void) {
  if (!tr1_Flag) return;
  const u32 h = vm_q.head.load(std::memory_order_acquire);
  const u32 t = vm_q.tail.load(std::memory_order_acquire);
  if (h == t) {
    mt_printf("smtp> no messages in vm_q(h:%d, t:%d)\r\n", h, t);
    return;
  }
  mt_printf("smtp> messages in vm_q(h:%d, t:%d)\r\n", h, t);
  for (u32 i = h; i != t; i = vm_q_next(i)) {
    vm_q_print_in_detail(static_cast<int>(i));
    cam_sleep(50);
  }
}

void vm_q_print_in_detail(int i) {
  if (i < 0 || i >= VM_Q_SIZE) return;
  char from[VMSG_TEXT];
  {
    std::lock_guard<std::mutex> lock(g_mtxSender);
    snprintf(from, sizeof from, "%s", g_sndemail);
  }
  std::lock_guard<std::mutex> lock(g_mtxVmq);
  const vmsg_entry& m = vm_q.msg[i];
  const u32 ip = ntohl(m.server.sin_addr.s_addr);
  const u32 dns = m.addr.dns_server;
  mt_printf("vm_q.msg[%d].hSocket           = %d\r\n", i, m.hSocket);
  mt_printf("vm_q.msg[%d].server.ip...      = %d.%d.%d.%d  port = %d\r\n", i, ip >> 24, ip >> 16 & 0xFF, ip >> 8 & 0xFF,
            ip & 0xFF, ntohs(m.server.sin_port));
  mt_printf("vm_q.msg[%d].DNS server IP     = %d.%d.%d.%d  email_server_name = [%s]\r\n", i, dns >> 24,
            dns >> 16 & 0xFF, dns >> 8 & 0xFF, dns & 0xFF, m.addr.email_server_name);
  mt_printf("\r\n");
  mt_printf("vm_q.msg[%d].addr.system       = %s\r\n", i, m.addr.system);
  mt_printf("vm_q.msg[%d].addr.from         = [%s]\r\n", i, m.snd.email[0] ? m.snd.email : from);
  mt_printf("vm_q.msg[%d].addr.to           = [%s]\r\n", i, m.addr.to);
  // The password is never shown.
  mt_printf("vm_q.msg[%d].addr.usr_id       = [%s]  passwd = [%s]\r\n", i, or_null(m.addr.usr_id),
            m.addr.passwd[0] ? "********" : "NULL");
  mt_printf("\r\n");
  mt_printf("vm_q.msg[%d].minfo.msg_no      = %d, ch = %d\r\n", i, m.minfo.msg_no, m.minfo.ch);
  mt_printf("vm_q.msg[%d].minfo.attach      = %d, del = %d, inbound = %d\r\n", i, m.minfo.attach, m.minfo.del,
            m.minfo.inbound);
  mt_printf("\r\n");
  mt_printf("vm_q.msg[%d].sta.pcallee       = 0x%08X\r\n", i, m.sta.pcallee);
  mt_printf("vm_q.msg[%d].sta.callee        = 0x%08X\r\n", i, m.sta.callee);
  mt_printf("vm_q.msg[%d].sta.caller        = 0x%08X\r\n", i, m.sta.caller);
  mt_printf("vm_q.msg[%d].sta.cli           = [%s]\r\n", i, m.sta.cli[0] ? conv_str_utf8(m.sta.cli).buf : "NULL");
  mt_printf("vm_q.msg[%d].sta.cidname       = [%s]\r\n", i,
            m.sta.cidname[0] ? conv_str_utf8(m.sta.cidname).buf : "NULL");
  mt_printf("\r\n");
  mt_printf("vm_q.msg[%d].date.day          = %d, month=%d, year=%d, wday=%d\r\n", i, m.date.day, m.date.month,
            m.date.year, m.date.wday);
  mt_printf("vm_q.msg[%d].time.hour         = %d, min=%d, sec=%d, ampm=%d\r\n", i, m.time.hour, m.time.min,
            m.time.sec, m.time.ampm);
  mt_printf("vm_q.msg[%d].gmt.hh            = %s, gmt.mm=%s, gmt.sign=%s\r\n", i, m.gmt.hh, m.gmt.mm, m.gmt.sign);
  mt_printf("vm_q.msg[%d].snd.email         = [%s]\r\n", i, m.snd.email);
  mt_printf("vm_q.msg[%d].snd.domain        = [%s]\r\n", i, m.snd.domain);
  mt_printf("vm_q.msg[%d].tls.m_type        = %s\r\n", i, sec_label(m.tls.m_type));
  mt_printf("\r\n\r\n");
}
