// Receive side of the link stack: the link sockets (UDP 5588 and the multicast port 6254),
// the receive thread, the packet checks, ACK and NAK, the duplicate filter and the hand-over
// of the main control module's commands to APP_MAIN. The receive thread also runs the
// link timers and lets the transfer endpoint accept its clients.
#pragma once

#include <atomic>
#include <netinet/in.h>
#include <sys/time.h>

#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "platform/types.h"

constexpr u16 PT_LINK_PORT = 5588;
constexpr u16 PT_LINK_MC_PORT = 6254;
constexpr u32 PT_LINK_MC_GROUP = 0xEF141332;  // 239.20.19.50, host order
constexpr u32 PT_DCHK_WINDOW_MS = 2999;       // a filter entry older than this has expired
constexpr size_t PT_BUNDLE_MAX = 1006;        // largest link message of a bundle

// One received datagram. The bytes stay as received (big-endian); hdr holds the header's
// fields in host order once converted.
struct PktRxBuf {
  i32 socket;           // descriptor it came from; -1 when the record is free
  sockaddr_in source;   // sender's address and port (the board's view)
  u32 source_len;
  u8 datagram[PT_PKT_MAX_LEN];
  i32 count;            // bytes received; -1 when the record is free
  PtPktHdr hdr;
};

// Duplicate filter node: the last reliable packet of one source.
struct DChkNode {
  u32 addr;        // source IPv4, host order; 0 = empty
  u16 port;        // source port, host order
  u16 seq;
  u16 checksum;
  timeval stamp;   // its last arrival
  DChkNode* next;
};
constexpr int PT_DCHK_BUCKETS = 2;
constexpr int PT_DCHK_POOL = 3;

// Receive thread only (and its start and stop).
extern PktRxBuf g_astrRxBuffer[1];
extern DChkNode g_astrDChkHashTab[PT_DCHK_BUCKETS];
extern DChkNode g_astrDChkStcPool[PT_DCHK_POOL];
extern DChkNode* g_pstrDChkStcFreeList;
extern i16 g_ssDChkExpCheckInterval;
extern i16 g_ssDChkExpCheckIdx;
extern u32 uiSelectCnt;
extern int g_siPktRxMsgQIDs[PT_MSGQ_COUNT];
// Set by the start before the threads run, closed by the stop after they ended.
extern int g_siPktRxSocket;
extern int g_siPktRxMCSocket;
// Written by the receive thread, read by the stack's start and stop.
extern std::atomic<u8> g_blPktRxThreadActive;

// What the receive side saw; written by the receive thread, read by anyone.
struct PktRxStats {
  std::atomic<u32> datagrams;    // received from the sockets
  std::atomic<u32> bad_size;     // shorter than a header or longer than the buffer
  std::atomic<u32> refused;      // failed the length, checksum or MAC check
  std::atomic<u32> duplicates;   // repeats filtered
  std::atomic<u32> posted;       // records posted to APP_MAIN
  std::atomic<u32> post_failed;  // refused by APP_MAIN (full or not open)
};
extern PktRxStats g_strPktRxStats;

// Opens the link sockets and queues and starts the receive thread. 0, or non-zero (-1, or
// the thread library's result) with nothing of this side left open.
int ptPktRxInitialize(u32 arg);
// Stops the thread (flag and termination record), waits for its end, closes its side.
int ptPktRxTerminate(void);
// The side without its thread (sockets, queues, receive record, filter): the halves of the
// two calls above, for the stack and for tests that drive the side by hand.
int ptPktRxOpen(void);
void ptPktRxClose(void);

// One pass of the thread's socket loop (waits at most 30 ms).
void ptPktRxSelectProcess(void);
// One PROT_RX record; -1 for the termination record, else 0.
int ptPktRxMsgQProcess(void);
void ptPktRxRcvProcess(int socket);
// The checks, ACK or NAK, the filter and the dispatch of one received datagram.
void ptPktRxProcessPkt(PktRxBuf* record);
// 1 when the length, checksum and MAC are right, else 0.
int ptPktRxCheckPktValidity(const PktRxBuf* record);
void ptPktRxConvHdrNetToHost(PktRxBuf* record);
// 0 when a multicast packet is not for this board, else 1.
int ptPktRxCheckMCPktOwnership(const PktRxBuf* record);
void ptPktRxCheckAndSendAckNak(const PktRxBuf* record, int ok);
void ptPktRxSendEchoReply(const PktRxBuf* record);
// The 10-byte AddrInfo of the datagram's source (values in the machine's order); 10.
int ptPktRxMakeAddrInfo(u8* out, const PktRxBuf* record);
void ptPktRxProcessMsg(PktRxBuf* record);

void ptPktRxInitDChk(void);
void ptPktRxTermDChk(void);
// 1 when the packet repeats the source's last one within 3 seconds, else 0.
int ptPktRxCheckDupMsg(u32 address, u16 port, u16 sequence, u16 checksum);
u16 ptPktRxGetSigPort(void);  // local port of the unicast socket; 65535 when unknown

// Sub-control packets of the General class go to the NAT probe (sub-protocol 1, only
// while it is enabled; ptPktSTUN.h) and the parameter messages (sub-protocol 2;
// ptPktParam.h).
