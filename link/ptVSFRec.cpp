// Transfer endpoint of the link stack (see ptVSFRec.h).
//
// The receive thread takes every connection as it comes (up to 8 in a pass, about 4000 a
// second on an idle development machine; the listen queue of 64 only bridges the passes,
// and attempts faster than that overflow it and are dropped by the kernel), so that the
// board sees every try: a connection it does not serve is closed at once, without a word,
// and its address's ask remembered. The client thread frames the control messages by their
// 12 bytes, not by reads, so messages that arrive together or split across reads are
// handled alike; bytes before a marker are skipped, so a stray byte cannot shift the
// framing for good. In the data state it gathers whole 512-byte chunks, counts them and
// drops them; once the announced amount has arrived it waits a second and answers "transfer
// complete" (a transfer announced as 0 bytes has all of it at its start).
//
// Who is served (platform/doorguard.h): one client at a time; the others by least use:
// first the address that has held the endpoint least (each connection's time on it, at
// least 1 s, remembered 10 minutes after its last client left), among equals the one that
// first asked earliest, each address keeping its place while it tries again within 10 s,
// the endpoint kept free for the address that is next. The endpoint stores nothing, so what
// bounds a client is time: while another address waits, the client served keeps the
// endpoint 10 s without a transfer under way and 15 s in all, counted from when it was
// served or when the first of the others began to wait, whichever is later; the client
// thread itself ends its connection when its turn is over (between reads, in a send, never
// in the completion pause), so the decision and the state it rests on are one thread's, and
// a transfer it has just begun is judged as under way. So a peer that tries again within
// 10 s begins its transfer within 15 s of its first try, plus the time to its next try,
// while one other address uses the endpoint in any way, and a transfer that moves at a
// LAN's pace and ends within that time is kept whole. With several addresses, within 15 s
// more for each that asked before it and has held the endpoint no longer than it, and the
// time each of those takes to try again (at most 10 s): for a peer that has not used it,
// one turn however many addresses that have used it take turns. Whether or not anybody
// waits, a client is closed after 10 s without a byte; when it falls behind the least pace
// over its connection (10 s to start with, 3 s more per byte without a transfer under way,
// 1 s more per 512 data bytes, never more than 10 s ahead); or after 40 s in all without a
// transfer under way. Answers are sent without blocking: a client that does not take them
// is waited for within those same bounds. What it still sends as its connection ends is
// read away for at most 200 ms and 64 KB.
//
// Limits: one client; two 1020-byte buffers per connection; 256 addresses remembered
// (beyond them, an address pushed out of the table comes back as new, and while more than
// 256 addresses that have not used the endpoint ask, one beyond them is served only at a try
// that finds room); the pauses (1 s before the completion, 5 ms before closing after the
// end answer) are taken in 10 ms steps so that a stop of the stack never waits long for the
// client thread.
#include "link/ptVSFRec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/ptTmr.h"
#include "platform/doorguard.h"
#include "platform/threadname.h"
#include "platform/timebase.h"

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
bool g_blVSFRecAccounted;           // its client has been counted off the door
std::atomic<int> g_siVSFRecWake{-1};  // the receive thread's wake-up, posted as a client thread ends
constexpr u64 kLookMs = 100;  // the client thread looks at the stop flag and its turn this often
constexpr int kAcceptsPerPass = 8;

// The client's pace, when it was served (ms of the steady clock), and whether it gave way
// to another address; the client thread's while it runs.
VSFRecPace g_strVSFRecPace;
u64 g_ullVSFRecServedMs;
bool g_blVSFRecGaveWay;
// The client's time without a transfer under way so far: written by the client thread,
// read by the receive thread for its address's account when it has gone.
std::atomic<u64> g_ullVSFRecQuietMs{0};
// When the address that is next first asked (0: nobody waits): written by the receive
// thread, read by the client thread, whose turn it bounds.
std::atomic<u64> g_ullVSFRecWaitingMs{0};
// The receive thread's (and the start's and stop's): what the addresses did, the address of
// the client served, and a client let in while the thread of the one before still closes
// its connection (served once it has ended).
DoorGuard g_strVSFRecDoor;
u32 g_uiVSFRecPeer;
int g_siVSFRecPending = -1;
sockaddr_in g_strVSFRecPendingAddr;

u64 steady_ms() { return host_steady_usec() / 1000u; }

// The client's turn is over (another address waits): it goes.
bool turn_over(u64 now) {
  return ptVSFRecTurnOver(g_ullVSFRecServedMs, g_ullVSFRecWaitingMs, g_strVSFRecPace.under_way, now);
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
// the read failed, the client's pace or time ran out, or its turn is over. The wait is
// taken in short looks so that the stack's stop and the end of its turn are seen too.
bool read_some(size_t max) {
  VSFRecBuf& rx = g_strVSFRecRxBuf;
  VSFRecPace& pace = g_strVSFRecPace;
  const int c = g_siVSFRecClientSocket;
  for (;;) {
    const u64 now = steady_ms();
    g_ullVSFRecQuietMs = ptVSFRecPaceQuiet(&pace, now);
    const u64 end = ptVSFRecPaceEnd(&pace, now);
    if (turn_over(now)) g_blVSFRecGaveWay = true;
    if (now >= end || g_blVSFRecStop || g_blVSFRecGaveWay) {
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

// Reads away what the client sent and the endpoint did not read, for at most 200 ms and
// 64 KB or until the client closes: closing with unread input resets the connection, and
// the reset throws away the last answers before the client has read them. Both bounds
// hold while the client keeps sending: a flood never keeps the thread here.
void drain_input(int c) {
  const int flags = host_fcntl(c, F_GETFL);
  host_fcntl(c, F_SETFL, flags | O_NONBLOCK);
  constexpr u64 kDrainMs = 200;
  constexpr size_t kDrainBytes = 65536;
  const u64 end = steady_ms() + kDrainMs;
  u8 sink[512];
  for (size_t taken = 0; taken < kDrainBytes && steady_ms() < end;) {
    const ssize_t n = host_read(c, sink, sizeof sink);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;
    if (!pause_ms(10)) return;
  }
}

int answer(u8 cls, u8 kind, u8 data_type, u8 result, u32 length) {
  ptVSFRecMakeDefaultCtlMsg(cls, kind, data_type, result, length);
  return ptVSFRecSendPkt();
}

// The announced amount has all come: after the pause, back to the control state with the
// completion answer.
int complete_transfer() {
  VSFRecOpInfo& op = g_strVSFRecOpInfo;
  if (!pause_ms(PT_VSFREC_COMPLETE_MS)) return -1;
  ptVSFRecPacePause(&g_strVSFRecPace, PT_VSFREC_COMPLETE_MS);
  ptVSFRecPaceTransfer(&g_strVSFRecPace, false, steady_ms());
  ptVSFRecSetState(PT_VSFREC_CONTROL);
  op.phase = 0;  // a further transfer is announced anew
  answer(PT_VSFREC_CLASS_CMD_ANS, PT_VSFREC_KIND_COMPLETE, op.data_type, 1, op.length);
  return 1;
}

// One chunk of either data type: counted while a transfer is announced.
int count_chunk() {
  VSFRecOpInfo& op = g_strVSFRecOpInfo;
  consume(PT_VSFREC_CHUNK);  // the bytes themselves are dropped
  if (op.phase != PT_VSFREC_PHASE_RECEIVING) return 1;
  op.received = op.received > UINT32_MAX - PT_VSFREC_CHUNK ? UINT32_MAX : op.received + PT_VSFREC_CHUNK;
  return op.received < op.length ? 1 : complete_transfer();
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

u32 addr_of(const sockaddr_in& a) { return a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0; }

void serve(int c, const sockaddr_in& a);

// Counts the client off the door once its connection has ended (its thread may still be
// closing it), joins the thread once it has ended (or, with wait, waits for it), and then
// serves a client let in meanwhile.
void join_client_thread(bool wait) {
  if (!g_blVSFRecJoinable) return;
  const bool ended = g_siVSFRecClientSocket < 0;  // the thread's first step of its end
  if (ended && !g_blVSFRecAccounted) {
    g_blVSFRecAccounted = true;
    door_left(g_strVSFRecDoor, g_uiVSFRecPeer, g_ullVSFRecQuietMs, 0, steady_ms());
  }
  if (!wait && (!ended || g_blVSFRecRcvThreadActive)) return;  // cleared as its last step
  pthread_join(g_tVSFRecRcvThreadID, nullptr);
  g_blVSFRecJoinable = false;
  if (!g_blVSFRecAccounted) {
    g_blVSFRecAccounted = true;
    door_left(g_strVSFRecDoor, g_uiVSFRecPeer, g_ullVSFRecQuietMs, 0, steady_ms());
  }
  if (g_siVSFRecPending >= 0 && !g_blVSFRecStop) {
    const int c = g_siVSFRecPending;
    g_siVSFRecPending = -1;
    serve(c, g_strVSFRecPendingAddr);
  }
}

// The client on the door: the one served, or the one let in that waits for its thread.
DoorHolder on_door() {
  // Neither is ever taken over here: the client served ends its own turn.
  if (g_siVSFRecPending >= 0) return DoorHolder{true, addr_of(g_strVSFRecPendingAddr), true, 0, nullptr, nullptr};
  if (g_siVSFRecClientSocket >= 0) return DoorHolder{true, g_uiVSFRecPeer, true, g_ullVSFRecQuietMs, nullptr, nullptr};
  return DoorHolder{};
}

// Tells the client served whether, and since when, another address waits for its turn.
void publish_waiting() {
  g_ullVSFRecWaitingMs = g_siVSFRecClientSocket >= 0 ? door_waiting_since(g_strVSFRecDoor, steady_ms()) : 0;
}

void drop_pending() {
  if (g_siVSFRecPending < 0) return;
  host_close(g_siVSFRecPending);
  g_siVSFRecPending = -1;
  door_left(g_strVSFRecDoor, addr_of(g_strVSFRecPendingAddr), 0, 0, steady_ms());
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
  g_strVSFRecPeerAddr = {a, sizeof a};
  g_uiVSFRecPeer = addr_of(a);
  g_ullVSFRecWaitingMs = 0;
  ptVSFRecClientBegin(c);
  if (host_thread_create(&g_tVSFRecRcvThreadID, nullptr, ptVSFRecRcvThread, nullptr) != 0) {
    ptVSFRecTermVars();
    door_left(g_strVSFRecDoor, g_uiVSFRecPeer, 0, 0, steady_ms());
    return;
  }
  g_blVSFRecJoinable = true;
  g_blVSFRecAccounted = false;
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
  g_blVSFRecAccounted = false;
  g_siVSFRecPending = -1;
  g_blVSFRecGaveWay = false;
  g_ullVSFRecQuietMs = 0;
  g_ullVSFRecWaitingMs = 0;
  g_ullVSFRecServedMs = 0;
  g_uiVSFRecPeer = 0;
  // Nobody is taken over on arrival and time never bars: the client served ends its own
  // turn (ptVSFRecTurnOver).
  door_init(g_strVSFRecDoor, PT_VSFREC_SHARE_MS, UINT64_MAX, PT_VSFREC_ASK_MS);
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
  if (host_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || host_listen(s, PT_VSFREC_BACKLOG) != 0 || fl < 0 ||
      host_fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
    host_close(s);
    return -1;
  }
  return s;
}

void ptVSFRecTermServerSocket(void) {
  const int s = g_siVSFRecServerSocket.exchange(-1);
  if (s >= 0) host_close(s);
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
  join_client_thread(true);
  drop_pending();
  ptVSFRecTermServerSocket();
  ptVSFRecTermVars();
  g_blVSFRecStop = 0;
  return 0;
}

// ---- accepting (receive thread) -----------------------------------------------------------

void ptVSFRecSetWake(int wake) { g_siVSFRecWake = wake; }

int ptVSFRecGetServerSocket(void) {
  join_client_thread(false);
  publish_waiting();  // an ask that lapsed no longer shortens the client's turn
  return g_siVSFRecServerSocket;
}

int ptVSFRecServerProcess(int socket) {
  if (socket < 0) return 0;
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int c = host_accept(socket, reinterpret_cast<sockaddr*>(&a), &len);
    if (c < 0) break;
    if (len < sizeof a) a.sin_family = AF_UNSPEC;
    // A client thread that has ended is counted off and joined before the next connection
    // is judged, never replaced unjoined: looked at after the accept, since its peer may
    // have connected again the moment it was closed.
    join_client_thread(false);
    if (door_admit(g_strVSFRecDoor, addr_of(a), on_door(), steady_ms()) != DOOR_SERVE) {
      host_close(c);
    } else if (!g_blVSFRecJoinable) {
      serve(c, a);
    } else {  // the thread of the one before still closes its connection (200 ms at most)
      g_siVSFRecPending = c;
      g_strVSFRecPendingAddr = a;
    }
    publish_waiting();
  }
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
      // Nothing announced, nothing to wait for: no chunk could ever complete it.
      return op.length == 0 ? complete_transfer() : 1;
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
  g_ullVSFRecQuietMs = ptVSFRecPaceQuiet(&g_strVSFRecPace, steady_ms());  // its address's account
  int c;
  {
    // Taking the descriptor out under the lock is enough: the stop then finds -1 and
    // leaves it alone, so the drain's waits need not hold the lock.
    std::lock_guard<std::mutex> lock(g_tVSFRecSockSema);
    c = g_siVSFRecClientSocket.exchange(-1);
  }
  if (c >= 0) {
    host_shutdown(c, SHUT_WR);
    if (!g_blVSFRecGaveWay) drain_input(c);  // the next address is not kept waiting for it
    host_close(c);
  }
  ptVSFRecFreeTxBuffer();
  ptVSFRecFreeRxBuffer();
  g_strVSFRecOpInfo.phase = 0;
  ptVSFRecSetState(PT_VSFREC_IDLE);
  delthreadname(0);
  g_blVSFRecRcvThreadActive = 0;  // last: the receive thread may now take the next client
  const int wake = g_siVSFRecWake;
  if (wake >= 0) wake_post(wake);  // which it does at once, not at its next look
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
    const ssize_t n = host_send(c, tx.buf + done, total - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The client has gone (its next read ends the connection), or does not read: then it
    // is waited for within its own bounds, in looks, and its next read ends it once they
    // are past.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    const u64 now = steady_ms();
    const u64 end = ptVSFRecPaceEnd(&g_strVSFRecPace, now);
    if (turn_over(now)) g_blVSFRecGaveWay = true;
    if (now >= end || g_blVSFRecStop || g_blVSFRecGaveWay) return -1;
    pollfd p{c, POLLOUT, 0};
    host_wait_poll(&p, 1, std::min(end - now, kLookMs) * 1000u);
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

// ---- the client's pace and turn -----------------------------------------------------------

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

bool ptVSFRecTurnOver(u64 served_ms, u64 waiting_ms, bool under_way, u64 now) {
  if (waiting_ms == 0) return false;
  const u64 from = std::max(served_ms, waiting_ms);
  return now >= from + PT_VSFREC_TURN_MS || (!under_way && now >= from + PT_VSFREC_SHARE_MS);
}

void ptVSFRecClientBegin(int socket) {
  const u64 now = steady_ms();
  g_ullVSFRecServedMs = now;
  g_ullVSFRecQuietMs = 0;
  g_blVSFRecGaveWay = false;
  ptVSFRecPaceStart(&g_strVSFRecPace, now);
  g_strVSFRecOpInfo.state = PT_VSFREC_IDLE;
  g_strVSFRecOpInfo.phase = 0;
  g_strVSFRecOpInfo.received = 0;
  g_strVSFRecOpInfo.length = 0;
  g_strVSFRecOpInfo.data_type = 0;
  g_siVSFRecClientSocket = socket;
}
