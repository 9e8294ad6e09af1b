// Benchmark of a command's round trip through the running board: the main control
// module's simulator sends a poll, the board's main loop takes it (one record per 10 ms
// pass) and answers; and the board's CPU time while it answers 50 commands a second.
//
//   link_bench BIN [COMMANDS] [SECONDS]      (--help: the usage)
//
// Starts the board BIN on a fresh root under the working folder (a board of its own, not
// one already running), registers it with the
// simulator (this process, on the same root), then sends COMMANDS polls (default 1000)
// one after another, each 0-20 ms after the answer to the last, and prints the median,
// 99th percentile and largest round trip, from the simulator's send to the arrival of the
// board's answer. Then it sends 50 polls a
// second for SECONDS (default 20) and prints the board's CPU time over that time, beside
// the same measure for the idle registered board.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "tools/bench/proc_stat.h"
#include "tools/dspemu/dspemu.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

uint64_t now_us() {
  timeval tv;
  host_gettimeofday(&tv);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

// Arrival times of the board's poll answers, taken in the simulator's thread.
struct Answers {
  std::mutex m;
  std::condition_variable cv;
  std::deque<uint64_t> at;

  void add(uint64_t t) {
    std::lock_guard<std::mutex> lock(m);
    at.push_back(t);
    cv.notify_one();
  }
  // The next arrival, or 0 after timeout_ms.
  uint64_t next(unsigned timeout_ms) {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !at.empty(); })) return 0;
    const uint64_t t = at.front();
    at.pop_front();
    return t;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m);
    at.clear();
  }
};

// CPU share of one core used by pid over `seconds`, while `tick` runs every 20 ms.
double cpu_share(pid_t pid, int seconds, const std::function<void()>& tick) {
  const double c0 = cpu_seconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  auto due = t0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
    if (tick) tick();
    due += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(due);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * (cpu_seconds(pid) - c0) / wall;
}

constexpr const char* kUsage =
    "usage: link_bench BIN [COMMANDS] [SECONDS]\n"
    "  Starts a board of its own (the program BIN) on a fresh root ./link-bench-root, which\n"
    "  it removes at the end, and plays the main control module: it registers the board,\n"
    "  then measures the round trip of COMMANDS polls (default 1000, about 20 ms each)\n"
    "  and the board's CPU time, idle and answering 50 polls a second, over SECONDS each\n"
    "  (default 20). The default run takes about a minute. It does not touch a board that\n"
    "  is already running.\n";

// A positive count from the command line; false for anything else.
bool count_arg(const char* text, int& out) {
  const char* end = text + strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s", kUsage);
    return 0;
  }
  int commands = 1000, seconds = 20;
  if (argc < 2 || argc > 4 || argv[1][0] == '-' || (argc > 2 && !count_arg(argv[2], commands)) ||
      (argc > 3 && !count_arg(argv[3], seconds))) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const char* bin = argv[1];
  if (access(bin, X_OK) != 0) {
    fprintf(stderr, "link_bench: cannot run %s: %s\n", bin, strerror(errno));
    return 2;
  }
  const std::string root = std::filesystem::absolute("link-bench-root").string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // The board's DSP, up before the board: without it the start-up waits out every exchange.
  dspemu::Emu dsp;
  dspemu::Options eo;
  eo.root = root;
  eo.max_records = 100;
  if (dsp.start(eo) != 0) {
    fprintf(stderr, "link_bench: no DSP emulator: %s\n", strerror(errno));
    return 1;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(bin, bin, "--root", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && !std::filesystem::exists(root + "/dev/ttyS0"); ++i) usleep(10000);
  if (host_start(root.c_str(), HOST_PEER) != 0) return 1;

  kebosim::Sim sim;
  kebosim::KeboOptions opt;
  opt.poll_ms = 0;  // only the benchmark's own polls
  kebosim::Kebo kebo(sim, opt);
  Answers answers;
  kebo.on_message([&answers](kebosim::Sim&, const kebosim::Message& m) {
    // The answer to a poll: code 0x1D with nothing but the slot element.
    if (m.code() == 0x1D && m.body().size() == 4) answers.add(m.t_us);
  });
  kebosim::Options so;
  so.keep_records = false;
  if (sim.start(so) != 0) return 1;
  const bool ok = kebosim::Sim::wait([&] { const auto b = kebo.boards(); return !b.empty() && b[0].registered; }, 20000);
  int rc = 0;
  if (!ok) {
    fprintf(stderr, "the board did not register\n");
    rc = 1;
  } else {
    const uint32_t callid = kebo.boards()[0].callids[0];
    const uint8_t poll[1] = {0x01};
    std::this_thread::sleep_for(std::chrono::seconds(1));
    answers.clear();

    std::vector<double> rtt;
    int lost = 0;
    // A command sent right after an answer would always arrive just after the main loop's
    // pass: a gap of 0-20 ms puts each one at a random point of the 10 ms pass, as the
    // Kebo's commands come.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> gap_us(0, 20000);
    for (int i = 0; i < commands; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us(rng)));
      const uint64_t t0 = now_us();
      sim.send_command(0x1D, poll, callid);
      const uint64_t t1 = answers.next(2000);
      if (t1 == 0) {
        ++lost;
        continue;
      }
      rtt.push_back(static_cast<double>(t1 - t0) / 1000.0);
    }
    std::sort(rtt.begin(), rtt.end());
    auto pct = [&](double p) { return rtt.empty() ? 0.0 : rtt[static_cast<size_t>(p * static_cast<double>(rtt.size() - 1))]; };
    printf("round trip of a poll to its answer, %zu commands (%d unanswered):\n", rtt.size(), lost);
    printf("  median %.2f ms, 99th percentile %.2f ms, largest %.2f ms\n", pct(0.5), pct(0.99),
           rtt.empty() ? 0.0 : rtt.back());

    const double idle = cpu_share(pid, seconds, nullptr);
    const double busy = cpu_share(pid, seconds, [&] { sim.send_command(0x1D, poll, callid); });
    printf("board CPU over %d s: %.2f%% of one core answering 50 commands a second, %.2f%% idle\n", seconds, busy,
           idle);
  }
  sim.stop();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return rc;
}
