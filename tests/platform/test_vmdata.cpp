// The vm_Data socket calls as the remote console uses them: a listener on port 5003, a
// client that talks and then goes away, select in 10 ms units.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/vmdata.h"
#include "tests/support/test_root.h"

namespace {

long elapsed_ms(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

TEST(VmData, ConsoleSessionFromListenToAGoneClient) {
  test_root();
  int listener = vm_DataSocket();
  ASSERT_GE(listener, 0);
  // The port is written in host order and vm_DataBind swaps it, as the ntohs check below shows. An
  // address of 0 asks for every interface.
  const vm_DataAddr any = {AF_INET, 5003, 0, {}};
  // On success vm_DataBind returns the descriptor it was given, not 0 as bind() does.
  ASSERT_EQ(vm_DataBind(listener, &any), listener);
  ASSERT_EQ(vm_DataListen(listener, 1), 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(ntohs(local.sin_port), 5003);
  EXPECT_EQ(local.sin_addr.s_addr, host_net_self());  // the board's every address, on the host

  int client = host_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5003);
  to.sin_addr.s_addr = inet_addr("192.168.1.100");
  ASSERT_EQ(host_connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  fd_set rs;
  FD_ZERO(&rs);
  FD_SET(listener, &rs);
  ASSERT_EQ(vm_DataSelect(listener + 1, &rs, nullptr, nullptr, 100), 1);
  sockaddr_in peer{};
  len = sizeof peer;
  int s = vm_DataAccept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(s, 0);
  ASSERT_EQ(vm_DataFcntl(s, F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(vm_DataIsConnected(s), 1);

  char buf[16];
  // 0 stands for "nothing yet" on a non-blocking socket, so a caller cannot take it as the end of
  // the connection and has to ask vm_DataIsConnected.
  EXPECT_EQ(vm_DataRecv(s, buf, sizeof buf, 0), 0);  // would block: nothing received
  ASSERT_EQ(write(client, "key", 3), 3);
  FD_ZERO(&rs);
  FD_SET(s, &rs);
  ASSERT_EQ(vm_DataSelect(s + 1, &rs, nullptr, nullptr, 100), 1);
  EXPECT_EQ(vm_DataRecv(s, buf, sizeof buf, 0), 3);
  EXPECT_EQ(vm_DataSend(s, "ok", 2, 0), 2);

  // The client reads and goes without a word: its peer name still reads, the connection
  // state tells.
  ASSERT_EQ(read(client, buf, sizeof buf), 2);
  close(client);
  // The close takes a moment to arrive, so the state is polled for up to 100 times 10 ms.
  for (int i = 0; i < 100 && vm_DataIsConnected(s); ++i) usleep(10000);
  EXPECT_EQ(vm_DataIsConnected(s), 0);
  sockaddr_in gone{};
  len = sizeof gone;
  EXPECT_EQ(vm_DataGetpeername(s, reinterpret_cast<sockaddr*>(&gone), &len), 0);
  int rc = 0;
  // The first send after the close can still succeed, since the peer's reset arrives later; hence
  // up to ten tries. A SIGPIPE would end the whole test program.
  for (int i = 0; i < 10 && rc >= 0; ++i) rc = vm_DataSend(s, "x", 1, 0);  // no SIGPIPE
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(vm_DataCloseSocket(s), 0);
  EXPECT_EQ(vm_DataIsConnected(listener), 0);  // no peer at all
  vm_DataCloseSocket(listener);
}

TEST(VmData, SelectCountsTensOfMillisecondsAndSleepMilliseconds) {
  test_root();
  int s = vm_DataSocket();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fd_set rs;
  FD_ZERO(&rs);
  FD_SET(p[0], &rs);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vm_DataSelect(p[0] + 1, &rs, nullptr, nullptr, 0), 0);  // a poll
  EXPECT_LT(elapsed_ms(t0), 50);
  // select clears the descriptors that were not ready, so the set has to be filled again before
  // the next call.
  FD_SET(p[0], &rs);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vm_DataSelect(p[0] + 1, &rs, nullptr, nullptr, 15), 0);  // 150 ms
  // The lower bound sits 10 ms under the nominal 150 ms to allow for timer rounding.
  EXPECT_GE(elapsed_ms(t0), 140);
  EXPECT_LT(elapsed_ms(t0), 1000);

  static std::atomic<uint64_t> slept{0};
  // The replacement clock adds up the microseconds asked for and returns at once. Lambdas without
  // a capture can reach slept because it is static. vm_DataSleep(250) must ask for 250 * 1000.
  static const host_clock_ops clock{[] { return uint64_t{1} << 50; }, [](uint64_t us) { slept += us; }};
  host_set_clock(&clock);
  vm_DataSleep(250);
  host_set_clock(nullptr);
  EXPECT_EQ(slept, 250000u);
  close(p[0]);
  close(p[1]);
  close(s);
}
