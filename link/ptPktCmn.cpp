// Link packet header, checksum and message authentication code; the packet layer's
// shared state and its start.
//
// The MAC works on 16-bit words in the manner of a message authenticator: two key words
// from the header and the key, a prelude of 19 modular multiplications that seeds the
// running values, two multiplications per message word taken last to first, and a coda
// over two prelude values. Each computation keeps its working state on its own stack, so
// the receive and transmit threads need no lock for it. Called from the receive thread
// (checks, ACK and NAK) and the transmit thread (building); packets are at most 1020 bytes.
#include "link/ptPktCmn.h"

#include <arpa/inet.h>
#include <cstring>

#include "link/ptKTSProt.h"

std::atomic<u8> g_ucKEBOProtVersion{0};

u8 g_blSTUNReportByMsgQEnabled;
u8 g_ucSTUNProcType;
u8 g_ucPtSTUNCurTestStep;
u32 g_auiPtSTUNTestState[6];
std::atomic<u32> g_ulPtMappedSigIPAddr{0};
u16 g_usPtMappedSigPort;
u32 g_ulPt2ndSTUNServerIPAddr;
u16 g_usPt2ndSTUNServerPort;
PtSTUNPeer g_strPtSTUNReqPeer;
PtSTUNPeer g_strPtSTUNRepPeer;
std::atomic<u32> g_ulPtSTUNMsgTLVDstIPAddr{0};
u16 g_usPtSTUNMsgTLVDstPort;
u16 g_usSTUNErrorCode;

u8 g_blParamTAReqNotifyMode;
u16 g_usParamSessionID;
u16 g_usParamSessionSeqNum = 1;
u16 g_usParamDstDevType;
u8 g_aucParamDstMACAddr[6];
u32 g_ulParamDstIPAddr;
u8 g_aucParamLocalMacAddr[6];

namespace {

u16 be16(std::span<const u8> p, size_t at) { return static_cast<u16>(p[at] << 8 | p[at + 1]); }

void put_be16(std::span<u8> p, size_t at, u16 v) {
  p[at] = static_cast<u8>(v >> 8);
  p[at + 1] = static_cast<u8>(v);
}

// Bytes from the header's start to the payload's end, or 0 when the packet does not hold
// them all.
size_t covered(std::span<const u8> p) {
  if (p.size() < PT_PKT_HDR_LEN) return 0;
  size_t n = PT_PKT_HDR_LEN + be16(p, PT_HDR_LENGTH);
  return n <= p.size() ? n : 0;
}

u16 car(u16 a, u16 b) { return static_cast<u32>(a) + b > 0xFFFF ? 1 : 0; }

}  // namespace

// ---- header ------------------------------------------------------------------------------

int ptPktCmnReadHdr(std::span<const u8> p, PtPktHdr* out) {
  if (p.size() < PT_PKT_HDR_LEN || out == nullptr) return -1;
  out->version = p[PT_HDR_VERSION];
  out->sender = p[PT_HDR_SENDER];
  out->type = p[PT_HDR_TYPE];
  out->flags = p[PT_HDR_FLAGS];
  out->length = be16(p, PT_HDR_LENGTH);
  out->seq = be16(p, PT_HDR_SEQ);
  out->ack = be16(p, PT_HDR_ACK);
  out->checksum = be16(p, PT_HDR_CHECKSUM);
  out->mac = be16(p, PT_HDR_MAC);
  return 0;
}

int ptPktCmnWriteHdr(std::span<u8> p, const PtPktHdr& h) {
  if (p.size() < PT_PKT_HDR_LEN) return -1;
  p[PT_HDR_VERSION] = h.version;
  p[PT_HDR_SENDER] = h.sender;
  p[PT_HDR_TYPE] = h.type;
  p[PT_HDR_FLAGS] = h.flags;
  put_be16(p, PT_HDR_LENGTH, h.length);
  put_be16(p, PT_HDR_SEQ, h.seq);
  put_be16(p, PT_HDR_ACK, h.ack);
  put_be16(p, PT_HDR_CHECKSUM, h.checksum);
  put_be16(p, PT_HDR_MAC, h.mac);
  return 0;
}

// ---- checksum ----------------------------------------------------------------------------

u16 ptPktCmnBuildChecksum(std::span<const u8> p) {
  const size_t n = covered(p);
  if (n == 0) return 0;
  // An odd last byte is added as a low-order byte: unlike the Internet checksum, which
  // pads it into the high half. The peer does it this way.
  u32 sum = (n & 1) ? p[n - 1] : 0;
  for (size_t w = 0; w < n / 2; ++w) {
    if (w == PT_HDR_CHECKSUM / 2 || w == PT_HDR_MAC / 2) continue;
    sum += be16(p, 2 * w);
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return htons(static_cast<u16>(~sum));
}

// ---- MAC arithmetic ----------------------------------------------------------------------

void ptPktCmnMul16(PtMacState& s, u16 x, u16 y) {
  u32 p = static_cast<u32>(x) * y;
  s.U = static_cast<u16>(p >> 16);
  s.L = static_cast<u16>(p);
}

u16 ptPktCmnMul1(PtMacState& s, u16 x, u16 y) {
  ptPktCmnMul16(s, x, y);
  u16 s1 = static_cast<u16>(s.U + s.L);
  return static_cast<u16>(s1 + car(s.U, s.L));
}

u16 ptPktCmnMul2(PtMacState& s, u16 x, u16 y) {
  ptPktCmnMul16(s, x, y);
  u16 f = static_cast<u16>(s.U + s.U + 2 * (s.U >> 15));
  u16 s2 = static_cast<u16>(f + s.L);
  return static_cast<u16>(s2 + 2 * car(f, s.L));
}

u16 ptPktCmnMul2A(PtMacState& s, u16 x, u16 y) {
  ptPktCmnMul16(s, x, y);
  u16 d2 = static_cast<u16>(s.U + s.U);
  u16 s2 = static_cast<u16>(d2 + s.L);
  return static_cast<u16>(s2 + 2 * car(d2, s.L));
}

void ptPktCmnByt(PtMacState& s, u16* x, u16* y) {
  u8 b[4] = {static_cast<u8>(*x >> 8), static_cast<u8>(*x), static_cast<u8>(*y >> 8),
             static_cast<u8>(*y)};
  u16 p = 0;
  // Zero and all-ones bytes would weaken the multiplications: replace them, and record
  // which ones were replaced in P.
  for (u8& bi : b) {
    p = static_cast<u16>(2 * p);
    if (bi == 0) {
      ++p;
      bi = static_cast<u8>(p);
    } else if (bi == 255) {
      ++p;
      bi = static_cast<u8>(255 - p);
    }
  }
  *x = static_cast<u16>(b[0] << 8 | b[1]);
  *y = static_cast<u16>(b[2] << 8 | b[3]);
  s.P = p;
}

void ptPktCmnBuildJK(std::span<const u8> h, u32 key, u16* J, u16* K) {
  u8 k[4];
  memcpy(k, &key, sizeof k);  // network order: k[0] is the most significant byte
  const u16 len = be16(h, PT_HDR_LENGTH), seq = be16(h, PT_HDR_SEQ), ack = be16(h, PT_HDR_ACK);
  const u16 cks = be16(h, PT_HDR_CHECKSUM);
  *J = static_cast<u16>(((h[PT_HDR_VERSION] | h[PT_HDR_TYPE]) + 256 * (k[0] ^ k[3])) ^
                        (len & seq) ^ cks);
  *K = static_cast<u16>(((h[PT_HDR_SENDER] | h[PT_HDR_FLAGS]) + 256 * (k[1] ^ k[2])) ^
                        (len & ack) ^ cks);
}

void ptPktCmnPrelude(PtMacState& s, u16 J, u16 K) {
  ptPktCmnByt(s, &J, &K);
  const u16 Q = static_cast<u16>((s.P + 1) * (s.P + 1));

  const u16 J1_2 = ptPktCmnMul1(s, J, J), J2_2 = ptPktCmnMul2(s, J, J);
  const u16 J1_4 = ptPktCmnMul1(s, J1_2, J1_2), J2_4 = ptPktCmnMul2(s, J2_2, J2_2);
  const u16 J1_6 = ptPktCmnMul1(s, J1_2, J1_4), J2_6 = ptPktCmnMul2(s, J2_2, J2_4);
  const u16 J1_8 = ptPktCmnMul1(s, J1_2, J1_6), J2_8 = ptPktCmnMul2(s, J2_2, J2_6);
  u16 H4 = J1_4 ^ J2_4, H6 = J1_6 ^ J2_6, H8 = J1_8 ^ J2_8;

  const u16 K1_2 = ptPktCmnMul1(s, K, K), K2_2 = ptPktCmnMul2(s, K, K);
  const u16 K1_4 = ptPktCmnMul1(s, K1_2, K1_2), K2_4 = ptPktCmnMul2(s, K2_2, K2_2);
  const u16 K1_5 = ptPktCmnMul1(s, K, K1_4), K2_5 = ptPktCmnMul2(s, K, K2_4);
  const u16 K1_7 = ptPktCmnMul1(s, K1_2, K1_5), K2_7 = ptPktCmnMul2(s, K2_2, K2_5);
  const u16 K1_9 = ptPktCmnMul1(s, K1_2, K1_7), K2_9 = ptPktCmnMul2(s, K2_2, K2_7);
  const u16 H0 = K1_5 ^ K2_5;
  u16 H5 = ptPktCmnMul2(s, H0, Q), H7 = K1_7 ^ K2_7, H9 = K1_9 ^ K2_9;

  ptPktCmnByt(s, &H4, &H5);
  s.X0 = H4;
  s.Y0 = H5;
  ptPktCmnByt(s, &H6, &H7);
  s.V0 = H6;
  s.W = H7;
  ptPktCmnByt(s, &H8, &H9);
  s.S = H8;
  s.T = H9;
}

void ptPktCmnABCD(PtMacState& s) {
  s.Ka = PT_MAC_KA;
  s.Kb = PT_MAC_KB;
  s.Kc = PT_MAC_KC;
  s.Kd = PT_MAC_KD;
}

void ptPktCmnMainLoop(PtMacState& s, u16 M) {
  s.V = static_cast<u16>(s.V << 1 | s.V >> 15);
  const u16 E = s.V ^ s.W;
  s.X ^= M;
  s.Y ^= M;
  const u16 F = static_cast<u16>((static_cast<u16>(E + s.Y) | s.Ka) & s.Kc);
  const u16 G = static_cast<u16>((static_cast<u16>(E + s.X) | s.Kb) & s.Kd);
  s.X = ptPktCmnMul1(s, s.X, F);
  s.Y = ptPktCmnMul2(s, s.Y, G);
}

u16 ptPktCmnCoda(PtMacState& s) {
  ptPktCmnMainLoop(s, s.S);
  ptPktCmnMainLoop(s, s.T);
  return s.X ^ s.Y;
}

u16 ptPktCmnBuildMAC(std::span<const u8> p, u32 key, int full) {
  if (covered(p) == 0) return 0;
  size_t n = be16(p, PT_HDR_LENGTH);
  if (!full && n >= 10) n = 9;
  const size_t N = PT_PKT_HDR_LEN + n;

  PtMacState s{};
  u16 J, K;
  ptPktCmnBuildJK(p, key, &J, &K);
  ptPktCmnPrelude(s, J, K);
  s.X = s.X0;
  s.Y = s.Y0;
  s.V = s.V0;
  ptPktCmnABCD(s);
  if (N & 1) ptPktCmnMainLoop(s, p[N - 1]);
  // Words last to first, skipping the MAC field itself (word 6); the checksum is covered.
  for (size_t w = N / 2; w-- > PT_PKT_HDR_LEN / 2;) ptPktCmnMainLoop(s, be16(p, 2 * w));
  for (size_t w = PT_HDR_MAC / 2; w-- > 0;) ptPktCmnMainLoop(s, be16(p, 2 * w));
  return htons(ptPktCmnCoda(s));
}

u32 ptPktCmnSelectMACKey(std::span<const u8> p, u32 addr) {
  if (p.size() < PT_PKT_HDR_LEN) return addr;
  const u8 cls = p[PT_HDR_TYPE] >> 4, flags = p[PT_HDR_FLAGS];
  if (cls == PT_CLASS_PPPP) return htonl(PT_KEY_PPPP);
  if (cls == PT_CLASS_MPMP) return htonl(PT_KEY_MPMP);
  if (cls == PT_CLASS_CONTROL && (flags & (PT_FLAG_ACK | PT_FLAG_NAK)) &&
      (flags & PT_FLAG_SHORT_MAC))
    return htonl(PT_KEY_CONTROL);
  return addr;
}

int ptPktCmnMACFull(std::span<const u8> p) {
  return p.size() > PT_HDR_FLAGS && (p[PT_HDR_FLAGS] & PT_FLAG_SHORT_MAC) ? 0 : 1;
}

// ---- shared state ------------------------------------------------------------------------

void ptPktCmnInitSTUNVars(void) {
  g_ulPtMappedSigIPAddr = 0;
  g_usPtMappedSigPort = 0;
  g_ulPt2ndSTUNServerIPAddr = 0;
  g_usPt2ndSTUNServerPort = 0;
  g_strPtSTUNReqPeer = PtSTUNPeer{};
  g_strPtSTUNRepPeer = PtSTUNPeer{};
  g_ulPtSTUNMsgTLVDstIPAddr = 0;
  g_usPtSTUNMsgTLVDstPort = 0;
  g_ucSTUNProcType = 0;
  g_ucPtSTUNCurTestStep = 5;
  g_blSTUNReportByMsgQEnabled = 0;
  g_usSTUNErrorCode = 0;
  for (int i = 0; i < 5; ++i) g_auiPtSTUNTestState[i] = 1;
  g_auiPtSTUNTestState[5] = g_blPtSTUNEnabled ? 2 : 1;
}

void ptPktCmnInitParamVars(void) {
  g_blParamTAReqNotifyMode = 0;
  g_usParamSessionID = 0;
  g_usParamSessionSeqNum = 1;
  g_usParamDstDevType = 0;
  g_ulParamDstIPAddr = 0;
  memset(g_aucParamDstMACAddr, 0, sizeof g_aucParamDstMACAddr);
  memcpy(g_aucParamLocalMacAddr, g_aucPtLocalMacAddr, sizeof g_aucParamLocalMacAddr);
}

int ptPktCmnMakeAddrInfo(u8* out, u32 address, u16 port) {
  out[0] = 2;
  out[1] = 4;
  memcpy(out + 2, &address, 4);
  out[6] = 7;
  out[7] = 2;
  memcpy(out + 8, &port, 2);
  return 10;
}

int ptPktCmnInitialize(void) {
  g_ucKEBOProtVersion = 0;
  ptPktCmnInitSTUNVars();
  ptPktCmnInitParamVars();
  return 0;
}

int ptPktCmnTerminate(void) { return 0; }

u8 ptPktCmnGetByteValueFromByteHexString(const char* text) {
  if (text == nullptr) return 0;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  const int hi = digit(text[0]);
  const int lo = text[0] != '\0' ? digit(text[1]) : 0;  // never read past the NUL
  return static_cast<u8>(16 * hi + lo);
}
