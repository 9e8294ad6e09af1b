// The time base and sleeps (timebase.h). Any thread.
#include "platform/timebase.h"

#include "host/host_sys.h"

std::atomic<u32> vm_timer_ticks{0};

void msleep(unsigned ms) {
  if (ms == 0) return;
  host_sleep_usec(static_cast<u64>(ms) * 1000u);
}

u32 get_time_usec(void) {
  struct timeval tv;
  host_gettimeofday(&tv);
  return static_cast<u32>(static_cast<u64>(tv.tv_sec) * 1000000u + static_cast<u64>(tv.tv_usec));
}

int timeval_compare(const struct timeval* a, const struct timeval* b) {
  if (a->tv_sec < b->tv_sec) return -1;
  if (a->tv_sec > b->tv_sec) return 1;
  if (a->tv_usec < b->tv_usec) return -1;
  if (a->tv_usec > b->tv_usec) return 1;
  return 0;
}
