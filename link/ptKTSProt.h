// Entry and exit of the link protocol stack: queues, timers, the packet layer, the
// transfer endpoint and the receive and transmit threads, started and stopped in order.
//
// Called by the main thread only (the link start-up, and tests); nothing else touches the
// stack before the entry returns.
#pragma once

#include <atomic>

#include "platform/types.h"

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
