// The board root: one host folder that plays the board's whole file system.
//
// Every board path is mapped here, at the system call, and nowhere else: texts, stored
// fields and log lines keep the board's own paths. A fresh root is seeded on first start
// with what the board's flash would hold; seeding never overwrites, so the root persists
// across restarts like flash does. The root also carries the host's own files under
// /host (instance number, boot environment, hardware facts, reboot log, command log).
#include "host/host_sys.h"
#include "host/host_dev.h"
#include "host/host_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

char g_root[PATH_MAX];  // absolute host path of the root, no trailing '/'
size_t g_rootLen;
// The USB stick is mounted on "/mnt/usb": its paths lead into <root>/host/usbstick.
// Written by the shell's mount and umount, read by every path mapping.
std::atomic<bool> g_usbMounted{false};
constexpr std::string_view kUsbMount = "/mnt/usb";
constexpr std::string_view kUsbStick = "/host/usbstick";

// Creates a folder and its parents under the root (board path).
void seed_dir(const char* board_path) {
  char p[PATH_MAX];
  if (host_path(board_path, p, sizeof p) != 0) return;
  for (char* s = p + g_rootLen + 1; *s; ++s) {
    if (*s != '/') continue;
    *s = '\0';
    mkdir(p, 0775);
    *s = '/';
  }
  mkdir(p, 0775);
}

// Writes a file unless it exists: seeding never overwrites the board's flash.
void seed_file(const char* board_path, const void* data, size_t len) {
  int fd = host_open(board_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return;
  const char* b = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, b, len);
    if (n <= 0) break;
    b += n;
    len -= static_cast<size_t>(n);
  }
  host_disk_fsync(fd);
  close(fd);
}

void seed_text(const char* board_path, std::string_view text) {
  seed_file(board_path, text.data(), text.size());
}

void seed_root() {
  // A fresh root's flash as delivered, written before the board runs: no power loss of the
  // board's can cut it.
  host_safe_writer safe("the seed of a fresh root");
  static constexpr const char* kDirs[] = {
      "/home/http", "/etc", "/tmp", "/proc/sys/kernel", "/dev", "/var/run", "/host",
      "/mnt/nand1/stg", "/mnt/nand1/msg", "/mnt/nand1/ppt", "/mnt/nand21", "/mnt/nand22",
      "/mnt/nand31", "/mnt/nand32", "/mnt/usb",
  };
  for (const char* d : kDirs) seed_dir(d);

  // Erased flash: the configuration store starts empty.
  static char erased[8192];
  memset(erased, 0xFF, sizeof erased);
  seed_file("/home/config1", erased, sizeof erased);
  seed_file("/home/config2", erased, sizeof erased);

  // The NAND partitions of a voice-mail board, the optional ones included.
  seed_text("/proc/mounts",
            "rootfs / rootfs rw 0 0\n"
            "proc /proc proc rw 0 0\n"
            "/dev/mtdblock3 /mnt/nand1 yaffs2 rw 0 0\n"
            "/dev/mtdblock5 /mnt/nand21 yaffs2 rw 0 0\n"
            "/dev/mtdblock6 /mnt/nand22 yaffs2 rw 0 0\n"
            "/dev/mtdblock7 /mnt/nand31 yaffs2 rw 0 0\n"
            "/dev/mtdblock8 /mnt/nand32 yaffs2 rw 0 0\n");
  seed_text("/etc/autoload", "/home/_main_app1.rom");
  seed_text("/dev/urandom", "");
  host_dev_seed();
}

}  // namespace

int host_path(const char* board_path, char* out, size_t size) {
  if (board_path == nullptr || g_rootLen == 0 || size <= g_rootLen) return -1;
  memcpy(out, g_root, g_rootLen);
  size_t n = g_rootLen;
  std::string_view rest(board_path);
  while (!rest.empty()) {
    size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climb one component, never above the root.
      while (n > g_rootLen && out[n - 1] != '/') --n;
      if (n > g_rootLen) --n;
      continue;
    }
    if (n + 1 + part.size() >= size) return -1;
    out[n++] = '/';
    memcpy(out + n, part.data(), part.size());
    n += part.size();
  }
  if (n == g_rootLen) {  // the root itself
    if (n + 1 >= size) return -1;
    out[n++] = '/';
  }
  out[n] = '\0';
  // A mounted stick replaces the folder it is mounted on, as a mount does.
  const std::string_view rest_of(out + g_rootLen, n - g_rootLen);
  if (g_usbMounted.load(std::memory_order_acquire) && rest_of.substr(0, kUsbMount.size()) == kUsbMount &&
      (rest_of.size() == kUsbMount.size() || rest_of[kUsbMount.size()] == '/')) {
    const size_t tail = rest_of.size() - kUsbMount.size();
    if (g_rootLen + kUsbStick.size() + tail >= size) return -1;
    memmove(out + g_rootLen + kUsbStick.size(), out + g_rootLen + kUsbMount.size(), tail + 1);
    memcpy(out + g_rootLen, kUsbStick.data(), kUsbStick.size());
  }
  return 0;
}

void host_usb_set_mounted(bool mounted) { g_usbMounted.store(mounted, std::memory_order_release); }

const char* host_root() { return g_root; }

void host_commands_log(const char* fmt, ...) {
  // The host's own record for people and tests, not a file of the board's.
  host_safe_writer safe("the host's command record: lines appended");
  FILE* f = host_fopen("/host/commands.log", "a");
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

int host_proc_write(const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return -EINVAL;
  const std::string_view p(path);
  if (p.rfind("/proc/", 0) != 0 && p.rfind("/sys/", 0) != 0) return -EINVAL;
  // Kept to one line of the record, whatever the text holds.
  std::string line;
  for (const char* c = text; *c != '\0' && line.size() < 512; ++c)
    line += (*c == '\n' || *c == '\r') ? ' ' : *c;
  host_commands_log("write %s %s", path, line.c_str());
  return static_cast<int>(strlen(text));
}

void host_log(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "host: %s\n", line);
}

namespace {

// A stop from outside ends the process at once, after the tests' check of stored writes
// has reported what stands unfinished. The other threads run on while the queues are
// removed: what they would print about queues vanishing under them is no fault, so
// standard output and error are closed off first (all of this is async-signal-safe).
void on_stop_signal(int sig) {
  host_wcheck_stop_signal();
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  host_msg_cleanup_signal();
  host_tty_cleanup_signal();
  _exit(128 + sig);
}

int read_instance_file() {
  char buf[16] = {};
  int fd = host_open("/host/instance", O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  long v = strtol(buf, nullptr, 10);
  return v >= 1 && v <= 254 ? static_cast<int>(v) : 0;
}

void write_instance_file(int instance) {
  // The host's own record of the loopback instance, not a file of the board's.
  host_safe_writer safe("the host's instance record");
  char buf[16];
  int len = snprintf(buf, sizeof buf, "%d\n", instance);
  int fd = host_open("/host/instance", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, buf, static_cast<size_t>(len)) != len) host_log("cannot write the instance file");
  host_disk_fsync(fd);
  close(fd);
}

}  // namespace

int host_start(const char* root, host_mode mode) {
  if (root == nullptr || *root == '\0') root = getenv("NOLB_ROOT");
  if (root == nullptr || *root == '\0') root = "./board";
  if (mkdir(root, 0775) != 0 && errno != EEXIST) {
    fprintf(stderr, "host: cannot create the board root %s: %s\n", root, strerror(errno));
    return -1;
  }
  if (realpath(root, g_root) == nullptr) {
    fprintf(stderr, "host: cannot resolve the board root %s: %s\n", root, strerror(errno));
    return -1;
  }
  g_rootLen = strlen(g_root);
  while (g_rootLen > 1 && g_root[g_rootLen - 1] == '/') g_root[--g_rootLen] = '\0';
  host_wcheck_start();

  // A write to a peer that has gone must never end the process.
  signal(SIGPIPE, SIG_IGN);
  // A board stopped from outside (Ctrl-C, a test's kill) leaves no message queues behind.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, on_stop_signal);
  seed_root();

  int instance = read_instance_file();
  if (mode == HOST_BOARD) {
    if (instance != 0) {
      if (host_net_claim(instance) != 0) {
        fprintf(stderr, "host: loopback instance %d (%s/host/instance) is in use by another board\n",
                instance, g_root);
        return -1;
      }
    } else {
      instance = host_net_claim_free();
      if (instance == 0) {
        fprintf(stderr, "host: no free loopback instance\n");
        return -1;
      }
      write_instance_file(instance);
    }
    // The root is this board's now (another board's stick is never touched).
    host_usb_power_on();
  } else if (instance == 0) {
    // A peer set up before its board: pick a free instance for the board to claim.
    instance = host_net_probe_free();
    if (instance == 0) {
      fprintf(stderr, "host: no free loopback instance\n");
      return -1;
    }
    write_instance_file(instance);
  }
  if (mode != HOST_BOARD) host_net_hold(instance);
  host_net_init(instance);
  atexit(host_msg_cleanup);
  host_clock_rate_from_env();
  return 0;
}

// ---- file calls on board paths --------------------------------------------------------

// An empty path names no file, as in the libc calls (it would map to the root itself).
#define HOST_MAP_OR(path, fail)                               \
  char mapped[PATH_MAX];                                      \
  if ((path) != nullptr && (path)[0] == '\0') {               \
    errno = ENOENT;                                           \
    return (fail);                                            \
  }                                                           \
  if (host_path((path), mapped, sizeof mapped) != 0) {        \
    errno = ENAMETOOLONG;                                     \
    return (fail);                                            \
  }

int host_open(const char* path, int flags, mode_t mode) {
  HOST_MAP_OR(path, -1);
  host_wcheck_open w;
  host_wcheck_before_open(mapped, flags, &w);
  const int fd = open(mapped, flags | O_CLOEXEC, mode);
  host_wcheck_opened(fd, mapped, flags, w);
  return fd;
}

FILE* host_fopen(const char* path, const char* mode) {
  HOST_MAP_OR(path, nullptr);
  host_wcheck_open w;
  host_wcheck_fopen(mapped, mode, &w);
  FILE* f = fopen(mapped, mode);
  if (f != nullptr) host_wcheck_opened(fileno(f), mapped, O_CREAT, w);
  return f;
}

DIR* host_opendir(const char* path) {
  HOST_MAP_OR(path, nullptr);
  return opendir(mapped);
}

int host_scandir(const char* path, struct dirent*** list, int (*filter)(const struct dirent*),
                 int (*compare)(const struct dirent**, const struct dirent**)) {
  HOST_MAP_OR(path, -1);
  return scandir(mapped, list, filter, compare);
}

int host_stat(const char* path, struct stat* st) {
  HOST_MAP_OR(path, -1);
  return stat(mapped, st);
}

int host_lstat(const char* path, struct stat* st) {
  HOST_MAP_OR(path, -1);
  return lstat(mapped, st);
}

int host_statfs(const char* path, struct statfs* st) {
  HOST_MAP_OR(path, -1);
  const int rc = statfs(mapped, st);
  if (rc == 0) host_diskfree_apply(path, st);  // a missing path still fails
  return rc;
}

int host_access(const char* path, int how) {
  HOST_MAP_OR(path, -1);
  return access(mapped, how);
}

int host_mkdir(const char* path, mode_t mode) {
  HOST_MAP_OR(path, -1);
  return mkdir(mapped, mode);
}

int host_rmdir(const char* path) {
  HOST_MAP_OR(path, -1);
  const int rc = rmdir(mapped);
  if (rc == 0) host_wcheck_removed(mapped);
  return rc;
}

int host_unlink(const char* path) {
  HOST_MAP_OR(path, -1);
  const host_io_ops* o = host_io_hooks();
  const int rc = o != nullptr && o->unlink != nullptr ? o->unlink(mapped) : unlink(mapped);
  if (rc == 0) host_wcheck_removed(mapped);
  return rc;
}

namespace {

// rename (flags 0) or renameat2 with its flags, on board paths, through a test's hook.
int rename_paths(const char* from, const char* to, unsigned flags) {
  HOST_MAP_OR(from, -1);
  char mapped_to[PATH_MAX];
  if (host_path(to, mapped_to, sizeof mapped_to) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const host_io_ops* o = host_io_hooks();
  const int rc = o != nullptr && o->rename != nullptr
                     ? o->rename(mapped, mapped_to, flags)
                     : flags == 0 ? rename(mapped, mapped_to) : renameat2(AT_FDCWD, mapped, AT_FDCWD, mapped_to, flags);
  if (rc == 0) host_wcheck_renamed(mapped, mapped_to, flags != 0);
  return rc;
}

}  // namespace

int host_rename(const char* from, const char* to) { return rename_paths(from, to, 0); }

int host_rename_exchange(const char* a, const char* b) { return rename_paths(a, b, RENAME_EXCHANGE); }

int host_truncate(const char* path, off_t length) {
  HOST_MAP_OR(path, -1);
  host_wcheck_truncate(-1, mapped, length);
  return truncate(mapped, length);
}

int host_mknod(const char* path, mode_t mode, dev_t dev) {
  HOST_MAP_OR(path, -1);
  int fd = open(mapped, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
  if (fd < 0) return -1;
  close(fd);
  // The node's kind and number, which the plain file cannot carry.
  const char kind = S_ISBLK(mode) ? 'b' : S_ISCHR(mode) ? 'c' : '-';
  host_commands_log("mknod %s %c %u %u", path, kind, static_cast<unsigned>(dev >> 8) & 0xFFF,
                    static_cast<unsigned>(dev & 0xFF));
  return 0;
}

int host_sync() {
  const int fd = open(g_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const host_io_ops* o = host_io_hooks();
  // A descriptor opened now still hears of a write-back that failed before and that
  // nobody was told of.
  const int rc = o != nullptr && o->syncfs != nullptr ? o->syncfs(fd) : host_disk_syncfs(fd);
  const int err = errno;
  host_wcheck_synced(-1);  // asked for: a sync that failed is the writer's to answer
  close(fd);
  errno = err;
  return rc;
}

// ---- reboot ------------------------------------------------------------------------------

namespace {
std::atomic<void (*)(const char*)> g_rebootHook{nullptr};
std::atomic<void (*)(unsigned)> g_rebootDrain{nullptr};
constexpr unsigned kDrainMs = 2000;  // longest a reboot waits for the console's last lines
}  // namespace

void host_set_reboot_hook(void (*hook)(const char* why)) { g_rebootHook = hook; }

void host_set_reboot_drain(void (*drain)(unsigned limit_ms)) { g_rebootDrain = drain; }

void host_reboot(const char* why) {
  if (auto hook = g_rebootHook.load()) hook(why);
  // The tests' check of stored writes, before the reboot's own sync makes lasting what no
  // writer did (a power loss instead of this reboot would have lost it).
  const bool unsafe_writes = host_wcheck_on() && host_write_check_pending() > 0;
  host_safe_writer record("the host's reboot record");
  char line[256];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int len = snprintf(line, sizeof line, "%ld reboot: %s\n", static_cast<long>(tv.tv_sec),
                     why ? why : "");
  int fd = host_open("/host/reboot.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    if (write(fd, line, static_cast<size_t>(len)) != len) {
      // Nothing more to do: the reason is also on stderr.
    }
    close(fd);
  }
  host_sync();
  // The last lines (" RB_AUTOBOOT") may still be in the print channels or the cable, and
  // the queues go next: let them out first, within a bound.
  const auto start = std::chrono::steady_clock::now();
  if (auto drain = g_rebootDrain.load()) drain(kDrainMs);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (spent.count() < kDrainMs) host_tty_drain(kDrainMs - static_cast<unsigned>(spent.count()));
  host_log("reboot (%s)", why ? why : "");
  fflush(stdout);
  fflush(stderr);
  // The other threads still run until the exit: one that meets a removed queue says so,
  // which a board, whose threads all stop at once, never prints. Nothing more is shown.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  host_msg_cleanup();
  _exit(unsafe_writes ? 1 : HOST_REBOOT_EXIT);
}
