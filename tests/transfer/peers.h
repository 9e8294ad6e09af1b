// Peers of the transfer tests: the project's Python tools (rompack, tftppeer) and Debian's
// TFTP server, started on the test's own loopback addresses and stopped by process id.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"

inline const char* kPython = "/usr/bin/python3";

inline std::string tool(const char* rel) { return std::string(NOLB_SOURCE_DIR) + "/tools/" + rel; }

// Runs a command to its end; its exit status, -1 when it could not run.
inline int run_cmd(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// rompack with its arguments.
inline int rompack(std::vector<std::string> args) {
  args.insert(args.begin(), {kPython, tool("rompack/rompack.py")});
  return run_cmd(args);
}

// A Python snippet with rompack imported as r.
inline int rompack_py(const std::string& code) {
  return run_cmd({kPython, "-c",
                  "import sys; sys.path.insert(0, '" + tool("rompack") + "'); import rompack as r\n" +
                      code});
}

// The instance's loopback address for a board-view address of the main control module's
// network 10.1.1.0/24 (127.A.1.x).
inline std::string kebo_loop(int host_octet) {
  return "127." + std::to_string(host_instance()) + ".1." + std::to_string(host_octet);
}

// A process that runs beside the test; stopped (SIGTERM, then SIGKILL) when it goes.
struct PeerProcess {
  pid_t pid = -1;
  int out = -1;  // its standard output

  bool start(const std::vector<std::string>& argv) {
    int p[2];
    if (pipe(p) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(p[1]);
    out = p[0];
    return true;
  }
  // The first line of its output, within ms milliseconds ("" when none came).
  std::string first_line(int ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd pf{out, POLLIN, 0};
      if (poll(&pf, 1, 50) <= 0) continue;
      char c;
      if (read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Waits up to ms for it to end by itself; true when it did.
  bool wait_end(int ms) {
    for (int i = 0; i < ms / 10 && pid > 0; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid < 0;
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (!wait_end(2000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
  ~PeerProcess() { stop(); }
};

// Whether a UDP socket is bound to addr:port (from the kernel's table).
inline bool udp_bound(const std::string& addr, int port) {
  in_addr a{};
  inet_pton(AF_INET, addr.c_str(), &a);
  char want[32];
  snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  std::ifstream f("/proc/net/udp");
  std::string line;
  while (std::getline(f, line))
    if (line.find(want) != std::string::npos) return true;
  return false;
}

// A folder that user nobody can read (in.tftpd drops to it), removed at the end.
struct ServedDir {
  std::string path;
  ServedDir() {
    char t[] = "/tmp/nolb-tftp-XXXXXX";
    if (mkdtemp(t) != nullptr) path = t;
    chmod(path.c_str(), 0755);
  }
  void put(const std::string& name, const std::string& data) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << data;
    chmod(p.c_str(), 0644);
  }
  ~ServedDir() {
    if (!path.empty()) run_cmd({"/bin/rm", "-rf", path});
  }
};

inline std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Lines of a peer's log that begin with prefix.
inline int count_lines(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}
