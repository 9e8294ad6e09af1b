// A door's address kept across starts (doormemo.h).
#include "platform/doormemo.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "platform/configparam.h"
#include "platform/vmfile.h"

namespace {

constexpr int kRecordMax = 32;  // "255.255.255.255 FFFF\n" and room to see a longer one

// The record's text for addr; its length.
int record(u32 addr, char* out) {
  char dotted[16];
  snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF);
  const u16 crc = EccCrc16(0, reinterpret_cast<const u8*>(dotted), static_cast<int>(strlen(dotted)));
  return snprintf(out, kRecordMax, "%s %04X\n", dotted, crc);
}

}  // namespace

int doormemo_save(const char* path, u32 addr) {
  if (path == nullptr || addr == 0) return -1;
  char text[kRecordMax];
  const int len = record(addr, text);
  return VmFilePutWhole(path, text, static_cast<unsigned>(len)) == 0 ? 0 : -1;
}

int doormemo_load(const char* path, u32* addr) {
  if (addr == nullptr) return -1;
  *addr = 0;
  if (path == nullptr) return -1;
  const int fd = VmFileOpen(path, O_RDONLY);
  if (fd < 0) return -1;
  char got[kRecordMax + 1];
  const int n = VmFileRead(fd, sizeof got, got);
  VmFileClose(fd);
  if (n <= 0 || n > kRecordMax) return -1;
  got[n] = '\0';
  unsigned a, b, c, d;
  if (sscanf(got, "%3u.%3u.%3u.%3u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255) return -1;
  const u32 found = a << 24 | b << 16 | c << 8 | d;
  // Whole only as the board writes it: the same bytes, to the end of the file.
  char want[kRecordMax];
  const int len = record(found, want);
  if (found == 0 || n != len || memcmp(got, want, static_cast<size_t>(len)) != 0) return -1;
  *addr = found;
  return 0;
}
