// Boot-environment variables over the driver's ioctls 6 and 7.
#include "platform/bootenv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "host/host_dev.h"

static_assert(sizeof(BootEnvVar) == sizeof(host_bootenv_var), "the driver's request layout");

namespace {

int g_fdEnvMan = -1;       // own descriptor of "/dev/bootenv", -1 until first use
std::mutex g_mtxEnvMan;    // guards its first open

int env_fd() {
  std::lock_guard<std::mutex> lock(g_mtxEnvMan);
  if (g_fdEnvMan < 0) g_fdEnvMan = host_dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
  return g_fdEnvMan;
}

void copy_text(char* dst, const char* src, size_t size) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int getbootenv(char* name, char* value, int index) {
  if (name == nullptr || value == nullptr) return -1;
  value[0] = '\0';
  int fd = env_fd();
  if (fd < 0) return -ENOENT;
  BootEnvVar v{};
  v.index = index;
  if (index < 0) copy_text(v.name, name, sizeof v.name);
  if (host_dev_ioctl(fd, BOOTENV_GET, &v) != 0) return -ESRCH;
  copy_text(value, v.value, sizeof v.value);
  if (index >= 0) copy_text(name, v.name, sizeof v.name);
  return 0;
}

int setbootenv(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || *name == '\0') return -1;
  int fd = env_fd();
  if (fd < 0) return -ENOENT;
  BootEnvVar v{};
  v.index = 0;
  copy_text(v.name, name, sizeof v.name);
  copy_text(v.value, value, sizeof v.value);
  if (host_dev_ioctl(fd, BOOTENV_SET, &v) != 0) return -ESRCH;
  return 0;
}
