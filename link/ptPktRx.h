// Receive side of the link stack: the link sockets and the receive thread, which also
// runs the link timers. Only what the other modules of the stack use is declared here.
#pragma once

#include <atomic>

#include "platform/types.h"

// Written by the receive thread, read by the stack's start and stop.
extern std::atomic<u8> g_blPktRxThreadActive;

// Opens the link sockets and queues and starts the receive thread. 0, or non-zero (-1, or
// the thread library's result) with nothing of this side left open.
int ptPktRxInitialize(u32 arg);
// Stops the thread (flag and termination record), waits for its end, closes its side.
int ptPktRxTerminate(void);
