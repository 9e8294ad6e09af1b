// The host's wire behind packet sockets: neighbours from the root's file answer ARP, and
// a packet socket's closed number reused by another socket is not taken for it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/if_packet.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/host_net.h"
#include "host/host_raw.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

namespace {

// The type goes in network byte order, as packet sockets expect, and must match the one given to
// host_socket for the tests here.
sockaddr_ll on_eth0(uint16_t type) {
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(type);
  ll.sll_ifindex = 2;
  return ll;
}

}  // namespace

TEST(HostRaw, NeighboursOfTheRootsFileAnswerArp) {
  // The valid entry sits between a remark and a malformed line, so the reader has to pass over
  // both without losing it.
  test_write("/host/neighbours", "# LAN\n192.168.1.7 02:00:00:00:00:07 eth0\nbad line\n");
  test_root();
  int fd = host_socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(0x0806));
  ASSERT_GE(fd, 0);
  sockaddr_ll ll = on_eth0(0x0806);
  ASSERT_EQ(host_bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);
  // Who has 192.168.1.7? Tell 192.168.1.100 (02:4e:4c:42:00:01).
  std::vector<uint8_t> req = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01,
                              0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01,
                              192, 168, 1, 100, 0, 0, 0, 0, 0, 0, 192, 168, 1, 7};
  // Ethernet header and ARP body take 14 + 28 = 42 bytes; zeros pad them to 60, the shortest
  // Ethernet frame without its checksum.
  req.resize(60);
  ASSERT_EQ(host_send(fd, req.data(), req.size(), 0), 60);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  uint8_t r[128];
  ASSERT_EQ(read(fd, r, sizeof r), 60);
  const std::vector<uint8_t> head(r, r + 42);
  // The reply has operation 2 instead of 1, and the neighbour's addresses now stand in the sender
  // fields. Only these 42 bytes are compared, not the padding.
  const std::vector<uint8_t> want = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0x07,
                                     0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 2, 0x02, 0, 0, 0, 0, 0x07,
                                     192, 168, 1, 7, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 192, 168, 1, 100};
  EXPECT_EQ(head, want);
  // One request out and one answer in give 1, not 2.
  EXPECT_EQ(host_raw_frame_count(), 1u);
  EXPECT_EQ(host_close(fd), 0);
  EXPECT_FALSE(host_raw_owns(fd));  // forgotten at once, not at its next check
}

TEST(HostRaw, AClosedPacketSocketsNumberIsNotTakenForIt) {
  test_root();
  int raw = host_socket(AF_PACKET, SOCK_RAW, htons(0x0800));
  ASSERT_GE(raw, 0);
  // Plain close, unlike host_close in the test above, bypasses the host layer, which may still
  // remember the number.
  close(raw);
  // Opened before the peer because the system hands out the lowest free descriptor, here the one
  // just closed.
  int udp = host_socket(AF_INET, SOCK_DGRAM, 0);
  int peer = host_socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in k{};
  k.sin_family = AF_INET;
  k.sin_port = htons(5588);
  k.sin_addr.s_addr = inet_addr("10.1.1.1");
  ASSERT_EQ(host_bind(peer, reinterpret_cast<sockaddr*>(&k), sizeof k), 0);
  EXPECT_EQ(udp, raw);  // the number came back
  EXPECT_EQ(host_sendto(udp, "up", 2, 0, reinterpret_cast<sockaddr*>(&k), sizeof k), 2);
  pollfd p{peer, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 1000), 1);
  // Still zero: the datagram went out by UDP, not as a raw frame.
  EXPECT_EQ(host_raw_frame_count(), 0u);
  close(udp);
  close(peer);
}
