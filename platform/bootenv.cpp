// The boot-environment driver: variables (ioctls 6, 7), flash sectors (100-103), the
// EMAC register dump (0x2000), and the IGMP version through sysctl.
//
// Any thread; one descriptor of "/dev/bootenv" (g_fdEnvMan) shared by all callers, opened
// on first use. Variable texts are at most 255 characters (the driver's fields).
#include "platform/bootenv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "host/host_dev.h"
#include "host/host_sys.h"

static_assert(sizeof(BootEnvVar) == sizeof(host_bootenv_var), "the driver's request layout");

namespace {

constexpr unsigned long kSectorSize = 100;
constexpr unsigned long kEnvSector = 101;
constexpr unsigned long kSectorRead = 102;
constexpr unsigned long kSectorWrite = 103;
constexpr unsigned long kEmacRegs = 0x2000;

int g_fdEnvMan = -1;     // own descriptor of "/dev/bootenv", -1 until first use
std::mutex g_mtxEnvMan;  // guards its first open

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

int getbootenv(char* name, char* value, int index, size_t size) {
  if (name == nullptr || value == nullptr || size == 0) return -1;
  value[0] = '\0';
  int fd = env_fd();
  if (fd < 0) return -ENOENT;
  BootEnvVar v{};
  v.index = index < 0 ? -1 : index;
  if (index < 0) copy_text(v.name, name, sizeof v.name);
  if (host_dev_ioctl(fd, BOOTENV_GET, &v) != 0) return -ESRCH;
  v.name[sizeof v.name - 1] = '\0';
  v.value[sizeof v.value - 1] = '\0';
  copy_text(value, v.value, size);
  if (index >= 0) copy_text(name, v.name, size);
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

int getflashsectorsize(unsigned sector) {
  int fd = env_fd();
  if (fd < 0) return -1;
  host_flash_size_req r{sector, 0};
  if (host_dev_ioctl(fd, kSectorSize, &r) != 0) return -ENOENT;
  return static_cast<int>(r.size);
}

int getflashsectorenv(void) {
  int fd = env_fd();
  if (fd < 0) return -1;
  host_flash_env_req r{0};
  if (host_dev_ioctl(fd, kEnvSector, &r) != 0) return -ENOENT;
  return static_cast<int>(r.sector);
}

int getflashsectordata(unsigned sector, unsigned length, void* buf) {
  int fd = env_fd();
  if (fd < 0) return -1;
  host_flash_io_req r{sector, length, buf};
  if (host_dev_ioctl(fd, kSectorRead, &r) != 0) return -ENOENT;
  return static_cast<int>(r.length);
}

int setflashsectordata(unsigned sector, unsigned length, const void* buf) {
  int fd = env_fd();
  if (fd < 0) return -1;
  // The driver only reads the buffer of a write.
  host_flash_io_req r{sector, length, const_cast<void*>(buf)};
  int rc = host_dev_ioctl(fd, kSectorWrite, &r);
  return rc != 0 ? rc : static_cast<int>(r.length);
}

int getemacreg(void* buf) {
  if (buf == nullptr) return -1;
  int fd = env_fd();
  if (fd < 0) return -ENOENT;
  return host_dev_ioctl(fd, kEmacRegs, buf) == 0 ? 0 : -ESRCH;
}

int setigmpversion(int, int version) {
  static constexpr int kName[] = {3, 5, 17};  // the kernel's numeric name of the IGMP version
  int rc = host_sysctl_write(kName, 3, &version, sizeof version);
  if (rc != 0) {
    printf("sysctl - igmp_version err=%d\n", rc);
    return -ENOENT;
  }
  return 0;
}
