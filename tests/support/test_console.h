// Console helpers for tests: the default channels without the line monitor (the test types
// into input channel 0 and reads what print channel 0 got), and a clock that jumps.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "console/lineif.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

// Opens print channel 0 and input channel 0 on line 0. Print channel 0 never waits, so a
// test that reads its output late loses echoes instead of hanging.
inline void console_open() {
  test_root();
  LI_PrnInitialize();
  LI_InpInitialize();
  LI_OpenPrint(0, 0, 16384, 0);
  LI_OpenInput(0, 0, 1024, 1);
}

// Queues keys on input channel 0 as the line monitor would; waits for room when full.
inline void console_type(const std::string& keys) {
  struct {
    long mtype;
    char c;
  } m;
  memcpy(&m.mtype, g_InpDrv[0].buffer, sizeof m.mtype);
  for (char c : keys) {
    m.c = c;
    host_msgsnd(g_InpDrv[0].queue_id, &m, 1, 0);
  }
}

// Everything queued on a print channel so far.
inline std::string console_output(int channel = 0) {
  std::string all;
  char buf[LI_MAX_TEXT + 1];
  int n;
  while ((n = LI_GetStringPrn(channel, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

// A clock whose sleeps advance it by at least `step` without waiting (a real pause of
// 20 us lets other threads run). Any thread may sleep on it.
struct JumpClock {
  static inline std::atomic<uint64_t> now{0};
  static inline std::atomic<uint64_t> step{0};
  static uint64_t read() { return now.load(); }
  static void sleep(uint64_t us) {
    now += us > step ? us : step.load();
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  static constexpr host_clock_ops ops{read, sleep};

  // Starts at `start` microseconds since the epoch.
  static void install(uint64_t start, uint64_t min_step) {
    now = start;
    step = min_step;
    host_set_clock(&ops);
  }
};
