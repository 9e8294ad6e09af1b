// Receive side of the link stack: the two link sockets, the receive thread, the checks of
// each datagram, ACK and NAK, the duplicate filter and the hand-over to APP_MAIN.
//
// The receive thread sleeps in one poll on the sockets and its wake-up until a datagram
// comes or the first link timer is due, then reads one PROT_RX record and runs the due
// timers. The wake-up is posted by every record sent to PROT_RX and by a timer that
// becomes due sooner; a wait ends after a second anyway, which bounds a lost post (without
// a wake-up the thread looks every 30 ms, as the timers' grain was). Only this
// thread touches the sockets' input, the receive record and the filter, so they have no
// lock; ACKs and NAKs are built by the transmit side under its lock.
//
// Limits: datagrams of 14 to 1020 bytes (a longer one is noticed by its true length and
// ignored, never cut); link messages of a bundle up to 1006 bytes, all within the
// datagram; one filter entry per source, 3 pooled nodes then the heap; a 10 ms pause after
// six busy passes and after every fourth message of a bundle.
#include "link/ptPktRx.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <span>
#include <poll.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkcode.h"
#include "link/ptKTSProt.h"
#include "link/ptPktParam.h"
#include "link/ptPktSTUN.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "link/ptVSFRec.h"
#include "platform/mtlog.h"
#include "platform/netutil.h"
#include "platform/threadname.h"
#include "platform/timebase.h"

PktRxBuf g_astrRxBuffer[1];
DChkNode g_astrDChkHashTab[PT_DCHK_BUCKETS];
DChkNode g_astrDChkStcPool[PT_DCHK_POOL];
DChkNode* g_pstrDChkStcFreeList;
i16 g_ssDChkExpCheckInterval;
i16 g_ssDChkExpCheckIdx;
u32 uiSelectCnt;
int g_siPktRxMsgQIDs[PT_MSGQ_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
int g_siPktRxSocket = -1;
int g_siPktRxMCSocket = -1;
std::atomic<u8> g_blPktRxThreadActive{0};
PktRxStats g_strPktRxStats;

namespace {

PtStackSide g_rxSide;
bool g_listenBusy;    // receive thread: the transfer endpoint left a connection waiting
MsgQMsg g_rxMsgQBuf;  // receive area for PROT_RX records

constexpr u64 kIdleWaitUs = 1000000;  // longest sleep: bounds a lost wake-up
constexpr u64 kLookUs = 30000;        // the pass of a thread that has no wake-up
// Opened once and kept for the process's life (a sender may post while the side stops).
std::atomic<int> g_rxWake{-1};
std::atomic<bool> g_rxNotified{false};  // PROT_RX and the timers post it

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

std::span<const u8> payload_of(const PktRxBuf* r) {
  return {r->datagram + PT_PKT_HDR_LEN, static_cast<size_t>(r->count) - PT_PKT_HDR_LEN};
}

u32 source_addr(const PktRxBuf* r) { return ntohl(r->source.sin_addr.s_addr); }

// ---- sockets ---------------------------------------------------------------------------

int udp_socket() {
  const int s = host_socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  const int one = 1;
  host_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return s;
}

int bind_to(int s, u32 addr, u16 port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  return host_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int non_blocking(int s) {
  const int fl = host_fcntl(s, F_GETFL);
  return fl < 0 ? -1 : host_fcntl(s, F_SETFL, fl | O_NONBLOCK);
}

int open_unicast() {
  const int s = udp_socket();
  if (s < 0) return -1;
  if ((bind_to(s, g_ulPtLocalIPAddr, PT_LINK_PORT) != 0 && bind_to(s, INADDR_ANY, PT_LINK_PORT) != 0) ||
      non_blocking(s) != 0) {
    host_close(s);
    return -1;
  }
  return s;
}

ip_mreq group_request() {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(PT_LINK_MC_GROUP);
  m.imr_interface.s_addr = htonl(g_ulPtLocalIPAddr);
  return m;
}

int open_multicast() {
  const int s = udp_socket();
  if (s < 0) return -1;
  const ip_mreq m = group_request();
  if (bind_to(s, INADDR_ANY, PT_LINK_MC_PORT) != 0 || non_blocking(s) != 0 ||
      host_setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
    host_close(s);
    return -1;
  }
  const u8 loop = 0;
  host_setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  return s;
}

// ---- posting ---------------------------------------------------------------------------

int post_app(u8 message, u32 sub, const u8* data, size_t len) {
  int rc = -1;
  if (ptMsgQCheckRcvMsgQOpened(APP_MAIN))
    rc = ptMsgQSendType3Msg(g_siPktRxMsgQIDs[APP_MAIN], PROT_RX, message, sub, nullptr, 0, data, len);
  ++(rc == 0 ? g_strPktRxStats.posted : g_strPktRxStats.post_failed);
  return rc;
}

// A bundle: link messages one after another in the body of the outer one. Each is posted
// alone; every one must lie within the outer message, which must lie within the datagram.
void process_bundle(std::span<const u8> p, u32 sub) {
  const size_t total = link_msg_size(p.data());
  if (total > PT_BUNDLE_MAX || total > p.size()) return;
  int posts = 0;
  for (size_t off = LINK_MSG_HDR; off < total;) {
    if (total - off < LINK_MSG_HDR) return;  // not even a link message header left
    const size_t len = link_msg_size(p.data() + off);
    if (len > PT_BUNDLE_MAX || len > total - off) return;
    post_app(PT_MSG_MPPP_CMD, sub, p.data() + off, len);
    if (++posts % 4 == 0) ptTmrMSleep(10);  // let the main loop take some first
    off += len;
  }
}

void process_mppp(PktRxBuf* r) {
  const PtPktHdr& h = r->hdr;
  // Only commands of the main control module reach the application; its requests and
  // replies, and anything from another sender, end here.
  if (pt_kind_of(h.type) != PT_KIND_COMMAND || h.sender != PT_SENDER_KEBO) return;
  const std::span<const u8> p = payload_of(r);
  if (p.size() < LINK_MSG_HDR) return;  // shorter than a link message header
  const u32 sub = (h.flags & PT_FLAG_MULTICAST) ? PT_SUB_RX_MULTICAST : PT_SUB_RX_UNICAST;
  if (p[LINK_MSG_CODE] == CMD_BUNDLE)
    process_bundle(p, sub);
  else
    post_app(PT_MSG_MPPP_CMD, sub, p.data(), p.size());
}

void process_general(PktRxBuf* r) {
  const PtPktHdr& h = r->hdr;
  const std::span<const u8> p = payload_of(r);
  const u8 kind = pt_kind_of(h.type);
  if (kind == PT_KIND_REQUEST && (h.flags & PT_FLAG_ECHO_REQ)) {
    ptPktRxSendEchoReply(r);
    return;
  }
  if (kind == PT_KIND_REPLY && (h.flags & PT_FLAG_ECHO_REP)) return;  // goes no further
  if ((kind != PT_KIND_REQUEST && kind != PT_KIND_REPLY) || !(h.flags & PT_FLAG_SUBCTL) || p.empty())
    return;
  if (p[0] == PT_SUBCTL_STUN && g_blPtSTUNEnabled) {
    if (kind == PT_KIND_REPLY) {
      const u32 id = g_uiSTUNClientTmrID.exchange(PT_TMR_INVALID_ID);
      if (id != PT_TMR_INVALID_ID) ptTmrKillDrct(id);
    }
    ptPktRxProcessSubCtlSTUNMsg(r);
  } else if (p[0] == PT_SUBCTL_PARAM) {
    ptPktRxProcessSubCtlParamMsg(r);
  }
}

enum Verdict { kOk, kBadLength, kBadChecksum, kBadMac };
constexpr const char* kVerdictText[] = {"ok", "bad length", "bad checksum", "bad MAC"};

Verdict check(const PktRxBuf* r) {
  const std::span<const u8> pkt(r->datagram, static_cast<size_t>(r->count));
  if (static_cast<size_t>(r->count) != PT_PKT_HDR_LEN + be16(r->datagram + PT_HDR_LENGTH))
    return kBadLength;
  u16 got;
  memcpy(&got, r->datagram + PT_HDR_CHECKSUM, 2);
  if (ptPktCmnBuildChecksum(pkt) != got) return kBadChecksum;
  memcpy(&got, r->datagram + PT_HDR_MAC, 2);
  const u32 key = ptPktCmnSelectRxMACKey(pkt, r->source.sin_addr.s_addr);
  if (ptPktCmnBuildMAC(pkt, key, ptPktCmnMACFull(pkt)) != got) return kBadMac;
  return kOk;
}

void log_refused(const PktRxBuf* r, Verdict v) {
  ++g_strPktRxStats.refused;
  if (!tr_bt_Flag) return;
  const u32 a = source_addr(r);
  mt_printf("[LINK] refused packet from %u.%u.%u.%u:%u seq %u: %s\r\n", a >> 24, (a >> 16) & 0xFF,
            (a >> 8) & 0xFF, a & 0xFF, ntohs(r->source.sin_port), r->hdr.seq, kVerdictText[v]);
}

// ---- duplicate filter ------------------------------------------------------------------

bool in_pool(const DChkNode* n) { return n >= &g_astrDChkStcPool[0] && n < &g_astrDChkStcPool[PT_DCHK_POOL]; }

DChkNode* new_node() {
  DChkNode* n = g_pstrDChkStcFreeList;
  if (n != nullptr)
    g_pstrDChkStcFreeList = n->next;
  else
    n = new (std::nothrow) DChkNode;
  if (n != nullptr) *n = DChkNode{};
  return n;
}

void free_node(DChkNode* n) {
  if (in_pool(n)) {
    n->next = g_pstrDChkStcFreeList;
    g_pstrDChkStcFreeList = n;
  } else {
    delete n;
  }
}

bool expired(const DChkNode& n, timeval now) {
  return timeval_elapsed_ms(&n.stamp, &now) > PT_DCHK_WINDOW_MS;
}

// Frees the chained nodes of a bucket that are empty or expired (the head stays).
void clean_bucket(DChkNode& head, const timeval& now) {
  for (DChkNode** link = &head.next; *link != nullptr;) {
    DChkNode* n = *link;
    if (n->addr == 0 || expired(*n, now)) {
      *link = n->next;
      free_node(n);
    } else {
      link = &n->next;
    }
  }
}

void* ptPktRxThread(void*) {
  setthreadname("ptPktRxThread");
  g_blPktRxThreadActive = 1;
  while (!g_rxSide.stop) {
    ptPktRxSelectProcess();
    if (ptPktRxMsgQProcess() < 0) break;
    ptTmrAppTimerProcess();
  }
  g_blPktRxThreadActive = 0;
  delthreadname(0);
  return nullptr;
}

}  // namespace

// ---- start and stop ------------------------------------------------------------------

int ptPktRxOpen(void) {
  g_siPktRxSocket = open_unicast();
  if (g_siPktRxSocket < 0) return -1;
  g_siPktRxMCSocket = open_multicast();
  const int rx = g_siPktRxMCSocket < 0 ? -1 : ptMsgQOpen(PROT_RX, PT_MSGQ_RCV_NB, 0);
  if (rx < 0) {
    ptPktRxClose();
    return -1;
  }
  // A restart must not read the previous run's termination record.
  while (ptMsgQReceive(rx, &g_rxMsgQBuf, sizeof g_rxMsgQBuf) >= 0) {
  }
  for (int& h : g_siPktRxMsgQIDs) h = -1;
  g_siPktRxMsgQIDs[PROT_RX] = rx;
  if (g_rxWake < 0) g_rxWake = wake_open();
  g_rxNotified = g_rxWake >= 0 && ptMsgQNotify(rx, g_rxWake) == 0;
  ptTmrSetWake(g_rxNotified ? g_rxWake.load() : -1);
  ptVSFRecSetWake(g_rxNotified ? g_rxWake.load() : -1);
  for (int q : {PROT_TX, APP_MAIN, APP_SUB1}) g_siPktRxMsgQIDs[q] = ptMsgQOpen(q, PT_MSGQ_SND_NB, 0);
  g_astrRxBuffer[0].socket = -1;
  g_astrRxBuffer[0].count = -1;
  ptPktRxInitDChk();
  uiSelectCnt = 0;
  g_listenBusy = false;
  for (auto* c : {&g_strPktRxStats.datagrams, &g_strPktRxStats.bad_size, &g_strPktRxStats.refused,
                  &g_strPktRxStats.duplicates, &g_strPktRxStats.posted, &g_strPktRxStats.post_failed})
    *c = 0;
  return 0;
}

void ptPktRxClose(void) {
  if (g_siPktRxMsgQIDs[PROT_RX] >= 0) {
    ptTmrSetWake(-1);
    ptVSFRecSetWake(-1);
    ptMsgQNotify(g_siPktRxMsgQIDs[PROT_RX], -1);
    ptMsgQClose(g_siPktRxMsgQIDs[PROT_RX]);
  }
  for (int& h : g_siPktRxMsgQIDs) h = -1;
  if (g_siPktRxSocket >= 0) host_close(g_siPktRxSocket);
  if (g_siPktRxMCSocket >= 0) {
    const ip_mreq m = group_request();
    host_setsockopt(g_siPktRxMCSocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
    host_close(g_siPktRxMCSocket);
  }
  g_siPktRxSocket = g_siPktRxMCSocket = -1;
  ptPktRxTermDChk();
}

int ptPktRxInitialize(u32) {
  return ptKTSProtStartSide(g_rxSide, ptPktRxOpen, ptPktRxClose, ptPktRxThread, g_blPktRxThreadActive);
}

int ptPktRxTerminate(void) { return ptKTSProtStopSide(g_rxSide, ptPktRxClose, PROT_RX); }

// ---- the thread's passes ---------------------------------------------------------------

void ptPktRxSelectProcess(void) {
  pollfd fds[4];
  nfds_t n = 0;
  auto watch = [&](int s) -> int {
    if (s < 0) return -1;
    fds[n] = pollfd{s, POLLIN, 0};
    return static_cast<int>(n++);
  };
  const int uni = watch(g_siPktRxSocket);
  const int multi = watch(g_siPktRxMCSocket);
  // The endpoint takes every connection as it comes; should one ever be left waiting (it
  // answers -1), its readable socket is skipped for one pass rather than spin the loop.
  const int vsf = ptVSFRecGetServerSocket();
  const int listen_sock = g_listenBusy ? -1 : vsf;
  g_listenBusy = false;
  const int lis = watch(listen_sock);
  const int wake = g_rxNotified ? g_rxWake.load() : -1;
  const int woke = watch(wake);
  auto ready = [&](int i) { return i >= 0 && (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0; };
  const int sockets = woke < 0 ? static_cast<int>(n) : static_cast<int>(n) - 1;
  u64 usec = wake >= 0 ? kIdleWaitUs : kLookUs;
  usec = std::min(usec, ptTmrNextDueUsec());
  const int rc = sockets == 0 ? 0 : host_wait_poll(fds, n, usec);
  if (ready(woke)) wake_take(wake);
  if (rc > 0 && (ready(uni) || ready(multi) || ready(lis))) {
    if (ready(uni)) {
      ptPktRxRcvProcess(g_siPktRxSocket);
      ++uiSelectCnt;
    }
    if (ready(multi)) {
      ptPktRxRcvProcess(g_siPktRxMCSocket);
      ++uiSelectCnt;
    }
    if (ready(lis) && ptVSFRecServerProcess(listen_sock) < 0) g_listenBusy = true;
    if (uiSelectCnt > 5) {  // a flood must not hold the processor
      uiSelectCnt = 0;
      ptTmrMSleep(10);
    }
    return;
  }
  if (uiSelectCnt > 0) --uiSelectCnt;
  if (sockets == 0 || (rc < 0 && errno != EINTR)) ptTmrMSleep(30);  // never spin on a broken wait
}

int ptPktRxMsgQProcess(void) {
  MsgQMsg& rec = g_rxMsgQBuf;
  if (ptMsgQReceive(g_siPktRxMsgQIDs[PROT_RX], &rec, sizeof rec) < 0) return 0;
  u32 sub = 0, v1 = 0, v2 = 0;  // looked at only once the read succeeded
  if (rec.sender == PROT_RX && rec.message == PT_MSG_GEN_CMD &&
      ptMsgQGetParamType2(&rec, &sub, &v1, &v2) == 0 && sub == PT_SUB_TERMINATE && v1 == PT_TERM_VALUE1 &&
      v2 == PT_TERM_VALUE2)
    return -1;
  return 0;
}

void ptPktRxRcvProcess(int socket) {
  PktRxBuf* r = &g_astrRxBuffer[0];
  if (r->socket != -1) return;  // busy: the datagram waits in the socket
  r->socket = socket;
  socklen_t len = sizeof r->source;
  // MSG_TRUNC gives the datagram's true length, so one longer than the buffer is
  // recognised and ignored instead of being read cut short.
  const ssize_t n = host_recvfrom(socket, r->datagram, sizeof r->datagram, MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&r->source), &len);
  if (n >= 0) {
    ++g_strPktRxStats.datagrams;
    r->source_len = len;
    if (n < static_cast<ssize_t>(PT_PKT_HDR_LEN) || n > static_cast<ssize_t>(PT_PKT_MAX_LEN) ||
        r->source.sin_family != AF_INET) {
      ++g_strPktRxStats.bad_size;
    } else {
      r->count = static_cast<i32>(n);
      ptPktRxProcessPkt(r);
    }
  }
  r->socket = -1;
  r->count = -1;
}

// ---- one datagram --------------------------------------------------------------------

void ptPktRxProcessPkt(PktRxBuf* r) {
  if (r == nullptr || r->count < static_cast<i32>(PT_PKT_HDR_LEN) ||
      r->count > static_cast<i32>(PT_PKT_MAX_LEN))
    return;
  ptPktRxConvHdrNetToHost(r);
  const PtPktHdr& h = r->hdr;
  if ((h.flags & PT_FLAG_MULTICAST) && !ptPktRxCheckMCPktOwnership(r)) return;
  const Verdict v = check(r);
  const bool reliable = h.flags & PT_FLAG_RELIABLE;
  if (v != kOk) {
    ptPktRxCheckAndSendAckNak(r, 0);
    log_refused(r, v);
    return;
  }
  if (h.type == pt_type(PT_CLASS_MPPP, PT_KIND_COMMAND) && !(h.flags & PT_FLAG_MULTICAST))
    g_ucKEBOProtVersion = h.version;
  // Acknowledged before the duplicate check, so a repeat whose ACK was lost is answered.
  ptPktRxCheckAndSendAckNak(r, 1);
  if (reliable && ptPktRxCheckDupMsg(source_addr(r), ntohs(r->source.sin_port), h.seq, h.checksum)) {
    ++g_strPktRxStats.duplicates;
    return;
  }
  ptPktRxProcessMsg(r);
}

int ptPktRxCheckPktValidity(const PktRxBuf* r) { return check(r) == kOk ? 1 : 0; }

void ptPktRxConvHdrNetToHost(PktRxBuf* r) {
  ptPktCmnReadHdr(std::span<const u8>(r->datagram, static_cast<size_t>(r->count)), &r->hdr);
}

int ptPktRxCheckMCPktOwnership(const PktRxBuf* r) {
  // Our own event, back from the group.
  if (source_addr(r) == g_ulPtLocalIPAddr && r->hdr.type == pt_type(PT_CLASS_MPPP, PT_KIND_EVENT)) return 0;
  const std::span<const u8> p = payload_of(r);
  if (p.size() <= LINK_MSG_CODE || p[LINK_MSG_CODE] != CMD_REG_ANSWER) return 1;
  // A registration answer is for the board whose MAC it names.
  if (p.size() < LINK_MSG_HDR) return 0;
  const size_t end = std::min(p.size(), link_msg_size(p.data()));
  for (size_t i = LINK_MSG_HDR; i + 2 <= end;) {
    const size_t len = p[i + 1];
    if (i + 2 + len > end) break;
    if (p[i] == IPS_IE_MAC_ADDR && len == 6 && memcmp(p.data() + i + 2, g_aucPtLocalMacAddr, 6) == 0) return 1;
    i += 2 + len;
  }
  return 0;
}

void ptPktRxCheckAndSendAckNak(const PktRxBuf* r, int ok) {
  if (!(r->hdr.flags & PT_FLAG_RELIABLE)) return;
  u8 addr[10];
  ptPktRxMakeAddrInfo(addr, r);
  const u16 seq = r->hdr.seq;
  MsgQMsg rec;
  const int total = ptMsgQWriteParamType3(&rec, ok ? PT_SUB_ACK : PT_SUB_NAK, addr, sizeof addr, &seq, sizeof seq);
  if (ptMsgQWriteHeaderAll(&rec, PROT_RX, PT_MSG_GEN_EVT, static_cast<u16>(total - MSGQ_HDR_LEN)) != 0)
    return;
  const u8 flags = static_cast<u8>((ok ? PT_FLAG_ACK : PT_FLAG_NAK) | (r->hdr.flags & PT_FLAG_SHORT_MAC));
  u16 send = r->socket == g_siPktRxMCSocket ? PT_TX_SEND_MC_SOCKET : 0;
  if (ok) send |= ptPktRxGetSTUNAckSendFlags(r);
  ptPktTxMakeAndSendPkt(&rec, flags, send);
}

void ptPktRxSendEchoReply(const PktRxBuf* r) {
  u8 addr[10];
  ptPktRxMakeAddrInfo(addr, r);
  const std::span<const u8> p = payload_of(r);
  ptMsgQSendType3Msg(g_siPktRxMsgQIDs[PROT_TX], PROT_RX, PT_MSG_GEN_REP, PT_SUB_ECHO_REPLY, addr, sizeof addr,
                     p.data(), p.size());
}

int ptPktRxMakeAddrInfo(u8* out, const PktRxBuf* r) {
  return ptPktCmnMakeAddrInfo(out, source_addr(r), ntohs(r->source.sin_port));
}

void ptPktRxProcessMsg(PktRxBuf* r) {
  const PtPktHdr& h = r->hdr;
  switch (pt_class_of(h.type)) {
    case PT_CLASS_CONTROL:
      if (pt_kind_of(h.type) != PT_KIND_EVENT) return;
      if (h.flags & PT_FLAG_ACK)
        ptTmrKillReTxDrct(h.ack);
      else if (h.flags & PT_FLAG_NAK)
        ptTmrPrioReTxDrct(h.ack);
      return;
    case PT_CLASS_MPPP:
      process_mppp(r);
      return;
    case PT_CLASS_GENERAL:
      process_general(r);
      return;
    default:  // PPPP, MPMP and the rest: answered above, nothing for the application
      return;
  }
}

u16 ptPktRxGetSigPort(void) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (g_siPktRxSocket < 0 || host_getsockname(g_siPktRxSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0xFFFF;
  return ntohs(a.sin_port);
}

// ---- duplicate filter ------------------------------------------------------------------

void ptPktRxInitDChk(void) {
  for (auto& h : g_astrDChkHashTab) h = DChkNode{};
  g_pstrDChkStcFreeList = nullptr;
  for (int i = PT_DCHK_POOL - 1; i >= 0; --i) {
    g_astrDChkStcPool[i] = DChkNode{};
    g_astrDChkStcPool[i].next = g_pstrDChkStcFreeList;
    g_pstrDChkStcFreeList = &g_astrDChkStcPool[i];
  }
  g_ssDChkExpCheckInterval = 0;
  g_ssDChkExpCheckIdx = 0;
}

void ptPktRxTermDChk(void) {
  // Chained heap nodes are freed, so that a restart of the stack does not leak them.
  for (auto& h : g_astrDChkHashTab) {
    while (DChkNode* n = h.next) {
      h.next = n->next;
      free_node(n);
    }
  }
}

int ptPktRxCheckDupMsg(u32 address, u16 port, u16 sequence, u16 checksum) {
  timeval now;
  host_gettimeofday(&now);
  const int bucket = ((address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF)) % 2;

  // Now and then the other bucket's stale entries are freed.
  if (g_ssDChkExpCheckInterval >= 5) {
    g_ssDChkExpCheckInterval = 0;
    g_ssDChkExpCheckIdx = static_cast<i16>(g_ssDChkExpCheckIdx == 0 ? 1 : 0);
    if (g_ssDChkExpCheckIdx != bucket) clean_bucket(g_astrDChkHashTab[g_ssDChkExpCheckIdx], now);
  } else {
    ++g_ssDChkExpCheckInterval;
  }

  bool repeat = false;
  // A node matches when it is empty, expired or this source's: it is cleared, and it
  // tells of a repeat when it held this very packet within the window.
  auto match = [&](DChkNode& n) {
    const bool empty = n.addr == 0, old = !empty && expired(n, now);
    const bool same = !empty && n.addr == address && n.port == port;
    if (!empty && !old && same && n.seq == sequence && n.checksum == checksum) repeat = true;
    if (empty || old || same) {
      n.addr = 0;
      return true;
    }
    return false;
  };
  DChkNode& head = g_astrDChkHashTab[bucket];
  DChkNode* chosen = match(head) ? &head : new_node();
  DChkNode* last = &head;
  for (DChkNode** link = &head.next; *link != nullptr;) {
    DChkNode* n = *link;
    if (n != chosen && match(*n)) {
      *link = n->next;
      free_node(n);
    } else {
      last = n;
      link = &n->next;
    }
  }
  if (chosen != nullptr && chosen != &head) {
    chosen->next = nullptr;
    last->next = chosen;
  }
  if (chosen != nullptr) {
    chosen->addr = address;
    chosen->port = port;
    chosen->seq = sequence;
    chosen->checksum = checksum;
    chosen->stamp = now;
  }
  return repeat ? 1 : 0;
}
