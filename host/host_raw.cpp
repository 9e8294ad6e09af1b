// The wire behind the board's packet sockets, and the picture of its interfaces that the
// kernel's interface requests answer from (see host_raw.h).
//
// A packet socket is one end of an AF_UNIX datagram pair; the host keeps the other end to
// queue the frames the wire answers. The application closes its end with host_close,
// which forgets the entry first; for a close behind the host's back, each entry remembers
// the inode of the application's end, so a closed descriptor whose number came back for
// another socket is never taken for a packet socket, and the entry is swept at the next
// look.
//
// Limits: 3 interfaces, 32 packet sockets, 32 neighbours, 32 routes, 64 frames kept.
#include "host/host_raw.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/host_dev.h"
#include "host/host_net.h"
#include "host/host_internal.h"
#include "host/host_sys.h"

namespace {

constexpr int kIfCount = 3;
constexpr int kMaxSockets = 32;
constexpr int kMaxNeighbours = 32;
constexpr int kMaxRoutes = 32;
// The kept frames form a ring: frame n lies in slot n % 64, so the 65th frame overwrites the
// first.
constexpr size_t kFramesKept = 64;
constexpr size_t kMaxFrame = 1514;  // Ethernet without the driver's VLAN tag
// Destination MAC (6 bytes), source MAC (6) and Ethernet type (2). The type is therefore at offset
// 12.
constexpr size_t kEthHdr = 14;
constexpr uint16_t kTypeIPv4 = 0x0800;
constexpr uint16_t kTypeArp = 0x0806;

// Two numbers name an interface here: its position in g_if (called iface in this code) and the
// kernel-style index below (ifindex). wan0 is position 1 and index 3. Sockets and kept frames hold
// the index, routes and neighbours the position.
struct Interface {
  const char* name;
  int index;
  short flags;      // IFF_ bits
  uint8_t mac[6];
  uint32_t addr;    // network order; 0 = none
  uint32_t mask;    // network order
  uint32_t brd;     // network order
  bool absent;      // taken away by a test: unknown to every look-up
};

// dst is stored already masked, and interface, dst and mask together are the key: the table holds
// one route for each such triple, whatever its gateway.
struct Route {
  int iface;        // index into g_if
  uint32_t dst, gw, mask;  // network order
  unsigned short flags;    // RTF_ bits
  short metric;
};

// The pair of ip and iface is the key. An entry for every interface (-1) and one for eth0 may thus
// hold the same address side by side.
struct Neighbour {
  uint32_t ip;      // network order
  uint8_t mac[6];
  int iface;        // index into g_if, or -1 for every interface
  unsigned flags;   // HOST_RAW_
};

// The application owns app and the host owns wire; releasing an entry closes wire only.
struct RawSock {
  int app = -1;     // the application's end; -1 = free slot
  int wire = -1;    // the host's end
  ino_t ino = 0;    // inode of the application's end, to recognise a reused number
  int type = 0;     // SOCK_RAW or SOCK_DGRAM
  // deliver_locked compares this with the type of each frame. A socket opened with protocol 0 gets
  // no IPv4 or ARP frame until host_raw_bind names a type.
  uint16_t proto = 0;  // Ethernet type, host order (ETH_P_ALL: all)
  int ifindex = 0;  // bound interface, 0 = every one
};

struct Kept {
  std::vector<uint8_t> bytes;
  int ifindex = 0;
};

// A UDP datagram taken off the wire, handed to the loopback network after the lock.
struct Forward {
  uint32_t src, dst;  // network order, board view
  uint16_t sport, dport;
  std::vector<uint8_t> payload;
};

std::mutex g_mtxRaw;  // guards everything below
bool g_ready;
// Only eth1 has its MAC here. ensure_locked fills in the MACs of the first two, and the flags of
// all three.
Interface g_if[kIfCount] = {
    {"eth0", 2, 0, {}, 0, 0, 0},
    {"wan0", 3, 0, {}, 0, 0, 0},
    {"eth1", 4, 0, {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x03}, 0, 0, 0},
};
Route g_routes[kMaxRoutes];
int g_routeCount;
Neighbour g_nb[kMaxNeighbours];
int g_nbCount;
RawSock g_sock[kMaxSockets];
std::atomic<int> g_sockCount{0};  // entries in use; read without the lock to skip the table
Kept g_kept[kFramesKept];
// Also the number the next frame gets, and through the ring its slot.
size_t g_sent;                    // frames sent since the start or host_raw_clear
uint16_t g_replyId;               // IPv4 identification of the neighbours' replies

// ---- small helpers -----------------------------------------------------------------------

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// One's-complement sum over bytes (big-endian words, odd byte padded), folded.
uint32_t sum_bytes(const uint8_t* p, size_t n, uint32_t sum = 0) {
  // Sums may be chained through the sum argument, but only the last piece may have an odd length,
  // since its final byte is taken as the high half of a word. A frame is at most 1514 bytes, so 32
  // bits cannot overflow.
  for (size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1]) << 8;
  return sum;
}
// Adds the carries back in and complements: 0x1FFFE becomes 0xFFFF and then 0. Data summed
// together with its own correct checksum gives 0, which is how the receiving checks below use it.
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool parse_mac(const char* s, uint8_t mac[6]) {
  unsigned v[6];
  char tail;
  // The extra %c catches trailing text: with anything after the sixth number sscanf returns 7, and
  // the string is refused.
  if (sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) {
    // A failure here can leave mac partly written: "02:4e:4c:42:00:100" stores five bytes before
    // it is refused. Callers must not use mac after false.
    if (v[i] > 0xFF) return false;
    mac[i] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

// 0 stands for a missing variable and for one that is not an IPv4 address, which matches the
// "none" of Interface::addr.
uint32_t bootenv_ip(const char* name) {
  char v[64];
  in_addr a{};
  if (host_bootenv_get(name, v, sizeof v) != 0 || inet_pton(AF_INET, v, &a) != 1) return 0;
  return a.s_addr;
}

std::string ip_text(uint32_t a) {
  char b[INET_ADDRSTRLEN];
  in_addr ia{a};
  return inet_ntop(AF_INET, &ia, b, sizeof b);
}

void record(const std::string& line) { host_commands_log("interfaces: %s", line.c_str()); }

// Returns the position in g_if, not the kernel index. An absent interface is skipped, so callers
// report it just like an unknown name.
int iface_by_name(std::string_view name) {
  for (int i = 0; i < kIfCount; ++i)
    if (name == g_if[i].name && !g_if[i].absent) return i;
  return -1;
}

int iface_by_index(int index) {
  for (int i = 0; i < kIfCount; ++i)
    if (g_if[i].index == index && !g_if[i].absent) return i;
  return -1;
}

// ---- routes ------------------------------------------------------------------------------

// The kernel's view: addresses printed as the 32-bit value in memory.
void render_routes_locked() {
  // The kernel's view, made anew from the table at each change: nothing stored.
  host_safe_writer safe("the kernel's route view");
  FILE* f = host_fopen("/proc/net/route", "w");
  // The first open fails when the directories do not exist yet, so they are made and the open is
  // tried once more. If that fails too, only the file is missing; the table in memory still
  // answers requests.
  if (f == nullptr) {
    host_mkdir("/proc", 0755);
    host_mkdir("/proc/net", 0755);
    f = host_fopen("/proc/net/route", "w");
  }
  if (f == nullptr) return;
  fprintf(f, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
  for (int i = 0; i < g_routeCount; ++i) {
    const Route& r = g_routes[i];
    fprintf(f, "%s\t%08X\t%08X\t%04X\t0\t0\t%d\t%08X\t0\t0\t0\n", g_if[r.iface].name, r.dst, r.gw,
            r.flags, r.metric, r.mask);
  }
  fclose(f);
}

// dst must already be masked, or a stored route is not found. Gateway and metric are not compared.
int find_route_locked(int iface, uint32_t dst, uint32_t mask) {
  for (int i = 0; i < g_routeCount; ++i)
    if (g_routes[i].iface == iface && g_routes[i].dst == dst && g_routes[i].mask == mask) return i;
  return -1;
}

void drop_route_locked(int i) {
  // The last route moves into the hole, so the order changes and any index found earlier is stale
  // after this.
  g_routes[i] = g_routes[--g_routeCount];
}

// The connected route follows the interface's address and mask, as the kernel's does.
void connected_route_locked(int iface, uint32_t old_addr, uint32_t old_mask) {
  Interface& it = g_if[iface];
  if (old_addr != 0) {
    int i = find_route_locked(iface, old_addr & old_mask, old_mask);
    if (i >= 0 && g_routes[i].gw == 0) drop_route_locked(i);
  }
  // Nothing is added for an interface without an address, for a network that already has a route
  // on this interface, or when the table is full.
  if (it.addr != 0 && g_routeCount < kMaxRoutes &&
      find_route_locked(iface, it.addr & it.mask, it.mask) < 0)
    g_routes[g_routeCount++] = {iface, it.addr & it.mask, 0, it.mask, RTF_UP, 0};
}

// ---- neighbours --------------------------------------------------------------------------

int add_neighbour_locked(int iface, uint32_t ip, const uint8_t mac[6], unsigned flags) {
  // A known pair of address and interface is updated in place, so this works even when the table
  // is full and makes no duplicates.
  for (int i = 0; i < g_nbCount; ++i)
    if (g_nb[i].ip == ip && g_nb[i].iface == iface) {
      memcpy(g_nb[i].mac, mac, 6);
      g_nb[i].flags = flags;
      return 0;
    }
  if (g_nbCount >= kMaxNeighbours) return -1;
  Neighbour& n = g_nb[g_nbCount++];
  n.ip = ip;
  memcpy(n.mac, mac, 6);
  n.iface = iface;
  n.flags = flags;
  return 0;
}

// <root>/host/neighbours: "IP MAC [eth0|wan0] [noarp] [noicmp] [proxy]".
void load_neighbours_locked() {
  FILE* f = host_fopen("/host/neighbours", "r");
  if (f == nullptr) return;
  char line[200];
  while (fgets(line, sizeof line, f) != nullptr) {
    // Cuts the line at a comment sign or at its end, whichever comes first.
    line[strcspn(line, "#\r\n")] = '\0';
    char ip[64], mac[64], w[4][16];
    int n = sscanf(line, "%63s %63s %15s %15s %15s %15s", ip, mac, w[0], w[1], w[2], w[3]);
    // A blank or comment-only line yields EOF from sscanf and is skipped without a log line.
    if (n <= 0) continue;
    in_addr a{};
    uint8_t m[6];
    int iface = -1;
    unsigned flags = 0;
    // A line with an address but no MAC has n == 1 and is logged as ignored. The tests run left to
    // right, so m is used only after parse_mac has filled it.
    bool ok = n >= 2 && inet_pton(AF_INET, ip, &a) == 1 && parse_mac(mac, m);
    for (int i = 0; ok && i < n - 2; ++i) {
      std::string_view word(w[i]);
      if (word == "noarp") flags |= HOST_RAW_NOARP;
      else if (word == "noicmp") flags |= HOST_RAW_NOICMP;
      else if (word == "proxy") flags |= HOST_RAW_PROXY;
      else if ((iface = iface_by_name(word)) < 0) ok = false;
    }
    if (!ok || add_neighbour_locked(iface, a.s_addr, m, flags) != 0)
      host_log("neighbours: ignored line \"%s\"", line);
  }
  fclose(f);
}

// ---- the picture -------------------------------------------------------------------------

void ensure_locked() {
  // The picture is built once, at the first call that needs it. Later changes to the boot
  // environment or the neighbours file are not read; from then on the interface requests and
  // host_raw_add_neighbour change it.
  if (g_ready) return;
  g_ready = true;
  char v[64];
  const char* macs[2] = {"ethaddr", "ethaddr2"};
  for (int i = 0; i < 2; ++i)
    if (host_bootenv_get(macs[i], v, sizeof v) != 0 || !parse_mac(v, g_if[i].mac)) {
      static constexpr uint8_t kFallback[2][6] = {{0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01},
                                                  {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02}};
      // All six bytes are replaced, because a failed parse_mac may have written some of them.
      memcpy(g_if[i].mac, kFallback[i], 6);
    }
  g_if[0].addr = bootenv_ip("ipaddr");
  g_if[0].mask = bootenv_ip("netmask");
  if (g_if[0].mask == 0) g_if[0].mask = htonl(0xFFFFFF00u);
  g_if[1].addr = bootenv_ip("ipaddr2");
  g_if[1].mask = htonl(0xFFFFFF00u);
  for (int i = 0; i < kIfCount; ++i) {
    g_if[i].flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
    g_if[i].brd = g_if[i].addr ? (g_if[i].addr | ~g_if[i].mask) : 0;
    // The old address 0 says there is no earlier route to remove.
    connected_route_locked(i, 0, 0);
  }
  uint32_t gw = bootenv_ip("gatewayip");
  // The default route is destination 0 with mask 0. It is set on eth0 only, and only when eth0 has
  // an address.
  if (gw != 0 && g_if[0].addr != 0 && g_routeCount < kMaxRoutes)
    g_routes[g_routeCount++] = {0, 0, gw, 0, RTF_UP | RTF_GATEWAY, 0};
  render_routes_locked();
  load_neighbours_locked();
}

// ---- packet sockets ----------------------------------------------------------------------

bool live_locked(const RawSock& s) {
  // fstat fails when the number is closed; a different inode means the number now belongs to
  // another file.
  struct stat st;
  return s.app >= 0 && fstat(s.app, &st) == 0 && st.st_ino == s.ino;
}

void release_locked(RawSock& s) {
  close(s.wire);
  // Resetting the entry puts app back to -1, which marks the slot free for the loops over g_sock.
  s = RawSock{};
  g_sockCount.fetch_sub(1, std::memory_order_relaxed);
}

// Finding a stale entry under this number releases it and reports none. The pointer returned is
// valid only while the lock is held.
RawSock* find_locked(int fd) {
  for (RawSock& s : g_sock) {
    if (s.app != fd) continue;
    if (live_locked(s)) return &s;
    release_locked(s);
    return nullptr;
  }
  return nullptr;
}

// Queues a frame for every packet socket that takes it.
void deliver_locked(int ifindex, const uint8_t* frame, size_t len) {
  // The frame must hold a full Ethernet header. Delivery never waits: when a socket's queue is
  // full, the frame is lost for that socket, so a reader that falls behind cannot block a sender
  // holding the lock.
  uint16_t type = get16(frame + 12);
  for (RawSock& s : g_sock) {
    if (s.app < 0 || (s.ifindex != 0 && s.ifindex != ifindex)) continue;
    if (s.proto != ETH_P_ALL && s.proto != type) continue;
    if (!live_locked(s)) {
      release_locked(s);
      continue;
    }
    (void)send(s.wire, frame, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

void eth_header(uint8_t* f, const uint8_t* dst, const uint8_t* src, uint16_t type) {
  memcpy(f, dst, 6);
  memcpy(f + 6, src, 6);
  put16(f + 12, type);
}

bool neighbour_on(const Neighbour& n, int iface) { return n.iface < 0 || n.iface == iface; }

// An ARP request from the board: the asked neighbour answers; a neighbour that holds the
// sender's address defends it.
void answer_arp_locked(int iface, const uint8_t* f, size_t len) {
  // 14 bytes of Ethernet header and 28 of ARP.
  if (len < 42) return;
  const uint8_t* a = f + kEthHdr;
  // Ethernet hardware (1), IPv4 addresses, lengths 6 and 4, and operation 1, a request. Any other
  // ARP frame gets no answer.
  if (get16(a) != 1 || get16(a + 2) != kTypeIPv4 || a[4] != 6 || a[5] != 4 || get16(a + 6) != 1)
    return;
  uint32_t sender_ip, target_ip;
  memcpy(&sender_ip, a + 14, 4);
  memcpy(&target_ip, a + 24, 4);
  // The loop goes on after an answer, so several neighbours can reply to one request, for instance
  // one asked and another defending its address.
  for (int i = 0; i < g_nbCount; ++i) {
    const Neighbour& n = g_nb[i];
    if (!neighbour_on(n, iface) || (n.flags & HOST_RAW_NOARP)) continue;
    const bool asked = n.ip == target_ip;
    // The sender claims this neighbour's address with a different MAC, which is an address
    // conflict. When the board announces an address by asking for it, sender and target are equal,
    // so asked holds too and the answer is sent as an ordinary reply.
    const bool defends = n.ip == sender_ip && memcmp(n.mac, a + 8, 6) != 0;
    if (!asked && !defends) continue;
    // 60 bytes is the shortest Ethernet frame without its checksum; the 18 bytes after the ARP
    // part stay zero as padding.
    uint8_t r[60] = {};
    static constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // A proxied answer differs only in the Ethernet source; the ARP body still carries the
    // neighbour's own MAC.
    const uint8_t* eth_src = (n.flags & HOST_RAW_PROXY) ? HOST_RAW_PROXY_MAC : n.mac;
    // A reply goes to the asker's MAC alone, a defence to everyone.
    eth_header(r, asked ? f + 6 : kBroadcast, eth_src, kTypeArp);
    uint8_t* p = r + kEthHdr;
    put16(p, 1);
    put16(p + 2, kTypeIPv4);
    p[4] = 6;
    p[5] = 4;
    put16(p + 6, 2);
    memcpy(p + 8, n.mac, 6);
    memcpy(p + 14, &n.ip, 4);
    // A defence names the neighbour itself as both sender and target, in this field and the next.
    memcpy(p + 18, asked ? a + 8 : n.mac, 6);
    memcpy(p + 24, asked ? &sender_ip : &n.ip, 4);
    deliver_locked(g_if[iface].index, r, sizeof r);
  }
}

// The IPv4 packet of a frame, checked as a receiving host checks it; null when bad.
const uint8_t* ipv4_packet(const uint8_t* f, size_t len, size_t* ihl, size_t* total) {
  // Returns a pointer into the frame and sets the header length and total length. The total may be
  // less than the frame holds, since short frames are padded; callers must use total and not the
  // frame length.
  if (len < kEthHdr + 20) return nullptr;
  const uint8_t* ip = f + kEthHdr;
  *ihl = static_cast<size_t>(ip[0] & 0x0F) * 4;
  *total = get16(ip + 2);
  if ((ip[0] >> 4) != 4 || *ihl < 20 || *total < *ihl || kEthHdr + *total > len) return nullptr;
  // The sum includes the stored checksum, so a correct header folds to 0.
  if (fold(sum_bytes(ip, *ihl)) != 0) {
    host_log("wire: frame with a bad IPv4 header checksum dropped");
    return nullptr;
  }
  // 0x3FFF covers the more-fragments bit and the 13-bit offset. The don't-fragment bit (0x4000) is
  // outside it, so such packets pass.
  if ((get16(ip + 6) & 0x3FFF) != 0) return nullptr;  // fragments: the board sends none
  return ip;
}

const Neighbour* neighbour_at(int iface, uint32_t ip, const uint8_t* mac) {
  for (int i = 0; i < g_nbCount; ++i)
    if (neighbour_on(g_nb[i], iface) && g_nb[i].ip == ip && memcmp(g_nb[i].mac, mac, 6) == 0)
      return &g_nb[i];
  return nullptr;
}

// Only the MAC is checked, not the IP address behind it: a datagram for a distant host sent to a
// gateway's MAC is accepted. A multicast MAC passes only if a neighbour carries it.
bool mac_known(int iface, const uint8_t* mac) {
  static constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  if (memcmp(mac, kBroadcast, 6) == 0) return true;
  for (int i = 0; i < g_nbCount; ++i)
    if (neighbour_on(g_nb[i], iface) && memcmp(g_nb[i].mac, mac, 6) == 0) return true;
  return false;
}

void answer_echo_locked(int iface, const uint8_t* f, const uint8_t* ip, size_t ihl, size_t total) {
  const uint8_t* icmp = ip + ihl;
  size_t n = total - ihl;
  // Only an echo request (type 8, code 0) with a correct checksum is answered.
  if (n < 8 || icmp[0] != 8 || icmp[1] != 0 || fold(sum_bytes(icmp, n)) != 0) return;
  uint32_t src, dst;
  memcpy(&src, ip + 12, 4);
  memcpy(&dst, ip + 16, 4);
  // f starts with the destination MAC, so IP address and MAC must belong to the same neighbour. A
  // ping sent to a neighbour's address with the wrong MAC stays unanswered.
  const Neighbour* nb = neighbour_at(iface, dst, f);
  if (nb == nullptr || (nb->flags & HOST_RAW_NOICMP)) return;
  // The vector starts zeroed, which the header checksum below relies on, as do the fields not set
  // here.
  std::vector<uint8_t> r(kEthHdr + 20 + n);
  eth_header(r.data(), f + 6, nb->mac, kTypeIPv4);
  uint8_t* rip = r.data() + kEthHdr;
  // Version 4 and five words of header: options in the request are not copied to the reply.
  rip[0] = 0x45;
  put16(rip + 2, static_cast<uint16_t>(20 + n));
  put16(rip + 4, ++g_replyId);
  rip[8] = 64;
  rip[9] = 1;
  memcpy(rip + 12, &dst, 4);
  memcpy(rip + 16, &src, 4);
  // Computed after all other header fields, while the checksum field itself is still zero.
  put16(rip + 10, fold(sum_bytes(rip, 20)));
  uint8_t* ricmp = rip + 20;
  // Identifier, sequence number and data go back unchanged; only type and checksum differ.
  memcpy(ricmp, icmp, n);
  ricmp[0] = 0;
  // The copied checksum must be cleared before the sum, or it would be counted in the new one.
  put16(ricmp + 2, 0);
  put16(ricmp + 2, fold(sum_bytes(ricmp, n)));
  deliver_locked(g_if[iface].index, r.data(), r.size());
}

bool take_udp_locked(int iface, const uint8_t* f, const uint8_t* ip, size_t ihl, size_t total,
                     Forward* out) {
  const uint8_t* udp = ip + ihl;
  size_t n = total - ihl;
  // The UDP length must cover its own 8-byte header and fit in the IP payload. From here on it
  // replaces n, so bytes after the datagram are dropped.
  if (n < 8 || get16(udp + 4) < 8 || get16(udp + 4) > n || !mac_known(iface, f)) return false;
  n = get16(udp + 4);
  // In IPv4 UDP a checksum field of 0 means the sender computed none, so there is nothing to
  // check.
  if (get16(udp + 6) != 0) {
    // Pseudo-header: addresses, protocol, UDP length.
    uint32_t sum = sum_bytes(ip + 12, 8) + 17 + static_cast<uint32_t>(n);
    if (fold(sum_bytes(udp, n, sum)) != 0) {
      host_log("wire: frame with a bad UDP checksum dropped");
      return false;
    }
  }
  // Addresses stay in network order, ports become host order. The payload is copied because it is
  // sent after the lock is released.
  memcpy(&out->src, ip + 12, 4);
  memcpy(&out->dst, ip + 16, 4);
  out->sport = get16(udp);
  out->dport = get16(udp + 2);
  out->payload.assign(udp + 8, udp + n);
  return true;
}

// The board's UDP socket bound to the frame's source port: the datagram leaves from it,
// so the peer sees the board's address and port as on the wire.
int board_socket(uint16_t port) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  const in_addr_t self = host_net_self();
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = strtol(e->d_name, &end, 10);
    // Skips "." and ".." and the descriptor opendir itself is using.
    if (end == e->d_name || *end != '\0' || fd == dirfd(d)) continue;
    int v = 0;
    socklen_t l = sizeof v;
    // Fails for descriptors that are not sockets, which leaves files and pipes out.
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &v, &l) != 0 || v != AF_INET) continue;
    // getsockopt and getsockname write the length back, so it is set again before each call.
    l = sizeof v;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &v, &l) != 0 || v != SOCK_DGRAM) continue;
    sockaddr_in a{};
    l = sizeof a;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &l) != 0) continue;
    if (ntohs(a.sin_port) == port && a.sin_addr.s_addr == self) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(d);
  return found;
}

void forward(const Forward& fw) {
  int fd = board_socket(fw.sport);
  // Without a bound socket the datagram is dropped: sending it from another would show the peer a
  // wrong source port.
  if (fd < 0) {
    host_log("wire: no board socket on UDP port %u for a frame to %s", fw.sport,
             ip_text(fw.dst).c_str());
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(fw.dport);
  // Still the board's view of the address; host_sendto maps it to loopback.
  to.sin_addr.s_addr = fw.dst;
  (void)host_sendto(fd, fw.payload.data(), fw.payload.size(), MSG_DONTWAIT,
                    reinterpret_cast<sockaddr*>(&to), sizeof to);
}

const sockaddr_ll* as_ll(const struct sockaddr* addr, socklen_t len) {
  // Callers treat null differently: host_raw_bind fails with EINVAL, host_raw_sendto uses the
  // interface the socket is bound to.
  if (addr == nullptr || len < sizeof(sockaddr_ll) || addr->sa_family != AF_PACKET) return nullptr;
  return reinterpret_cast<const sockaddr_ll*>(addr);
}

// ---- interface requests ------------------------------------------------------------------

uint32_t sin_addr_of(const sockaddr& sa) {
  // Copied rather than cast, so the sockaddr is not read through a pointer to another type.
  sockaddr_in sin;
  memcpy(&sin, &sa, sizeof sin);
  return sin.sin_addr.s_addr;
}

void set_sin(sockaddr* sa, uint32_t addr) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  memcpy(sa, &sin, sizeof sin);
}

int fail(int e) {
  errno = e;
  return -1;
}

int ifreq_locked(unsigned long request, ifreq* r) {
  // ifr_name may fill all IFNAMSIZ bytes without a terminating zero, hence the bounded length.
  int i = iface_by_name(std::string_view(r->ifr_name, strnlen(r->ifr_name, IFNAMSIZ)));
  if (i < 0) return fail(ENODEV);
  Interface& it = g_if[i];
  const std::string name = it.name;
  switch (request) {
    case SIOCGIFINDEX:
      r->ifr_ifindex = it.index;
      return 0;
    case SIOCGIFFLAGS:
      r->ifr_flags = it.flags;
      return 0;
    case SIOCGIFHWADDR:
      r->ifr_hwaddr.sa_family = ARPHRD_ETHER;
      memcpy(r->ifr_hwaddr.sa_data, it.mac, 6);
      return 0;
    case SIOCGIFADDR:
    case SIOCGIFNETMASK:
    case SIOCGIFBRDADDR:
      // Without an address the netmask and broadcast requests fail as well, even if a mask is set.
      if (it.addr == 0) return fail(EADDRNOTAVAIL);
      set_sin(&r->ifr_addr, request == SIOCGIFADDR ? it.addr : request == SIOCGIFNETMASK ? it.mask : it.brd);
      return 0;
    case HOST_SIOCGIFGATEWAY:
      for (int k = 0; k < g_routeCount; ++k) {
        const Route& rt = g_routes[k];
        // The gateway is not stored with the interface; it is that of the first default route on
        // it.
        if (rt.iface == i && rt.dst == 0 && rt.mask == 0 && (rt.flags & RTF_GATEWAY)) {
          set_sin(&r->ifr_addr, rt.gw);
          return 0;
        }
      }
      return fail(EADDRNOTAVAIL);
    case SIOCSIFFLAGS:
      // The flags are replaced as a whole, so a caller has to read them first and change single
      // bits. Taking the interface down leaves its routes, but host_raw_sendto then fails with
      // ENETDOWN.
      it.flags = r->ifr_flags;
      record(name + ((it.flags & IFF_UP) ? " up" : " down"));
      return 0;
    case SIOCSIFHWADDR: {
      // The MAC can change only while the interface is down, so a caller must clear IFF_UP first.
      if (it.flags & IFF_UP) return fail(EBUSY);
      memcpy(it.mac, r->ifr_hwaddr.sa_data, 6);
      char m[24];
      snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", it.mac[0], it.mac[1], it.mac[2],
               it.mac[3], it.mac[4], it.mac[5]);
      record(name + " hw ether " + m);
      return 0;
    }
    case SIOCSIFADDR:
    case SIOCSIFNETMASK: {
      // Both are saved before the change, because connected_route_locked finds the old route by
      // them.
      uint32_t old_addr = it.addr, old_mask = it.mask;
      uint32_t v = sin_addr_of(r->ifr_addr);
      if (request == SIOCSIFADDR) {
        it.addr = v;
        // Address 0 takes the address away, so there is nothing to tell the loopback mapping.
        if (v != 0) host_net_add_self(v);
        record(name + " address " + ip_text(v));
      } else {
        it.mask = v;
        record(name + " netmask " + ip_text(v));
      }
      connected_route_locked(i, old_addr, old_mask);
      render_routes_locked();
      return 0;
    }
    case SIOCSIFBRDADDR:
      it.brd = sin_addr_of(r->ifr_broadaddr);
      record(name + " broadcast " + ip_text(it.brd));
      return 0;
    default:
      return fail(ENOTTY);
  }
}

int route_locked(unsigned long request, rtentry* rt) {
  if (rt->rt_dev == nullptr) return fail(ENODEV);
  int i = iface_by_name(rt->rt_dev);
  if (i < 0) return fail(ENODEV);
  uint32_t dst = sin_addr_of(rt->rt_dst), gw = sin_addr_of(rt->rt_gateway),
           mask = sin_addr_of(rt->rt_genmask);
  int at = find_route_locked(i, dst & mask, mask);
  const std::string what = ip_text(dst) + "/" + ip_text(mask) + " gw " + ip_text(gw) + " dev " + g_if[i].name;
  if (request == SIOCADDRT) {
    // A second route to the same network on the interface is refused even if its gateway differs.
    if (at >= 0) return fail(EEXIST);
    if (g_routeCount >= kMaxRoutes) return fail(ENOSPC);
    g_routes[g_routeCount++] = {i, dst & mask, gw, mask, static_cast<unsigned short>(rt->rt_flags | RTF_UP),
                                rt->rt_metric};
    record("route add " + what);
  } else {
    if (at < 0) return fail(ESRCH);
    drop_route_locked(at);
    record("route del " + what);
  }
  render_routes_locked();
  return 0;
}

int arp_locked(arpreq* r) {
  int i = iface_by_name(std::string_view(r->arp_dev, strnlen(r->arp_dev, sizeof r->arp_dev)));
  if (i < 0) return fail(ENODEV);
  uint32_t ip = sin_addr_of(r->arp_pa);
  // Answered straight from the neighbour table; no ARP exchange has to come first. A neighbour
  // marked noarp is unknown here, as it would never have answered.
  for (int n = 0; n < g_nbCount; ++n)
    if (neighbour_on(g_nb[n], i) && g_nb[n].ip == ip && !(g_nb[n].flags & HOST_RAW_NOARP)) {
      r->arp_ha.sa_family = ARPHRD_ETHER;
      memcpy(r->arp_ha.sa_data, g_nb[n].mac, 6);
      r->arp_flags = ATF_COM;
      return 0;
    }
  return fail(ENXIO);
}

}  // namespace

int host_raw_add_neighbour(const char* ifname, in_addr_t ip, const uint8_t mac[6], unsigned flags) {
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  // The neighbours file is loaded before the new entry is added, so an entry given here replaces
  // one from the file with the same address and interface, and not the reverse.
  ensure_locked();
  int iface = -1;
  if (ifname != nullptr && (iface = iface_by_name(ifname)) < 0) return -1;
  return add_neighbour_locked(iface, ip, mac, flags);
}

size_t host_raw_frame_count() {
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  return g_sent;
}

int host_raw_frame(size_t n, void* buf, size_t size, int* ifindex) {
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  // Frame n must have been sent and not yet overwritten. After 70 frames, numbers 6 to 69 remain:
  // 70 - 6 is 64 and passes, 70 - 5 is 65 and fails.
  if (n >= g_sent || g_sent - n > kFramesKept) return -1;
  const Kept& k = g_kept[n % kFramesKept];
  memcpy(buf, k.bytes.data(), k.bytes.size() < size ? k.bytes.size() : size);
  if (ifindex) *ifindex = k.ifindex;
  // This is the full length even when buf was too small, so a caller can tell that the frame was
  // cut.
  return static_cast<int>(k.bytes.size());
}

void host_raw_clear() {
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  // The bytes stay in the ring, but host_raw_frame refuses every number until new frames are sent.
  g_sent = 0;
}

int host_raw_socket(int type, int protocol) {
  int base = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (base != SOCK_RAW && base != SOCK_DGRAM) return fail(ESOCKTNOSUPPORT);
  int sv[2];
  // Datagram sockets keep frame boundaries: one send on the host's end is one read on the
  // application's. sv[0] is the application's end, sv[1] the host's.
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  if (type & SOCK_NONBLOCK) fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  // The host's end never blocks, whatever the application asked for its own.
  fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
  struct stat st;
  fstat(sv[0], &st);
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  ensure_locked();
  RawSock* slot = nullptr;
  for (RawSock& s : g_sock) {
    // Every stale entry is swept, not just the first, so sockets closed without host_raw_forget do
    // not use up the table.
    if (s.app >= 0 && !live_locked(s)) release_locked(s);
    if (s.app < 0 && slot == nullptr) slot = &s;
  }
  if (slot == nullptr) {
    // No entry refers to the pair yet, so both ends are closed here. fail sets errno after the
    // closes, which could change it.
    close(sv[0]);
    close(sv[1]);
    return fail(EMFILE);
  }
  *slot = {sv[0], sv[1], st.st_ino, base, ntohs(static_cast<uint16_t>(protocol)), 0};
  g_sockCount.fetch_add(1, std::memory_order_relaxed);
  return sv[0];
}

void host_raw_forget(int fd) {
  // The count lets a close skip the lock when there are no packet sockets. Negative numbers are
  // turned away because free slots hold -1 and would match.
  if (fd < 0 || g_sockCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  for (RawSock& s : g_sock)
    if (s.app == fd) release_locked(s);
}

bool host_raw_owns(int fd) {
  if (g_sockCount.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  return find_locked(fd) != nullptr;
}

int host_raw_bind(int fd, const struct sockaddr* addr, socklen_t len) {
  const sockaddr_ll* ll = as_ll(addr, len);
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  RawSock* s = find_locked(fd);
  if (s == nullptr) return fail(EBADF);
  if (ll == nullptr) return fail(EINVAL);
  // Index 0 is allowed and means every interface.
  if (ll->sll_ifindex != 0 && iface_by_index(ll->sll_ifindex) < 0) return fail(ENODEV);
  s->ifindex = ll->sll_ifindex;
  // Protocol 0 keeps the type given when the socket was made.
  if (ll->sll_protocol != 0) s->proto = ntohs(ll->sll_protocol);
  return 0;
}

ssize_t host_raw_sendto(int fd, const void* buf, size_t len, const struct sockaddr* addr,
                        socklen_t addrlen) {
  const auto* f = static_cast<const uint8_t*>(buf);
  Forward fw;
  bool forwarding = false;
  {
    std::lock_guard<std::mutex> lock(g_mtxRaw);
    RawSock* s = find_locked(fd);
    if (s == nullptr) return fail(EBADF);
    if (s->type != SOCK_RAW) return fail(EOPNOTSUPP);
    const sockaddr_ll* ll = as_ll(addr, addrlen);
    // An address given with the call decides, even over a bound interface. If the index is still
    // 0, there is no interface to send on.
    int ifindex = ll != nullptr ? ll->sll_ifindex : s->ifindex;
    if (ifindex == 0) return fail(ENXIO);
    int iface = iface_by_index(ifindex);
    if (iface < 0) return fail(ENODEV);
    if (!(g_if[iface].flags & IFF_UP)) return fail(ENETDOWN);
    if (buf == nullptr || len < kEthHdr) return fail(EINVAL);
    if (len > kMaxFrame) return fail(EMSGSIZE);

    // Recorded before anything looks at the contents, so frames that nobody answers, or that are
    // dropped for a bad checksum, are counted and kept too.
    Kept& k = g_kept[g_sent % kFramesKept];
    k.bytes.assign(f, f + len);
    k.ifindex = ifindex;
    ++g_sent;

    size_t ihl = 0, total = 0;
    const uint16_t type = get16(f + 12);
    // Answers are queued before this call returns, so a reader finds them at once. Frames of other
    // types are only recorded.
    if (type == kTypeArp) {
      answer_arp_locked(iface, f, len);
    } else if (type == kTypeIPv4) {
      if (const uint8_t* ip = ipv4_packet(f, len, &ihl, &total)) {
        if (ip[9] == 1) answer_echo_locked(iface, f, ip, ihl, total);
        else if (ip[9] == 17) forwarding = take_udp_locked(iface, f, ip, ihl, total, &fw);
      }
    }
  }
  // Done with the lock released: host_sendto also serves packet sockets, whose table this lock
  // guards, and the mutex is not recursive.
  if (forwarding) forward(fw);
  // The whole length is reported whether or not anything answered, as on a real wire.
  return static_cast<ssize_t>(len);
}

unsigned host_if_nametoindex(const char* ifname) {
  if (ifname == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  ensure_locked();
  const int i = iface_by_name(std::string_view(ifname, strnlen(ifname, IFNAMSIZ)));
  return i < 0 ? 0 : static_cast<unsigned>(g_if[i].index);
}

int host_raw_set_absent(const char* ifname, bool absent) {
  if (ifname == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  // Names are compared directly because iface_by_name skips absent interfaces and could not find
  // one to bring back. The names are fixed, so this also works before the picture is built.
  for (Interface& it : g_if) {
    if (strcmp(it.name, ifname) != 0) continue;
    it.absent = absent;
    return 0;
  }
  return -1;
}

int host_if_ioctl(unsigned long request, void* arg) {
  if (arg == nullptr) return fail(EINVAL);
  std::lock_guard<std::mutex> lock(g_mtxRaw);
  ensure_locked();
  switch (request) {
    case SIOCADDRT:
    case SIOCDELRT:
      return route_locked(request, static_cast<rtentry*>(arg));
    case SIOCGARP:
      return arp_locked(static_cast<arpreq*>(arg));
    default:
      // Everything else is taken to be an ifreq, so arg must point to one. The interface is looked
      // up first: an unknown request with an unknown name gives ENODEV, not ENOTTY.
      return ifreq_locked(request, static_cast<ifreq*>(arg));
  }
}
