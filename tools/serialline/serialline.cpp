// The board's serial line, held across the board's restarts (the run command starts it).
//
//   serialline --root DIR
//
// A board's UART cable stays plugged in while the board reboots; on the host the far end
// of the board's serial line is a pseudo-terminal that the board process made, and it went
// with the process. This program makes that pseudo-terminal instead and keeps it for the
// whole run: it links <root>/dev/ttyS0 to its slave (a person's picocom or screen, or a
// test), and hands its master to each board that starts on the root, through the Unix
// socket <root>/run/ttyS0.line (one byte with the descriptor attached, per connection).
// The slave stays open here, so a terminal program never sees a hang-up while the board
// restarts: what the board printed before its reboot waits to be read, and what a person
// types meanwhile waits in the line for the next board.
//
// One thread. Ends on SIGTERM, SIGINT or SIGHUP, removing the link and the socket.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Where the board looks for the line (its host layer keeps its own copy of the name).
constexpr const char* kSocket = "/run/ttyS0.line";
constexpr const char* kLink = "/dev/ttyS0";

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int fail(const char* what) {
  fprintf(stderr, "serialline: %s: %s\n", what, strerror(errno));
  return 1;
}

// Sends the master to one board: a byte with the descriptor attached.
void hand_over(int conn, int master) {
  char byte = 'L';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = space;
  msg.msg_controllen = sizeof space;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &master, sizeof master);
  if (sendmsg(conn, &msg, MSG_NOSIGNAL) != 1) fprintf(stderr, "serialline: sendmsg: %s\n", strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "--root") != 0) {
    fprintf(stderr, "usage: %s --root DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[2];
  const std::string link = root + kLink, path = root + kSocket;
  mkdir((root + "/dev").c_str(), 0775);
  mkdir((root + "/run").c_str(), 0775);

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail("posix_openpt");
  char slave[PATH_MAX];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0)
    return fail("the pseudo-terminal");
  // Held open for the whole run: the line never hangs up between two boards.
  const int held = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0) return fail(slave);
  termios t;
  if (tcgetattr(held, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(held, TCSANOW, &t);
  }

  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    fprintf(stderr, "serialline: the root's path is too long for %s\n", path.c_str());
    return 1;
  }
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int lsn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lsn < 0) return fail("socket");
  unlink(path.c_str());  // left by a run that was killed
  if (bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lsn, 4) != 0) return fail(path.c_str());

  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  unlink(link.c_str());
  if (symlink(slave, link.c_str()) != 0) {
    unlink(path.c_str());
    return fail(link.c_str());
  }
  while (!g_stop) {
    pollfd p{lsn, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    const int conn = accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    hand_over(conn, master);
    close(conn);
  }
  // Only our own link: a later run may have made its own meanwhile.
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0 && static_cast<size_t>(n) == strlen(slave) && memcmp(target, slave, static_cast<size_t>(n)) == 0)
    unlink(link.c_str());
  unlink(path.c_str());
  close(lsn);
  close(held);
  close(master);
  return 0;
}
