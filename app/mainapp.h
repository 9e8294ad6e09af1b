// The board application's main thread: start-up in a fixed order, then the 10 ms main
// loop until the console ends it. The loop's passes are the time base of the whole
// application (vm_timer_ticks, platform/timebase.h): every link time-out, LED cadence and
// channel service counts them.
#pragma once

#include <atomic>

#include "platform/timebase.h"
#include "platform/types.h"

// Loop stop flag: 0 while the loop runs; exit_mainapp (console thread) sets 1.
extern std::atomic<u8> g_main;
extern std::atomic<u32> this_ch;      // channel (0-7) served in the current 100 ms slot
extern std::atomic<u32> this_ch_sub;  // pass within the slot (0-9); channel work when 0
extern std::atomic<u16> time_base_usec;  // length of one pass, microseconds (console "tb")
extern std::atomic<u8> time_base_disp;   // print a timing line every second ("tb disp")

// The whole start-up and the loop; returns 0 when the loop ends.
int nolb_main(void);
// One pass of the main loop (one tick), its sleep included.
void main_loop_pass(void);
// Ends one pass: works out the next pass's slot and sleeps the rest of the period.
void nolb_sleep_10msec(void);
int set_priority(void);
void exit_mainapp(void);
// Registers the calls and globals of the upper subsystems with the lower folders that use
// them (link, console, board devices); start-up does it first, and so does every test and
// tool that runs the board's code without its main.
void nolb_register_hooks(void);
