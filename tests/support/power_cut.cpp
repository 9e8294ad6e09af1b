// A power cut or a kill at a chosen step of the storage; see power_cut.h.
//
// The lasting state is kept per inode: a file's content at its last sync, a folder's
// names (each with its inode and kind) at its last sync, everything at a whole sync, and
// what the root held when the watch began. A POWER cut rebuilds the root from the root
// folder's lasting names down, inode by inode, and writes it back over what is there.
#include "tests/support/power_cut.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "host/host_sys.h"

namespace power_cut {
namespace {

// An inode: device, number and birth, so that a number used again is another file.
using Id = std::tuple<unsigned long long, unsigned long long, long long, unsigned>;

struct Entry {
  Id id;
  bool dir;
};

struct Node {
  bool dir = false;
  std::string content;                    // a file's
  std::map<std::string, Entry> entries;   // a folder's
};

std::map<Id, Node> g_lasting;
Id g_rootId;
int g_at, g_steps;
int g_failSyncAt, g_syncs;
std::string g_failWrite;  // the board path's start of the next write to fail, "" none
Mode g_mode;
bool g_noExchange;

// The inode and kind of a path (not followed) or, with an empty path, of fd.
bool inode(int fd, const char* path, Id* id, mode_t* mode) {
  struct statx sx;
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (statx(fd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return false;
  const bool born = (sx.stx_mask & STATX_BTIME) != 0;
  *id = {(static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor, sx.stx_ino,
         born ? sx.stx_btime.tv_sec : 0, born ? sx.stx_btime.tv_nsec : 0};
  *mode = sx.stx_mode;
  return true;
}

std::string read_all(const std::string& path) {
  std::string s;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[16384];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// A folder's names that are folders or regular files.
std::map<std::string, Entry> listing(const std::string& dir) {
  std::map<std::string, Entry> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    Id id;
    mode_t mode;
    if (!inode(dfd, e->d_name, &id, &mode) || !(S_ISDIR(mode) || S_ISREG(mode))) continue;
    out[e->d_name] = {id, S_ISDIR(mode)};
  }
  closedir(d);
  return out;
}

// Everything under dir (of inode id) as it is now, made lasting.
void keep_tree(const std::string& dir, const Id& id, int depth) {
  Node& n = g_lasting[id];
  n.dir = true;
  n.entries = listing(dir);
  for (const auto& [name, e] : n.entries) {
    const std::string p = dir + "/" + name;
    if (e.dir) {
      if (depth > 0) keep_tree(p, e.id, depth - 1);
    } else {
      g_lasting[e.id] = {false, read_all(p), {}};
    }
  }
}

void keep_all() {
  g_lasting.clear();
  mode_t mode;
  if (!inode(AT_FDCWD, host_root(), &g_rootId, &mode)) return;
  keep_tree(host_root(), g_rootId, 32);
}

// What a power loss leaves: the tree of lasting names from the root, with lasting contents.
struct Want {
  bool dir = false;
  std::string content;
  std::map<std::string, Want> kids;
};

Want lasting_tree(const Id& id, bool dir, int depth) {
  Want w;
  w.dir = dir;
  const auto it = g_lasting.find(id);
  if (it == g_lasting.end() || it->second.dir != dir) return w;  // never synced: empty
  if (!dir) {
    w.content = it->second.content;
  } else if (depth > 0) {
    for (const auto& [name, e] : it->second.entries) w.kids[name] = lasting_tree(e.id, e.dir, depth - 1);
  }
  return w;
}

void remove_tree(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(p.c_str());
    return;
  }
  for (const auto& [name, e] : listing(p)) remove_tree(p + "/" + name);
  rmdir(p.c_str());
}

void write_back(const std::string& p, const Want& w) {
  struct stat st;
  const bool there = lstat(p.c_str(), &st) == 0;
  if (w.dir) {
    if (there && !S_ISDIR(st.st_mode)) unlink(p.c_str());
    if (!there || !S_ISDIR(st.st_mode)) mkdir(p.c_str(), 0775);
    for (const auto& [name, e] : listing(p)) {
      const auto k = w.kids.find(name);
      if (k == w.kids.end() || k->second.dir != e.dir) remove_tree(p + "/" + name);
    }
    for (const auto& [name, kid] : w.kids) write_back(p + "/" + name, kid);
    return;
  }
  if (there && S_ISDIR(st.st_mode)) remove_tree(p);
  if (there && S_ISREG(st.st_mode) && read_all(p) == w.content) return;
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) return;
  for (size_t at = 0; at < w.content.size();) {
    const ssize_t n = write(fd, w.content.data() + at, w.content.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
}

bool step() { return ++g_steps == g_at; }

// Counts a sync; true when this one is to fail.
bool sync_fails() {
  if (++g_syncs != g_failSyncAt) return false;
  errno = EIO;
  return true;
}

// The file or folder of fd as it is now is lasting.
void keep_fd(int fd) {
  Id id;
  mode_t mode;
  if (!inode(fd, "", &id, &mode)) return;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (S_ISREG(mode)) g_lasting[id] = {false, read_all(self), {}};
  if (S_ISDIR(mode)) g_lasting[id] = {true, "", listing(self)};
}

// True (once) when fd's file lies under the board path that the next failing write names.
bool write_fails(int fd) {
  if (g_failWrite.empty()) return false;
  char path[PATH_MAX], root[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  if (n <= 0 || realpath(host_root(), root) == nullptr) return false;
  const std::string board = root + g_failWrite;
  if (std::string(path, static_cast<size_t>(n)).rfind(board, 0) != 0) return false;
  g_failWrite.clear();
  errno = EIO;
  return true;
}

ssize_t cut_write(int fd, const void* buf, size_t len) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return write(fd, buf, len);
  // A refused write changes nothing: no step to cut in.
  if (write_fails(fd)) return -1;
  if (step()) {
    if (len > 1) (void)!write(fd, buf, len / 2);
    cut_now();
  }
  return write(fd, buf, len);
}

// The syncs only tell the model what lasts: the machine's disk is not asked, as what the
// test root holds after the process matters to nobody, and a busy machine's disk takes its
// time over each sync.
int cut_fsync(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fsync(fd);
  if (step()) cut_now();
  if (sync_fails()) return -1;
  keep_fd(fd);
  return 0;
}

int cut_syncfs(int) {
  if (step()) cut_now();
  if (sync_fails()) return -1;
  keep_all();
  return 0;
}

int cut_rename(const char* from, const char* to, unsigned flags) {
  if (flags != 0 && g_noExchange) {
    errno = EINVAL;
    return -1;
  }
  if (step()) cut_now();
  return flags == 0 ? rename(from, to) : renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int cut_unlink(const char* path) {
  if (step()) cut_now();
  return unlink(path);
}

const host_io_ops kHooks{nullptr, cut_write, cut_fsync, cut_rename, cut_unlink, cut_syncfs};

}  // namespace

void arm(int at, Mode mode, bool no_exchange) {
  g_at = at;
  g_steps = 0;
  g_mode = mode;
  g_noExchange = no_exchange;
  g_failSyncAt = 0;
  g_syncs = 0;
  g_failWrite.clear();
  keep_all();
  host_set_io(&kHooks);
}

void fail_sync(int nth) { g_failSyncAt = nth; }

void fail_write(const char* prefix) { g_failWrite = prefix; }

int disarm() {
  host_set_io(nullptr);
  return g_steps;
}

int syncs() { return g_syncs; }

void cut_now() {
  host_set_io(nullptr);
  if (g_mode == POWER) write_back(host_root(), lasting_tree(g_rootId, true, 32));
  _exit(kExit);
}

}  // namespace power_cut
