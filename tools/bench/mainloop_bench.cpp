// Benchmark of the main loop: its pacing on the real clock, and the idle board's cost.
//
//   mainloop_bench pacing SECONDS    runs the 10 ms pacing with empty passes in this
//                                    process; prints the lateness of each pass against its
//                                    due time (median, 99th percentile) and the drift
//   mainloop_bench board SECONDS BIN starts the board BIN on a fresh root under the
//                                    working folder, lets it idle, and prints its CPU time
//                                    (share of one core) and peak resident memory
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
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/mainapp.h"
#include "host/host_sys.h"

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

long proc_field(pid_t pid, const char* file, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return strtol(line.c_str() + strlen(key), nullptr, 10);
  return -1;
}

double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  size_t p = s.rfind(')');
  std::vector<std::string> fields;
  size_t i = p + 2;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    fields.push_back(s.substr(i, j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // utime and stime are fields 14 and 15 of the file (11 and 12 after the name).
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int bench_board(int seconds, const char* bin) {
  std::string root = std::filesystem::absolute("bench-root").string();
  std::filesystem::remove_all(root);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(bin, bin, "--root", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  sleep(5);  // start-up (LED test) done
  double c0 = cpu_seconds(pid), t0 = mono_us();
  sleep(static_cast<unsigned>(seconds));
  double c1 = cpu_seconds(pid), t1 = mono_us();
  long hwm = proc_field(pid, "status", "VmHWM:");
  long threads = proc_field(pid, "status", "Threads:");
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  std::filesystem::remove_all(root);
  printf("idle board over %d s: CPU %.3f%% of one core, peak resident %ld kB, %ld threads\n", seconds,
         100.0 * (c1 - c0) / ((t1 - t0) / 1e6), hwm, threads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "pacing") == 0) return bench_pacing(atoi(argv[2]));
  if (argc >= 4 && strcmp(argv[1], "board") == 0) return bench_board(atoi(argv[2]), argv[3]);
  fprintf(stderr, "usage: %s pacing SECONDS | board SECONDS BIN\n", argv[0]);
  return 2;
}
