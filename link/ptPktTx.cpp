// Transmit side of the link stack: the transmit thread, the packet builder, sequence
// numbers, and the retransmission store with its resend callback.
//
// The transmit thread reads PROT_TX, and sleeps on its wake-up while the queue is empty:
// every record sent to PROT_TX posts it, and a wait ends after kIdleWaitMs anyway, which
// bounds a lost post. The receive thread builds its ACKs and NAKs here and runs the
// resend callbacks. Locks, always in this order: the transmit lock (a whole build
// and send, a whole callback), then the store lock or the timer list's lock.
//
// A reliable packet is registered in the store before its timer and sent after it, all
// under the store lock: an ACK (receive thread, store lock) can then never release a
// record that is still being sent. A packet whose timer cannot be set is sent once and
// released. The store is a 20480-byte ring of variable-size records, reclaimed in address
// order over released records only (a reserved or pending record stops the reclaim), and
// the heap when the ring is full.
#include "link/ptPktTx.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <span>
#include <vector>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/ptKTSProt.h"
#include "link/ptPktCmn.h"
#include "link/ptPktRx.h"
#include "link/ptPktSTUN.h"
#include "link/ptTmr.h"
#include "platform/netutil.h"
#include "platform/threadname.h"
#include "platform/timebase.h"

PktTxStcRBufInfo g_strTxStcRBufInfo;
PktTxDynRBufInfo g_strTxDynRBufInfo;
std::mutex g_tRBufSema;
std::mutex g_tPktTxSema;
u16 g_usPktTxMsgSeqNo;
int g_siPktTxSocket = -1;
int g_siPktTxMCSocket = -1;
std::atomic<u32> g_uiSTUNClientTmrID{PT_TMR_INVALID_ID};
std::atomic<u8> g_blPktTxThreadActive{0};
std::atomic<u32> g_ulPktTxReTxDropCnt{0};

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr u16 kReleased = 0xFFFF;  // state of a reserved or released record
constexpr unsigned kIdleWaitMs = 1000;  // longest sleep of the thread on an empty queue

// Posted by every record sent to PROT_TX; opened once, kept for the process's life.
std::atomic<int> g_txWake{-1};
std::atomic<bool> g_txNotified{false};  // PROT_TX posts it: else the thread looks every 2 ms
constexpr unsigned kLookMs = 2;

alignas(std::max_align_t) u8 g_aulTxStcRBuf[PT_TX_RING_SIZE];
// Packets that need no acknowledgement are built here (under the transmit lock).
alignas(PktTxRecord) u8 g_aulPktTxSmNoAkRRBuf[sizeof(PktTxRecord) + PT_PKT_MAX_LEN];
MsgQMsg g_aulPktTxMsgQRcvBuffer;  // the thread's (or a test's) receive area
int g_siPktTxMsgQIDs[PT_MSGQ_COUNT] = {-1, -1, -1, -1, -1, -1, -1};

PtStackSide g_txSide;
bool g_blTxStoreOpen;    // under the transmit lock: resend callbacks may use the store

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

size_t record_size(size_t payload) {
  return (sizeof(PktTxRecord) + PT_PKT_HDR_LEN + payload + 7) & ~size_t{7};
}

// ---- store lists (caller holds g_tRBufSema) ------------------------------------------

void list_append(PktTxRecord*& head, PktTxRecord*& tail, PktTxRecord* r) {
  r->next = nullptr;
  r->prev = tail;
  if (tail != nullptr)
    tail->next = r;
  else
    head = r;
  tail = r;
}

void list_unlink(PktTxRecord*& head, PktTxRecord*& tail, PktTxRecord* r) {
  if (r->prev != nullptr)
    r->prev->next = r->next;
  else
    head = r->next;
  if (r->next != nullptr)
    r->next->prev = r->prev;
  else
    tail = r->prev;
  r->prev = r->next = nullptr;
}

void ring_reset() {
  auto& r = g_strTxStcRBufInfo;
  r = PktTxStcRBufInfo{};
  r.ring_start = r.drain = r.fill = g_aulTxStcRBuf;
  r.ring_end = g_aulTxStcRBuf + PT_TX_RING_SIZE;
}

// Space for one record at the fill pointer, or null. The fill pointer never catches up
// with the drain pointer from below, so that drain == fill always means an empty ring.
u8* ptPktTxStcGetAndAdvFillPtr(size_t size) {
  auto& r = g_strTxStcRBufInfo;
  if (r.ring_start == nullptr) ring_reset();
  if (r.wrap != nullptr) {  // the free space lies between fill and drain
    if (static_cast<size_t>(r.drain - r.fill) <= size) return nullptr;
    u8* p = r.fill;
    r.fill += size;
    return p;
  }
  if (r.drain == r.fill) r.drain = r.fill = r.ring_start;  // empty: start at the bottom
  if (static_cast<size_t>(r.ring_end - r.fill) >= size) {
    u8* p = r.fill;
    r.fill += size;
    return p;
  }
  if (static_cast<size_t>(r.drain - r.ring_start) <= size) return nullptr;
  r.wrap = r.fill;
  r.fill = r.ring_start + size;
  return r.ring_start;
}

// Moves the drain pointer over released records, in address order; a live record
// (reserved or pending) stops it, so nothing in use is ever reclaimed.
void ptPktTxStcAdvDrainPtr() {
  auto& r = g_strTxStcRBufInfo;
  for (;;) {
    if (r.wrap != nullptr && r.drain == r.wrap) {
      r.drain = r.ring_start;
      r.wrap = nullptr;
      continue;
    }
    if (r.wrap == nullptr && r.drain == r.fill) {
      r.drain = r.fill = r.ring_start;
      return;
    }
    const auto* rec = reinterpret_cast<const PktTxRecord*>(r.drain);
    if (rec->live) return;
    r.drain += rec->size;
  }
}

PktTxRecord* reserve_locked(size_t payload) {
  const size_t size = record_size(payload);
  u8 home = PT_TX_HOME_RING;
  void* p = ptPktTxStcGetAndAdvFillPtr(size);
  if (p == nullptr) {
    p = ::operator new(size, std::nothrow);
    home = PT_TX_HOME_HEAP;
  }
  if (p == nullptr) return nullptr;
  auto* rec = new (p) PktTxRecord{};
  rec->state = kReleased;
  rec->size = static_cast<u16>(size);
  rec->home = home;
  rec->live = 1;
  return rec;
}

void register_locked(PktTxRecord* r) {
  r->state = be16(ptPktTxRecPacket(r) + PT_HDR_SEQ);
  if (r->home == PT_TX_HOME_RING)
    list_append(g_strTxStcRBufInfo.head, g_strTxStcRBufInfo.tail, r);
  else
    list_append(g_strTxDynRBufInfo.head, g_strTxDynRBufInfo.tail, r);
}

int release_locked(PktTxRecord* r) {
  if (r == nullptr || !r->live) return -1;
  const bool registered = r->state != kReleased;
  if (r->home == PT_TX_HOME_RING) {
    if (registered) list_unlink(g_strTxStcRBufInfo.head, g_strTxStcRBufInfo.tail, r);
    r->state = kReleased;
    r->live = 0;
    ptPktTxStcAdvDrainPtr();
    return 0;
  }
  if (r->home != PT_TX_HOME_HEAP) return -1;
  if (registered) list_unlink(g_strTxDynRBufInfo.head, g_strTxDynRBufInfo.tail, r);
  r->~PktTxRecord();
  ::operator delete(r);
  return 0;
}

void clear_locked() {
  while (PktTxRecord* r = g_strTxDynRBufInfo.head) release_locked(r);
  g_strTxDynRBufInfo = PktTxDynRBufInfo{};
  ring_reset();
}

// ---- building and sending (caller holds the transmit lock) ---------------------------

u16 ptPktTxGetNextSeqNoInc() {
  u16 n = static_cast<u16>(g_usPktTxMsgSeqNo + 1);
  if (n == 0xFFFF) n = 0;  // 0xFFFF means "answers no packet" in the ACK field
  g_usPktTxMsgSeqNo = n;
  return n;
}

int ptPktTxSetDestAddr(PktTxRecord* r, const u8* addr, u16 a, u8 flags) {
  // The record that names the peer carries its values in the machine's byte order.
  int i = ptPktTxGetIEFieldIndex(addr, a, 2);
  if (i < 0 || addr[i + 1] != 4) return -1;
  memcpy(&r->dst_addr, addr + i + 2, 4);
  i = ptPktTxGetIEFieldIndex(addr, a, 7);
  if (i >= 0 && addr[i + 1] == 2)
    memcpy(&r->dst_port, addr + i + 2, 2);
  else
    r->dst_port = (flags & PT_FLAG_MULTICAST) ? PT_LINK_MC_PORT : PT_LINK_PORT;
  i = ptPktTxGetIEFieldIndex(addr, a, 1);
  if (i >= 0 && addr[i + 1] == 6) {
    memcpy(r->dst_mac, addr + i + 2, 6);
    r->send_flags |= PT_TX_SF_MAC_KNOWN;
  } else if (GetKebo_MacSearch(r->dst_addr, r->dst_mac) == 1) {
    r->send_flags |= PT_TX_SF_MAC_KNOWN;
  }
  if (flags & PT_FLAG_MULTICAST) r->send_flags |= PT_TX_SF_MULTICAST;
  return 0;
}

int ptPktTxSetPktHeader(PktTxRecord* r, u8 sender, u8 type, u8 flags, u16 payload, u16 ack) {
  if (type <= 0x0F || (type & 0x0F) == 0) return -1;
  const PtPktHdr h{PT_PKT_VERSION, sender, type, flags, payload, ptPktTxGetNextSeqNoInc(), ack, 0, 0};
  return ptPktCmnWriteHdr(std::span<u8>(ptPktTxRecPacket(r), PT_PKT_HDR_LEN), h);
}

void ptPktTxSetChecksum(PktTxRecord* r) {
  u8* p = ptPktTxRecPacket(r);
  const u16 c = ptPktCmnBuildChecksum(std::span<const u8>(p, r->length));
  memcpy(p + PT_HDR_CHECKSUM, &c, 2);  // already in network order
}

void ptPktTxSetMAC(PktTxRecord* r, u16 send_flags) {
  u8* p = ptPktTxRecPacket(r);
  const std::span<const u8> pkt(p, r->length);
  u32 addr = g_ulPtLocalIPAddr;
  if (g_blPtSTUNEnabled) {
    // Behind address translation the peer keys on the address it sees.
    const bool subctl = p[PT_HDR_FLAGS] & PT_FLAG_SUBCTL;
    if (!subctl && (send_flags & PT_TX_SEND_STUN_DST))
      addr = g_ulPtSTUNMsgTLVDstIPAddr;
    else if ((!subctl || (r->length > PT_PKT_HDR_LEN && p[PT_PKT_HDR_LEN] != 1)) &&
             g_ulPtMappedSigIPAddr != 0)
      addr = g_ulPtMappedSigIPAddr;
  }
  const u32 key = ptPktCmnSelectMACKey(pkt, htonl(addr));
  const u16 m = ptPktCmnBuildMAC(pkt, key, ptPktCmnMACFull(pkt));
  memcpy(p + PT_HDR_MAC, &m, 2);
}

void ptPktTxSendPkt(PktTxRecord* r) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(r->dst_port);
  to.sin_addr.s_addr = htonl(r->dst_addr);
  // A known MAC takes the frame straight to it, past ARP. Send errors are not checked: a
  // reliable packet stays pending and goes again by timer.
  if ((r->send_flags & PT_TX_SF_MAC_KNOWN) && !(r->send_flags & PT_TX_SF_MULTICAST))
    sendtomac(r->socket, 0, ptPktTxRecPacket(r), r->length, 0, &to, sizeof to, r->dst_mac);
  else
    host_sendto(r->socket, ptPktTxRecPacket(r), r->length, 0, reinterpret_cast<sockaddr*>(&to),
                sizeof to);
}

// First send of a reliable packet (transmit lock held): store, timer, send.
int ptPktTxRegTmrAndSendPkt(PktTxRecord* r) {
  r->retx_left = PT_TX_RESENDS;
  r->interval = PT_TX_FIRST_INTERVAL;
  Lock store(g_tRBufSema);
  register_locked(r);
  int res = 0;
  const u32 id = ptTmrRegisterDrct(r->interval + PT_TX_FIRST_INTERVAL, PT_TMR_RETX_TAG + r->state,
                                   reinterpret_cast<uintptr_t>(r), -1, ptPktTxReTxTmrCB,
                                   PT_TMR_INS_FIRST, &res);
  if (id == PT_TMR_INVALID_ID) {
    // Nothing would ever release it: send it once and let it go.
    ptPktTxSendPkt(r);
    release_locked(r);
    return 0;
  }
  // Behind a pending packet to the same destination it goes out when that one is done.
  if (res != PT_TMR_RES_BEHIND) ptPktTxSendPkt(r);
  return 0;
}

// Header flags for a PROT_TX record, or -1 when the record is not sent.
int tx_flags(u8 m, u8 x, u32 s) {
  const bool app = x <= 3;
  switch (m) {
    case PT_MSG_GEN_CMD:
    case PT_MSG_GEN_EVT:
      if (app && (s == 10 || s == 12 || s == 19 || s == 21)) return PT_FLAG_RELIABLE;
      if (m == PT_MSG_GEN_EVT && x == PROT_RX) {
        if (s == 14 || s == 16) return PT_FLAG_ACK;
        if (s == 15 || s == 17) return PT_FLAG_NAK;
      }
      return -1;
    case PT_MSG_GEN_REQ:
    case PT_MSG_GEN_REP:
      if (app) {
        if (s == 23 && x == 0) return PT_FLAG_ECHO_REQ;
        if ((s == 24 || s == 25 || s == 33) && x == 0) return PT_FLAG_RELIABLE | PT_FLAG_SUBCTL;
        if ((s == 26 || s == 34) && x == 0) return PT_FLAG_MULTICAST | PT_FLAG_SUBCTL;
        if (s == 27 || s == 29 || s == 35 || s == 37) return 0;
      }
      if (m == PT_MSG_GEN_REP && x == PROT_RX) {
        if (s == 31) return PT_FLAG_ECHO_REP;
        if (s == 33) return PT_FLAG_RELIABLE | PT_FLAG_SUBCTL;
        if (s == 34) return PT_FLAG_MULTICAST | PT_FLAG_SUBCTL;
      }
      return -1;
    case PT_MSG_MPPP_EVT:
      if (app && s == 1) return PT_FLAG_RELIABLE;
      if (app && s == 3) return PT_FLAG_MULTICAST;
      return -1;
    case PT_MSG_MPPP_REQ:
    case PT_MSG_MPPP_REP:
      if (app && s == 1) return 0;
      if (app && s == 3) return PT_FLAG_MULTICAST;
      return -1;
    default:  // MPPP commands: the board sends none
      return -1;
  }
}

// The 7-byte texts that no path sends.
int send_dummy(int socket, u32 addr, u16 port, const char* text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(addr);
  return static_cast<int>(host_sendto(socket, text, 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

void* ptPktTxThread(void*) {
  setthreadname("ptPktTxThread");
  g_blPktTxThreadActive = 1;
  while (!g_txSide.stop) {
    const int rc = ptPktTxMsgQProcess();
    if (rc < 0) break;
    if (rc == 0) wake_wait(g_txNotified ? g_txWake.load() : -1, kIdleWaitMs, kLookMs);
  }
  g_blPktTxThreadActive = 0;
  delthreadname(0);
  return nullptr;
}

}  // namespace

// ---- thread and start ----------------------------------------------------------------

int ptPktTxMsgQProcess(void) {
  MsgQMsg& rec = g_aulPktTxMsgQRcvBuffer;
  if (ptMsgQReceive(g_siPktTxMsgQIDs[PROT_TX], &rec, sizeof rec) < 0) return 0;
  u32 sub = 0;
  if (ptMsgQReadParamSubMsg(&rec, &sub) != 0) return 1;
  if (rec.sender == PROT_TX && rec.message == PT_MSG_GEN_CMD && sub == 0) {
    u32 v1 = 0, v2 = 0;
    if (ptMsgQGetParamType2(&rec, &sub, &v1, &v2) == 0 && v1 == PT_TERM_VALUE1 &&
        v2 == PT_TERM_VALUE2)
      return -1;
    return 1;
  }
  const int flags = tx_flags(rec.message, rec.sender, sub);
  if (flags >= 0) ptPktTxMakeAndSendPkt(&rec, static_cast<u8>(flags), 0);
  return 1;
}

int ptPktTxOpen(void) {
  if (g_siPktRxSocket < 0) return -1;
  const int rx = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV, 0);
  if (rx < 0) return -1;
  // The queue outlives a stop of the stack: what an earlier run left in it (its
  // termination record, unsent messages) is not for this one.
  while (ptMsgQReceive(rx, &g_aulPktTxMsgQRcvBuffer, sizeof g_aulPktTxMsgQRcvBuffer) >= 0) {
  }
  for (int& h : g_siPktTxMsgQIDs) h = -1;
  g_siPktTxMsgQIDs[PROT_TX] = rx;
  if (g_txWake < 0) g_txWake = wake_open();
  g_txNotified = g_txWake >= 0 && ptMsgQNotify(rx, g_txWake) == 0;
  for (int q : {PROT_RX, APP_MAIN, APP_SUB1}) g_siPktTxMsgQIDs[q] = ptMsgQOpen(q, PT_MSGQ_SND_NB, 0);
  Lock tx(g_tPktTxSema);
  g_siPktTxSocket = g_siPktRxSocket;
  g_siPktTxMCSocket = g_siPktRxMCSocket;
  g_usPktTxMsgSeqNo = 0;
  g_uiSTUNClientTmrID = PT_TMR_INVALID_ID;
  {
    Lock store(g_tRBufSema);
    clear_locked();
  }
  g_blTxStoreOpen = true;
  return 0;
}

void ptPktTxClose(void) {
  {
    Lock tx(g_tPktTxSema);
    g_blTxStoreOpen = false;
    // Every pending packet's timer goes with it: a timer left behind would point into
    // released space. A callback already waiting for the transmit lock finds the store
    // closed and touches nothing.
    std::vector<u16> pending;
    {
      Lock store(g_tRBufSema);
      for (PktTxRecord* r = g_strTxStcRBufInfo.head; r != nullptr; r = r->next) pending.push_back(r->state);
      for (PktTxRecord* r = g_strTxDynRBufInfo.head; r != nullptr; r = r->next) pending.push_back(r->state);
    }
    for (u16 seq : pending) ptTmrKillReTxDrct(seq);
    Lock store(g_tRBufSema);
    clear_locked();
    // The sockets belong to the receive side, which closes them once its thread has
    // stopped; its ACKs meanwhile go nowhere.
    g_siPktTxSocket = -1;
    g_siPktTxMCSocket = -1;
  }
  if (g_siPktTxMsgQIDs[PROT_TX] >= 0) {
    ptMsgQNotify(g_siPktTxMsgQIDs[PROT_TX], -1);
    ptMsgQClose(g_siPktTxMsgQIDs[PROT_TX]);
  }
  for (int& h : g_siPktTxMsgQIDs) h = -1;
}

int ptPktTxInitialize(u32) {
  return ptKTSProtStartSide(g_txSide, ptPktTxOpen, ptPktTxClose, ptPktTxThread, g_blPktTxThreadActive);
}

int ptPktTxTerminate(void) { return ptKTSProtStopSide(g_txSide, ptPktTxClose, PROT_TX); }

// ---- building ------------------------------------------------------------------------

int ptPktTxMakeAndSendPkt(const MsgQMsg* record, u8 flags, u16 send_flags) {
  u32 sub = 0;
  const u8* addr = nullptr;
  const u8* data = nullptr;
  u16 a = 0, d = 0;
  if (record == nullptr || ptMsgQGetParamType3(record, &sub, &addr, &a, &data, &d) != 0) return -1;
  u16 ack = PT_NO_ACK_SEQ;
  u16 payload = d;
  if (sub >= 14 && sub <= 17 && d == 2) {  // an ACK or NAK: the answered sequence number
    memcpy(&ack, data, 2);
    payload = 0;
  }
  if (payload > PT_PKT_MAX_LEN - PT_PKT_HDR_LEN) return -1;  // would not fit a datagram
  const bool reliable = flags & PT_FLAG_RELIABLE;

  Lock tx(g_tPktTxSema);
  if (reliable && !g_blTxStoreOpen) return -1;
  PktTxRecord* r;
  if (reliable) {
    r = ptPktTxRBufReserveSpace(payload);
  } else {
    r = new (g_aulPktTxSmNoAkRRBuf) PktTxRecord{};
    r->home = PT_TX_HOME_NOACK;
  }
  if (r == nullptr) return -1;  // no room: the packet is lost
  r->length = static_cast<u16>(PT_PKT_HDR_LEN + payload);
  const u8 type = ptPktTxGetMsgType(record->message, sub, record->sender);
  const u8 cls = type >> 4;
  if ((cls == PT_CLASS_MPPP && payload > 5 && data[5] == 2 && g_ucKEBOProtVersion >= 18) ||
      cls == PT_CLASS_PPPP)
    flags |= PT_FLAG_SHORT_MAC;
  r->socket = (send_flags & PT_TX_SEND_MC_SOCKET) ? g_siPktTxMCSocket : g_siPktTxSocket;
  if (ptPktTxSetDestAddr(r, addr, a, flags) != 0 ||
      ptPktTxSetPktHeader(r, ptPktTxGetSenderType(record->sender), type, flags, payload, ack) != 0) {
    if (reliable) ptPktTxRBufCancelReservedSpace(r);
    return -1;
  }
  if (payload > 0) memcpy(ptPktTxRecPacket(r) + PT_PKT_HDR_LEN, data, payload);
  ptPktTxSetChecksum(r);
  ptPktTxSetMAC(r, send_flags);
  if (reliable) return ptPktTxRegTmrAndSendPkt(r);
  ptPktTxSendPkt(r);
  return 0;
}

int ptPktTxMakeAndSendMsg(u8 sender, u8 message, u32 sub, u32 address, u16 port, const u8* data, u16 length,
                          u8 flags, u16 send_flags) {
  u8 addr[10];
  ptPktCmnMakeAddrInfo(addr, address, port);
  MsgQMsg rec;
  const int total = ptMsgQWriteParamType3(&rec, sub, addr, sizeof addr, data, length);
  if (total == 0 || ptMsgQWriteHeaderAll(&rec, sender, message, static_cast<u16>(total - MSGQ_HDR_LEN)) != 0)
    return -1;
  return ptPktTxMakeAndSendPkt(&rec, flags, send_flags);
}

u8 ptPktTxGetMsgType(u8 m, u32 s, u8 x) {
  if (s == 1 || s == 3) {
    if (m >= PT_MSG_MPPP_EVT && m <= PT_MSG_MPPP_REP) return static_cast<u8>(0x22 + (m - PT_MSG_MPPP_EVT));
    if (m <= PT_MSG_GEN_REP && (x == PROT_TX || x == PROT_RX)) return static_cast<u8>(0x11 + m);
    return 0;
  }
  switch (m) {
    case PT_MSG_GEN_CMD:
      return (s == 10 || s == 12) ? 0x31 : 0x01;
    case PT_MSG_GEN_EVT:
      if (s >= 14 && s <= 17) return 0x12;
      return (s == 19 || s == 21) ? 0x32 : 0x02;
    case PT_MSG_GEN_REQ:
      if (((s == 23 || s == 24) && x == 0) || ((s == 25 || s == 26) && (x == 0 || x == PROT_RX)))
        return 0x53;
      return (s == 27 || s == 29) ? 0x33 : 0x03;
    case PT_MSG_GEN_REP:
      if (((s == 31 || s == 32) && x == PROT_RX) || ((s == 33 || s == 34) && (x == 0 || x == PROT_RX)))
        return 0x54;
      return (s == 35 || s == 37) ? 0x34 : 0x04;
    default:
      return 0;
  }
}

u8 ptPktTxGetSenderType(u8 x) {
  return (x == APP_MAIN || x == PROT_TX || x == PROT_RX || x == PROT_TMR) ? PT_SENDER_BOARD : 0x00;
}

int ptPktTxSetIPToSValue(u8 value) {
  const int v = value;
  for (int s : {g_siPktTxSocket, g_siPktTxMCSocket})
    if (s >= 0) host_setsockopt(s, IPPROTO_IP, IP_TOS, &v, sizeof v);
  return 0;
}

int ptPktTxSetIPToSValueAll(u32 value) { return ptPktTxSetIPToSValue(static_cast<u8>(value)); }

int ptPktTxMakeAddrInfoMC(u8* out) { return ptPktCmnMakeAddrInfo(out, PT_LINK_MC_GROUP, PT_LINK_MC_PORT); }

int ptPktTxGetIEFieldIndex(const u8* e, int length, u8 tag) {
  if (e == nullptr || length < 0) return -1;
  for (int i = 0; i + 2 <= length;) {
    const int len = e[i + 1];
    if (i + 2 + len > length) return -1;  // runs past the list: absent
    if (e[i] == tag) return i;
    i += 2 + len;
    if (length - i < 3) return -1;
  }
  return -1;
}

const u8* ptPktTxGetIEFieldPtr(const u8* elements, int length, u8 tag) {
  const int i = ptPktTxGetIEFieldIndex(elements, length, tag);
  return i < 0 ? nullptr : elements + i;
}

u16 ptPktTxGetCurMsgSeqNo(void) {
  Lock tx(g_tPktTxSema);
  return g_usPktTxMsgSeqNo;
}

// The transmit side sends on the receive side's unicast socket.
u16 ptPktTxGetSigPort(void) { return ptPktRxGetSigPort(); }

int ptPktTxSendDummyMultiCastPkt(int socket) { return send_dummy(socket, PT_LINK_MC_GROUP, PT_LINK_MC_PORT, "init_mc"); }

int ptPktTxSendDummyLoopBackPkt(int socket) { return send_dummy(socket, INADDR_LOOPBACK, PT_LINK_PORT, "init_lb"); }

// ---- retransmission ------------------------------------------------------------------

void ptPktTxReTxTmrCB(u32 timer_id, u32 user_id, uintptr_t param) {
  Lock tx(g_tPktTxSema);
  if (!g_blTxStoreOpen || param == 0) return;
  auto* r = reinterpret_cast<PktTxRecord*>(param);
  if (timer_id == PT_TMR_SPOP_DROP) {
    ptPktTxRBufRemoveNode(r);
    return;
  }
  if (timer_id == PT_TMR_SPOP_SEND_DROP) {
    ptPktTxSendPkt(r);
    ptPktTxRBufRemoveNode(r);
    return;
  }
  const bool last = timer_id == PT_TMR_SPOP_SEND_LAST;
  if (r->retx_left == 0 && !last) {
    // Resends exhausted: nothing tells the application, which has its own supervision.
    ptPktTxCheckSTUNReTxExhausted(r);
    ptPktTxRBufRemoveNode(r);
    ++g_ulPktTxReTxDropCnt;
    return;
  }
  ptPktTxSendPkt(r);
  PktTxRecord* copy = ptPktTxRBufInsertNode(r);
  if (copy != nullptr) {
    copy->retx_left = last ? 0 : static_cast<u16>(r->retx_left - 1);
    copy->interval = static_cast<u16>(r->interval + PT_TX_INTERVAL_STEP);
    const u32 id = ptTmrRegisterDrct(copy->interval, user_id, reinterpret_cast<uintptr_t>(copy), -1,
                                     ptPktTxReTxTmrCB, PT_TMR_INS_REARM, nullptr);
    if (id == PT_TMR_INVALID_ID) {
      ptPktTxRBufRemoveNode(copy);
      copy = nullptr;
    }
  }
  if (copy == nullptr) ++g_ulPktTxReTxDropCnt;  // sent this once more, but no longer kept
  ptPktTxRBufRemoveNode(r);
}

// ---- store ---------------------------------------------------------------------------

PktTxRecord* ptPktTxRBufReserveSpace(u16 payload_length) {
  if (payload_length > PT_PKT_MAX_LEN - PT_PKT_HDR_LEN) return nullptr;
  Lock store(g_tRBufSema);
  return reserve_locked(payload_length);
}

int ptPktTxRBufCancelReservedSpace(PktTxRecord* record) {
  Lock store(g_tRBufSema);
  if (record == nullptr || record->state != kReleased) return -1;
  return release_locked(record);
}

int ptPktTxRBufRegisterWithReservedSpace(PktTxRecord* record) {
  Lock store(g_tRBufSema);
  if (record == nullptr || !record->live || record->state != kReleased) return -1;
  register_locked(record);
  return 0;
}

PktTxRecord* ptPktTxRBufInsertNode(const PktTxRecord* record) {
  if (record == nullptr || record->length < PT_PKT_HDR_LEN) return nullptr;
  Lock store(g_tRBufSema);
  PktTxRecord* c = reserve_locked(record->length - PT_PKT_HDR_LEN);
  if (c == nullptr) return nullptr;
  c->retx_left = record->retx_left;
  c->interval = record->interval;
  c->socket = record->socket;
  c->dst_addr = record->dst_addr;
  c->dst_port = record->dst_port;
  memcpy(c->dst_mac, record->dst_mac, sizeof c->dst_mac);
  c->send_flags = record->send_flags;
  c->length = record->length;
  memcpy(ptPktTxRecPacket(c), ptPktTxRecPacket(const_cast<PktTxRecord*>(record)), record->length);
  register_locked(c);
  return c;
}

int ptPktTxRBufRemoveNode(PktTxRecord* record) {
  Lock store(g_tRBufSema);
  return release_locked(record);
}

int ptPktTxRBufRemoveNodeByUITxRBuf(PktTxRecord* record) {
  if (record == nullptr) return 0;
  return ptPktTxRBufRemoveNode(record);
}

int ptPktTxRBufCount(void) {
  // Under the transmit lock too: a resend keeps its copy and releases the original in
  // one step of that lock, and a count between the two would see the packet twice.
  Lock tx(g_tPktTxSema);
  Lock store(g_tRBufSema);
  int n = 0;
  for (PktTxRecord* r = g_strTxStcRBufInfo.head; r != nullptr; r = r->next) ++n;
  for (PktTxRecord* r = g_strTxDynRBufInfo.head; r != nullptr; r = r->next) ++n;
  return n;
}
