// Entry and exit of the link protocol stack: queues, timers, the packet layer, the
// transfer endpoint and the receive and transmit threads, started and stopped in order.
//
// Called by the main thread only (the link start-up, and tests); nothing else touches the
// stack before the entry returns.
#pragma once

#include <atomic>
#include <pthread.h>

#include "platform/types.h"

// Values of the termination record that stops a stack thread.
constexpr u32 PT_TERM_VALUE1 = 0x8282DEAD;
constexpr u32 PT_TERM_VALUE2 = 0x5454DEAD;

// Set only once the whole start succeeded (main thread).
extern u8 g_blKTSProtInited;
// Enables the NAT probe and its MAC-key variants. Written by the start, read by the link
// threads.
extern std::atomic<u8> g_blPtSTUNEnabled;
// Own address (host order) and MAC, from the internal interface; set before the threads
// start and read by them.
extern u32 g_ulPtLocalIPAddr;
extern u8 g_aucPtLocalMacAddr[6];
// The main control module's and the system's address and mask; stored, read by no path.
extern u32 g_ulPtKEBOIPAddr;
extern u32 g_ulPtKEBONetMask;
extern u32 g_ulPtSystemIPAddr;
extern u32 g_ulPtSystemNetMask;

// flags bit 0 enables the NAT probe. 0; -1 after undoing every module already started.
// A second call after a successful one returns 0 and starts nothing.
int ptKTSProtInitialize(u32 flags);
// Stops every module in reverse order; 0 (also when not started).
int ptKTSProtTerminate(u32 arg);
int ptSetInitArgFlags(u32 flags);
int ptKTSProtGetLastError(void);
int ptKTSProtSetKEBOAddr(u32 address, u32 mask);
int ptKTSProtSetSystemAddr(u32 address, u32 mask);

// One side of the stack (receive or transmit) and its thread.
struct PtStackSide {
  pthread_t tid{};
  std::atomic<u8> stop{0};  // written by the stop, read by the thread
  bool started = false;     // main thread only
};
// Opens the side, then starts its thread (256 KiB stack, priority 8 asked for) and waits
// up to 10 ms for it to raise its active flag. 0; -1 when the side cannot be opened, or
// the thread library's result, with the side closed again.
int ptKTSProtStartSide(PtStackSide& side, int (*open_side)(void), void (*close_side)(void), void* (*fn)(void*),
                       const std::atomic<u8>& active);
// Stops the thread (stop flag, and the termination record to the side's queue, sent as
// from that queue, to wake it), waits for its end, closes the side. 0.
int ptKTSProtStopSide(PtStackSide& side, void (*close_side)(void), int queue);
