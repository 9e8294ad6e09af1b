// The board's shell commands, carried out by the host layer (see host_shell.h).
//
// File commands work on board paths mapped under the root, and each path is checked, as
// the kernel will resolve it, before anything is touched; network and kernel commands
// are written to <root>/host/commands.log and never reach the machine. The table of
// commands is fixed: what is not in it is refused.
#include "host/host_shell.h"
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxWords = 64;
std::mutex g_mtxShell;  // one command line at a time, as one shell would run them

struct Cmd {
  std::vector<std::string> argv;
  FILE* out;  // standard output of the command
};

int status(int code) { return (code & 0xFF) << 8; }

// Splits a command line into words; quotes group, a backslash escapes one character.
bool split_words(std::string_view line, std::vector<std::string>& words) {
  std::string cur;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
    if (words.size() > kMaxWords) return false;
  }
  if (quote) return false;
  if (in_word) words.push_back(cur);
  return true;
}

void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
}

// The board path of a host path under the root, for messages.
std::string board_of(const std::string& hostp) {
  size_t n = strlen(host_root());
  return hostp.size() > n ? hostp.substr(n) : std::string("/");
}

bool map(const std::string& board, std::string& hostp) {
  char p[PATH_MAX];
  if (host_path(board.c_str(), p, sizeof p) != 0) return false;
  hostp = p;
  return true;
}

// ---- confinement: a command touches nothing outside the root ---------------------------
//
// host_path keeps ".." inside the root by the text alone; symbolic links are what the
// kernel follows, so every path a command is about to touch is resolved as the kernel
// would and must still lie under the root. A command with any path outside is refused
// whole, before it touches anything.

bool under_root(const std::string& real) {
  const size_t n = strlen(host_root());
  if (n <= 1) return true;  // a root of "/" holds everything
  return real.compare(0, n, host_root()) == 0 && (real.size() == n || real[n] == '/');
}

// The host path as the kernel resolves it: links in the folders on the way are followed,
// and a link in the last place too when `follow`. Names that do not exist yet stay as
// they are (the command would make them as plain entries). "" when a link leads nowhere:
// what a dangling link names could be made anywhere. A loop, not a recursion: a deep path
// costs no stack.
std::string resolved(std::string p, bool follow) {
  std::string tail;  // the names that do not exist yet, each with its leading '/'
  for (bool last = true;; last = false) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && (!last || follow || !S_ISLNK(st.st_mode))) {
      char* real = realpath(p.c_str(), nullptr);
      if (real == nullptr) return std::string();
      std::string r(real);
      free(real);
      if (tail.empty()) return r;
      return (r == "/" ? std::string() : r) + tail;
    }
    const size_t cut = p.rfind('/');
    if (cut == std::string::npos) return std::string();
    if (cut == 0) return p + tail;
    tail = p.substr(cut) + tail;
    p.resize(cut);
  }
}

bool contained(const std::string& hostp, bool follow) {
  const std::string r = resolved(hostp, follow);
  return !r.empty() && under_root(r);
}

void refuse(const char* cmd, const std::string& board) {
  host_log("shell: %s: refused \"%s\": outside the board root", cmd, board.c_str());
}

bool wild(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

constexpr size_t kMaxMatches = 4096;  // paths one pattern may expand to

// Expands *, ? and [...] in a board path as a shell does: a name that begins with a dot
// matches only a component that begins with one too, and "." and ".." never match (they
// would climb out of the folder being searched). Folders outside the root are not read.
// Sorted within each folder; the pattern itself when nothing matches.
std::vector<std::string> expand_board(const std::string& pattern) {
  if (!wild(pattern)) return {pattern};
  std::vector<std::string> found{""};  // board paths so far; "" is "/"
  for (size_t at = 0; at < pattern.size() && !found.empty();) {
    size_t end = pattern.find('/', at);
    if (end == std::string::npos) end = pattern.size();
    const std::string part = pattern.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::vector<std::string> next;
    for (const std::string& dir : found) {
      if (!wild(part)) {
        next.push_back(dir + "/" + part);
        continue;
      }
      std::string hd;
      if (!map(dir.empty() ? "/" : dir, hd) || !contained(hd, true)) continue;
      DIR* d = opendir(hd.c_str());
      if (d == nullptr) continue;
      std::vector<std::string> names;
      while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (fnmatch(part.c_str(), e->d_name, FNM_PERIOD) == 0) names.emplace_back(e->d_name);
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const std::string& n : names)
        if (next.size() < kMaxMatches) next.push_back(dir + "/" + n);
    }
    found.swap(next);
  }
  // A literal name after a wildcard matches only what is there.
  std::vector<std::string> out;
  for (const std::string& f : found) {
    std::string hp;
    struct stat st;
    if (map(f, hp) && lstat(hp.c_str(), &st) == 0) out.push_back(f);
  }
  if (out.empty()) out.push_back(pattern);
  return out;
}

// The host paths of one operand, its wildcards expanded; false (after a line) when one of
// them lies outside the root. `follow`: the command follows a link in the last place.
bool operand(const char* cmd, const std::string& board, bool follow, std::vector<std::string>& out) {
  for (const std::string& b : expand_board(board)) {
    std::string hp;
    if (!map(b, hp)) {
      err("%s: %s: File name too long", cmd, b.c_str());
      return false;
    }
    if (!contained(hp, follow)) {
      refuse(cmd, b);
      return false;
    }
    out.push_back(hp);
  }
  return true;
}

// One path without wildcards (a target, a redirection), checked the same way.
bool place(const char* cmd, const std::string& board, bool follow, std::string& out) {
  if (!map(board, out)) {
    err("%s: %s: File name too long", cmd, board.c_str());
    return false;
  }
  if (contained(out, follow)) return true;
  refuse(cmd, board);
  return false;
}

// fopen on a board path that lies in the root; null (errno EACCES) after a line when not.
FILE* open_in_root(const char* cmd, const std::string& board, const char* mode) {
  std::string hp;
  if (!place(cmd, board, true, hp)) {
    errno = EACCES;
    return nullptr;
  }
  return fopen(hp.c_str(), mode);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int copy_file(const std::string& from, const std::string& to) {
  if (!contained(to, true)) {  // an entry already there may be a link that leads out
    refuse("cp", board_of(to));
    errno = EACCES;
    return -1;
  }
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  fstat(in, &st);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buf[16384];
  int rc = 0;
  // Through the I/O seam, as every write on the board's files: a test can cut a copy.
  for (;;) {
    ssize_t n = host_read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || host_write(out, buf, static_cast<size_t>(n)) != n) {
      rc = -1;
      break;
    }
  }
  close(in);
  if (close(out) != 0) rc = -1;
  return rc;
}

// Copies a tree. Links inside it are copied as links, not followed, so a tree that holds
// a link leading out never brings in what lies outside.
int copy_tree(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return -1;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
    if (n < 0) return -1;
    target[n] = '\0';
    if (!contained(to, false)) {
      refuse("cp", board_of(to));
      return -1;
    }
    unlink(to.c_str());
    return symlink(target, to.c_str());
  }
  if (!S_ISDIR(st.st_mode)) return copy_file(from, to);
  if (!contained(to, true)) {
    refuse("cp", board_of(to));
    return -1;
  }
  mkdir(to.c_str(), 0775);
  DIR* d = opendir(from.c_str());
  if (d == nullptr) return -1;
  int rc = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (copy_tree(from + "/" + e->d_name, to + "/" + e->d_name) != 0) rc = -1;
  }
  closedir(d);
  return rc;
}

int remove_tree(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return unlink(p.c_str());
  DIR* d = opendir(p.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      remove_tree(p + "/" + e->d_name);
    }
    closedir(d);
  }
  return rmdir(p.c_str());
}

// Splits leading "-x" options from the operands.
std::string options(const Cmd& c, std::vector<std::string>& operands) {
  std::string opts;
  bool done = false;
  for (size_t i = 1; i < c.argv.size(); ++i) {
    const std::string& a = c.argv[i];
    if (!done && a.size() > 1 && a[0] == '-') {
      if (a == "--") done = true;
      else opts += a.substr(1);
    } else {
      operands.push_back(a);
    }
  }
  return opts;
}

int sh_cp(const Cmd& c) {
  std::vector<std::string> ops;
  std::string opts = options(c, ops);
  bool rec = opts.find_first_of("rRa") != std::string::npos;
  if (ops.size() < 2) return status(1);
  std::string dst;
  if (!place("cp", ops.back(), true, dst)) return status(1);
  std::vector<std::string> srcs;
  for (size_t i = 0; i + 1 < ops.size(); ++i)
    if (!operand("cp", ops[i], true, srcs)) return status(1);
  bool to_dir = is_dir(dst);
  if (srcs.size() > 1 && !to_dir) {
    err("cp: target '%s' is not a directory", ops.back().c_str());
    return status(1);
  }
  int rc = 0;
  for (auto& s : srcs) {
    std::string t = to_dir ? dst + "/" + s.substr(s.rfind('/') + 1) : dst;
    if (is_dir(s) && !rec) {
      err("cp: omitting directory '%s'", board_of(s).c_str());
      rc = 1;
      continue;
    }
    if (rec && is_dir(s)) {
      // A tree copied into itself would grow while it is walked.
      const std::string from = resolved(s, true), into = resolved(t, true);
      if (into == from || into.rfind(from + "/", 0) == 0) {
        err("cp: cannot copy a directory, '%s', into itself, '%s'", board_of(s).c_str(),
            board_of(t).c_str());
        rc = 1;
        continue;
      }
    }
    if ((rec ? copy_tree(s, t) : copy_file(s, t)) != 0) {
      err("cp: cannot copy '%s': %s", board_of(s).c_str(), strerror(errno));
      rc = 1;
    }
  }
  return status(rc);
}

int sh_mv(const Cmd& c) {
  std::vector<std::string> ops;
  options(c, ops);
  if (ops.size() < 2) return status(1);
  std::string to;
  if (!place("mv", ops.back(), true, to)) return status(1);
  std::vector<std::string> froms;
  for (size_t i = 0; i + 1 < ops.size(); ++i)
    if (!operand("mv", ops[i], false, froms)) return status(1);
  const bool to_dir = is_dir(to);
  if (froms.size() > 1 && !to_dir) {
    err("mv: target '%s' is not a directory", ops.back().c_str());
    return status(1);
  }
  std::vector<std::string> targets;
  for (const std::string& from : froms) {
    std::string t = to_dir ? to + "/" + from.substr(from.rfind('/') + 1) : to;
    if (!contained(t, false)) {
      refuse("mv", board_of(t));
      return status(1);
    }
    targets.push_back(t);
  }
  int rc = 0;
  for (size_t i = 0; i < froms.size(); ++i) {
    if (rename(froms[i].c_str(), targets[i].c_str()) != 0) {
      err("mv: cannot move '%s': %s", board_of(froms[i]).c_str(), strerror(errno));
      rc = 1;
    }
  }
  return status(rc);
}

int sh_rm(const Cmd& c) {
  std::vector<std::string> ops;
  std::string opts = options(c, ops);
  bool rec = opts.find_first_of("rR") != std::string::npos;
  bool force = opts.find('f') != std::string::npos;
  std::vector<std::string> paths;
  for (auto& o : ops)
    if (!operand("rm", o, false, paths)) return status(1);
  int rc = 0;
  for (auto& p : paths) {
    if (p == std::string(host_root()) + "/") continue;  // never the whole root
    struct stat st;
    const bool dir = lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);  // a link is removed itself
    int r = rec ? remove_tree(p) : (dir ? (errno = EISDIR, -1) : unlink(p.c_str()));
    if (r != 0 && !(force && errno == ENOENT)) {
      err("rm: cannot remove '%s': %s", board_of(p).c_str(), strerror(errno));
      rc = 1;
    }
  }
  return status(rc);
}

int sh_mkdir(const Cmd& c) {
  std::vector<std::string> ops;
  std::string opts = options(c, ops);
  bool parents = opts.find('p') != std::string::npos;
  std::vector<std::string> paths;
  for (auto& o : ops) {
    std::string p;
    if (!place("mkdir", o, false, p)) return status(1);
    paths.push_back(p);
  }
  int rc = 0;
  for (size_t k = 0; k < paths.size(); ++k) {
    const std::string& p = paths[k];
    if (parents) {
      size_t root = strlen(host_root());
      for (size_t i = root + 1; i < p.size(); ++i)
        if (p[i] == '/') mkdir(p.substr(0, i).c_str(), 0775);
    }
    if (mkdir(p.c_str(), 0775) != 0 && !(parents && errno == EEXIST)) {
      err("mkdir: cannot create directory '%s': %s", ops[k].c_str(), strerror(errno));
      rc = 1;
    }
  }
  return status(rc);
}

int sh_rmdir(const Cmd& c) {
  std::vector<std::string> paths;
  for (size_t i = 1; i < c.argv.size(); ++i)
    if (!operand("rmdir", c.argv[i], false, paths)) return status(1);
  int rc = 0;
  for (auto& p : paths)
    if (rmdir(p.c_str()) != 0) rc = 1;
  return status(rc);
}

int sh_touch(const Cmd& c) {
  std::vector<std::string> paths;
  for (size_t i = 1; i < c.argv.size(); ++i)
    if (!operand("touch", c.argv[i], true, paths)) return status(1);
  int rc = 0;
  for (auto& p : paths) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) rc = 1;
    else close(fd);
  }
  return status(rc);
}

int sh_chmod(const Cmd& c) {
  if (c.argv.size() < 3) return status(1);
  mode_t mode = static_cast<mode_t>(strtol(c.argv[1].c_str(), nullptr, 8));
  std::vector<std::string> paths;
  for (size_t i = 2; i < c.argv.size(); ++i)
    if (!operand("chmod", c.argv[i], true, paths)) return status(1);
  int rc = 0;
  for (auto& p : paths)
    if (chmod(p.c_str(), mode) != 0) rc = 1;
  return status(rc);
}

int sh_ls(const Cmd& c) {
  std::vector<std::string> ops;
  std::string opts = options(c, ops);
  bool longf = opts.find('l') != std::string::npos;
  if (ops.empty()) ops.push_back("/");
  std::vector<std::string> paths;
  for (auto& o : ops)
    if (!operand("ls", o, true, paths)) return status(1);
  int rc = 0;
  for (auto& p : paths) {
    struct dirent** list = nullptr;
    if (!is_dir(p)) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0) {
        err("ls: %s: No such file or directory", board_of(p).c_str());
        rc = 1;
        continue;
      }
      if (longf) fprintf(c.out, "- %10lld %s\n", static_cast<long long>(st.st_size), board_of(p).c_str());
      else fprintf(c.out, "%s\n", board_of(p).c_str());
      continue;
    }
    int n = scandir(p.c_str(), &list, nullptr, alphasort);
    for (int i = 0; i < n; ++i) {
      const char* name = list[i]->d_name;
      if (name[0] != '.') {
        // The entry itself: a link is shown, not the place it leads to.
        struct stat st{};
        lstat((p + "/" + name).c_str(), &st);
        if (longf)
          fprintf(c.out, "%c %10lld %s\n", S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : '-',
                  static_cast<long long>(st.st_size), name);
        else
          fprintf(c.out, "%s\n", name);
      }
      free(list[i]);
    }
    free(list);
  }
  return status(rc);
}

int sh_cat(const Cmd& c) {
  std::vector<std::string> paths;
  for (size_t i = 1; i < c.argv.size(); ++i)
    if (!operand("cat", c.argv[i], true, paths)) return status(1);
  int rc = 0;
  for (auto& p : paths) {
    FILE* f = fopen(p.c_str(), "r");
    if (f == nullptr) {
      err("cat: %s: No such file or directory", board_of(p).c_str());
      rc = 1;
      continue;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, c.out);
    fclose(f);
  }
  return status(rc);
}

int sh_echo(const Cmd& c) {
  for (size_t i = 1; i < c.argv.size(); ++i)
    fprintf(c.out, "%s%s", i > 1 ? " " : "", c.argv[i].c_str());
  fputc('\n', c.out);
  return 0;
}

int sh_df(const Cmd& c) {
  std::vector<std::string> ops;
  options(c, ops);
  static constexpr const char* kMounts[] = {"/mnt/nand1", "/mnt/nand21", "/mnt/nand22",
                                            "/mnt/nand31", "/mnt/nand32", "/home"};
  fprintf(c.out, "Filesystem           1k-blocks      Used Available Use%% Mounted on\n");
  auto line = [&](const char* mp) {
    std::string hp;
    struct statfs s;
    if (!place("df", mp, true, hp) || statfs(hp.c_str(), &s) != 0) return;
    unsigned long long k = s.f_bsize / 1024u;
    unsigned long long total = s.f_blocks * k, avail = s.f_bavail * k, used = (s.f_blocks - s.f_bfree) * k;
    fprintf(c.out, "%-20s %9llu %9llu %9llu %3llu%% %s\n", "host", total, used, avail,
            total ? used * 100 / total : 0, mp);
  };
  if (ops.empty())
    for (const char* mp : kMounts) line(mp);
  else
    for (auto& o : ops) line(o.c_str());
  return 0;
}

// "mount" alone lists the root's mount table in the form mount prints.
int sh_mount_list(const Cmd& c) {
  FILE* f = open_in_root("mount", "/proc/mounts", "r");
  if (f == nullptr) return status(1);
  char l[512], dev[128], dir[128], type[64], opt[128];
  while (fgets(l, sizeof l, f) != nullptr)
    if (sscanf(l, "%127s %127s %63s %127s", dev, dir, type, opt) == 4)
      fprintf(c.out, "%s on %s type %s (%s)\n", dev, dir, type, opt);
  fclose(f);
  return 0;
}

void record(const std::string& line) {
  struct timeval tv;
  host_gettimeofday(&tv);
  host_commands_log("%ld %s", static_cast<long>(tv.tv_sec), line.c_str());
  host_log("shell: recorded \"%s\"", line.c_str());
}

std::string joined(const Cmd& c) {
  std::string s;
  for (auto& a : c.argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// The USB stick: <root>/host/usb.inserted says a stick is in, <root>/host/usbstick is its
// content, seen at "/mnt/usb" while it is mounted there.
constexpr const char* kUsbFlag = "/host/usb.inserted";
constexpr const char* kUsbDir = "/host/usbstick";
constexpr const char* kUsbMountPoint = "/mnt/usb";

bool is_stick(const std::string& dev) { return dev == "/dev/sda" || dev == "/dev/sda1"; }

std::string no_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// True when the root's mount table has a line for the mount point; its device in *dev.
bool mounted_on(const std::string& dir, std::string* dev = nullptr) {
  FILE* f = open_in_root("mount", "/proc/mounts", "r");
  if (f == nullptr) return false;
  bool found = false;
  char l[512], d[128], m[128];
  while (!found && fgets(l, sizeof l, f) != nullptr)
    found = sscanf(l, "%127s %127s", d, m) == 2 && dir == m;
  fclose(f);
  if (found && dev != nullptr) *dev = d;
  return found;
}

// mount and umount with arguments change only the root's mount table (and, for the USB
// stick on "/mnt/usb", where its paths lead). Another device is "inserted" when its node
// (e.g. <root>/dev/mmcblk0) exists under the root.
int sh_mount(const Cmd& c) {
  std::vector<std::string> ops;
  std::string type = "auto";
  for (size_t i = 1; i < c.argv.size(); ++i) {
    if (c.argv[i] == "-t" && i + 1 < c.argv.size()) type = c.argv[++i];
    else if (c.argv[i] == "-o" && i + 1 < c.argv.size()) ++i;
    else if (c.argv[i][0] != '-') ops.push_back(c.argv[i]);
  }
  if (ops.empty()) return sh_mount_list(c);
  record(joined(c));
  if (ops.size() != 2) return status(1);
  const std::string dir = no_trailing_slash(ops[1]);
  const bool stick = is_stick(ops[0]) && dir == kUsbMountPoint;
  std::string dev;
  if (!place("mount", stick ? std::string(kUsbFlag) : ops[0], true, dev)) return status(1);
  if (access(dev.c_str(), F_OK) != 0) {
    err("mount: mounting %s on %s failed: No such device or address", ops[0].c_str(), ops[1].c_str());
    return status(255);
  }
  std::string there;
  if (mounted_on(dir, &there)) {
    // The board tries the stick's whole device, then its first partition; the host's stick
    // answers to both names, so the second finds it in place and that is no failure.
    if (stick && is_stick(there)) return 0;
    err("mount: mounting %s on %s failed: Device or resource busy", ops[0].c_str(), ops[1].c_str());
    return status(255);
  }
  if (stick) {
    std::string content;
    if (!place("mount", kUsbDir, true, content)) return status(1);
    mkdir(content.c_str(), 0775);
  }
  FILE* f = open_in_root("mount", "/proc/mounts", "a");
  if (f == nullptr) return status(1);
  fprintf(f, "%s %s %s rw 0 0\n", ops[0].c_str(), dir.c_str(), type.c_str());
  fclose(f);
  if (stick) host_usb_set_mounted(true);
  return 0;
}

// Removes the table's lines whose device or mount point is `what`; false when none.
bool unmount(const std::string& what) {
  FILE* f = open_in_root("umount", "/proc/mounts", "r");
  if (f == nullptr) return false;
  std::string kept;
  bool found = false, usb = false;
  char l[512], dev[128], dir[128];
  while (fgets(l, sizeof l, f) != nullptr) {
    if (sscanf(l, "%127s %127s", dev, dir) == 2 && (what == dev || what == dir)) {
      found = true;
      usb = usb || strcmp(dir, kUsbMountPoint) == 0;
    } else {
      kept += l;
    }
  }
  fclose(f);
  if (!found) return false;
  FILE* w = open_in_root("umount", "/proc/mounts", "w");
  if (w == nullptr) return false;
  fputs(kept.c_str(), w);
  fclose(w);
  if (usb) host_usb_set_mounted(false);
  return true;
}

int sh_umount(const Cmd& c) {
  record(joined(c));
  if (c.argv.size() < 2) return status(1);
  const std::string what = no_trailing_slash(c.argv.back());
  if (!unmount(what)) {
    err("umount: can't unmount %s: Invalid argument", what.c_str());
    return status(1);
  }
  return 0;
}

}  // namespace

int host_sysctl_write(const int* name, int nlen, const void* value, size_t len) {
  if (name == nullptr || value == nullptr || nlen <= 0) return -1;
  std::string line = "sysctl {";
  for (int i = 0; i < nlen; ++i) line += (i ? "," : "") + std::to_string(name[i]);
  line += "} =";
  const auto* b = static_cast<const unsigned char*>(value);
  if (len == 4) {
    int v;
    memcpy(&v, b, 4);
    line += " " + std::to_string(v);
  } else {
    char hx[4];
    for (size_t i = 0; i < len && i < 32; ++i) {
      snprintf(hx, sizeof hx, " %02x", b[i]);
      line += hx;
    }
  }
  std::lock_guard<std::mutex> lock(g_mtxShell);
  record(line);
  return 0;
}

namespace {

int sh_record(const Cmd& c) {
  record(joined(c));
  return 0;
}

// The job of the shell thread that runs here (null elsewhere): a reboot is asked of the
// thread that called the shell, as a board's reboot takes down its caller too.
struct ShellJob {
  const char* command;
  int status;
  bool reboot;  // "reboot" was run: nothing after it runs
};
thread_local ShellJob* t_job = nullptr;

bool rebooting() { return t_job != nullptr && t_job->reboot; }

int sh_reboot(const Cmd&) {
  if (t_job == nullptr) host_reboot("shell command reboot");
  t_job->reboot = true;
  return 0;
}

int run_line(std::string_view line, int depth);

// "sh file": the script's lines, each through this interpreter.
int sh_sh(const Cmd& c) {
  if (c.argv.size() < 2) return status(1);
  FILE* f = open_in_root("sh", c.argv[1], "r");
  if (f == nullptr) return status(127);
  char l[1024];
  int rc = 0;
  while (fgets(l, sizeof l, f) != nullptr) {
    std::string_view v(l);
    if (v.empty() || v[0] == '#') continue;
    rc = run_line(v, 1);
    if (rebooting()) break;
  }
  fclose(f);
  return rc;
}

struct ShellCmd {
  const char* name;
  int (*fn)(const Cmd&);
};
constexpr ShellCmd kCommands[] = {
    {"cp", sh_cp},         {"mv", sh_mv},         {"rm", sh_rm},           {"mkdir", sh_mkdir},
    {"rmdir", sh_rmdir},   {"touch", sh_touch},   {"chmod", sh_chmod},     {"ls", sh_ls},
    {"cat", sh_cat},       {"echo", sh_echo},     {"df", sh_df},           {"sync", nullptr},
    {"mount", sh_mount},   {"umount", sh_umount}, {"ifconfig", sh_record}, {"route", sh_record},
    {"ping", sh_record},   {"sysctl", sh_record}, {"insmod", sh_record},   {"rmmod", sh_record},
    {"hwclock", sh_record}, {"udhcpc", sh_record}, {"killall", sh_record}, {"reboot", sh_reboot},
    {"sh", sh_sh},
};

// Runs one simple command with its redirection.
int run_simple(std::string_view text, int depth) {
  std::vector<std::string> words;
  if (!split_words(text, words)) {
    host_log("shell: refused \"%.*s\": cannot parse", static_cast<int>(text.size()), text.data());
    return status(2);
  }
  Cmd c{{}, stdout};
  std::string target;
  bool append = false;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& w = words[i];
    if (w == "&") continue;
    if (w.rfind("2>", 0) == 0) {  // "2>/dev/null", "2>&1", "2> file"
      if (w == "2>" && i + 1 < words.size()) ++i;
      continue;
    }
    if (w == ">" || w == ">>") {
      append = w == ">>";
      if (i + 1 < words.size()) target = words[++i];
      continue;
    }
    if (w.rfind(">>", 0) == 0) {
      append = true;
      target = w.substr(2);
      continue;
    }
    if (w[0] == '>') {
      target = w.substr(1);
      continue;
    }
    c.argv.push_back(w);
  }
  if (c.argv.empty()) return 0;
  std::string name = c.argv[0];
  if (size_t s = name.rfind('/'); s != std::string::npos) name = name.substr(s + 1);

  const ShellCmd* cmd = nullptr;
  for (const auto& k : kCommands)
    if (name == k.name) cmd = &k;
  if (cmd == nullptr) {
    host_log("shell: refused \"%.*s\": not a board command", static_cast<int>(text.size()),
             text.data());
    return status(127);
  }
  // Writes into the kernel's settings are recorded, never done.
  if (!target.empty() && (target.rfind("/proc/", 0) == 0 || target.rfind("/sys/", 0) == 0) &&
      target != "/proc/mounts") {
    record(joined(c) + " > " + target);
    return 0;
  }
  if (cmd->fn == nullptr) {  // sync
    host_sync();
    return 0;
  }
  FILE* out = nullptr;
  if (!target.empty()) {
    out = open_in_root("sh", target, append ? "a" : "w");
    if (out == nullptr) {
      err("sh: can't create %s: %s", target.c_str(), strerror(errno));
      return status(1);
    }
    c.out = out;
  }
  (void)depth;
  int rc = cmd->fn(c);
  if (out) fclose(out);
  else fflush(stdout);
  return rc;
}

int run_line(std::string_view line, int depth) {
  if (depth > 4) return status(2);
  int rc = 0;
  while (!line.empty()) {
    // Split at ";" or "&&" outside quotes.
    size_t i = 0;
    char quote = 0;
    bool and_next = false;
    for (; i < line.size(); ++i) {
      char ch = line[i];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '\'' || ch == '"') {
        quote = ch;
      } else if (ch == ';') {
        break;
      } else if (ch == '&' && i + 1 < line.size() && line[i + 1] == '&') {
        and_next = true;
        break;
      }
    }
    rc = run_simple(line.substr(0, i), depth);
    if (i >= line.size() || rebooting()) break;
    line.remove_prefix(i + (and_next ? 2 : 1));
    if (and_next && rc != 0) break;
  }
  return rc;
}

}  // namespace

void host_usb_power_on() {
  std::lock_guard<std::mutex> lock(g_mtxShell);
  if (mounted_on(kUsbMountPoint)) unmount(kUsbMountPoint);
  host_usb_set_mounted(false);
}

namespace {

// A board's shell is a process of its own, with a stack of its own: the interpreter runs
// on a thread with a stack like a process's, so a command never depends on how much stack
// its caller has (the maintenance task has 32 KB).
constexpr size_t kShellStack = 8 * 1024 * 1024;

void* shell_thread(void* arg) {
  t_job = static_cast<ShellJob*>(arg);
  t_job->status = run_line(t_job->command, 0);
  return nullptr;
}

}  // namespace

int host_system(const char* command) {
  if (command == nullptr) return 1;  // a shell is available
  ShellJob job{command, 0, false};
  {
    std::lock_guard<std::mutex> lock(g_mtxShell);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kShellStack);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, shell_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      // As system() answers when no process could be made for the shell.
      host_log("shell: no thread for \"%s\" (%d)", command, rc);
      errno = rc;
      return -1;
    }
    pthread_join(tid, nullptr);
  }
  if (job.reboot) host_reboot("shell command reboot");
  return job.status;
}
