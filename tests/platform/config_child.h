// The board after a restart, for the configuration store's tests: store calls run in a
// child process that has loaded nothing yet, as a fresh start of the application would.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"

// Runs fn in a child (its standard output discarded when quiet); the child's exit code, or
// 128 + the signal that ended it. The child never returns into the test.
template <class F>
int run_board(F fn, bool quiet = true) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    }
    int rc = fn();
    fflush(stdout);
    _exit(rc);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The values of keys ("key=value;" each, "key=;" when absent) as a freshly started board
// sees them. A start that repairs a file reboots; the board is then started once more, and
// *reboots counts those starts. Two reboots in a row give "repair loop".
inline std::string board_values(const std::vector<std::string>& keys, int* reboots) {
  for (int start = 0; start < 2; ++start) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    int rc = run_board([&] {
      close(fds[0]);
      std::string out;
      for (const auto& k : keys) {
        char v[128] = "";
        ConfigGetParam(k.c_str(), v, sizeof v);
        out += k + "=" + v + ";";
      }
      return write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
    });
    close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc == 0) return got;
    if (rc != HOST_REBOOT_EXIT) return "child failed " + std::to_string(rc);
    if (reboots != nullptr) ++*reboots;
  }
  return "repair loop";
}
