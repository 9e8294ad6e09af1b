// Console lines: the UART through the host's null-modem cable (terminal settings, the
// look-ahead read), the user-line slots, and the socket adapter of a remote line.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "console/commline.h"
#include "host/host_tty.h"
#include "platform/vmdata.h"
#include "tests/support/test_root.h"

namespace {

// The far end of the cable, as a person's terminal program opens it.
int open_far_end() {
  int fd = open(host_tty_link(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << host_tty_link();
  return fd;
}

// Reads from fd until `want` bytes came or a second went by.
std::string read_some(int fd, size_t want) {
  std::string got;
  char buf[256];
  for (int i = 0; i < 100 && got.size() < want; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Waits up to a second for line 0 to have a byte.
int uart_key(char* c) {
  for (int i = 0; i < 100; ++i) {
    if (COMM_Get_Char(0, c) == 1) return 1;
    usleep(10000);
  }
  return -1;
}

int nop_recv(char*, void*) { return 0; }
int g_closed;
void count_close(void*, CommLineOps*) { ++g_closed; }

}  // namespace

TEST(Uart, LineEndsAreTranslatedBothWaysAsOnTheUartAndBytesComeInOrder) {
  test_root();
  ASSERT_EQ(COMM_Initialize(), 0);
  int far = open_far_end();
  ASSERT_GE(far, 0);

  // Every LF leaves with a CR before it, whatever the board put around it; a CR alone
  // leaves as it is.
  const struct {
    std::string written, on_the_line;
  } ends[] = {
      {"lf\n", "lf\r\n"},
      {"crlf\r\n", "crlf\r\r\n"},
      {"lfcr\n\r", "lfcr\r\n\r"},
      {"\n\nblank", "\r\n\r\nblank"},
      {"cr\rover", "cr\rover"},
  };
  for (const auto& e : ends) {
    EXPECT_EQ(COMM_Put_String(0, e.written.data(), static_cast<int>(e.written.size())), static_cast<int>(e.written.size()));
    EXPECT_EQ(read_some(far, e.on_the_line.size()), e.on_the_line) << e.written;
  }

  ASSERT_EQ(write(far, "a\rb", 3), 3);
  char c = 0;
  ASSERT_EQ(uart_key(&c), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(uart_key(&c), 1);
  EXPECT_EQ(c, '\n');  // CR arrives as LF
  for (int i = 0; i < 100 && !tty_kbhit(0); ++i) usleep(10000);
  ASSERT_EQ(COMM_Recv_Bytes(0), 1);  // the look-ahead holds 'b'
  EXPECT_EQ(tty_readch(0), 'b');
  EXPECT_EQ(COMM_Recv_Bytes(0), -1);
  EXPECT_EQ(COMM_Get_Char(0, &c), -1);  // nothing waits: no wait either
  close(far);
}

TEST(UserLines, SlotsAreBoundedAndEmptySlotsRefuse) {
  test_root();
  COMM_Initialize();
  int data = 7;
  EXPECT_EQ(COMM_Open_Line_IF(1, nop_recv, nullptr, nullptr, nullptr, nullptr, nullptr, &data, 4),
            nullptr);
  EXPECT_EQ(COMM_Open_Line_IF(7, nop_recv, nullptr, nullptr, nullptr, nullptr, nullptr, &data, 4),
            nullptr);
  EXPECT_EQ(COMM_Put_Char(3, 'x'), -EL2HLT);
  EXPECT_EQ(COMM_Put_String(3, "x", 1), 0);
  EXPECT_EQ(COMM_Recv_Bytes(3), -1);
  for (int line = 2; line <= 6; ++line) {
    ASSERT_EQ(COMM_Get_Line_Free(), line);
    CommLineOps* t = COMM_Open_Line_IF(line, nop_recv, nullptr, nullptr, nullptr, nullptr,
                                       count_close, &data, sizeof data);
    ASSERT_NE(t, nullptr);
    data = 0;  // the line keeps its own copy
    EXPECT_EQ(*static_cast<int*>(t->data), line == 2 ? 7 : 0);
  }
  EXPECT_EQ(COMM_Get_Line_Free(), -ESRCH);
  EXPECT_EQ(COMM_Open_Line_IF(4, nop_recv, nullptr, nullptr, nullptr, nullptr, nullptr, &data, 4),
            nullptr);  // a taken slot is not overwritten
  COMM_Close_Line_IF(4);
  EXPECT_EQ(g_closed, 1);
  COMM_Close_Line_IF(4);  // an empty slot: nothing to close
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(COMM_Get_Line_Free(), 4);
}

TEST(SocketAdapter, APeerThatClosedIsNoticedAndWritesToItDoNotKill) {
  test_root();
  signal(SIGPIPE, SIG_DFL);  // a write without MSG_NOSIGNAL would end the test
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  void* data = &sv[0];
  char c;
  EXPECT_EQ(ETHER_Check_Rx_Bytes(data), 0);
  EXPECT_EQ(ETHER_Recv_Char(&c, data), 0);  // nothing waits
  ASSERT_EQ(write(sv[1], "k", 1), 1);
  EXPECT_EQ(ETHER_Check_Rx_Bytes(data), 1);
  EXPECT_EQ(ETHER_Check_Rx_Bytes(data), 1);  // a check takes nothing
  EXPECT_EQ(ETHER_Recv_Char(&c, data), 1);
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(ETHER_Send_Packet("hello", 5, data), 5);

  close(sv[1]);
  EXPECT_EQ(vm_DataIsConnected(sv[0]), 1);  // the peer's name still resolves...
  EXPECT_LT(ETHER_Check_Rx_Bytes(data), 0);  // ...but the line is gone
  EXPECT_EQ(ETHER_Recv_Char(&c, data), 0);
  EXPECT_LT(ETHER_Send_Packet("late", 4, data), 0);
  EXPECT_LT(ETHER_Send_Char('x', data), 0);
  ETHER_Close(data);
}
