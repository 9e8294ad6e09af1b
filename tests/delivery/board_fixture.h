// The built board program on a fresh root of its own, as a person runs it: started with
// its clock running `rate` times fast, its output in <root>.log (checked for sanitizer
// reports when it goes), stopped with SIGTERM (SIGKILL after 5 s), its root removed.
#pragma once

#include "tools/dspemu/dspemu.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

inline std::string slurp_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Board {
 public:
  explicit Board(const std::string& name) {
    const std::string base = NOLB_TEST_TMP;
    mkdir(base.c_str(), 0775);
    std::string tmpl = base + "/" + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    root_ = tmpl;
    // The board's DSP, up before the board as on the run command.
    dspemu::Options o;
    o.root = root_;
    o.max_records = 200;
    if (dsp_.start(o) != 0) ADD_FAILURE() << "no DSP emulator";
  }
  ~Board() {
    stop();
    dsp_.stop();
    const std::string log = slurp_file(root_ + ".log");
    for (const char* bad : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "stored-write check:"})
      EXPECT_EQ(log.find(bad), std::string::npos) << bad;
    if (testing::Test::HasFailure()) fprintf(stderr, "--- the board's log:\n%s--- end\n", log.c_str());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(root_ + ".log", ec);
  }
  void start(const char* rate = "5") {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open((root_ + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("NOLB_CLOCK_RATE", rate, 1);
      execl(NOLB_BOARD_BIN, "nolb", "--root", root_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int st;
    for (int k = 0; k < 500 && waitpid(pid_, &st, WNOHANG) == 0; ++k) usleep(10000);
    if (waitpid(pid_, &st, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    pid_ = -1;
  }
  void write(const std::string& board_path, const std::string& content) const {
    const std::filesystem::path p = root_ + board_path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  bool exists(const std::string& board_path) const { return std::filesystem::exists(root_ + board_path); }
  std::string read(const std::string& board_path) const { return slurp_file(root_ + board_path); }
  std::string log() const { return slurp_file(root_ + ".log"); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  dspemu::Emu dsp_;
  pid_t pid_ = -1;
};

}  // namespace e2e
