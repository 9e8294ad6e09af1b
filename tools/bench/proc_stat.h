// What /proc says of a process the benchmarks started: its CPU time, the wake-ups of each
// of its threads and their names; and the reference load that runs beside it.
#pragma once

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// User and system CPU seconds of pid so far; 0 when its stat cannot be read.
inline double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  const size_t p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::vector<std::string> fields;
  for (size_t i = p + 2; i < s.size();) {
    const size_t j = s.find(' ', i);
    fields.push_back(s.substr(i, j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (fields.size() < 13) return 0;
  // utime and stime: fields 14 and 15 of the file (11 and 12 after the name).
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The number after `key` on its line of /proc/<pid>/<file>, -1 when missing.
inline long proc_field(pid_t pid, const char* file, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return strtol(line.c_str() + strlen(key), nullptr, 10);
  return -1;
}

// Context switches of each thread of pid, by thread id: a thread that sleeps and wakes
// counts one voluntary switch per wake-up; a busy one is preempted (involuntary).
inline std::map<long, long> thread_switches(pid_t pid) {
  std::map<long, long> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const long tid = strtol(e.path().filename().c_str(), nullptr, 10);
    const long v = proc_field(static_cast<pid_t>(tid), "status", "voluntary_ctxt_switches:");
    const long n = proc_field(static_cast<pid_t>(tid), "status", "nonvoluntary_ctxt_switches:");
    if (v >= 0 && n >= 0) out[tid] = v + n;
  }
  return out;
}

// Wake-ups of the whole process in a window, from two thread_switches snapshots (threads
// that ended meanwhile are missing from the second and count nothing).
inline long switches_between(const std::map<long, long>& before, const std::map<long, long>& after) {
  long n = 0;
  for (const auto& [tid, count] : after) {
    const auto b = before.find(tid);
    n += count - (b == before.end() ? 0 : b->second);
  }
  return n;
}

// Thread names by id from the host's record of the board's thread-name requests
// ("thread name TID/0xID NAME"); the main thread is the process itself. A thread that
// asked for no name is named by the kernel's name of the thread, when it has its own.
inline std::map<long, std::string> thread_names(const std::string& root, pid_t pid) {
  std::map<long, std::string> names{{pid, "main"}};
  std::ifstream f(root + "/host/commands.log");
  std::string line;
  const std::string mark = "thread name ";
  while (std::getline(f, line)) {
    const size_t at = line.find(mark);
    if (at == std::string::npos || line.find(" removed") != std::string::npos) continue;
    const char* p = line.c_str() + at + mark.size();
    char* end = nullptr;
    const long tid = strtol(p, &end, 10);
    const char* sp = strchr(end, ' ');
    if (sp != nullptr) names[tid] = sp + 1;
  }
  std::string process;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), process);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const long tid = strtol(e.path().filename().c_str(), nullptr, 10);
    std::string comm;
    std::getline(std::ifstream(e.path().string() + "/comm"), comm);
    if (names.count(tid) == 0 && !comm.empty() && comm != process) names[tid] = comm;
  }
  return names;
}

// The reference load: a process that sleeps 10 ms in a loop and does nothing else, as the
// board's main loop would with empty passes. Run beside the board over the same window,
// its CPU share and wake-ups show what the machine charges for 100 wake-ups a second at
// that moment, so that a reader can judge the noise in the board's figures.
struct RefLoad {
  pid_t pid = -1;
  double cpu0 = 0;
  long switches0 = 0;
  timespec t0{};

  bool start() {
    pid = fork();
    if (pid == 0) {
      const timespec pause{0, 10000000};
      for (;;) nanosleep(&pause, nullptr);
    }
    return pid > 0;
  }
  // Starts a window.
  void mark() {
    cpu0 = cpu_seconds(pid);
    switches0 = switches_between({}, thread_switches(pid));
    clock_gettime(CLOCK_MONOTONIC, &t0);
  }
  // The window since mark(): CPU share of one core (%) and wake-ups per second.
  void read(double* cpu_percent, double* wakes) const {
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    *cpu_percent = wall > 0 ? 100.0 * (cpu_seconds(pid) - cpu0) / wall : 0;
    *wakes = wall > 0 ? static_cast<double>(switches_between({}, thread_switches(pid)) - switches0) / wall : 0;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
