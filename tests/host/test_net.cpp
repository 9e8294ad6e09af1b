// The board's addresses map into the instance's loopback range, both ways, and nothing
// that is not loopback after mapping is ever sent to.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

namespace {

in_addr_t ip(const char* s) { return inet_addr(s); }

std::string text(in_addr_t a) {
  char b[INET_ADDRSTRLEN];
  in_addr ia{a};
  return inet_ntop(AF_INET, &ia, b, sizeof b);
}

std::string loop(int third, int fourth) {
  return "127." + std::to_string(host_instance()) + "." + std::to_string(third) + "." +
         std::to_string(fourth);
}

sockaddr_in sa(const char* addr, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip(addr);
  return a;
}

}  // namespace

TEST(HostNet, MapsTheBoardsViewIntoLoopback) {
  test_write("/host/netmap", "# peers of this test\n192.0.2.53 127.0.0.53\n198.51.100.0/24 127.9.5.0\n");
  test_root();
  ASSERT_EQ(host_start(test_root().c_str(), HOST_PEER), 0);  // reloads the netmap
  struct Case {
    const char* board;
    std::string loop;  // "" when not mapped
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", loop(0, 2)},
      {"239.20.19.50", loop(0, 2)},      // the link's multicast group: the board itself
      {"255.255.255.255", loop(0, 2)},
      {"192.168.1.100", loop(0, 2)},     // the board's LAN address
      {"10.1.1.3", loop(0, 2)},          // its internal address in table A ...
      {"172.31.1.3", loop(0, 2)},        // ... and in table B
      {"10.1.1.1", loop(1, 1)},          // the main control module, table A
      {"10.1.1.7", loop(1, 7)},
      {"172.31.1.1", loop(2, 1)},        // table B
      {"192.0.2.53", "127.0.0.53"},      // a netmap line
      {"198.51.100.9", "127.9.5.9"},     // a netmap range
      {"8.8.8.8", ""},
      {"192.168.1.1", ""},               // the LAN gateway is another host
  };
  for (const auto& c : cases) {
    in_addr_t out = 0;
    int rc = host_net_map_out(ip(c.board), &out);
    if (c.loop.empty()) {
      EXPECT_EQ(rc, -1) << c.board;
    } else {
      ASSERT_EQ(rc, 0) << c.board;
      EXPECT_EQ(text(out), c.loop) << c.board;
    }
  }
  EXPECT_EQ(text(host_net_map_in(ip(loop(1, 1).c_str()), 0)), "10.1.1.1");
  EXPECT_EQ(text(host_net_map_in(ip("127.9.5.9"), 0)), "198.51.100.9");
  // A datagram from the board itself carries its address on the receiver's network.
  EXPECT_EQ(text(host_net_map_in(host_net_self(), ip("172.31.1.1"))), "172.31.1.3");
  EXPECT_EQ(text(host_net_map_in(host_net_self(), ip("10.1.1.1"))), "10.1.1.3");
}

TEST(HostNet, GuardRefusesEveryDestinationOutsideLoopback) {
  test_root();
  int fd = host_socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  for (const char* dst : {"8.8.8.8", "192.168.1.1", "10.0.0.1", "172.16.0.1"}) {
    sockaddr_in a = sa(dst, 53);
    errno = 0;
    EXPECT_EQ(host_sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), -1) << dst;
    EXPECT_EQ(errno, ENETUNREACH) << dst;
  }
  int tcp = host_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = sa("8.8.8.8", 80);
  EXPECT_EQ(host_connect(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), -1);
  EXPECT_EQ(errno, ENETUNREACH);
  EXPECT_EQ(host_socket(AF_INET, SOCK_RAW, IPPROTO_UDP), -1);
  close(tcp);
  close(fd);
}

// A person adds a peer's line while the board runs: the next connection takes it, and a
// line taken out again refuses the address again.
TEST(HostNet, AChangedNetmapIsTakenAtTheNextConnection) {
  test_root();
  const std::string peer = loop(7, 25);
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = sa(peer.c_str(), 0);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t al = sizeof at;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&at), &al), 0);
  const uint16_t port = ntohs(at.sin_port);
  auto connect_to = [&](const char* board_addr) {
    int fd = host_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = sa(board_addr, port);
    errno = 0;
    const int rc = host_connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int e = errno;
    close(fd);
    if (rc == 0) close(accept(server, nullptr, nullptr));
    return rc == 0 ? 0 : e;
  };
  const std::string before = test_read("/host/netmap");
  EXPECT_EQ(connect_to("192.0.2.25"), ENETUNREACH);
  // Appended, as a person does with echo >>; the same second as the refusal.
  test_write("/host/netmap", before + "192.0.2.25 " + peer + "\n");
  EXPECT_EQ(connect_to("192.0.2.25"), 0);
  in_addr_t out = 0;
  ASSERT_EQ(host_net_map_out(ip("192.0.2.25"), &out), 0);
  EXPECT_EQ(text(out), peer);
  EXPECT_EQ(text(host_net_map_in(ip(peer.c_str()), 0)), "192.0.2.25");
  // A line that points a table address elsewhere wins over the table; taken out, the
  // table holds again.
  test_write("/host/netmap", before + "192.0.2.25 " + peer + "\n10.1.1.25 " + peer + "\n");
  EXPECT_EQ(connect_to("10.1.1.25"), 0);
  test_write("/host/netmap", before);
  EXPECT_EQ(connect_to("192.0.2.25"), ENETUNREACH);
  ASSERT_EQ(host_net_map_out(ip("10.1.1.25"), &out), 0);
  EXPECT_EQ(text(out), loop(1, 25));
  close(server);
}

TEST(HostNet, DatagramsTravelOnLoopbackWithTheBoardsAddresses) {
  test_root();
  // A peer at the main control module's address, the board on any address.
  int kebo = host_socket(AF_INET, SOCK_DGRAM, 0);
  int board = host_socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in k = sa("10.1.1.1", 5588), b = sa("0.0.0.0", 5588);
  ASSERT_EQ(host_bind(kebo, reinterpret_cast<sockaddr*>(&k), sizeof k), 0);
  ASSERT_EQ(host_bind(board, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);

  ASSERT_EQ(host_sendto(board, "up", 2, 0, reinterpret_cast<sockaddr*>(&k), sizeof k), 2);
  pollfd p{kebo, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char buf[8];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ASSERT_EQ(host_recvfrom(kebo, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 2);
  EXPECT_EQ(text(from.sin_addr.s_addr), "10.1.1.3");  // the board as the module sees it
  EXPECT_EQ(ntohs(from.sin_port), 5588);

  // The answer to the board's slot address and to the multicast group both arrive.
  sockaddr_in slot = sa("10.1.1.3", 5588), group = sa("239.20.19.50", 5588);
  for (sockaddr_in* to : {&slot, &group}) {
    ASSERT_EQ(host_sendto(kebo, "ok", 2, 0, reinterpret_cast<sockaddr*>(to), sizeof *to), 2);
    p = {board, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    len = sizeof from;
    ASSERT_EQ(host_recvfrom(board, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 2);
    EXPECT_EQ(text(from.sin_addr.s_addr), "10.1.1.1");
  }
  close(kebo);
  close(board);
}

TEST(HostNet, AMulticastDatagramReachesTheBoardAndAPeerListeningToTheGroup) {
  test_root();
  int board = host_socket(AF_INET, SOCK_DGRAM, 0);
  int peer = host_socket(AF_INET, SOCK_DGRAM, 0);
  int kebo = host_socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = sa("0.0.0.0", 6254), group = sa("239.20.19.50", 6254), k = sa("10.1.1.1", 5588);
  ASSERT_EQ(host_bind(board, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(host_bind(peer, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
  ASSERT_EQ(host_bind(kebo, reinterpret_cast<sockaddr*>(&k), sizeof k), 0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(text(bound.sin_addr.s_addr), loop(0, 3));

  // From the board and from the module alike, both members get one copy.
  for (int from : {board, kebo}) {
    ASSERT_EQ(host_sendto(from, "mc", 2, 0, reinterpret_cast<sockaddr*>(&group), sizeof group), 2);
    for (int to : {board, peer}) {
      pollfd p{to, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      char buf[8];
      EXPECT_EQ(recv(to, buf, sizeof buf, 0), 2);
      EXPECT_EQ(recv(to, buf, sizeof buf, MSG_DONTWAIT), -1);
    }
  }
  close(board);
  close(peer);
  close(kebo);
}
