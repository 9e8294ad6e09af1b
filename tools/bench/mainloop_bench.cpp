// Benchmark of the main loop: its pacing on the real clock, and the idle board's cost.
//
//   mainloop_bench pacing SECONDS    runs the 10 ms pacing with empty passes in this
//                                    process; prints the lateness of each pass against its
//                                    due time (median, 99th percentile) and the drift
//   mainloop_bench board SECONDS BIN starts the board BIN on a fresh root under the
//                                    working folder, registers it with the simulator (this
//                                    process), which polls it every 2 s, lets it idle, and
//                                    prints its CPU time (share of one core), its peak
//                                    resident memory and the wake-ups per second of each
//                                    thread (context switches, named from the board's
//                                    thread-name registry in <root>/host/commands.log);
//                                    beside it, over the same window, the same figures of
//                                    a reference process that only sleeps 10 ms in a loop
//                                    (the machine's price of 100 wake-ups a second)
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/mainapp.h"
#include "host/host_sys.h"
#include "tools/bench/proc_stat.h"
#include "tools/dspemu/dspemu.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

double mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int bench_pacing(int seconds) {
  const int passes = seconds * 100;
  std::vector<double> starts;
  starts.reserve(static_cast<size_t>(passes));
  for (int n = 0; n < passes; ++n) {
    starts.push_back(mono_us());
    vm_timer_ticks += 1;
    nolb_sleep_10msec();
  }
  // Pass n is due 10 ms after pass n - 1 was due; the second pass sets the grid.
  std::vector<double> late;
  for (int n = 2; n < passes; ++n) late.push_back(starts[static_cast<size_t>(n)] - (starts[1] + (n - 1) * 10000.0));
  std::vector<double> sorted = late;
  std::sort(sorted.begin(), sorted.end());
  auto pct = [&](double p) { return sorted[static_cast<size_t>(p * (sorted.size() - 1))]; };
  printf("pacing: %d passes over %d s\n", passes, seconds);
  printf("  lateness of a pass: median %.0f us, p99 %.0f us, max %.0f us\n", pct(0.5), pct(0.99), sorted.back());
  printf("  drift after %d s: %.0f us\n", seconds, late.back());
  return 0;
}

int bench_board(int seconds, const char* bin) {
  const std::string root = std::filesystem::absolute("bench-root").string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // The board's DSP, up before the board: without it the start-up waits out every exchange.
  dspemu::Emu dsp;
  dspemu::Options eo;
  eo.root = root;
  eo.max_records = 100;
  if (dsp.start(eo) != 0) {
    fprintf(stderr, "mainloop_bench: no DSP emulator: %s\n", strerror(errno));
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
  kebosim::Kebo kebo(sim);  // polls the registered board every 2 s
  kebosim::Options so;
  so.keep_records = false;
  if (sim.start(so) != 0) return 1;
  const bool ok = kebosim::Sim::wait([&] { const auto b = kebo.boards(); return !b.empty() && b[0].registered; }, 20000);
  int rc = 0;
  if (!ok) {
    fprintf(stderr, "the board did not register\n");
    rc = 1;
  } else {
    sleep(2);  // the registration's own traffic is over
    RefLoad ref;
    ref.start();
    const auto s0 = thread_switches(pid);
    const double c0 = cpu_seconds(pid), t0 = mono_us();
    ref.mark();
    sleep(static_cast<unsigned>(seconds));
    const auto s1 = thread_switches(pid);
    const double c1 = cpu_seconds(pid), t1 = mono_us();
    double ref_cpu = 0, ref_wakes = 0;
    ref.read(&ref_cpu, &ref_wakes);
    ref.stop();
    const double wall = (t1 - t0) / 1e6;
    const long hwm = proc_field(pid, "status", "VmHWM:");
    const auto names = thread_names(root, pid);
    printf("idle registered board over %d s: CPU %.3f%% of one core, peak resident %ld kB, %zu threads\n",
           seconds, 100.0 * (c1 - c0) / wall, hwm, s1.size());
    printf("  wake-ups per second by thread:\n");
    double total = 0;
    for (const auto& [tid, n] : s1) {
      const auto before = s0.find(tid);
      const double rate = static_cast<double>(n - (before == s0.end() ? 0 : before->second)) / wall;
      total += rate;
      const auto name = names.find(tid);
      printf("  %8.1f  %s (%ld)\n", rate, name == names.end() ? "?" : name->second.c_str(), tid);
    }
    printf("  %8.1f  all threads\n", total);
    printf("reference process (sleeps 10 ms in a loop), same window: CPU %.3f%% of one core, %.1f wake-ups/s\n",
           ref_cpu, ref_wakes);
  }
  sim.stop();
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  std::filesystem::remove_all(root);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "pacing") == 0) return bench_pacing(atoi(argv[2]));
  if (argc >= 4 && strcmp(argv[1], "board") == 0) return bench_board(atoi(argv[2]), argv[3]);
  fprintf(stderr, "usage: %s pacing SECONDS | board SECONDS BIN\n", argv[0]);
  return 2;
}
