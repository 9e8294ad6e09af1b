// The TFTP client against the CRC-variant peer (tftppeer), Debian's TFTP server for plain
// reads, and a scripted server socket where packets must be placed exactly (stray and
// foreign packets, block numbers that wrap, the silent server under a fast clock).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/test_root.h"
#include "tests/transfer/peers.h"
#include "transfer/tftp.h"

namespace {

constexpr u32 kKebo = 0x0A010101;  // 10.1.1.1, the main control module

std::string pattern(size_t n) {  // tftppeer's --bytes pattern
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

struct Fetched {
  std::string data;
  std::vector<int> reads;  // what each read returned
  u32 status = 0;
};

// Reads until a read returns 0; with the CRC variant it then tells the upgrade is done.
Fetched fetch(const char* name, bool crc) {
  Fetched f;
  tftp_context* c = TftpOpen(kKebo, name);
  if (c == nullptr) return f;
  std::vector<u8> buf(2048);
  for (;;) {
    int n = crc ? TftpReadWithCRC(c, buf.data(), 2048) : TftpRead(c, buf.data(), 2048);
    f.reads.push_back(n);
    if (n == 0) break;
    f.data.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  }
  f.status = TftpStatus(c);
  if (crc && f.status >> 16 == TFTP_LAST_BLOCK) TftpUpgradeOK(c);
  TftpClose(c);
  return f;
}

class Tftp : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    if (getuid() != 0) GTEST_SKIP() << "port 69 needs root";
  }
};

TEST(TftpCrc, KnownAnswerAndChaining) {
  const u8 abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(EccCrc32(0, abc, 3), 0x2C17398Cu);
  EXPECT_EQ(EccCrc32(EccCrc32(0, abc, 2), abc + 2, 1), 0x2C17398Cu);
}

TEST(TftpOpenArgs, RefusesWhatCannotBeAsked) {
  test_root();
  const std::string longest(TFTP_NAME_MAX, 'a'), too_long(TFTP_NAME_MAX + 1, 'a');
  EXPECT_EQ(TftpOpen(kKebo, nullptr), nullptr);
  EXPECT_EQ(TftpOpen(kKebo, ""), nullptr);
  EXPECT_EQ(TftpOpen(kKebo, too_long.c_str()), nullptr);
  EXPECT_EQ(TftpOpen(0, "img"), nullptr);
  EXPECT_EQ(TftpOpen(0xFFFFFFFF, "img"), nullptr);
  tftp_context* c = TftpOpen(kKebo, longest.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->req_len, TFTP_NAME_MAX + 9);
  u8 buf[0x10000];
  EXPECT_EQ(TftpRead(c, buf, 1500), 0);  // buffer sizes outside (1500, 0xFFFF)
  EXPECT_EQ(TftpReadWithCRC(c, buf, 0xFFFF), 0);
  EXPECT_EQ(TftpStatus(c) >> 16, TFTP_REQ_SENT);
  TftpClose(c);
  EXPECT_EQ(TftpStatus(nullptr), 0u);
}

struct PeerCase {
  const char* name;
  std::vector<std::string> switches;
  size_t bytes;
  u32 status;  // after the last read
  void (*check)(const Fetched&, const std::string& log);
};

// One fetch from the CRC-variant peer, bounded by the peer's own time limit. The cases
// count the packets of a block, so the peer resends only after 2 s without an answer (a
// loaded machine can hold the client that long), and keeps trying for 30 s, as long as
// the client waits for a block; it hears the upgrade-done packets for 2 s.
void fetch_from_peer(const PeerCase& c, int max_seconds) {
  SCOPED_TRACE(c.name);
  const std::string log = test_path("/tmp/peer.log");
  unlink(log.c_str());
  std::vector<std::string> argv{kPython, tool("tftppeer/tftppeer.py"), "--addr", kebo_loop(1),
                                "--log", log, "--resend", "2", "--tries", "15", "--linger", "2",
                                "--bytes", std::to_string(c.bytes), "--max-seconds", std::to_string(max_seconds),
                                "--transfers", "1"};
  argv.insert(argv.end(), c.switches.begin(), c.switches.end());
  PeerProcess peer;
  ASSERT_TRUE(peer.start(argv));
  ASSERT_EQ(peer.first_line(10000), "ready 69");
  const Fetched f = fetch("img", true);
  EXPECT_EQ(f.status, c.status);
  if (c.status >> 16 == TFTP_LAST_BLOCK) {
    EXPECT_TRUE(f.data == pattern(c.bytes));
  }
  EXPECT_TRUE(peer.wait_end(10000));
  c.check(f, read_file(log));
}

TEST_F(Tftp, CrcVariantAgainstThePeer) {
  const PeerCase cases[] = {
      {"an image, then the upgrade-done packets", {}, 1300, TFTP_LAST_BLOCK << 16,
       [](const Fetched&, const std::string& log) {
         EXPECT_EQ(count_lines(log, "rx DONE 0 6 "), 5);
       }},
      {"a bad CRC is not acknowledged, then recovers", {"--bad-crc", "2"}, 1300,
       TFTP_LAST_BLOCK << 16,
       [](const Fetched&, const std::string& log) {
         EXPECT_EQ(count_lines(log, "tx DATA 2 "), 2);
         EXPECT_EQ(count_lines(log, "rx ACK 2 "), 1);
       }},
      {"a duplicate is acknowledged again", {"--dup", "1"}, 1300, TFTP_LAST_BLOCK << 16,
       [](const Fetched&, const std::string& log) {
         EXPECT_EQ(count_lines(log, "rx ACK 1 "), 2);
       }},
      {"a multiple of 512 ends with an empty block", {}, 1024, TFTP_LAST_BLOCK << 16,
       [](const Fetched& f, const std::string& log) {
         EXPECT_EQ(f.reads, (std::vector<int>{512, 512, 0}));
         EXPECT_EQ(count_lines(log, "tx DATA 3 8 "), 1);
       }},
      {"file not found", {"--error1"}, 0, TFTP_FAILED << 16 | 1,
       [](const Fetched& f, const std::string&) { EXPECT_EQ(f.reads, std::vector<int>{0}); }},
  };
  for (const PeerCase& c : cases) fetch_from_peer(c, 100);
}

// 65537 lock-step exchanges: on a loaded machine each waits for two processes to be
// scheduled, so the peer is given up to 250 s (the tests' bound is 300).
TEST_F(Tftp, MoreThan65535BlocksFromThePeer) {
  fetch_from_peer({"more than 65535 blocks", {}, 65536 * 512 + 100, TFTP_LAST_BLOCK << 16,
                   [](const Fetched&, const std::string& log) {
                     EXPECT_EQ(count_lines(log, "tx DATA 0 520 "), 1);  // block 65535 is followed by 0
                     EXPECT_EQ(count_lines(log, "rx ACK 1 "), 2);
                   }},
                  250);
}

TEST_F(Tftp, PlainReadsFromDebiansServer) {
  ServedDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string image(3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 5);
  dir.put("img", image);
  dir.put("even", pattern(1536));
  PeerProcess server;
  ASSERT_TRUE(server.start({"/usr/sbin/in.tftpd", "-L", "-a", kebo_loop(1) + ":69", "-s",
                            dir.path}));
  for (int i = 0; i < 500 && !udp_bound(kebo_loop(1), 69); ++i) usleep(10000);
  ASSERT_TRUE(udp_bound(kebo_loop(1), 69));

  Fetched f = fetch("img", false);
  EXPECT_EQ(f.status, TFTP_LAST_BLOCK << 16);
  EXPECT_TRUE(f.data == image);
  f = fetch("even", false);
  EXPECT_EQ(f.reads, (std::vector<int>{512, 512, 512, 0}));
  EXPECT_TRUE(f.data == pattern(1536));
  f = fetch("missing", false);
  EXPECT_EQ(f.status, TFTP_FAILED << 16 | 1);
}

// ---- a scripted server ---------------------------------------------------------------

int udp_at(const std::string& addr, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u16>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string data_pkt(u16 block, const std::string& payload, bool good_crc = true) {
  const u32 crc = EccCrc32(0, reinterpret_cast<const u8*>(payload.data()), payload.size()) ^
                  (good_crc ? 0 : 1);
  std::string p = {0, 3, static_cast<char>(block >> 8), static_cast<char>(block),
                   static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                   static_cast<char>(crc >> 8), static_cast<char>(crc)};
  return p + payload;
}

void send_to(int fd, const sockaddr_in& to, const std::string& p) {
  sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The packets waiting at fd, each as a string.
std::vector<std::string> drain(int fd, sockaddr_in* from = nullptr) {
  std::vector<std::string> got;
  char b[2048];
  socklen_t len = sizeof(sockaddr_in);
  ssize_t n;
  while ((n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(from), &len)) >= 0)
    got.emplace_back(b, static_cast<size_t>(n));
  return got;
}

std::string ack(u16 block) { return {0, 4, static_cast<char>(block >> 8), static_cast<char>(block)}; }

struct Scripted : Tftp {
  int listen = -1, xfer = -1, other = -1, foreign = -1;
  sockaddr_in client{};
  tftp_context* ctx = nullptr;
  void SetUp() override {
    Tftp::SetUp();
    if (IsSkipped()) return;
    listen = udp_at(kebo_loop(1), 69);
    xfer = udp_at(kebo_loop(1), 0);    // the server's transfer port
    other = udp_at(kebo_loop(1), 0);   // another port of the server's address
    foreign = udp_at(kebo_loop(2), 0); // another host (10.1.1.2)
    ASSERT_GE(listen, 0);
    ctx = TftpOpen(kKebo, "img");
    ASSERT_NE(ctx, nullptr);
    usleep(20000);
    ASSERT_EQ(drain(listen, &client).size(), 1u);
  }
  void TearDown() override {
    TftpClose(ctx);
    for (int fd : {listen, xfer, other, foreign})
      if (fd >= 0) close(fd);
  }
  int read(std::string* out) {
    std::vector<u8> b(2048);
    int n = TftpReadWithCRC(ctx, b.data(), 2048);
    out->assign(reinterpret_cast<char*>(b.data()), n > 0 ? static_cast<size_t>(n) : 0);
    return n;
  }
};

TEST_F(Scripted, StrayPacketsAreDroppedAndTheTransferPortFollowed) {
  const std::string p1 = pattern(512), p2 = "last";
  send_to(foreign, client, data_pkt(1, "from elsewhere"));
  send_to(xfer, client, std::string("\0\3\0", 3));               // short
  send_to(xfer, client, data_pkt(1, std::string(600, 'x')));     // more than a block
  send_to(xfer, client, std::string("\0\x09\0\1\0\0\0\0", 8));    // no such opcode
  send_to(xfer, client, data_pkt(1, p1, false));                  // bad CRC
  send_to(xfer, client, data_pkt(1, p1));
  std::string got;
  EXPECT_EQ(read(&got), 512);
  EXPECT_TRUE(got == p1);
  EXPECT_EQ(drain(xfer), std::vector<std::string>{ack(1)});      // to the transfer port

  send_to(other, client, data_pkt(2, "other port"));
  send_to(xfer, client, data_pkt(3, "ahead"));
  send_to(xfer, client, data_pkt(2, p2));
  EXPECT_EQ(read(&got), 4);
  EXPECT_EQ(got, p2);
  EXPECT_EQ(TftpStatus(ctx), TFTP_LAST_BLOCK << 16);
  EXPECT_EQ(drain(xfer), std::vector<std::string>{ack(2)});
  EXPECT_TRUE(drain(other).empty());
  EXPECT_TRUE(drain(foreign).empty());
  EXPECT_EQ(read(&got), 0);  // after the last block
}

TEST_F(Scripted, BlockNumbersCountModulo65536) {
  ctx->expected = 65535;
  send_to(xfer, client, data_pkt(65535, pattern(512)));
  std::string got;
  EXPECT_EQ(read(&got), 512);
  send_to(xfer, client, data_pkt(0, pattern(512)));
  EXPECT_EQ(read(&got), 512);
  // 32767 behind is still a duplicate, acknowledged again once the line is quiet.
  send_to(xfer, client, data_pkt(static_cast<u16>(1 - 32767), pattern(10)));
  send_to(xfer, client, data_pkt(static_cast<u16>(1 + 32768), pattern(10)));  // ahead
  usleep(1000);
  std::thread later([&] {
    usleep(100000);
    send_to(xfer, client, data_pkt(1, "end"));
  });
  EXPECT_EQ(read(&got), 3);
  later.join();
  EXPECT_EQ(ctx->expected, 65538u);
  const auto acks = drain(xfer);
  EXPECT_EQ(acks, (std::vector<std::string>{ack(65535), ack(0), ack(static_cast<u16>(1 - 32767)),
                                            ack(1)}));
}

// A clock that only moves when the client sleeps; each sleep also collects what reached
// the scripted server, stamped with the time of that sleep.
struct Stamped {
  uint64_t at;
  std::string pkt;
};
uint64_t g_now;
int g_listen = -1;
std::vector<Stamped> g_seen;
uint64_t now_usec() { return g_now; }
void sleep_usec(uint64_t us) {
  for (auto& p : drain(g_listen)) g_seen.push_back({g_now, p});
  g_now += us;
}
const host_clock_ops kFastClock{now_usec, sleep_usec};

TEST_F(Scripted, SilentServerGetsThreeResendsThenAnError) {
  g_now = 1000000000;
  g_listen = listen;
  g_seen.clear();
  host_set_clock(&kFastClock);
  std::string got;
  EXPECT_EQ(read(&got), 0);
  host_set_clock(nullptr);
  for (auto& p : drain(listen)) g_seen.push_back({g_now, p});
  EXPECT_EQ(TftpStatus(ctx), TFTP_FAILED << 16 | TFTP_ERR_TIMEOUT);
  ASSERT_EQ(g_seen.size(), 4u);  // 3 requests again and the ERROR; the first went at open
  const uint64_t start = 1000000000;
  const double want[] = {7.5, 15, 22.5, 30};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(g_seen[i].at - start) / 1e6, want[i], 0.03);
    EXPECT_EQ(g_seen[i].pkt[1], i < 3 ? 1 : 5);
  }
  EXPECT_EQ(g_seen[3].pkt, std::string("\0\5\0\0\0\0", 6));
  EXPECT_EQ(ctx->req_count, 4u);
}

}  // namespace
