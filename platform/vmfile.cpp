// File wrappers with blind retries, and the USB mount check.
//
// Retries: every negative result is retried the same way whatever errno says, since the
// NAND file systems of the board report passing errors. VmFileRead and VmFileWrite give up
// within milliseconds (51 calls, 2 us apart); VmUmsFileRead may hold its thread for about
// 10 s (101 reads, 100 ms apart). Each failure prints one console line.
//
// Any thread; no state but the number of VmFilePutWhole's temporaries. Reads and writes go through the host's I/O seam so that tests can
// play a failing file system.
#include "platform/vmfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/host_shell.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"

namespace {

constexpr int kTries = 51;
constexpr int kUmsTries = 101;
constexpr unsigned kRetryUsec = 2;
constexpr unsigned kUmsRetryMsec = 100;
constexpr mode_t kMode = 0777;
constexpr const char* kMountTable = "/tmp/mount.tbl";

long tick() { return static_cast<long>(vm_timer_ticks.load()); }

}  // namespace

int VmFileOpen(const char* path, int flags) {
  if (path == nullptr) return -1;
  if (flags == (O_RDWR | O_CREAT)) {
    int old = host_open(path, O_RDONLY);
    if (old < 0) {
      host_chmod(path, kMode);
      old = host_open(path, O_RDONLY);
    }
    if (old >= 0) {
      host_close(old);
      VmFileRemove(path);
    }
  }
  int fd = host_open(path, flags, kMode);
  if (fd < 0) {
    host_chmod(path, kMode);
    fd = host_open(path, flags, kMode);
  }
  if (fd >= 0) host_fchmod(fd, kMode);
  return fd;
}

int VmFileRead(int fd, unsigned length, void* buf) {
  ssize_t n = -1;
  for (int i = 0; i < kTries; ++i) {
    n = host_read(fd, buf, length);
    if (n >= 0) return static_cast<int>(n);
    mt_printf("%06ld] [%d] read Error[%d][%d]\r\n", tick(), fd, errno, static_cast<int>(n));
    host_sleep_usec(kRetryUsec);
  }
  mt_printf("[%d] Error VmFileRead\r\n", fd);
  return static_cast<int>(n);
}

int VmUmsFileRead(int fd, unsigned length, void* buf) {
  ssize_t n = -1;
  for (int i = 0; i < kUmsTries; ++i) {
    host_lseek(fd, 0, SEEK_CUR);
    n = host_read(fd, buf, length);
    if (n >= 0) return static_cast<int>(n);
    mt_printf("%06ld] [%d] Error[%d][%d]\r\n", tick(), fd, errno, static_cast<int>(n));
    msleep(kUmsRetryMsec);
  }
  mt_printf("%06ld] [%d] VmUmsFileRead Error[%d][%d]\r\n", tick(), fd, errno, static_cast<int>(n));
  return static_cast<int>(n);
}

int VmFileWrite(int fd, unsigned length, const void* buf) {
  // The console's load indicator: status, memory-full and play dark during the write.
  if (g_led_function) WriteLED(0x5B, 0);
  const auto* b = static_cast<const u8*>(buf);
  unsigned done = 0;
  ssize_t last = 0;
  for (int i = 0; i < kTries && done < length; ++i) {
    last = host_write(fd, b + done, length - done);
    if (last >= 0) {
      done += static_cast<unsigned>(last);
      continue;
    }
    mt_printf("%06ld] [%d] write Error[%d][%d]\r\n", tick(), fd, errno, static_cast<int>(done));
    host_sleep_usec(kRetryUsec);
  }
  if (g_led_function) WriteLED(0x5A, 1);
  if (done == length) return static_cast<int>(length);
  return last < -1 ? static_cast<int>(last) : -1;
}

off_t VmFileSeek(int fd, long offset, int whence) { return host_lseek(fd, offset, whence); }

int VmFileClose(int fd) { return host_close(fd); }

int VmFileRemove(const char* path) {
  host_chmod(path, kMode);
  // remove(): a file, or an empty folder.
  int rc = host_unlink(path);
  if (rc != 0 && errno == EISDIR) rc = host_rmdir(path);
  return rc;
}

int VmFileRename(const char* from, const char* to) {
  host_chmod(from, kMode);
  return host_rename(from, to);
}

int VmFileSyncDir(const char* dir) {
  const int d = host_open(dir, O_RDONLY | O_DIRECTORY);
  if (d < 0) return -1;
  const int rc = host_fsync(d);
  return host_close(d) == 0 ? rc : -1;
}

int VmFileSyncDirOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return VmFileSyncDir(".");
  if (slash == path) return VmFileSyncDir("/");
  return VmFileSyncDir(std::string(path, static_cast<size_t>(slash - path)).c_str());
}

int VmFilePutWhole(const char* path, const void* data, unsigned length) {
  // Each write its own temporary, numbered: two threads writing one record never write into
  // one file (the open of one would remove the other's), and the last rename stands whole.
  // The mark stays the name's end, where start-up's sweep looks for it.
  static std::atomic<unsigned> g_putSeq{0};
  const std::string temp = std::string(path) + "." + std::to_string(g_putSeq.fetch_add(1, std::memory_order_relaxed)) +
                           VM_UNFINISHED_SUFFIX;
  const int fd = VmFileOpen(temp.c_str(), O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  bool ok = VmFileWrite(fd, length, data) == static_cast<int>(length) && host_fsync(fd) == 0;
  ok = VmFileClose(fd) == 0 && ok;
  // The new file stands only once it is whole and lasting; then its name, then the folder.
  if (!ok || VmFileRename(temp.c_str(), path) != 0) {
    VmFileRemove(temp.c_str());
    return -1;
  }
  return VmFileSyncDirOf(path) == 0 ? 0 : -2;
}

int VmFileRemoveTree(const char* dir, int depth) {
  std::vector<std::string> names;
  DIR* d = host_opendir(dir);
  if (d == nullptr) return errno == ENOENT ? 0 : -1;
  while (dirent* e = host_readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  host_closedir(d);
  for (const std::string& n : names) {
    const std::string p = std::string(dir) + "/" + n;
    struct stat st;
    if (host_lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (depth > 0) VmFileRemoveTree(p.c_str(), depth - 1);
    } else {
      host_unlink(p.c_str());
    }
  }
  return host_rmdir(dir);
}

int check_usb_mount(void) {
  host_system("mount > /tmp/mount.tbl");
  FILE* f = host_fopen(kMountTable, "r");
  int found = 0;
  if (f != nullptr) {
    char line[128];  // the table's lines are read 127 characters at a time
    while (!found && fgets(line, sizeof line, f) != nullptr) {
      line[strcspn(line, "\r\n")] = '\0';
      mt_printf("mount :: %s\r\n", line);
      if (strstr(line, "/dev/sda") != nullptr) {
        mt_printf("found mount table for /dev/sda\r\n");
        found = 1;
      }
    }
    fclose(f);
  }
  host_unlink(kMountTable);
  return found;
}

int check_usb_storage(void) {
  int fd = host_open("/proc/scsi/usb-storage", O_RDONLY);
  if (fd < 0) {
    mt_printf("file open fail!!\r\n");
    return 1;
  }
  host_close(fd);
  return 0;
}
