// The tests' check of stored writes (NOLB_WRITE_CHECK=1; see host_sys.h): the host's file
// calls tell it what they open, write, duplicate, rename, sync and remove, and it reports
// every write that a power loss could leave half done.
//
// What it follows: descriptors from host_open and host_fopen, and their duplicates, of a
// regular file that was there before the open and is open for writing, and of one the open
// made (tables by descriptor number, each with the file's inode, so that a number a raw
// close freed and another open took is not mistaken for it); files an open made, and
// whether each was written since its last sync, until a rename takes it from the name it
// was made under (its descriptors then write in place) or it goes; and renames whose folder no sync has made lasting yet. Files
// made where nothing lasts a power loss (/tmp, /var/run, /proc, /dev and the host's
// stand-in of memory) are not followed. A path that is a symbolic link stands for the
// file it leads to, as the open follows it (links to links; a dangling link for the file
// the open makes at its end), and only while that file lies under the root. The host's
// own stand-ins for the shell and the kernel write with the plain calls and are not seen:
// the shell (`sys cp` among its commands) writes as a shell does.
//
// Where it reports: a line on stderr, also appended to the file NOLB_WRITE_CHECK_REPORT
// names (read at host_start; the tests' environment names one per test process, whose
// end fails when a line is there). A change in place, or a temporary renamed before its
// sync, ends the process at once; what stands unfinished is judged at the process's end
// however it ends: exit, quick_exit, a stop signal (from the handler: that road reads
// only atomics and makes async-signal-safe calls) and a reboot (before the reboot's own
// sync, which would hide what no writer made lasting).
//
// Any thread. Off (one flag read per call) unless the environment asks for it. Limits:
// descriptors below 4096 are followed, the others not; kSlots files and renames followed
// at a time, and host paths below kPathMax bytes (the others are not followed); at the
// end another thread's unfinished write is waited for at most kGraceMs, and reported only
// when one outlasts that wait (a writer between two steps is not a fault); at a stop
// signal, the write the interrupted thread took its last step of is not reported when that
// step was within kGraceMs (the signal cut it where a power loss may).
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFds = 4096;
constexpr int kSlots = 1024;
constexpr size_t kPathMax = 512;
constexpr int kHops = 40;  // links followed on one path, as the kernel follows at most
// A sound writer in another thread may be between two steps when the process ends (its
// temporary closed, the rename next; its rename made, the folder's sync next): it is given
// this long to take them, 5 ms at a time. Only an unfinished write makes an end wait.
constexpr int kGraceMs = 1000;  // a loaded machine under a sanitizer may hold a thread this long

// Inode of an existing file open for writing, by descriptor (0: not followed). Written by
// the thread that opens, duplicates or closes the descriptor, read by the one that writes.
std::atomic<unsigned long long> g_fdIno[kFds];
// Inode of a file the open made, by descriptor (0: not followed), and its slot + 1.
std::atomic<unsigned long long> g_fdNew[kFds];
std::atomic<int> g_fdSlot[kFds];

enum : int { kFree, kBusy, kMade, kRenamed };

// A file made under its name (kMade) or a rename that waits for its folder's sync
// (kRenamed). Filled and freed under g_mtxSlots; the fields are set before the state is
// published (release), so that the stop handler, which takes no lock, reads them whole.
struct Slot {
  std::atomic<int> state;               // kFree, kBusy (being filled), kMade, kRenamed
  std::atomic<unsigned> gen;            // filled so many times: a later filling is another write
  std::atomic<bool> dirty;              // kMade: written since its last sync, or never synced
  std::atomic<unsigned long long> key;  // kMade: the file; kRenamed: the folder to sync
  std::atomic<int> fd;                  // kMade: the descriptor that made it
  std::atomic<pid_t> tid;               // the thread that made or renamed it
  char thread[16];                      // that thread's name
  char path[kPathMax];                  // host path: the file made, or the name renamed to
};
Slot g_slots[kSlots];
std::mutex g_mtxSlots;  // one change of the slots at a time

std::atomic<bool> g_started{false};    // host_wcheck_start ran with the check on
std::atomic<bool> g_judgedStop{false};  // a stop signal's report was made
char g_report[PATH_MAX];               // NOLB_WRITE_CHECK_REPORT, or ""

thread_local const char* t_safeWriter = nullptr;  // the named writer of this thread's calls
// This thread's last step of a followed write: its slot + 1, the slot's generation then, and
// when (monotonic ms). A stop signal that interrupts the thread soon after may have cut a
// sound writer between that step and its next.
thread_local int t_stepSlot = 0;
thread_local unsigned t_stepGen = 0;
thread_local long long t_stepMs = 0;

constexpr std::string_view kRemedy =
    ": a power loss may leave it half written; write a temporary, sync it, rename it over the file "
    "and sync the folder, or name the writer (host_safe_writer) when it is safe by its own design\n";

pid_t self_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000ll + now.tv_nsec / 1'000'000;
}

unsigned long long ino_key(const struct stat& st) {
  // Device and inode folded into one word: a collision only costs a missed report.
  return (static_cast<unsigned long long>(st.st_dev) << 40) ^ st.st_ino ^ 1ull;
}

// The board path of a host path under the root (the host path when it is not).
const char* board_path(const char* mapped) {
  const char* root = host_root();
  const size_t n = strlen(root);
  if (n > 0 && strncmp(mapped, root, n) == 0 && mapped[n] == '/') return mapped + n;
  return mapped;
}

// Files made here are not stored: nothing in these folders lasts a power loss.
bool not_lasting(const char* mapped) {
  const std::string_view p(board_path(mapped));
  for (std::string_view dir : {"/tmp/", "/var/run/", "/proc/", "/dev/", "/host/mem/"})
    if (p.substr(0, dir.size()) == dir) return true;
  return false;
}

// One report line, with async-signal-safe calls only: on stderr and in the report file.
void report(const char* what, const char* mapped, const char* thread) {
  char text[kPathMax + 512];
  size_t n = 0;
  for (std::string_view part : {std::string_view("host: stored-write check: "), std::string_view(what),
                                std::string_view(" "), std::string_view(board_path(mapped)),
                                std::string_view(" (thread "), std::string_view(thread), std::string_view(")"), kRemedy}) {
    const size_t take = part.size() < sizeof text - n ? part.size() : sizeof text - n;
    memcpy(text + n, part.data(), take);
    n += take;
  }
  (void)!write(STDERR_FILENO, text, n);
  if (g_report[0] == '\0') return;
  const int fd = open(g_report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text, n);
  close(fd);
}

[[noreturn]] void fail_now(const char* what, const char* mapped) {
  char name[16] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  report(what, mapped, name);
  abort();
}

// The host path of a descriptor ("" when unknown).
void fd_path(int fd, char* out, size_t size) {
  char proc[32];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(proc, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

// Whether p is dir or lies below it.
bool under(const char* p, const char* dir) {
  const size_t n = strlen(dir);
  return strncmp(p, dir, n) == 0 && (p[n] == '\0' || p[n] == '/');
}

// The file that an open of mapped reaches: mapped itself when it is no link, else the
// canonical path of the file at the end of its links, or of the one an open would make
// there when the last leads nowhere. *there and *st tell whether that file is there and
// what it is. False when it is not followed: a link that loops, leads out of the root,
// or leads through a missing folder, or a path too long.
// Its buffers stay small (kPathMax, realpath's result on the heap): the board's threads
// have small stacks, and an open may come on any of them.
bool reach(const char* mapped, char (&out)[kPathMax], struct stat* st, bool* there) {
  const size_t n = strlen(mapped);
  if (n >= sizeof out) return false;
  memcpy(out, mapped, n + 1);
  *there = lstat(out, st) == 0;
  if (!*there || !S_ISLNK(st->st_mode)) return true;
  for (int hop = 0; *there && S_ISLNK(st->st_mode); ++hop) {
    char target[kPathMax];
    const ssize_t len = readlink(out, target, sizeof target);
    if (hop == kHops || len <= 0 || static_cast<size_t>(len) >= sizeof target) return false;
    // A relative target counts from the link's folder (out is absolute: it has a '/').
    const size_t keep = target[0] == '/' ? 0 : static_cast<size_t>(strrchr(out, '/') - out) + 1;
    if (keep + static_cast<size_t>(len) >= sizeof out) return false;
    memcpy(out + keep, target, static_cast<size_t>(len));
    out[keep + static_cast<size_t>(len)] = '\0';
    *there = lstat(out, st) == 0;
    if (!*there && errno != ENOENT) return false;
  }
  // The file's canonical path, or its folder's and the name the open gives it there.
  char* name = nullptr;
  if (!*there) {
    char* slash = strrchr(out, '/');
    if (slash[1] == '\0') return false;
    *slash = '\0';
    name = slash + 1;
  }
  char* real = realpath(*there ? out : (out[0] == '\0' ? "/" : out), nullptr);
  if (real == nullptr) return false;
  const size_t dir = name != nullptr && strcmp(real, "/") == 0 ? 0 : strlen(real);
  const size_t tail = name != nullptr ? strlen(name) + 1 : 0;
  const bool fits = dir + tail < sizeof out;
  if (fits) {
    if (name != nullptr) {
      memmove(out + dir + 1, name, tail);  // name lies in out, after where the folder goes
      out[dir] = '/';
    }
    memcpy(out, real, dir);
    if (name == nullptr) out[dir] = '\0';
  }
  free(real);
  return fits && under(out, host_root());
}

bool parent_of(const char* mapped, struct stat* st) {
  char dir[PATH_MAX];
  const char* slash = strrchr(mapped, '/');
  const size_t len = slash == nullptr ? 0 : slash == mapped ? 1 : static_cast<size_t>(slash - mapped);
  if (len == 0 || len >= sizeof dir) return stat(len == 0 ? "." : mapped, st) == 0;
  memcpy(dir, mapped, len);
  dir[len] = '\0';
  return stat(dir, st) == 0;
}

// Fills a free slot (g_mtxSlots held); its index, or -1 when all are taken.
int slot_add(int state, unsigned long long key, const char* mapped, int fd) {
  const size_t len = strlen(mapped);
  if (len >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.state.load(std::memory_order_relaxed) != kFree) continue;
    s.state.store(kBusy, std::memory_order_relaxed);
    s.gen.fetch_add(1, std::memory_order_relaxed);
    s.dirty.store(true, std::memory_order_relaxed);
    s.key.store(key, std::memory_order_relaxed);
    s.fd.store(fd, std::memory_order_relaxed);
    s.tid.store(self_tid(), std::memory_order_relaxed);
    strncpy(s.thread, "?", sizeof s.thread);
    pthread_getname_np(pthread_self(), s.thread, sizeof s.thread);
    memcpy(s.path, mapped, len + 1);
    s.state.store(state, std::memory_order_release);
    return i;
  }
  return -1;
}

void stepped(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  t_stepSlot = slot + 1;
  t_stepGen = g_slots[slot].gen.load(std::memory_order_relaxed);
  t_stepMs = now_ms();
}

// The files made under dir (or made as dir) have left their names: a folder renamed into
// place takes them with it, so each must be whole first (g_mtxSlots held).
void moved_away(const char* dir) {
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_relaxed) != kMade || !under(s.path, dir)) continue;
    if (s.dirty.load(std::memory_order_relaxed) && t_safeWriter == nullptr)
      fail_now("renamed into place before it was synced:", s.path);
    s.state.store(kFree, std::memory_order_release);
  }
}

// Whether a followed slot stands unfinished now: a rename whose folder no sync made
// lasting; a file still under the name it was made under and closed (one still open is a
// writer at work). Async-signal-safe.
bool unfinished(const Slot& s, int state) {
  if (state == kRenamed) return true;
  struct stat st;
  const unsigned long long key = s.key.load(std::memory_order_relaxed);
  if (lstat(s.path, &st) != 0 || ino_key(st) != key) return false;  // gone, or made again since
  const int fd = s.fd.load(std::memory_order_relaxed);
  return !(fd >= 0 && fd < kFds && g_fdNew[fd].load(std::memory_order_acquire) == key && fstat(fd, &st) == 0 &&
           ino_key(st) == key);
}

// Waits (at most kGraceMs) while another thread's write stands unfinished: true when one
// still stands at the end. Async-signal-safe.
bool grace() {
  const pid_t me = self_tid();
  // By the clock, not by the count of sleeps: a sleep in a signal handler may end early.
  const long long end = now_ms() + kGraceMs;
  for (;;) {
    bool others = false;
    for (const Slot& s : g_slots) {
      const int state = s.state.load(std::memory_order_acquire);
      if (state >= kMade && s.tid.load(std::memory_order_relaxed) != me && unfinished(s, state)) {
        others = true;
        break;
      }
    }
    if (!others) return false;
    if (now_ms() >= end) return true;
    const timespec step{0, 5'000'000};
    nanosleep(&step, nullptr);
  }
}

// Reports what stands unfinished, freeing the slots when asked (g_mtxSlots then held): this
// thread's but the one it may be at work on (excused, -1 for none), and the other threads'
// when they outlasted the grace (one that finished a step since was at work). The count
// reported. Async-signal-safe without forget.
int judge(int excused, bool others, bool forget) {
  const pid_t me = self_tid();
  int n = 0;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    const int state = s.state.load(std::memory_order_acquire);
    if (state < kMade) continue;
    const bool mine = s.tid.load(std::memory_order_relaxed) == me;
    if ((mine ? i != excused : others) && unfinished(s, state)) {
      report(state == kMade ? "made under its own name, not put in place whole:"
                            : "renamed into place without a later sync of its folder:",
             s.path, s.thread);
      ++n;
    }
    if (forget) s.state.store(kFree, std::memory_order_release);
  }
  return n;
}

void at_exit() {
  if (host_write_check_pending() > 0) _exit(1);
}

void clear_fd(int fd) {
  g_fdIno[fd].store(0, std::memory_order_release);
  g_fdNew[fd].store(0, std::memory_order_release);
  g_fdSlot[fd].store(0, std::memory_order_release);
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
  if (!host_wcheck_on() || g_started.exchange(true)) return;
  const char* file = getenv("NOLB_WRITE_CHECK_REPORT");
  if (file != nullptr && strlen(file) < sizeof g_report) memcpy(g_report, file, strlen(file) + 1);
  atexit(at_exit);
  at_quick_exit(at_exit);  // the board's own end
}

void host_wcheck_before_open(const char* mapped, int flags, host_wcheck_open* w) {
  w->existed = w->made = w->linked = false;
  if (!host_wcheck_on() || (flags & O_ACCMODE) == O_RDONLY || t_safeWriter != nullptr) return;
  struct stat st;
  char reached[kPathMax];
  bool there = false;
  if (!reach(mapped, reached, &st, &there)) return;
  w->linked = strcmp(reached, mapped) != 0;
  w->existed = there && S_ISREG(st.st_mode);
  w->made = !there && (flags & O_CREAT) != 0;
  w->size = w->existed ? st.st_size : 0;
}

void host_wcheck_opened(int fd, const char* mapped, int flags, const host_wcheck_open& w) {
  if (!host_wcheck_on() || fd < 0) return;
  if (fd < kFds) clear_fd(fd);  // whatever the number named before
  if (!w.existed && !w.made) return;
  char reached[kPathMax];
  if (w.linked) {
    fd_path(fd, reached, sizeof reached);
    if (reached[0] != '\0') mapped = reached;
  }
  if (w.existed && (flags & O_TRUNC) != 0 && w.size > 0) fail_now("truncated in place:", mapped);
  struct stat st;
  if (fd >= kFds || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const unsigned long long key = ino_key(st);
  if (w.existed) {
    g_fdIno[fd].store(key, std::memory_order_release);
    return;
  }
  if (not_lasting(mapped)) return;
  std::lock_guard<std::mutex> lock(g_mtxSlots);
  // A file followed before under this inode is gone (removed by a call not seen here, the
  // shell's or a test's): the inode is this one's now.
  for (Slot& s : g_slots)
    if (s.state.load(std::memory_order_relaxed) == kMade && s.key.load(std::memory_order_relaxed) == key)
      s.state.store(kFree, std::memory_order_release);
  const int slot = slot_add(kMade, key, mapped, fd);
  if (slot < 0) return;
  stepped(slot);
  g_fdNew[fd].store(key, std::memory_order_release);
  g_fdSlot[fd].store(slot + 1, std::memory_order_release);
}

void host_wcheck_fopen(const char* mapped, const char* mode, host_wcheck_open* w) {
  w->existed = w->made = w->linked = false;
  if (!host_wcheck_on() || t_safeWriter != nullptr || strpbrk(mode, "wa+") == nullptr) return;
  struct stat st;
  char reached[kPathMax];
  bool there = false;
  if (!reach(mapped, reached, &st, &there)) return;
  w->linked = strcmp(reached, mapped) != 0;
  if (!there) {
    w->made = strpbrk(mode, "wa") != nullptr;  // the stream's file, followed by its descriptor
    return;
  }
  // A stream's writes are not seen: one that can change what is there is reported at once,
  // and so is one that empties a file ("w"), even an empty one, which then stands written
  // under its own name.
  if (S_ISREG(st.st_mode)) fail_now("opened to be changed in place:", reached);
}

void host_wcheck_write(int fd) {
  if (fd < 0 || fd >= kFds || t_safeWriter != nullptr) return;
  const unsigned long long old = g_fdIno[fd].load(std::memory_order_acquire);
  const unsigned long long made = g_fdNew[fd].load(std::memory_order_acquire);
  if (old == 0 && made == 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ino_key(st) != (old != 0 ? old : made)) {
    clear_fd(fd);  // the number is another file's now
    return;
  }
  if (old != 0) {
    char mapped[PATH_MAX];
    fd_path(fd, mapped, sizeof mapped);
    fail_now("written in place:", mapped);
  }
  const int slot = g_fdSlot[fd].load(std::memory_order_acquire) - 1;
  if (slot >= 0 && g_slots[slot].state.load(std::memory_order_acquire) == kMade &&
      g_slots[slot].key.load(std::memory_order_relaxed) == made) {
    g_slots[slot].dirty.store(true, std::memory_order_release);
    stepped(slot);
  }
}

void host_wcheck_truncate(int fd, const char* mapped, long long length) {
  if (!host_wcheck_on() || t_safeWriter != nullptr) return;
  struct stat st;
  if (mapped != nullptr) {
    char reached[kPathMax];
    bool there = false;
    if (reach(mapped, reached, &st, &there) && there && S_ISREG(st.st_mode) && st.st_size != length)
      fail_now("truncated in place:", reached);
    return;
  }
  host_wcheck_write(fd);
}

void host_wcheck_dup(int fd, int copy) {
  if (!host_wcheck_on() || fd < 0 || copy < 0 || fd >= kFds || copy >= kFds || fd == copy) return;
  // The copy writes to the same file as the original: it is followed as the original is.
  g_fdIno[copy].store(g_fdIno[fd].load(std::memory_order_acquire), std::memory_order_release);
  g_fdNew[copy].store(g_fdNew[fd].load(std::memory_order_acquire), std::memory_order_release);
  g_fdSlot[copy].store(g_fdSlot[fd].load(std::memory_order_acquire), std::memory_order_release);
}

void host_wcheck_closed(int fd) {
  if (fd < 0 || fd >= kFds) return;
  if (g_fdNew[fd].load(std::memory_order_relaxed) != 0) stepped(g_fdSlot[fd].load() - 1);  // its rename next
  clear_fd(fd);
}

void host_wcheck_renamed(const char* from, const char* to, bool exchange) {
  if (!host_wcheck_on()) return;
  std::lock_guard<std::mutex> lock(g_mtxSlots);
  struct stat st;
  // The folders to sync first: a thread that ends meanwhile never sees this write unfollowed.
  if (t_safeWriter == nullptr)
    for (const char* placed : {exchange ? from : nullptr, to})
      if (placed != nullptr && parent_of(placed, &st)) stepped(slot_add(kRenamed, ino_key(st), placed, -1));
  // A file made under one name and renamed stands for what it replaces from now on: a
  // power loss leaves of it only what a sync made lasting. Whatever its new name, it no
  // longer stands where it was written.
  for (const char* moved : {to, exchange ? from : nullptr}) {
    if (moved == nullptr || lstat(moved, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      moved_away(moved == to ? from : to);  // what the folder held, under its old name
      continue;
    }
    const unsigned long long key = ino_key(st);
    for (Slot& s : g_slots) {
      if (s.state.load(std::memory_order_relaxed) != kMade || s.key.load(std::memory_order_relaxed) != key) continue;
      if (s.dirty.load(std::memory_order_acquire) && t_safeWriter == nullptr && !not_lasting(moved))
        fail_now("renamed into place before it was synced:", moved);
      s.state.store(kFree, std::memory_order_release);
    }
    // A descriptor still open on it now writes to a file in place.
    for (int fd = 0; fd < kFds; ++fd) {
      if (g_fdNew[fd].load(std::memory_order_relaxed) != key) continue;
      g_fdNew[fd].store(0, std::memory_order_release);
      g_fdSlot[fd].store(0, std::memory_order_release);
      g_fdIno[fd].store(key, std::memory_order_release);
    }
  }
}

void host_wcheck_removed(const char* mapped) {
  if (!host_wcheck_on()) return;
  std::lock_guard<std::mutex> lock(g_mtxSlots);
  for (Slot& s : g_slots)
    if (s.state.load(std::memory_order_relaxed) == kMade && under(s.path, mapped))
      s.state.store(kFree, std::memory_order_release);
}

void host_wcheck_synced(int fd) {
  if (!host_wcheck_on()) return;
  if (fd < 0) {
    // The whole file system: every rename and every file made lasts.
    std::lock_guard<std::mutex> lock(g_mtxSlots);
    for (Slot& s : g_slots) {
      const int state = s.state.load(std::memory_order_relaxed);
      if (state == kRenamed) s.state.store(kFree, std::memory_order_release);
      if (state == kMade) s.dirty.store(false, std::memory_order_release);
    }
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  const unsigned long long key = ino_key(st);
  if (S_ISREG(st.st_mode)) {
    // A file made by its open: what was written so far lasts.
    const int slot = fd < kFds && g_fdNew[fd].load(std::memory_order_acquire) == key
                         ? g_fdSlot[fd].load(std::memory_order_acquire) - 1
                         : -1;
    if (slot >= 0 && g_slots[slot].key.load(std::memory_order_relaxed) == key) {
      g_slots[slot].dirty.store(false, std::memory_order_release);
      stepped(slot);
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(g_mtxSlots);
  for (Slot& s : g_slots)
    if (s.state.load(std::memory_order_relaxed) == kRenamed && s.key.load(std::memory_order_relaxed) == key)
      s.state.store(kFree, std::memory_order_release);
}

int host_write_check_pending() {
  const bool others = grace();
  std::lock_guard<std::mutex> lock(g_mtxSlots);
  return judge(-1, others, true);
}

void host_wcheck_stop_signal() {
  if (!g_started.load(std::memory_order_acquire) || g_judgedStop.exchange(true)) return;
  // The thread the signal interrupted cannot take its next step: the write it took its last
  // step of is not judged when that step is recent (its next may have been due).
  const int last = t_stepSlot - 1;
  const bool recent = last >= 0 && g_slots[last].gen.load(std::memory_order_relaxed) == t_stepGen &&
                      now_ms() - t_stepMs < kGraceMs;
  judge(recent ? last : -1, grace(), false);
}

host_safe_writer::host_safe_writer(const char* why) : outer(t_safeWriter) { t_safeWriter = why; }
host_safe_writer::~host_safe_writer() { t_safeWriter = outer; }
