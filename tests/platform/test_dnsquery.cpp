// The resolver against a real DNS server (dnsmasq on the instance's loopback, with names
// and TTLs of this file) and against a peer of the test's own that answers what no server
// would; the decoder and the cache on their own.
//
// The board asks the server 192.0.2.53, which the host maps to 127.<instance>.4.53.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/dnsquery.h"
#include "tests/support/test_root.h"

extern char** environ;

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kServer = 0xC0000235;  // 192.0.2.53, host order
constexpr unsigned kWait = 2000;     // the e-mail sender's time-out

in_addr_t ip(const char* s) { return inet_addr(s); }

std::string loop_addr(int third, int fourth) {
  return "127." + std::to_string(host_instance()) + "." + std::to_string(third) + "." +
         std::to_string(fourth);
}

std::string text(u32 net) {
  char b[INET_ADDRSTRLEN];
  in_addr a{net};
  return inet_ntop(AF_INET, &a, b, sizeof b);
}

void map_server() {
  test_root();
  ASSERT_EQ(host_net_add_map(ip("192.0.2.53"), 32, ip(loop_addr(4, 53).c_str())), 0);
}

// ---- dnsmasq -------------------------------------------------------------------------------

class Dnsmasq : public testing::Test {
 protected:
  void SetUp() override {
    map_server();
    if (geteuid() != 0) GTEST_SKIP() << "the DNS server's port 53 needs root";
    const std::string listen = loop_addr(4, 53);
    std::vector<std::string> args = {
        "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        "--bind-interfaces", "--listen-address=" + listen, "--port=53", "--user=nobody",
        "--group=nogroup", "--pid-file=", "--log-facility=-", "--local=/test/",
        "--host-record=one.test,192.0.2.11,300",
        "--host-record=two.test,192.0.2.21,300", "--host-record=two.test,192.0.2.22,300",
        "--cname=alias.test,two.test,300",
        "--cname=dangling.test,nowhere.test",
        "--host-record=short.test,192.0.2.31,5", "--host-record=short.test,192.0.2.32,5",
        "--host-record=zero.test,192.0.2.41,0", "--host-record=zero.test,192.0.2.42,0",
    };
    for (int i = 1; i <= 6; ++i)
      args.push_back("--host-record=six.test,192.0.2.6" + std::to_string(i) + ",300");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = test_path("/host/dnsmasq.log");
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* bin = access("/usr/sbin/dnsmasq", X_OK) == 0 ? "/usr/sbin/dnsmasq" : "dnsmasq";
    ASSERT_EQ(posix_spawnp(&pid_, bin, &fa, nullptr, argv.data(), environ), 0)
        << "dnsmasq missing (tools/setup.sh)";
    posix_spawn_file_actions_destroy(&fa);
    // Up when the kernel lists its port; 5 s at most. (A probe that binds the port itself
    // would hold it for a moment, and dnsmasq binding then fails.)
    char bound[32];
    snprintf(bound, sizeof bound, " %08X:0035 ", ip(listen.c_str()));
    for (int i = 0; i < 500; ++i) {
      std::ifstream udp("/proc/net/udp");
      const std::string table((std::istreambuf_iterator<char>(udp)), std::istreambuf_iterator<char>());
      if (table.find(bound) != std::string::npos) return;
      int status;
      ASSERT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "dnsmasq ended: " << test_read("/host/dnsmasq.log");
      usleep(10000);
    }
    FAIL() << "dnsmasq did not start: " << test_read("/host/dnsmasq.log");
  }
  void TearDown() override { stop(); }

  // SIGTERM, then SIGKILL after 2 s.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

  pid_t pid_ = 0;
};

}  // namespace

TEST_F(Dnsmasq, ResolvesThenAnswersFromTheCacheInTurn) {
  dns_answer a{};
  ASSERT_EQ(dnsquery(kServer, "two.test", 0, kWait, &a, 1), 2);
  const std::string first = text(a.addr);
  EXPECT_TRUE(first == "192.0.2.21" || first == "192.0.2.22") << first;
  EXPECT_GE(a.ttl, 299u);
  EXPECT_LE(a.ttl, 300u);
  ASSERT_EQ(dnsquery(kServer, "one.test", 0, kWait, &a, 1), 1);
  EXPECT_EQ(text(a.addr), "192.0.2.11");

  stop();  // from here on only the cache can answer
  std::string seen[4];
  for (auto& s : seen) {
    ASSERT_EQ(dnsquery(kServer, "two.test", 0, 200, &a, 1), 1);
    s = text(a.addr);
  }
  EXPECT_NE(seen[0], first);  // the other address first, then in turn
  EXPECT_EQ(seen[1], first);
  EXPECT_EQ(seen[2], seen[0]);
  EXPECT_EQ(seen[3], first);
  EXPECT_EQ(dnsquery(kServer, "one.test", 0, 200, &a, 1), 1);
  EXPECT_EQ(dnsquery(kServer, "other.test", 0, 200, &a, 1), DNS_ERR_TIMEOUT);
}

TEST_F(Dnsmasq, FollowsAliasesAndKeepsFourAddresses) {
  dns_answer a{};
  ASSERT_EQ(dnsquery(kServer, "alias.test", 0, kWait, &a, 1), 2);
  const std::string got = text(a.addr);
  EXPECT_TRUE(got == "192.0.2.21" || got == "192.0.2.22") << got;
  EXPECT_EQ(dnsquery(kServer, "six.test", 0, kWait, &a, 1), 4);
  EXPECT_EQ(dnsquery(kServer, "nosuch.test", 0, kWait, &a, 1), DNS_ERR_RCODE);
  // A CNAME whose target has no address is no answer: the call waits on to its time-out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dnsquery(kServer, "dangling.test", 0, 300, &a, 1), DNS_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST_F(Dnsmasq, EntriesExpireByTheirTimeToLive) {
  dns_answer a{};
  ASSERT_EQ(dnsquery(kServer, "short.test", 0, kWait, &a, 1), 2);
  EXPECT_LE(a.ttl, 5u);
  EXPECT_EQ(dnsquery(kServer, "short.test", 0, kWait, &a, 1), 1);  // cached
  timeval now;
  host_gettimeofday(&now);
  now.tv_sec += 6;  // the board's clock only: the host keeps an offset
  host_settimeofday(&now);
  EXPECT_EQ(dnsquery(kServer, "short.test", 0, kWait, &a, 1), 2);  // asked again

  // TTL 0: expired before it could be read back, yet the caller gets its address.
  a = {};
  ASSERT_EQ(dnsquery(kServer, "zero.test", 0, kWait, &a, 1), 2);
  EXPECT_EQ(a.ttl, 0u);
  const std::string got = text(a.addr);
  EXPECT_TRUE(got == "192.0.2.41" || got == "192.0.2.42") << got;
  EXPECT_EQ(dnsquery(kServer, "zero.test", 0, kWait, &a, 1), 2);  // nothing was cached
}

// ---- a peer of our own -----------------------------------------------------------------------

namespace {

// A socket at a board-view address (mapped into the instance's loopback) on port 53.
int peer_socket(const char* board, int third, int fourth) {
  if (std::string(board) != "192.0.2.53") {
    EXPECT_EQ(host_net_add_map(ip(board), 32, ip(loop_addr(third, fourth).c_str())), 0);
  }
  int fd = host_socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = ip(board);
  EXPECT_EQ(host_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Waits up to 2 s for the board's query; its bytes and where it came from.
Bytes take_query(int fd, sockaddr_in* from) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return {};
  Bytes b(DNS_MSG_MAX);
  socklen_t l = sizeof *from;
  ssize_t n = host_recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(from), &l);
  b.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b;
}

void send_to(int fd, const Bytes& m, const sockaddr_in& to) {
  ASSERT_EQ(host_sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(m.size()));
}

// The answer to `query` with one A record for its name.
Bytes answer_a(const Bytes& query, u8 last_octet) {
  Bytes m = query;
  m[2] = 0x81, m[3] = 0x80;  // response, recursion desired and available
  m[7] = 1;                  // one answer
  const Bytes rr = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, last_octet};
  m.insert(m.end(), rr.begin(), rr.end());
  return m;
}

struct FakeClock {
  static inline std::atomic<uint64_t> offset{0};
  static uint64_t now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count()) + offset;
  }
  static void sleep(uint64_t us) { offset += us; }
};

}  // namespace

class DnsPeer : public testing::Test {
 protected:
  void SetUp() override {
    map_server();
    if (geteuid() != 0) GTEST_SKIP() << "the DNS server's port 53 needs root";
  }
};

TEST_F(DnsPeer, OnlyTheServersAnswerToThisQueryCounts) {
  int server = peer_socket("192.0.2.53", 4, 53);
  int stranger = peer_socket("192.0.2.99", 4, 99);
  dns_answer a{};
  auto result =
      std::async(std::launch::async, [&] { return dnsquery(kServer, "mail.test", 0, kWait, &a, 1); });
  sockaddr_in board{};
  Bytes q = take_query(server, &board);
  ASSERT_GT(q.size(), 12u);
  Bytes wrong_id = answer_a(q, 1);
  wrong_id[1] ^= 0x5A;
  Bytes not_response = answer_a(q, 2);
  not_response[2] &= 0x7F;
  send_to(server, wrong_id, board);
  send_to(stranger, answer_a(q, 3), board);  // right id, other source
  send_to(server, not_response, board);
  send_to(server, answer_a(q, 4), board);
  ASSERT_EQ(result.get(), 1);
  EXPECT_EQ(text(a.addr), "192.0.2.4");
  EXPECT_GE(a.ttl, 59u);  // what is left of 60 s
  EXPECT_LE(a.ttl, 60u);
  close(server);
  close(stranger);
}

TEST_F(DnsPeer, SendOnlySendsTheQueryAndSleepsASecond) {
  static const host_clock_ops clock{FakeClock::now, FakeClock::sleep};
  host_set_clock(&clock);
  int server = peer_socket("192.0.2.53", 4, 53);
  dns_answer a{};
  EXPECT_EQ(dnsquery(kServer, "mail.example.com", 1, kWait, &a, 1), 0);
  EXPECT_EQ(FakeClock::offset, 1000000u);
  sockaddr_in board{};
  Bytes q = take_query(server, &board);
  const Bytes body = {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,                     // flags, counts
                      4, 'm', 'a', 'i', 'l', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                      3, 'c', 'o', 'm', 0, 0, 1, 0, 1};                          // A, IN
  ASSERT_EQ(q.size(), 2 + body.size());
  EXPECT_EQ(Bytes(q.begin() + 2, q.end()), body);
  EXPECT_NE(q[0] << 8 | q[1], 0);
  host_set_clock(nullptr);
  close(server);
}

// ---- the decoder ---------------------------------------------------------------------------

namespace {

// A response header with id 0x1234, the given flags' low byte (RCODE) and counts.
Bytes header(u8 rcode, u8 questions, u8 answers) {
  return {0x12, 0x34, 0x81, static_cast<u8>(0x80 | rcode), 0, questions, 0, answers, 0, 0, 0, 0};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes patched(Bytes m, size_t at, u8 v) {
  m[at] = v;
  return m;
}

const Bytes kQuestion = {4, 'm', 'a', 'i', 'l', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};  // at 12

Bytes a_record(Bytes owner, u8 last, u32 ttl = 60) {
  return cat({owner, {0, 1, 0, 1, static_cast<u8>(ttl >> 24), static_cast<u8>(ttl >> 16),
                      static_cast<u8>(ttl >> 8), static_cast<u8>(ttl), 0, 4, 10, 0, 0, last}});
}

}  // namespace

TEST(DnsDecoder, AnswersGoodAndHostile) {
  const Bytes to_q = {0xc0, 0x0c};  // pointer to the question's name
  // "mail.test" is an alias of "web.test" (its target's name at 12 + 15 + 12).
  const Bytes cname_rr = cat({to_q, {0, 5, 0, 1, 0, 0, 0, 60, 0, 6, 3, 'w', 'e', 'b', 0xc0, 0x11}});
  const Bytes web = {0xc0, 0x27};
  Bytes six;
  for (u8 i = 1; i <= 6; ++i) six = cat({six, a_record(to_q, i)});
  Bytes label64 = {64};
  label64.insert(label64.end(), 64, 'x');
  label64.push_back(0);
  // A response to the question "mail.test" with the given RCODE, answer count and records.
  auto answer = [](u8 rcode, u8 count, std::initializer_list<Bytes> records) {
    Bytes m = cat({header(rcode, 1, count), kQuestion});
    for (const Bytes& r : records) m = cat({m, r});
    return m;
  };
  const Bytes one = answer(0, 1, {a_record(to_q, 7)});
  struct Case {
    const char* what;
    Bytes msg;
    int want;
    u8 first;  // last octet of the first address found
  } cases[] = {
      {"one address", one, 1, 7},
      {"six addresses, four kept", answer(0, 6, {six}), 4, 1},
      {"alias then its address", answer(0, 2, {cname_rr, a_record(web, 9)}), 1, 9},
      {"alias only", answer(0, 1, {cname_rr}), 0, 0},
      {"address of another name", answer(0, 1, {a_record({2, 'm', 'x', 0xc0, 0x11}, 9)}), 0, 0},
      {"server error for the name", answer(3, 0, {}), DNS_ERR_RCODE, 0},
      {"other id", patched(one, 1, 0x35), -1, 0},
      {"query, not response", patched(one, 2, 0x01), -1, 0},
      {"short header", {0x12, 0x34, 0x81}, -1, 0},
      {"question's pointer to itself", cat({header(0, 1, 0), {0xc0, 0x0c}}), DNS_ERR_QUESTION, 0},
      {"question cut short", cat({header(0, 1, 0), {4, 'm', 'a', 'i', 'l', 0, 0}}), -1, 0},
      {"owner pointer loop", answer(0, 1, {{0xc0, 0x1b}}), DNS_ERR_RECORD, 0},
      {"owner label of 64", answer(0, 1, {a_record(label64, 7)}), DNS_ERR_RECORD, 0},
      {"owner label holding a NUL", answer(0, 1, {a_record({4, 'm', 'a', 0, 'l', 0xc0, 0x11}, 7)}),
       DNS_ERR_RECORD, 0},
      {"pointer past the end", answer(0, 1, {a_record({0xc1, 0xff}, 7)}), DNS_ERR_RECORD, 0},
      {"more records than sent", answer(0, 3, {a_record(to_q, 7)}), DNS_ERR_RECORD, 0},
      {"second record cut short", answer(0, 2, {a_record(to_q, 7), {0xc0, 0x0c, 0, 1, 0}}), 1, 7},
      {"address data cut short", answer(0, 1, {{0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10}}), 0, 0},
  };
  for (const Case& c : cases) {
    dns_answer found[DNS_MAX_ADDR] = {};
    EXPECT_EQ(dns_parse_answer(c.msg, 0x1234, "mail.test", found), c.want) << c.what;
    if (c.want > 0) {
      EXPECT_EQ(text(found[0].addr), "10.0.0." + std::to_string(c.first)) << c.what;
    }
  }
  // A TTL with its top bit set counts as 0.
  dns_answer found[DNS_MAX_ADDR] = {};
  ASSERT_EQ(dns_parse_answer(answer(0, 1, {a_record(to_q, 7, 0x80000001u)}), 0x1234, "MAIL.test", found),
            1);  // names compare without case
  EXPECT_EQ(found[0].ttl, 0u);
}

TEST(DnsDecoder, NamesAreBoundedAndCountTheirBytes) {
  // "a.b" at 0, then "c" + pointer to 0 at 5.
  const Bytes m = {1, 'a', 1, 'b', 0, 1, 'c', 0xc0, 0x00};
  char out[DNS_NAME_MAX];
  size_t len = sizeof out;
  EXPECT_EQ(dns_copy_name(m, 0, out, &len), 5);
  EXPECT_STREQ(out, "a.b");
  len = sizeof out;
  EXPECT_EQ(dns_copy_name(m, 5, out, &len), 4);  // "c", then the pointer's 2 bytes
  EXPECT_STREQ(out, "c.a.b");
  EXPECT_EQ(len, 5u);
  len = 4;  // "a.b" and its NUL fit exactly; "c.a.b" does not
  EXPECT_EQ(dns_copy_name(m, 0, out, &len), 5);
  len = 4;
  EXPECT_EQ(dns_copy_name(m, 5, out, &len), -1);

  // 255 characters fit the name buffer, 256 do not.
  auto name_of = [](std::initializer_list<int> labels) {
    Bytes b;
    for (int l : labels) {
      b.push_back(static_cast<u8>(l));
      b.insert(b.end(), static_cast<size_t>(l), 'x');
    }
    b.push_back(0);
    return b;
  };
  len = sizeof out;
  EXPECT_EQ(dns_copy_name(name_of({63, 63, 63, 63}), 0, out, &len), 257);
  EXPECT_EQ(len, 255u);
  len = sizeof out;
  EXPECT_EQ(dns_copy_name(name_of({63, 63, 63, 62, 1}), 0, out, &len), -1);
  // Two pointers that point at each other.
  len = sizeof out;
  EXPECT_EQ(dns_copy_name(Bytes{0xc0, 0x02, 0xc0, 0x00}, 0, out, &len), -1);
}

TEST(DnsQuery, BuildsQueriesOnlyForEncodableNames) {
  u8 buf[DNS_MSG_MAX];
  ASSERT_EQ(dns_makequery(0xBEEF, buf, sizeof buf, "mail.example.com."), 34);  // trailing dot
  EXPECT_EQ(buf[0], 0xBE);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(buf[29], 0);  // the name ends once
  const std::string label64(64, 'x');
  for (const char* bad : {"", "a..b", ".a", label64.c_str()})
    EXPECT_EQ(dns_makequery(1, buf, sizeof buf, bad), 0) << bad;
  EXPECT_EQ(dns_makequery(1, buf, 20, "mail.example.com"), 0);  // does not fit
  test_root();
  EXPECT_EQ(dnsquery(kServer, "", 0, 100, nullptr, 0), DNS_ERR_QUERY);
}

TEST(DnsQuery, TransactionIdsAreNotACounter) {
  int steps = 0;
  u16 prev = dns_gettid();
  for (int i = 0; i < 1000; ++i) {
    u16 id = dns_gettid();
    ASSERT_NE(id, 0);
    if (id == static_cast<u16>(prev + 1)) ++steps;
    prev = id;
  }
  EXPECT_LT(steps, 10);
}

// ---- the cache -----------------------------------------------------------------------------

TEST(DnsCache, HandsOutLiveAddressesInTurnAndReplacesEntries) {
  test_root();
  const dns_answer three[3] = {{100, ip("10.0.0.1")}, {1, ip("10.0.0.2")}, {100, ip("10.0.0.3")}};
  dns_cache_write("host.test", three, 3);
  dns_answer a{};
  std::string order;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dns_cache_read("host.test", &a, 1), 1);
    order += text(a.addr).substr(7) + " ";
  }
  EXPECT_EQ(order, "1 2 3 ");
  timeval now;
  host_gettimeofday(&now);
  now.tv_sec += 2;  // 10.0.0.2 has expired, the entry has not
  host_settimeofday(&now);
  order.clear();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(dns_cache_read("host.test", &a, 1), 1);
    order += text(a.addr).substr(7) + " ";
    EXPECT_LE(a.ttl, 98u);
  }
  EXPECT_EQ(order, "1 3 1 3 ");

  const dns_answer one = {50, ip("10.0.0.9")};
  dns_cache_write("host.test", &one, 1);  // replaces, uses start again
  ASSERT_EQ(dns_cache_read("host.test", &a, 1), 1);
  EXPECT_EQ(text(a.addr), "10.0.0.9");
  EXPECT_EQ(dns_cache_read("other.test", &a, 1), 0);
  dns_cache_write("none.test", &one, 0);
  EXPECT_EQ(dns_cache_read("none.test", &a, 1), 0);
}
