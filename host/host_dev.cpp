// The misc driver, the boot-environment store, the board's hardware facts and the
// file-backed "/dev/mem" windows on the host; "/dev/devNetc" is served by host_netc.cpp.
//
// Device descriptors are handed out from a fixed table of 64 and numbered from
// kDevFdBase, far above any kernel descriptor, so that one used by mistake with a plain
// read or write fails instead of touching a file.
#include "host/host_dev.h"
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kDevFdBase = 0x40000000;
constexpr int kMaxDevFds = 64;

enum DevKind : uint8_t { DEV_FREE, DEV_MISC, DEV_BOOTENV, DEV_NETC, DEV_MEM };

struct DevFd {
  DevKind kind;
  int function;  // misc: bound function, -1 until the ioctl
};

std::mutex g_mtxDev;  // guards the descriptor table and the panel
DevFd g_devs[kMaxDevFds];
host_misc_panel_t g_panel{0xFF, 0, 0, 0, 0, 0, {}};

DevFd* dev_of(int fd) {
  int i = fd - kDevFdBase;
  if (i < 0 || i >= kMaxDevFds || g_devs[i].kind == DEV_FREE) return nullptr;
  return &g_devs[i];
}

bool panel_trace() {
  static const bool on = [] {
    const char* v = getenv("NOLB_PANEL");
    return v != nullptr && *v == '1';
  }();
  return on;
}

void print_leds(uint8_t bits) {
  // Active-low: a clear bit is a lit LED.
  fprintf(stderr, "host: LED status:%s mem:%s rec:%s play:%s\n", bits & 1 ? "off" : "ON ",
          bits & 2 ? "off" : "ON ", bits & 4 ? "off" : "ON ", bits & 8 ? "off" : "ON ");
}

ssize_t misc_write(DevFd& d, uint8_t b) {
  switch (d.function) {
    case 0:
      if (panel_trace() && (b != g_panel.led_bits || g_panel.led_writes == 0)) print_leds(b);
      g_panel.led_bits = b;
      ++g_panel.led_writes;
      return 1;
    case 1:
      if (b == 2 && g_panel.wdog_last == 1) {
        ++g_panel.wdog_pulses;
        // The first pulse and then one line a second at the main loop's 10 ms rate.
        if (panel_trace() && (g_panel.wdog_pulses == 1 || g_panel.wdog_pulses % 100 == 0))
          fprintf(stderr, "host: watchdog pulses %u\n", static_cast<unsigned>(g_panel.wdog_pulses));
      }
      g_panel.wdog_last = b;
      ++g_panel.wdog_writes;
      return 1;
    case 4: case 5: case 6: case 7: case 8: case 9:
      g_panel.highway[d.function - 4] = b;
      return 1;
    case 10:
      g_panel.mute_bits = b;
      return 1;
    default:
      errno = EINVAL;
      return -1;
  }
}

ssize_t misc_read(DevFd& d, uint8_t* b) {
  switch (d.function) {
    case 2: {
      // A negative kind plays a board whose kind cannot be read.
      long kind = host_hardware_get("board_kind", 1);
      if (kind < 0) {
        errno = EIO;
        return -1;
      }
      *b = static_cast<uint8_t>(kind);
      return 1;
    }
    case 3:
      *b = 0;  // service switch: never pressed
      return 1;
    case 11:
      *b = static_cast<uint8_t>(host_hardware_get("pld_type", 0));
      return 1;
    default:
      errno = EINVAL;
      return -1;
  }
}

int bootenv_ioctl(unsigned long request, void* arg);

}  // namespace

int host_dev_open(const char* path, int /*flags*/) {
  std::string_view p(path ? path : "");
  DevKind kind = DEV_FREE;
  if (p == "/dev/nolbmisc") kind = DEV_MISC;
  if (p == "/dev/bootenv") kind = DEV_BOOTENV;
  if (p == "/dev/mem") kind = DEV_MEM;
  if (p == "/dev/devNetc") {
    if (!host_netc_present()) {
      errno = ENOENT;
      return -1;
    }
    kind = DEV_NETC;
  }
  if (kind == DEV_FREE) {
    errno = ENODEV;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_mtxDev);
  for (int i = 0; i < kMaxDevFds; ++i) {
    if (g_devs[i].kind != DEV_FREE) continue;
    g_devs[i] = {kind, -1};
    return kDevFdBase + i;
  }
  errno = EMFILE;
  return -1;
}

int host_dev_close(int fd) {
  std::lock_guard<std::mutex> lock(g_mtxDev);
  DevFd* d = dev_of(fd);
  if (d == nullptr) {
    errno = EBADF;
    return -1;
  }
  d->kind = DEV_FREE;
  return 0;
}

int host_dev_ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock<std::mutex> lock(g_mtxDev);
  DevFd* d = dev_of(fd);
  if (d == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (d->kind == DEV_NETC) {
    // A crypt takes a while; the LEDs and the watchdog must not wait behind it.
    lock.unlock();
    return host_netc_ioctl(request, arg);
  }
  if (d->kind == DEV_MISC) {
    if (request > 11) {
      errno = EINVAL;
      return -1;
    }
    d->function = static_cast<int>(request);
    return 0;
  }
  if (d->kind == DEV_BOOTENV) return bootenv_ioctl(request, arg);
  errno = ENOTTY;
  return -1;
}

ssize_t host_dev_read(int fd, void* buf, size_t len) {
  std::lock_guard<std::mutex> lock(g_mtxDev);
  DevFd* d = dev_of(fd);
  if (d == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (len == 0) return 0;
  if (d->kind == DEV_MISC) return misc_read(*d, static_cast<uint8_t*>(buf));
  errno = EINVAL;
  return -1;
}

ssize_t host_dev_write(int fd, const void* buf, size_t len) {
  std::lock_guard<std::mutex> lock(g_mtxDev);
  DevFd* d = dev_of(fd);
  if (d == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (len == 0) return 0;
  if (d->kind == DEV_MISC) return misc_write(*d, *static_cast<const uint8_t*>(buf));
  errno = EINVAL;
  return -1;
}

void* host_dev_mmap(int fd, uint32_t physical, size_t len, int prot) {
  {
    std::lock_guard<std::mutex> lock(g_mtxDev);
    DevFd* d = dev_of(fd);
    if (d == nullptr || d->kind != DEV_MEM) {
      errno = EBADF;
      return MAP_FAILED;
    }
  }
  if (len == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  host_mkdir("/host/mem", 0775);
  char file[40];
  snprintf(file, sizeof file, "/host/mem/%08x", physical);
  // The file is opened for writing even for a read-only window, to make or grow it.
  const int f = host_open(file, O_RDWR | O_CREAT, 0644);
  if (f < 0) return MAP_FAILED;
  struct stat st;
  void* va = MAP_FAILED;
  if (fstat(f, &st) == 0 && (static_cast<size_t>(st.st_size) >= len || ftruncate(f, static_cast<off_t>(len)) == 0))
    va = mmap(nullptr, len, prot, MAP_SHARED, f, 0);
  const int e = errno;
  close(f);  // the mapping keeps the file
  errno = e;
  return va;
}

int host_dev_munmap(void* addr, size_t len) { return munmap(addr, len); }

host_misc_panel_t host_misc_panel() {
  std::lock_guard<std::mutex> lock(g_mtxDev);
  return g_panel;
}

// ---- name=value files under <root>/host ------------------------------------------------

namespace {

std::mutex g_mtxEnv;  // guards the boot-environment file

constexpr const char* kEnvFile = "/host/bootenv";
constexpr const char* kEnvNew = "/host/bootenv.new";  // the new environment until it is in place
constexpr const char* kEnvOld = "/host/bootenv.old";  // the old one's copy, where names cannot be traded
// What a name=value file may hold (the board's environment sector is 8 KiB): a larger file
// reads as unreadable, and a change that would make one is refused.
constexpr size_t kEnvFileMax = 65536;

// The whole file into out: 0, or -1 with errno (ENOENT when it is missing, EFBIG when it
// holds more than kEnvFileMax bytes).
int file_text(const char* file, std::string* out) {
  out->clear();
  const int fd = host_open(file, O_RDONLY);
  if (fd < 0) return -1;
  char buf[4096];
  ssize_t n = 0;
  while (out->size() <= kEnvFileMax && (n = host_read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  const int e = n < 0 ? errno : EFBIG;
  host_close(fd);
  if (n >= 0 && out->size() <= kEnvFileMax) return 0;
  errno = e;
  return -1;
}

// Calls each(line) for every line of text, its '\n' left out (the last one may have
// none), until each answers false.
template <typename F>
void each_line(std::string_view text, F each) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (!each(text.substr(0, nl))) return;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
}

bool is_var(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=';
}

// v cut to size - 1 characters, and a NUL.
void copy_cut(std::string_view v, char* out, size_t size) {
  if (size == 0) return;
  const size_t n = v.size() < size - 1 ? v.size() : size - 1;
  memcpy(out, v.data(), n);
  out[n] = '\0';
}

// The value of the first line "name=..." of a name=value file, without the line's
// trailing '\r': 0 and the value cut to size, or -1.
int file_get(const char* file, const char* name, char* out, size_t size) {
  std::string text;
  if (name == nullptr || file_text(file, &text) != 0) return -1;
  const std::string_view n(name);
  int rc = -1;
  each_line(text, [&](std::string_view line) {
    if (!is_var(line, n)) return true;
    std::string_view v = line.substr(n.size() + 1);
    while (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    copy_cut(v, out, size);
    rc = 0;
    return false;
  });
  return rc;
}

// The n-th variable of the environment in file order (lines without '=' do not count),
// its name cut at a '\r' and its value at a '\r' or '\n', each cut to 255 characters: 0,
// or -1. Called with g_mtxEnv held.
int env_at(int32_t index, host_bootenv_var* v) {
  std::string text;
  if (file_text(kEnvFile, &text) != 0) return -1;
  int32_t n = 0;
  int rc = -1;
  each_line(text, [&](std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || n++ != index) return true;
    const std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
    copy_cut(name.substr(0, name.find('\r')), v->name, sizeof v->name);
    copy_cut(value.substr(0, value.find_first_of("\r\n")), v->value, sizeof v->value);
    rc = 0;
    return false;
  });
  return rc;
}

}  // namespace

int host_bootenv_get(const char* name, char* out, size_t size) {
  std::lock_guard<std::mutex> lock(g_mtxEnv);
  return file_get(kEnvFile, name, out, size);
}

namespace {

// One variable's new value; an empty or null value removes it.
struct EnvChange {
  const char* name;
  const char* value;
};

bool put_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = host_write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A new file at path holding text, synced; false when a step failed.
bool put_new_file(const char* path, const std::string& text) {
  const int fd = host_open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool ok = put_all(fd, text) && host_fsync(fd) == 0;
  return host_close(fd) == 0 && ok;
}

// A name or value that would make lines of its own in the file.
bool bad_change(const EnvChange& c) {
  const char* v = c.value != nullptr ? c.value : "";
  return c.name == nullptr || *c.name == '\0' || strpbrk(c.name, "=\r\n") != nullptr || strpbrk(v, "\r\n") != nullptr;
}

// Applies the changes (at most 4) in one replacement of the environment, so that a power
// cut leaves the old or the new environment, never one with some of the changes, and
// answers as it left the file: 0 once the new one lasts, -1 with the old one in place.
// The whole new file is written beside the old one and synced, then put in place with the
// old one kept under another name: the two trade names in one step, or, where the file
// system cannot trade, the old one's bytes are copied beside and synced and the new one is
// renamed over it. The folder's sync makes it last; when that sync fails, the kept old one
// is renamed back (one step, which drops the new one) and the folder synced again.
// A variable keeps its place, a new one goes last, a name found twice is kept once; an old
// file that cannot be read whole is not replaced (the rest of it would be lost). Called
// with g_mtxEnv held.
int env_replace(const EnvChange* changes, size_t count) {
  if (count > 4) return -1;
  for (size_t i = 0; i < count; ++i)
    if (bad_change(changes[i])) {
      errno = EINVAL;
      return -1;
    }
  std::string old;
  const bool had_old = file_text(kEnvFile, &old) == 0;
  if (!had_old && errno != ENOENT) return -1;
  bool placed[4] = {};
  auto put = [&](std::string& text, size_t i) {
    placed[i] = true;
    if (changes[i].value != nullptr && *changes[i].value != '\0')
      text += std::string(changes[i].name) + "=" + changes[i].value + "\n";
  };
  std::string text;
  each_line(old, [&](std::string_view line) {
    size_t i = 0;
    while (i < count && !is_var(line, changes[i].name)) ++i;
    if (i == count) {
      text.append(line);
      text += '\n';  // a last line without one would run into a variable added after it
    } else if (!placed[i]) {
      put(text, i);
    }
    return true;
  });
  for (size_t i = 0; i < count; ++i)
    if (!placed[i]) put(text, i);
  if (text.size() > kEnvFileMax) {
    errno = EFBIG;
    return -1;
  }
  // Temporaries that a cut left behind are not taken over: they may hold anything.
  host_unlink(kEnvNew);
  host_unlink(kEnvOld);
  const char* kept = nullptr;  // the old environment's name once the new one is in place
  if (!put_new_file(kEnvNew, text)) {
    host_unlink(kEnvNew);
    return -1;
  }
  if (host_rename_exchange(kEnvNew, kEnvFile) == 0) {
    kept = kEnvNew;
  } else {
    if ((had_old && !put_new_file(kEnvOld, old)) || host_rename(kEnvNew, kEnvFile) != 0) {
      host_unlink(kEnvNew);
      host_unlink(kEnvOld);
      return -1;
    }
    kept = had_old ? kEnvOld : nullptr;
  }
  if (host_sync_folder("/host") != 0) {
    // The old environment back, for good where the folder can be synced at all.
    if (kept != nullptr) host_rename(kept, kEnvFile);
    else host_unlink(kEnvFile);
    host_sync_folder("/host");
    return -1;
  }
  if (kept != nullptr) host_unlink(kept);
  return 0;
}

}  // namespace

int host_bootenv_set(const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(g_mtxEnv);
  const EnvChange c{name, value};
  return env_replace(&c, 1);
}

namespace {

// ---- network values (ioctls 0-5) --------------------------------------------------------

// A dotted address variable in host order; false when missing or not an address.
bool env_ip(const char* name, uint32_t* out) {
  char v[64];
  *out = 0;
  if (host_bootenv_get(name, v, sizeof v) != 0) return false;
  uint32_t a = 0;
  const char* p = v;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    unsigned long part = strtoul(p, &end, 10);
    if (end == p || part > 255 || (i < 3 ? *end != '.' : *end != '\0')) return false;
    a = a << 8 | static_cast<uint32_t>(part);
    p = end + 1;
  }
  *out = a;
  return true;
}

// A MAC variable "xx:xx:xx:xx:xx:xx"; false (and zeros) when missing or malformed.
bool env_mac(const char* name, uint8_t out[6]) {
  char v[64];
  memset(out, 0, 6);
  if (host_bootenv_get(name, v, sizeof v) != 0) return false;
  unsigned m[6];
  char tail;
  if (sscanf(v, "%2x:%2x:%2x:%2x:%2x:%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(m[i]);
  return true;
}

struct IpText {
  char v[16];
};
IpText ip_text(uint32_t a) {
  IpText t;
  snprintf(t.v, sizeof t.v, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return t;
}

bool set_env_ip(const char* name, uint32_t a) { return host_bootenv_set(name, ip_text(a).v) == 0; }

int net_ioctl(unsigned long request, void* arg) {
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  bool ok = true;
  switch (request) {
    case HOST_BOOTENV_GET_ADDRS: {
      host_bootenv_addrs a{};
      if (!env_ip("ipaddr", &a.addr)) {
        errno = ENOENT;
        return -1;
      }
      env_ip("gatewayip", &a.gateway);
      env_ip("netmask", &a.mask);
      env_ip("ipaddr2", &a.internal);
      memcpy(arg, &a, sizeof a);
      return 0;
    }
    case HOST_BOOTENV_SET_ADDRS: {
      host_bootenv_addrs a;
      memcpy(&a, arg, sizeof a);
      // The three values as one: an address with the old network's gateway or mask is
      // never left behind.
      const IpText addr = ip_text(a.addr), gateway = ip_text(a.gateway), mask = ip_text(a.mask);
      const EnvChange c[3] = {{"ipaddr", addr.v}, {"gatewayip", gateway.v}, {"netmask", mask.v}};
      std::lock_guard<std::mutex> lock(g_mtxEnv);
      ok = env_replace(c, 3) == 0;
      break;
    }
    case HOST_BOOTENV_GET_MACS: {
      uint8_t m[16] = {};
      if (!env_mac("ethaddr", m)) {
        errno = ENOENT;
        return -1;
      }
      env_mac("ethaddr2", m + 8);
      memcpy(arg, m, sizeof m);
      return 0;
    }
    case HOST_BOOTENV_SET_MAC: {
      const auto* m = static_cast<const uint8_t*>(arg);
      char v[24];
      snprintf(v, sizeof v, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      ok = host_bootenv_set("ethaddr", v) == 0;
      break;
    }
    case HOST_BOOTENV_GET_SERVER: {
      uint32_t a = 0;
      env_ip("serverip", &a);
      memcpy(arg, &a, sizeof a);
      return 0;
    }
    default: {  // HOST_BOOTENV_SET_SERVER
      uint32_t a;
      memcpy(&a, arg, sizeof a);
      ok = set_env_ip("serverip", a);
      break;
    }
  }
  if (!ok) errno = EIO;
  return ok ? 0 : -1;
}

int bootenv_ioctl(unsigned long request, void* arg) {
  if (request >= HOST_FLASH_SECTOR_SIZE && request <= HOST_FLASH_WRITE) return host_flash_ioctl(request, arg);
  if (request <= HOST_BOOTENV_SET_SERVER) return net_ioctl(request, arg);
  // Anything else (the EMAC register dump 0x2000 among them) is not served here; refused
  // before the argument is touched, since it is not a variable request.
  if (request != 6 && request != 7) {
    errno = ENOTTY;
    return -1;
  }
  auto* v = static_cast<host_bootenv_var*>(arg);
  if (v == nullptr) {
    errno = EFAULT;
    return -1;
  }
  v->name[sizeof v->name - 1] = '\0';
  v->value[sizeof v->value - 1] = '\0';
  if (request == 7) return host_bootenv_set(v->name, v->value) == 0 ? 0 : (errno = EIO, -1);
  if (v->index < 0) {
    if (host_bootenv_get(v->name, v->value, sizeof v->value) == 0) return 0;
    errno = ENOENT;
    return -1;
  }
  // The n-th variable, in file order.
  std::lock_guard<std::mutex> lock(g_mtxEnv);
  if (env_at(v->index, v) == 0) return 0;
  errno = ENOENT;
  return -1;
}

}  // namespace

long host_hardware_get(const char* name, long dflt) {
  char v[32];
  if (file_get("/host/hardware", name, v, sizeof v) != 0) return dflt;
  char* end = nullptr;
  long n = strtol(v, &end, 0);
  return end != v ? n : dflt;
}

void host_dev_seed() {
  // A voice-mail board in slot 3: LAN address from the boot environment, internal address
  // 10.1.1.3 on wan0. The MAC addresses are locally administered.
  static constexpr std::string_view kBootEnv =
      "board_name=nolb\n"
      "ipaddr=192.168.1.100\n"
      "gatewayip=192.168.1.1\n"
      "netmask=255.255.255.0\n"
      "ipaddr2=10.1.1.3\n"
      "ethaddr=02:4e:4c:42:00:01\n"
      "ethaddr2=02:4e:4c:42:00:02\n"
      "serverip=10.1.1.1\n";
  // The DSP's memory regions as the Ethernet driver reports them: 1 MiB of DSP memory
  // and 64 KiB of SMI memory.
  static constexpr std::string_view kHardware =
      "board_kind=1\n"
      "pld_type=0\n"
      "dsp_mem_base=0x20000000\n"
      "dsp_mem_size=0x100000\n"
      "dsp_smi_base=0x30000000\n"
      "dsp_smi_size=0x10000\n";
  for (auto [file, text] : {std::pair{"/host/bootenv", kBootEnv}, std::pair{"/host/hardware", kHardware}}) {
    int fd = host_open(file, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) continue;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      host_log("cannot seed %s", file);
    host_disk_fsync(fd);
    close(fd);
  }
}
