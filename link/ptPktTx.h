// Transmit side of the link stack: the transmit thread, the packet builder and the
// retransmission store. Only what the other modules of the stack use is declared here.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/types.h"

// One packet as built, sent and, when it asks for acknowledgement, kept for resending.
// The timer module reads the destination address and the resends left of a pending one.
struct PktTxRecord {
  u16 state;          // 0xFFFF reserved or released; the sequence number once registered
  u16 size;           // bytes of the whole record
  u16 retx_left;      // resends left
  u16 interval;       // base of the resend interval, ms
  PktTxRecord* prev;  // store list, in registration order
  PktTxRecord* next;
  i32 socket;         // descriptor to send on
  u32 dst_addr;       // IPv4, host order
  u16 dst_port;       // host order
  u8 dst_mac[6];      // for direct Ethernet sending
  u16 send_flags;     // bit 0 MAC known, bit 1 multicast
  u16 length;         // 14 + payload length
};

// Written by the transmit thread, read by the stack's start and stop.
extern std::atomic<u8> g_blPktTxThreadActive;

// Takes the receive side's sockets, opens its queues and starts the transmit thread.
// 0, or non-zero (-1, or the thread library's result) with nothing left started.
int ptPktTxInitialize(u32 arg);
// Stops the thread (flag and termination record) and waits for its end; closes its side.
int ptPktTxTerminate(void);
// The 10-byte AddrInfo of the link multicast group (239.20.19.50, port 6254); 10.
int ptPktTxMakeAddrInfoMC(u8* out);
// Releases a pending packet of the store (called on an ACK); a null record does nothing.
int ptPktTxRBufRemoveNodeByUITxRBuf(PktTxRecord* record);
