// The board's time base and sleeps, used by every subsystem: the main loop's tick count,
// the millisecond sleep, the wake-ups that threads sleep on, the 32-bit microsecond clock
// and the timeval comparison.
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

// A wake-up: a thread that waits for work sleeps on it instead of looking every few
// milliseconds, and whoever hands the thread work posts it. The wait still ends after its
// time-out, which bounds what a lost post can cost. Any thread may post; one thread waits.
//
// A new wake-up (an event descriptor, kept for the life of the process; it can also be
// named to host_msg_notify or polled beside sockets), or -1 when the host has none left,
// in which case posts do nothing and waits are plain sleeps.
int wake_open(void);
// The next wait on the wake-up (or the one in progress) ends at once.
void wake_post(int wake);
// Sleeps until the wake-up is posted or ms of the board's time have passed, and takes the
// post. 1 when it was posted, 0 when the time ran out. Without a wake-up (-1) it sleeps
// look_ms at most, the period at which such a thread looks for its work.
int wake_wait(int wake, unsigned ms, unsigned look_ms);
// Takes a post without waiting (after a poll that watched the descriptor itself).
void wake_take(int wake);
// Time of day in microseconds in 32 bits; only differences are meaningful.
u32 get_time_usec(void);
// -1, 0 or 1 as a is before, equal to or after b.
int timeval_compare(const struct timeval* a, const struct timeval* b);
