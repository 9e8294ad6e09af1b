// Descriptor I/O with a seam for fault injection, chmod on board paths, and the other calls
// on descriptors and directory streams (one line each: the libc call).
//
// The real calls are the default; a test installs hooks to play a failing flash or NAND
// file system (short writes, a full disk, a power cut in the middle of a write).
#include "host/host_sys.h"
#include "host/host_internal.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Installed by a test before the calls it should see; read by every I/O call.
std::atomic<const host_io_ops*> g_io{nullptr};

// NOLB_DISK_SYNC=0 (the tests' boards): a root on a test machine outlives nothing that its
// page cache would not, and each sync of a busy machine's disk waits for everything its
// neighbours wrote (beside a build, the syncs of 200 reboots took minutes).
bool disk_sync_off() {
  static const bool off = [] {
    const char* v = getenv("NOLB_DISK_SYNC");
    return v != nullptr && strcmp(v, "0") == 0;
  }();
  return off;
}
}  // namespace

int host_disk_fsync(int fd) {
  if (!disk_sync_off()) return fsync(fd);
  return fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}

int host_disk_syncfs(int fd) {
  if (!disk_sync_off()) return syncfs(fd);
  return fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}

void host_set_io(const host_io_ops* ops) { g_io.store(ops, std::memory_order_release); }

const host_io_ops* host_io_hooks() { return g_io.load(std::memory_order_acquire); }

ssize_t host_read(int fd, void* buf, size_t len) {
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  return o != nullptr && o->read != nullptr ? o->read(fd, buf, len) : read(fd, buf, len);
}

ssize_t host_write(int fd, const void* buf, size_t len) {
  host_wcheck_write(fd);
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  return o != nullptr && o->write != nullptr ? o->write(fd, buf, len) : write(fd, buf, len);
}

ssize_t host_pwrite(int fd, const void* buf, size_t len, off_t offset) {
  host_wcheck_write(fd);
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  return o != nullptr && o->pwrite != nullptr ? o->pwrite(fd, buf, len, offset) : pwrite(fd, buf, len, offset);
}

int host_fsync(int fd) {
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  const int rc = o != nullptr && o->fsync != nullptr ? o->fsync(fd) : host_disk_fsync(fd);
  const int err = errno;
  host_wcheck_synced(fd);  // asked for: a sync that failed is the writer's to answer
  errno = err;
  return rc;
}

int host_sync_folder(const char* dir) {
  const int fd = host_open(dir, O_RDONLY | O_DIRECTORY);
  const int rc = fd >= 0 ? host_fsync(fd) : -1;
  if (fd >= 0) host_close(fd);
  return rc;
}

int host_chmod(const char* path, mode_t mode) {
  char mapped[PATH_MAX];
  if (host_path(path, mapped, sizeof mapped) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return chmod(mapped, mode);
}

int host_fcntl(int fd, int cmd, long arg) {
  const int rc = fcntl(fd, cmd, arg);
  if (rc >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) host_wcheck_dup(fd, rc);
  return rc;
}

int host_dup(int fd) {
  const int rc = dup(fd);
  if (rc >= 0) host_wcheck_dup(fd, rc);
  return rc;
}

int host_dup2(int fd, int copy) {
  const int rc = dup2(fd, copy);
  if (rc >= 0) host_wcheck_dup(fd, rc);
  return rc;
}

off_t host_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

int host_fstat(int fd, struct stat* st) { return fstat(fd, st); }

int host_fchmod(int fd, mode_t mode) { return fchmod(fd, mode); }

int host_ftruncate(int fd, off_t length) {
  host_wcheck_truncate(fd, nullptr, length);
  return ftruncate(fd, length);
}

int host_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

int host_poll(struct pollfd* fds, nfds_t count, int timeout_ms) { return poll(fds, count, timeout_ms); }

int host_select(int count, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout) {
  return select(count, rd, wr, ex, timeout);
}

struct dirent* host_readdir(DIR* dir) { return readdir(dir); }

int host_closedir(DIR* dir) { return closedir(dir); }
