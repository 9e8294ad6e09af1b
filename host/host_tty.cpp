// The UART as a null-modem cable between two pseudo-terminals (see host_tty.h).
//
// Under the run command the far end outlives the board: a holder of ours (serialline)
// keeps it across the board's restarts and hands its master over through a Unix socket of
// the root; without the holder the far end is made here and goes with the process.
//
// One host thread, the cable, moves bytes between the two masters. Toward the person it
// never holds the application back: what does not fit in the far end's buffer and its own
// 4 KB is dropped. Toward the application it stops reading the far end while the
// application's end is full, so typed-ahead input is held, not lost.
//
// A reboot lets the last lines out first (host_tty_drain). Byte counts alone cannot say
// when they are out: the kernel hands a write to the other master a moment later, and the
// cable holds what it has read until it writes it. So the drain asks the cable for a
// sweep (it reads the application's end until the kernel has nothing more) and waits for
// it, then for the cable's buffer and, when the far end goes with the process, for the
// terminal to read it.
#include "host/host_tty.h"
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kCableBuffer = 4096;  // bytes held in each direction
// The holder's socket under the root (the holder keeps its own copy of the name).
constexpr const char* kHeldLine = "/run/ttyS0.line";

// Bytes in flight one way.
struct Ring {
  char data[kCableBuffer];
  size_t head = 0;  // first byte
  size_t size = 0;  // bytes held

  size_t room() const { return kCableBuffer - size; }
  void push(const char* p, size_t n) {
    for (size_t i = 0; i < n && size < kCableBuffer; ++i, ++size)
      data[(head + size) % kCableBuffer] = p[i];
  }
  // Writes what the descriptor takes now; keeps the rest.
  void flush_to(int fd) {
    while (size > 0) {
      size_t run = head + size > kCableBuffer ? kCableBuffer - head : size;
      ssize_t n = write(fd, data + head, run);
      if (n <= 0) return;
      head = (head + static_cast<size_t>(n)) % kCableBuffer;
      size -= static_cast<size_t>(n);
    }
  }
};

std::mutex g_mtxTty;            // guards the set-up below
int g_masterApp = -1;           // master of the application's pseudo-terminal
int g_masterFar = -1;           // master of the far end's
char g_slaveApp[PATH_MAX];      // device path of the application's end
char g_link[PATH_MAX];          // <root>/dev/ttyS0
std::atomic<bool> g_linkMade{false};
std::atomic<bool> g_linkHeld{false};  // the holder made the link and keeps it
int g_heldFar = -1;             // the far end's slave, held open by the host
std::atomic<bool> g_farKept{false};  // the far end's master is the holder's: it outlives us
std::atomic<size_t> g_cableHeld{0};  // bytes toward the far end in the cable (cable writes)
int g_cableWake = -1;                // event descriptor: a sweep is asked for
std::atomic<unsigned> g_sweepAsk{0};   // sweeps asked for (the drain counts them)
std::atomic<unsigned> g_sweepDone{0};  // the last one the cable has made
constexpr int kSweepReads = 64;        // a sweep's reads at most: the application may not stop

void remove_link() {
  if (g_linkMade.exchange(false)) unlink(g_link);
}

void* cable(void*) {
  pthread_setname_np(pthread_self(), "host_serial");  // the host's own thread, by name in top -H
  static Ring toFar, toApp;
  char buf[1024];
  for (;;) {
    pollfd p[3] = {{g_masterApp, POLLIN, 0}, {g_masterFar, 0, 0}, {g_cableWake, POLLIN, 0}};
    if (toApp.size > 0) p[0].events |= POLLOUT;
    if (toApp.room() > 0) p[1].events |= POLLIN;
    if (toFar.size > 0) p[1].events |= POLLOUT;
    if (poll(p, g_cableWake >= 0 ? 3 : 2, 200) < 0 && errno != EINTR) {
      host_sleep_usec(10000);
      continue;
    }
    if (p[2].revents & POLLIN) {
      uint64_t asked;
      if (read(g_cableWake, &asked, sizeof asked) < 0) {
        // Nothing to take: the count is read below.
      }
    }
    // Read after the wake: whatever the application wrote before the ask is taken now.
    const unsigned ask = g_sweepAsk.load(std::memory_order_acquire);
    const bool sweep = ask != g_sweepDone.load(std::memory_order_relaxed);
    // A sweep reads until the kernel says there is nothing more, which it says only once
    // it has handed over what it still held for this master.
    const int reads = sweep ? kSweepReads : (p[0].revents & POLLIN) ? 1 : 0;
    for (int i = 0; i < reads; ++i) {
      ssize_t n = read(g_masterApp, buf, sizeof buf);
      // What the far end cannot take is dropped: the application never waits for it.
      if (n > 0) toFar.push(buf, static_cast<size_t>(n));
      else break;
    }
    if (p[1].revents & POLLIN) {
      size_t want = toApp.room() < sizeof buf ? toApp.room() : sizeof buf;
      ssize_t n = read(g_masterFar, buf, want);
      if (n > 0) toApp.push(buf, static_cast<size_t>(n));
    }
    toApp.flush_to(g_masterApp);
    toFar.flush_to(g_masterFar);
    g_cableHeld = toFar.size;
    if (sweep) g_sweepDone.store(ask, std::memory_order_release);
    if ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) host_sleep_usec(10000);
  }
  return nullptr;
}

// One pseudo-terminal: its master (non-blocking) and its slave's path.
int open_pair(int* master, char* slave, size_t size) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) return -1;
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, slave, size) != 0) {
    int e = errno;
    close(m);
    errno = e;
    return -1;
  }
  fcntl(m, F_SETFD, FD_CLOEXEC);
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  *master = m;
  return 0;
}

// The far end's master from the holder, when one runs on the root: 0, or -1 (no holder,
// or it did not answer within a second).
int take_held_line(int* master, char* slave, size_t size) {
  char path[PATH_MAX];
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (host_path(kHeldLine, path, sizeof path) != 0 || strlen(path) >= sizeof a.sun_path) return -1;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  memcpy(a.sun_path, path, strlen(path) + 1);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const timeval limit{1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int fd = -1;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    if (recvmsg(s, &msg, MSG_CMSG_CLOEXEC) == 1) {
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len == CMSG_LEN(sizeof(int)))
        memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
  }
  close(s);
  if (fd < 0) return -1;
  if (ptsname_r(fd, slave, size) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  *master = fd;
  return 0;
}

// Builds the cable once: both pairs (the far one from the holder when it runs), the held
// slaves, the link and the thread.
int set_up_locked() {
  if (g_masterApp >= 0) return 0;
  char slaveFar[PATH_MAX];
  int mApp = -1, mFar = -1;
  if (open_pair(&mApp, g_slaveApp, sizeof g_slaveApp) != 0) return -1;
  const bool held = take_held_line(&mFar, slaveFar, sizeof slaveFar) == 0;
  if (!held && open_pair(&mFar, slaveFar, sizeof slaveFar) != 0) {
    int e = errno;
    close(mApp);
    errno = e;
    return -1;
  }
  // Both slaves stay open for the process's life, so that neither master ever sees a
  // hang-up when a terminal program comes or goes.
  int heldApp = open(g_slaveApp, O_RDWR | O_NOCTTY | O_CLOEXEC);
  int heldFar = open(slaveFar, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (heldApp < 0 || heldFar < 0) {
    int e = errno;
    if (heldApp >= 0) close(heldApp);
    if (heldFar >= 0) close(heldFar);
    close(mApp);
    close(mFar);
    errno = e;
    return -1;
  }
  struct termios t;
  if (tcgetattr(heldFar, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(heldFar, TCSANOW, &t);
  }
  g_masterApp = mApp;
  g_masterFar = mFar;
  g_heldFar = heldFar;
  g_farKept = held;
  g_cableWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // without it a sweep waits for the poll's end

  if (held) {
    // The holder's link stays where it is, for the next board too.
    if (host_path("/dev/ttyS0", g_link, sizeof g_link) == 0) g_linkHeld = true;
    host_log("serial console: the line held on %s", slaveFar);
  } else if (host_path("/dev/ttyS0", g_link, sizeof g_link) == 0) {
    unlink(g_link);  // a link of an earlier run points at a terminal that has gone
    if (symlink(slaveFar, g_link) == 0) {
      g_linkMade = true;
      atexit(remove_link);
      at_quick_exit(remove_link);
    } else {
      host_log("cannot link the serial console at %s: %s", g_link, strerror(errno));
    }
  }
  pthread_t tid;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&tid, &attr, cable, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) host_log("cannot start the serial cable: %s", strerror(rc));
  return 0;
}

}  // namespace

int host_tty_open(const char* path, int flags) {
  if (path == nullptr || strcmp(path, "/dev/ttyS0") != 0) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mtxTty);
  if (set_up_locked() != 0) return -1;
  return open(g_slaveApp, (flags & ~O_CREAT) | O_NOCTTY | O_CLOEXEC);
}

const char* host_tty_link() { return g_linkMade || g_linkHeld ? g_link : ""; }

int host_tty_setattr(int fd, const struct termios* settings) {
  if (settings == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Applied as given: the pseudo-terminal's output processing is the UART's, so with the
  // board's OPOST | ONLCR every LF leaves as CR LF, and the board's own CR LF as CR CR LF,
  // as on its wire.
  return tcsetattr(fd, TCSANOW, settings);
}

int host_tcgetattr(int fd, struct termios* settings) { return tcgetattr(fd, settings); }

int host_tcflush(int fd, int queue) { return tcflush(fd, queue); }

void host_tty_drain(unsigned limit_ms) {
  int far, wake;
  {
    std::lock_guard<std::mutex> lock(g_mtxTty);
    if (g_masterApp < 0) return;
    far = g_heldFar;
    wake = g_cableWake;
  }
  using Clock = std::chrono::steady_clock;
  constexpr auto kStall = std::chrono::milliseconds(250);  // nobody reads: stop waiting
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  // The cable's sweep: what the application wrote so far leaves its end.
  const unsigned ask = g_sweepAsk.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (wake >= 0) eventfd_write(wake, 1);
  while (static_cast<int>(g_sweepDone.load(std::memory_order_acquire) - ask) < 0) {
    if (Clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  size_t last = SIZE_MAX;
  auto moved = Clock::now();
  for (;;) {
    // Held by the cable, then (when the far end goes with us) not yet read at the far end.
    // The cable writes before it lowers its count, so it is read first.
    size_t pending = g_cableHeld;
    if (!g_farKept) {
      pollfd p{far, POLLIN, 0};
      poll(&p, 1, 0);  // the kernel hands over what it still holds for the far end
      int inFar = 0;
      ioctl(far, FIONREAD, &inFar);
      pending += static_cast<size_t>(inFar);
    }
    const auto now = Clock::now();
    if (pending == 0 || now >= end) return;
    if (pending != last) {
      last = pending;
      moved = now;
    } else if (now - moved >= kStall) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void host_tty_cleanup_signal() {
  // From a signal handler: unlink is async-signal-safe, and the path is fixed by now.
  if (g_linkMade.exchange(false)) unlink(g_link);
}
