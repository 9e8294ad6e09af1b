// The remote console's pieces: the 10 ms clock across its wrap, the login line reader on
// a socket line (its minute on the steady clock), the one-client rule of the listener, and
// a take-over that ends only a client without the password.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "console/commline.h"
#include "console/lmon.h"
#include "host/host_net.h"
#include "platform/vmdata.h"
#include "tests/support/test_console.h"

namespace {

// Sets the clock so that lm_gettimeby10ms gives `ticks`.
void clock_at(i32 ticks) {
  JumpClock::now = static_cast<uint64_t>(static_cast<u32>(ticks)) * 10000u + 0x100000000ull * 10000u;
}

std::string drain(int fd) {
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

// A fresh root's console with a client's line on one end of a socket pair (sv[1] is the
// client's end); the line's number.
int login_line(int sv[2]) {
  test_root();
  COMM_Initialize();
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  return lm_MakeNewLine(sv[0]);
}

}  // namespace

TEST(LmonClock, TimeOutsHoldAcrossTheWrapOfTheTenMillisecondClock) {
  test_root();
  JumpClock::install(0, 0);
  struct Case {
    i32 start, span, now;
    int past;
  } cases[] = {
      {1000, 100, 1050, 0},
      {1000, 100, 1101, 1},
      {INT_MAX - 100, 50, INT_MIN + 5, 1},  // the clock wrapped, the end did not
      {INT_MAX - 10, 100, INT_MAX - 5, 0},  // the end wrapped, the clock not yet: not past
      {INT_MAX - 10, 100, INT_MIN + 95, 1},
      {-5, 10, 3, 0},
      {-5, 10, 6, 1},
  };
  for (const auto& c : cases) {
    clock_at(c.now);
    ASSERT_EQ(lm_gettimeby10ms(), c.now);
    EXPECT_EQ(lm_CheckTimeOut(c.start, c.span), c.past) << c.start << " " << c.span << " " << c.now;
    EXPECT_EQ(par_checktimeout(c.start, c.span), c.past);
  }
  EXPECT_EQ(par_checktimeout(0, -1), 0);  // no time-out at all
  host_set_clock(nullptr);
}

TEST(LmonLogin, TheLoginReaderMasksLowerCasesAndTimesOutAfterAMinute) {
  int sv[2];
  const int line = login_line(sv);
  ASSERT_EQ(line, 2);
  static ParArgs a;

  const std::string keys = "Ab\b C\r\n";
  ASSERT_EQ(write(sv[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ASSERT_EQ(lm_GetArguments(line, 1, 1, &a), 0);
  EXPECT_EQ(a.argc, 2);
  EXPECT_STREQ(a.argv[0], "a");
  EXPECT_STREQ(a.argv[1], "c");
  EXPECT_EQ(drain(sv[1]), "**\b \b *\n\r");

  // The LF of the CR LF above is no empty line: the reader waits a minute for a key.
  JumpClock::install(1700000000ull * 1000000, 1000000);
  EXPECT_EQ(lm_GetArguments(line, 1, 1, &a), -5);
  EXPECT_GE(JumpClock::now.load(), (1700000000ull + 60) * 1000000);
  EXPECT_LE(JumpClock::now.load(), (1700000000ull + 62) * 1000000);
  host_set_clock(nullptr);
  lm_CloseLine(line);
  close(sv[1]);
}

TEST(LmonListener, ASecondClientIsClosedAtOnce) {
  test_root();
  int ls = vm_DataSocket();
  vm_DataAddr any{AF_INET, 0, 0};
  ASSERT_EQ(vm_DataBind(ls, &any), ls);
  ASSERT_EQ(vm_DataListen(ls, 5), 0);
  vm_DataFcntl(ls, F_SETFL, O_NONBLOCK);
  sockaddr_in where{};
  socklen_t len = sizeof where;
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr*>(&where), &len), 0);
  EXPECT_EQ(where.sin_addr.s_addr, host_net_self());  // the board's loopback address only

  int count = 0;
  int first = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  int c1 = lm_GetClient(ls, &count);
  ASSERT_GE(c1, 0);
  EXPECT_EQ(count, 1);
  EXPECT_NE(fcntl(c1, F_GETFL) & O_NONBLOCK, 0);

  int second = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  EXPECT_EQ(lm_GetClient(ls, &count), -1);
  EXPECT_EQ(count, 1);
  pollfd p{second, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char c;
  EXPECT_EQ(read(second, &c, 1), 0);  // closed without a word
  EXPECT_EQ(lm_GetClient(ls, &count), -1);  // nobody else waits
  close(first);
  close(second);
  close(c1);
  close(ls);
}

TEST(LmonLogin, TheMinuteRunsOnTheSteadyClockWhateverTheTimeOfDay) {
  int sv[2];
  const int line = login_line(sv);
  ASSERT_GE(line, 2);
  static ParArgs a;
  constexpr uint64_t kStart = 1700000000ull * 1000000;
  JumpClock::install(kStart, 1000000);
  std::atomic<int> rc{1};
  std::thread reader([&] { rc = lm_GetArguments(line, 1, 1, &a); });
  // Meanwhile the main control module sets the board's time back an hour, again and again.
  while (rc == 1 && JumpClock::now.load() < kStart + 600ull * 1000000) {
    timeval tv;
    host_gettimeofday(&tv);
    tv.tv_sec -= 3600;
    host_settimeofday(&tv);
    usleep(200);
  }
  reader.join();
  EXPECT_EQ(rc, -5);
  EXPECT_LE(JumpClock::now.load(), kStart + 62ull * 1000000);
  const timeval back{static_cast<time_t>(JumpClock::now.load() / 1000000), 0};
  host_settimeofday(&back);  // the offset the next tests expect: none
  host_set_clock(nullptr);
  lm_CloseLine(line);
  close(sv[1]);
}

// A newcomer that is next takes the line over only from a client that has not given the
// password: the take-over and the login settle the client's state in one step.
TEST(LmonListener, ATakeOverEndsOnlyAClientWithoutThePassword) {
  test_root();
  COMM_Initialize();
  constexpr uint64_t kStart = 1800000000ull * 1000000;  // the door's earlier asks have lapsed
  JumpClock::install(kStart, 1000);
  int ls = vm_DataSocket();
  vm_DataAddr any{AF_INET, 0, 0};
  ASSERT_EQ(vm_DataBind(ls, &any), ls);
  ASSERT_EQ(vm_DataListen(ls, LM_LISTEN_BACKLOG), 0);
  vm_DataFcntl(ls, F_SETFL, O_NONBLOCK);
  sockaddr_in where{};
  socklen_t len = sizeof where;
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr*>(&where), &len), 0);
  const uint32_t net = ntohl(where.sin_addr.s_addr) & 0xFFFFFF00u;
  auto dial_from = [&](uint32_t last) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(net | last);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    return s;
  };
  auto closed_without_a_word = [](int s) {
    pollfd p{s, POLLIN, 0};
    char c;
    return poll(&p, 1, 2000) == 1 && read(s, &c, 1) <= 0;
  };

  // The holder: served, on a line of its own, 20 s at the prompt.
  int count = 0;
  const int holder = dial_from(50);
  const int c1 = lm_GetClient(ls, &count);
  ASSERT_GE(c1, 0);
  TcpLine* r = lm_AllocTcpLine();
  ASSERT_NE(r, nullptr);
  r->socket = c1;
  r->comm_line = lm_MakeNewLine(c1);
  ASSERT_GE(r->comm_line, 2);
  r->peer = net | 50;
  r->since_ms = kStart / 1000 - 20000;

  struct Case {
    const char* name;
    u8 login;    // the holder's state when the newcomer comes
    bool taken;  // the newcomer has the line and the holder is ended
  } cases[] = {
      {"the holder has given the password", LM_LOGIN_ACCEPTED, false},
      {"the holder is still at the prompt", LM_LOGIN_WAITING, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r->login = c.login;
    const int newcomer = dial_from(51);
    const int got = lm_GetClient(ls, &count);
    if (c.taken) {
      EXPECT_GE(got, 0);
      EXPECT_EQ(r->state, -1);  // freed
      EXPECT_EQ(r->login, LM_LOGIN_ENDED);  // a right password still on its way is not taken
      EXPECT_TRUE(closed_without_a_word(holder));
      close(got);
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(count, 1);
      EXPECT_EQ(r->state, 0);
      EXPECT_EQ(r->login, LM_LOGIN_ACCEPTED);
      EXPECT_TRUE(closed_without_a_word(newcomer));
    }
    close(newcomer);
  }
  close(holder);
  close(ls);
  host_set_clock(nullptr);
}

