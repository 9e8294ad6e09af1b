// Transmit side of the link stack: the transmit thread, the packet builder and the
// retransmission store.
//
// The transmit thread turns PROT_TX records into link packets; the receive thread calls
// the builder directly for its ACKs and NAKs and runs the resend timers. Reliable packets
// are kept in the store (a 20480-byte ring, then the heap) until an ACK releases them or
// their resends run out.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "link/ptMsgQ.h"
#include "platform/types.h"

// One packet as built, sent and, when it asks for acknowledgement, kept for resending.
// The timer module reads the destination address and the resends left of a pending one.
// The packet's bytes follow the record (ptPktTxRecPacket).
struct PktTxRecord {
  u16 state;          // 0xFFFF reserved or released; the sequence number once registered
  u16 size;           // bytes of the whole record, packet included
  u16 retx_left;      // resends left
  u16 interval;       // base of the resend interval, ms
  PktTxRecord* prev;  // store list, in registration order
  PktTxRecord* next;
  i32 socket;         // descriptor to send on
  u32 dst_addr;       // IPv4, host order
  u16 dst_port;       // host order
  u8 dst_mac[6];      // for direct Ethernet sending
  u16 send_flags;     // PT_TX_SF_*
  u16 length;         // 14 + payload length
  u8 home;            // PT_TX_HOME_*: where the record's memory lives
  u8 live;            // 1 from reservation until release: the ring never reclaims it
};

// Record send flags.
enum : u16 {
  PT_TX_SF_MAC_KNOWN = 0x01,
  PT_TX_SF_MULTICAST = 0x02,
};
// Flags of ptPktTxMakeAndSendPkt's send-flags argument.
enum : u16 {
  PT_TX_SEND_MC_SOCKET = 0x01,  // send on the multicast socket
  PT_TX_SEND_STUN_DST = 0x08,   // the NAT probe's destination marker
};
enum : u8 {
  PT_TX_HOME_RING = 1,   // the static ring
  PT_TX_HOME_HEAP = 2,   // the heap (store overflow, or a large unacknowledged packet)
  PT_TX_HOME_NOACK = 3,  // the area for packets that need no acknowledgement
};

constexpr size_t PT_TX_RING_SIZE = 20480;
constexpr u16 PT_TX_FIRST_INTERVAL = 150;  // ms; the first timer is interval + 150
constexpr u16 PT_TX_INTERVAL_STEP = 20;    // ms added at each resend
constexpr u16 PT_TX_RESENDS = 4;

inline u8* ptPktTxRecPacket(PktTxRecord* r) { return reinterpret_cast<u8*>(r + 1); }

// Lists of the store. Ring: ring_start <= drain, fill <= ring_end; while wrap is set the
// used space is [drain, wrap) and [ring_start, fill), else [drain, fill).
struct PktTxStcRBufInfo {
  PktTxRecord* head;
  PktTxRecord* tail;
  u8* ring_start;
  u8* drain;
  u8* fill;
  u8* wrap;  // end of the used space at the top of the ring, or null
  u8* ring_end;
};
struct PktTxDynRBufInfo {
  PktTxRecord* head;
  PktTxRecord* tail;
};

// Under g_tRBufSema.
extern PktTxStcRBufInfo g_strTxStcRBufInfo;
extern PktTxDynRBufInfo g_strTxDynRBufInfo;
extern std::mutex g_tRBufSema;
// The transmit lock: one packet is built and sent at a time, and a resend callback runs
// whole under it.
extern std::mutex g_tPktTxSema;
extern u16 g_usPktTxMsgSeqNo;  // the last sequence number used (under the transmit lock)
// Copies of the receive side's descriptors; set before the threads start.
extern int g_siPktTxSocket;
extern int g_siPktTxMCSocket;
// The NAT probe's answer timer, or PT_TMR_INVALID_ID. Written by the probe's sender, taken
// (and killed) by the receive thread on a probe reply.
extern std::atomic<u32> g_uiSTUNClientTmrID;
// Written by the transmit thread, read by the stack's start and stop.
extern std::atomic<u8> g_blPktTxThreadActive;
// Reliable packets released after their last resend without an ACK. Written under the
// transmit lock, read by anyone (tests, the console).
extern std::atomic<u32> g_ulPktTxReTxDropCnt;

// Takes the receive side's sockets, opens its queues and starts the transmit thread.
// 0, or non-zero (-1, or the thread library's result) with nothing left started.
int ptPktTxInitialize(u32 arg);
// Stops the thread (flag and termination record) and waits for its end; releases every
// pending packet with its timer, closes its side.
int ptPktTxTerminate(void);
// The side without its thread (sockets, queues, lock, store): the halves of the two calls
// above, for the stack and for tests that drive the side by hand.
int ptPktTxOpen(void);
void ptPktTxClose(void);
// One pass of the thread: one PROT_TX record. 1 when a record was handled, 0 when the
// queue was empty, -1 for the termination record.
int ptPktTxMsgQProcess(void);

// Builds and sends one packet from a type 3 record; flags are the header flags, send_flags
// PT_TX_SEND_*. 0, or -1 when nothing was sent or kept.
int ptPktTxMakeAndSendPkt(const MsgQMsg* record, u8 flags, u16 send_flags);
// The same from its parts: a type 3 record of the sender (a queue id) with the message
// and sub-message, the AddrInfo of address:port (host order) and the data.
int ptPktTxMakeAndSendMsg(u8 sender, u8 message, u32 sub, u32 address, u16 port, const u8* data, u16 length,
                          u8 flags, u16 send_flags);
// Header message type of a record (message, sub-message, sender); 0 when none.
u8 ptPktTxGetMsgType(u8 message, u32 sub, u8 sender);
u8 ptPktTxGetSenderType(u8 sender);

int ptPktTxSetIPToSValue(u8 value);
int ptPktTxSetIPToSValueAll(u32 value);
// The 10-byte AddrInfo of the link multicast group (239.20.19.50, port 6254); 10.
int ptPktTxMakeAddrInfoMC(u8* out);
// Offset of the first element with the tag in a list of type-length-value elements, or -1
// (absent, an element running past the list, a bad argument).
int ptPktTxGetIEFieldIndex(const u8* elements, int length, u8 tag);
const u8* ptPktTxGetIEFieldPtr(const u8* elements, int length, u8 tag);
u16 ptPktTxGetCurMsgSeqNo(void);
u16 ptPktTxGetSigPort(void);  // local port of the unicast socket; 65535 when unknown
int ptPktTxSendDummyMultiCastPkt(int socket);
int ptPktTxSendDummyLoopBackPkt(int socket);

// ---- retransmission store (each under g_tRBufSema) -----------------------------------

// A record for a packet of that payload length, reserved (state 0xFFFF, live), or null.
PktTxRecord* ptPktTxRBufReserveSpace(u16 payload_length);
int ptPktTxRBufCancelReservedSpace(PktTxRecord* record);
// state := the packet's sequence number; appended to its list.
int ptPktTxRBufRegisterWithReservedSpace(PktTxRecord* record);
// A registered copy of the record (packet included), or null.
PktTxRecord* ptPktTxRBufInsertNode(const PktTxRecord* record);
int ptPktTxRBufRemoveNode(PktTxRecord* record);
// Releases a pending packet of the store (called on an ACK); a null record does nothing.
int ptPktTxRBufRemoveNodeByUITxRBuf(PktTxRecord* record);
// Registered records in the store (ring and heap), between the transmit side's steps
// (not to be called with the transmit lock held).
int ptPktTxRBufCount(void);

// The resend timer's callback (receive thread).
void ptPktTxReTxTmrCB(u32 timer_id, u32 user_id, uintptr_t param);
