// Address mapping, the loopback guard and the instance lock (see host_net.h).
#include "host/host_net.h"
#include "host/host_dev.h"
#include "host/host_dsp.h"
#include "host/host_internal.h"
#include "host/host_raw.h"
#include "host/host_sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace {

constexpr uint16_t kLockPort = 47474;  // instance lock: 127.A.255.254:47474
// Peers attached to an instance share this port (SO_REUSEADDR), so that while their board
// restarts no other board or peer takes the instance from under them.
constexpr uint16_t kHoldPort = 47475;
constexpr int kMaxMaps = 32;
constexpr int kMaxSelf = 8;
constexpr int kMaxRefusedLogged = 16;

struct NetMap {
  uint32_t board;  // board-view network, host order
  uint32_t mask;   // host order
  uint32_t loop;   // loopback network, host order
};

std::mutex g_mtxNet;  // guards the tables below
int g_instance;
NetMap g_maps[kMaxMaps];  // the internal tables and what tools added
int g_mapCount;
// The lines of <root>/host/netmap, as the file was when last read. A person adds a peer
// while the board runs, so the file is read again whenever it has changed.
NetMap g_fileMaps[kMaxMaps];
int g_fileMapCount;
struct FileStamp {
  bool exists;
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime, ctime;
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && (!exists || (dev == o.dev && ino == o.ino && size == o.size &&
                                              mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
                                              ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec));
  }
};
FileStamp g_netmapStamp;  // of the file behind g_fileMaps
uint32_t g_self[kMaxSelf];  // the board's own addresses, host order
int g_selfCount;
uint32_t g_refused[kMaxRefusedLogged];  // destinations already logged as refused
int g_refusedCount;
int g_lockFd = -1;
int g_holdFd = -1;

uint32_t self_loop() { return (127u << 24) | (static_cast<uint32_t>(g_instance) << 16) | 2u; }
// Where the peers beside the board listen to the multicast groups.
uint32_t group_loop() { return self_loop() + 1; }

// An IPv4 socket address of a multicast group, as given by the caller.
bool is_group(const struct sockaddr* addr, socklen_t len) {
  if (addr == nullptr || addr->sa_family != AF_INET || len < sizeof(sockaddr_in)) return false;
  return (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 28) == 0xE;
}
uint32_t mask_of(int len) { return len <= 0 ? 0 : len >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - len)) - 1); }

void add_map_locked(uint32_t board, int len, uint32_t loop) {
  uint32_t m = mask_of(len);
  if (g_mapCount < kMaxMaps) g_maps[g_mapCount++] = {board & m, m, loop & m};
}

void add_self_locked(uint32_t a) {
  for (int i = 0; i < g_selfCount; ++i)
    if (g_self[i] == a) return;
  if (g_selfCount < kMaxSelf) g_self[g_selfCount++] = a;
}

bool parse_ip(const char* s, uint32_t* out) {
  in_addr a;
  if (inet_pton(AF_INET, s, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// Reads <root>/host/netmap into maps: "board[/len] loopback" per line, '#' starts a
// comment. The number of lines taken.
int read_netmap(NetMap* maps) {
  FILE* f = host_fopen("/host/netmap", "r");
  if (f == nullptr) return 0;
  int count = 0;
  char line[160];
  while (fgets(line, sizeof line, f) != nullptr) {
    char* hash = strchr(line, '#');
    if (hash) *hash = '\0';
    char from[64], to[64];
    if (sscanf(line, "%63s %63s", from, to) != 2) continue;
    int len = 32;
    char* slash = strchr(from, '/');
    if (slash) {
      *slash = '\0';
      len = static_cast<int>(strtol(slash + 1, nullptr, 10));
    }
    uint32_t b, l;
    if (!parse_ip(from, &b) || !parse_ip(to, &l) || (l >> 24) != 127 || len < 8 || len > 32) {
      host_log("netmap: ignored line \"%s %s\"", from, to);
      continue;
    }
    if (count == kMaxMaps) {
      host_log("netmap: more than %d lines; the rest are ignored", kMaxMaps);
      break;
    }
    const uint32_t m = mask_of(len);
    maps[count++] = {b & m, m, l & m};
  }
  fclose(f);
  return count;
}

FileStamp netmap_stamp() {
  FileStamp s{};
  struct stat st;
  if (host_stat("/host/netmap", &st) != 0) return s;
  s = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return s;
}

// Takes the netmap's lines again when the file has changed since it was read; a
// destination refused before is logged again if it is still refused.
void refresh_netmap() {
  const FileStamp now = netmap_stamp();
  {
    std::lock_guard<std::mutex> lock(g_mtxNet);
    if (now == g_netmapStamp) return;
  }
  NetMap maps[kMaxMaps];
  const int count = read_netmap(maps);
  std::lock_guard<std::mutex> lock(g_mtxNet);
  memcpy(g_fileMaps, maps, sizeof(NetMap) * static_cast<size_t>(count));
  g_fileMapCount = count;
  g_netmapStamp = now;
  g_refusedCount = 0;
}

// Longest prefix first, so a /32 line overrides a table range; on equal prefixes the
// netmap's lines come first and win over the tables.
const NetMap* find_out(uint32_t a) {
  const NetMap* best = nullptr;
  for (const NetMap* maps : {g_fileMaps, g_maps}) {
    const int n = maps == g_fileMaps ? g_fileMapCount : g_mapCount;
    for (int i = 0; i < n; ++i)
      if ((a & maps[i].mask) == maps[i].board && (!best || maps[i].mask > best->mask)) best = &maps[i];
  }
  return best;
}

const NetMap* find_in(uint32_t a) {
  const NetMap* best = nullptr;
  for (const NetMap* maps : {g_fileMaps, g_maps}) {
    const int n = maps == g_fileMaps ? g_fileMapCount : g_mapCount;
    for (int i = 0; i < n; ++i)
      if ((a & maps[i].mask) == maps[i].loop && (!best || maps[i].mask > best->mask)) best = &maps[i];
  }
  return best;
}

int map_out_locked(uint32_t a, uint32_t* out) {
  if ((a >> 24) == 127) {
    *out = a;
    return 0;
  }
  bool self = a == INADDR_ANY || a == INADDR_BROADCAST || (a >> 28) == 0xE;
  for (int i = 0; !self && i < g_selfCount; ++i) self = g_self[i] == a;
  if (self) {
    *out = self_loop();
    return 0;
  }
  if (const NetMap* m = find_out(a)) {
    *out = m->loop | (a & ~m->mask);
    return 0;
  }
  return -1;
}

uint32_t map_in_locked(uint32_t a, uint32_t local) {
  if (a == self_loop()) {
    // A datagram from the board itself: give the board's address on the peer's network.
    for (int i = 0; i < g_selfCount; ++i)
      if ((g_self[i] & 0xFFFFFF00u) == (local & 0xFFFFFF00u)) return g_self[i];
    return g_selfCount > 0 ? g_self[0] : a;
  }
  if (const NetMap* m = find_in(a)) return m->board | (a & ~m->mask);
  return a;
}

void log_refused(uint32_t a) {
  std::lock_guard<std::mutex> lock(g_mtxNet);
  for (int i = 0; i < g_refusedCount; ++i)
    if (g_refused[i] == a) return;
  if (g_refusedCount < kMaxRefusedLogged) g_refused[g_refusedCount++] = a;
  char text[INET_ADDRSTRLEN];
  in_addr ia{htonl(a)};
  inet_ntop(AF_INET, &ia, text, sizeof text);
  host_log("refused destination %s: not loopback after mapping (add it to host/netmap)", text);
}

// Maps an IPv4 socket address for a bind (any address) or a send (guarded).
int map_sockaddr(const struct sockaddr* addr, socklen_t len, sockaddr_in* out, bool guard) {
  if (addr == nullptr || addr->sa_family != AF_INET || len < sizeof(sockaddr_in)) return 1;
  if (guard) refresh_netmap();  // each connection and datagram sees the netmap as it is now
  memcpy(out, addr, sizeof *out);
  uint32_t a = ntohl(out->sin_addr.s_addr), l;
  int rc;
  {
    std::lock_guard<std::mutex> lock(g_mtxNet);
    rc = map_out_locked(a, &l);
  }
  if (rc != 0 || (l >> 24) != 127) {
    if (guard) log_refused(a);
    errno = guard ? ENETUNREACH : EADDRNOTAVAIL;
    return -1;
  }
  out->sin_addr.s_addr = htonl(l);
  return 0;
}

void unmap_sockaddr(int fd, struct sockaddr* addr, socklen_t* len) {
  if (addr == nullptr || len == nullptr || *len < sizeof(sockaddr_in) || addr->sa_family != AF_INET)
    return;
  auto* sin = reinterpret_cast<sockaddr_in*>(addr);
  uint32_t a = ntohl(sin->sin_addr.s_addr);
  uint32_t local = 0;
  if (a == self_loop()) {
    sockaddr_in me{};
    socklen_t ml = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &ml) == 0 && me.sin_family == AF_INET) {
      std::lock_guard<std::mutex> lock(g_mtxNet);
      local = map_in_locked(ntohl(me.sin_addr.s_addr), 0);
    }
  }
  std::lock_guard<std::mutex> lock(g_mtxNet);
  sin->sin_addr.s_addr = htonl(map_in_locked(a, local));
}

int bind_port(int instance, uint16_t port, bool shared) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(instance) << 16) | 0xFFFEu);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bind_lock(int instance) { return bind_port(instance, kLockPort, false); }

// True when no peer holds the instance for a board of its own.
bool unheld(int instance) {
  int fd = bind_port(instance, kHoldPort, false);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int first_candidate() { return static_cast<int>(getpid() % 254) + 1; }

}  // namespace

int host_net_claim(int instance) {
  int fd = bind_lock(instance);
  if (fd < 0) return -1;
  g_lockFd = fd;
  return 0;
}

int host_net_claim_free() {
  for (int i = 0, a = first_candidate(); i < 254; ++i, a = a % 254 + 1)
    if (unheld(a) && host_net_claim(a) == 0) return a;
  return 0;
}

void host_net_hold(int instance) {
  if (g_holdFd >= 0) close(g_holdFd);
  g_holdFd = host_net_hold_socket(instance);
}

int host_net_hold_socket(int instance) { return bind_port(instance, kHoldPort, true); }

int host_net_probe_free() {
  for (int i = 0, a = first_candidate(); i < 254; ++i, a = a % 254 + 1) {
    int fd = bind_lock(a);
    if (fd >= 0) {
      close(fd);
      if (unheld(a)) return a;
    }
  }
  return 0;
}

void host_net_init(int instance) {
  NetMap maps[kMaxMaps];
  const FileStamp stamp = netmap_stamp();
  const int count = read_netmap(maps);
  std::lock_guard<std::mutex> lock(g_mtxNet);
  g_instance = instance;
  memcpy(g_fileMaps, maps, sizeof(NetMap) * static_cast<size_t>(count));
  g_fileMapCount = count;
  g_netmapStamp = stamp;
  g_refusedCount = 0;
  g_mapCount = 0;
  g_selfCount = 0;
  uint32_t base = (127u << 24) | (static_cast<uint32_t>(instance) << 16);
  add_map_locked(0x0A010100u, 24, base | 0x0100u);  // 10.1.1.0/24   -> 127.A.1.0/24
  add_map_locked(0xAC1F0100u, 24, base | 0x0200u);  // 172.31.1.0/24 -> 127.A.2.0/24

  // The board's own addresses: its LAN address and its internal address in either table.
  char v[32];
  uint32_t a;
  if (host_bootenv_get("ipaddr", v, sizeof v) == 0 && parse_ip(v, &a)) add_self_locked(a);
  if (host_bootenv_get("ipaddr2", v, sizeof v) == 0 && parse_ip(v, &a)) {
    uint32_t slot = a & 0xFFu;
    add_self_locked(a);
    add_self_locked(0x0A010100u | slot);
    add_self_locked(0xAC1F0100u | slot);
  }
}

int host_instance() { return g_instance; }

in_addr_t host_net_self() { return htonl(self_loop()); }

int host_net_map_out(in_addr_t board, in_addr_t* loop) {
  refresh_netmap();
  uint32_t l;
  std::lock_guard<std::mutex> lock(g_mtxNet);
  if (map_out_locked(ntohl(board), &l) != 0) return -1;
  *loop = htonl(l);
  return 0;
}

in_addr_t host_net_map_in(in_addr_t loop, in_addr_t local) {
  std::lock_guard<std::mutex> lock(g_mtxNet);
  return htonl(map_in_locked(ntohl(loop), ntohl(local)));
}

int host_net_add_map(in_addr_t board, int prefix_len, in_addr_t loop) {
  std::lock_guard<std::mutex> lock(g_mtxNet);
  if (g_mapCount >= kMaxMaps || (ntohl(loop) >> 24) != 127) return -1;
  add_map_locked(ntohl(board), prefix_len, ntohl(loop));
  return 0;
}

void host_net_add_self(in_addr_t board) {
  std::lock_guard<std::mutex> lock(g_mtxNet);
  add_self_locked(ntohl(board));
}

int host_socket(int domain, int type, int protocol) {
  if (domain == AF_PACKET) return host_raw_socket(type, protocol);
  if (domain == HOST_AF_DSPE) return host_dsp_socket(type, protocol);
  if (domain == AF_INET && (type & 0xF) == SOCK_RAW) {
    host_log("raw IP sockets are not opened on the host");
    errno = EPERM;
    return -1;
  }
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

int host_close(int fd) {
  host_wcheck_closed(fd);
  host_raw_forget(fd);
  host_dsp_forget(fd);
  return close(fd);
}

int host_bind(int fd, const struct sockaddr* addr, socklen_t len) {
  if (host_raw_owns(fd)) return host_raw_bind(fd, addr, len);
  // A board that restarts comes up with a fresh kernel; here its last run's connections may
  // still wait out their close on the same loopback address and port.
  int type = 0;
  socklen_t tl = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_STREAM) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in m;
  if (is_group(addr, len)) {  // a peer listening to a group
    memcpy(&m, addr, sizeof m);
    {
      std::lock_guard<std::mutex> lock(g_mtxNet);
      m.sin_addr.s_addr = htonl(group_loop());
    }
    return bind(fd, reinterpret_cast<sockaddr*>(&m), sizeof m);
  }
  int rc = map_sockaddr(addr, len, &m, false);
  if (rc < 0) return -1;
  if (rc > 0) return bind(fd, addr, len);
  return bind(fd, reinterpret_cast<sockaddr*>(&m), sizeof m);
}

int host_connect(int fd, const struct sockaddr* addr, socklen_t len) {
  if (addr != nullptr && addr->sa_family == AF_INET6) {
    errno = ENETUNREACH;
    return -1;
  }
  sockaddr_in m;
  int rc = map_sockaddr(addr, len, &m, true);
  if (rc < 0) return -1;
  if (rc > 0) return connect(fd, addr, len);
  return connect(fd, reinterpret_cast<sockaddr*>(&m), sizeof m);
}

int host_accept(int fd, struct sockaddr* addr, socklen_t* len) {
  int c = accept4(fd, addr, len, SOCK_CLOEXEC);
  if (c >= 0) unmap_sockaddr(c, addr, len);
  return c;
}

ssize_t host_sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* addr,
                    socklen_t addrlen) {
  if (host_raw_owns(fd)) return host_raw_sendto(fd, buf, len, addr, addrlen);
  if (addr != nullptr && addr->sa_family == AF_INET6) {
    errno = ENETUNREACH;
    return -1;
  }
  sockaddr_in m;
  int rc = map_sockaddr(addr, addrlen, &m, true);
  if (rc < 0) return -1;
  if (rc > 0) return sendto(fd, buf, len, flags | MSG_NOSIGNAL, addr, addrlen);
  ssize_t n = sendto(fd, buf, len, flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m), sizeof m);
  if (is_group(addr, addrlen)) {
    // The group's other members: whoever listens at the peers' group address. Nobody
    // there is no error, as on a network.
    const int e = errno;
    {
      std::lock_guard<std::mutex> lock(g_mtxNet);
      m.sin_addr.s_addr = htonl(group_loop());
    }
    sendto(fd, buf, len, flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m), sizeof m);
    errno = e;
  }
  return n;
}

ssize_t host_send(int fd, const void* buf, size_t len, int flags) {
  if (host_raw_owns(fd)) return host_raw_sendto(fd, buf, len, nullptr, 0);
  return send(fd, buf, len, flags | MSG_NOSIGNAL);
}

ssize_t host_recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* addr,
                      socklen_t* addrlen) {
  ssize_t n = recvfrom(fd, buf, len, flags, addr, addrlen);
  if (n >= 0) unmap_sockaddr(fd, addr, addrlen);
  return n;
}

ssize_t host_recv(int fd, void* buf, size_t len, int flags) { return recv(fd, buf, len, flags); }

int host_shutdown(int fd, int how) { return shutdown(fd, how); }

int host_getsockname(int fd, struct sockaddr* addr, socklen_t* len) {
  int rc = getsockname(fd, addr, len);
  if (rc == 0) unmap_sockaddr(fd, addr, len);
  return rc;
}

int host_getpeername(int fd, struct sockaddr* addr, socklen_t* len) {
  int rc = getpeername(fd, addr, len);
  if (rc == 0) unmap_sockaddr(fd, addr, len);
  return rc;
}

int host_setsockopt(int fd, int level, int name, const void* val, socklen_t len) {
  if (host_dsp_owns(fd)) return host_dsp_setsockopt(fd, level, name, val, len);
  if (level == IPPROTO_IP &&
      (name == IP_ADD_MEMBERSHIP || name == IP_DROP_MEMBERSHIP || name == IP_MULTICAST_IF ||
       name == IP_MULTICAST_LOOP || name == IP_MULTICAST_TTL))
    return 0;
  if (level == SOL_SOCKET && name == SO_BINDTODEVICE) return 0;
  return setsockopt(fd, level, name, val, len);
}

ssize_t host_sendmsg(int fd, const struct msghdr* msg, int flags) {
  if (host_dsp_owns(fd)) return host_dsp_sendmsg(fd, msg, flags);
  errno = EOPNOTSUPP;
  return -1;
}

ssize_t host_recvmsg(int fd, struct msghdr* msg, int flags) {
  if (host_dsp_owns(fd)) return host_dsp_recvmsg(fd, msg, flags);
  errno = EOPNOTSUPP;
  return -1;
}

int host_listen(int fd, int backlog) { return listen(fd, backlog); }

int host_getsockopt(int fd, int level, int name, void* val, socklen_t* len) {
  if (level != SOL_SOCKET || name != HOST_SO_CONNSTATE) return getsockopt(fd, level, name, val, len);
  // The board kernel's connection state, worked out from the TCP state and a peek.
  if (val == nullptr || len == nullptr || *len < sizeof(int)) {
    errno = EINVAL;
    return -1;
  }
  tcp_info ti{};
  socklen_t tl = sizeof ti;
  int type = 0;
  socklen_t yl = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &yl) != 0) return -1;
  if (type != SOCK_STREAM || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &tl) != 0) {
    errno = ENOPROTOOPT;
    return -1;
  }
  int state = 0;
  if (ti.tcpi_state == TCP_CLOSE_WAIT) {
    state = 1;
  } else if (ti.tcpi_state != TCP_ESTABLISHED) {
    state = 2;
  } else {
    char c;
    if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) state = 1;  // the peer's FIN is queued
  }
  memcpy(val, &state, sizeof state);
  *len = sizeof state;
  return 0;
}
