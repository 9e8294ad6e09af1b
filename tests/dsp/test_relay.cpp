// Relay set-up: the ranges and the 64 registrations the driver is given, the channel
// records, and that the relay sockets carry nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/socket.h>

#include "dsp/channel/dspboard.h"
#include "dsp/channel/relay.h"
#include "host/host_dev.h"
#include "link/linkapp.h"
#include "dsp/hostlib/dapi.h"
#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu.h"

namespace {

constexpr u32 kBoard = 0xC0A80164;  // 192.168.1.100

}  // namespace

TEST(Relay, StartUpDeclaresTheRangesAndRegistersEightSocketsPerChannel) {
  test_root();
  g_local_ip = htonl(kBoard);
  g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR | O_NONBLOCK);
  ASSERT_GE(g_fdIpFilter, 0);
  EXPECT_EQ(csp_initRelay(8), 0);

  const host_netc_relays_t r = host_netc_relays();
  EXPECT_EQ(r.init.count, 2u);
  EXPECT_EQ(r.init.range[0].addr, 0x10000001u);
  EXPECT_EQ(r.init.range[0].first, 50000);
  EXPECT_EQ(r.init.range[0].last, 50031);
  EXPECT_EQ(r.init.range[1].addr, kBoard);
  EXPECT_EQ(r.init.range[1].first, 8002);
  EXPECT_EQ(r.init.range[1].last, 8033);

  ASSERT_EQ(r.socks, 64);
  // Channel 7: the DSP side (RTP, RTCP of stream 0, then stream 1), then the network side.
  struct Want {
    u32 addr;
    u16 port;
    u32 kind;
  } want[8] = {
      {0x10000001, 50028, 0}, {0x10000001, 50029, 16}, {0x10000001, 50030, 0}, {0x10000001, 50031, 16},
      {kBoard, 8030, 0},      {kBoard, 8031, 16},      {kBoard, 8032, 0},      {kBoard, 8033, 16},
  };
  const DspInfo* d = va_getDspInfo(7);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 8; ++i) {
    const host_netc_relay_sock& s = r.sock[56 + i];
    EXPECT_EQ(s.addr, want[i].addr) << i;
    EXPECT_EQ(s.port, want[i].port) << i;
    EXPECT_EQ(s.kind, want[i].kind) << i;
    EXPECT_EQ(s.mac_len, 6) << i;
    EXPECT_EQ(s.mac[5], 1) << i;
    EXPECT_EQ(s.fd, i < 4 ? d->dsp[i].fd : d->net[i - 4]) << i;
  }
  EXPECT_EQ(d->ch, 7);
  EXPECT_EQ(d->state, 4);
  EXPECT_EQ(d->flags & 0x11, 0x01);
  EXPECT_EQ(d->peer[2], -1);
  EXPECT_EQ(g_stRelayMC[7].fd, -1);
  EXPECT_EQ(va_getDspInfo(8), nullptr);

  // 64 distinct open UDP sockets that were never bound nor sent on: a send would have
  // bound each to a port of its own.
  std::set<int> fds;
  for (int i = 0; i < r.socks; ++i) {
    const int fd = r.sock[i].fd;
    fds.insert(fd);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0) << fd;
    EXPECT_EQ(local.sin_port, 0) << fd;
  }
  EXPECT_EQ(fds.size(), 64u);
}

TEST(Relay, ConsoleDumpListsTheRegisteredSockets) {
  test_root();
  g_local_ip = htonl(kBoard);
  g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR | O_NONBLOCK);
  csp_initRelay(1);
  static char req[12300];
  u32 words[2] = {0, 12288};
  memcpy(req, words, sizeof words);
  ASSERT_EQ(host_dev_ioctl(g_fdIpFilter, HOST_NETC_RELAY_DUMP, req), 0);
  memcpy(words, req, sizeof words);
  const std::string text(req + 8, words[1]);
  EXPECT_NE(text.find("rtcp 16.0.0.1:50001\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("rtp 192.168.1.100:8004\r\n"), std::string::npos) << text;
  // Cut to the room it is given.
  words[1] = 10;
  memcpy(req, words, sizeof words);
  ASSERT_EQ(host_dev_ioctl(g_fdIpFilter, HOST_NETC_RELAY_DUMP, req), 0);
  memcpy(words, req, sizeof words);
  EXPECT_EQ(words[1], 10u);
}

TEST(Relay, StartUpWithoutTheDriverSaysSoAndSkipsTheRelays) {
  test_root();
  test_write("/host/hardware", "board_kind=1\nnetc_absent=1\n");
  dspemu::Emu emu;  // the DSP answers: the start-up goes on to its end
  dspemu::Options o;
  o.root = test_root();
  ASSERT_EQ(emu.start(o), 0);
  testing::internal::CaptureStdout();
  Dapi_Init_Dev();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("VAINIT : dev(ipfilter) open fail!\r\n"), std::string::npos);
  DAPI_Close();
  emu.stop();
  EXPECT_EQ(g_fdIpFilter, -1);
  EXPECT_EQ(host_netc_relays().socks, 0);
  EXPECT_EQ(g_tblDspInfo[0].state, 0);
}
