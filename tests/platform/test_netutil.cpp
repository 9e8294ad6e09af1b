// Hand-built frames on the host's wire: UDP to a MAC, ARP requests and answers, ICMP echo,
// checked byte for byte against layouts worked out by hand; the VLAN tag and the type of
// service as the driver and the kernel are told them.
//
// The board of a fresh root: eth0 192.168.1.100 / 02:4e:4c:42:00:01, wan0 10.1.1.3 /
// 02:4e:4c:42:00:02.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/lineif.h"
#include "host/host_eth.h"
#include "host/host_net.h"
#include "host/host_raw.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/netutil.h"
#include "tests/support/test_root.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u8 kOwnMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01};
constexpr u8 kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x50};

in_addr_t ip(const char* s) { return inet_addr(s); }

// The port is given in host order and swapped here, while inet_addr already yields the address in
// network order.
sockaddr_in sa(const char* addr, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip(addr);
  return a;
}

int udp_bound(const char* addr, uint16_t port) {
  int fd = host_socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = sa(addr, port);
  EXPECT_EQ(host_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << addr << ":" << port;
  return fd;
}

// Index n counts from the oldest recorded frame. A negative length from the host becomes an empty
// vector, so a missing frame shows up as a failed comparison, not as a bad resize.
Bytes frame(size_t n, int* ifindex = nullptr) {
  Bytes b(2048);
  int len = host_raw_frame(n, b.data(), b.size(), ifindex);
  b.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return b;
}

Bytes last_frame(int* ifindex = nullptr) {
  size_t n = host_raw_frame_count();
  return n ? frame(n - 1, ifindex) : Bytes{};
}

// Waits at most two seconds, so a datagram that never comes fails the test instead of hanging it.
// A time-out, an error and an empty datagram all give "".
std::string recv_text(int fd, sockaddr_in* from) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return "";
  char b[2048];
  socklen_t l = sizeof *from;
  ssize_t n = host_recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(from), &l);
  return n > 0 ? std::string(b, static_cast<size_t>(n)) : "";
}

std::string text(in_addr_t a) {
  char b[INET_ADDRSTRLEN];
  in_addr ia{a};
  return inet_ntop(AF_INET, &ia, b, sizeof b);
}

class Net : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    // A LAN peer at 192.168.1.50, reachable on loopback.
    std::string peer = "127." + std::to_string(host_instance()) + ".3.50";
    ASSERT_EQ(host_net_add_map(ip("192.168.1.50"), 32, ip(peer.c_str())), 0);
  }
};

}  // namespace

// ---- sendtomac ---------------------------------------------------------------------------

TEST_F(Net, UdpFrameMatchesTheLayoutAndReachesThePeer) {
  ASSERT_EQ(host_raw_add_neighbour("eth0", ip("192.168.1.50"), kPeerMac, 0), 0);
  int peer = udp_bound("192.168.1.50", 9000);
  int sock = udp_bound("192.168.1.100", 7000);
  int tos = 0xB8, ttl = 64;
  ASSERT_EQ(host_setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos), 0);
  ASSERT_EQ(host_setsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl), 0);
  sockaddr_in to = sa("192.168.1.50", 9000);

  // No-check option 0 (the default): no UDP checksum.
  ASSERT_EQ(sendtomac(sock, 0, "hello", 5, 0, &to, sizeof to, kPeerMac), 47);
  // The type of service 0xb8 and the TTL 0x40 come from the socket's options, and the source port
  // 0x1b58 (7000) from its binding. The IPv4 length 0x21 is 20 + 8 + 5 and the UDP length 0x0d is
  // 8 + 5. A zero UDP checksum is how IPv4 marks a datagram sent without one.
  const Bytes plain = {
      0x02, 0x00, 0x00, 0x00, 0x00, 0x50, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 0x08, 0x00,  // Ethernet
      0x45, 0xb8, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0xf6, 0x2c,              // IPv4
      0xc0, 0xa8, 0x01, 0x64, 0xc0, 0xa8, 0x01, 0x32,
      0x1b, 0x58, 0x23, 0x28, 0x00, 0x0d, 0x00, 0x00,                                      // UDP
      0x68, 0x65, 0x6c, 0x6c, 0x6f};
  int ifindex = 0;
  EXPECT_EQ(last_frame(&ifindex), plain);
  EXPECT_EQ(ifindex, 2);

  // No-check option set: the standard checksum over the pseudo-header; the next id.
  int on = 1;
  ASSERT_EQ(host_setsockopt(sock, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
  ASSERT_EQ(sendtomac(sock, 0, "hello", 5, 0, &to, sizeof to, kPeerMac), 47);
  Bytes summed = plain;
  // Offsets count from the start of the Ethernet header: the identification is at 18 and 19, the
  // header checksum at 24 and 25, the UDP checksum at 40 and 41. Raising the identification by one
  // lowers the one's complement checksum by one, from 0xf62c to 0xf62b.
  summed[19] = 0x02;                      // identification 2
  summed[25] = 0x2b;                      // its header checksum
  summed[40] = 0xf9, summed[41] = 0x9a;   // UDP checksum
  EXPECT_EQ(last_frame(), summed);

  // The wire checked both checksums and handed both datagrams over from the board's port.
  for (int i = 0; i < 2; ++i) {
    sockaddr_in from{};
    EXPECT_EQ(recv_text(peer, &from), "hello");
    EXPECT_EQ(text(from.sin_addr.s_addr), "192.168.1.100");
    EXPECT_EQ(ntohs(from.sin_port), 7000);
  }
  close(sock);
  close(peer);
}

TEST_F(Net, DatagramToTheInterfacesOwnAddressTakesTheSocket) {
  int own = udp_bound("192.168.1.100", 7100);
  int sock = udp_bound("192.168.1.100", 7101);
  sockaddr_in to = sa("192.168.1.100", 7100);
  // The result is the payload length 4 and not a frame length of 46, because the datagram goes out
  // through the socket. The empty frame record confirms that the raw path was not used.
  EXPECT_EQ(sendtomac(sock, 0, "self", 4, 0, &to, sizeof to, kPeerMac), 4);
  EXPECT_EQ(host_raw_frame_count(), 0u);
  sockaddr_in from{};
  EXPECT_EQ(recv_text(own, &from), "self");
  close(sock);
  close(own);
}

TEST_F(Net, SendToMacRefusesWhatItCannotSend) {
  int udp = udp_bound("192.168.1.100", 7200);
  int tcp = host_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = sa("192.168.1.50", 9000);
  // One byte more than fits, so the same buffer serves the refused payload and the largest one
  // that is accepted.
  std::vector<char> big(NET_MAX_UDP_PAYLOAD + 1, 'x');
  struct Case {
    const char* what;
    int sock, iface;
    unsigned len;
    int want;
  } cases[] = {
      {"stream socket", tcp, 0, 4, -1},
      {"interface 3", udp, 3, 4, -E2BIG},
      {"interface -1", udp, -1, 4, -E2BIG},
      {"payload over one frame", udp, 0, NET_MAX_UDP_PAYLOAD + 1, -EMSGSIZE},
      {"largest payload", udp, 0, NET_MAX_UDP_PAYLOAD, 1514},
      {"eth1, the DSP's interface", udp, 2, 4, 46},
  };
  for (const Case& c : cases) {
    // The record is emptied before each case, so the frame count speaks for that call alone: one
    // frame on success, none on a refusal. The last case succeeds and its frame stays for the
    // interface check after the loop.
    host_raw_clear();
    EXPECT_EQ(sendtomac(c.sock, c.iface, big.data(), c.len, 0, &to, sizeof to, kPeerMac), c.want) << c.what;
    EXPECT_EQ(host_raw_frame_count(), c.want > 0 ? 1u : 0u) << c.what;
  }
  int ifindex = 0;
  last_frame(&ifindex);
  EXPECT_EQ(ifindex, 4);  // eth1
  close(tcp);
  close(udp);
}

TEST_F(Net, IdentificationStartsAtOneAndWrapsPerInterface) {
  int sock = udp_bound("192.168.1.100", 7300);
  sockaddr_in to = sa("192.168.1.50", 9000);
  // Sends an empty datagram and reads the identification back from the frame, high byte first. The
  // fallback of -1 lies outside the 16-bit range, so a missing frame can never pass for a valid
  // number.
  auto id_of_next = [&](int iface) {
    EXPECT_GT(sendtomac(sock, iface, nullptr, 0, 0, &to, sizeof to, kPeerMac), 0);
    Bytes f = last_frame();
    return f.size() >= 20 ? (f[18] << 8 | f[19]) : -1;
  };
  EXPECT_EQ(id_of_next(1), 1);  // wan0 counts on its own
  // ASSERT_EQ ends the test at the first wrong number, where EXPECT_EQ could report tens of
  // thousands of failures.
  for (int expect = 1; expect <= 65535; ++expect) ASSERT_EQ(id_of_next(0), expect);
  // The counter is 16 bits wide and zero is not skipped: 65535 is followed by 0 and then 1. After
  // all these sends on eth0, wan0 still goes on with 2.
  EXPECT_EQ(id_of_next(0), 0);  // wrapped
  EXPECT_EQ(id_of_next(0), 1);
  EXPECT_EQ(id_of_next(1), 2);
  close(sock);
}

// ---- gethwaddress ------------------------------------------------------------------------

TEST_F(Net, ArpRequestMatchesTheLayout) {
  sockaddr_in who = sa("192.168.1.50", 0);
  // Without waiting there is no answer to store, so a null MAC buffer is accepted here; with
  // ARP_MODE_WAIT it is refused with -ENOENT.
  EXPECT_EQ(gethwaddress(0, &who, nullptr, ARP_MODE_SEND, 100), 0);  // sends, does not wait
  // The ARP part ends at byte 42 and 18 zero bytes bring the frame to 60, the Ethernet minimum
  // without the check sequence. The unknown target MAC is filled with ff, the same as the
  // broadcast destination.
  const Bytes want = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 0x08, 0x06,
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,
      0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 0xc0, 0xa8, 0x01, 0x64,   // sender
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc0, 0xa8, 0x01, 0x32,   // target
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};        // padding
  EXPECT_EQ(last_frame(), want);
}

TEST_F(Net, ArpFindsTheNeighboursThatAnswer) {
  const u8 plain[6] = {0x02, 0, 0, 0, 0, 0x51}, proxied[6] = {0x02, 0, 0, 0, 0, 0x52},
           kebo[6] = {0x02, 0, 0, 0, 0, 0x01};
  host_raw_add_neighbour(nullptr, ip("192.168.1.51"), plain, 0);
  host_raw_add_neighbour("eth0", ip("192.168.1.52"), proxied, HOST_RAW_PROXY);
  host_raw_add_neighbour("wan0", ip("10.1.1.1"), kebo, 0);
  // This neighbour exists but stays silent to ARP, so asking for it has to end in the time-out,
  // just as for an address that nobody has.
  host_raw_add_neighbour(nullptr, ip("192.168.1.53"), plain, HOST_RAW_NOARP);
  struct Case {
    const char* what;
    int iface;
    const char* addr;
    unsigned mode;
    int want;
    const u8* mac;
  } cases[] = {
      {"neighbour", 0, "192.168.1.51", ARP_MODE_WAIT, 0, plain},
      {"neighbour on wan0", 1, "10.1.1.1", ARP_MODE_WAIT, 0, kebo},
      {"wan0's neighbour asked on eth0", 0, "10.1.1.1", ARP_MODE_WAIT, -E2BIG, nullptr},
      {"proxy answer", 0, "192.168.1.52", ARP_MODE_WAIT, 0, proxied},
      {"proxy refused", 0, "192.168.1.52", ARP_MODE_WAIT | ARP_MODE_NO_PROXY, -E2BIG, nullptr},
      {"silent neighbour", 0, "192.168.1.53", ARP_MODE_WAIT, -E2BIG, nullptr},
      {"own address", 0, "192.168.1.100", ARP_MODE_WAIT, 0, kOwnMac},
      {"no mode", 0, "192.168.1.51", 0, -1, nullptr},
      {"eth1", 2, "192.168.1.51", ARP_MODE_WAIT, -EINTR, nullptr},
  };
  for (const Case& c : cases) {
    sockaddr_in who = sa(c.addr, 0);
    u8 mac[6] = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gethwaddress(c.iface, &who, mac, c.mode, 100), c.want) << c.what;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                  .count();
    if (c.mac) {
      EXPECT_EQ(Bytes(mac, mac + 6), Bytes(c.mac, c.mac + 6)) << c.what;
    }
    // -E2BIG means that the wait ran out, so it must not come back before the 100 ms given. The
    // upper bound of one second catches a wait that restarts or takes the time-out in a larger
    // unit.
    if (c.want == -E2BIG) {
      EXPECT_GE(ms, 100) << c.what;  // waited the whole time-out
      EXPECT_LT(ms, 1000) << c.what;
    }
  }
  sockaddr_in who = sa("192.168.1.51", 0);
  EXPECT_EQ(gethwaddress(0, &who, nullptr, ARP_MODE_WAIT, 100), -ENOENT);
}

TEST_F(Net, ArpReportsAnotherHostWithTheBoardsAddress) {
  LI_PrnInitialize();
  // The warning is printed on the console channel, so the channel has to be open before the
  // request is sent or there would be nothing to read back.
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 0), 0);
  const u8 thief[6] = {0x02, 0, 0, 0, 0, 0x66};
  host_raw_add_neighbour("eth0", ip("192.168.1.100"), thief, 0);
  // The address asked for has no owner. The call therefore still times out with -E2BIG, and the
  // conflict shows in the printed text, not in the return value.
  sockaddr_in who = sa("192.168.1.77", 0);
  u8 mac[6];
  EXPECT_EQ(gethwaddress(0, &who, mac, ARP_MODE_WAIT, 50), -E2BIG);
  char out[LI_MAX_TEXT + 1];
  int n = LI_GetStringPrn(0, out, sizeof out);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "\n\r**** somebody use my ip address! ****\n\r");
  LI_ClosePrint(0);
}

// ---- ping --------------------------------------------------------------------------------

TEST_F(Net, PingSendsTheEchoRequestAndTakesTheReply) {
  // The DSCP fills the upper six bits of the type of service byte: 46 shifted left by two is 184,
  // the 0xb8 in the expected header.
  g_ucDSCP = 46;
  host_raw_add_neighbour("eth0", ip("192.168.1.50"), kPeerMac, 0);
  sockaddr_in who = sa("192.168.1.50", 0);
  ASSERT_EQ(ping(0, &who, 500, 0), 0);
  // The IPv4 length 0x3c is 60: 20 of header, 8 of ICMP header and 32 of data. With the Ethernet
  // header the frame has 74 bytes.
  Bytes want = {
      0x02, 0x00, 0x00, 0x00, 0x00, 0x50, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 0x08, 0x00,
      0x45, 0xb8, 0x00, 0x3c, 0x00, 0x01, 0x00, 0x00, 0x80, 0x01, 0xb6, 0x21,  // id = sequence 1
      0xc0, 0xa8, 0x01, 0x64, 0xc0, 0xa8, 0x01, 0x32,
      0x08, 0x00, 0x58, 0x00, 0xf5, 0x5a, 0x00, 0x01};                          // echo, id, seq
  // The data is the letters a to w, 23 bytes, and then a to i, 9 more, which makes the 32. The
  // ICMP checksum 0x5800 covers them, so changing a letter changes it as well.
  for (char c = 'a'; c <= 'w'; ++c) want.push_back(static_cast<u8>(c));
  for (char c = 'a'; c <= 'i'; ++c) want.push_back(static_cast<u8>(c));
  ASSERT_EQ(host_raw_frame_count(), 2u);  // the ARP request, then the echo request
  EXPECT_EQ(frame(1), want);

  ASSERT_EQ(ping(0, &who, 500, 0), 0);
  Bytes second = last_frame();
  ASSERT_EQ(second.size(), 74u);
  // The sequence number takes the last two bytes of the ICMP header, 14 + 20 + 6 = 40 and 41, and
  // its low byte is enough for a value of 2.
  EXPECT_EQ(second[41], 2);  // the next sequence number
}

TEST_F(Net, PingFailsByStep) {
  host_raw_add_neighbour("eth0", ip("192.168.1.60"), kPeerMac, HOST_RAW_NOICMP);
  // Each step has its own code: a host that gives its MAC but no echo reply ends in -ENXIO, an
  // address that nobody answers for in -EINTR, and eth1 in -ENOENT.
  struct Case {
    const char* what;
    int iface;
    const char* addr;
    int want;
  } cases[] = {
      {"echo not answered", 0, "192.168.1.60", -ENXIO},
      {"no MAC", 0, "192.168.1.61", -EINTR},
      {"eth1", 2, "192.168.1.60", -ENOENT},
  };
  for (const Case& c : cases) {
    sockaddr_in who = sa(c.addr, 0);
    EXPECT_EQ(ping(c.iface, &who, 50, 0), c.want) << c.what;
  }
}

// ---- VLAN tag and type of service ----------------------------------------------------------

TEST_F(Net, VlanTagAndTypeOfServiceReachTheDriverAndKernel) {
  EXPECT_EQ(setvlantag(0, 5, 100), 0);
  // The tag holds the priority in its top three bits and the VLAN id in the low twelve: 5 << 13 is
  // 0xA000, and 100 is 0x64.
  EXPECT_EQ(host_eth_vlan("eth0"), 0xA064);
  // Values too large are masked, not refused: 9 keeps its low three bits and becomes 1, and 0x1234
  // keeps its low twelve and becomes 0x234.
  EXPECT_EQ(setvlantag(1, 9, 0x1234), 0);  // priority and id cut to their fields
  EXPECT_EQ(host_eth_vlan("wan0"), (1 << 13) | 0x234);
  EXPECT_EQ(resetvlantag(0), 0);
  EXPECT_EQ(host_eth_vlan("eth0"), -1);
  // Just interfaces 0 and 1 are taken here; 2 and -1 are refused with -1.
  EXPECT_EQ(setvlantag(2, 5, 100), -1);
  EXPECT_EQ(resetvlantag(-1), -1);

  EXPECT_EQ(setipoptions(0, 16), 0);
  EXPECT_NE(test_read("/host/commands.log").find("sysctl {3,5,37} = 16"), std::string::npos);
}

// ---- routines no path calls ----------------------------------------------------------------

TEST_F(Net, InterfaceRoutinesChangeOnlyTheHostsPicture) {
  const u8 mac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x22};
  ASSERT_EQ(ifconfig(1, ip("172.31.1.3"), ip("255.255.255.0"), ip("172.31.1.1"), mac), 0);
  const std::string routes = test_read("/proc/net/route");
  EXPECT_NE(routes.find("wan0\t00011FAC\t00000000\t0001"), std::string::npos) << routes;  // connected
  EXPECT_NE(routes.find("wan0\t00000000\t01011FAC\t0003"), std::string::npos) << routes;  // default
  EXPECT_EQ(routes.find("wan0\t0001010A"), std::string::npos) << routes;                  // old one gone
  const std::string log = test_read("/host/commands.log");
  for (const char* line : {"wan0 hw ether 02:4e:4c:42:00:22", "wan0 address 172.31.1.3",
                           "route add 0.0.0.0/0.0.0.0 gw 172.31.1.1 dev wan0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  EXPECT_EQ(route(0, ip("10.9.0.0"), ip("255.255.0.0"), ip("192.168.1.1")), 0);
  EXPECT_EQ(route(0, ip("10.9.0.0"), ip("255.255.0.0"), ip("192.168.1.1")), -1);  // exists
  EXPECT_EQ(routedelete(0, ip("10.9.0.0"), ip("255.255.0.0"), ip("192.168.1.1")), 0);
  EXPECT_EQ(routedelete(0, ip("10.9.0.0"), ip("255.255.0.0"), ip("192.168.1.1")), -1);
  // The result matches the two routes that wan0 has after ifconfig: the connected network and the
  // default.
  EXPECT_EQ(routeprint(1), 2);

  host_raw_add_neighbour("eth0", ip("192.168.1.50"), kPeerMac, 0);
  u8 got[6] = {};
  EXPECT_EQ(getarpentry(0, ip("192.168.1.50"), got), 0);
  EXPECT_EQ(Bytes(got, got + 6), Bytes(kPeerMac, kPeerMac + 6));
  EXPECT_EQ(getarpentry(0, ip("192.168.1.51"), got), -1);
  EXPECT_EQ(getbcastaddress(ip("192.168.1.100"), ip("255.255.255.0")), ip("192.168.1.255"));

  NetIfOpt a{nullptr, 1, 0, 0}, b{nullptr, 2, 0, 0}, c{nullptr, 3, 0, 0};
  a.next = &b;
  b.next = &c;
  NetIfOpt* list = &a;
  // The head is passed by address because removing the first entry has to move it. Taking out b
  // links a to c; a second try no longer finds b and gives -1; taking out a leaves the head at c.
  EXPECT_EQ(xxx_dequeueOpts(&list, &b), 0);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(xxx_dequeueOpts(&list, &b), -1);
  EXPECT_EQ(xxx_dequeueOpts(&list, &a), 0);
  EXPECT_EQ(list, &c);
}

TEST(NetTime, ElapsedBorrowsASecond) {
  // 12.1 s less 10.9 s is 1.2 s. The microseconds would go negative, so one second of b turns into
  // 1000000 microseconds: 11 - 10 s and 1100000 - 900000 us make 1200 ms. The later time is
  // changed in place, so a caller cannot use it afterwards as a normalized time.
  timeval a{10, 900000}, b{12, 100000};
  EXPECT_EQ(timeval_elapsed_ms(&a, &b), 1200);
  EXPECT_EQ(b.tv_sec, 11);
  EXPECT_EQ(b.tv_usec, 1100000);
}
