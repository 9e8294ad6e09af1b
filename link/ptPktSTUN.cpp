// The link's NAT probe (see ptPktSTUN.h): its client procedure, its responder, the
// attribute codec and the probe's share of the MAC-key and ACK rules.
//
// Client procedure. Step 0 asks the server for the mapped address; a procedure of type 1
// then asks again from the reply's sender with a change of port (step 4). Each request
// has an answer timer (4 s, 5 s with a change of address) and the packet layer's resends;
// a step ends by the reply, an error reply, the time-out or the resends running out.
// Every failure ends the procedure with the overall state 32 and no mapped address, except
// at step 4, where the mapped address of step 0 stands.
//
// Locking: g_tSTUNSema guards the procedure's state. It is never held while a packet is
// sent: the resend callback calls in here with the transmit lock held, so the order is
// always transmit lock, then this one.
#include "link/ptPktSTUN.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>

#include "link/ptKTSProt.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktParam.h"
#include "link/ptTmr.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// A std::mutex is not recursive, so the helpers ending in _locked take no lock themselves and
// expect the caller to hold this one, and the message builders and send calls must be entered
// without it.
std::mutex g_tSTUNSema;

constexpr u32 kReportRx = 27;  // report sub-message from the receive side
constexpr u32 kReportTx = 32;  // ... from the transmit side and the timers

// Attributes sit at any byte offset in the datagram, so values are put together byte by byte and
// need no alignment: the bytes 0x15 0xD4 give 5588.
u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be32(const u8* p) {
  // The casts come before the shifts because a u8 is promoted to a signed int, which a first byte
  // of 0x80 or more would overflow when shifted by 24.
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
void put32(u8* p, u32 v) {
  put16(p, static_cast<u16>(v >> 16));
  put16(p + 2, static_cast<u16>(v));
}

// The probe message of a received record, or empty.
std::span<const u8> probe_msg(const PktRxBuf* r) {
  // Two bytes past the header are required so that callers can read the sub-protocol and message
  // bytes unchecked once the span is not empty. The comparison is signed, so the count of -1 in a
  // free record is refused as well.
  if (r == nullptr || r->count < static_cast<i32>(PT_PKT_HDR_LEN + 2)) return {};
  // The span points into the record's own datagram and holds only as long as the record is not
  // reused.
  const std::span<const u8> p(r->datagram + PT_PKT_HDR_LEN, static_cast<size_t>(r->count) - PT_PKT_HDR_LEN);
  return p[0] == PT_SUBCTL_STUN ? p : std::span<const u8>{};
}

// The attribute list of a probe message of at least two bytes.
std::span<const u8> attrs_of(std::span<const u8> msg) { return msg.subspan(2); }

u32 sock_addr(const PktRxBuf* r) { return ntohl(r->source.sin_addr.s_addr); }
u16 sock_port(const PktRxBuf* r) { return ntohs(r->source.sin_port); }

// The overall state sits at index 5, behind the five steps at 0 to 4. A failed procedure counts as
// finished too; switching the probe off makes the results unreadable.
bool finished_locked() {
  const u32 s = g_auiPtSTUNTestState[5];
  return g_blPtSTUNEnabled && (s == PT_STUN_SUCCEEDED || s == PT_STUN_FAILED);
}

// What a procedure's end is to report, taken under the lock and sent after it.
struct Report {
  // Stays false when a path ends nothing, so callers can pass the result to report() without a
  // check of their own.
  bool due = false;
  u32 sub = 0;
  u32 addr = 0;
  u16 port = 0;
};

// Single exit of every procedure. Resetting the step makes running_locked() false, so that a late
// reply, timer or resend callback finds nothing to end a second time.
Report end_locked(u32 overall, u32 sub) {
  g_auiPtSTUNTestState[5] = overall;
  g_ucPtSTUNCurTestStep = PT_STUN_NO_STEP;
  // Cleared before the return value is built, so a failure is reported with address 0 and port 0
  // and not with what an earlier step or procedure found.
  if (overall != PT_STUN_SUCCEEDED) {
    g_ulPtMappedSigIPAddr = 0;
    g_usPtMappedSigPort = 0;
  }
  return {true, sub, g_ulPtMappedSigIPAddr, g_usPtMappedSigPort};
}

// The running step fails: the procedure ends without a mapped address.
Report fail_step_locked(u32 step_state, u32 sub) {
  // PT_STUN_NO_STEP is no index into the state table, hence the test before the write.
  if (g_ucPtSTUNCurTestStep < PT_STUN_NO_STEP) g_auiPtSTUNTestState[g_ucPtSTUNCurTestStep] = step_state;
  return end_locked(PT_STUN_FAILED, sub);
}

// The running step ends unanswered (time-out, or the resends ran out): at step 4 of a
// procedure of type 1 the mapped address of step 0 stands.
Report unanswered_locked(u32 step4_state, u32 sub) {
  // The step 4 question only asks about a changed port, so silence there is a result: the overall
  // state becomes succeeded and the report carries step 0's address. In other cases step4_state is
  // ignored and the step is marked PT_STUN_FAILED.
  if (g_ucSTUNProcType == 1 && g_ucPtSTUNCurTestStep == 4) {
    g_auiPtSTUNTestState[4] = step4_state;
    return end_locked(PT_STUN_SUCCEEDED, sub);
  }
  return fail_step_locked(PT_STUN_FAILED, sub);
}

// Replies, timer and resend callbacks ask this under the lock before they change anything;
// whichever comes first ends the step and the others drop out. The step is compared with
// PT_STUN_NO_STEP before it serves as an index.
bool running_locked() {
  return g_auiPtSTUNTestState[5] == PT_STUN_RUNNING && g_ucPtSTUNCurTestStep < PT_STUN_NO_STEP &&
         g_auiPtSTUNTestState[g_ucPtSTUNCurTestStep] == PT_STUN_RUNNING;
}

// Call it after the lock is released; it works on the copy taken under the lock, so a procedure
// started meanwhile cannot alter what is reported.
void report(const Report& rep, u8 sender) {
  if (rep.due) ptPktCmnReportSTUNClientResultByMsgQ(APP_MAIN, sender, rep.sub, rep.addr, rep.port);
}

u16 own_port() { return ptPktTxGetSigPort(); }

}  // namespace

// ---- switch and state ----------------------------------------------------------------------

int ptPktCmnEnableSTUN(int on) {
  Lock lock(g_tSTUNSema);
  const u8 v = on ? 1 : 0;
  // Only a real change touches the state: enabling twice leaves a running procedure alone.
  // Switching off overwrites the running state, so a pending answer timer later finds nothing to
  // do.
  if (g_blPtSTUNEnabled.exchange(v) != v) g_auiPtSTUNTestState[5] = v ? PT_STUN_TODO : PT_STUN_OFF;
  return 0;
}

int ptPktCmnCheckSTUNEnabled(void) { return g_blPtSTUNEnabled; }

int ptPktCmnEnableSTUNReportByMsgQ(int on) {
  Lock lock(g_tSTUNSema);
  g_blSTUNReportByMsgQEnabled = on ? 1 : 0;
  return 0;
}

int ptPktCmnStartSTUNProc(u8 type, u32 address, u16 port) {
  {
    Lock lock(g_tSTUNSema);
    const u32 s = g_auiPtSTUNTestState[5];
    if (!g_blPtSTUNEnabled || type > 2 || (s != PT_STUN_TODO && s != PT_STUN_SUCCEEDED && s != PT_STUN_FAILED))
      return -1;
    // Type 0 uses step 0 alone and marks steps 1 to 4 skipped, type 1 adds step 4, and type 2
    // marks all five as to do. Step 0 is then set running for each type.
    for (int i = 0; i < 5; ++i) g_auiPtSTUNTestState[i] = type == 2 ? PT_STUN_TODO : PT_STUN_SKIPPED;
    if (type == 1) g_auiPtSTUNTestState[4] = PT_STUN_TODO;
    g_ucSTUNProcType = type;
    g_ucPtSTUNCurTestStep = 0;
    g_auiPtSTUNTestState[0] = PT_STUN_RUNNING;
    // The state must be running before the request leaves, since the receive thread may handle the
    // reply before the send call has returned; running_locked() would otherwise discard it.
    g_auiPtSTUNTestState[5] = PT_STUN_RUNNING;
    g_usSTUNErrorCode = 0;
  }
  // The -1 leaves out the change attribute, and the last argument marks a client request, which
  // starts the answer timer.
  if (ptPktTxMakeAndSendSTUNBindReqMsg(address, port, 0, 0, -1, 1) == 0) return 0;
  Lock lock(g_tSTUNSema);
  g_auiPtSTUNTestState[0] = PT_STUN_STEP_FAILED;
  // The returned report is dropped on purpose of the interface: a start that cannot send tells its
  // caller by -1, not by a queue message.
  end_locked(PT_STUN_FAILED, kReportTx);
  return -1;
}

int ptPktCmnGetSTUNCurMappedAddr(u32* address, u16* port) {
  Lock lock(g_tSTUNSema);
  // A return of 0 means finished, not successful: after a failed procedure the address and port
  // read 0. Either pointer may be null.
  if (!finished_locked()) return -1;
  if (address != nullptr) *address = g_ulPtMappedSigIPAddr;
  if (port != nullptr) *port = g_usPtMappedSigPort;
  return 0;
}

// Sets the values without touching the procedure state, so the getter still refuses them until a
// procedure has finished. A later step 0 reply overwrites them and a failure clears them.
int ptPktCmnForceSTUNMappedAddr(u32 address, u16 port) {
  Lock lock(g_tSTUNSema);
  g_ulPtMappedSigIPAddr = address;
  g_usPtMappedSigPort = port;
  return 0;
}

// Address 0 means there is no second server, and requests for a change of address are then
// refused. Port 0 is allowed and replaced by PT_LINK_PORT when a request is forwarded.
int ptPktCmnSet2ndSTUNServerInfo(u32 address, u16 port) {
  Lock lock(g_tSTUNSema);
  g_ulPt2ndSTUNServerIPAddr = address;
  g_usPt2ndSTUNServerPort = port;
  return 0;
}

namespace {
int peer_of(const PtSTUNPeer& p, u32* aa, u16* ap, u32* sa, u16* sp) {
  // The reference names a shared record; reading all four values under one lock keeps them from
  // the same message.
  Lock lock(g_tSTUNSema);
  if (!finished_locked()) return -1;
  if (aa != nullptr) *aa = p.attr_addr;
  if (ap != nullptr) *ap = p.attr_port;
  if (sa != nullptr) *sa = p.sock_addr;
  if (sp != nullptr) *sp = p.sock_port;
  return 0;
}
int behind_nat(const PtSTUNPeer& p) {
  Lock lock(g_tSTUNSema);
  // The address the peer wrote into its message is compared with the one its datagram came from.
  // Ports are not compared, and the procedure need not be finished.
  return p.attr_addr != p.sock_addr ? 1 : 0;
}
}  // namespace

int ptPktCmnGetSTUNReqPeerAddr(u32* aa, u16* ap, u32* sa, u16* sp) { return peer_of(g_strPtSTUNReqPeer, aa, ap, sa, sp); }
int ptPktCmnGetSTUNRepPeerAddr(u32* aa, u16* ap, u32* sa, u16* sp) { return peer_of(g_strPtSTUNRepPeer, aa, ap, sa, sp); }
int ptPktCmnCheckSTUNReqPeerNATEnv(void) { return behind_nat(g_strPtSTUNReqPeer); }
int ptPktCmnCheckSTUNRepPeerNATEnv(void) { return behind_nat(g_strPtSTUNRepPeer); }

u8 ptPktCmnGetSTUNProcType(void) {
  Lock lock(g_tSTUNSema);
  return g_ucSTUNProcType;
}

u32 ptPktCmnGetSTUNProcState(void) {
  Lock lock(g_tSTUNSema);
  return g_blPtSTUNEnabled ? g_auiPtSTUNTestState[5] : PT_STUN_OFF;
}

u32 ptPktCmnGetSTUNStepState(int step) {
  // Indexes 0 to 4 are the steps and 5 is the overall state, returned here as stored;
  // ptPktCmnGetSTUNProcState also looks at the enable flag.
  if (step < 0 || step > 5) return PT_STUN_OFF;
  Lock lock(g_tSTUNSema);
  return g_auiPtSTUNTestState[step];
}

// ---- attributes and messages ------------------------------------------------------------

int ptPktCmnGetSTUNTLVTypeIndex(std::span<const u8> attrs, u8 type) {
  // The result is an offset from the start of the attribute list, negative when the type is not
  // found.
  return ptPktTxGetIEFieldIndex(attrs.data(), static_cast<int>(attrs.size()), type);
}

int ptPktCmnSetSTUNAddrTLV(u8* out, u8 type, u32 address, u16 port) {
  out[0] = type;
  // The length byte counts what follows it: a zero byte, the family byte, two of port and four of
  // address make 8, so out needs room for 10 bytes.
  out[1] = 8;
  out[2] = 0;
  out[3] = 1;  // IPv4
  put16(out + 4, port);
  put32(out + 6, address);
  return static_cast<int>(PT_STUN_ADDR_ATTR_LEN);
}

int ptPktCmnGetSTUNAddrTLV(std::span<const u8> attrs, u8 type, u32* address, u16* port) {
  const int i = ptPktCmnGetSTUNTLVTypeIndex(attrs, type);
  // On failure the outputs are left as they were, so callers preset them to 0. With both pointers
  // null the call just tests that a well-formed attribute is present.
  if (i < 0) return -1;
  const u8* a = attrs.data() + i;
  if (a[1] != 8 || a[3] != 1) return -1;  // the index checked that the 8 bytes are there
  if (port != nullptr) *port = be16(a + 4);
  if (address != nullptr) *address = be32(a + 6);
  return 0;
}

int ptPktCmnSetSTUNChangeReqTLV(u8* out, u16 flags) {
  out[0] = PT_STUN_ATTR_CHANGE_REQ;
  out[1] = 2;
  put16(out + 2, flags);
  return 4;
}

namespace {
int get_u16_attr(std::span<const u8> attrs, u8 type, u16* value) {
  const int i = ptPktCmnGetSTUNTLVTypeIndex(attrs, type);
  // Requiring a length of exactly 2 makes sure that the two value bytes belong to this attribute.
  if (i < 0 || attrs[static_cast<size_t>(i) + 1] != 2) return -1;
  if (value != nullptr) *value = be16(attrs.data() + i + 2);
  return 0;
}
}  // namespace

int ptPktCmnGetSTUNChangeReqTLV(std::span<const u8> attrs, u16* flags) {
  return get_u16_attr(attrs, PT_STUN_ATTR_CHANGE_REQ, flags);
}

int ptPktCmnSetSTUNErrCodeTLV(u8* out, u16 errors) {
  out[0] = PT_STUN_ATTR_ERROR;
  out[1] = 2;
  put16(out + 2, errors);
  return 4;
}

int ptPktCmnGetSTUNErrCodeTLV(std::span<const u8> attrs, u16* errors) {
  return get_u16_attr(attrs, PT_STUN_ATTR_ERROR, errors);
}

namespace {
// Sub-protocol, message, source and destination attributes.
int start_msg(u8* out, u8 message, u16 source_port, u32 dst_addr, u16 dst_port) {
  out[0] = PT_SUBCTL_STUN;
  out[1] = message;
  // The source attribute states this board's own address, which address translation does not
  // rewrite. The receiver needs it to choose the MAC key and to recognise translation.
  int n = 2 + ptPktCmnSetSTUNAddrTLV(out + 2, PT_STUN_ATTR_SOURCE, g_ulPtLocalIPAddr, source_port);
  return n + ptPktCmnSetSTUNAddrTLV(out + n, PT_STUN_ATTR_DEST, dst_addr, dst_port);
}
}  // namespace

int ptPktCmnMakeSTUNBindReqMsg(u8* out, u16 source_port, u32 dst_addr, u16 dst_port, u32 resp_addr, u16 resp_port,
                               int change) {
  int n = start_msg(out, PT_STUN_BIND_REQ, source_port, dst_addr, dst_port);
  // Address 0 leaves the response attribute out. Its presence matters: it marks a forwarded
  // request, which the resend check does not take for one of the client's own.
  if (resp_addr != 0) n += ptPktCmnSetSTUNAddrTLV(out + n, PT_STUN_ATTR_RESP_ADDR, resp_addr, resp_port);
  // Only a negative value omits the attribute; 0 writes it with no flags set, which the responder
  // treats like an absent one.
  if (change >= 0) n += ptPktCmnSetSTUNChangeReqTLV(out + n, static_cast<u16>(change));
  return n;
}

int ptPktCmnMakeSTUNBindRepMsg(u8* out, u16 source_port, u32 dst_addr, u16 dst_port, u32 mapped_addr,
                               u16 mapped_port, int changed) {
  int n = start_msg(out, PT_STUN_BIND_REP, source_port, dst_addr, dst_port);
  n += ptPktCmnSetSTUNAddrTLV(out + n, PT_STUN_ATTR_MAPPED, mapped_addr, mapped_port);
  u32 second;
  {
    // Held only for the copy; this function must therefore not be called with the lock held.
    Lock lock(g_tSTUNSema);
    second = g_ulPt2ndSTUNServerIPAddr;
  }
  // Written even when no second server is set and the address is 0, because the client rejects a
  // reply that lacks this attribute.
  n += ptPktCmnSetSTUNAddrTLV(out + n, PT_STUN_ATTR_SERVER2, second, PT_LINK_MC_PORT);
  if (changed) n += ptPktCmnSetSTUNAddrTLV(out + n, PT_STUN_ATTR_CHANGED, g_ulPtLocalIPAddr, source_port);
  return n;
}

int ptPktCmnMakeSTUNBindErrRepMsg(u8* out, u16 source_port, u32 dst_addr, u16 dst_port, u16 errors) {
  const int n = start_msg(out, PT_STUN_BIND_ERR_REP, source_port, dst_addr, dst_port);
  return n + ptPktCmnSetSTUNErrCodeTLV(out + n, errors);
}

// ---- packets -------------------------------------------------------------------------------

int ptPktTxMakeAndSendSTUNBindReqMsg(u32 dst_addr, u16 dst_port, u32 resp_addr, u16 resp_port, int change,
                                     int client) {
  u8 msg[PT_STUN_MSG_MAX];
  const int n = ptPktCmnMakeSTUNBindReqMsg(msg, own_port(), dst_addr, dst_port, resp_addr, resp_port, change);
  if (ptPktTxMakeAndSendMsg(APP_MAIN, PT_MSG_GEN_REQ, 24, dst_addr, dst_port, msg, static_cast<u16>(n),
                            PT_FLAG_RELIABLE | PT_FLAG_SUBCTL, 0) != 0)
    return -1;
  // A request forwarded for someone else is answered directly to that requester, so no answer
  // timer is wanted here.
  if (!client) return 0;
  u32 user;
  {
    Lock lock(g_tSTUNSema);
    // Type in the upper half, step in the lower: type 1 at step 4 gives 0x00010004. The timer
    // callback compares both to recognise a timer that is out of date.
    user = static_cast<u32>(g_ucSTUNProcType) << 16 | g_ucPtSTUNCurTestStep;
  }
  // Taking the id out atomically before killing the timer leaves one answer timer at a time; step
  // 4 replaces that of step 0 in this way.
  const u32 old = g_uiSTUNClientTmrID.exchange(PT_TMR_INVALID_ID);
  if (old != PT_TMR_INVALID_ID) ptTmrKillDrct(old);
  // The sign test is needed because -1 has all bits set and would otherwise look like a change of
  // address and get the longer time.
  const u32 ms = change >= 0 && (change & PT_STUN_CHANGE_ADDR) ? PT_STUN_ANSWER_CHG_MS : PT_STUN_ANSWER_MS;
  g_uiSTUNClientTmrID = ptTmrRegisterDrct(ms, user, 0, -1, ptPktTxSTUNTmrCB, PT_TMR_INS_PLAIN, nullptr);
  return 0;
}

int ptPktTxMakeAndSendSTUNBindRepMsg(u32 dst_addr, u16 dst_port, u32 mapped_addr, u16 mapped_port, int changed) {
  u8 msg[PT_STUN_MSG_MAX];
  // A changed reply leaves from the other link socket, so that its port differs.
  const u16 from = changed ? PT_LINK_MC_PORT : own_port();
  const int n = ptPktCmnMakeSTUNBindRepMsg(msg, from, dst_addr, dst_port, mapped_addr, mapped_port, changed);
  // The socket flag has to agree with the port chosen above, since the message states that port as
  // its source.
  return ptPktTxMakeAndSendMsg(PROT_RX, PT_MSG_GEN_REP, 32, dst_addr, dst_port, msg, static_cast<u16>(n),
                               PT_FLAG_RELIABLE | PT_FLAG_SUBCTL, changed ? PT_TX_SEND_MC_SOCKET : 0);
}

int ptPktTxMakeAndSendSTUNBindErrRepMsg(u32 dst_addr, u16 dst_port, u16 errors) {
  u8 msg[PT_STUN_MSG_MAX];
  const int n = ptPktCmnMakeSTUNBindErrRepMsg(msg, own_port(), dst_addr, dst_port, errors);
  return ptPktTxMakeAndSendMsg(PROT_RX, PT_MSG_GEN_REP, 32, dst_addr, dst_port, msg, static_cast<u16>(n),
                               PT_FLAG_RELIABLE | PT_FLAG_SUBCTL, 0);
}

void ptPktTxSTUNTmrCB(u32 timer_id, u32 user_id, uintptr_t) {
  // A local copy, because a failed compare-exchange writes the current value into it. The stored
  // id is cleared only if it is still this timer's, so the timer of a newer request stays
  // registered.
  u32 expected = timer_id;
  g_uiSTUNClientTmrID.compare_exchange_strong(expected, PT_TMR_INVALID_ID);
  Report rep;
  {
    Lock lock(g_tSTUNSema);
    // A timer of an earlier request or procedure is stale.
    if ((user_id >> 16) != g_ucSTUNProcType || (user_id & 0xFFFF) != g_ucPtSTUNCurTestStep || !running_locked())
      return;
    // At step 0 this ends in failure with no address; at step 4 of type 1 it ends in success with
    // the address of step 0.
    rep = unanswered_locked(PT_STUN_FAILED, kReportTx);
  }
  report(rep, PROT_TX);
}

void ptPktTxCheckSTUNReTxExhausted(PktTxRecord* r) {
  // The length is tested before the subtraction below, which would wrap around for a shorter
  // packet, and before the two probe bytes are read.
  if (r == nullptr || !g_blPtSTUNEnabled || r->length < PT_PKT_HDR_LEN + 2) return;
  const u8* p = ptPktTxRecPacket(r);
  const std::span<const u8> msg(p + PT_PKT_HDR_LEN, r->length - PT_PKT_HDR_LEN);
  // Only the client's own requests: a forwarded one names a response address.
  if (p[PT_HDR_TYPE] != 0x53 || !(p[PT_HDR_FLAGS] & PT_FLAG_SUBCTL) || msg[0] != PT_SUBCTL_STUN ||
      msg[1] != PT_STUN_BIND_REQ || ptPktCmnGetSTUNTLVTypeIndex(attrs_of(msg), PT_STUN_ATTR_RESP_ADDR) >= 0)
    return;
  Report rep;
  {
    Lock lock(g_tSTUNSema);
    // Also covers resends that run out after the answer timer has already ended the procedure.
    if (!running_locked()) return;
    // For step 4 the step state tells the two silent endings apart: PT_STUN_STEP_FAILED when the
    // resends ran out, PT_STUN_FAILED on a time-out.
    rep = unanswered_locked(PT_STUN_STEP_FAILED, kReportTx);
  }
  report(rep, PROT_TX);
}

int ptPktCmnReportSTUNClientResultByMsgQ(int queue, u8 sender, u32 sub, u32 address, u16 port) {
  // Nothing is sent unless reporting was switched on and the receiver has its queue open; the
  // result can still be read with ptPktCmnGetSTUNCurMappedAddr.
  if (!g_blSTUNReportByMsgQEnabled || !ptMsgQCheckRcvMsgQOpened(queue)) return -1;
  const int h = ptMsgQOpen(queue, PT_MSGQ_SND_NB, 0);
  if (h < 0) return -1;
  u8 addr[10];
  // The result travels as the message's address part, with no data part; a failed procedure shows
  // there as address 0.
  ptPktCmnMakeAddrInfo(addr, address, port);
  return ptMsgQSendType3Msg(h, sender, PT_MSG_GEN_REP, sub, nullptr, 0, addr, sizeof addr);
}

// ---- receive side ----------------------------------------------------------------------

u32 ptPktCmnSelectRxMACKey(std::span<const u8> packet, u32 source) {
  // Behind address translation the datagram's source is not the sender's own address;
  // the probe packet states it.
  if (packet.size() >= PT_PKT_HDR_LEN + 2 && (packet[PT_HDR_TYPE] >> 4) == PT_CLASS_GENERAL &&
      (packet[PT_HDR_FLAGS] & PT_FLAG_SUBCTL) && packet[PT_PKT_HDR_LEN] == PT_SUBCTL_STUN) {
    u32 a = 0;
    // The attribute is decoded to host order while source is in network order, hence the htonl.
    // Without a usable attribute the datagram's source stays in force.
    if (ptPktCmnGetSTUNAddrTLV(packet.subspan(PT_PKT_HDR_LEN + 2), PT_STUN_ATTR_SOURCE, &a, nullptr) == 0)
      source = htonl(a);
  }
  return ptPktCmnSelectMACKey(packet, source);
}

u16 ptPktRxGetSTUNAckSendFlags(const PktRxBuf* r) {
  if (!g_blPtSTUNEnabled || r == nullptr) return 0;
  const PtPktHdr& h = r->hdr;
  if ((h.type >> 4) != PT_CLASS_GENERAL || !(h.flags & PT_FLAG_SUBCTL) || (h.flags & PT_FLAG_SHORT_MAC) ||
      h.version < PT_PKT_VERSION)
    return 0;
  const std::span<const u8> msg = probe_msg(r);
  u32 a = 0;
  u16 port = 0;
  // A destination other than the local address means that the sender reached this board under a
  // translated address. If it is the local one, or the attribute is missing, 0 is returned and the
  // stored destination is left alone.
  if (msg.empty() || ptPktCmnGetSTUNAddrTLV(attrs_of(msg), PT_STUN_ATTR_DEST, &a, &port) != 0 ||
      a == g_ulPtLocalIPAddr)
    return 0;
  g_ulPtSTUNMsgTLVDstIPAddr = a;
  g_usPtSTUNMsgTLVDstPort = port;
  return PT_TX_SEND_STUN_DST;
}

void ptPktRxProcessSubCtlSTUNMsg(PktRxBuf* r) {
  const std::span<const u8> msg = probe_msg(r);
  if (msg.empty()) return;
  switch (msg[1]) {
    case PT_STUN_BIND_REQ: ptPktRxProcessSubCtlSTUNBindReq(r); break;
    case PT_STUN_BIND_REP: ptPktRxProcessSubCtlSTUNBindRep(r); break;
    case PT_STUN_BIND_ERR_REP: ptPktRxProcessSubCtlSTUNBindErrRep(r); break;
    default: break;
  }
}

void ptPktRxProcessSubCtlSTUNBindReq(PktRxBuf* r) {
  const std::span<const u8> msg = probe_msg(r);
  if (msg.empty()) return;
  const std::span<const u8> at = attrs_of(msg);
  const u32 sa = sock_addr(r);
  const u16 sp = sock_port(r);
  u32 src = 0, dst = 0, resp = 0;
  u16 src_port = 0, dst_port = 0, resp_port = 0, change = 0;
  const bool has_src = ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_SOURCE, &src, &src_port) == 0;
  const bool has_dst = ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_DEST, &dst, &dst_port) == 0;
  const bool has_resp = ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_RESP_ADDR, &resp, &resp_port) == 0;
  // The result is ignored because a missing attribute leaves change at 0, which means an ordinary
  // reply.
  ptPktCmnGetSTUNChangeReqTLV(at, &change);
  u32 second;
  u16 second_port;
  {
    Lock lock(g_tSTUNSema);
    // Recorded before the request is judged, so a refused request also updates the peer.
    g_strPtSTUNReqPeer = {src, src_port, sa, sp};
    if (has_dst) {
      g_ulPtSTUNMsgTLVDstIPAddr = dst;
      g_usPtSTUNMsgTLVDstPort = dst_port;
    }
    // Copied here because the sends below must run without the lock.
    second = g_ulPt2ndSTUNServerIPAddr;
    second_port = g_usPt2ndSTUNServerPort;
  }
  // The bits are collected rather than stopping at the first, so one error reply can name several
  // reasons: a request with no source and a change value of 4 gets both PT_STUN_ERR_NO_SOURCE and
  // PT_STUN_ERR_BAD_REQUEST.
  u16 errors = 0;
  if (!has_src) errors |= PT_STUN_ERR_NO_SOURCE;
  if (has_resp && (resp == g_ulPtLocalIPAddr || sa == g_ulPtLocalIPAddr)) errors |= PT_STUN_ERR_BAD_REQUEST;
  if (change >= 4) errors |= PT_STUN_ERR_BAD_REQUEST;
  if ((change & PT_STUN_CHANGE_ADDR) && second == 0) errors |= PT_STUN_ERR_NO_SERVER2;
  // A forwarded request must not ask for another change of address, so a request is passed on once
  // at most.
  if (has_resp && (change & PT_STUN_CHANGE_ADDR)) errors |= PT_STUN_ERR_BAD_REQUEST;
  if (errors != 0) {
    // Goes to the datagram's source, not to the address stated in the message, which may not be
    // reachable from here.
    ptPktTxMakeAndSendSTUNBindErrRepMsg(sa, sp, errors);
    return;
  }
  // With both changes asked for, the forwarded request loses the address flag but keeps the port
  // flag; the second server then sees a response address and answers from PT_LINK_MC_PORT.
  const bool changed = change & PT_STUN_CHANGE_PORT;
  if (has_resp) {
    ptPktTxMakeAndSendSTUNBindRepMsg(resp, resp_port, sa, sp, changed);
  } else if (change & PT_STUN_CHANGE_ADDR) {
    // The second server answers in our place, to the requester.
    ptPktTxMakeAndSendSTUNBindReqMsg(second, second_port != 0 ? second_port : PT_LINK_PORT, sa, sp,
                                     change & ~PT_STUN_CHANGE_ADDR, 0);
  } else {
    // The requester's address as seen here serves twice, as the destination and as the mapped
    // address that the reply tells it.
    ptPktTxMakeAndSendSTUNBindRepMsg(sa, sp, sa, sp, changed);
  }
}

void ptPktRxProcessSubCtlSTUNBindRep(PktRxBuf* r) {
  const std::span<const u8> msg = probe_msg(r);
  if (msg.empty()) return;
  const std::span<const u8> at = attrs_of(msg);
  u32 src = 0, mapped = 0;
  u16 src_port = 0, mapped_port = 0;
  const bool ok = ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_SOURCE, &src, &src_port) == 0 &&
                  ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_MAPPED, &mapped, &mapped_port) == 0 &&
                  ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_SERVER2, nullptr, nullptr) == 0;
  Report rep;
  bool ask_again = false;
  {
    Lock lock(g_tSTUNSema);
    g_strPtSTUNRepPeer = {src, src_port, sock_addr(r), sock_port(r)};
    // Late or unasked replies stop here; they have updated the reply peer but change no procedure.
    if (!running_locked()) return;
    const u8 type = g_ucSTUNProcType, step = g_ucPtSTUNCurTestStep;
    if (type == 2) return;  // all-steps procedures end by the answer time-out
    // A malformed reply fails the step at once instead of waiting for the timer.
    if (!ok || !(step == 0 || (type == 1 && step == 4))) {
      rep = fail_step_locked(PT_STUN_STEP_FAILED, kReportRx);
    } else if (step == 4) {
      g_auiPtSTUNTestState[4] = PT_STUN_SUCCEEDED;
      // The mapped address in this second reply is not stored; the one from step 0 is reported.
      rep = end_locked(PT_STUN_SUCCEEDED, kReportRx);
    } else {
      g_ulPtMappedSigIPAddr = mapped;
      g_usPtMappedSigPort = mapped_port;
      g_auiPtSTUNTestState[0] = PT_STUN_SUCCEEDED;
      if (type == 0) {
        rep = end_locked(PT_STUN_SUCCEEDED, kReportRx);
      } else {
        g_ucPtSTUNCurTestStep = 4;
        // Step 4 is marked running before the lock is released and the request sent, so that its
        // timer carries the right step and a fast answer is accepted.
        g_auiPtSTUNTestState[4] = PT_STUN_RUNNING;
        ask_again = true;
      }
    }
  }
  // When step 4 follows, rep is still empty and this sends nothing.
  report(rep, PROT_RX);
  if (ask_again &&
      ptPktTxMakeAndSendSTUNBindReqMsg(sock_addr(r), sock_port(r), 0, 0, PT_STUN_CHANGE_PORT, 1) != 0) {
    {
      Lock lock(g_tSTUNSema);
      // Looked at again because the lock was free during the send, and another thread may have
      // ended the procedure by then.
      if (!running_locked()) return;
      // A second request that cannot be sent counts as unanswered, so the procedure succeeds with
      // the address just learned.
      rep = unanswered_locked(PT_STUN_STEP_FAILED, kReportRx);
    }
    report(rep, PROT_RX);
  }
}

void ptPktRxProcessSubCtlSTUNBindErrRep(PktRxBuf* r) {
  const std::span<const u8> msg = probe_msg(r);
  if (msg.empty()) return;
  const std::span<const u8> at = attrs_of(msg);
  // An error reply without a source attribute is ignored, and the running step goes on waiting for
  // its answer.
  if (ptPktCmnGetSTUNAddrTLV(at, PT_STUN_ATTR_SOURCE, nullptr, nullptr) != 0) return;
  u16 errors = 0;
  ptPktCmnGetSTUNErrCodeTLV(at, &errors);
  Report rep;
  {
    Lock lock(g_tSTUNSema);
    if (!running_locked()) return;
    g_usSTUNErrorCode = errors;
    // Unlike silence, an error reply fails the procedure at step 4 too, and the mapped address is
    // cleared.
    rep = fail_step_locked(PT_STUN_STEP_FAILED, kReportRx);
  }
  report(rep, PROT_RX);
}
