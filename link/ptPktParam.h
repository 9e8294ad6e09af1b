// Parameter sub-control messages of the link: presence, session start and end, value set
// and get, restart. A management peer finds boards and opens a session with one of them;
// the board only answers, it never starts an exchange. No values are defined: a value set
// always fails and ends the session, a value get answers without values.
//
// A message is the payload of a General-class link packet with the sub-control flag:
// sub-protocol 2, a code, then elements of u8 tag, u8 length and a big-endian value:
// first the header elements 49-55 (session id, destination device type, MAC, IPv4
// address, source device type, MAC, IPv4 address), then the body (17 reply mode in a
// request, 33 result in a reply).
//
// The receive thread runs the handlers and sends the replies; the session state is its
// own (the start sets it before the threads run). Every element read is bounded by the
// bytes there; an element of the wrong length counts as absent.
#pragma once

#include <cstddef>
#include <span>

#include "link/ptPktRx.h"
#include "platform/types.h"

constexpr u8 PT_SUBCTL_STUN = 1;   // first payload byte of a NAT-probe message
constexpr u8 PT_SUBCTL_PARAM = 2;  // ... of a parameter message

// Message codes: the high nibble names the operation; a request has 1 or 2 in the low
// nibble, its reply 4 or 8.
enum : u8 {
  PT_PARAM_PRESENCE_REQ = 0x11,
  PT_PARAM_PRESENCE_REP = 0x14,
  PT_PARAM_SESSION_START_REQ = 0x21,
  PT_PARAM_SESSION_START_REP = 0x24,
  PT_PARAM_SESSION_END_REQ = 0x22,
  PT_PARAM_SESSION_END_REP = 0x28,
  PT_PARAM_VALUE_SET_REQ = 0x41,
  PT_PARAM_VALUE_SET_REP = 0x44,
  PT_PARAM_VALUE_GET_REQ = 0x42,
  PT_PARAM_VALUE_GET_REP = 0x48,
  PT_PARAM_RESTART_REQ = 0x82,
  PT_PARAM_RESTART_REP = 0x88,
};

// Element tags.
enum : u8 {
  PT_PARAM_TAG_REPLY_MODE = 17,  // request: non-zero asks for a unicast reply
  PT_PARAM_TAG_RESULT = 33,      // reply: 0 accepted, 1 refused
  PT_PARAM_TAG_SESSION = 49,
  PT_PARAM_TAG_DST_TYPE = 50,
  PT_PARAM_TAG_DST_MAC = 51,
  PT_PARAM_TAG_DST_ADDR = 52,
  PT_PARAM_TAG_SRC_TYPE = 53,
  PT_PARAM_TAG_SRC_MAC = 54,
  PT_PARAM_TAG_SRC_ADDR = 55,
  PT_PARAM_TAG_VALUE_FIRST = 65,  // value elements would be 65-69; none is defined
  PT_PARAM_TAG_VALUE_LAST = 69,
};

constexpr u8 PT_PARAM_APP_TYPE = 40;
constexpr u8 PT_PARAM_CPU_CONF = 1;
constexpr u8 PT_PARAM_CPU_NUM = 1;
constexpr size_t PT_PARAM_HDR_LEN = 40;      // the seven header elements
constexpr size_t PT_PARAM_GENERAL_LEN = 45;  // sub-protocol, code, header, one body element
constexpr u16 PT_PARAM_SEQ_LIMIT = 65520;    // a sequence number from here on starts again at 1

// ---- own identity ------------------------------------------------------------------------

u16 ptPktCmnGetParamMyDevType(void);  // CPU type << 8 | application type: 0x0528
u8 ptPktCmnGetParamMyCPUType(void);   // CPU configuration x 4 + CPU number: 5
u8 ptPktCmnGetParamMyCPUConf(void);
u8 ptPktCmnGetParamMyCPUNum(void);
u8 ptPktCmnGetParamMyAppType(void);

// ---- session state (receive thread) ------------------------------------------------------

int ptPktCmnSetParamSessionID(u16 id);
u16 ptPktCmnGetParamSessionID(void);
u16 ptPktCmnGetParamCurSessionSeqNum(void);
// Adds 1 below 65520, else starts again at 1; the new number.
u16 ptPktCmnGetParamNextSessionSeqNum(void);
// session id := the next sequence number; the new id.
u16 ptPktCmnInstallParamNewSessionID(void);
// The session peer; a null MAC clears it.
int ptPktCmnSetParamDstHdrValue(u16 type, const u8* mac, u32 address);
int ptPktCmnGetParamDstHdrValue(u16* type, u8* mac, u32* address);  // null outputs skipped
int ptPktCmnSetParamDstDevType(u16 type);
u16 ptPktCmnGetParamDstDevType(void);
int ptPktCmnSetParamDstMACAddr(const u8* mac);  // null clears
int ptPktCmnGetParamDstMACAddr(u8* mac);
int ptPktCmnSetParamDstIPAddr(u32 address);
u32 ptPktCmnGetParamDstIPAddr(void);
// Notify mode hands value set, value get, restart and received replies to the application
// (APP_MAIN) instead of answering them. Off at start; nothing in the board sets it.
int ptPktCmnSetParamTAReqNotifyMode(u8 on);
u8 ptPktCmnGetParamTAReqNotifyMode(void);

// ---- element codec -----------------------------------------------------------------------

// One element at out: tag, length, value. length + 2, or -1 for a null out, or a null
// value with a non-zero length.
int ptPktCmnSetParamTLV(u8* out, u8 tag, u8 length, const void* value);
// The element at the start of elements: its tag, length and value. The element's bytes
// (length + 2), or -1 when it runs past the bytes there.
int ptPktCmnGetParamTLV(std::span<const u8> elements, u8* tag, u8* length, const u8** value);
// Offset of the first element with the tag, its length and value; -1 when absent (or when
// an element before it runs past the list).
int ptPktCmnFindAndGetParamTLV(std::span<const u8> elements, u8 tag, u8* length, const u8** value);
// The seven header elements, in order; the bytes written (40). Values in host order; a
// null MAC writes zeros.
int ptPktCmnSetParamHeader(u8* out, u16 session, u16 dst_type, const u8* dst_mac, u32 dst_addr, u16 src_type,
                           const u8* src_mac, u32 src_addr);
// Reads up to seven leading header elements (tags 49-55 in any order), stopping at the
// first other tag or at an element that runs past the list; one of the wrong length is
// skipped as absent. Absent fields are left as they are; null outputs are skipped. convert
// non-zero gives the numbers in host order, 0 in network order. The bytes read.
int ptPktCmnGetParamHeader(std::span<const u8> elements, u16* session, u16* dst_type, u8* dst_mac, u32* dst_addr,
                           u16* src_type, u8* src_mac, u32* src_addr, int convert);

// ---- builders (out holds at least PT_PARAM_GENERAL_LEN bytes) ------------------------------

// Sub-protocol, code, the header (source: the board) and one body element: tag 17 when
// request is 1, else tag 33; its value 0 when mode is 1, else 1. The length (45).
int ptPktCmnMakeParamGeneralMsg(u8* out, int request, u8 code, u16 session, u16 dst_type, const u8* dst_mac,
                                u32 dst_addr, int mode);
// The general builder toward the session peer, with the session id (0 for presence) and
// the request (request 1) or reply code of the operation.
int ptPktCmnMakeParamPresenceMsg(u8* out, int mode, int request);
int ptPktCmnMakeParamSessionStartMsg(u8* out, int mode, int request);
int ptPktCmnMakeParamSessionEndMsg(u8* out, int mode, int request);
int ptPktCmnMakeParamRestartMsg(u8* out, int mode, int request);
int ptPktCmnMakeParamCommonValueSetMsg(u8* out, int mode, int request);
int ptPktCmnMakeParamCommonValueGetMsg(u8* out, int mode, int request);

// Values: none is defined. Writing fails (-1) for any message; reading appends nothing (0).
int ptPktCmnWriteParamFromMsgData(std::span<const u8> elements);
int ptPktCmnReadParamIntoMsgBuf(std::span<const u8> elements, u8* out);

// ---- sending -----------------------------------------------------------------------------

// Sends a parameter message (starting with sub-protocol 2) to address:port (host order):
// a request code as a General request, a reply code as a General reply; reliable with the
// sub-control flag (0x44), or the sub-control flag alone to a multicast address. Sender 0
// when from the application, else the receive side. 0, or -1 for another code or a failed
// send.
int ptPktTxSendParamFormatedMsg(const u8* message, u16 length, u32 address, u16 port, int from_app);

// ---- receive side (receive thread) ---------------------------------------------------------

// Dispatch by code; reply codes go to the notify-reply handler, other codes are ignored.
void ptPktRxProcessSubCtlParamMsg(PktRxBuf* record);
void ptPktRxProcessSubCtlParamPresenceReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamSessionStartReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamSessionEndReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamValueSetReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamValueGetReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamRestartReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamNotifyReq(PktRxBuf* record);
void ptPktRxProcessSubCtlParamNotifyRep(PktRxBuf* record);
// 1 when the message is addressed to this board, else 0. Strict: destination address,
// MAC and device type all the board's own. Relaxed (presence): each may also be 0 (the
// MAC all zero), and the device type may match part by part (application type 0 or 40,
// CPU configuration and number bits 0 or sharing a bit with the board's).
int ptPktRxProcessSubCtlParamCheckHdrMyDevID(const PktRxBuf* record, int strict);
