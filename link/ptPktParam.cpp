// Parameter sub-control messages of the link (see ptPktParam.h).
//
// The receive thread checks that a request is addressed to this board, answers it and
// keeps the session (id and peer). A reply goes by unicast to the request's source
// address on port 5588 when the request asks for it, else to the link multicast group;
// a request without a source address that asks for unicast cannot be answered and is
// dropped. Replies are sent from the receive thread through the transmit side's builder.
//
// The session state is the receive thread's alone once the stack runs, so it has no lock.
#include "link/ptPktParam.h"

#include <arpa/inet.h>
#include <cstring>

#include "link/ptKTSProt.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktTx.h"

namespace {

// Stands both for "no MAC named" when a request is checked and for a null MAC when one is stored
// or sent.
constexpr u8 kZeroMac[6] = {};

// A request's header in host order, as far as it names the two ends.
struct ParamHdr {
  // The zero defaults matter: the header reader leaves a field alone when its element is absent or
  // has the wrong length, so such a field reads as 0. The relaxed check takes that as unnamed; the
  // strict one refuses it, since 0 is not the board's device type 0x0528.
  u16 session = 0;
  u16 dst_type = 0;
  u8 dst_mac[6] = {};
  u32 dst_addr = 0;
  u16 src_type = 0;
  u8 src_mac[6] = {};
  u32 src_addr = 0;
};

// body points into the receive record's datagram and is not a copy, so a ParamReq must not outlive
// the handling of that record.
struct ParamReq {
  u8 code = 0;
  ParamHdr h;
  std::span<const u8> body;  // the elements after the header
  bool unicast = false;      // the requester asked for a unicast reply
};

// Empty for a null record or one too short for a packet header. The header length is cast to
// signed so that an idle record's count of -1 counts as too short; compared as unsigned it would
// pass as a huge length.
std::span<const u8> payload_of(const PktRxBuf* r) {
  if (r == nullptr || r->count < static_cast<i32>(PT_PKT_HDR_LEN)) return {};
  return {r->datagram + PT_PKT_HDR_LEN, static_cast<size_t>(r->count) - PT_PKT_HDR_LEN};
}

// false when the payload is no parameter message.
bool parse(const PktRxBuf* r, ParamReq& q) {
  // A true result means only that the payload starts as a parameter message. Header elements may
  // still be absent, so each handler also checks the addressing before it acts.
  const std::span<const u8> p = payload_of(r);
  if (p.size() < 2 || p[0] != PT_SUBCTL_PARAM) return false;
  q.code = p[1];
  const std::span<const u8> e = p.subspan(2);
  // n is never negative and never beyond the end of e, so the subspan below is valid even for an
  // empty list. A full header takes 40 bytes: three 2-byte values, two MACs and two addresses,
  // each with 2 bytes of tag and length (12 + 16 + 12).
  const int n = ptPktCmnGetParamHeader(e, &q.h.session, &q.h.dst_type, q.h.dst_mac, &q.h.dst_addr, &q.h.src_type,
                                       q.h.src_mac, &q.h.src_addr, 1);
  q.body = e.subspan(static_cast<size_t>(n));
  u8 len = 0;
  const u8* v = nullptr;
  // The length is tested before v[0] is read, because an empty element has no value byte. Without
  // a usable reply-mode element the reply goes to the multicast group.
  q.unicast = ptPktCmnFindAndGetParamTLV(q.body, PT_PARAM_TAG_REPLY_MODE, &len, &v) >= 0 && len == 1 && v[0] != 0;
  return true;
}

bool own_mac(const u8* mac) { return memcmp(mac, g_aucParamLocalMacAddr, 6) == 0; }

// The relaxed device-type rule: each part is unnamed (0) or names this board.
bool type_matches(u16 t) {
  // The board's own type 0x0528 splits into application 40, configuration 1 (bits 10-12) and
  // number 1 (bits 8-9). As an example, 0x0C28 gives 40, 3 and 0 and matches, since 3 shares bit 0
  // with 1; 0x0928 gives 40, 2 and 1 and fails on the configuration.
  if (t == 0 || t == ptPktCmnGetParamMyDevType()) return true;
  const u8 app = t & 0xFF, conf = (t >> 10) & 0x07, num = (t >> 8) & 0x03;
  return (app == 0 || app == PT_PARAM_APP_TYPE) && (conf == 0 || (conf & PT_PARAM_CPU_CONF) != 0) &&
         (num == 0 || (num & PT_PARAM_CPU_NUM) != 0);
}

// Presence uses the relaxed form, so that a peer can find boards it cannot name yet; the handlers
// that act on a session or pass a message on use the strict one.
bool addressed_to_me(const ParamHdr& h, bool strict) {
  if (strict)
    return h.dst_addr == g_ulPtLocalIPAddr && own_mac(h.dst_mac) && h.dst_type == ptPktCmnGetParamMyDevType();
  return (h.dst_addr == 0 || h.dst_addr == g_ulPtLocalIPAddr) &&
         (memcmp(h.dst_mac, kZeroMac, 6) == 0 || own_mac(h.dst_mac)) && type_matches(h.dst_type);
}

// The peer is known by session id and IPv4 address alone; its MAC and device type are stored but
// not compared. The address is the one in the message's source element, not the datagram's sender.
bool in_session(const ParamReq& q) {
  return q.h.session == g_usParamSessionID && q.h.src_addr == g_ulParamDstIPAddr;
}

void send_reply(const ParamReq& q, const u8* msg, int len) {
  // Stops a builder's -1 here, before the cast to u16 below would turn it into a length of 65535.
  if (len <= 0) return;
  if (!q.unicast) {
    ptPktTxSendParamFormatedMsg(msg, static_cast<u16>(len), PT_LINK_MC_GROUP, PT_LINK_MC_PORT, 0);
  } else if (q.h.src_addr != 0) {  // nowhere to send a unicast reply to: unanswerable
    ptPktTxSendParamFormatedMsg(msg, static_cast<u16>(len), q.h.src_addr, PT_LINK_PORT, 0);
  }
}

// A reply addressed to the requester (the request's source elements).
void reply_to_requester(const ParamReq& q, u8 code, u16 session, bool accepted) {
  // Takes the destination from the request and leaves the session state alone, so it can answer a
  // peer that holds no session. The buffer is exactly filled: 2 bytes of sub-protocol and code, 40
  // of header and 3 of result.
  u8 msg[PT_PARAM_GENERAL_LEN];
  const int n = ptPktCmnMakeParamGeneralMsg(msg, 0, code, session, q.h.src_type, q.h.src_mac, q.h.src_addr,
                                            accepted ? 1 : 0);
  send_reply(q, msg, n);
}

// A reply addressed to the session peer, built by one of the operation builders.
void reply_to_peer(const ParamReq& q, int (*make)(u8*, int, int), bool accepted) {
  // The builder takes the session id and destination elements from the session state, so that
  // state must be set before this call and cleared only after it. Where the packet goes still
  // depends on the request q.
  u8 msg[PT_PARAM_GENERAL_LEN];
  send_reply(q, msg, make(msg, accepted ? 1 : 0, 0));
}

// The sequence number is kept, so ids made from it later continue the count instead of repeating.
void end_session() {
  g_usParamSessionID = 0;
  ptPktCmnSetParamDstHdrValue(0, nullptr, 0);
}

u16 get_be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
// The first byte is widened to u32 before the shift; as a promoted int, a value of 0x80 or more
// shifted by 24 would run into the sign bit. Reading byte by byte also needs no alignment, which
// element values do not have.
u32 get_be32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// The destination comes from the session state, for requests and replies alike. Any request value
// other than 1 builds a reply.
int make_op(u8* out, int mode, int request, u8 req_code, u8 rep_code, bool presence) {
  return ptPktCmnMakeParamGeneralMsg(out, request, request == 1 ? req_code : rep_code,
                                     presence ? 0 : g_usParamSessionID, g_usParamDstDevType, g_aucParamDstMACAddr,
                                     g_ulParamDstIPAddr, mode);
}

// Posts a received message to the application (notify mode only).
void notify_app(const PktRxBuf* r, u8 message, u32 sub_unicast) {
  // The whole payload is passed on, sub-protocol and code included. The record must not be null,
  // as its flags are read below; the handlers have parsed it by then.
  const std::span<const u8> p = payload_of(r);
  if (!ptMsgQCheckRcvMsgQOpened(APP_MAIN)) return;
  const int h = ptMsgQOpen(APP_MAIN, PT_MSGQ_SND_NB, 0);
  // The multicast sub-number is one above the unicast one: requests use 20 or 21, replies 28 or
  // 29.
  const u32 sub = (r->hdr.flags & PT_FLAG_MULTICAST) ? sub_unicast + 1 : sub_unicast;
  if (h >= 0) ptMsgQSendType3Msg(h, PROT_RX, message, sub, nullptr, 0, p.data(), p.size());
}

}  // namespace

// ---- own identity ------------------------------------------------------------------------

u8 ptPktCmnGetParamMyCPUConf(void) { return PT_PARAM_CPU_CONF; }
u8 ptPktCmnGetParamMyCPUNum(void) { return PT_PARAM_CPU_NUM; }
u8 ptPktCmnGetParamMyAppType(void) { return PT_PARAM_APP_TYPE; }
u8 ptPktCmnGetParamMyCPUType(void) {
  // The factor 4 leaves two bits for the CPU number, which puts the configuration at bit 10 of the
  // device type. type_matches unpacks this same layout, so the two must change together.
  return static_cast<u8>(ptPktCmnGetParamMyCPUConf() * 4 + ptPktCmnGetParamMyCPUNum());
}
u16 ptPktCmnGetParamMyDevType(void) {
  return static_cast<u16>(ptPktCmnGetParamMyCPUType() << 8 | ptPktCmnGetParamMyAppType());
}

// ---- session state -----------------------------------------------------------------------

int ptPktCmnSetParamSessionID(u16 id) {
  // Only the id changes; the peer's fields are set separately, and in_session needs both to agree.
  g_usParamSessionID = id;
  return 0;
}
u16 ptPktCmnGetParamSessionID(void) { return g_usParamSessionID; }
u16 ptPktCmnGetParamCurSessionSeqNum(void) { return g_usParamSessionSeqNum; }

u16 ptPktCmnGetParamNextSessionSeqNum(void) {
  // 65519 is followed by 65520, and 65520 by 1. The result is never 0, which stands for "no
  // session".
  g_usParamSessionSeqNum = g_usParamSessionSeqNum < PT_PARAM_SEQ_LIMIT ? g_usParamSessionSeqNum + 1 : 1;
  return g_usParamSessionSeqNum;
}

u16 ptPktCmnInstallParamNewSessionID(void) {
  // The session start handler does not use this: it adopts the id the requester sends.
  g_usParamSessionID = ptPktCmnGetParamNextSessionSeqNum();
  return g_usParamSessionID;
}

int ptPktCmnSetParamDstHdrValue(u16 type, const u8* mac, u32 address) {
  g_usParamDstDevType = type;
  ptPktCmnSetParamDstMACAddr(mac);
  g_ulParamDstIPAddr = address;
  return 0;
}

int ptPktCmnGetParamDstHdrValue(u16* type, u8* mac, u32* address) {
  if (type != nullptr) *type = g_usParamDstDevType;
  if (mac != nullptr) memcpy(mac, g_aucParamDstMACAddr, 6);
  if (address != nullptr) *address = g_ulParamDstIPAddr;
  return 0;
}

int ptPktCmnSetParamDstDevType(u16 type) {
  g_usParamDstDevType = type;
  return 0;
}
u16 ptPktCmnGetParamDstDevType(void) { return g_usParamDstDevType; }

int ptPktCmnSetParamDstMACAddr(const u8* mac) {
  // A non-null mac must point to 6 readable bytes.
  memcpy(g_aucParamDstMACAddr, mac != nullptr ? mac : kZeroMac, 6);
  return 0;
}

int ptPktCmnGetParamDstMACAddr(u8* mac) {
  // A null output is an error here, whereas the combined getter above skips it.
  if (mac == nullptr) return -1;
  memcpy(mac, g_aucParamDstMACAddr, 6);
  return 0;
}

int ptPktCmnSetParamDstIPAddr(u32 address) {
  g_ulParamDstIPAddr = address;
  return 0;
}
u32 ptPktCmnGetParamDstIPAddr(void) { return g_ulParamDstIPAddr; }

int ptPktCmnSetParamTAReqNotifyMode(u8 on) {
  g_blParamTAReqNotifyMode = on ? 1 : 0;
  return 0;
}
u8 ptPktCmnGetParamTAReqNotifyMode(void) { return g_blParamTAReqNotifyMode; }

// ---- element codec -----------------------------------------------------------------------

int ptPktCmnSetParamTLV(u8* out, u8 tag, u8 length, const void* value) {
  // Only the pointers are checked. The caller must have length + 2 bytes free at out.
  if (out == nullptr || (value == nullptr && length != 0)) return -1;
  out[0] = tag;
  out[1] = length;
  // Skipped for an empty element, where value may be null: memcpy must not be given a null pointer
  // even for 0 bytes.
  if (length != 0) memcpy(out + 2, value, length);
  return length + 2;
}

int ptPktCmnGetParamTLV(std::span<const u8> e, u8* tag, u8* length, const u8** value) {
  // The size test comes first, so that e[1] exists and the subtraction cannot wrap. With 5 bytes
  // there and a length byte of 4, only 3 value bytes remain, so the result is -1.
  if (e.size() < 2 || e.size() - 2 < e[1]) return -1;
  if (tag != nullptr) *tag = e[0];
  if (length != nullptr) *length = e[1];
  // The value is not copied: it points into the caller's bytes and lives only as long as they do.
  if (value != nullptr) *value = e.data() + 2;
  return e[1] + 2;
}

int ptPktCmnFindAndGetParamTLV(std::span<const u8> e, u8 tag, u8* length, const u8** value) {
  // Every element read moves the offset on by at least 2, so the walk ends for any input.
  for (size_t off = 0; off < e.size();) {
    u8 t = 0, l = 0;
    const u8* v = nullptr;
    const int n = ptPktCmnGetParamTLV(e.subspan(off), &t, &l, &v);
    if (n < 0) return -1;
    if (t == tag) {
      if (length != nullptr) *length = l;
      if (value != nullptr) *value = v;
      // 0 is a valid offset, for a match on the first element, so callers must test for >= 0 and
      // not for non-zero.
      return static_cast<int>(off);
    }
    off += static_cast<size_t>(n);
  }
  return -1;
}

int ptPktCmnSetParamHeader(u8* out, u16 session, u16 dst_type, const u8* dst_mac, u32 dst_addr, u16 src_type,
                           const u8* src_mac, u32 src_addr) {
  // The numbers are put in network order first, because the element writer copies bytes as they
  // lie in memory.
  const u16 s = htons(session), dt = htons(dst_type), st = htons(src_type);
  const u32 da = htonl(dst_addr), sa = htonl(src_addr);
  int n = 0;
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_SESSION, 2, &s);
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_DST_TYPE, 2, &dt);
  // The zero MAC is needed for a null pointer: the element writer would answer -1, which would
  // pull n back and misplace all the elements after it.
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_DST_MAC, 6, dst_mac != nullptr ? dst_mac : kZeroMac);
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_DST_ADDR, 4, &da);
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_SRC_TYPE, 2, &st);
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_SRC_MAC, 6, src_mac != nullptr ? src_mac : kZeroMac);
  n += ptPktCmnSetParamTLV(out + n, PT_PARAM_TAG_SRC_ADDR, 4, &sa);
  return n;
}

int ptPktCmnGetParamHeader(std::span<const u8> e, u16* session, u16* dst_type, u8* dst_mac, u32* dst_addr,
                           u16* src_type, u8* src_mac, u32* src_addr, int convert) {
  size_t off = 0;
  // A repeated tag uses up one of the seven turns and overwrites the earlier value. An eighth
  // header element is left to the body.
  for (int i = 0; i < 7 && off < e.size(); ++i) {
    u8 tag = 0, len = 0;
    const u8* v = nullptr;
    const int n = ptPktCmnGetParamTLV(e.subspan(off), &tag, &len, &v);
    // The element that stops the loop is not counted in off, so the body starts exactly with it.
    if (n < 0 || tag < PT_PARAM_TAG_SESSION || tag > PT_PARAM_TAG_SRC_ADDR) break;
    off += static_cast<size_t>(n);
    auto put16 = [&](u16* out) {
      // An element of the wrong length is passed over, since off has already moved on, but its
      // output keeps the caller's value.
      if (out == nullptr || len != 2) return;
      if (convert)
        *out = get_be16(v);
      else
        memcpy(out, v, 2);
    };
    auto put32 = [&](u32* out) {
      if (out == nullptr || len != 4) return;
      if (convert)
        *out = get_be32(v);
      else
        memcpy(out, v, 4);
    };
    auto putmac = [&](u8* out) {
      if (out != nullptr && len == 6) memcpy(out, v, 6);
    };
    switch (tag) {
      case PT_PARAM_TAG_SESSION: put16(session); break;
      case PT_PARAM_TAG_DST_TYPE: put16(dst_type); break;
      case PT_PARAM_TAG_DST_MAC: putmac(dst_mac); break;
      case PT_PARAM_TAG_DST_ADDR: put32(dst_addr); break;
      case PT_PARAM_TAG_SRC_TYPE: put16(src_type); break;
      case PT_PARAM_TAG_SRC_MAC: putmac(src_mac); break;
      // Only the source address tag gets here; the range check above has ended the loop for tags
      // outside 49-55.
      default: put32(src_addr); break;
    }
  }
  return static_cast<int>(off);
}

// ---- builders ----------------------------------------------------------------------------

int ptPktCmnMakeParamGeneralMsg(u8* out, int request, u8 code, u16 session, u16 dst_type, const u8* dst_mac,
                                u32 dst_addr, int mode) {
  if (out == nullptr) return -1;
  out[0] = PT_SUBCTL_PARAM;
  out[1] = code;
  int n = 2 + ptPktCmnSetParamHeader(out + 2, session, dst_type, dst_mac, dst_addr, ptPktCmnGetParamMyDevType(),
                                     g_aucParamLocalMacAddr, g_ulPtLocalIPAddr);
  // The sense is inverted: mode 1 writes 0. In a reply that means accepted, which is why the reply
  // helpers pass 1 for accepted; in a request it means no unicast reply is wanted.
  const u8 value = mode == 1 ? 0 : 1;
  n += ptPktCmnSetParamTLV(out + n, request == 1 ? PT_PARAM_TAG_REPLY_MODE : PT_PARAM_TAG_RESULT, 1, &value);
  return n;
}

int ptPktCmnMakeParamPresenceMsg(u8* out, int mode, int request) {
  // The last argument makes presence carry session id 0, even while a session is open.
  return make_op(out, mode, request, PT_PARAM_PRESENCE_REQ, PT_PARAM_PRESENCE_REP, true);
}
int ptPktCmnMakeParamSessionStartMsg(u8* out, int mode, int request) {
  return make_op(out, mode, request, PT_PARAM_SESSION_START_REQ, PT_PARAM_SESSION_START_REP, false);
}
int ptPktCmnMakeParamSessionEndMsg(u8* out, int mode, int request) {
  return make_op(out, mode, request, PT_PARAM_SESSION_END_REQ, PT_PARAM_SESSION_END_REP, false);
}
int ptPktCmnMakeParamRestartMsg(u8* out, int mode, int request) {
  return make_op(out, mode, request, PT_PARAM_RESTART_REQ, PT_PARAM_RESTART_REP, false);
}
int ptPktCmnMakeParamCommonValueSetMsg(u8* out, int mode, int request) {
  return make_op(out, mode, request, PT_PARAM_VALUE_SET_REQ, PT_PARAM_VALUE_SET_REP, false);
}
int ptPktCmnMakeParamCommonValueGetMsg(u8* out, int mode, int request) {
  return make_op(out, mode, request, PT_PARAM_VALUE_GET_REQ, PT_PARAM_VALUE_GET_REP, false);
}

int ptPktCmnWriteParamFromMsgData(std::span<const u8> e) {
  // The value elements are looked for, but the board defines none to store.
  for (u8 tag = PT_PARAM_TAG_VALUE_FIRST; tag <= PT_PARAM_TAG_VALUE_LAST; ++tag)
    ptPktCmnFindAndGetParamTLV(e, tag, nullptr, nullptr);
  return -1;
}

int ptPktCmnReadParamIntoMsgBuf(std::span<const u8>, u8*) { return 0; }

// ---- sending -----------------------------------------------------------------------------

int ptPktTxSendParamFormatedMsg(const u8* message, u16 length, u32 address, u16 port, int from_app) {
  // The length test keeps the reads of bytes 0 and 1 inside the message.
  if (message == nullptr || length < 2 || message[0] != PT_SUBCTL_PARAM) return -1;
  // The low nibble alone tells request from reply: 0x21 gives 1, a request, and 0x28 gives 8, a
  // reply. The operation in the high nibble is not checked.
  const u8 low = message[1] & 0x0F;
  const bool request = low == 1 || low == 2;
  if (!request && low != 4 && low != 8) return -1;
  const bool mc = (address >> 28) == 0xE;
  const u32 sub = request ? (mc ? 26 : 25) : (mc ? 34 : 33);
  // A group message goes out without the reliable flag; by the receive side's own rule, only
  // reliable packets are answered with an ACK or NAK.
  const u8 flags = mc ? PT_FLAG_SUBCTL : PT_FLAG_RELIABLE | PT_FLAG_SUBCTL;
  return ptPktTxMakeAndSendMsg(from_app ? APP_MAIN : PROT_RX, request ? PT_MSG_GEN_REQ : PT_MSG_GEN_REP, sub,
                               address, port, message, length, flags, 0);
}

// ---- receive side ------------------------------------------------------------------------

void ptPktRxProcessSubCtlParamMsg(PktRxBuf* r) {
  const std::span<const u8> p = payload_of(r);
  // A null or short record gives an empty payload and ends here, so the handlers called below get
  // a record with at least a sub-protocol and a code.
  if (p.size() < 2 || p[0] != PT_SUBCTL_PARAM) return;
  switch (p[1]) {
    case PT_PARAM_PRESENCE_REQ: ptPktRxProcessSubCtlParamPresenceReq(r); break;
    case PT_PARAM_SESSION_START_REQ: ptPktRxProcessSubCtlParamSessionStartReq(r); break;
    case PT_PARAM_SESSION_END_REQ: ptPktRxProcessSubCtlParamSessionEndReq(r); break;
    case PT_PARAM_VALUE_SET_REQ: ptPktRxProcessSubCtlParamValueSetReq(r); break;
    case PT_PARAM_VALUE_GET_REQ: ptPktRxProcessSubCtlParamValueGetReq(r); break;
    case PT_PARAM_RESTART_REQ: ptPktRxProcessSubCtlParamRestartReq(r); break;
    case PT_PARAM_PRESENCE_REP:
    case PT_PARAM_SESSION_START_REP:
    case PT_PARAM_SESSION_END_REP:
    case PT_PARAM_VALUE_SET_REP:
    case PT_PARAM_VALUE_GET_REP:
    case PT_PARAM_RESTART_REP: ptPktRxProcessSubCtlParamNotifyRep(r); break;
    // Sending no answer also keeps the dispatcher from having to guess a reply code.
    default: break;  // unknown codes go unanswered
  }
}

int ptPktRxProcessSubCtlParamCheckHdrMyDevID(const PktRxBuf* r, int strict) {
  ParamReq q;
  return parse(r, q) && addressed_to_me(q.h, strict != 0) ? 1 : 0;
}

void ptPktRxProcessSubCtlParamPresenceReq(PktRxBuf* r) {
  ParamReq q;
  if (!parse(r, q) || !addressed_to_me(q.h, false)) return;
  // A free board accepts session id 0, which is also what a missing element reads as. A board in
  // session 7 accepts only id 7 from its peer's address; a request with id 0 is then refused, but
  // still answered, so the board can be found while busy.
  const bool accepted = q.h.session == g_usParamSessionID &&
                        (g_usParamSessionID == 0 || g_ulParamDstIPAddr == q.h.src_addr);
  reply_to_requester(q, PT_PARAM_PRESENCE_REP, 0, accepted);
}

void ptPktRxProcessSubCtlParamSessionStartReq(PktRxBuf* r) {
  ParamReq q;
  if (!parse(r, q) || !addressed_to_me(q.h, true)) return;
  // The current peer may repeat its start with the same id and is accepted again, which covers a
  // lost reply.
  if (g_usParamSessionID != 0 && !in_session(q)) {  // another peer holds the board
    // The refusal carries the requester's own id back, not that of the session in force.
    reply_to_requester(q, PT_PARAM_SESSION_START_REP, q.h.session, false);
    return;
  }
  g_usParamSessionID = q.h.session;
  // Must come before the reply, whose builder reads the id and the peer from the session state.
  ptPktCmnSetParamDstHdrValue(q.h.src_type, q.h.src_mac, q.h.src_addr);
  reply_to_peer(q, ptPktCmnMakeParamSessionStartMsg, true);
}

void ptPktRxProcessSubCtlParamSessionEndReq(PktRxBuf* r) {
  ParamReq q;
  if (!parse(r, q) || !addressed_to_me(q.h, true)) return;
  // A refused end leaves the session as it is.
  if (!in_session(q)) {
    reply_to_requester(q, PT_PARAM_SESSION_END_REP, q.h.session, false);
    return;
  }
  // The reply is built before the session is cleared; the other way round it would carry session
  // id 0 and an empty destination.
  reply_to_peer(q, ptPktCmnMakeParamSessionEndMsg, true);
  end_session();
}

void ptPktRxProcessSubCtlParamValueSetReq(PktRxBuf* r) {
  ParamReq q;
  if (!parse(r, q) || !addressed_to_me(q.h, true)) return;
  // This comes before the session test, so in notify mode the application also gets requests from
  // outside the session, and no reply is sent from here.
  if (g_blParamTAReqNotifyMode) {
    ptPktRxProcessSubCtlParamNotifyReq(r);
    return;
  }
  // Dropped without a reply, unlike an end request from outside the session, which is refused.
  if (!in_session(q)) return;  // only the session's peer may set values
  // Nothing can be written: the set is refused and the session ends with it.
  const bool ok = ptPktCmnWriteParamFromMsgData(q.body) == 0;
  // As with the session end, the reply needs the session state that end_session clears.
  reply_to_peer(q, ptPktCmnMakeParamCommonValueSetMsg, ok);
  if (!ok) end_session();
}

void ptPktRxProcessSubCtlParamValueGetReq(PktRxBuf* r) {
  ParamReq q;
  if (!parse(r, q) || !addressed_to_me(q.h, true)) return;
  // In notify mode the application gets the request and the board sends no reply of its own.
  if (g_blParamTAReqNotifyMode) {
    ptPktRxProcessSubCtlParamNotifyReq(r);
    return;
  }
  // Answered in and out of the session alike; no values are defined to append.
  if (in_session(q))
    reply_to_peer(q, ptPktCmnMakeParamCommonValueGetMsg, true);
  else
    reply_to_requester(q, PT_PARAM_VALUE_GET_REP, q.h.session, true);
}

void ptPktRxProcessSubCtlParamRestartReq(PktRxBuf* r) {
  ParamReq q;
  if (!parse(r, q) || !addressed_to_me(q.h, true)) return;
  if (g_blParamTAReqNotifyMode) ptPktRxProcessSubCtlParamNotifyReq(r);
  // Otherwise ignored: the board restarts only on its main control module's command.
}

void ptPktRxProcessSubCtlParamNotifyReq(PktRxBuf* r) { notify_app(r, PT_MSG_GEN_REQ, 20); }

void ptPktRxProcessSubCtlParamNotifyRep(PktRxBuf* r) {
  ParamReq q;
  // The strict check also drops replies sent to the group for another board. The session is not
  // compared, so the application has to match a reply to its request.
  if (!parse(r, q) || !addressed_to_me(q.h, true)) return;
  // The main loop takes only the main control module's commands: replies go to the
  // application only when it asked for these messages (notify mode).
  if (g_blParamTAReqNotifyMode) notify_app(r, PT_MSG_GEN_REP, 28);
}
