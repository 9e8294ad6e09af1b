// The board's time base and sleeps, used by every subsystem: the main loop's tick count,
// the millisecond sleep, the 32-bit microsecond clock and the timeval comparison.
//
// The main loop (app/) counts the ticks; everything else only reads them. The clock and the
// sleeps go through the host layer, so a test's clock drives them too.
#pragma once

#include <atomic>
#include <sys/time.h>

#include "platform/types.h"

// Passes of the main loop, counted from 1 in the first pass; wraps at 2^32. Written by
// the main thread only, read by any thread.
extern std::atomic<u32> vm_timer_ticks;

void msleep(unsigned ms);
// Time of day in microseconds in 32 bits; only differences are meaningful.
u32 get_time_usec(void);
// -1, 0 or 1 as a is before, equal to or after b.
int timeval_compare(const struct timeval* a, const struct timeval* b);
