// Transfer endpoint of the link stack (see ptVSFRec.h).
//
// The receive thread accepts a client, closes the listening socket until the client has
// gone (or may be taken over, below), and starts the client's thread: a second client is
// refused by the system at once rather than left waiting in the backlog without a word. The client thread frames the
// control messages by their 12 bytes, not by reads, so messages that arrive together or
// split across reads are handled alike; bytes before a marker are skipped, so a stray
// byte cannot shift the framing for good. In the data state it gathers whole 512-byte
// chunks, counts them and drops them; once the announced amount has arrived it waits a
// second and answers "transfer complete".
//
// No client holds the endpoint (ptVSFRec.h): a client is closed after 10 s without a byte,
// when it falls behind the least pace over its connection (10 s to start with, 3 s more per
// byte without a transfer under way, 1 s more per 512 data bytes, never more than 10 s
// ahead), or after 40 s in all without a transfer under way. The time it spent without a
// transfer is its address's, whoever closed (platform/doorguard.h): once an address has
// held the endpoint 10 s more than another, the endpoint listens again and a client from
// the other address takes over: the client served is told to go and the newcomer is
// started once it has gone. Up to 64 addresses are remembered, each for 10 minutes after
// its last client left. An address is never barred for its time: the silent client's next
// connection is served as before, and one that holds the endpoint again is taken over.
//
// Limits: one client; two 1020-byte buffers per connection; the pauses (1 s before the
// completion, 5 ms before closing after the end answer) are taken in 10 ms steps so that
// a stop of the stack never waits long for the client thread.
#include "link/ptVSFRec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/ptTmr.h"
#include "platform/doorguard.h"
#include "platform/threadname.h"

std::atomic<int> g_siVSFRecServerSocket{-1};
std::atomic<int> g_siVSFRecClientSocket{-1};
VSFRecPeerAddr g_strVSFRecPeerAddr;
pthread_t g_tVSFRecRcvThreadID;
std::atomic<u8> g_blVSFRecRcvThreadActive{0};
VSFRecBuf g_strVSFRecTxBuf{-1, nullptr};
VSFRecBuf g_strVSFRecRxBuf{-1, nullptr};
VSFRecOpInfo g_strVSFRecOpInfo;

namespace {

// Held while the client socket is taken out of g_siVSFRecClientSocket (client thread) or
// shut down (the stop), so that the stop never touches a descriptor number that has been
// closed and reused.
std::mutex g_tVSFRecSockSema;
std::atomic<u8> g_blVSFRecStop{0};  // written by the stop, read by the client thread
bool g_blVSFRecJoinable;            // a client thread to join (receive thread, start, stop)
bool g_blVSFRecRelisten;            // the listening socket was closed for a client
u64 g_ullVSFRecRelistenAt;          // host clock (us) of the next reopen attempt
constexpr u64 kRelistenRetryUs = 1000000;
constexpr u64 kLookMs = 100;  // the client thread looks at the stop flags this often

// The client's pace; the client thread's while it runs.
VSFRecPace g_strVSFRecPace;
// The client's time without a transfer under way so far: written by the client thread,
// read by the receive thread (whether the client may be taken over, and its address's
// account when it has gone).
std::atomic<u64> g_ullVSFRecQuietMs{0};
std::atomic<u8> g_blVSFRecYield{0};  // the receive thread tells the client thread to go
// The receive thread's (and the start's and stop's): what the addresses did, the address of
// the client served, and a client let in by a take-over that waits for it to go.
DoorGuard g_strVSFRecDoor;
u32 g_uiVSFRecPeer;
int g_siVSFRecPending = -1;
sockaddr_in g_strVSFRecPendingAddr;

u64 steady_ms() { return host_steady_usec() / 1000u; }

u64 now_us() {
  timeval tv;
  host_gettimeofday(&tv);
  return static_cast<u64>(tv.tv_sec) * 1000000u + static_cast<u64>(tv.tv_usec);
}

u32 be32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// Sleeps ms in 10 ms steps; false when the stack is stopping meanwhile.
bool pause_ms(u32 ms) {
  for (u32 t = 0; t < ms; t += 10) {
    if (g_blVSFRecStop) return false;
    ptTmrMSleep(ms - t < 10 ? ms - t : 10);
  }
  return !g_blVSFRecStop;
}

// Drops the first n bytes of the receive buffer.
void consume(size_t n) {
  VSFRecBuf& rx = g_strVSFRecRxBuf;
  const size_t held = static_cast<size_t>(rx.count);
  memmove(rx.buf, rx.buf + n, held - n);
  rx.count = static_cast<i32>(held - n);
}

// Skips what precedes the next marker (a lone last 0xC0 may begin one and stays).
void hunt_marker() {
  VSFRecBuf& rx = g_strVSFRecRxBuf;
  size_t i = 0;
  const size_t held = static_cast<size_t>(rx.count);
  while (i < held && !(rx.buf[i] == (PT_VSFREC_MARKER >> 8) && (i + 1 == held || rx.buf[i + 1] == (PT_VSFREC_MARKER & 0xFF))))
    ++i;
  if (i > 0) consume(i);
}

bool control_message_held() {
  hunt_marker();
  return g_strVSFRecRxBuf.count >= static_cast<i32>(PT_VSFREC_CTL_LEN);
}

// One read into the receive buffer, at most max bytes; false when the peer has closed,
// the read failed, the client's pace or time ran out, or it is told to go. The wait is
// taken in short looks so that the stack's stop and a take-over are seen too.
bool read_some(size_t max) {
  VSFRecBuf& rx = g_strVSFRecRxBuf;
  VSFRecPace& pace = g_strVSFRecPace;
  const int c = g_siVSFRecClientSocket;
  for (;;) {
    const u64 now = steady_ms();
    g_ullVSFRecQuietMs = ptVSFRecPaceQuiet(&pace, now);
    const u64 end = ptVSFRecPaceEnd(&pace, now);
    if (now >= end || g_blVSFRecStop || g_blVSFRecYield) {
      rx.count = 0;
      return false;
    }
    const int r = host_wait_readable(c, std::min(end - now, kLookMs) * 1000u);
    if (r > 0) break;
    if (r < 0 && errno != EINTR) {
      rx.count = 0;
      return false;
    }
  }
  ssize_t n;
  do {
    n = host_read(c, rx.buf + rx.count, max);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    rx.count = 0;
    return false;
  }
  rx.count += static_cast<i32>(n);
  ptVSFRecPaceBytes(&pace, static_cast<u64>(n), steady_ms());
  return true;
}

// Reads away what the client sent and the endpoint did not read, for at most 200 ms or
// until the client closes: closing with unread input resets the connection, and the reset
// throws away the last answers before the client has read them.
void drain_input(int c) {
  const int flags = host_fcntl(c, F_GETFL);
  host_fcntl(c, F_SETFL, flags | O_NONBLOCK);
  u8 sink[512];
  for (int i = 0; i < 20; ++i) {
    ssize_t n;
    while ((n = host_read(c, sink, sizeof sink)) > 0) {
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    if (!pause_ms(10)) return;
  }
}

int answer(u8 cls, u8 kind, u8 data_type, u8 result, u32 length) {
  ptVSFRecMakeDefaultCtlMsg(cls, kind, data_type, result, length);
  return ptVSFRecSendPkt();
}

// One chunk of either data type: counted while a transfer is announced.
int count_chunk() {
  VSFRecOpInfo& op = g_strVSFRecOpInfo;
  consume(PT_VSFREC_CHUNK);  // the bytes themselves are dropped
  if (op.phase != PT_VSFREC_PHASE_RECEIVING) return 1;
  op.received = op.received > UINT32_MAX - PT_VSFREC_CHUNK ? UINT32_MAX : op.received + PT_VSFREC_CHUNK;
  if (op.received < op.length) return 1;
  if (!pause_ms(PT_VSFREC_COMPLETE_MS)) return -1;
  ptVSFRecPacePause(&g_strVSFRecPace, PT_VSFREC_COMPLETE_MS);
  ptVSFRecPaceTransfer(&g_strVSFRecPace, false, steady_ms());
  ptVSFRecSetState(PT_VSFREC_CONTROL);
  op.phase = 0;  // a further transfer is announced anew
  answer(PT_VSFREC_CLASS_CMD_ANS, PT_VSFREC_KIND_COMPLETE, op.data_type, 1, op.length);
  return 1;
}

// Handles what the buffer holds in the current state, until it needs more bytes (0) or
// the connection ends (-1).
int handle_buffer() {
  for (;;) {
    int rc;
    switch (ptVSFRecGetState()) {
      case PT_VSFREC_IDLE: rc = ptVSFRecRcvProcessIdleState(); break;
      case PT_VSFREC_CONTROL: rc = ptVSFRecRcvProcessControlState(); break;
      case PT_VSFREC_DATA: rc = ptVSFRecRcvProcessDataState(); break;
      default: return -1;
    }
    if (rc <= 0) return rc;
  }
}

// Joins an ended client thread and counts what its client did.
void join_client_thread() {
  if (!g_blVSFRecJoinable) return;
  pthread_join(g_tVSFRecRcvThreadID, nullptr);
  g_blVSFRecJoinable = false;
  door_left(g_strVSFRecDoor, g_uiVSFRecPeer, g_ullVSFRecQuietMs, 0, steady_ms());
}

bool client_busy() { return g_siVSFRecClientSocket >= 0 || g_blVSFRecRcvThreadActive; }

DoorHolder holder() {
  if (!client_busy()) return DoorHolder{};
  return DoorHolder{true, g_uiVSFRecPeer, ptVSFRecGetState() == PT_VSFREC_DATA, g_ullVSFRecQuietMs};
}

u32 addr_of(const sockaddr_in& a) { return a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0; }

// Stops listening: what comes meanwhile is refused by the system at once.
void stop_listening() {
  const int s = g_siVSFRecServerSocket.exchange(-1);
  if (s >= 0) host_close(s);
  g_blVSFRecRelisten = true;
  g_ullVSFRecRelistenAt = 0;
}

// Serves an accepted client: its buffers, its state and its thread.
void serve(int c, const sockaddr_in& a) {
  if (ptVSFRecAllocTxBuffer() != 0 || ptVSFRecAllocRxBuffer() != 0) {
    ptVSFRecFreeTxBuffer();
    ptVSFRecFreeRxBuffer();
    host_close(c);
    door_left(g_strVSFRecDoor, addr_of(a), 0, 0, steady_ms());
    return;
  }
  // Stop listening before the client is served: a second client that came after this
  // one must be refused, not queued in the backlog while the client thread already answers.
  stop_listening();
  g_strVSFRecPeerAddr = {a, sizeof a};
  g_uiVSFRecPeer = addr_of(a);
  g_ullVSFRecQuietMs = 0;
  g_blVSFRecYield = 0;
  ptVSFRecPaceStart(&g_strVSFRecPace, steady_ms());
  g_strVSFRecOpInfo.state = PT_VSFREC_IDLE;
  g_strVSFRecOpInfo.phase = 0;
  g_strVSFRecOpInfo.received = 0;
  g_strVSFRecOpInfo.length = 0;
  g_strVSFRecOpInfo.data_type = 0;
  g_siVSFRecClientSocket = c;
  if (host_thread_create(&g_tVSFRecRcvThreadID, nullptr, ptVSFRecRcvThread, nullptr) != 0) {
    ptVSFRecTermVars();
    door_left(g_strVSFRecDoor, g_uiVSFRecPeer, 0, 0, steady_ms());
    return;
  }
  g_blVSFRecJoinable = true;
}

void drop_pending() {
  if (g_siVSFRecPending < 0) return;
  host_close(g_siVSFRecPending);
  g_siVSFRecPending = -1;
  door_left(g_strVSFRecDoor, addr_of(g_strVSFRecPendingAddr), 0, 0, steady_ms());
}

}  // namespace

// ---- start and stop --------------------------------------------------------------------

void ptVSFRecInitVars(void) {
  g_siVSFRecServerSocket = -1;
  g_siVSFRecClientSocket = -1;
  g_strVSFRecPeerAddr = VSFRecPeerAddr{};
  g_blVSFRecRcvThreadActive = 0;
  g_blVSFRecStop = 0;
  g_blVSFRecJoinable = false;
  g_blVSFRecRelisten = false;
  g_ullVSFRecRelistenAt = 0;
  g_blVSFRecYield = 0;
  g_ullVSFRecQuietMs = 0;
  g_uiVSFRecPeer = 0;
  g_siVSFRecPending = -1;
  door_init(g_strVSFRecDoor, PT_VSFREC_SHARE_MS, UINT64_MAX);  // remembered, never waited for
  g_strVSFRecTxBuf = VSFRecBuf{-1, nullptr};
  g_strVSFRecRxBuf = VSFRecBuf{-1, nullptr};
  g_strVSFRecOpInfo.state = PT_VSFREC_IDLE;
  g_strVSFRecOpInfo.phase = 0;
  g_strVSFRecOpInfo.received = 0;
  g_strVSFRecOpInfo.length = 0;
  g_strVSFRecOpInfo.data_type = 0;
}

void ptVSFRecTermVars(void) {
  {
    std::lock_guard<std::mutex> lock(g_tVSFRecSockSema);
    const int c = g_siVSFRecClientSocket.exchange(-1);
    if (c >= 0) host_close(c);
  }
  ptVSFRecFreeTxBuffer();
  ptVSFRecFreeRxBuffer();
  g_strVSFRecOpInfo.state = PT_VSFREC_IDLE;
}

int ptVSFRecInitServerSocket(u16 port) {
  const int s = host_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  const int one = 1;
  host_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);  // the board's own address
  // Non-blocking: a client that gives up between the select and the accept must not
  // hold the receive thread.
  const int fl = host_fcntl(s, F_GETFL);
  if (host_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || host_listen(s, 1) != 0 || fl < 0 ||
      host_fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
    host_close(s);
    return -1;
  }
  return s;
}

void ptVSFRecTermServerSocket(void) {
  const int s = g_siVSFRecServerSocket.exchange(-1);
  if (s >= 0) host_close(s);
  g_blVSFRecRelisten = false;
}

int ptVSFRecInitialize(void) {
  ptVSFRecInitVars();
  g_siVSFRecServerSocket = ptVSFRecInitServerSocket(PT_VSFREC_PORT);
  return 0;
}

int ptVSFRecTerminate(void) {
  g_blVSFRecStop = 1;
  {
    std::lock_guard<std::mutex> lock(g_tVSFRecSockSema);
    if (g_siVSFRecClientSocket >= 0) host_shutdown(g_siVSFRecClientSocket, SHUT_RDWR);  // wakes its read
  }
  join_client_thread();
  drop_pending();
  ptVSFRecTermServerSocket();
  ptVSFRecTermVars();
  g_blVSFRecStop = 0;
  return 0;
}

// ---- accepting (receive thread) -----------------------------------------------------------

int ptVSFRecGetServerSocket(void) {
  if (!client_busy()) {
    join_client_thread();
    if (g_siVSFRecPending >= 0) {  // the client it took over from has gone
      const int c = g_siVSFRecPending;
      g_siVSFRecPending = -1;
      serve(c, g_strVSFRecPendingAddr);
    }
  }
  // Listen again once the client has gone, or while it may be taken over.
  const bool wanted = !client_busy() || (g_siVSFRecPending < 0 && door_open_to_others(g_strVSFRecDoor, holder()));
  if (g_siVSFRecServerSocket < 0 && g_blVSFRecRelisten && wanted && now_us() >= g_ullVSFRecRelistenAt) {
    g_siVSFRecServerSocket = ptVSFRecInitServerSocket(PT_VSFREC_PORT);
    if (g_siVSFRecServerSocket >= 0)
      g_blVSFRecRelisten = false;
    else
      g_ullVSFRecRelistenAt = now_us() + kRelistenRetryUs;
  }
  return g_siVSFRecServerSocket;
}

int ptVSFRecServerProcess(int socket) {
  if (socket < 0) return 0;
  if (g_siVSFRecPending >= 0) return -1;
  // Taken once: a client thread that ends meanwhile is joined at the next pass, never
  // replaced unjoined. A client whose connection is already closed holds nothing.
  const bool busy = client_busy();
  if (!busy) join_client_thread();
  const DoorHolder served = g_siVSFRecClientSocket >= 0 ? holder() : DoorHolder{};
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int c = host_accept(socket, reinterpret_cast<sockaddr*>(&a), &len);
  if (c < 0) return 0;
  if (len < sizeof a) a.sin_family = AF_UNSPEC;
  const DoorVerdict v = door_admit(g_strVSFRecDoor, addr_of(a), served, steady_ms());
  if (v == DOOR_REFUSE) {
    host_close(c);
    return 0;
  }
  if (!busy) {
    serve(c, a);
    return 0;
  }
  // The client served goes (at its next look, when taken over); this one waits, accepted,
  // until it has.
  g_siVSFRecPending = c;
  g_strVSFRecPendingAddr = a;
  if (v == DOOR_TAKE_OVER) g_blVSFRecYield = 1;
  stop_listening();
  return 0;
}

// ---- the client thread ---------------------------------------------------------------------

void* ptVSFRecRcvThread(void*) {
  setthreadname("ptVSFRecRcvThread");
  g_blVSFRecRcvThreadActive = 1;
  ptVSFRecSetState(PT_VSFREC_CONTROL);
  while (g_blVSFRecRcvThreadActive && !g_blVSFRecStop)
    if (ptVSFRecRcvProcess() != 0) break;
  ptVSFRecTermRcvThread();
  return nullptr;
}

int ptVSFRecRcvProcess(void) {
  VSFRecBuf& rx = g_strVSFRecRxBuf;
  if (rx.buf == nullptr) return -1;
  if (rx.count < 0) rx.count = 0;
  if (ptVSFRecGetState() == PT_VSFREC_DATA) {
    // Only the rest of the chunk: what follows it is read in the state it belongs to.
    if (rx.count < static_cast<i32>(PT_VSFREC_CHUNK) && !read_some(PT_VSFREC_CHUNK - static_cast<size_t>(rx.count)))
      return -1;
  } else if (!control_message_held() && !read_some(PT_VSFREC_BUF_SIZE - static_cast<size_t>(rx.count))) {
    return -1;
  }
  return handle_buffer() < 0 ? -1 : 0;
}

int ptVSFRecRcvProcessIdleState(void) { return 0; }

int ptVSFRecRcvProcessControlState(void) {
  if (!control_message_held()) return 0;
  u8 msg[PT_VSFREC_CTL_LEN];
  memcpy(msg, g_strVSFRecRxBuf.buf, sizeof msg);
  consume(sizeof msg);
  switch (msg[3] >> 4) {
    case PT_VSFREC_CLASS_REQ: return ptVSFRecRcvProcessControlStateRequest(msg);
    case PT_VSFREC_CLASS_CMD: return ptVSFRecRcvProcessControlStateCommand(msg);
    default: return 1;  // other classes are ignored
  }
}

int ptVSFRecRcvProcessControlStateRequest(const u8* m) {
  VSFRecOpInfo& op = g_strVSFRecOpInfo;
  if ((m[3] & 0x0F) != PT_VSFREC_KIND_START) return -1;  // an unknown request ends the connection
  op.phase = PT_VSFREC_PHASE_RECEIVING;
  op.received = 0;
  op.data_type = m[6];
  op.length = be32(m + 8);
  const bool known = op.data_type == PT_VSFREC_DT_MEDIA || op.data_type == PT_VSFREC_DT_TABLE;
  answer(PT_VSFREC_CLASS_REQ_ANS, PT_VSFREC_KIND_START, op.data_type, known ? 1 : 0, op.length);
  return known ? 1 : -1;
}

int ptVSFRecRcvProcessControlStateCommand(const u8* m) {
  VSFRecOpInfo& op = g_strVSFRecOpInfo;
  switch (m[3] & 0x0F) {
    case PT_VSFREC_KIND_START: {
      // Without an announced transfer the data could never complete: refused.
      const bool ok = op.phase == PT_VSFREC_PHASE_RECEIVING && m[6] == op.data_type;
      answer(PT_VSFREC_CLASS_CMD_ANS, PT_VSFREC_KIND_START, op.data_type, ok ? 1 : 0, op.length);
      if (!ok) return -1;
      ptVSFRecPaceTransfer(&g_strVSFRecPace, true, steady_ms());
      ptVSFRecSetState(PT_VSFREC_DATA);
      return 1;
    }
    case PT_VSFREC_KIND_END:
    case PT_VSFREC_KIND_END2:
      answer(PT_VSFREC_CLASS_CMD_ANS, PT_VSFREC_KIND_END, 0, 1, 0);
      pause_ms(PT_VSFREC_END_MS);
      return -1;
    default:
      return 1;
  }
}

int ptVSFRecRcvProcessDataState(void) {
  if (g_strVSFRecRxBuf.count < static_cast<i32>(PT_VSFREC_CHUNK)) return 0;
  return g_strVSFRecOpInfo.data_type == PT_VSFREC_DT_TABLE ? ptVSFRecRcvProcessDataStateTable()
                                                            : ptVSFRecRcvProcessDataStateMedia();
}

int ptVSFRecRcvProcessDataStateMedia(void) { return count_chunk(); }
int ptVSFRecRcvProcessDataStateTable(void) { return count_chunk(); }

void ptVSFRecTermRcvThread(void) {
  int c;
  {
    // Taking the descriptor out under the lock is enough: the stop then finds -1 and
    // leaves it alone, so the drain's waits need not hold the lock.
    std::lock_guard<std::mutex> lock(g_tVSFRecSockSema);
    c = g_siVSFRecClientSocket.exchange(-1);
  }
  if (c >= 0) {
    host_shutdown(c, SHUT_WR);
    if (!g_blVSFRecYield) drain_input(c);  // a client taken over from is not waited for
    host_close(c);
  }
  ptVSFRecFreeTxBuffer();
  ptVSFRecFreeRxBuffer();
  g_ullVSFRecQuietMs = ptVSFRecPaceQuiet(&g_strVSFRecPace, steady_ms());  // its address's account
  g_strVSFRecOpInfo.phase = 0;
  ptVSFRecSetState(PT_VSFREC_IDLE);
  delthreadname(0);
  g_blVSFRecRcvThreadActive = 0;  // last: the receive thread may now take the next client
}

// ---- messages and buffers ------------------------------------------------------------------

void ptVSFRecMakeDefaultCtlMsg(u8 cls, u8 kind, u8 data_type, u8 result, u32 length) {
  u8* b = g_strVSFRecTxBuf.buf;
  if (b == nullptr) return;
  const u8 m[PT_VSFREC_CTL_LEN] = {PT_VSFREC_MARKER >> 8, PT_VSFREC_MARKER & 0xFF, PT_VSFREC_FIXED,
                                   static_cast<u8>(cls << 4 | (kind & 0x0F)), 0, 0, data_type, result,
                                   static_cast<u8>(length >> 24), static_cast<u8>(length >> 16),
                                   static_cast<u8>(length >> 8), static_cast<u8>(length)};
  memcpy(b, m, sizeof m);
  g_strVSFRecTxBuf.count = static_cast<i32>(sizeof m);
}

int ptVSFRecSendPkt(void) {
  VSFRecBuf& tx = g_strVSFRecTxBuf;
  const int c = g_siVSFRecClientSocket;
  if (c < 0 || tx.buf == nullptr || tx.count <= 0) return -1;
  size_t done = 0;
  const size_t total = static_cast<size_t>(tx.count);
  tx.count = -1;
  while (done < total) {
    const ssize_t n = host_send(c, tx.buf + done, total - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // the client has gone: its next read ends the connection
    done += static_cast<size_t>(n);
  }
  return 0;
}

int ptVSFRecSetState(u8 state) {
  if (state > PT_VSFREC_DATA) return 0;
  g_strVSFRecOpInfo.state = state;
  return 1;
}

u8 ptVSFRecGetState(void) { return g_strVSFRecOpInfo.state; }

namespace {
int alloc_buffer(VSFRecBuf& b) {
  if (b.buf == nullptr) b.buf = static_cast<u8*>(calloc(PT_VSFREC_BUF_SIZE, 1));
  b.count = -1;
  return b.buf != nullptr ? 0 : -1;
}
void free_buffer(VSFRecBuf& b) {
  free(b.buf);
  b = VSFRecBuf{-1, nullptr};
}
}  // namespace

int ptVSFRecAllocTxBuffer(void) { return alloc_buffer(g_strVSFRecTxBuf); }
int ptVSFRecAllocRxBuffer(void) { return alloc_buffer(g_strVSFRecRxBuf); }
void ptVSFRecFreeTxBuffer(void) { free_buffer(g_strVSFRecTxBuf); }
void ptVSFRecFreeRxBuffer(void) { free_buffer(g_strVSFRecRxBuf); }

// ---- the client's pace ---------------------------------------------------------------------

void ptVSFRecPaceStart(VSFRecPace* p, u64 now) {
  *p = VSFRecPace{now + PT_VSFREC_IDLE_MS, 0, now, false};
}

void ptVSFRecPaceBytes(VSFRecPace* p, u64 n, u64 now) {
  // n is one read's count (at most a buffer): no product overflows.
  const u64 credit = p->under_way ? n * PT_VSFREC_CHUNK_MS / PT_VSFREC_CHUNK : n * PT_VSFREC_CTL_BYTE_MS;
  // Never more than the silence ahead: what came long ago does not pay for a trickle now.
  const u64 most = now + PT_VSFREC_IDLE_MS;
  p->due_ms = p->due_ms + credit > most ? most : p->due_ms + credit;
}

void ptVSFRecPaceTransfer(VSFRecPace* p, bool under_way, u64 now) {
  if (under_way == p->under_way) return;
  if (under_way) p->quiet_ms += now - p->quiet_from_ms;
  else p->quiet_from_ms = now;
  p->under_way = under_way;
}

void ptVSFRecPacePause(VSFRecPace* p, u64 ms) { p->due_ms += ms; }

u64 ptVSFRecPaceQuiet(const VSFRecPace* p, u64 now) {
  return p->quiet_ms + (p->under_way || now < p->quiet_from_ms ? 0 : now - p->quiet_from_ms);
}

u64 ptVSFRecPaceEnd(const VSFRecPace* p, u64 now) {
  if (p->under_way) return p->due_ms;
  const u64 quiet = ptVSFRecPaceQuiet(p, now);
  const u64 left = quiet >= PT_VSFREC_QUIET_MS ? 0 : PT_VSFREC_QUIET_MS - quiet;
  return std::min(p->due_ms, now + left);
}
