// The line monitor and the remote console (lmon.h).
//
// LMON_Task's pass never waits: a non-blocking accept, the line check and its events, at
// most 7 texts per print channel and one character per input channel (a login from another
// address than the one kept writes that address, a small file and its syncs, in the pass).
// While output flows the next pass follows 1 ms later. Otherwise the monitor sleeps in one
// poll until there is something to move: a text queued or a channel moved (the monitor's
// wake-up, which the print queues and the event queue post), a key on a line that an input
// channel reads, a client at the listening socket, a remote line's peer gone; at most
// kIdleWaitMs, which bounds a lost post, and no later than the next try to listen. A line
// whose descriptor is unknown, or a wake-up by a descriptor that the pass then found
// nothing on, falls back to the sleeps of a pass that only looks: 1 ms while somebody works
// in the command loop, else 5 ms.
//
// The records and the channel moves belong to LMON_Task alone. A login thread reads its
// line directly, sleeping in a poll on the line's descriptor between keys, and reports
// through the event queue; it ends by itself after its event, or when LMON_Task sets its
// stop flag and posts its wake-up (a lost line, a new service instance). Stopping is a
// flag and a join: a thread is never cancelled in the middle of a UART read.
//
// The login line of a client is judged lost when its socket has no peer, when the peer has
// closed (a peek finds the end of the stream), or when it fails. A client refused or timed
// out has its line closed at once; the record is freed on the next pass without touching
// the closed socket again (its number may already belong to someone else).
//
// Who gets the line, whatever any number of addresses do (platform/doorguard.h):
//   - the address that logged in last takes it at its next try from a client without the
//     password (ended without a word), unless its own bar below holds it back; nobody
//     takes the line from its clients, which the login's own minute bounds. The address is
//     kept across a restart or a power cycle in LM_LAST_LOGIN_PATH (platform/doormemo.h),
//     written when another address logs in; a record found broken gives nobody that place;
//   - every other address waits its turn by least use: first the one that has held the
//     line least (each connection's time on it, at least 1 s, remembered 10 minutes after
//     its last client left; a login forgives it), among equals the one that first asked
//     earliest (a connection closed at once starts its ask, which keeps its place while
//     the address tries again within 10 s): the line, when free, is kept for the address
//     that is next, and a client without the password gives way to it once it has held the
//     line 15 s. So an address that has not held the line and keeps trying gets it within
//     15 s for the holder and, for each address that asked before it and has not held the
//     line either, 15 s more and the time that address takes to try again (at most 10 s),
//     plus what the address that logged in last holds meanwhile and the time to its own
//     next try: about one turn, however many addresses that have held the line take turns;
//   - what a client did without the password bars its address afterwards, whoever ended
//     the connection: as long as it held the line (less 2 s) and 12 s per refused password,
//     every password the client had sent before it ended judged and counted.
// A client that gave the password keeps the line. The take-over and the login settle the
// client's state in one step (TcpLine::login), so a client whose right password has just
// been taken is never ended, and one being ended takes no password. 256 addresses are
// remembered besides the one that logged in last; beyond them, an address pushed out of the
// table comes back as new, and while more than 256 addresses that have not held the line
// ask, one beyond them gets it only at a try that finds room. The listening socket is watched in the monitor's poll and every connection
// is taken at once and judged (a pass for each, about 4000 a second on an idle development
// machine; the listen queue of 64 only bridges the passes, and attempts faster than the
// passes overflow it and are dropped by the kernel), so the board sees every try. Sends to
// a client never wait: its socket is non-blocking.
//
// A reboot ends the process; the host first waits (bounded) until the monitor has written
// what the print channels hold, so that the board's last lines reach the console.
#include "console/lmon.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>

#include "console/commline.h"
#include "console/lineif.h"
#include "console/maint.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/doorguard.h"
#include "platform/doormemo.h"
#include "platform/threadname.h"
#include "platform/timebase.h"
#include "platform/vmdata.h"

TcpLine g_TcpLine[LM_TCP_LINES];

namespace {

constexpr u16 kSvcSocket = 0xFFFF;        // event socket of the UART service instance
constexpr u64 kRebindUsec = 5000000;      // between two tries to listen
constexpr int kIdleSleepMs = 5;
constexpr int kBusySleepMs = 1;
constexpr unsigned kIdleWaitMs = 1000;    // longest sleep with nothing to move
constexpr size_t kMaxWatched = 1 + 1 + LI_CHANNELS + LM_TCP_LINES;

const char szTcpTrcNewPage[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\r";
static_assert(sizeof szTcpTrcNewPage == 27, "25 LF and one CR");
const char szTcpTrcWelcome[] = "- Welcome to %s, remote maintenance\n\r";
const char szTcpTrcPromptPass[] = "\n\rTCP_PASS : ";
const char szTcpTrcAccept[] = "\n\r\a\a\aOK! You are accepted!\n\r";
const char szTcpTrcPermitErr[] = "\n\r\a\a\aSorry! You are not permitted. Bye...";
const char szSvcTrcState[] =
    "\n\r\a\a\a### The maintenance console was changed to remote tcp mode!\n\t";
const char szSvcTrcGreeting[] =
    "\n\r\a\a\aEnter password to interrupt the remote tcp maintenance...";
const char szSvcTrcPromptPass[] = "\n\rSVC_PASS : ";
const char szSvcTrcAccept[] = "\n\r\a\a\aOK! TCP maintenance has been halted!\n\r";
const char szSvcTrcTcpHalt[] =
    "\n\r\a\a\a!!! WARNNING !!!!\n\r       Supervisor console want to connect! Bye...";
const char szTcpLineError[] = "\n\r\a\a\aSorry! Line allocation error. Bye...";
const char szTcpPortOverflow[] = "\n\r\a\a\aSorry! Port overflow error. Bye...";

int qTcpLineEvent = -1;
long qTypeTcpLineEvent;
int qPhyLinkCheck = -1;
long qTypePhyLinkCheck;

// LMON_Task's own state.
int g_listen = -1;
int g_clients;               // connected TCP clients (0 or 1)
TcpLine* g_svc;              // the UART service instance, or null

std::atomic<int> loop_pid{0};
std::atomic<bool> g_initialized{false};
std::atomic<int> g_loopCounter{0};
std::atomic<u32> g_printPasses{0};  // drains done by LMON_Task (it writes; a reboot reads)
thread_local bool t_isMonitor = false;

// A line that ended with CR: an LF or NUL right after it is the same line end (telnet
// sends CR LF or CR NUL). Per line; written by the line's one reader.
std::atomic<u8> g_crEnded[COMM_FIRST_USER_LINE + COMM_USER_LINES];

// The stop flag and wake-up of the login thread that runs on this thread, null and -1
// elsewhere.
thread_local const std::atomic<bool>* t_stop = nullptr;
thread_local int t_wake = -1;
// When the client of the login thread that runs on this thread connected, null elsewhere.
thread_local const i32* t_connected = nullptr;

// What the addresses did at the line. LMON_Task's.
DoorGuard g_door = [] {
  DoorGuard g;
  door_init(g, LM_SHARE_MS, LM_FREE_MS, LM_ASK_MS);
  return g;
}();
u32 g_acceptedPeer;  // the address of the client lm_GetClient returned last
u32 g_keptLogin;     // the address LM_LAST_LOGIN_PATH holds, 0 none

u64 steady_ms() { return host_steady_usec() / 1000u; }

// The login's clock: 10 ms ticks of the steady clock, wrapping in 32 bits as the time of
// day's 10 ms clock does, so that setting the board's time never stretches a login.
i32 steady_ticks() { return static_cast<i32>(static_cast<u32>(host_steady_usec() / 10000u)); }
bool ticks_past(i32 start, i32 span) {
  return static_cast<i32>(static_cast<u32>(steady_ticks()) - static_cast<u32>(start)) > span;
}
bool g_tookClient;  // lm_GetClient accepted a connection (served or closed): the pass moved

struct EventMsg {
  long mtype;
  u32 value;  // socket << 16 | code
};

void put_text(int line, const char* text) {
  COMM_Put_String(line, text, static_cast<int>(strlen(text)));
}

void send_text(int socket, const char* text) {
  vm_DataSend(socket, text, static_cast<int>(strlen(text)), 0);
}

// Posts a login thread's event; waits for room, unless told to stop.
void post_event(u16 socket, u16 code) {
  EventMsg m{qTypeTcpLineEvent, static_cast<u32>(socket) << 16 | code};
  while (host_msgsnd(qTcpLineEvent, &m, sizeof m.value, IPC_NOWAIT) != 0) {
    if (errno != EAGAIN || (t_stop != nullptr && t_stop->load())) return;
    vm_DataSleep(1);
  }
}

bool stopping() { return t_stop != nullptr && t_stop->load(); }

// Sleeps until a key may have come on the line, the login thread is told to stop, or one
// of the line's 60 s limits (since the last key, since the connection) is near; at most
// kIdleWaitMs. A line whose descriptor is not known is looked
// at again after 1 ms. True when the line's descriptor ended the sleep.
bool key_wait(int line, i32 start) {
  const int fd = COMM_Line_Fd(line);
  if (fd < 0 || COMM_Line_Held(line)) {
    vm_DataSleep(1);
    return false;
  }
  u64 ms = kIdleWaitMs;
  // Ticks left until `from` + `ticks`; the sleep ends then (10 ms once it has passed).
  auto until = [&](i32 from, int ticks) {
    const i32 left = static_cast<i32>(static_cast<u32>(from) + static_cast<u32>(ticks) - static_cast<u32>(steady_ticks()));
    ms = left <= 0 ? 10 : std::min<u64>(ms, static_cast<u64>(left) * 10 + 10);
  };
  if (line != 0) until(start, LM_KEY_TIMEOUT);
  if (t_connected != nullptr) until(*t_connected, LM_LOGIN_TIMEOUT);
  if (t_wake < 0) {  // no wake-up: the stop must not wait for a long sleep
    vm_DataSleep(1);
    return false;
  }
  pollfd p[2] = {{fd, POLLIN, 0}, {t_wake, POLLIN, 0}};
  if (host_wait_poll(p, 2, ms * 1000) <= 0) return false;
  if (p[1].revents & POLLIN) wake_take(t_wake);
  return p[0].revents != 0;
}

// The login of a client line; the event code that ends it (0 when told to stop).
u16 client_login(TcpLine* r) {
  ParArgs* args = new ParArgs;
  put_text(r->comm_line, szTcpTrcNewPage);
  char welcome[96];
  snprintf(welcome, sizeof welcome, szTcpTrcWelcome, g_ascUtilName);
  put_text(r->comm_line, welcome);
  u16 code = 0;
  // Told to stop, the thread still judges the lines the client had sent (lm_GetArguments
  // gives them before -4), at most as many as its tries: a refusal counts however the
  // client ended, four guesses and a close in one write as four.
  int after_stop = 0;
  for (int fails = 0; code == 0;) {
    if (stopping() && after_stop++ >= LM_MAX_TRIES) break;
    put_text(r->comm_line, szTcpTrcPromptPass);
    int rc = lm_GetArguments(r->comm_line, 1, 1, args);
    if (rc == -4 && stopping()) break;
    if (rc == -4) code = LM_EVT_LINE_ERROR;
    else if (rc == -5) code = LM_EVT_TIMEOUT;
    else if (rc != 0) continue;
    else if (args->argc > 0 && (strncmp(args->argv[0], "rtolvek", 7) == 0 ||
                                strncmp(args->argv[0], "cauuzyidksww", 12) == 0)) {
      // Taken only while nobody is ending the client; from then on nobody takes the line
      // over, also while the event is on its way.
      u8 waiting = LM_LOGIN_WAITING;
      if (!r->login.compare_exchange_strong(waiting, LM_LOGIN_ACCEPTED)) break;
      put_text(r->comm_line, szTcpTrcAccept);
      code = LM_EVT_ACCEPTED;
    } else {
      r->wrong = ++fails;  // before the answer: a refusal answered is always counted
      if (fails >= LM_MAX_TRIES) {
        put_text(r->comm_line, szTcpTrcPermitErr);
        code = LM_EVT_REFUSED;
      }
    }
  }
  delete args;
  return code;
}

// The service instance on the UART: waits for the stop code (0 when told to stop).
u16 service_login() {
  ParArgs* args = new ParArgs;
  put_text(0, szSvcTrcState);
  COMM_Reset_Receiver(0);
  put_text(0, szSvcTrcGreeting);
  u16 code = 0;
  while (code == 0 && !stopping()) {
    put_text(0, szSvcTrcPromptPass);
    int rc = lm_GetArguments(0, 1, 1, args);
    if (rc == 0 && args->argc > 0 && (strncmp(args->argv[0], "rquen", 5) == 0 ||
                                      strncmp(args->argv[0], "ysolwqxpci", 10) == 0)) {
      put_text(0, szSvcTrcAccept);
      code = LM_EVT_HALTED;
    }
  }
  delete args;
  return code;
}

void* TcpLine_Task(void* arg) {
  auto* r = static_cast<TcpLine*>(arg);
  setthreadname("TcpLine_Task");
  t_stop = &r->stop;
  t_wake = r->wake;
  if (r->socket != -1) t_connected = &r->connected;
  u16 code = r->socket == -1 ? service_login() : client_login(r);
  if (code != 0 && !stopping())
    post_event(r->socket == -1 ? kSvcSocket : static_cast<u16>(r->socket), code);
  delthreadname(0);
  return nullptr;
}

void stop_service() {
  if (g_svc == nullptr) return;
  lm_DeleteThread(g_svc);
  lm_FreeTcpLine(g_svc);
  g_svc = nullptr;
}

void lower_clients() {
  if (g_clients > 0) --g_clients;
}

// The client record that holds the line, or null.
TcpLine* line_holder() {
  for (auto& r : g_TcpLine)
    if (r.state != -1 && r.socket >= 0) return &r;
  return nullptr;
}

// The client of peer logged in: its address goes first, and is kept for the next start
// when it is another than the one kept (a write and its syncs: only on a change).
void logged_in(u32 peer, u64 now) {
  door_logged_in(g_door, peer, now);
  if (peer == 0 || peer == g_keptLogin) return;
  if (doormemo_save(LM_LAST_LOGIN_PATH, peer) == 0) g_keptLogin = peer;
  else printf("LMON: cannot keep the address that logged in last\n");
}

// A client has gone, whoever ended it, and its login thread with it: its address's
// account. One that gave the password proved it, also when it went before its event came.
void client_left(const TcpLine& r) {
  const u64 now = steady_ms();
  const bool in = r.login == LM_LOGIN_ACCEPTED;
  if (in) logged_in(r.peer, now);
  const u64 anon = in ? 0 : now - r.since_ms;
  const u64 penalty = in ? 0 : static_cast<u64>(r.wrong.load()) * LM_WRONG_MS;
  door_left(g_door, r.peer, anon, penalty, now);
}

// Ends a client without the password from now on (a right password is no longer taken);
// false when it has just given it.
bool end_login(TcpLine& r) {
  u8 waiting = LM_LOGIN_WAITING;
  return r.login.compare_exchange_strong(waiting, LM_LOGIN_ENDED) || r.login == LM_LOGIN_ENDED;
}

bool give_way(void* record) { return end_login(*static_cast<TcpLine*>(record)); }

// Frees a client's record and gives the console back, after counting what it did: its
// thread ends first, having judged what the client sent, so that every refusal is counted.
void end_client(TcpLine* r) {
  end_login(*r);
  lm_DeleteThread(r);
  client_left(*r);
  lm_RecoverToSvc(r);
  lower_clients();
}

void new_client(int fd) {
  const u64 now = steady_ms();
  TcpLine* r = lm_AllocTcpLine();
  if (r == nullptr) {
    send_text(fd, szTcpPortOverflow);
    vm_DataCloseSocket(fd);
    door_left(g_door, g_acceptedPeer, 0, 0, now);
    lower_clients();
    return;
  }
  int line = lm_MakeNewLine(fd);
  if (line < 0) {
    send_text(fd, szTcpLineError);
    vm_DataCloseSocket(fd);
    lm_FreeTcpLine(r);
    door_left(g_door, g_acceptedPeer, 0, 0, now);
    lower_clients();
    return;
  }
  r->socket = fd;
  r->connected = steady_ticks();
  r->since_ms = now;
  r->peer = g_acceptedPeer;
  r->comm_line = line;
  if (lm_CreateThread(r) < 0) {
    lm_CloseLine(line);  // closes the socket too
    lm_FreeTcpLine(r);
    door_left(g_door, g_acceptedPeer, 0, 0, now);
    lower_clients();
  }
}

int open_listener() {
  int s = vm_DataSocket();
  if (s < 0) return -1;
  int on = 1;
  // A restarted board must get its port back while old connections linger in TIME_WAIT.
  host_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  vm_DataAddr any{AF_INET, LM_TCP_PORT, 0};
  if (vm_DataBind(s, &any) < 0 || vm_DataListen(s, LM_LISTEN_BACKLOG) != 0) {
    vm_DataCloseSocket(s);
    return -1;
  }
  vm_DataFcntl(s, F_SETFL, O_NONBLOCK);
  return s;
}

// Sleeps until there is something to move (see the head of the file), at most until
// `due_usec` (host_steady_usec) when that is not 0. `quiet` tells that the last wake by a
// descriptor was followed by a pass that moved nothing.
void monitor_wait(u64 due_usec, bool& quiet) {
  pollfd fds[kMaxWatched];
  size_t n = 0;
  const int wake = LI_MonitorWake();
  bool blind = wake < 0 || quiet;
  auto watch = [&](int fd, short events) {
    for (size_t i = 0; i < n; ++i)
      if (fds[i].fd == fd) {
        fds[i].events = static_cast<short>(fds[i].events | events);
        return;
      }
    if (n < kMaxWatched) fds[n++] = pollfd{fd, events, 0};
  };
  if (wake >= 0) watch(wake, POLLIN);
  if (g_listen >= 0) watch(g_listen, POLLIN);
  for (const InpDrv& d : g_InpDrv) {
    const int line = d.line.load(std::memory_order_acquire);
    if (line == -2) continue;
    const int fd = COMM_Line_Fd(line);
    if (fd < 0 || COMM_Line_Held(line)) blind = true;
    else watch(fd, POLLIN);
  }
  // A remote line's peer that goes, also while its login thread reads the line itself.
  for (const TcpLine& r : g_TcpLine)
    if (r.state != -1 && r.socket >= 0 && !r.line_closed) watch(r.socket, POLLRDHUP);
  quiet = false;
  if (blind) {
    vm_DataSleep(mnt_getInMaintenance() ? kBusySleepMs : kIdleSleepMs);
    return;
  }
  u64 usec = static_cast<u64>(kIdleWaitMs) * 1000u;
  if (due_usec != 0) {
    const u64 now = host_steady_usec();
    usec = due_usec > now ? std::min(usec, due_usec - now) : 0;
  }
  if (host_wait_poll(fds, n, usec) <= 0) return;
  if (fds[0].revents & POLLIN) wake_take(wake);
  for (size_t i = 1; i < n; ++i)
    if (fds[i].revents != 0) quiet = true;  // cleared by a pass that moves something
}

void* LMON_Task(void*) {
  t_isMonitor = true;
  setthreadname("LMON_Task");
  lm_UpdateLoopCounter(1);
  g_listen = open_listener();
  if (g_listen < 0) printf("LMON: cannot listen on port %d\n", LM_TCP_PORT);
  u64 rebind = g_listen < 0 ? host_steady_usec() + kRebindUsec : 0;
  lm_Pid(1);
  g_initialized = true;
  bool quiet = false;
  for (;;) {
    lm_UpdateLoopCounter(1);
    if (g_listen < 0 && host_steady_usec() >= rebind) {
      g_listen = open_listener();
      rebind = g_listen < 0 ? host_steady_usec() + kRebindUsec : 0;
    }
    bool moved = false;
    if (g_listen >= 0) {
      g_tookClient = false;
      int fd = lm_GetClient(g_listen, &g_clients);
      if (fd >= 0) new_client(fd);
      // A connection closed at once moved something too: the next may wait behind it.
      moved = g_tookClient;
    }
    lm_CheckLineState();
    int wrote = LI_PrintAll();
    ++g_printPasses;
    if (LI_PutCharAll() > 0) moved = true;
    if (wrote) {
      quiet = false;
      vm_DataSleep(kBusySleepMs);
      continue;
    }
    if (moved) quiet = false;
    monitor_wait(rebind, quiet);
  }
  return nullptr;
}

// A reboot's wait for the console: until the queues of the channels that the monitor drains
// are empty and a drain has ended since (the last text taken has been written), or the
// limit. The monitor cannot wait for itself.
void drain_for_reboot(unsigned limit_ms) {
  if (!g_initialized || t_isMonitor) return;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  auto queued = [] {
    for (const PrnDrv& d : g_PrnDrv) {
      struct msqid_ds ds;
      if (d.line != -1 && d.drain && host_msgctl(d.queue_id, IPC_STAT, &ds) == 0 && ds.msg_qnum > 0)
        return true;
    }
    return false;
  };
  while (queued()) {
    if (Clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const u32 pass = g_printPasses;
  LI_WakeMonitor();  // an idle monitor makes its pass now, not at the end of its sleep
  while (g_printPasses == pass && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Adapters from the socket calls to the slots of a user line.
int ether_recv_packet(char* b, int n, void* d, CommLineOps*) { return ETHER_Recv_Packet(b, n, d); }
int ether_send_packet(const char* b, int n, void* d, CommLineOps*) {
  return ETHER_Send_Packet(b, n, d);
}
int ether_check(void* d, CommLineOps*) { return ETHER_Check_Rx_Bytes(d); }
void ether_close(void* d, CommLineOps*) { ETHER_Close(d); }

void handle_event(TcpLine* r, u16 code) {
  switch (code) {
    case LM_EVT_REFUSED:
    case LM_EVT_TIMEOUT:
      // The thread has ended with its event; join it before its line goes.
      lm_DeleteThread(r);
      lm_CloseLine(r->comm_line);
      r->line_closed = true;
      if (r->print_channel >= 0) LI_ChangePrintLine(r->print_channel, 0);
      if (r->input_channel >= 0) LI_ChangeIputLine(r->input_channel, 0);
      break;
    case LM_EVT_CONSOLE:
      LI_EnablePrintLine(LI_GetPrintLine(0), 0);
      LI_ChangePrintLine(0, r->comm_line);
      LI_ChangeIputLine(0, r->comm_line);
      r->print_channel = 0;
      r->input_channel = 0;
      break;
    case LM_EVT_PRINT1:
    case LM_EVT_PRINT1B:
      LI_ChangePrintLine(1, r->comm_line);
      r->print_channel = 1;
      LI_ChangePrintState(1, 1, 1, 0, 0);
      break;
    case LM_EVT_ACCEPTED:
      logged_in(r->peer, steady_ms());
      LI_EnablePrintLine(LI_GetPrintLine(0), 0);
      LI_ChangeAllPrintLine(r->comm_line);
      LI_ChangeIputLine(0, r->comm_line);
      r->print_channel = 0;
      r->input_channel = 0;
      stop_service();
      g_svc = lm_AllocTcpLine();
      if (g_svc != nullptr) {
        g_svc->socket = -1;
        g_svc->comm_line = 0;
        if (lm_CreateThread(g_svc) < 0) {
          lm_FreeTcpLine(g_svc);
          g_svc = nullptr;
        }
      }
      break;
    case LM_EVT_HALTED: {
      TcpLine* remote = lm_SearchTcpLineByLineId(LI_GetPrintLine(0));
      if (remote != nullptr && remote->socket != -1) put_text(remote->comm_line, szSvcTrcTcpHalt);
      stop_service();
      if (remote != nullptr && remote->socket != -1) end_client(remote);
      break;
    }
    default:  // 3-9: a lost line is found by the line check
      break;
  }
}

}  // namespace

// ---- records ------------------------------------------------------------------------------

TcpLine* lm_AllocTcpLine(void) {
  for (auto& r : g_TcpLine) {
    if (r.state != -1) continue;
    r.state = 0;
    r.socket = -1;
    r.connected = 0;
    r.peer = 0;
    r.since_ms = 0;
    r.login = LM_LOGIN_WAITING;
    r.wrong = 0;
    r.comm_line = -1;
    r.print_channel = -1;
    r.input_channel = -1;
    r.line_closed = false;
    r.stop = false;
    return &r;
  }
  return nullptr;
}

void lm_FreeTcpLine(TcpLine* r) {
  if (r == nullptr) return;
  r->state = -1;
  r->socket = -1;
  r->comm_line = -1;
  r->print_channel = -1;
  r->input_channel = -1;
  r->line_closed = false;
}

TcpLine* lm_SearchTcpLineByFd(int socket) {
  for (auto& r : g_TcpLine)
    if (r.state != -1 && r.socket == socket) return &r;
  return nullptr;
}

TcpLine* lm_SearchTcpLineByLineId(int line) {
  for (auto& r : g_TcpLine)
    if (r.state != -1 && r.comm_line == line) return &r;
  return nullptr;
}

int lm_CreateThread(TcpLine* r) {
  if (r == nullptr) return -1;
  r->stop = false;
  if (r->wake < 0) r->wake = wake_open();
  wake_take(r->wake);  // a stop of the record's last thread is not this one's
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 16384);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  int rc = host_thread_create(&r->thread, &attr, TcpLine_Task, r);
  pthread_attr_destroy(&attr);
  if (rc != 0) return -1;
  r->state = 1;
  return 1;
}

void lm_DeleteThread(TcpLine* r) {
  if (r == nullptr || r->state != 1) return;
  delthreadname(r->thread);
  r->stop = true;
  wake_post(r->wake);
  int err = pthread_join(r->thread, nullptr);
  if (err != 0)
    printf("Thread pthread_join failed, err=%d, thread=%08x\n\r", err,
           static_cast<unsigned>(r->thread));
  r->state = 0;
}

int lm_GetClient(int listen_socket, int* count) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = vm_DataAccept(listen_socket, reinterpret_cast<sockaddr*>(&peer), &len);
  if (fd < 0) return -1;
  g_tookClient = true;
  const u32 addr = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
  TcpLine* holder = line_holder();
  const u64 now = steady_ms();
  DoorHolder h{};
  if (holder != nullptr)
    h = DoorHolder{true, holder->peer, holder->login == LM_LOGIN_ACCEPTED, now - holder->since_ms, give_way, holder};
  else if (*count > 0)  // a count without a record (a client being let in) keeps the line
    h = DoorHolder{true, g_acceptedPeer, true, 0, nullptr, nullptr};
  const DoorVerdict v = door_admit(g_door, addr, h, now);
  if (v == DOOR_REFUSE) {
    vm_DataCloseSocket(fd);
    return -1;
  }
  if (v == DOOR_TAKE_OVER) end_client(holder);  // without a word, as a refused newcomer
  vm_DataFcntl(fd, F_SETFL, O_NONBLOCK);
  g_acceptedPeer = addr;
  ++*count;
  return fd;
}

int lm_MakeNewLine(int socket) {
  int line = COMM_Get_Line_Free();
  if (line < 0) return line;
  if (COMM_Open_Line_IF(line, ETHER_Recv_Char, ETHER_Send_Char, ether_recv_packet,
                        ether_send_packet, ether_check, ether_close, &socket,
                        sizeof socket) == nullptr)
    return -ENOMEM;
  g_crEnded[line] = 0;
  return line;
}

void lm_CloseLine(int line) { COMM_Close_Line_IF(line); }

void lm_RecoverToSvc(TcpLine* r) {
  if (r == nullptr) return;
  lm_DeleteThread(r);
  if (!r->line_closed) lm_CloseLine(r->comm_line);
  LI_RecoverBackupPrintLine();
  if (r->input_channel >= 0) {
    LI_ChangeIputLine(r->input_channel, 0);
    if (r->input_channel == 0) LI_ChangeInputState(0, 1, 1, 0, 0);
  }
  lm_FreeTcpLine(r);
}

namespace {

// Frees the records of remote lines that are gone: those whose line an event closed
// (`closed_only`), or also those whose peer went.
void recover_lost_lines(bool closed_only) {
  for (auto& r : g_TcpLine) {
    if (r.state == -1 || r.socket == -1) continue;
    bool lost = r.line_closed ||
                (!closed_only && (!vm_DataIsConnected(r.socket) || COMM_Recv_Bytes(r.comm_line) < 0));
    if (!lost) continue;
    const bool had_console = r.input_channel == 0;
    stop_service();
    end_client(&r);
    // The person at the UART learns that the console is back, as after the stop code.
    if (had_console) put_text(0, szSvcTrcAccept);
  }
}

void drain_line_events() {
  EventMsg m;
  while (host_msgrcv(qTcpLineEvent, &m, sizeof m.value, 0, IPC_NOWAIT | MSG_NOERROR) ==
         static_cast<ssize_t>(sizeof m.value)) {
    u16 socket = static_cast<u16>(m.value >> 16);
    u16 code = static_cast<u16>(m.value & 0xFFFF);
    TcpLine* r = lm_SearchTcpLineByFd(socket);
    if (r == nullptr && socket != kSvcSocket) break;
    if (r == nullptr && code != LM_EVT_HALTED) continue;
    handle_event(r, code);
  }
}

}  // namespace

void lm_CheckLineState(void) {
  recover_lost_lines(false);
  drain_line_events();
  // A line an event has just closed goes now, before the monitor's next poll: its socket
  // number may already be another's.
  recover_lost_lines(true);
}

// ---- login line reader and clock -------------------------------------------------------

int lm_GetArguments(int line, int mask, int lower, ParArgs* a) {
  if (a == nullptr) return -1;
  a->argc = 0;
  a->line[0] = '\0';
  for (auto& w : a->argv) w = a->line;
  par_rawreset(a);
  int n = 0;
  bool known = line >= 0 && line < static_cast<int>(std::size(g_crEnded));
  i32 start = steady_ticks();
  bool woke = false;  // the last sleep ended on the line's descriptor
  for (;;) {
    // A client's keys already sent are still taken when told to stop (they may be
    // passwords to count); the service instance stops at once.
    if (stopping() && t_connected == nullptr) return -4;
    // Keys do not hold the line: the password must come within a minute of connecting.
    if (t_connected != nullptr && ticks_past(*t_connected, LM_LOGIN_TIMEOUT)) return -5;
    char c;
    int rc = COMM_Get_Char(line, &c);
    if (rc != 1) {
      if (stopping()) return -4;
      if (line != 0 && rc < 0) return -4;
      if (line != 0 && ticks_past(start, LM_KEY_TIMEOUT)) return -5;
      // A descriptor that woke the reader without a key (a peer's end, which the monitor
      // is about to see) gets the plain look of 1 ms once, rather than a spin.
      if (woke) {
        vm_DataSleep(1);
        woke = false;
      } else {
        woke = key_wait(line, start);
      }
      continue;
    }
    start = steady_ticks();
    if (known && g_crEnded[line].exchange(0) && n == 0 && (c == '\n' || c == '\0')) continue;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && known) g_crEnded[line] = 1;
      a->line[n] = '\0';
      par_parse(a);
      put_text(line, "\n\r");
      return 0;
    }
    if (c == 8) {
      if (n > 0) {
        a->line[--n] = '\0';
        put_text(line, "\b \b");
      }
      continue;
    }
    COMM_Put_Char(line, mask && c != ' ' ? '*' : c);
    if (lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    a->line[n++] = c;
    a->line[n] = '\0';
    if (n >= PAR_LINE_SIZE) return par_parse(a) >= 0 ? 0 : -1;
  }
}

i32 lm_gettimeby10ms(void) {
  struct timeval tv;
  host_gettimeofday(&tv);
  u64 t = static_cast<u64>(tv.tv_sec) * 100u + static_cast<u64>(tv.tv_usec) / 10000u;
  return static_cast<i32>(static_cast<u32>(t));
}

int lm_CheckTimeOut(i32 start, i32 span) {
  // The difference in 32 bits is right across the wrap, whichever of the two has wrapped.
  i32 elapsed = static_cast<i32>(static_cast<u32>(lm_gettimeby10ms()) - static_cast<u32>(start));
  return elapsed > span ? 1 : 0;
}

int lm_UpdateLoopCounter(int reset) {
  if (reset) {
    g_loopCounter = 0;
    return 0;
  }
  return ++g_loopCounter;
}

int lm_Initialized(void) { return g_initialized ? 1 : 0; }

int lm_Pid(int store) {
  if (store) loop_pid = static_cast<int>(getpid());
  return loop_pid;
}

// ---- start ---------------------------------------------------------------------------------

int LMON_Initialize(void) {
  qTcpLineEvent = seed_createQueue(24);
  qTypeTcpLineEvent = seed_genMsgType();
  qPhyLinkCheck = seed_createQueue(24);
  qTypePhyLinkCheck = seed_genMsgType();
  LI_MonitorHears(qTcpLineEvent);  // a login thread's event wakes the monitor
  for (auto& r : g_TcpLine) lm_FreeTcpLine(&r);
  // The address that logged in last before the start goes first again.
  u32 kept = 0;
  if (doormemo_load(LM_LAST_LOGIN_PATH, &kept) == 0) {
    door_logged_in(g_door, kept, steady_ms());
    g_keptLogin = kept;
  }
  host_set_reboot_drain(drain_for_reboot);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 32768);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  host_thread_create(&tid, &attr, LMON_Task, nullptr);
  pthread_attr_destroy(&attr);
  return 0;
}

// ---- calls that nothing makes ------------------------------------------------------------

void lm_procTelnetCommans(int line, int window_ms) {
  vm_DataSleep(30);
  // The next byte within the window, or -1.
  auto next = [&]() -> int {
    for (int waited = 0; waited <= window_ms; ++waited) {
      char c;
      if (COMM_Get_Char(line, &c) == 1) return static_cast<u8>(c);
      vm_DataSleep(1);
    }
    return -1;
  };
  for (int c = next(); c >= 0; c = next()) {
    if (c != 255) continue;
    int command = next();
    int option = next();
    if (command < 0 || option < 0) return;
    if (command == 251) {  // IAC WILL: answer IAC DONT
      const char answer[3] = {static_cast<char>(255), static_cast<char>(254),
                              static_cast<char>(option)};
      COMM_Put_String(line, answer, 3);
      vm_DataSleep(5);
    }
  }
}

void lm_DisplayRtcMinute(void) {}

int lm_SendEventPhyLinkCheck(u8 value) {
  struct {
    long mtype;
    u8 value;
  } m{qTypePhyLinkCheck, value};
  return host_msgsnd(qPhyLinkCheck, &m, 1, IPC_NOWAIT);
}
