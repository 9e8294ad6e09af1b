// Link packet header, checksum and message authentication code (MAC), and the packet
// layer's shared state.
//
// Every link datagram starts with a 14-byte big-endian header: version, sender type,
// message type (class << 4 | kind), flags, payload length, sequence number, acknowledged
// sequence number, checksum, MAC. The checksum covers the whole packet except its own and
// the MAC's field; the MAC is a 16-bit keyed code over the header (checksum included) and
// the payload, or only its first 9 payload bytes with the short-MAC flag. Both ends must
// compute them exactly alike, so the arithmetic below is fixed to the bit.
//
// The checksum and MAC keep no shared state (the MAC's working state is per call), so the
// receive and transmit threads compute them at once. Packets are at most 1020 bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "link/ptPktMacConst.h"
#include "platform/types.h"

// ---- header ------------------------------------------------------------------------------

constexpr size_t PT_PKT_HDR_LEN = 14;
constexpr size_t PT_PKT_MAX_LEN = 1020;  // whole datagram
constexpr u8 PT_PKT_VERSION = 18;
constexpr u8 PT_SENDER_BOARD = 0x28;  // class 2, id 8
constexpr u8 PT_SENDER_KEBO = 0x21;   // class 2, id 1
constexpr u16 PT_NO_ACK_SEQ = 0xFFFF;  // acknowledged sequence of a packet that answers none

// Byte offsets.
enum : size_t {
  PT_HDR_VERSION = 0,
  PT_HDR_SENDER = 1,
  PT_HDR_TYPE = 2,
  PT_HDR_FLAGS = 3,
  PT_HDR_LENGTH = 4,
  PT_HDR_SEQ = 6,
  PT_HDR_ACK = 8,
  PT_HDR_CHECKSUM = 10,
  PT_HDR_MAC = 12,
};

// Message classes (high nibble of the type) and kinds (low nibble).
enum : u8 {
  PT_CLASS_CONTROL = 1,
  PT_CLASS_MPPP = 2,
  PT_CLASS_PPPP = 3,
  PT_CLASS_MPMP = 4,
  PT_CLASS_GENERAL = 5,
};
enum : u8 {
  PT_KIND_COMMAND = 1,
  PT_KIND_EVENT = 2,
  PT_KIND_REQUEST = 3,
  PT_KIND_REPLY = 4,
};
constexpr u8 pt_class_of(u8 type) { return static_cast<u8>(type >> 4); }
constexpr u8 pt_kind_of(u8 type) { return static_cast<u8>(type & 0x0F); }
constexpr u8 pt_type(u8 cls, u8 kind) { return static_cast<u8>(cls << 4 | kind); }

// Flag bits.
enum : u8 {
  PT_FLAG_ACK = 0x01,
  PT_FLAG_NAK = 0x02,
  PT_FLAG_RELIABLE = 0x04,
  PT_FLAG_MULTICAST = 0x08,
  PT_FLAG_ECHO_REQ = 0x10,
  PT_FLAG_ECHO_REP = 0x20,
  PT_FLAG_SUBCTL = 0x40,
  PT_FLAG_SHORT_MAC = 0x80,  // the MAC covers the header and at most 9 payload bytes
};

// Fixed MAC keys (host-order values).
constexpr u32 PT_KEY_CONTROL = 0x3D4E5F11;  // short-MAC ACK and NAK
constexpr u32 PT_KEY_PPPP = 0x3D4E5F1A;
constexpr u32 PT_KEY_MPMP = 0x3D4E5F12;

// The header's fields in host order.
struct PtPktHdr {
  u8 version;
  u8 sender;    // bits 4-6 class, bits 0-3 id
  u8 type;      // class << 4 | kind
  u8 flags;     // PT_FLAG_*
  u16 length;   // payload bytes after the header
  u16 seq;      // sender's packet counter
  u16 ack;      // sequence answered by an ACK or NAK, else 0xFFFF
  u16 checksum;
  u16 mac;
};

// 0, or -1 when fewer than 14 bytes are there.
int ptPktCmnReadHdr(std::span<const u8> packet, PtPktHdr* out);
int ptPktCmnWriteHdr(std::span<u8> packet, const PtPktHdr& hdr);

// ---- checksum and MAC ----------------------------------------------------------------
// Both take the packet with its payload; the payload length comes from header bytes 4-5,
// and a packet shorter than 14 + that length gives 0. The result is in network byte order,
// ready to be stored at bytes 10-11 (checksum) or 12-13 (MAC).

u16 ptPktCmnBuildChecksum(std::span<const u8> packet);
// key: the 32-bit key in network byte order (its first byte in memory is its most
// significant); full: 0 when the short-MAC flag applies. The checksum must be stored first.
u16 ptPktCmnBuildMAC(std::span<const u8> packet, u32 key, int full);

// The key of a packet (network byte order): the class keys of PPPP and MPMP packets and of
// short-MAC Control ACKs and NAKs, else addr, the sending end's IPv4 address (network order).
u32 ptPktCmnSelectMACKey(std::span<const u8> packet, u32 addr);
// 0 when the packet's short-MAC flag is set, else 1 (the full argument of ptPktCmnBuildMAC).
int ptPktCmnMACFull(std::span<const u8> packet);

// The MAC's building blocks, on a working state of one computation.
struct PtMacState {
  u16 X, Y, V, W, S, T;  // running values
  u16 X0, Y0, V0;        // prelude results
  u16 U, L;              // upper and lower half of the last 16 x 16 product
  u16 P;                 // byte-pattern value of the last BYT
  u16 Ka, Kb, Kc, Kd;    // constants
};
void ptPktCmnBuildJK(std::span<const u8> header, u32 key, u16* J, u16* K);
void ptPktCmnPrelude(PtMacState& s, u16 J, u16 K);
void ptPktCmnABCD(PtMacState& s);
void ptPktCmnMainLoop(PtMacState& s, u16 M);
u16 ptPktCmnCoda(PtMacState& s);  // steps on S and T; the MAC (host order)
void ptPktCmnByt(PtMacState& s, u16* x, u16* y);
void ptPktCmnMul16(PtMacState& s, u16 x, u16 y);
u16 ptPktCmnMul1(PtMacState& s, u16 x, u16 y);   // modulo 65535
u16 ptPktCmnMul2(PtMacState& s, u16 x, u16 y);   // modulo 65534
u16 ptPktCmnMul2A(PtMacState& s, u16 x, u16 y);  // variant that no path uses

// ---- shared state of the packet layer ------------------------------------------------

// The main control module's protocol version from its last unicast type 0x21 packet; 0
// until the first. Written by the receive thread, read by the transmit thread.
extern std::atomic<u8> g_ucKEBOProtVersion;

// NAT probe (dormant unless the stack starts with flag bit 0).
extern u8 g_blSTUNReportByMsgQEnabled;
extern u8 g_ucSTUNProcType;         // 0 simple, 1 with a changed-port test, 2 all steps
extern u8 g_ucPtSTUNCurTestStep;    // 0-4; 5 none running
extern u32 g_auiPtSTUNTestState[6];  // steps 0-4 and the overall state [5]: 1 off, 2 to do,
                                     // 4 skipped, 8 running, 16 succeeded, 32/64 failed
// Read by the transmit side for its MAC key while the probe is on.
extern std::atomic<u32> g_ulPtMappedSigIPAddr;
extern u16 g_usPtMappedSigPort;
extern u32 g_ulPt2ndSTUNServerIPAddr;
extern u16 g_usPt2ndSTUNServerPort;
// The source of the last request and reply seen: as its attribute states it and as the
// socket saw it.
struct PtSTUNPeer {
  u32 attr_addr;
  u16 attr_port;
  u32 sock_addr;
  u16 sock_port;
};
extern PtSTUNPeer g_strPtSTUNReqPeer;
extern PtSTUNPeer g_strPtSTUNRepPeer;
extern std::atomic<u32> g_ulPtSTUNMsgTLVDstIPAddr;
extern u16 g_usPtSTUNMsgTLVDstPort;
extern u16 g_usSTUNErrorCode;

// Parameter sub-control protocol.
extern u8 g_blParamTAReqNotifyMode;
extern u16 g_usParamSessionID;      // 0 = no session
extern u16 g_usParamSessionSeqNum;  // 1 at start
extern u16 g_usParamDstDevType;
extern u8 g_aucParamDstMACAddr[6];
extern u32 g_ulParamDstIPAddr;
extern u8 g_aucParamLocalMacAddr[6];

// The 10-byte AddrInfo naming a peer: element 2 the IPv4 address, element 7 the UDP port,
// each value (given in host order) in the machine's byte order, as every AddrInfo carries
// them. 10.
int ptPktCmnMakeAddrInfo(u8* out, u32 address, u16 port);

// Start and stop of the packet layer's shared part. Both 0.
int ptPktCmnInitialize(void);
int ptPktCmnTerminate(void);
void ptPktCmnInitSTUNVars(void);
void ptPktCmnInitParamVars(void);

// The byte that the first two characters of text give as hexadecimal digits (a character
// that is not one counts 0; the text ends at its NUL); 0 for null.
u8 ptPktCmnGetByteValueFromByteHexString(const char* text);
