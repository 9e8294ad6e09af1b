// FTP peers of the tests: tools/ftppeer (pyftpdlib under /usr/bin/python3) on one of the
// instance's loopback addresses, started by the test and stopped by process id; and a
// board clock that runs faster than the machine's, so that 30 and 60 s waits pass in
// seconds while the peer answers in real time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/peer_process.h"

extern char** environ;

namespace ftpt {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string loop_addr(int third, int fourth) {
  return "127." + std::to_string(host_instance()) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

// Waits up to ms for pred.
template <class F>
bool wait_for(F pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class FtpPeer {
 public:
  // Serves `dir`, records into `out`; waits for its ready mark.
  void start(const std::string& host, int port, const std::string& user, const std::string& dir,
             const std::string& out, std::vector<std::string> extra = {}) {
    dir_ = dir;
    std::filesystem::create_directories(dir_);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(NOLB_SOURCE_DIR) + "/tools/ftppeer/ftppeer.py",
                                     "--host", host, "--port", std::to_string(port), "--dir", dir, "--out", out,
                                     "--user", user, "--lifetime", "110"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc_.start(std::move(args), out);
  }
  void stop() { proc_.stop(); }
  std::string commands() const { return proc_.file("commands.log"); }
  // Command lines that begin with prefix.
  int count(const std::string& prefix) const {
    std::istringstream in(commands());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // Whether the log holds the line; the peer logs a command after answering it, so a last
  // command (QUIT) may reach the log after the board has gone on: wait for it.
  bool has(const std::string& line) const {
    std::istringstream in(commands());
    std::string l;
    while (std::getline(in, l))
      if (l == line) return true;
    return false;
  }
  std::string file(const std::string& name) const { return slurp(dir_ + "/" + name); }
  std::string log() const { return proc_.log(); }

 private:
  ReadyPeer proc_;
  std::string dir_;
};

// The board's clock `scale` times faster than the machine's.
struct ScaledClock {
  static inline std::atomic<uint64_t> base{0};
  static inline std::atomic<uint64_t> scale{1};
  static uint64_t machine() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }
  static uint64_t read() { return base + (machine() - base) * scale; }
  static void sleep(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us / scale)); }
  static constexpr host_clock_ops ops{read, sleep};
  static void install(uint64_t s) {
    base = machine();
    scale = s;
    host_set_clock(&ops);
  }
};

}  // namespace ftpt
