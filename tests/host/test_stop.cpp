// A board stopped from outside (Ctrl-C, a kill by the run script) ends at once and
// quietly: no error lines from threads that outlive their queues, and nothing left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "host/host_sys.h"
#include "tools/dspemu/dspemu.h"

namespace {

std::string read_file(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The ids of the System V queues that exist now (the kernel's table).
std::set<long long> queue_ids() {
  std::ifstream f("/proc/sysvipc/msg");
  std::string line;
  std::getline(f, line);  // the header
  std::set<long long> ids;
  long long key = 0, id = 0;
  while (f >> key >> id) {
    ids.insert(id);
    std::getline(f, line);
  }
  return ids;
}

// How many System V queues of the loopback instance exist now and were not among `before`:
// a queue left by another board of the same instance that was killed (a test's power cut)
// is not this board's.
int instance_queues(int instance, const std::set<long long>& before = {}) {
  std::ifstream f("/proc/sysvipc/msg");
  std::string line;
  std::getline(f, line);  // the header
  int n = 0;
  long long key = 0, id = 0;
  while (f >> key >> id) {
    const auto k = static_cast<unsigned long long>(key) & 0xFFFFFFFFull;
    if ((k & 0xFFF00000ull) == (0x60000000ull | static_cast<unsigned long long>(instance) << 20) && before.count(id) == 0)
      ++n;
    std::getline(f, line);
  }
  return n;
}

// A fresh root under the tests' folder.
std::string new_root(const char* name) {
  std::string base = NOLB_TEST_TMP;
  mkdir(base.c_str(), 0775);
  std::string root = base + "/" + name + "-XXXXXX";
  return mkdtemp(root.data()) != nullptr ? root : std::string();
}

}  // namespace

TEST(HostStop, SigintAndSigtermEndTheBoardQuietly) {
  for (int sig : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
    std::string base = NOLB_TEST_TMP;
    mkdir(base.c_str(), 0775);
    std::string root = base + "/stop-XXXXXX";
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    const std::string log = root + ".log";
    dspemu::Emu dsp;  // the board's DSP, up before the board
    dspemu::Options o;
    o.root = root;
    o.max_records = 200;
    ASSERT_EQ(dsp.start(o), 0);
    const std::set<long long> before = queue_ids();
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(NOLB_BOARD_BIN, "nolb", "--root", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Running: the console is up and the link has begun to ask for registration (its slot line).
    // The board puts itself at the lowest priority, so under a sanitizer beside other tests
    // its start-up can take well over the 10 s once allowed here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (read_file(log).find("--- slot number") == std::string::npos && std::chrono::steady_clock::now() < until)
      usleep(10000);
    const int instance = std::stoi("0" + read_file(root + "/host/instance"));
    EXPECT_GT(instance_queues(instance, before), 0);
    kill(pid, sig);
    int st = 0;
    for (int i = 0; i < 500 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      ADD_FAILURE() << "the board did not stop on signal " << sig;
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + sig) << st;
    const std::string out = read_file(log);
    EXPECT_NE(out.find("--- slot number"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(instance_queues(instance, before), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(root + "/dev/ttyS0"));
    dsp.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::remove(log, ec);
  }
}

// The signal can come while the board's threads still create their queues (a stop right
// after start-up): none of them outlives the board.
TEST(HostStop, AStopWhileAThreadCreatesQueuesLeavesNone) {
  for (int round = 0; round < 20; ++round) {
    const std::string root = new_root("stopq");
    ASSERT_FALSE(root.empty());
    const std::set<long long> before = queue_ids();
    pid_t pid = fork();
    if (pid == 0) {
      if (host_start(root.c_str(), HOST_BOARD) != 0) _exit(100);
      std::atomic<int> made{0};
      std::thread maker([&] {
        for (key_t k = 1; k <= 40; ++k)
          if (host_msgget(k, IPC_CREAT | 0600) >= 0) ++made;
      });
      while (made < 1 + round) std::this_thread::yield();
      raise(SIGTERM);  // handled on this thread while the other goes on
      maker.join();
      _exit(101);      // not reached: the handler ends the process
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
    const int instance = std::stoi("0" + read_file(root + "/host/instance"));
    ASSERT_GT(instance, 0);
    EXPECT_EQ(instance_queues(instance, before), 0) << "round " << round;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
}
