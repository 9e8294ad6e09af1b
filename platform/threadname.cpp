// Requests to the Ethernet driver's thread-name registry (private ioctl 0x89FA) and its
// time difference (0x89F9), on interface "eth0".
//
// Any thread; no state here. On the board each request goes on an AF_PACKET socket
// opened for the call; the host's driver takes the request directly, so the "socket
// fails" result (-1) does not occur here. A data block is at most 264 bytes: two u32 ids
// and a name of at most 255 characters with its NUL.
//
// The process id registered is the kernel's id of the calling thread: on the board's
// kernel every thread had its own process id, and that is the id a fault report names.
#include "platform/threadname.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "host/host_eth.h"
#include "platform/types.h"

namespace {

enum ThreadCommand : u8 { THREAD_SET = 0, THREAD_DELETE = 1, THREAD_GET = 2, THREAD_REVISION = 3 };

constexpr size_t kMaxName = 255;
constexpr u32 kAnyThread = 0xFFFFFFFFu;

// The request in the host's form: the header, then the data block itself (see host_eth.h:
// a 64-bit host's block address does not fit the header's 4-byte field).
struct ThreadRequest {
  u8 bytes[HOST_ETH_THREAD_HDR + HOST_ETH_THREAD_BLOCK];
  u8* block() { return bytes + HOST_ETH_THREAD_HDR; }
};

void put_be32(u8* b, u32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (24 - 8 * i));
}
u32 be32(const u8* b) { return (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3]; }
void put_le32(u8* b, u32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (8 * i));
}
u32 le32(const u8* b) { return u32{b[0]} | (u32{b[1]} << 8) | (u32{b[2]} << 16) | (u32{b[3]} << 24); }

void start(ThreadRequest& r, ThreadCommand cmd, size_t length) {
  memset(r.bytes, 0, sizeof r.bytes);
  memcpy(r.bytes, "eth0", 4);
  r.bytes[16] = cmd;
  put_be32(r.bytes + 21, static_cast<u32>(length));
}

// The block of a set, delete or get: ids and a name of n characters.
size_t ids(ThreadRequest& r, ThreadCommand cmd, u32 pid, u32 tid, const char* name, size_t n) {
  start(r, cmd, 8 + n);
  put_le32(r.block(), pid);
  put_le32(r.block() + 4, tid);
  if (n > 0) memcpy(r.block() + 8, name, n);
  return HOST_ETH_THREAD_HDR + 8 + n + 1;
}

u32 own_pid() { return static_cast<u32>(gettid()); }
// pthread_t is wider than the field on a 64-bit host; its low 32 bits tell the
// application's few threads apart.
u32 thread_id(pthread_t t) {
  u64 v = 0;
  memcpy(&v, &t, sizeof t < sizeof v ? sizeof t : sizeof v);
  return static_cast<u32>(v);
}

}  // namespace

int setthreadname(const char* name) {
  if (name == nullptr) name = "";
  ThreadRequest r;
  size_t len = ids(r, THREAD_SET, own_pid(), thread_id(pthread_self()), name, strnlen(name, kMaxName));
  return host_eth_ioctl(HOST_ETH_THREAD_NAME, r.bytes, len) == 0 ? 0 : -ENOENT;
}

int delthreadname(pthread_t thread) {
  ThreadRequest r;
  size_t len = thread == 0 ? ids(r, THREAD_DELETE, own_pid(), thread_id(pthread_self()), nullptr, 0)
                           : ids(r, THREAD_DELETE, 0, thread_id(thread), nullptr, 0);
  return host_eth_ioctl(HOST_ETH_THREAD_NAME, r.bytes, len) == 0 ? 0 : -ENOENT;
}

int getthreadname(int* pid, char* name, int* len) {
  if (pid == nullptr || name == nullptr || len == nullptr) return -1;
  const size_t room = *len < 0 ? 0 : (*len > 256 ? 256 : static_cast<size_t>(*len));
  ThreadRequest r;
  ids(r, THREAD_GET, static_cast<u32>(*pid), kAnyThread, nullptr, 0);
  put_be32(r.bytes + 21, static_cast<u32>(room + 8));
  if (host_eth_ioctl(HOST_ETH_THREAD_NAME, r.bytes, sizeof r.bytes) != 0) return -ESRCH;
  u32 got = be32(r.bytes + 21);
  if (got < 8) return -ESRCH;
  size_t n = got - 8;
  if (n > kMaxName) n = kMaxName;
  *pid = static_cast<int>(le32(r.block()));
  *len = static_cast<int>(n);
  if (room > 0) {
    size_t copy = n < room - 1 ? n : room - 1;
    memcpy(name, r.block() + 8, copy);
    name[copy] = '\0';
  }
  return 0;
}

int setrevision(const char* text) {
  if (text == nullptr) return -1;
  ThreadRequest r;
  size_t n = strnlen(text, kMaxName);
  start(r, THREAD_REVISION, n);
  memcpy(r.block(), text, n);
  return host_eth_ioctl(HOST_ETH_THREAD_NAME, r.bytes, HOST_ETH_THREAD_HDR + n + 1) == 0 ? 0 : -ENOENT;
}

int settimedifference(int diff) {
  u8 r[20] = {};
  memcpy(r, "eth0", 4);
  put_be32(r + 16, static_cast<u32>(diff));
  return host_eth_ioctl(HOST_ETH_TIME_DIFF, r, sizeof r) == 0 ? 0 : -ENOENT;
}
