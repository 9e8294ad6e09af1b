// The built board program in a process of its own, on a fresh root under the build folder
// (its user partitions given fixed room, nand21 the most: stored::nand21_first),
// with the DSP emulator beside it:
// started (again) on the same root, stopped, its exit code, its log and its stored values,
// files placed on its root, and its terminal (the UART's pseudo-terminal) when asked for.
// Asked to, the emulator writes each play of a channel as a WAV under <root>/plays.
// While the object lives it holds the board's loopback instance, as the run command's peers
// do, so that between a stop or kill and the next start no other test's new board takes it.
// At the end the log must hold no sanitizer report; the root and log are removed.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/host_internal.h"
#include "tests/platform/config_reader.h"
#include "tests/support/stored.h"
#include "tests/support/uart_text.h"
#include "tools/dspemu/dspemu.h"

class BoardProcess {
 public:
  // `name` starts the root's folder name, so a left-over root shows which test made it.
  explicit BoardProcess(const std::string& name = "join", bool save_plays = false) {
    std::string base = NOLB_TEST_TMP;
    mkdir(base.c_str(), 0775);
    std::string tmpl = base + "/" + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    root_ = tmpl;
    put("/host/diskfree", stored::nand21_first());
    // The board's DSP, up before the board as on the run command, across its restarts.
    dspemu::Options o;
    o.root = root_;
    o.max_records = 200;
    if (save_plays) {
      o.save_wav_dir = root_ + "/plays";
      mkdir(o.save_wav_dir.c_str(), 0775);
    }
    if (dsp_.start(o) != 0) ADD_FAILURE() << "no DSP emulator";
  }
  ~BoardProcess() {
    stop();
    if (hold_ >= 0) close(hold_);
    dsp_.stop();
    const std::string text = log();
    for (const char* bad : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "stored-write check:"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    std::error_code ec;
    if (testing::Test::HasFailure()) fprintf(stderr, "--- the board's log:\n%s--- end\n", log().c_str());
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(root_ + ".log", ec);
  }

  // An environment variable for every later start (NOLB_PANEL=1, for example).
  void set_env(const std::string& key, const std::string& value) { env_.emplace_back(key, value); }
  // Every later start opens the terminal, so that what the board prints from then on is kept.
  void with_terminal() { want_tty_ = true; }

  // Starts the board (appending to its log) and waits for its instance; rate is its
  // NOLB_CLOCK_RATE (1: the machine's clock).
  void start(int rate = 1) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open((root_ + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (rate > 1) setenv("NOLB_CLOCK_RATE", std::to_string(rate).c_str(), 1);
      for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
      execl(NOLB_BOARD_BIN, "nolb", "--root", root_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (want_tty_) {
      for (int i = 0; i < 1000 && tty_ < 0; ++i) {
        tty_ = open((root_ + "/dev/ttyS0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (tty_ < 0) usleep(10000);
      }
      if (tty_ < 0) ADD_FAILURE() << "no terminal";
    } else {
      for (int i = 0; i < 1000 && !std::filesystem::exists(root_ + "/dev/ttyS0"); ++i) usleep(10000);
    }
    hold_instance();
  }
  // The process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  // The exit code when the board ends within ms, else -1.
  int wait_exit(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      usleep(10000);
    }
    return -1;
  }
  void stop() {
    if (tty_ >= 0) close(tty_);
    tty_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait_exit(5000) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::string stored(const std::string& key) const { return stored_config_value(root_, key); }
  // A file under the root, by its board path ("" when missing).
  std::string read(const std::string& file) const {
    std::ifstream f(root_ + file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Writes a file under the root, making its folders.
  void put(const std::string& file, const std::string& content) const {
    const std::filesystem::path p = path(file);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::filesystem::path path(const std::string& file) const { return std::filesystem::path(root_ + file); }
  bool has(const std::string& file) const { return std::filesystem::exists(path(file)); }
  std::string log() const { return read(".log"); }

  // The terminal (with_terminal): keys typed, and everything shown since the start, as
  // the board wrote it (uart_text.h).
  void type(const std::string& keys) {
    if (tty_ < 0 || write(tty_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      ADD_FAILURE() << "tty write";
  }
  const std::string& terminal() {
    char buf[4096];
    ssize_t n;
    while (tty_ >= 0 && (n = ::read(tty_, buf, sizeof buf)) > 0) text_.append(seen_, std::string_view(buf, static_cast<size_t>(n)));
    return seen_;
  }
  // Waits until the terminal shows the text; false after ms.
  bool shows(const std::string& text, unsigned ms = 10000) {
    return dspemu::Emu::wait([&] { return terminal().find(text) != std::string::npos; }, ms);
  }
  dspemu::Emu& dsp() { return dsp_; }  // the board's DSP
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  dspemu::Emu dsp_;
  pid_t pid_ = -1;
  std::vector<std::pair<std::string, std::string>> env_;
  bool want_tty_ = false;
  int tty_ = -1;
  std::string seen_;  // the terminal's output so far
  UartText text_;
  int hold_ = -1;  // the socket that holds the board's loopback instance

  // The board wrote its instance before its terminal came up.
  void hold_instance() {
    if (hold_ >= 0) return;
    const int instance = std::atoi(read("/host/instance").c_str());
    if (instance >= 1 && instance <= 254) hold_ = host_net_hold_socket(instance);
  }
};
