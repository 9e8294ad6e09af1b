// Hand-built frames on packet sockets: UDP to a known MAC, ARP requests, ICMP echo; the
// type of service and the VLAN tag; and the interface routines that nothing calls.
//
// The raw-send context (one packet socket for every interface, the interface records with
// their IP identification counters) is set up on the first send and never refreshed, so a
// later address change of an interface is not seen there. The ARP context keeps one
// packet socket per interface, opened on first use; each ping opens and closes its own.
// Frames are built in stack buffers of one Ethernet frame; a payload that does not fit is
// refused. Waits poll the socket until the time-out by the board's clock.
#include "platform/netutil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/host_eth.h"
#include "host/host_net.h"
#include "host/host_raw.h"
#include "host/host_sys.h"
#include "platform/mtlog.h"

// Builds ARP, UDP and ICMP frames byte by byte with a few shared helpers and sends them on packet
// sockets straight to a MAC. sendtomac takes the source port and options from the caller's socket
// but transmits on the shared raw one; gethwaddress turns an address into a MAC, and ping calls it
// before it sends its echo. Replies are picked out by wait_frame with a filter that each caller
// supplies. Each context has its own lock, and ping takes the ARP lock while it holds the ICMP
// one, so code under g_mtxArp must not call ping. The other routines work mainly through interface
// ioctls.
std::atomic<u8> g_ucDSCP{0};

namespace {

constexpr const char* kIfName[NET_IF_COUNT] = {"eth0", "wan0", "eth1"};
constexpr size_t kEthHdr = 14;
constexpr size_t kIpHdr = 20;
constexpr size_t kUdpHdr = 8;
// The 14-byte Ethernet header plus a 1500-byte IP packet; the frame check sequence is not part of
// the buffer.
constexpr size_t kFrameMax = 1514;
constexpr u16 kTypeIPv4 = 0x0800;
constexpr u16 kTypeArp = 0x0806;
constexpr u8 kDefaultTos = 0;
constexpr u8 kDefaultTtl = 128;
constexpr u8 kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// An ARP request needs 14 + 28 = 42 bytes; the rest pads it to the Ethernet minimum of 60 without
// the check sequence.
constexpr size_t kArpFrame = 60;
constexpr size_t kPingFrame = 74;
constexpr u16 kPingId = 0xF55A;
constexpr char kPingData[] = "abcdefghijklmnopqrstuvwabcdefghi";  // 32 bytes: a-w, a-i
// ping copies the text into a frame of exactly this size: 74 - 14 - 20 - 8 leaves 32 bytes.
static_assert(sizeof kPingData - 1 == kPingFrame - kEthHdr - kIpHdr - 8);
constexpr int kSysctlTos[3] = {3, 5, 37};  // the board kernel's IPv4 default type of service

// ---- bytes ---------------------------------------------------------------------------------

u16 get16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}

// One's-complement sum of big-endian words, an odd last byte padded with zero.
u32 csum_add(const u8* p, size_t n, u32 sum) {
  // Carries pile up in the upper half until csum_fold. A full frame has at most 757 words of at
  // most 0xFFFF, far below the range of 32 bits.
  for (size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
  if (n & 1) sum += static_cast<u32>(p[n - 1]) << 8;
  return sum;
}
// Adds the carries back in and inverts: 0x2DDF0 becomes 0xDDF2, then 0x220D. It loops because one
// addition can carry again: 0x1FFFF gives 0x10000, then 1.
u16 csum_fold(u32 sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<u16>(~sum);
}

void eth_header(u8* f, const u8* dst, const u8* src, u16 type) {
  memcpy(f, dst, 6);
  memcpy(f + 6, src, 6);
  put16(f + 12, type);
}

// A 20-byte IPv4 header with its checksum; addresses in network order.
void ip_header(u8* ip, u8 tos, size_t total, u16 id, u8 ttl, u8 proto, u32 src, u32 dst) {
  // Version 4 and a header of five 32-bit words, so no options.
  ip[0] = 0x45;
  ip[1] = tos;
  put16(ip + 2, static_cast<u16>(total));
  put16(ip + 4, id);
  put16(ip + 6, 0);
  ip[8] = ttl;
  ip[9] = proto;
  // The checksum field must be zero while the header is summed, and the sum must come last, once
  // every other field is in place.
  put16(ip + 10, 0);
  memcpy(ip + 12, &src, 4);
  memcpy(ip + 16, &dst, 4);
  put16(ip + 10, csum_fold(csum_add(ip, kIpHdr, 0)));
}

// A null mac leaves the address bytes zero, which is enough for the bind in open_bound; a send
// needs the real one.
sockaddr_ll link_addr(int ifindex, u16 type, const u8* mac) {
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(type);
  ll.sll_ifindex = ifindex;
  ll.sll_halen = 6;
  if (mac) memcpy(ll.sll_addr, mac, 6);
  return ll;
}

// ---- interfaces ------------------------------------------------------------------------------

void if_name(ifreq* r, const char* name) {
  memset(r, 0, sizeof *r);
  // At most 15 bytes are copied into the cleared record, so the name stays NUL-terminated.
  memcpy(r->ifr_name, name, strnlen(name, IFNAMSIZ - 1));
}

// Index, MAC and address of an interface. 0; -1 no such interface; -2 no address.
int if_query(const char* name, int* index, u8 mac[6], u32* addr) {
  ifreq r;
  if_name(&r, name);
  if (host_if_ioctl(SIOCGIFINDEX, &r) != 0) return -1;
  *index = r.ifr_ifindex;
  // The ioctl's answer shares one union with the other fields, so the request is built afresh for
  // each question.
  if_name(&r, name);
  if (host_if_ioctl(SIOCGIFHWADDR, &r) != 0) return -1;
  memcpy(mac, r.ifr_hwaddr.sa_data, 6);
  if_name(&r, name);
  // On -2 the index and MAC are already set and *addr is untouched. The raw-send set-up accepts
  // that; the ARP context and ping need a source address and give up.
  if (host_if_ioctl(SIOCGIFADDR, &r) != 0) return -2;
  sockaddr_in sin;
  memcpy(&sin, &r.ifr_addr, sizeof sin);
  *addr = sin.sin_addr.s_addr;
  return 0;
}

// A packet socket for frames of one Ethernet type, bound to an interface, non-blocking.
int open_bound(int ifindex, u16 type) {
  int fd = host_socket(AF_PACKET, SOCK_RAW, htons(type));
  if (fd < 0) return -1;
  // Binding limits reception to this interface. Non-blocking mode matters to wait_frame, whose
  // read has to return at once when the queue is empty so that the time-out can be checked.
  sockaddr_ll ll = link_addr(ifindex, type, nullptr);
  if (host_bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0 ||
      host_fcntl(fd, F_SETFL, host_fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    host_close(fd);
    return -1;
  }
  return fd;
}

long elapsed_ms_since(const timeval& start) {
  timeval now;
  host_gettimeofday(&now);
  // timeval_elapsed_ms may alter its second argument, so it gets the local reading and never the
  // caller's start.
  return timeval_elapsed_ms(&start, &now);
}

// Reads frames into buf until take() takes one (true) or timeout_ms have passed since
// start; waits in poll between frames rather than spinning.
template <typename Accept>
bool wait_frame(int fd, u8* buf, size_t size, const timeval& start, long timeout_ms, Accept take) {
  // Frames already queued are offered to take() before the clock is looked at, so an answer that
  // arrived in time still counts when the thread wakes late. A read that yields nothing, errors
  // included, leads to the clock.
  for (;;) {
    ssize_t n = host_read(fd, buf, size);
    if (n > 0) {
      if (take(static_cast<size_t>(n))) return true;
      continue;
    }
    long left = timeout_ms - elapsed_ms_since(start);
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Sleeps at most a second per round: with 2500 ms left and no traffic, the rounds last about
    // 1000, 1000 and 500 ms.
    host_poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));  // the clock decides, not poll
  }
}

// ---- raw-send context ------------------------------------------------------------------

struct NetIf {
  bool present;   // its index could be read
  int index;      // kernel interface index
  u32 addr;       // IPv4, network order (0 when it has none)
  u16 ip_id;      // next IP identification, from 1, wraps at 65536
  u8 mac[6];
  NetIfOpt* opts; // per-socket defaults; holds the raw socket's entry
};

std::recursive_mutex g_mtxRawSend;  // the whole of every sendtomac
int g_rawSock = -1;
NetIf g_netIf[NET_IF_COUNT];
// Static storage, because NetIf::opts keeps pointing here after the set-up has returned.
NetIfOpt g_rawOpt[NET_IF_COUNT];    // the raw socket's default entry of each interface

int rawsend_setup_locked() {
  // An open socket means the records were filled already. An interface that was missing at that
  // moment therefore stays absent for sendtomac, which answers -ENOEXEC.
  if (g_rawSock >= 0) return 0;
  int fd = host_socket(AF_PACKET, SOCK_RAW, htons(kTypeIPv4));
  if (fd < 0) return -1;
  g_rawSock = fd;
  for (int i = 0; i < NET_IF_COUNT; ++i) {
    NetIf& nif = g_netIf[i];
    nif = NetIf{};
    int rc = if_query(kIfName[i], &nif.index, nif.mac, &nif.addr);
    // Only a missing interface is skipped. With -2 the index and MAC are valid and addr keeps the
    // zero it was just given.
    if (rc == -1) continue;  // an interface without an address still sends
    nif.present = true;
    nif.ip_id = 1;
    g_rawOpt[i] = NetIfOpt{nullptr, fd, kDefaultTos, kDefaultTtl};
    nif.opts = &g_rawOpt[i];
  }
  return 0;
}

// Finds the raw socket's entry in the interface's list; null when there is none, and sendtomac
// then falls back on the constants.
const NetIfOpt* default_opts(const NetIf& nif) {
  for (const NetIfOpt* o = nif.opts; o != nullptr; o = o->next)
    if (o->sock == g_rawSock) return o;
  return nullptr;
}

// ---- ARP context -----------------------------------------------------------------------

struct ArpIf {
  int sock = -1;  // packet socket for ARP frames, bound to the interface; -1 until opened
  int index = 0;
  u32 addr = 0;   // network order
  u8 mac[6] = {};
};

std::recursive_mutex g_mtxArp;  // the whole of every look-up, its wait included
// Shared by all look-ups, so it may be touched only under g_mtxArp; replies overwrite the request
// once it has been sent.
u8 g_arpBuf[4096];              // frame buffer for sending and receiving
// Only interfaces 0 and 1 have an entry, so iface must be checked before it is used as an index
// here.
ArpIf g_arpIf[2];

int arp_open_locked(int iface) {
  ArpIf& a = g_arpIf[iface];
  if (a.sock >= 0) return 0;
  // Filled aside and copied only when every step has worked: after a failure sock is still -1 and
  // the next look-up tries again.
  ArpIf fresh;
  if (if_query(kIfName[iface], &fresh.index, fresh.mac, &fresh.addr) != 0) return -1;
  fresh.sock = open_bound(fresh.index, kTypeArp);
  if (fresh.sock < 0) return -1;
  a = fresh;
  return 0;
}

void arp_request(u8* f, const ArpIf& a, u32 target) {
  // Also clears the 18 padding bytes behind the ARP body, so nothing left in the shared buffer
  // goes out on the wire.
  memset(f, 0, kArpFrame);
  eth_header(f, kBroadcast, a.mac, kTypeArp);
  u8* p = f + kEthHdr;
  put16(p, 1);            // Ethernet
  put16(p + 2, kTypeIPv4);
  // Lengths of a MAC and of an IPv4 address. They fix the offsets below: sender MAC at 8, sender
  // address at 14, target MAC at 18, target address at 24; the reply filter in gethwaddress reads
  // the same layout.
  p[4] = 6;
  p[5] = 4;
  put16(p + 6, 1);        // request
  memcpy(p + 8, a.mac, 6);
  memcpy(p + 14, &a.addr, 4);
  memcpy(p + 18, kBroadcast, 6);
  memcpy(p + 24, &target, 4);
}

// ---- ICMP context ----------------------------------------------------------------------

std::recursive_mutex g_mtxIcmp;  // the whole of every ping
u16 g_icmpSeq;                   // sequence of the last request

// ---- routes (uncalled routines) ----------------------------------------------------------

struct NetRoute {
  u32 dst, gw, mask;  // network order
  unsigned flags;
};

bool hex32(std::string_view t, u32* out) {
  // The whole field must be hexadecimal: an empty field, trailing characters, a "0x" prefix or a
  // value beyond 32 bits is rejected.
  auto r = std::from_chars(t.data(), t.data() + t.size(), *out, 16);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// The kernel's routes of one interface from "/proc/net/route"; their number, or -1.
int get_route(int iface, NetRoute* out, int max) {
  FILE* f = host_fopen("/proc/net/route", "r");
  if (f == nullptr) return -1;
  char line[256];
  int n = 0;
  bool header = true;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (header) {
      header = false;
      continue;
    }
    std::string_view rest(line);
    std::string_view field[8];
    int k = 0;
    // Cuts the line at blanks, up to eight fields. Used are 0 (interface), 1 (destination), 2
    // (gateway), 3 (flags) and 7 (mask); a line with fewer than eight is skipped.
    while (k < 8 && !rest.empty()) {
      size_t b = rest.find_first_not_of(" \t\r\n");
      if (b == std::string_view::npos) break;
      rest.remove_prefix(b);
      size_t e = rest.find_first_of(" \t\r\n");
      field[k++] = rest.substr(0, e);
      rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
    }
    // The kernel prints each address as the hexadecimal value of its network-order word, so the
    // parsed numbers need no byte swap.
    NetRoute r;
    u32 flags;
    if (k < 8 || field[0] != kIfName[iface] || !hex32(field[1], &r.dst) ||
        !hex32(field[2], &r.gw) || !hex32(field[3], &flags) || !hex32(field[7], &r.mask))
      continue;
    r.flags = flags;
    // Routes beyond max are neither stored nor counted: 40 routes with max 32 give 32, so the
    // result is always a valid bound for out.
    if (n < max) out[n++] = r;
  }
  fclose(f);
  return n;
}

sockaddr sa_of(u32 addr) {
  sockaddr sa{};
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  memcpy(&sa, &sin, sizeof sin);
  return sa;
}

int route_request(unsigned long request, int iface, u32 dst, u32 mask, u32 gw) {
  if (iface < 0 || iface >= NET_IF_COUNT) return -1;
  rtentry rt{};
  rt.rt_dst = sa_of(dst & mask);
  rt.rt_gateway = sa_of(gw);
  rt.rt_genmask = sa_of(mask);
  rt.rt_flags = RTF_UP;
  // A gateway of 0 stands for a directly connected network, which must not carry the gateway flag.
  if (gw != 0) rt.rt_flags |= RTF_GATEWAY;
  if (mask == 0xFFFFFFFFu) rt.rt_flags |= RTF_HOST;
  char dev[IFNAMSIZ] = {};
  memcpy(dev, kIfName[iface], strlen(kIfName[iface]));
  // rt_dev only points at the name, so dev has to live until the ioctl below has returned.
  rt.rt_dev = dev;
  return host_if_ioctl(request, &rt) == 0 ? 0 : -1;
}

int set_if_addr(unsigned long request, int iface, u32 addr) {
  ifreq r;
  // Does not check iface; the caller must have done so.
  if_name(&r, kIfName[iface]);
  r.ifr_addr = sa_of(addr);
  return host_if_ioctl(request, &r);
}

}  // namespace

// ---- sendtomac ---------------------------------------------------------------------------

int sendtomac(int sock, int iface, const void* buf, unsigned len, int flags,
              const struct sockaddr_in* to, socklen_t tolen, const u8 mac[6]) {
  if (to == nullptr || tolen < sizeof(sockaddr_in) || mac == nullptr || (buf == nullptr && len))
    return -1;
  int type = 0, nocheck = 0, tos = 0, ttl = 0;
  socklen_t l = sizeof type;
  // The frame is always UDP, so only a datagram socket can lend its port and options. Each later
  // query has its own error code, which tells the caller which one failed.
  if (host_getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &l) != 0 || type != SOCK_DGRAM) return -1;
  l = sizeof nocheck;
  if (host_getsockopt(sock, SOL_SOCKET, SO_NO_CHECK, &nocheck, &l) != 0) return -ENOENT;
  l = sizeof tos;
  if (host_getsockopt(sock, IPPROTO_IP, IP_TOS, &tos, &l) != 0) return -ESRCH;
  l = sizeof ttl;
  if (host_getsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, &l) != 0) return -EINTR;
  sockaddr_in self{};
  l = sizeof self;
  if (host_getsockname(sock, reinterpret_cast<sockaddr*>(&self), &l) != 0) return -EIO;

  // Taken after the queries on the caller's own socket, which touch no shared state. From here the
  // set-up, the identification counter and the send run as one step.
  std::unique_lock<std::recursive_mutex> lock(g_mtxRawSend);
  if (rawsend_setup_locked() != 0) return -ENXIO;
  if (iface < 0 || iface >= NET_IF_COUNT) return -E2BIG;
  NetIf& nif = g_netIf[iface];
  if (!nif.present) return -ENOEXEC;
  if (to->sin_addr.s_addr == nif.addr) {
    lock.unlock();  // to itself: the kernel delivers it, the raw path would not
    return static_cast<int>(host_sendto(sock, buf, len, flags, reinterpret_cast<const sockaddr*>(to), tolen));
  }
  // Tested after the branch for the interface's own address, so that path leaves the size to the
  // kernel. Here the frame buffer sets the bound: 1514 - 14 - 20 - 8 leaves 1472 bytes, and the
  // limit must not exceed that.
  if (len > NET_MAX_UDP_PAYLOAD) return -EMSGSIZE;

  const NetIfOpt* dflt = default_opts(nif);
  // A socket bound to an address keeps it as the source; one bound to any address takes the
  // interface's.
  const u32 src = self.sin_addr.s_addr != INADDR_ANY ? self.sin_addr.s_addr : nif.addr;
  // Zero means the socket has no setting of its own, so the interface's default entry applies,
  // then the constant. The time to live follows the same order.
  const u8 use_tos = tos != 0 ? static_cast<u8>(tos) : dflt ? dflt->tos : kDefaultTos;
  const u8 use_ttl = ttl != 0 ? static_cast<u8>(ttl) : dflt ? dflt->ttl : kDefaultTtl;
  // For 100 bytes of payload udp_len is 108, the IP length 128 and the frame 142 bytes.
  const size_t udp_len = kUdpHdr + len;
  const size_t flen = kEthHdr + kIpHdr + udp_len;

  u8 frame[kFrameMax];
  eth_header(frame, mac, nif.mac, kTypeIPv4);
  ip_header(frame + kEthHdr, use_tos, kIpHdr + udp_len, nif.ip_id++, use_ttl, 17, src,
            to->sin_addr.s_addr);
  u8* udp = frame + kEthHdr + kIpHdr;
  // Both ports are already in network order and are copied as they are; put16 is for values in
  // host order.
  memcpy(udp, &self.sin_port, 2);
  memcpy(udp + 2, &to->sin_port, 2);
  put16(udp + 4, static_cast<u16>(udp_len));
  put16(udp + 6, 0);
  if (len) memcpy(udp + kUdpHdr, buf, len);
  if (nocheck != 0) {
    // Pseudo-header (addresses, protocol, length), then header and payload.
    u32 sum = csum_add(frame + kEthHdr + 12, 8, 17 + static_cast<u32>(udp_len));
    u16 c = csum_fold(csum_add(udp, udp_len, sum));
    put16(udp + 6, c == 0 ? 0xFFFF : c);  // 0 would mean "no checksum"
  }
  // The raw socket is not bound to an interface, so the index in this address decides where the
  // frame leaves.
  sockaddr_ll ll = link_addr(nif.index, kTypeIPv4, mac);
  ssize_t n = host_sendto(g_rawSock, frame, flen, flags, reinterpret_cast<sockaddr*>(&ll), sizeof ll);
  if (n <= 0) return -EBADF;
  // Counts the frame with its headers: 100 bytes of payload return 142.
  return static_cast<int>(n);
}

// ---- gethwaddress ------------------------------------------------------------------------

int gethwaddress(int iface, const struct sockaddr_in* ip, u8 mac[6], unsigned mode,
                 unsigned timeout_ms) {
  if ((mode & (ARP_MODE_SEND | ARP_MODE_WAIT | ARP_MODE_NO_PROXY)) == 0 || ip == nullptr) return -1;
  // A call that only sends needs no mac buffer, while both waiting modes write the answer there.
  const bool wanted = (mode & (ARP_MODE_WAIT | ARP_MODE_NO_PROXY)) != 0;
  if (mac == nullptr && wanted) return -ENOENT;
  std::lock_guard<std::recursive_mutex> lock(g_mtxArp);
  if (iface != 0 && iface != 1) return -EINTR;
  if (arp_open_locked(iface) != 0) return -EIO;
  const ArpIf& a = g_arpIf[iface];
  const u32 asked = ip->sin_addr.s_addr;
  // The interface's own address is answered from the record, since no other host should reply for
  // it.
  if (wanted && asked == a.addr) {
    memcpy(mac, a.mac, 6);
    return 0;
  }
  arp_request(g_arpBuf, a, asked);
  sockaddr_ll ll = link_addr(a.index, kTypeArp, kBroadcast);
  // Read before the send, so the time spent sending counts towards the limit.
  timeval start;
  host_gettimeofday(&start);
  bool sent = host_sendto(a.sock, g_arpBuf, kArpFrame, 0, reinterpret_cast<sockaddr*>(&ll), sizeof ll) ==
              static_cast<ssize_t>(kArpFrame);
  // A send-only call ends here without reading a reply. When an answer is wanted, the outcome
  // depends on the reply alone, whatever sent says.
  if (!wanted) return sent ? 0 : -ENXIO;

  // A time-out of 0 is raised to 1 ms.
  const long limit = timeout_ms == 0 ? 1 : static_cast<long>(timeout_ms);
  bool got = wait_frame(a.sock, g_arpBuf, sizeof g_arpBuf, start, limit, [&](size_t n) {
    const u8* f = g_arpBuf;
    const u8* p = f + kEthHdr;
    // Only a complete ARP reply (14 + 28 = 42 bytes, operation 2) for Ethernet with 6-byte and
    // 4-byte addresses goes further; the fields read below lie within those 42 bytes.
    if (n < kEthHdr + 28 || get16(f + 12) != kTypeArp || get16(p) != 1 || p[4] != 6 || p[5] != 4 ||
        get16(p + 6) != 2)
      return false;
    u32 sender, target;
    memcpy(&sender, p + 14, 4);
    memcpy(&target, p + 24, 4);
    // Another MAC claims this interface's address. The conflict is printed and the wait goes on,
    // because this frame does not answer the question.
    if (sender == a.addr && memcmp(p + 8, a.mac, 6) != 0) {
      mt_printf("\n\r**** somebody use my ip address! ****\n\r");
      return false;
    }
    // The socket stays open between calls and can hold replies to other questions, so both the
    // sender and the target must match this one.
    if (sender != asked || target != a.addr) return false;
    // Without proxies the MAC named in the reply must also be the one that sent the frame; a reply
    // given on behalf of another MAC fails this.
    if ((mode & ARP_MODE_NO_PROXY) && memcmp(p + 8, f + 6, 6) != 0) return false;
    memcpy(mac, p + 8, 6);
    return true;
  });
  return got ? 0 : -E2BIG;
}

// ---- type of service and VLAN ------------------------------------------------------------

int setipoptions(int, u8 tos) {
  // Widened because the kernel's setting is an int. It applies to the whole system rather than to
  // one socket, so the unnamed first argument has no effect.
  int v = tos;
  return host_sysctl_write(kSysctlTos, 3, &v, sizeof v) == 0 ? 0 : -ENOENT;
}

namespace {

int vlan_request(unsigned long request, int iface, u32 tag) {
  if (iface != 0 && iface != 1) return -1;
  int fd = host_socket(AF_PACKET, SOCK_DGRAM, 0);
  if (fd < 0) return -ENOENT;
  // The request is the interface name in a zero-padded field of IFNAMSIZ bytes, followed by the
  // four bytes of the tag in host order.
  u8 req[IFNAMSIZ + 4] = {};
  memcpy(req, kIfName[iface], strlen(kIfName[iface]));
  memcpy(req + IFNAMSIZ, &tag, 4);
  int rc = host_eth_ioctl(request, req, sizeof req);
  host_close(fd);
  return rc == 0 ? 0 : -ESRCH;
}

}  // namespace

int setvlantag(int iface, int priority, int vid) {
  // The VLAN number fills bits 0 to 11 and the priority bits 13 to 15; bit 12 stays 0. Priority 5
  // with VLAN 100 gives 0xA000 | 0x64 = 0xA064. Larger values are masked, not refused: VLAN 4097
  // becomes 1.
  const u32 tag = (static_cast<u32>(vid) & 0xFFFu) | ((static_cast<u32>(priority) & 7u) << 13);
  return vlan_request(HOST_ETH_VLAN_SET, iface, tag);
}

int resetvlantag(int iface) { return vlan_request(HOST_ETH_VLAN_RESET, iface, 0); }

// ---- ping --------------------------------------------------------------------------------

int ping(int iface, const struct sockaddr_in* ip, unsigned wait_ms, int no_proxy) {
  std::lock_guard<std::recursive_mutex> lock(g_mtxIcmp);
  if ((iface != 0 && iface != 1) || ip == nullptr) return -ENOENT;
  int index = 0;
  u32 addr = 0;
  u8 own[6];
  if (if_query(kIfName[iface], &index, own, &addr) != 0) return -ESRCH;
  // Opened before the echo goes out, so a quick reply is already queued when the wait begins.
  int fd = open_bound(index, kTypeIPv4);
  if (fd < 0) return -ESRCH;
  u8 peer[6];
  // The look-up has its own limit of 100 ms, which comes on top of wait_ms.
  if (gethwaddress(iface, ip, peer, no_proxy ? ARP_MODE_WAIT | ARP_MODE_NO_PROXY : ARP_MODE_WAIT, 100) != 0) {
    host_close(fd);
    return -EINTR;
  }
  // Serves as both the IP identification and the echo sequence, and wraps from 65535 to 0. The
  // ICMP lock keeps two pings from sharing a number.
  const u16 seq = ++g_icmpSeq;
  const u32 dst = ip->sin_addr.s_addr;
  u8 f[kFrameMax];
  eth_header(f, peer, own, kTypeIPv4);
  // The code point occupies the upper six bits of the type-of-service byte, hence the factor 4: 46
  // becomes 184.
  ip_header(f + kEthHdr, static_cast<u8>(g_ucDSCP * 4), kPingFrame - kEthHdr, seq, kDefaultTtl, 1,
            addr, dst);
  u8* icmp = f + kEthHdr + kIpHdr;
  const size_t icmp_len = kPingFrame - kEthHdr - kIpHdr;
  icmp[0] = 8;
  icmp[1] = 0;
  put16(icmp + 2, 0);
  put16(icmp + 4, kPingId);
  put16(icmp + 6, seq);
  memcpy(icmp + 8, kPingData, sizeof kPingData - 1);
  put16(icmp + 2, csum_fold(csum_add(icmp, icmp_len, 0)));
  sockaddr_ll ll = link_addr(index, kTypeIPv4, peer);
  timeval start;
  host_gettimeofday(&start);
  (void)host_sendto(fd, f, kPingFrame, 0, reinterpret_cast<sockaddr*>(&ll), sizeof ll);

  const long limit = wait_ms == 0 ? 1 : static_cast<long>(wait_ms);
  // Replies are read into f over the request just sent, so the filter compares with own, peer, dst
  // and seq, which are kept outside it. The result of the send is ignored: an echo that never left
  // ends as a time-out.
  bool got = wait_frame(fd, f, sizeof f, start, limit, [&](size_t n) {
    // The socket receives every IPv4 frame of the interface; only those from the peer's MAC to
    // this one are looked at further.
    if (n < kEthHdr + kIpHdr || memcmp(f, own, 6) != 0 || memcmp(f + 6, peer, 6) != 0 ||
        get16(f + 12) != kTypeIPv4)
      return false;
    const u8* rip = f + kEthHdr;
    // The low four bits count 32-bit words: 5 gives 20 bytes, and with options up to 60. The ICMP
    // header starts after them, so the length is checked again with the real header size.
    const size_t ihl = static_cast<size_t>(rip[0] & 0x0F) * 4;
    if (ihl < kIpHdr || n < kEthHdr + ihl + 8 || rip[9] != 1 || memcmp(rip + 12, &dst, 4) != 0)
      return false;
    const u8* r = rip + ihl;
    // Type 0 is an echo reply; identifier and sequence tie it to this request and not to an
    // earlier one that was answered late.
    return r[0] == 0 && get16(r + 4) == kPingId && get16(r + 6) == seq;
  });
  host_close(fd);
  return got ? 0 : -ENXIO;
}

// Borrows a second in *b itself when its microseconds are the smaller: from 10.9 s to 12.1 s, b
// becomes 11 s and 1100000 us, and the result is 1000 + 200 = 1200. The caller's *b may thus be
// changed.
long timeval_elapsed_ms(const struct timeval* a, struct timeval* b) {
  if (b->tv_usec < a->tv_usec) {
    b->tv_sec -= 1;
    b->tv_usec += 1000000;
  }
  return static_cast<long>(b->tv_sec - a->tv_sec) * 1000 + static_cast<long>(b->tv_usec - a->tv_usec) / 1000;
}

// ---- routines that no path of the board calls ---------------------------------------

int getlocaladdress(int iface, u8 mac[6], u32* ip) {
  // Reads the raw-send records, setting them up if need be, so it reports the address as it was at
  // that time, 0 when there was none. Either output may be null.
  std::lock_guard<std::recursive_mutex> lock(g_mtxRawSend);
  if (rawsend_setup_locked() != 0 || iface < 0 || iface >= NET_IF_COUNT || !g_netIf[iface].present)
    return -1;
  if (mac) memcpy(mac, g_netIf[iface].mac, 6);
  if (ip) *ip = g_netIf[iface].addr;
  return 0;
}

int enableemac(void) { return 0; }

int ifconfig(int iface, u32 ip, u32 mask, u32 gw, const u8 mac[6]) {
  if (iface < 0 || iface >= NET_IF_COUNT) return -1;
  ifreq r;
  if (mac != nullptr) {
    // The MAC can change only while the interface is down.
    if_name(&r, kIfName[iface]);
    if (host_if_ioctl(SIOCGIFFLAGS, &r) != 0) return -1;
    // The old flags are kept so that the others survive the restart of the interface.
    const short up = r.ifr_flags;
    r.ifr_flags = static_cast<short>(up & ~IFF_UP);
    if (host_if_ioctl(SIOCSIFFLAGS, &r) != 0) return -1;
    if_name(&r, kIfName[iface]);
    r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    memcpy(r.ifr_hwaddr.sa_data, mac, 6);
    // The result is held back until the interface is up again; returning here would leave it down.
    // It comes up even if it was down before.
    const int rc = host_if_ioctl(SIOCSIFHWADDR, &r);
    if_name(&r, kIfName[iface]);
    r.ifr_flags = static_cast<short>(up | IFF_UP);
    if (host_if_ioctl(SIOCSIFFLAGS, &r) != 0 || rc != 0) return -1;
  }
  // The mask has to follow the address, because Linux gives a newly set address the default mask
  // of its class.
  if (set_if_addr(SIOCSIFADDR, iface, ip) != 0 ||
      set_if_addr(SIOCSIFBRDADDR, iface, getbcastaddress(ip, mask)) != 0 ||
      set_if_addr(SIOCSIFNETMASK, iface, mask) != 0)
    return -1;
  NetRoute old[32];
  int n = get_route(iface, old, 32);
  // Only routes through a gateway are removed; those with gateway 0 belong to the connected
  // network and stay.
  for (int i = 0; i < n; ++i)
    if (old[i].gw != 0 && routedelete(iface, old[i].dst, old[i].mask, old[i].gw) != 0) return -1;
  // Destination 0 with mask 0 matches every address, which makes this the default route; a gw of 0
  // leaves the interface without a new one.
  return gw != 0 ? route(iface, 0, 0, gw) : 0;
}

int route(int iface, u32 dst, u32 mask, u32 gw) { return route_request(SIOCADDRT, iface, dst, mask, gw); }

int routedelete(int iface, u32 dst, u32 mask, u32 gw) {
  return route_request(SIOCDELRT, iface, dst, mask, gw);
}

int routeprint(int iface) {
  if (iface < 0 || iface >= NET_IF_COUNT) return -1;
  NetRoute r[32];
  int n = get_route(iface, r, 32);
  if (n < 0) return -1;
  mt_printf("Destination     Gateway         Genmask         Flags Iface\r\n");
  for (int i = 0; i < n; ++i) {
    // One buffer per column, since inet_ntop returns the buffer it was given and all three are
    // used in one call.
    char d[INET_ADDRSTRLEN], g[INET_ADDRSTRLEN], m[INET_ADDRSTRLEN];
    in_addr a{r[i].dst}, b{r[i].gw}, c{r[i].mask};
    mt_printf("%-15s %-15s %-15s %04X  %s\r\n", inet_ntop(AF_INET, &a, d, sizeof d),
              inet_ntop(AF_INET, &b, g, sizeof g), inet_ntop(AF_INET, &c, m, sizeof m), r[i].flags,
              kIfName[iface]);
  }
  return n;
}

u32 getbcastaddress(u32 ip, u32 mask) { return ip | ~mask; }

void set_sockaddr(struct sockaddr_in* sa, u32 addr, u16 port) {
  memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  // The port comes in host order and is swapped here, while addr must already be in network order.
  sa->sin_port = htons(port);
  sa->sin_addr.s_addr = addr;
}

// Asks the kernel's own ARP table and sends nothing, unlike gethwaddress; it also accepts the
// third interface.
int getarpentry(int iface, u32 ip, u8 mac[6]) {
  if (iface < 0 || iface >= NET_IF_COUNT || mac == nullptr) return -1;
  arpreq r{};
  r.arp_pa = sa_of(ip);
  memcpy(r.arp_dev, kIfName[iface], strlen(kIfName[iface]));
  if (host_if_ioctl(SIOCGARP, &r) != 0) return -1;
  memcpy(mac, r.arp_ha.sa_data, 6);
  return 0;
}

int xxx_dequeueOpts(NetIfOpt** list, NetIfOpt* entry) {
  if (list == nullptr || entry == nullptr) return -1;
  // Walks the links rather than the entries, so the head is unlinked like any other. The entry is
  // not freed and remains the caller's; no lock is taken here.
  for (NetIfOpt** p = list; *p != nullptr; p = &(*p)->next)
    if (*p == entry) {
      *p = entry->next;
      entry->next = nullptr;
      return 0;
    }
  return -1;
}
