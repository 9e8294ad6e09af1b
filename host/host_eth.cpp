// The Ethernet driver's private ioctls (see host_eth.h). Every request is also logged in
// <root>/host/commands.log, where a person sees what the board asked of its driver.
#include "host/host_eth.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "host/host_sys.h"

namespace {

constexpr size_t kNameLen = 16;
constexpr const char* kInterfaces[] = {"eth0", "wan0", "eth1"};
constexpr int kInterfaceCount = 3;

std::mutex g_mtxEth;               // guards the VLAN table
long g_vlan[kInterfaceCount] = {-1, -1, -1};
std::atomic<uint32_t> g_timeDiff;

int iface_index(const char* req) {
  std::string_view name(req, strnlen(req, kNameLen));
  for (int i = 0; i < kInterfaceCount; ++i)
    if (name == kInterfaces[i]) return i;
  return -1;
}

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...) {
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  FILE* f = host_fopen("/host/commands.log", "a");
  if (f != nullptr) {
    fprintf(f, "ethernet driver: %s\n", line);
    fclose(f);
  }
}

}  // namespace

int host_eth_ioctl(unsigned long request, void* req, size_t len) {
  const char* r = static_cast<const char*>(req);
  if (r == nullptr || len < kNameLen) {
    errno = EINVAL;
    return -1;
  }
  switch (request) {
    case HOST_ETH_VLAN_SET:
    case HOST_ETH_VLAN_RESET: {
      int i = iface_index(r);
      if (i < 0 || i == 2) {
        errno = ENODEV;
        return -1;
      }
      uint32_t tag = 0;
      if (request == HOST_ETH_VLAN_SET) {
        if (len < kNameLen + 4) {
          errno = EINVAL;
          return -1;
        }
        memcpy(&tag, r + kNameLen, 4);
      }
      {
        std::lock_guard<std::mutex> lock(g_mtxEth);
        g_vlan[i] = request == HOST_ETH_VLAN_SET ? static_cast<long>(tag) : -1;
      }
      if (request == HOST_ETH_VLAN_SET) record("vlan tag %s 0x%04x", kInterfaces[i], tag);
      else record("vlan tag %s reset", kInterfaces[i]);
      return 0;
    }
    case HOST_ETH_TIME_DIFF: {
      if (len < kNameLen + 4) {
        errno = EINVAL;
        return -1;
      }
      const auto* b = reinterpret_cast<const unsigned char*>(r + kNameLen);
      uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
      g_timeDiff = v;
      record("time difference %u", v);
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

long host_eth_vlan(const char* ifname) {
  char name[kNameLen] = {};
  strncpy(name, ifname, kNameLen - 1);
  int i = iface_index(name);
  std::lock_guard<std::mutex> lock(g_mtxEth);
  return i < 0 ? -1 : g_vlan[i];
}

uint32_t host_eth_time_diff() { return g_timeDiff; }
