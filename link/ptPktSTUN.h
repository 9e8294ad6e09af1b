// The link's NAT probe: a discovery of the board's address as seen from outside, in the
// manner of a binding request and reply that carry address attributes, inside General
// link packets with the sub-control flag and the sub-protocol byte 1.
//
// The client side asks a server for the board's mapped address (simple, or with a second
// test toward a changed port); the responder side answers such requests. The probe is off
// unless the stack starts with flag bit 0 or ptPktCmnEnableSTUN is called; the board does
// neither, so received probe packets are only acknowledged. One rule is live even then:
// a probe packet that carries a source attribute is checked with that attribute's address
// as its MAC key.
//
// Message: u8 sub-protocol 1, u8 message (1 request, 2 reply, 3 error reply), then
// attributes of u8 type, u8 length and a value. An address attribute is 10 bytes: type,
// length 8, 0, family 1, u16 port, u32 IPv4 address (big-endian). Attributes are looked
// up within the bytes there; one of the wrong length or family counts as absent.
//
// Threads: the receive thread runs the receivers, the answer timer and the resend
// callback; any thread may start a procedure or read the state. The procedure's state is
// guarded by one lock, never held while a packet is sent (the transmit lock comes first).
#pragma once

#include <cstddef>
#include <span>

#include "link/ptPktRx.h"
#include "link/ptPktTx.h"
#include "platform/types.h"

// Messages.
enum : u8 {
  PT_STUN_BIND_REQ = 1,
  PT_STUN_BIND_REP = 2,
  PT_STUN_BIND_ERR_REP = 3,
};
// Attribute types.
enum : u8 {
  PT_STUN_ATTR_SOURCE = 1,      // the sender's own address and its unicast link port
  PT_STUN_ATTR_DEST = 2,        // where the message is sent to
  PT_STUN_ATTR_RESP_ADDR = 65,  // request: where the reply is to go
  PT_STUN_ATTR_CHANGE_REQ = 66, // request: u16 flags, 1 change address, 2 change port
  PT_STUN_ATTR_MAPPED = 129,    // reply: the requester as the responder saw it
  PT_STUN_ATTR_SERVER2 = 130,   // reply: the responder's second server, port 6254
  PT_STUN_ATTR_CHANGED = 131,   // reply: sent from a changed port
  PT_STUN_ATTR_ERROR = 132,     // error reply: u16 error bits
};
enum : u16 {
  PT_STUN_CHANGE_ADDR = 1,
  PT_STUN_CHANGE_PORT = 2,
};
// Error bits.
enum : u16 {
  PT_STUN_ERR_NO_SOURCE = 2,
  PT_STUN_ERR_BAD_REQUEST = 4,  // bad response address or change request
  PT_STUN_ERR_NO_SERVER2 = 8,   // change of address asked, no second server known
};
// Step and overall states.
enum : u32 {
  PT_STUN_OFF = 1,
  PT_STUN_TODO = 2,
  PT_STUN_SKIPPED = 4,
  PT_STUN_RUNNING = 8,
  PT_STUN_SUCCEEDED = 16,
  PT_STUN_FAILED = 32,       // overall: finished without a mapped address
  PT_STUN_STEP_FAILED = 64,
};
constexpr u8 PT_STUN_NO_STEP = 5;          // current step when none runs
constexpr u32 PT_STUN_ANSWER_MS = 4000;    // answer time-out of a request
constexpr u32 PT_STUN_ANSWER_CHG_MS = 5000;  // ... that asks for a change of address
constexpr size_t PT_STUN_ADDR_ATTR_LEN = 10;
constexpr size_t PT_STUN_MSG_MAX = 64;     // the longest message the board builds

// ---- switch and state ----------------------------------------------------------------------

// On a change, the overall state becomes 2 (on) or 1 (off).
int ptPktCmnEnableSTUN(int on);
int ptPktCmnCheckSTUNEnabled(void);
int ptPktCmnEnableSTUNReportByMsgQ(int on);
// Starts the client: type 0 simple, 1 with a changed-port test, 2 all steps. 0; -1 when
// off, for a type above 2, while a procedure runs, or when the request cannot be sent.
int ptPktCmnStartSTUNProc(u8 type, u32 address, u16 port);
// The mapped address; 0 when on and finished (16 or 32), else -1.
int ptPktCmnGetSTUNCurMappedAddr(u32* address, u16* port);
int ptPktCmnForceSTUNMappedAddr(u32 address, u16 port);
int ptPktCmnSet2ndSTUNServerInfo(u32 address, u16 port);
// The last request's (reply's) source as its attribute states it and as the socket saw
// it; 0 when on and finished, else -1. Null outputs are skipped.
int ptPktCmnGetSTUNReqPeerAddr(u32* attr_addr, u16* attr_port, u32* sock_addr, u16* sock_port);
int ptPktCmnGetSTUNRepPeerAddr(u32* attr_addr, u16* attr_port, u32* sock_addr, u16* sock_port);
// 1 when the two addresses of the last request (reply) differ: the peer is behind address
// translation. Else 0.
int ptPktCmnCheckSTUNReqPeerNATEnv(void);
int ptPktCmnCheckSTUNRepPeerNATEnv(void);
u8 ptPktCmnGetSTUNProcType(void);
u32 ptPktCmnGetSTUNProcState(void);      // 1 when off
u32 ptPktCmnGetSTUNStepState(int step);  // 0-4, 5 the overall state; 1 for another step

// ---- attributes and messages ------------------------------------------------------------

// Offset of the first attribute of the type, or -1.
int ptPktCmnGetSTUNTLVTypeIndex(std::span<const u8> attrs, u8 type);
// Writers return the bytes written (10 or 4); readers 0, or -1 when absent or malformed.
int ptPktCmnSetSTUNAddrTLV(u8* out, u8 type, u32 address, u16 port);
int ptPktCmnGetSTUNAddrTLV(std::span<const u8> attrs, u8 type, u32* address, u16* port);
int ptPktCmnSetSTUNChangeReqTLV(u8* out, u16 flags);
int ptPktCmnGetSTUNChangeReqTLV(std::span<const u8> attrs, u16* flags);
int ptPktCmnSetSTUNErrCodeTLV(u8* out, u16 errors);
int ptPktCmnGetSTUNErrCodeTLV(std::span<const u8> attrs, u16* errors);
// Messages from the board (source: its own address and source_port); out holds
// PT_STUN_MSG_MAX bytes. The length. A response address of 0 and change flags of -1 are
// left out; changed marks a reply sent from the changed port.
int ptPktCmnMakeSTUNBindReqMsg(u8* out, u16 source_port, u32 dst_addr, u16 dst_port, u32 resp_addr, u16 resp_port,
                               int change);
int ptPktCmnMakeSTUNBindRepMsg(u8* out, u16 source_port, u32 dst_addr, u16 dst_port, u32 mapped_addr,
                               u16 mapped_port, int changed);
int ptPktCmnMakeSTUNBindErrRepMsg(u8* out, u16 source_port, u32 dst_addr, u16 dst_port, u16 errors);

// ---- packets -------------------------------------------------------------------------------

// A binding request (General request, reliable, sub-control); the client's own (client 1)
// also sets its answer timer. A binding reply or error reply (General reply, reliable,
// sub-control); a changed reply goes out on the other link socket (port 6254). 0 or -1.
int ptPktTxMakeAndSendSTUNBindReqMsg(u32 dst_addr, u16 dst_port, u32 resp_addr, u16 resp_port, int change,
                                     int client);
int ptPktTxMakeAndSendSTUNBindRepMsg(u32 dst_addr, u16 dst_port, u32 mapped_addr, u16 mapped_port, int changed);
int ptPktTxMakeAndSendSTUNBindErrRepMsg(u32 dst_addr, u16 dst_port, u16 errors);
// The client's answer time-out (user id: procedure type << 16 | step).
void ptPktTxSTUNTmrCB(u32 timer_id, u32 user_id, uintptr_t param);
// Called by the resend callback before it lets an unanswered packet go: the client's own
// binding request ends its step as failed.
void ptPktTxCheckSTUNReTxExhausted(PktTxRecord* record);
// When reporting is on and the queue can receive: a type 3 record (message 3, the
// sub-message) with the mapped address as an AddrInfo in its data. The queue result, or -1.
int ptPktCmnReportSTUNClientResultByMsgQ(int queue, u8 sender, u32 sub, u32 address, u16 port);

// ---- receive side ----------------------------------------------------------------------

// The MAC key (network order) of a received packet: a NAT-probe packet with a source
// attribute is keyed with that attribute's address, whether or not the probe is on; every
// other packet as ptPktCmnSelectMACKey keys it with source (the datagram's source address).
u32 ptPktCmnSelectRxMACKey(std::span<const u8> packet, u32 source);
// Send flags for the ACK of a received packet: with the probe on, a probe packet of
// version 18 or more without the short-MAC flag whose destination attribute is not the
// board's own address gets the probe's destination marker (the ACK is keyed with that
// address). 0 otherwise.
u16 ptPktRxGetSTUNAckSendFlags(const PktRxBuf* record);
// By message byte: request, reply, error reply (receive thread, probe on).
void ptPktRxProcessSubCtlSTUNMsg(PktRxBuf* record);
void ptPktRxProcessSubCtlSTUNBindReq(PktRxBuf* record);
void ptPktRxProcessSubCtlSTUNBindRep(PktRxBuf* record);
void ptPktRxProcessSubCtlSTUNBindErrRep(PktRxBuf* record);
