// A peer program started from a test on loopback: its standard input a pipe whose close
// ends it even when the test process dies, its standard error in <out>/peer.log, and its
// start awaited by the file <out>/ready that it writes once it serves. Stopped with
// SIGTERM, then SIGKILL, when it goes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

class ReadyPeer {
 public:
  ReadyPeer() = default;
  ReadyPeer(const ReadyPeer&) = delete;
  ReadyPeer& operator=(const ReadyPeer&) = delete;
  ~ReadyPeer() { stop(); }

  // Runs args (args[0] the program) with `out` as its fresh output folder; waits for its
  // ready mark as long as it lives (a minute at most: a busy machine makes a Python peer's
  // start slow) and fails the test when it does not come.
  void start(std::vector<std::string> args, const std::string& out) {
    out_ = out;
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    const std::string log = out_ + "/peer.log";
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    stdin_ = in[1];
    ASSERT_EQ(rc, 0) << args[1];
    for (int k = 0; k < 6000 && !std::filesystem::exists(out_ + "/ready"); ++k) {
      int st;
      ASSERT_EQ(waitpid(pid_, &st, WNOHANG), 0) << args[1] << " ended: " << this->log();
      usleep(10000);
    }
    ASSERT_TRUE(std::filesystem::exists(out_ + "/ready")) << this->log();
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      for (int k = 0; k < 300 && waitpid(pid_, &st, WNOHANG) == 0; ++k) usleep(10000);
      if (waitpid(pid_, &st, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      pid_ = -1;
    }
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // A file of the output folder, whole ("" when missing).
  std::string file(const std::string& name) const {
    std::ifstream f(out_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool has(const std::string& name) const { return std::filesystem::exists(out_ + "/" + name); }
  std::string log() const { return file("peer.log"); }
  const std::string& out() const { return out_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string out_;
};
