// A reboot ends the process with the reboot code and leaves its reason on the root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "host/host_tty.h"
#include "platform/board.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

TEST(HostReboot, EndsWithTheRebootCodeAndSaysWhy) {
  test_root();
  EXPECT_EXIT(host_reboot("lost polling"), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reboot \\(lost polling\\)");
  EXPECT_NE(test_read("/host/reboot.log").find("reboot: lost polling"), std::string::npos);
}

TEST(HostReboot, ResetGwRebootsThroughTheHook) {
  test_root();
  EXPECT_EXIT(reset_gw(), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
}

// What the board wrote to its console just before a reboot reaches the terminal that
// reads the far end, whose side of the line goes with the process: the reboot lets it out
// first. Many rounds, as a loaded machine delays the kernel's and the cable's steps now
// and then.
TEST(HostReboot, TheLastLineWrittenReachesTheTerminal) {
  const std::string link = test_path("/dev/ttyS0");
  int lost = 0;
  std::string missed;
  for (int round = 0; round < 200; ++round) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string mark = " RB_AUTOBOOT " + std::to_string(round) + ";";
    const std::string line = "\r\n" + mark + "\r\n";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = host_tty_open("/dev/ttyS0", O_WRONLY | O_NOCTTY);
      char c = 1;
      if (fd < 0 || write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
      host_reboot("test");
    }
    close(ready[1]);
    close(go[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const int far = open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd p{far, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[256];
        const ssize_t n = read(far, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // the far side went
      }
      if (std::chrono::steady_clock::now() > end) break;
    }
    close(far);
    close(ready[0]);
    close(go[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == HOST_REBOOT_EXIT) << st;
    if (seen.find(mark) == std::string::npos) {
      ++lost;
      missed = seen;
    }
  }
  EXPECT_EQ(lost, 0) << "the last one missed got \"" << missed << "\"";
}
