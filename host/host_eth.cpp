// The Ethernet driver's private ioctls (see host_eth.h). Every request is also logged in
// <root>/host/commands.log, where a person sees what the board asked of its driver.
#include "host/host_eth.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "host/host_dev.h"
#include "host/host_internal.h"
#include "host/host_sys.h"

namespace {

// A request starts with an interface name field of this size. A name that fills it needs no
// terminating NUL, which is why the code reads it with strnlen.
constexpr size_t kNameLen = 16;
// The position here is also the index into g_vlan, so the two must keep the same order; the VLAN
// requests refuse index 2 (eth1) by number.
constexpr const char* kInterfaces[] = {"eth0", "wan0", "eth1"};
constexpr int kInterfaceCount = 3;

std::mutex g_mtxEth;               // guards the VLAN table
// -1 stands for no tag set, as at start and after a reset.
long g_vlan[kInterfaceCount] = {-1, -1, -1};
std::atomic<uint32_t> g_timeDiff;

int iface_index(const char* req) {
  std::string_view name(req, strnlen(req, kNameLen));
  for (int i = 0; i < kInterfaceCount; ++i)
    if (name == kInterfaces[i]) return i;
  return -1;
}

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Cuts the text to 159 characters. The revision command calls this with g_mtxThreads held, so
// nothing reached from here may take that mutex again.
void record(const char* fmt, ...) {
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  host_commands_log("ethernet driver: %s", line);
}

// Assembled byte by byte because the length word sits at the odd offset 21; bytes 00 00 00 0C give
// 12.
uint32_t be32(const unsigned char* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
void put_be32(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}
uint32_t le32(const unsigned char* b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
void put_le32(unsigned char* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// ---- the thread-name registry -----------------------------------------------------------

constexpr size_t kMaxThreads = 64;
constexpr size_t kMaxName = 255;

// One registration, identified by the pair of pid and tid; the name is kept NUL-terminated.
struct ThreadEntry {
  bool used;
  uint32_t pid, tid;
  char name[kMaxName + 1];
};
std::mutex g_mtxThreads;  // guards the registry and the revision text
ThreadEntry g_threads[kMaxThreads];
uint64_t g_order[kMaxThreads];  // registration stamp of each slot, for the n-th entry
uint64_t g_stamp;
char g_revision[kMaxName + 1];

int fail(int e) {
  errno = e;
  return -1;
}

// Registers or renames. A known pair keeps its slot and its stamp, so renaming does not change its
// rank; a new pair takes the first free slot, or fails with ENOSPC when all 64 are in use.
int thread_set(uint32_t pid, uint32_t tid, std::string_view name) {
  std::lock_guard<std::mutex> lock(g_mtxThreads);
  ThreadEntry* slot = nullptr;
  for (auto& t : g_threads)
    if (t.used && t.pid == pid && t.tid == tid) slot = &t;
  if (slot == nullptr) {
    for (size_t i = 0; i < kMaxThreads && slot == nullptr; ++i)
      if (!g_threads[i].used) {
        slot = &g_threads[i];
        g_order[i] = ++g_stamp;
      }
  }
  if (slot == nullptr) return fail(ENOSPC);
  slot->used = true;
  slot->pid = pid;
  slot->tid = tid;
  size_t n = name.size() < kMaxName ? name.size() : kMaxName;
  memcpy(slot->name, name.data(), n);
  slot->name[n] = '\0';
  return 0;
}

// A pid of 0 matches any process. One entry is removed per call, the first match in slot order,
// which need not be the oldest.
int thread_delete(uint32_t pid, uint32_t tid) {
  std::lock_guard<std::mutex> lock(g_mtxThreads);
  for (auto& t : g_threads) {
    if (!t.used || t.tid != tid || (pid != 0 && t.pid != pid)) continue;
    t.used = false;
    return 0;
  }
  return fail(ENOENT);
}

// The entry asked for by a get (registry lock held): -(n + 1) is the n-th entry in
// registration order, any other process id its first entry; tid 0xFFFFFFFF is any thread.
const ThreadEntry* thread_find(int32_t pid, uint32_t tid) {
  const ThreadEntry* found = nullptr;
  uint64_t found_order = 0;
  for (size_t i = 0; i < kMaxThreads; ++i) {
    const ThreadEntry& t = g_threads[i];
    if (!t.used || (tid != 0xFFFFFFFFu && t.tid != tid)) continue;
    if (pid < 0) {
      // Slots are reused, so the rank is counted from the registration stamps.
      int64_t rank = 0;
      // Say slots 0, 1 and 2 hold stamps 1, 2 and 3, and slot 0 is freed and reused with stamp 4:
      // slot 1 now has rank 0, slot 2 rank 1 and slot 0 rank 2. The rank counts every used entry,
      // even those the tid filter skipped.
      for (size_t j = 0; j < kMaxThreads; ++j)
        if (g_threads[j].used && g_order[j] < g_order[i]) ++rank;
      // pid -1 asks for rank 0 and -2 for rank 1. Widening before the negation keeps the smallest
      // int32_t from overflowing.
      if (rank == -static_cast<int64_t>(pid) - 1) return &t;
    } else if (t.pid == static_cast<uint32_t>(pid) && (found == nullptr || g_order[i] < found_order)) {
      found = &t;
      found_order = g_order[i];
    }
  }
  return found;
}

// The operating system's name of a registered thread (top -H, ps -L, /proc): at most 15
// characters, so leading underscores and the word "Thread" go first ("_HttpThread" is
// "Http", "vmsg_q_check_thread" "vmsg_q_check"), then the end is cut.
void os_thread_name(std::string_view name, char (&out)[16]) {
  std::string n(name);
  while (!n.empty() && n[0] == '_') n.erase(0, 1);
  for (const char* word : {"_thread", "Thread"})
    for (size_t at; (at = n.find(word)) != std::string::npos;) n.erase(at, strlen(word));
  while (!n.empty() && n.back() == '_') n.pop_back();
  // A name made up of nothing but the removed parts, such as "_Thread", would end up empty, so the
  // full name is used instead.
  if (n.empty()) n = name;
  const size_t len = n.size() < 15 ? n.size() : 15;
  memcpy(out, n.data(), len);
  out[len] = '\0';
}

// Serves the registry commands in place: byte 16 is the command, the big-endian word at 21 the
// block length, and the block follows the header. Commands 0, 1 and 2 set, delete and get a name,
// with pid and tid as little-endian words at the start of the block; 3 stores the revision text.
int thread_request(unsigned char* r, size_t len) {
  if (len < HOST_ETH_THREAD_HDR) return fail(EINVAL);
  if (iface_index(reinterpret_cast<const char*>(r)) < 0) return fail(ENODEV);
  const unsigned cmd = r[16];
  const uint32_t dlen = be32(r + 21);
  unsigned char* block = r + HOST_ETH_THREAD_HDR;
  // The subtraction cannot wrap because len was checked against the header size first.
  if (dlen > HOST_ETH_THREAD_BLOCK || len - HOST_ETH_THREAD_HDR < dlen) return fail(EINVAL);
  // Handled before the 8-byte minimum below, since this block is plain text without pid and tid.
  if (cmd == 3) {
    std::lock_guard<std::mutex> lock(g_mtxThreads);
    size_t n = strnlen(reinterpret_cast<const char*>(block), dlen < kMaxName ? dlen : kMaxName);
    memcpy(g_revision, block, n);
    g_revision[n] = '\0';
    record("revision %s", g_revision);
    return 0;
  }
  // Guarantees both id words are present and keeps dlen - 8 below from wrapping.
  if (dlen < 8 || cmd > 3) return fail(EINVAL);
  const uint32_t pid = le32(block), tid = le32(block + 4);
  if (cmd == 0) {
    std::string_view name(reinterpret_cast<const char*>(block + 8), dlen - 8);
    name = name.substr(0, strnlen(name.data(), name.size()));
    if (thread_set(pid, tid, name) != 0) return -1;
    record("thread name %u/0x%08x %.*s", pid, tid, static_cast<int>(name.size()), name.data());
    // A thread naming itself carries the name to the host's own tools too.
    if (!name.empty() && pid == static_cast<uint32_t>(gettid())) {
      char os[16];
      os_thread_name(name, os);
      // Renames the calling thread, hence the test above that the request's pid word equals the
      // caller's kernel thread id.
      pthread_setname_np(pthread_self(), os);
    }
    return 0;
  }
  if (cmd == 1) {
    if (thread_delete(pid, tid) != 0) return -1;
    record("thread name %u/0x%08x removed", pid, tid);
    return 0;
  }
  // Held until the reply is copied, because t points into the table.
  std::lock_guard<std::mutex> lock(g_mtxThreads);
  const ThreadEntry* t = thread_find(static_cast<int32_t>(pid), tid);
  if (t == nullptr) return fail(ENOENT);
  const size_t n = strlen(t->name);
  // The reply is measured against the caller's whole buffer, not the declared block length, so a
  // get may declare just the 8 id bytes. Nothing has been written yet when this fails.
  if (len - HOST_ETH_THREAD_HDR < 8 + n + 1) return fail(EINVAL);
  put_le32(block, t->pid);
  put_le32(block + 4, t->tid);
  memcpy(block + 8, t->name, n + 1);
  // The length leaves out the NUL that was copied: "Http" reports 12, though 13 bytes were stored.
  put_be32(r + 21, static_cast<uint32_t>(8 + n));
  return 0;
}

// ---- the DSP memory regions -----------------------------------------------------------

int dsp_memory(unsigned char* r, size_t len) {
  if (len < HOST_ETH_DSP_MEM_HDR + 8) return fail(EINVAL);
  if (iface_index(reinterpret_cast<const char*>(r)) < 0) return fail(ENODEV);
  const unsigned cmd = r[16];
  if (cmd > 1 || be32(r + 21) != 8) return fail(EINVAL);
  // Command 0 reports the dsp_mem_ pair and 1 the dsp_smi_ pair; a fact that is not set reads as
  // 0.
  const long base = host_hardware_get(cmd == 0 ? "dsp_mem_base" : "dsp_smi_base", 0);
  const long size = host_hardware_get(cmd == 0 ? "dsp_mem_size" : "dsp_smi_size", 0);
  put_le32(r + HOST_ETH_DSP_MEM_HDR, static_cast<uint32_t>(base));
  put_le32(r + HOST_ETH_DSP_MEM_HDR + 4, static_cast<uint32_t>(size));
  return 0;
}

}  // namespace

// Checks that the name field is present before anything reads it, then dispatches; each case
// checks the further length it needs.
int host_eth_ioctl(unsigned long request, void* req, size_t len) {
  const char* r = static_cast<const char*>(req);
  if (r == nullptr || len < kNameLen) {
    errno = EINVAL;
    return -1;
  }
  switch (request) {
    case HOST_ETH_VLAN_SET:
    case HOST_ETH_VLAN_RESET: {
      int i = iface_index(r);
      if (i < 0 || i == 2) {
        errno = ENODEV;
        return -1;
      }
      uint32_t tag = 0;
      if (request == HOST_ETH_VLAN_SET) {
        if (len < kNameLen + 4) {
          errno = EINVAL;
          return -1;
        }
        // The tag is taken in the host's byte order, unlike the big-endian time difference below.
        memcpy(&tag, r + kNameLen, 4);
      }
      {
        // The inner block releases the lock before the request is logged.
        std::lock_guard<std::mutex> lock(g_mtxEth);
        g_vlan[i] = request == HOST_ETH_VLAN_SET ? static_cast<long>(tag) : -1;
      }
      if (request == HOST_ETH_VLAN_SET) record("vlan tag %s 0x%04x", kInterfaces[i], tag);
      else record("vlan tag %s reset", kInterfaces[i]);
      return 0;
    }
    case HOST_ETH_TIME_DIFF: {
      if (len < kNameLen + 4) {
        errno = EINVAL;
        return -1;
      }
      uint32_t v = be32(reinterpret_cast<const unsigned char*>(r + kNameLen));
      g_timeDiff = v;
      record("time difference %u", v);
      return 0;
    }
    case HOST_ETH_THREAD_NAME:
      return thread_request(static_cast<unsigned char*>(req), len);
    case HOST_ETH_DSP_MEMORY:
      return dsp_memory(static_cast<unsigned char*>(req), len);
    default:
      errno = ENOTTY;
      return -1;
  }
}

long host_eth_vlan(const char* ifname) {
  // Zero-filled and copied one byte short, so the name stays terminated; a longer one is cut to 15
  // characters.
  char name[kNameLen] = {};
  strncpy(name, ifname, kNameLen - 1);
  int i = iface_index(name);
  std::lock_guard<std::mutex> lock(g_mtxEth);
  // -1 means either an unknown interface or one without a tag.
  return i < 0 ? -1 : g_vlan[i];
}

uint32_t host_eth_time_diff() { return g_timeDiff; }

// Matches on tid alone, so with the same tid in two processes the lower slot answers. A size of 0
// just tests whether the thread is registered; failure returns -1 without setting errno.
int host_eth_thread_name(uint32_t tid, char* out, size_t size) {
  std::lock_guard<std::mutex> lock(g_mtxThreads);
  for (const auto& t : g_threads) {
    if (!t.used || t.tid != tid) continue;
    if (size > 0) snprintf(out, size, "%s", t.name);
    return 0;
  }
  return -1;
}

// Gives an empty string until a revision has been stored.
int host_eth_revision(char* out, size_t size) {
  std::lock_guard<std::mutex> lock(g_mtxThreads);
  if (size > 0) snprintf(out, size, "%s", g_revision);
  return 0;
}
