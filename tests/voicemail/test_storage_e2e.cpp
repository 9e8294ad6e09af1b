// The running board's storage and prompt sets: the built program on a fresh root with
// factory prompt sets placed by hand and free space injected through the host layer,
// registered by the main control module's simulator. The slots are filled once; the status
// message carries them; the memory, memory-full and channel-state commands get their
// answers; the memory-full LED follows; a second start leaves the slots as they are. Every
// wait is bounded; the board's log must hold no sanitizer report. (The console's start-up
// lines are checked in-process: a terminal that lags behind a loaded machine may lose some.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

#include "host/host_sys.h"
#include "tools/dspemu/dspemu.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class BoardRun {
 public:
  BoardRun() {
    std::string base = NOLB_TEST_TMP;
    mkdir(base.c_str(), 0775);
    std::string tmpl = base + "/storage-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    root_ = tmpl;
    // The board's DSP, up before the board as on the run command.
    dspemu::Options o;
    o.root = root_;
    o.max_records = 200;
    if (dsp_.start(o) != 0) ADD_FAILURE() << "no DSP emulator";
  }
  ~BoardRun() {
    stop();
    dsp_.stop();
    const std::string text = log();
    for (const char* bad : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    if (testing::Test::HasFailure())
      fprintf(stderr, "--- the board's log:\n%s--- end\n", text.c_str());
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove(root_ + ".log", ec);
  }

  // Starts the board with the front panel traced (appending to its log); waits for its
  // console, which comes up before the prompt folders are checked.
  void start() {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open((root_ + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("NOLB_PANEL", "1", 1);
      execl(NOLB_BOARD_BIN, "nolb", "--root", root_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && !fs::exists(root_ + "/dev/ttyS0"); ++i) usleep(10000);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string log() const { return slurp(root_ + ".log"); }
  fs::path path(const std::string& board_path) const { return fs::path(root_ + board_path); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  dspemu::Emu dsp_;
  pid_t pid_ = -1;
};

// The body of the first message with the code after the first `from` messages, without
// the slot element (0x48) that the link puts first; waited for.
bool answer(const kebosim::Sim& sim, uint8_t code, size_t from, Bytes* body) {
  return kebosim::Sim::wait(
      [&] {
        const auto m = sim.messages();
        for (size_t i = from; i < m.size(); ++i) {
          if (m[i].code() != code) continue;
          auto b = m[i].body();
          if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
          body->assign(b.begin(), b.end());
          return true;
        }
        return false;
      },
      10000);
}

// The memory-full LED as the last front-panel line of the log shows it.
bool memfull_lit(const std::string& log) {
  const size_t at = log.rfind("host: LED ");
  return at != std::string::npos && log.compare(log.find("mem:", at), 6, "mem:ON") == 0;
}

// The value of element `tag` in a link body, or empty.
Bytes element(const Bytes& body, uint8_t tag) {
  for (size_t i = 0; i < body.size();) {
    if (body[i] > 127) {
      ++i;
      continue;
    }
    if (i + 2 > body.size()) break;
    const size_t len = body[i + 1];
    if (body[i] == tag && i + 2 + len <= body.size()) return Bytes(body.begin() + i + 2, body.begin() + i + 2 + len);
    i += 2 + len;
  }
  return {};
}

}  // namespace

TEST(StorageE2e, SlotsFreeSpaceAndTheMemoryCommandsOfTheRunningBoard) {
  BoardRun run;
  // Factory sets placed by hand on a fresh root; 200 MB free on each user partition.
  const auto ppt = [&](int s, const char* f) { return run.path("/mnt/nand1/ppt/" + std::to_string(s) + "/" + f); };
  put(ppt(1, "prompt.ver"), "AS01.01234");
  put(ppt(1, "codec.info"), "CODEC_ALAW");
  put(ppt(1, "1.ppt"), std::string(800, '\xD5'));
  put(ppt(2, "prompt.ver"), "PN02.05678");
  put(ppt(2, "10.ppt"), std::string(10, '\xD5'));
  put(ppt(3, "prompt.ver"), "SL03.09012");
  put(ppt(3, "314.ppt"), "prompt 314");
  const auto free_space = [&](long long user_kb) {
    std::string d = "/mnt/nand1 " + std::to_string(2032 + 10 * 1024) + " " + std::to_string(2032 + 20 * 1024) + "\n";
    for (const char* p : {"/mnt/nand21", "/mnt/nand22", "/mnt/nand31", "/mnt/nand32"})
      d += std::string(p) + " " + std::to_string(user_kb) + " 1048576\n";
    put(run.path("/host/diskfree"), d);
  };
  free_space(200 * 1024);

  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);  // a Dru system
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000))
      << kebo.list();

  // The factory copies and the 314 copy.
  EXPECT_EQ(slurp(run.path("/mnt/nand1/msg/1/1.ppt")), std::string(800, '\xD5'));
  EXPECT_EQ(slurp(run.path("/mnt/nand1/msg/3/250.ppt")), "prompt 314");
  EXPECT_TRUE(fs::is_directory(run.path("/mnt/nand1/msg/6")));

  // The status message reports each slot: version characters 0, 1, 6-9 and the calling code.
  Bytes status;
  ASSERT_TRUE(answer(sim, 0x00, 0, &status));
  const Bytes slots = element(status, 15);
  ASSERT_EQ(slots.size(), 48u);
  EXPECT_EQ(Bytes(slots.begin(), slots.begin() + 24),
            (Bytes{'A', 'S', '1', '2', '3', '4', 0x61, 0xFF, 'P', 'N', '5', '6', '7', '8', 0x67, 0x5F,
                   'S', 'L', '9', '0', '1', '2', 0x41, 0xFF}));
  EXPECT_EQ(Bytes(slots.begin() + 24, slots.begin() + 32), (Bytes{'N', 'O', '-', 'P', 'P', 'T', 0xFF, 0xFF}));

  // Command 39: free and total user megabytes, less the reserve (4 x 200 MB - 100 MB).
  const uint32_t id0 = kebo.boards()[0].callids[0];
  size_t seen = sim.messages().size();
  sim.send_command(0x27, {}, id0);
  Bytes mem;
  ASSERT_TRUE(answer(sim, 0x27, seen, &mem));
  EXPECT_EQ(mem, (Bytes{1, 2, 0x02, 0xBC, 2, 2, 0x0C, 0x80}));

  // Command 33 with room: not full. Then the partitions fill up: full, and the LED lights.
  seen = sim.messages().size();
  sim.send_command(0x21, {}, id0);
  Bytes full;
  ASSERT_TRUE(answer(sim, 0x28, seen, &full));
  EXPECT_EQ(full, Bytes{0});
  EXPECT_FALSE(memfull_lit(run.log()));
  free_space(25000);
  seen = sim.messages().size();
  sim.send_command(0x21, {}, id0);
  ASSERT_TRUE(answer(sim, 0x28, seen, &full));
  EXPECT_EQ(full, Bytes{1});
  EXPECT_TRUE(kebosim::Sim::wait([&] { return memfull_lit(run.log()); }, 5000));

  // Command 2: every channel idle here, so each is answered 1.
  seen = sim.messages().size();
  sim.send_command(0x02, Bytes{1, 2, 3, 1, 1, 1, 1, 1}, id0);
  Bytes states;
  ASSERT_TRUE(answer(sim, 0x02, seen, &states));
  EXPECT_EQ(states, Bytes(8, 1));
  sim.stop();

  // A second start finds the slots there and leaves them.
  run.stop();
  fs::remove(run.path("/mnt/nand1/msg/1/1.ppt"));
  run.start();
  // The link starts after the prompt folders: its line in the log shows they were checked.
  const auto started = [&] {
    const std::string l = run.log();
    const size_t first = l.find("VEXIL protocol ::");
    return first != std::string::npos && l.find("VEXIL protocol ::", first + 1) != std::string::npos;
  };
  ASSERT_TRUE(kebosim::Sim::wait(started, 20000));
  EXPECT_FALSE(fs::exists(run.path("/mnt/nand1/msg/1/1.ppt")));
}
