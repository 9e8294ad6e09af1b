// Descriptor I/O with a seam for fault injection, and chmod on board paths.
//
// The real calls are the default; a test installs hooks to play a failing flash or NAND
// file system (short writes, a full disk, a power cut in the middle of a write).
#include "host/host_sys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {
// Installed by a test before the calls it should see; read by every I/O call.
std::atomic<const host_io_ops*> g_io{nullptr};
}  // namespace

void host_set_io(const host_io_ops* ops) { g_io.store(ops, std::memory_order_release); }

ssize_t host_read(int fd, void* buf, size_t len) {
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  return o != nullptr && o->read != nullptr ? o->read(fd, buf, len) : read(fd, buf, len);
}

ssize_t host_write(int fd, const void* buf, size_t len) {
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  return o != nullptr && o->write != nullptr ? o->write(fd, buf, len) : write(fd, buf, len);
}

int host_fsync(int fd) {
  const host_io_ops* o = g_io.load(std::memory_order_acquire);
  return o != nullptr && o->fsync != nullptr ? o->fsync(fd) : fsync(fd);
}

int host_chmod(const char* path, mode_t mode) {
  char mapped[PATH_MAX];
  if (host_path(path, mapped, sizeof mapped) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return chmod(mapped, mode);
}
