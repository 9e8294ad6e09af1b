// What /proc says of a process the benchmarks started: its CPU time.
#pragma once

#include <fstream>
#include <string>
#include <sys/types.h>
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
