// The time base and sleeps (timebase.h). Any thread.
#include "platform/timebase.h"

#include <poll.h>
#include <sys/eventfd.h>

#include "host/host_sys.h"

// Sleeps, waits and clock reads all go through host calls, with milliseconds widened to 64 bits
// before scaling to microseconds.
std::atomic<u32> vm_timer_ticks{0};

void msleep(unsigned ms) {
  if (ms == 0) return;
  host_sleep_usec(static_cast<u64>(ms) * 1000u);
}

// Without EFD_SEMAPHORE, one read takes all the posts gathered so far, so a waiter must look for
// more than one piece of work.
int wake_open(void) { return host_eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void wake_post(int wake) {
  if (wake >= 0) host_eventfd_write(wake, 1);
}

int wake_wait(int wake, unsigned ms, unsigned look_ms) {
  if (wake < 0) {
    msleep(ms < look_ms ? ms : look_ms);
    return 0;
  }
  pollfd p{wake, POLLIN, 0};
  if (host_wait_poll(&p, 1, static_cast<u64>(ms) * 1000u) <= 0) return 0;
  // Left untaken, the post would keep the descriptor readable and end the next wait at once.
  wake_take(wake);
  return 1;
}

void wake_take(int wake) {
  uint64_t posts;
  if (wake >= 0) host_eventfd_read(wake, &posts);  // non-blocking: nothing posted is no error
}

u32 get_time_usec(void) {
  struct timeval tv;
  host_gettimeofday(&tv);
  // Wraps about every 71.6 minutes; unsigned subtraction still works across it: 5 - 0xFFFFFFFB
  // gives 10.
  return static_cast<u32>(static_cast<u64>(tv.tv_sec) * 1000000u + static_cast<u64>(tv.tv_usec));
}

int timeval_compare(const struct timeval* a, const struct timeval* b) {
  if (a->tv_sec < b->tv_sec) return -1;
  if (a->tv_sec > b->tv_sec) return 1;
  if (a->tv_usec < b->tv_usec) return -1;
  if (a->tv_usec > b->tv_usec) return 1;
  return 0;
}
