// The boot-environment driver's flash sectors (ioctls 100-103), as one file per sector
// under <root>/host/flash (see host_dev.h for the layout and the requests).
//
// Called by host_dev_ioctl with the device lock held, so requests never interleave and the
// one sector buffer below is never shared. A sector is at most 64 KiB.
#include "host/host_dev.h"
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kBigSector = 0x10000;    // from address 0
constexpr uint32_t kSmallSector = 0x2000;   // from kSmallFrom to the end
constexpr uint32_t kSmallFrom = 0x3F0000;
constexpr uint32_t kEnvDefault = 0x3F2000;  // the current boot loader's environment

uint8_t g_sector[kBigSector];  // one sector being read or written (device lock held)

uint32_t sector_size(uint32_t a) { return a >= kSmallFrom ? kSmallSector : kBigSector; }
uint32_t sector_start(uint32_t a) { return a & ~(sector_size(a) - 1); }

void sector_file(uint32_t start, const char* suffix, char* out, size_t size) {
  snprintf(out, size, "/host/flash/%08x%s", static_cast<unsigned>(start), suffix);
}

// The whole sector into g_sector; erased when it has no file.
void load_sector(uint32_t start) {
  const uint32_t size = sector_size(start);
  memset(g_sector, 0xFF, size);
  char name[64];
  sector_file(start, "", name, sizeof name);
  int fd = host_open(name, O_RDONLY);
  if (fd < 0) return;
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, g_sector + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
}

// g_sector as the new content of the sector: written beside the old file, synced, renamed,
// the folder synced, so that the new sector lasts once this returns 0.
int store_sector(uint32_t start) {
  const uint32_t size = sector_size(start);
  char name[64], tmp[64];
  sector_file(start, "", name, sizeof name);
  sector_file(start, ".new", tmp, sizeof tmp);
  host_mkdir("/host/flash", 0775);
  host_unlink(tmp);  // what a cut left of an earlier write
  int fd = host_open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  size_t put = 0;
  while (put < size) {
    ssize_t n = host_write(fd, g_sector + put, size - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  bool ok = put == size && host_fsync(fd) == 0;
  ok = host_close(fd) == 0 && ok;
  if (!ok || host_rename(tmp, name) != 0) {
    host_unlink(tmp);
    return -1;
  }
  return host_sync_folder("/host/flash");
}

int fail(int e) {
  errno = e;
  return -1;
}

int flash_io(host_flash_io_req* r, bool write) {
  if (r->sector >= HOST_FLASH_SIZE || (r->buf == nullptr && r->length > 0)) return fail(EINVAL);
  uint32_t left = r->length;
  if (left > HOST_FLASH_SIZE - r->sector) left = HOST_FLASH_SIZE - r->sector;
  uint32_t addr = r->sector, done = 0;
  while (left > 0) {
    const uint32_t start = sector_start(addr);
    const uint32_t off = addr - start;
    uint32_t piece = sector_size(addr) - off;
    if (piece > left) piece = left;
    auto* user = static_cast<uint8_t*>(r->buf) + done;
    if (write) {
      // Erase, then program: what this request does not give reads 0xFF.
      memset(g_sector, 0xFF, sector_size(start));
      memcpy(g_sector + off, user, piece);
      if (store_sector(start) != 0) {
        r->length = done;
        return fail(EIO);
      }
    } else {
      load_sector(start);
      memcpy(user, g_sector + off, piece);
    }
    addr += piece;
    done += piece;
    left -= piece;
  }
  r->length = done;
  return 0;
}

}  // namespace

int host_flash_ioctl(unsigned long request, void* arg) {
  if (arg == nullptr) return fail(EFAULT);
  switch (request) {
    case HOST_FLASH_SECTOR_SIZE: {
      auto* r = static_cast<host_flash_size_req*>(arg);
      if (r->sector >= HOST_FLASH_SIZE) return fail(EINVAL);
      r->size = sector_size(r->sector);
      return 0;
    }
    case HOST_FLASH_ENV_SECTOR:
      static_cast<host_flash_env_req*>(arg)->sector =
          static_cast<uint32_t>(host_hardware_get("flash_env", kEnvDefault));
      return 0;
    case HOST_FLASH_READ:
      return flash_io(static_cast<host_flash_io_req*>(arg), false);
    case HOST_FLASH_WRITE:
      return flash_io(static_cast<host_flash_io_req*>(arg), true);
    default:
      return fail(ENOTTY);
  }
}
