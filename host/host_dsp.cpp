// The DSP transport driver as a Unix datagram socket (see host_dsp.h).
//
// Limits: 4 DSP sockets at once; 12 slots per frame on send (the adapter sends 11 at most).
#include "host/host_dsp.h"
#include "host/host_sys.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kMaxSockets = 4;
constexpr size_t kMaxSlots = 12;
constexpr size_t kHeadLen = HOST_DSPE_ADDR_LEN + 4;  // address and count word

struct DspSock {
  int fd = -1;    // -1: free
  ino_t ino = 0;  // inode of the socket, to recognise a reused descriptor number
};

std::mutex g_mtxDsp;  // guards the table and the paths
DspSock g_sock[kMaxSockets];
std::atomic<int> g_sockCount{0};  // entries in use; read without the lock to skip the table
char g_boardPath[PATH_MAX];
char g_dspPath[PATH_MAX];
std::atomic<int> g_failSend{0};      // test switch: errno of every send, 0 none
std::atomic<int> g_failRegister{0};  // test switch: errno of every registration, 0 none

int fail(int e) {
  errno = e;
  return -1;
}

void paths_locked() {
  if (g_boardPath[0] != '\0') return;
  host_path("/run/dspe-board", g_boardPath, sizeof g_boardPath);
  host_path("/run/dspe-dsp", g_dspPath, sizeof g_dspPath);
}

// The socket address of a path; false when it does not fit sun_path.
bool unix_addr(const char* path, sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (strlen(path) >= sizeof a->sun_path) return false;
  memcpy(a->sun_path, path, strlen(path));
  return true;
}

bool live(const DspSock& s) {
  struct stat st;
  return s.fd >= 0 && fstat(s.fd, &st) == 0 && st.st_ino == s.ino;
}

// Sends one datagram to the DSP's end. A DSP that is not there loses the frame quietly.
ssize_t send_to_dsp(int fd, struct iovec* iov, size_t iovcnt, int flags) {
  sockaddr_un to;
  {
    std::lock_guard<std::mutex> lock(g_mtxDsp);
    paths_locked();
    if (!unix_addr(g_dspPath, &to)) return fail(ENAMETOOLONG);
  }
  msghdr m{};
  m.msg_name = &to;
  m.msg_namelen = sizeof to;
  m.msg_iov = iov;
  m.msg_iovlen = iovcnt;
  size_t total = 0;
  for (size_t i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
  ssize_t n = sendmsg(fd, &m, (flags & MSG_DONTWAIT) | MSG_NOSIGNAL);
  if (n < 0 && (errno == ENOENT || errno == ECONNREFUSED)) return static_cast<ssize_t>(total);
  return n;
}

}  // namespace

const char* host_dsp_board_path() {
  std::lock_guard<std::mutex> lock(g_mtxDsp);
  paths_locked();
  return g_boardPath;
}

const char* host_dsp_dsp_path() {
  std::lock_guard<std::mutex> lock(g_mtxDsp);
  paths_locked();
  return g_dspPath;
}

void host_dsp_fail_send(int err) { g_failSend = err; }
void host_dsp_fail_register(int err) { g_failRegister = err; }

int host_dsp_socket(int type, int protocol) {
  if ((type & 0xF) != SOCK_RAW || protocol != HOST_DSPE_PROTOCOL) return fail(EPROTONOSUPPORT);
  sockaddr_un me;
  {
    std::lock_guard<std::mutex> lock(g_mtxDsp);
    paths_locked();
    if (!unix_addr(g_boardPath, &me)) return fail(ENAMETOOLONG);
  }
  host_mkdir("/run", 0775);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (type & SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  unlink(me.sun_path);  // left by an earlier run
  struct stat st;
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 || fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return fail(e);
  }
  std::lock_guard<std::mutex> lock(g_mtxDsp);
  for (DspSock& s : g_sock) {
    if (s.fd >= 0 && !live(s)) {
      s = DspSock{};
      g_sockCount.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  for (DspSock& s : g_sock) {
    if (s.fd >= 0) continue;
    s = {fd, st.st_ino};
    g_sockCount.fetch_add(1, std::memory_order_relaxed);
    return fd;
  }
  close(fd);
  return fail(EMFILE);
}

// Trusts the table: every close of board code goes through host_close, which forgets the
// socket first, so a number in the table is still the socket handed out. (An fstat per
// datagram to prove it cost a tenth of the board's time while eight channels played.)
bool host_dsp_owns(int fd) {
  if (g_sockCount.load(std::memory_order_relaxed) == 0 || fd < 0) return false;
  std::lock_guard<std::mutex> lock(g_mtxDsp);
  for (const DspSock& s : g_sock)
    if (s.fd == fd) return true;
  return false;
}

void host_dsp_forget(int fd) {
  if (g_sockCount.load(std::memory_order_relaxed) == 0 || fd < 0) return;
  std::lock_guard<std::mutex> lock(g_mtxDsp);
  for (DspSock& s : g_sock) {
    if (s.fd != fd) continue;
    s = DspSock{};
    g_sockCount.fetch_sub(1, std::memory_order_relaxed);
  }
}

int host_dsp_setsockopt(int fd, int level, int name, const void* val, socklen_t len) {
  if (level != HOST_SOL_DSPE || name != HOST_DSPE_REGISTER) return fail(ENOPROTOOPT);
  if (val == nullptr || len != HOST_DSPE_REG_LEN) return fail(EINVAL);
  if (const int e = g_failRegister.load()) return fail(e);
  char tag[4] = {'D', 'R', 'E', 'G'};
  struct iovec iov[2] = {{tag, sizeof tag}, {const_cast<void*>(val), len}};
  send_to_dsp(fd, iov, 2, MSG_DONTWAIT);  // the driver keeps the registration either way
  return 0;
}

ssize_t host_dsp_sendmsg(int fd, const struct msghdr* msg, int flags) {
  if (msg == nullptr || msg->msg_name == nullptr || msg->msg_namelen < HOST_DSPE_ADDR_LEN ||
      msg->msg_iovlen > kMaxSlots || (msg->msg_iovlen > 0 && msg->msg_iov == nullptr))
    return fail(EINVAL);
  if (const int e = g_failSend.load()) return fail(e);
  uint8_t head[kHeadLen];
  memcpy(head, msg->msg_name, HOST_DSPE_ADDR_LEN);
  const uint32_t n = static_cast<uint32_t>(msg->msg_iovlen);
  for (int i = 0; i < 4; ++i) head[HOST_DSPE_ADDR_LEN + i] = static_cast<uint8_t>(n >> (8 * i));
  struct iovec iov[kMaxSlots + 1];
  iov[0] = {head, sizeof head};
  for (size_t i = 0; i < n; ++i) iov[i + 1] = msg->msg_iov[i];
  ssize_t sent = send_to_dsp(fd, iov, n + 1, flags);
  return sent < 0 ? -1 : sent - static_cast<ssize_t>(sizeof head);
}

ssize_t host_dsp_recvmsg(int fd, struct msghdr* msg, int flags) {
  if (msg == nullptr || (msg->msg_iovlen > 0 && msg->msg_iov == nullptr)) return fail(EINVAL);
  (void)flags;  // the driver's own flag word; the frame is read whole either way
  uint8_t head[kHeadLen];
  struct iovec iov[64];
  if (msg->msg_iovlen + 1 > sizeof iov / sizeof iov[0]) return fail(EINVAL);
  iov[0] = {head, sizeof head};
  for (size_t i = 0; i < msg->msg_iovlen; ++i) iov[i + 1] = msg->msg_iov[i];
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = msg->msg_iovlen + 1;
  // Not blocking: the caller waits for readability first, and a datagram taken by
  // another reader in between must not hang it.
  ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
  if (n < 0) return -1;
  uint32_t count = 0;
  ssize_t slots = 0;
  if (static_cast<size_t>(n) >= kHeadLen) {
    for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(head[HOST_DSPE_ADDR_LEN + i]) << (8 * i);
    slots = n - static_cast<ssize_t>(kHeadLen);
  } else {
    memset(head, 0, sizeof head);
  }
  if (msg->msg_name != nullptr) {
    const size_t len = msg->msg_namelen < HOST_DSPE_ADDR_LEN ? msg->msg_namelen : HOST_DSPE_ADDR_LEN;
    memcpy(msg->msg_name, head, len);
    msg->msg_namelen = static_cast<socklen_t>(len);
  }
  if (msg->msg_control != nullptr) memcpy(msg->msg_control, &count, sizeof count);
  msg->msg_flags = m.msg_flags;
  return slots;
}
