// The tests' check of stored writes (NOLB_WRITE_CHECK=1; see host_sys.h): the host's file
// calls tell it what they open, write, rename and sync, and it ends the process on a write
// that a power loss could leave half done.
//
// What it follows: descriptors from host_open of a regular file that was there before the
// open and is open for writing, and of one the open made (two tables by descriptor number,
// each with the file's inode, so that a number a raw close freed and another open took is
// not mistaken for it); new files a sync made lasting, until a rename takes them from the
// name they were made under; and renames whose folder no sync has made lasting yet (two
// lists, under a lock). The host's own stand-ins for the shell and the kernel write with
// the plain calls and are not seen: the shell (`sys cp` among its commands) writes as a
// shell does.
//
// Any thread. Off (one flag read per call) unless the environment asks for it. Limits:
// descriptors below 4096 are followed, the others not.
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFds = 4096;

// Inode of an existing file open for writing, by descriptor (0: not followed). Written by
// the thread that opens or closes the descriptor, read by the one that writes to it.
std::atomic<unsigned long long> g_fdIno[kFds];
// Inode of a file the open made, by descriptor (0: not followed), until its first sync.
std::atomic<unsigned long long> g_fdNew[kFds];

struct Pending {
  dev_t dev;         // the folder that must be synced, or the file made
  ino_t ino;
  std::string path;  // host path (of the file made)
  std::string what;  // the line that reports it
};
std::mutex g_mtxPending;  // guards g_pending and g_made
std::vector<Pending> g_pending;
std::vector<Pending> g_made;  // new files synced under the name they were made under

thread_local const char* t_safeWriter = nullptr;  // the named writer of this thread's calls

// The board path of a host path under the root (the host path when it is not).
std::string board_path(const char* mapped) {
  const char* root = host_root();
  const size_t n = strlen(root);
  if (strncmp(mapped, root, n) == 0 && (mapped[n] == '/' || mapped[n] == '\0'))
    return mapped[n] == '\0' ? std::string("/") : std::string(mapped + n);
  return mapped;
}

std::string line(const char* what, const std::string& path) {
  char name[32] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::string("host: stored-write check: ") + what + " " + path + " (thread " + name +
         "): a power loss may leave it half written; write a temporary, sync it, rename it over the "
         "file and sync the folder, or name the writer (host_safe_writer) when it is safe by its own design\n";
}

[[noreturn]] void fail_now(const char* what, const std::string& path) {
  const std::string text = line(what, path);
  (void)!write(STDERR_FILENO, text.data(), text.size());
  abort();
}

unsigned long long ino_key(const struct stat& st) {
  // Device and inode folded into one word: a collision only costs a missed report.
  return (static_cast<unsigned long long>(st.st_dev) << 40) ^ st.st_ino ^ 1ull;
}

bool parent_of(const char* mapped, struct stat* st) {
  std::string dir(mapped);
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  return stat(dir.c_str(), st) == 0;
}

void at_exit() {
  if (host_write_check_pending() > 0) _exit(1);
}

}  // namespace

bool host_wcheck_on() {
  static const bool on = [] {
    const char* v = getenv("NOLB_WRITE_CHECK");
    return v != nullptr && strcmp(v, "1") == 0;
  }();
  return on;
}

void host_wcheck_start() {
  if (host_wcheck_on()) atexit(at_exit);
}

void host_wcheck_before_open(const char* mapped, int flags, host_wcheck_open* w) {
  w->existed = w->made = false;
  if (!host_wcheck_on() || (flags & O_ACCMODE) == O_RDONLY || t_safeWriter != nullptr) return;
  struct stat st;
  const bool there = lstat(mapped, &st) == 0;
  w->existed = there && S_ISREG(st.st_mode);
  w->made = !there && (flags & O_CREAT) != 0;
  w->size = w->existed ? st.st_size : 0;
}

void host_wcheck_opened(int fd, const char* mapped, int flags, const host_wcheck_open& w) {
  if ((!w.existed && !w.made) || fd < 0) return;
  if (w.existed && (flags & O_TRUNC) != 0 && w.size > 0) fail_now("truncated in place:", board_path(mapped));
  struct stat st;
  if (fd >= kFds || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  (w.existed ? g_fdIno : g_fdNew)[fd].store(ino_key(st), std::memory_order_release);
}

void host_wcheck_fopen(const char* mapped, const char* mode, host_wcheck_open* w) {
  w->existed = w->made = false;
  if (!host_wcheck_on() || t_safeWriter != nullptr || strpbrk(mode, "wa+") == nullptr) return;
  struct stat st;
  if (lstat(mapped, &st) != 0) {
    w->made = strpbrk(mode, "wa") != nullptr;  // the stream's file, followed by its descriptor
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  // A stream's writes are not seen: one that can change what is there is reported at once.
  if (strchr(mode, 'a') != nullptr || strchr(mode, '+') != nullptr || st.st_size > 0)
    fail_now("opened to be changed in place:", board_path(mapped));
}

void host_wcheck_write(int fd) {
  if (fd < 0 || fd >= kFds) return;
  const unsigned long long key = g_fdIno[fd].load(std::memory_order_acquire);
  if (key == 0 || t_safeWriter != nullptr) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ino_key(st) != key) {
    g_fdIno[fd].store(0, std::memory_order_release);  // the number is another file's now
    return;
  }
  char proc[32], mapped[PATH_MAX];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(proc, mapped, sizeof mapped - 1);
  mapped[n > 0 ? n : 0] = '\0';
  fail_now("written in place:", board_path(mapped));
}

void host_wcheck_truncate(int fd, const char* mapped, long long length) {
  if (!host_wcheck_on() || t_safeWriter != nullptr) return;
  struct stat st;
  if (mapped != nullptr) {
    if (lstat(mapped, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != length)
      fail_now("truncated in place:", board_path(mapped));
    return;
  }
  host_wcheck_write(fd);
}

void host_wcheck_closed(int fd) {
  if (fd < 0 || fd >= kFds) return;
  g_fdIno[fd].store(0, std::memory_order_release);
  g_fdNew[fd].store(0, std::memory_order_release);
}

void host_wcheck_renamed(const char* from, const char* to, bool exchange) {
  if (!host_wcheck_on()) return;
  std::lock_guard<std::mutex> lock(g_mtxPending);
  struct stat st;
  // A new file renamed away from the name it was made under was a temporary (or is put
  // aside): whatever its new name, it no longer stands where it was half written.
  for (const char* moved : {to, exchange ? from : nullptr}) {
    if (moved == nullptr || lstat(moved, &st) != 0) continue;
    std::erase_if(g_made, [&](const Pending& p) { return p.dev == st.st_dev && p.ino == st.st_ino; });
  }
  if (t_safeWriter != nullptr) return;
  if (parent_of(to, &st))
    g_pending.push_back({st.st_dev, st.st_ino, "", line("renamed into place without a later sync of its folder:", board_path(to))});
  if (exchange && parent_of(from, &st))
    g_pending.push_back({st.st_dev, st.st_ino, "", line("renamed into place without a later sync of its folder:", board_path(from))});
}

void host_wcheck_synced(int fd) {
  if (!host_wcheck_on()) return;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) != 0) return;
  if (fd >= 0 && S_ISREG(st.st_mode)) {
    // A file made by its open and now made to last: once the process ends it must stand
    // under another name than the one it was written under (a temporary put in place).
    const unsigned long long key = fd < kFds ? g_fdNew[fd].exchange(0, std::memory_order_acq_rel) : 0;
    if (key != ino_key(st)) return;
    char proc[32], mapped[PATH_MAX];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, mapped, sizeof mapped - 1);
    mapped[n > 0 ? n : 0] = '\0';
    std::lock_guard<std::mutex> lock(g_mtxPending);
    g_made.push_back({st.st_dev, st.st_ino, mapped, line("made under its own name, not put in place whole:", board_path(mapped))});
    return;
  }
  if (fd >= 0 && !S_ISDIR(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(g_mtxPending);
  if (fd < 0) {
    g_pending.clear();  // the whole file system
    return;
  }
  std::erase_if(g_pending, [&](const Pending& p) { return p.dev == st.st_dev && p.ino == st.st_ino; });
}

int host_write_check_pending() {
  std::lock_guard<std::mutex> lock(g_mtxPending);
  int n = 0;
  for (const Pending& p : g_pending) {
    (void)!write(STDERR_FILENO, p.what.data(), p.what.size());
    ++n;
  }
  // A new file still there under its name, the same file (not one made again since).
  for (const Pending& p : g_made) {
    struct stat st;
    if (lstat(p.path.c_str(), &st) != 0 || st.st_dev != p.dev || st.st_ino != p.ino) continue;
    (void)!write(STDERR_FILENO, p.what.data(), p.what.size());
    ++n;
  }
  g_pending.clear();
  g_made.clear();
  return n;
}

host_safe_writer::host_safe_writer(const char* why) : outer(t_safeWriter) { t_safeWriter = why; }
host_safe_writer::~host_safe_writer() { t_safeWriter = outer; }
