// The configuration store (file layout in configparam.h).
//
// Why two files: a commit writes the whole image to the file that was not loaded last, so
// a power cut during the write leaves the other, older copy whole; at load the newer valid
// file wins. The new file is synced (and its folder, when the file was missing) before the
// store counts it as loaded, and a commit that fails keeps its change in memory and the old
// file as the loaded one.
//
// A file found broken beside a valid one is rewritten empty and the board reboots. The
// empty file is given the generation just before the valid one's, so that the valid file
// still wins at the next start (an empty file of generation 4 would win against 65278, or
// against a file 2 of generation 4). Both broken: both are cleared and the board reboots.
// A rewrite that fails does not reboot, since the next start would find the same files.
//
// The image lives in one fixed 8192-byte buffer. Its length (a multiple of 256, at least
// 256) grows in 256-byte steps as entries are added; the bytes beyond it are always 0xFF,
// so the buffer itself is the file to write.
//
// Threads: any. g_mtxConfig (not recursive) is held by every public call, across the
// flash write of a commit too; a commit's watchdog calls are outside it.
// Limits: keys and values of at most 99 characters; 8192 bytes in all.
#include "platform/configparam.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/mtlog.h"
#include "platform/timebase.h"
#include "platform/vmfile.h"

namespace {

constexpr size_t kFileSize = 8192;
constexpr size_t kStep = 256;
constexpr u16 kGenFirst = 4;
constexpr u16 kGenLast = 65278;
constexpr u16 kErasedCrc = 0xFFFF;
constexpr size_t kMaxText = 99;  // characters of a key or a value
constexpr size_t kMaxSize = kMaxText + 1;
constexpr const char* kFile[3] = {"", "/home/config1", "/home/config2"};

constexpr std::array<u16, 256> make_crc_table() {
  std::array<u16, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    u16 crc = static_cast<u16>(i);
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
    t[i] = crc;
  }
  return t;
}
constexpr std::array<u16, 256> awEccCrc16Table = make_crc_table();
static_assert(awEccCrc16Table[1] == 0x1189 && awEccCrc16Table[128] == 0x8408);

std::mutex g_mtxConfig;
u8 g_pcfConfig[kFileSize];            // the image; bytes from g_wConfigBufferLength on are 0xFF
size_t g_wConfigBufferLength;         // 0 while no image is loaded
int g_iWhichFpLoaded;                 // 1 or 2: the file loaded or written last
bool g_bChanged;                      // the image differs from that file
u8 g_scratch[2][kFileSize + 1];       // both files at load; one more byte shows a long file

u16 get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
u16 next_gen(u16 g) { return g >= kGenLast ? kGenFirst : static_cast<u16>(g + 1); }
u16 prev_gen(u16 g) { return g <= kGenFirst ? kGenLast : static_cast<u16>(g - 1); }
// Of two valid files, file 1 wins on a higher or equal generation; 4 is newer than 65278
// (the counter wrapped).
bool first_wins(u16 g1, u16 g2) {
  if (g1 == kGenLast && g2 == kGenFirst) return false;
  if (g1 == kGenFirst && g2 == kGenLast) return true;
  return g1 >= g2;
}

// Walks a file's entries: the end marker's offset, or -1 with the offset of the first
// entry that is out of range or leaves the file. The end marker and the three bytes that
// follow it must lie inside the file, as the store's own appends leave them.
int check_entries(const u8* f, size_t size, int* bad) {
  size_t at = 4;
  while (at + 4 <= size) {
    if (f[at] == 0) return static_cast<int>(at);
    const size_t k = f[at], v = f[at + 1];
    if (k > kMaxSize || v < 2 || v > kMaxSize || at + 4 + k + v > size) break;
    const u8* key = f + at + 4;
    const u8* val = key + k;
    // Each text ends at its NUL and holds no other.
    if (memchr(key, 0, k) != key + k - 1 || memchr(val, 0, v) != val + v - 1) break;
    at += 4 + k + v;
  }
  *bad = static_cast<int>(at);
  return -1;
}

// One entry of the image (lock held). Images are checked at load and changed only here,
// so entries never leave the buffer; the walk is bounded all the same.
struct Entry {
  size_t at;    // offset of the entry
  size_t size;  // K + V + 4
  const char* key;
  const char* value;
  u8 k, v;
};

bool entry_at(size_t at, Entry* e) {
  if (at + 4 > kFileSize || g_pcfConfig[at] == 0) return false;
  e->at = at;
  e->k = g_pcfConfig[at];
  e->v = g_pcfConfig[at + 1];
  e->size = 4u + e->k + e->v;
  if (at + e->size > kFileSize) return false;
  e->key = reinterpret_cast<const char*>(g_pcfConfig + at + 4);
  e->value = e->key + e->k;
  return true;
}

size_t end_marker() {
  size_t at = 4;
  Entry e;
  while (entry_at(at, &e)) at += e.size;
  return at;
}

bool find(const char* key, Entry* e) {
  for (size_t at = 4; entry_at(at, e); at += e->size)
    if (strcmp(e->key, key) == 0) return true;
  return false;
}

// Bytes of all entries of the key (a key is stored once; a foreign file may repeat one).
size_t key_bytes(const char* key) {
  size_t n = 0;
  Entry e;
  for (size_t at = 4; entry_at(at, &e); at += e.size)
    if (strcmp(e.key, key) == 0) n += e.size;
  return n;
}

void take_empty() {
  memset(g_pcfConfig, 0xFF, sizeof g_pcfConfig);
  put16(g_pcfConfig + 2, kGenFirst);
  g_pcfConfig[4] = 0;
  g_wConfigBufferLength = kStep;
  g_iWhichFpLoaded = 2;  // so the first commit writes file 1
}

// A checked file becomes the image, as long as its end marker and the three bytes after it.
void take_file(const u8* file, int which) {
  memcpy(g_pcfConfig, file, kFileSize);
  size_t len = (end_marker() + 4 + kStep - 1) / kStep * kStep;
  if (len < kStep) len = kStep;
  memset(g_pcfConfig + len, 0xFF, kFileSize - len);
  g_wConfigBufferLength = len;
  g_iWhichFpLoaded = which;
}

void make_empty_file(u8* f, u16 gen) {
  memset(f, 0xFF, kFileSize);
  put16(f + 2, gen);
  f[4] = 0;
  f[5] = 0;
  put16(f, EccCrc16(0, f + 2, static_cast<int>(kFileSize - 2)));
}

// Reads a whole file (up to one byte more than a store file); the count, or 0 when it
// cannot be opened: a missing file counts as erased.
size_t read_file(const char* path, u8* buf) {
  int fd = host_open(path, O_RDONLY);
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < kFileSize + 1) {
    ssize_t n = host_read(fd, buf + got, kFileSize + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  host_close(fd);
  return got;
}

// Writes 8192 bytes from offset 0 and syncs them, and the folder too when the file is made
// here (a missing copy counts as erased): until the folder is synced, a power loss could
// take the new name away with the copy. 0, or a negative errno; *opened tells an open that
// failed from a write that failed.
int write_file(const char* path, const u8* data, int flags, bool* opened) {
  // In place by design: the other copy stays whole (see the head of this file).
  host_safe_writer safe("the configuration store: one of its two copies");
  struct stat st;
  const bool made = (flags & O_CREAT) != 0 && host_stat(path, &st) != 0;
  int fd = host_open(path, flags, 0666);
  *opened = fd >= 0;
  if (fd < 0) return errno > 0 ? -errno : -EIO;
  int rc = 0;
  size_t put = 0;
  while (put < kFileSize) {
    ssize_t n = host_write(fd, data + put, kFileSize - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rc = n < 0 && errno > 0 ? -errno : -ENOSPC;
      break;
    }
    put += static_cast<size_t>(n);
  }
  // A longer file (written by something else) would count as erased at the next load.
  if (rc == 0 && host_ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) rc = -errno;
  if (rc == 0 && host_fsync(fd) != 0) rc = errno > 0 ? -errno : -EIO;
  if (host_close(fd) != 0 && rc == 0) rc = -EIO;
  if (rc == 0 && made && VmFileSyncDirOf(path) != 0) rc = -EIO;
  return rc;
}

int clear_all_locked() {
  u8* f = g_scratch[0];
  make_empty_file(f, kGenFirst);
  for (int i = 1; i <= 2; ++i) {
    bool opened = false;
    int rc = write_file(kFile[i], f, O_WRONLY | O_CREAT | O_TRUNC, &opened);
    if (rc != 0) {
      mt_printf_or_stdout("\r\nConfigClearAll fp%d write error=%d \r\n", i, rc);
      return rc;
    }
  }
  mt_printf_or_stdout("\r\nReset Clear All\r\n");
  msleep(100);
  host_reboot("configuration cleared");
}

// Rewrites a broken file empty, older than the valid one, and reboots.
void repair_locked(int which, u16 valid_gen) {
  u8* f = g_scratch[which - 1];
  make_empty_file(f, prev_gen(valid_gen));
  bool opened = false;
  int rc = write_file(kFile[which], f, O_WRONLY | O_CREAT, &opened);
  if (!opened) {
    mt_printf_or_stdout("\r\nConfigCommit fp2 Open Error!!! \r\n");
    return;
  }
  if (rc != 0) {
    printf("-ConfigCommit: write error2=%d\n", rc);
    return;
  }
  mt_printf_or_stdout("\r\nClear Configfile fp%d, wConfLen=%04x, g_wConfigBufferLength=%04x \r\n", which,
                      static_cast<unsigned>(kFileSize), static_cast<unsigned>(g_wConfigBufferLength));
  msleep(100);
  host_reboot("configuration file repaired");
}

void load_locked() {
  ConfigFileCheck c[2];
  bool broken = false;
  for (int i = 0; i < 2; ++i) {
    c[i] = ConfigCheckFile(g_scratch[i], read_file(kFile[i + 1], g_scratch[i]));
    if (c[i].state != CONFIG_FILE_BROKEN) continue;
    broken = true;
    if (c[i].bad_entry < 0)
      mt_printf_or_stdout("\r\n fp%d wEcc error : wEcc=%04x \r\n", i + 1, c[i].crc);
    else
      mt_printf_or_stdout("\r\n fp%d entry error : offset=%04x \r\n", i + 1, static_cast<unsigned>(c[i].bad_entry));
  }
  const bool v1 = c[0].state == CONFIG_FILE_VALID, v2 = c[1].state == CONFIG_FILE_VALID;
  g_bChanged = false;
  if (!v1 && !v2) {
    take_empty();
    if (broken) clear_all_locked();  // returns only when the files cannot be written
    return;
  }
  const int which = v1 && v2 ? (first_wins(c[0].generation, c[1].generation) ? 1 : 2) : (v1 ? 1 : 2);
  take_file(g_scratch[which - 1], which);
  const int other = 3 - which;
  if (c[other - 1].state == CONFIG_FILE_BROKEN) repair_locked(other, c[which - 1].generation);
}

void ensure_loaded() {
  if (g_wConfigBufferLength == 0) load_locked();
}

// _ConfigAddParam: appends at the end marker; the caller has checked that it fits.
void add_locked(const char* key, size_t kl, const char* value, size_t vl) {
  const size_t p = end_marker();
  const size_t need = p + kl + vl + 10;
  if (need >= g_wConfigBufferLength) g_wConfigBufferLength = need / kStep * kStep + kStep;
  // The entry and four zero bytes: the new end marker and the three after it.
  memset(g_pcfConfig + p, 0, kl + vl + 10);
  g_pcfConfig[p] = static_cast<u8>(kl + 1);
  g_pcfConfig[p + 1] = static_cast<u8>(vl + 1);
  memcpy(g_pcfConfig + p + 4, key, kl);
  memcpy(g_pcfConfig + p + 4 + kl + 1, value, vl);
  g_bChanged = true;
}

// _ConfigDeleteParam: removes the key's entries, moving the rest of the image down.
int delete_locked(const char* key) {
  int removed = 0;
  Entry e;
  size_t at = 4;
  while (entry_at(at, &e)) {
    if (strcmp(e.key, key) != 0) {
      at += e.size;
      continue;
    }
    const size_t len = g_wConfigBufferLength;
    memmove(g_pcfConfig + at, g_pcfConfig + at + e.size, len - at - e.size);
    memset(g_pcfConfig + len - e.size, 0xFF, e.size);
    g_bChanged = true;
    ++removed;
  }
  return removed > 0 ? CONFIG_OK : CONFIG_NOT_FOUND;
}

int commit_locked() {
  const int target = g_iWhichFpLoaded == 1 ? 2 : 1;
  u8 header[4];
  memcpy(header, g_pcfConfig, sizeof header);
  put16(g_pcfConfig + 2, next_gen(get16(g_pcfConfig + 2)));
  put16(g_pcfConfig, EccCrc16(0, g_pcfConfig + 2, static_cast<int>(kFileSize - 2)));
  bool opened = false;
  int rc = write_file(kFile[target], g_pcfConfig, O_WRONLY | O_CREAT, &opened);
  if (rc != 0) {
    if (!opened) mt_printf_or_stdout("\r\nConfigCommit fp%d Open Error!!! \r\n", target);
    else printf("-ConfigCommit: write error2=%d\n", rc);
    // The old file stays the loaded one; the next commit writes the same generation again.
    memcpy(g_pcfConfig, header, sizeof header);
    return rc;
  }
  g_iWhichFpLoaded = target;
  g_bChanged = false;
  return 0;
}

}  // namespace

u16 EccCrc16(u16 init, const u8* data, int len) {
  u16 crc = init;
  for (int i = 0; data != nullptr && i < len; ++i)
    crc = static_cast<u16>((crc >> 8) ^ awEccCrc16Table[(crc ^ data[i]) & 0xFF]);
  return crc;
}

ConfigFileCheck ConfigCheckFile(const u8* data, size_t size) {
  ConfigFileCheck c{CONFIG_FILE_BLANK, 0, 0, -1};
  if (data == nullptr || size != kFileSize) return c;
  const u16 stored = get16(data);
  c.generation = get16(data + 2);
  c.crc = EccCrc16(0, data + 2, static_cast<int>(kFileSize - 2));
  if (c.crc != stored) {
    if (stored != kErasedCrc) c.state = CONFIG_FILE_BROKEN;
    return c;
  }
  if (c.generation < kGenFirst || c.generation > kGenLast) return c;
  c.state = check_entries(data, size, &c.bad_entry) >= 0 ? CONFIG_FILE_VALID : CONFIG_FILE_BROKEN;
  return c;
}

int ConfigGetParam(const char* key, void* buf, u16 size) {
  if (key == nullptr) return CONFIG_NOT_FOUND;
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  ensure_loaded();
  Entry e;
  if (!find(key, &e)) return CONFIG_NOT_FOUND;
  if (buf == nullptr || e.v >= size) return CONFIG_BUFFER_SMALL;
  memcpy(buf, e.value, e.v);
  return CONFIG_OK;
}

int ConfigSetParam(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return CONFIG_NOT_FOUND;
  const size_t kl = strnlen(key, kMaxSize), vl = strnlen(value, kMaxSize);
  if (kl > kMaxText || vl > kMaxText) return CONFIG_TOO_LONG;
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  ensure_loaded();
  Entry e;
  const bool have = find(key, &e);
  if (have && strcmp(e.value, value) == 0) return CONFIG_OK;
  if (!have && vl == 0) return CONFIG_OK;
  // Checked before the old entry goes, so that a refused value leaves the old one.
  if (vl > 0 && end_marker() - key_bytes(key) + kl + vl + 10 >= kFileSize) return CONFIG_NO_ROOM;
  if (have) delete_locked(key);
  if (vl > 0) add_locked(key, kl, value, vl);
  return CONFIG_OK;
}

int ConfigCommit(void) {
  watchdog_disable();
  int rc = 0;
  {
    std::lock_guard<std::mutex> lock(g_mtxConfig);
    // Without an image nothing has changed; loading here could reboot from a commit.
    if (g_wConfigBufferLength != 0 && g_bChanged) rc = commit_locked();
  }
  watchdog_enable();
  return rc;
}

int ConfigGetParamName(unsigned n, char* dst, u16 size) {
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  ensure_loaded();
  if (n == 0) return CONFIG_NOT_FOUND;
  Entry e;
  unsigned i = 0;
  for (size_t at = 4; entry_at(at, &e); at += e.size) {
    if (++i != n) continue;
    if (dst == nullptr || e.k >= size) return CONFIG_BUFFER_SMALL;
    memcpy(dst, e.key, e.k);
    return CONFIG_OK;
  }
  return CONFIG_NOT_FOUND;
}

int ConfigClearAll(void) {
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  return clear_all_locked();
}

void ConfigDropImage(void) {
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  g_wConfigBufferLength = 0;
  g_iWhichFpLoaded = 0;
  g_bChanged = false;
}
