// Protocol timers: the sorted one-shot list, its node pool, and the retransmission
// chaining per destination.
//
// Registration and kill run in the receive and transmit threads, expiry in the receive
// thread. One mutex guards the list, the pool, the id counter and the special operation;
// it is released around each callback, and the only lock taken under it is a queue's
// mutex when an expiry record is posted. Limits: 60 pooled nodes, then the heap; every
// operation is linear in the list's length.
#include "link/ptTmr.h"

#include <cstdint>
#include <new>

#include "host/host_sys.h"
#include "link/ptPktTx.h"
#include "platform/timebase.h"

PtTmrNode* g_pstrTmrRegHead;
PtTmrNode g_astrTmrStcPool[PT_TMR_POOL];
PtTmrNode* g_pstrTmrStcFreeList;
u32 g_uiTmrTmrID;
int g_siTmrMsgQIDs[PT_MSGQ_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
u32 g_uiTmrSPOpType;
u32 g_uiTmrSPOpParam;
std::mutex g_tTmrSema;
std::atomic<u8> g_blTmrInited{0};

namespace {

using Lock = std::unique_lock<std::mutex>;

bool later(const timeval& a, const timeval& b) { return timeval_compare(&a, &b) > 0; }

timeval now_tv() {
  timeval tv;
  host_gettimeofday(&tv);
  return tv;
}

std::atomic<int> g_dueWake{-1};

// The first timer's expiry, or none (tv_sec -1) for an empty list. Under the list lock.
timeval head_due() { return g_pstrTmrRegHead != nullptr ? g_pstrTmrRegHead->exp_time : timeval{-1, 0}; }

// Posts the wake-up when the first timer is now due sooner than `was`. Under the list lock.
void wake_if_sooner(const timeval& was) {
  if (g_pstrTmrRegHead == nullptr) return;
  if (was.tv_sec < 0 || later(was, g_pstrTmrRegHead->exp_time)) wake_post(g_dueWake);
}

void ptTmrCopyRegAndExpTime(PtTmrNode* to, const PtTmrNode* from) {
  to->reg_time = from->reg_time;
  to->exp_time = from->exp_time;
}

// The store record of a retransmission timer, or null for any other timer.
PktTxRecord* retx_entry(const PtTmrNode* n) {
  if ((n->user_id & 0xFFFF0000u) != PT_TMR_RETX_TAG) return nullptr;
  if (n->param == 0 || n->param == UINTPTR_MAX) return nullptr;
  return reinterpret_cast<PktTxRecord*>(n->param);
}

bool same_dst(const PtTmrNode* n, const PktTxRecord* e) {
  const PktTxRecord* x = retx_entry(n);
  return x != nullptr && e != nullptr && x->dst_addr == e->dst_addr;
}

// The retransmission timer whose callback runs now (receive thread), and its packet's
// destination, read before the callback may release the packet. A first send to that
// destination waits behind it: the callback sends the packet, and sent at once the new
// one would overtake it.
const PtTmrNode* g_firingNode = nullptr;
u32 g_firingDst = 0;

bool spop_marked(u32 id) { return id >= PT_TMR_SPOP_DROP && id <= PT_TMR_SPOP_SEND_LAST; }

// ---- node pool ---------------------------------------------------------------------------

void ptTmrInitStcPool() {
  g_pstrTmrStcFreeList = nullptr;
  for (int i = PT_TMR_POOL - 1; i >= 0; --i) {
    g_astrTmrStcPool[i].next = g_pstrTmrStcFreeList;
    g_pstrTmrStcFreeList = &g_astrTmrStcPool[i];
  }
}

bool in_pool(const PtTmrNode* n) {
  auto p = reinterpret_cast<uintptr_t>(n);
  return p >= reinterpret_cast<uintptr_t>(&g_astrTmrStcPool[0]) &&
         p < reinterpret_cast<uintptr_t>(&g_astrTmrStcPool[PT_TMR_POOL]);
}

PtTmrNode* ptTmrGetNewStcTmrNode() {
  PtTmrNode* n = g_pstrTmrStcFreeList;
  if (n != nullptr) g_pstrTmrStcFreeList = n->next;
  return n;
}

PtTmrNode* ptTmrGetNewDynTmrNode() { return new (std::nothrow) PtTmrNode; }

PtTmrNode* ptTmrGetNewTmrNode() {
  PtTmrNode* n = ptTmrGetNewStcTmrNode();
  if (n == nullptr) n = ptTmrGetNewDynTmrNode();
  if (n != nullptr) *n = PtTmrNode{};
  return n;
}

void ptTmrFreeStcTmrNode(PtTmrNode* n) {
  n->next = g_pstrTmrStcFreeList;
  g_pstrTmrStcFreeList = n;
}

void ptTmrFreeDynTmrNode(PtTmrNode* n) { delete n; }

void ptTmrFreeTmrNode(PtTmrNode* n) {
  if (in_pool(n))
    ptTmrFreeStcTmrNode(n);
  else
    ptTmrFreeDynTmrNode(n);
}

u32 ptTmrGetNextTmrID() {
  g_uiTmrTmrID = g_uiTmrTmrID >= PT_TMR_MAX_ID ? 0 : g_uiTmrTmrID + 1;
  return g_uiTmrTmrID;
}

// ---- list operations (caller holds the lock) ---------------------------------------------

// The dormant special operation: once more unmarked packets are pending toward one
// destination than the setting tolerates, mark one so that its callback drops it.
void spop_mark(PtTmrNode* first_match, PtTmrNode* node, int mode, u32 unmarked) {
  if (g_uiTmrSPOpType < 1 || g_uiTmrSPOpType > 3 || unmarked <= g_uiTmrSPOpParam) return;
  PtTmrNode* target = first_match;
  if (mode == PT_TMR_INS_REARM && node->tmr_id != PT_TMR_INVALID_ID && !spop_marked(node->tmr_id))
    target = node;
  if (target != nullptr) target->tmr_id = static_cast<u32>(-16 + static_cast<int>(g_uiTmrSPOpType));
}

// Inserts before the first node that expires later than the new one. In modes 1 and 2,
// the retransmission timers walked past that point for the same destination are the
// matches. Returns the insertion result, 0 for a bad mode.
int ptTmrInsertNodeByNodePtr(PtTmrNode* node, int mode) {
  if (mode < PT_TMR_INS_PLAIN || mode > PT_TMR_INS_REARM) return 0;
  const PktTxRecord* mine = mode == PT_TMR_INS_PLAIN ? nullptr : retx_entry(node);
  PtTmrNode** link = &g_pstrTmrRegHead;
  PtTmrNode* first_match = nullptr;
  PtTmrNode* last_match = nullptr;
  PtTmrNode* chain = nullptr;  // mode 2: matches taken out, in the order found
  PtTmrNode** chain_end = &chain;
  u32 unmarked = 0;
  while (*link != nullptr && !later((*link)->exp_time, node->exp_time)) {
    PtTmrNode* cur = *link;
    if (mode == PT_TMR_INS_FIRST && mine != nullptr && cur == g_firingNode && g_firingDst == mine->dst_addr) {
      last_match = cur;  // not counted as pending: its record may be gone
      link = &cur->next;
      continue;
    }
    if (mine != nullptr && same_dst(cur, mine)) {
      if (!spop_marked(cur->tmr_id)) ++unmarked;
      if (first_match == nullptr) first_match = cur;
      last_match = cur;
      if (mode == PT_TMR_INS_REARM) {
        *link = cur->next;
        ptTmrCopyRegAndExpTime(cur, node);
        cur->next = nullptr;
        *chain_end = cur;
        chain_end = &cur->next;
        continue;
      }
    }
    link = &cur->next;
  }
  spop_mark(first_match, node, mode, unmarked);

  if (mode == PT_TMR_INS_FIRST && last_match != nullptr) {
    // Sent after the pending packet: same expiry, one more transmission to make.
    ptTmrCopyRegAndExpTime(node, last_match);
    node->next = last_match->next;
    last_match->next = node;
    PktTxRecord* e = retx_entry(node);
    ++e->retx_left;
    return PT_TMR_RES_BEHIND;
  }
  if (mode == PT_TMR_INS_REARM) {
    *chain_end = *link;
    node->next = chain;
    *link = node;
    return last_match != nullptr ? PT_TMR_RES_CHAINED : PT_TMR_RES_REARMED;
  }
  node->next = *link;
  *link = node;
  return mode == PT_TMR_INS_PLAIN ? PT_TMR_RES_PLAIN : PT_TMR_RES_ALONE;
}

int ptTmrDeleteNodeByTmrID(u32 id, int free_node) {
  for (PtTmrNode** link = &g_pstrTmrRegHead; *link != nullptr; link = &(*link)->next) {
    if ((*link)->tmr_id != id) continue;
    PtTmrNode* n = *link;
    *link = n->next;
    if (free_node) ptTmrFreeTmrNode(n);
    return 0;
  }
  return -1;
}

PtTmrNode** find_retx(u16 sequence) {
  const u32 uid = PT_TMR_RETX_TAG + sequence;
  PtTmrNode** link = &g_pstrTmrRegHead;
  while (*link != nullptr && (*link)->user_id != uid) link = &(*link)->next;
  return *link != nullptr ? link : nullptr;
}

// Removes the retransmission timer of the sequence number. With re-timing, the next
// pending packet(s) to the same destination become due now, so that they go out on the
// next pass once this one is acknowledged.
int ptTmrDeleteNodeByMsgSeqNo(u16 sequence, int retime, uintptr_t* param, int free_node) {
  if (param != nullptr) *param = 0;
  PtTmrNode** link = find_retx(sequence);
  if (link == nullptr) return -1;
  PtTmrNode* node = *link;
  if (param != nullptr) *param = node->param;
  const bool was_head = link == &g_pstrTmrRegHead;
  *link = node->next;
  const PktTxRecord* e = retx_entry(node);
  if (retime && e != nullptr) {
    const timeval now = now_tv();
    if (was_head) {
      if (g_pstrTmrRegHead != nullptr && same_dst(g_pstrTmrRegHead, e))
        g_pstrTmrRegHead->exp_time = now;
    } else {
      PtTmrNode* first = *link;
      PtTmrNode* last = nullptr;
      for (PtTmrNode* c = first; c != nullptr && same_dst(c, e); c = c->next) {
        c->exp_time = now;
        last = c;
      }
      if (last != nullptr) {
        *link = last->next;
        last->next = g_pstrTmrRegHead;
        g_pstrTmrRegHead = first;
      }
    }
  }
  if (free_node)
    ptTmrFreeTmrNode(node);
  else
    node->next = nullptr;
  return 0;
}

int ptTmrPutNodeFrontByMsgSeqNo(u16 sequence) {
  PtTmrNode** link = find_retx(sequence);
  if (link == nullptr) return -1;
  PtTmrNode* node = *link;
  *link = node->next;
  node->exp_time = now_tv();
  // An overdue head keeps the list sorted: the moved node takes its expiry.
  if (g_pstrTmrRegHead != nullptr && later(node->exp_time, g_pstrTmrRegHead->exp_time))
    node->exp_time = g_pstrTmrRegHead->exp_time;
  node->next = g_pstrTmrRegHead;
  g_pstrTmrRegHead = node;
  return 0;
}

void free_all() {
  while (PtTmrNode* n = g_pstrTmrRegHead) {
    g_pstrTmrRegHead = n->next;
    ptTmrFreeTmrNode(n);
  }
}

void ptTmrProcessTmrEvt(const PtTmrNode& n, Lock& lock) {
  if (n.queue >= 0)
    ptMsgQSendType2Msg(n.queue, PROT_TMR, PT_MSG_GEN_EVT, n.tmr_id, n.user_id,
                       static_cast<u32>(n.param));
  if (n.callback != nullptr) {
    lock.unlock();
    n.callback(n.tmr_id, n.user_id, n.param);
    lock.lock();
  }
}

}  // namespace

u32 ptTmrRegisterDrct(u32 period_ms, u32 user_id, uintptr_t param, int queue,
                      PtTmrCallback callback, int mode, int* result) {
  if (result != nullptr) *result = 0;
  if (queue < -1 || queue >= PT_MSGQ_COUNT || mode < PT_TMR_INS_PLAIN || mode > PT_TMR_INS_REARM)
    return PT_TMR_INVALID_ID;
  Lock lock(g_tTmrSema);
  if (!g_blTmrInited) return PT_TMR_INVALID_ID;
  const int handle = queue >= 0 ? g_siTmrMsgQIDs[queue] : -1;
  if (handle < 0 && callback == nullptr) return PT_TMR_INVALID_ID;
  PtTmrNode* n = ptTmrGetNewTmrNode();
  if (n == nullptr) return PT_TMR_INVALID_ID;
  n->user_id = user_id;
  n->param = param;
  n->queue = handle;
  n->callback = callback;
  n->reg_time = now_tv();
  n->exp_time.tv_sec = n->reg_time.tv_sec + static_cast<time_t>(period_ms / 1000);
  n->exp_time.tv_usec = n->reg_time.tv_usec + static_cast<suseconds_t>(period_ms % 1000) * 1000;
  if (n->exp_time.tv_usec > 999999) {
    n->exp_time.tv_usec -= 1000000;
    ++n->exp_time.tv_sec;
  }
  n->tmr_id = ptTmrGetNextTmrID();
  const timeval was = head_due();
  int res = ptTmrInsertNodeByNodePtr(n, mode);
  wake_if_sooner(was);
  if (result != nullptr) *result = res;
  if (res == 0) {
    ptTmrFreeTmrNode(n);
    return PT_TMR_INVALID_ID;
  }
  return n->tmr_id;
}

int ptTmrKillDrct(u32 timer_id) {
  Lock lock(g_tTmrSema);
  if (!g_blTmrInited) return -1;
  return ptTmrDeleteNodeByTmrID(timer_id, 1);
}

int ptTmrKillReTxDrct(u16 sequence) {
  uintptr_t param = 0;
  int rc;
  {
    Lock lock(g_tTmrSema);
    if (!g_blTmrInited) return -1;
    const timeval was = head_due();
    rc = ptTmrDeleteNodeByMsgSeqNo(sequence, 1, &param, 1);
    wake_if_sooner(was);  // the next packet to the destination may be due at once
  }
  // The store has its own lock; it is not taken under the list's.
  ptPktTxRBufRemoveNodeByUITxRBuf(param == UINTPTR_MAX ? nullptr
                                                        : reinterpret_cast<PktTxRecord*>(param));
  return rc;
}

int ptTmrPrioReTxDrct(u16 sequence) {
  Lock lock(g_tTmrSema);
  if (!g_blTmrInited) return -1;
  const timeval was = head_due();
  const int rc = ptTmrPutNodeFrontByMsgSeqNo(sequence);
  wake_if_sooner(was);
  return rc;
}

int ptTmrKillAllDrct(void) {
  Lock lock(g_tTmrSema);
  if (!g_blTmrInited) return -1;
  free_all();
  return 0;
}

void ptTmrAppTimerProcess(void) {
  Lock lock(g_tTmrSema);
  if (!g_blTmrInited) return;
  const timeval now = now_tv();
  while (g_pstrTmrRegHead != nullptr && !later(g_pstrTmrRegHead->exp_time, now)) {
    const PtTmrNode copy = *g_pstrTmrRegHead;
    // The node stays listed until its callback returns, but no longer counts as a pending
    // packet: the callback may release the record it points to, and another thread's
    // registration must not read that record before the node is removed below. Its
    // destination is kept apart, so that a first send there still queues behind it.
    const PktTxRecord* e = retx_entry(g_pstrTmrRegHead);
    g_firingNode = e != nullptr ? g_pstrTmrRegHead : nullptr;
    g_firingDst = e != nullptr ? e->dst_addr : 0;
    g_pstrTmrRegHead->param = 0;
    ptTmrProcessTmrEvt(copy, lock);
    g_firingNode = nullptr;
    ptTmrDeleteNodeByTmrID(copy.tmr_id, 1);
  }
}

void ptTmrSetWake(int wake) { g_dueWake = wake; }

u64 ptTmrNextDueUsec(void) {
  Lock lock(g_tTmrSema);
  if (!g_blTmrInited || g_pstrTmrRegHead == nullptr) return UINT64_MAX;
  const timeval now = now_tv();
  const timeval& due = g_pstrTmrRegHead->exp_time;
  if (!later(due, now)) return 0;
  return static_cast<u64>(due.tv_sec - now.tv_sec) * 1000000u + static_cast<u64>(due.tv_usec) -
         static_cast<u64>(now.tv_usec);
}

int ptTmrInitialize(void) {
  if (g_blTmrInited) return 0;
  // Queues first, outside the list lock: the queue table has a lock of its own.
  int handles[PT_MSGQ_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
  for (int q : {PROT_RX, PROT_TX, APP_MAIN, APP_SUB1}) handles[q] = ptMsgQOpen(q, PT_MSGQ_SND_NB, 0);
  Lock lock(g_tTmrSema);
  g_pstrTmrRegHead = nullptr;
  ptTmrInitStcPool();
  for (int q = 0; q < PT_MSGQ_COUNT; ++q) g_siTmrMsgQIDs[q] = handles[q];
  g_uiTmrSPOpType = 0;
  g_uiTmrSPOpParam = 0;
  g_blTmrInited = 1;
  return 0;
}

int ptTmrTerminate(void) {
  g_blTmrInited = 0;
  Lock lock(g_tTmrSema);
  free_all();
  for (int& h : g_siTmrMsgQIDs) h = -1;
  return 0;
}

int ptTmrMSleep(u32 ms) {
  host_sleep_usec(static_cast<uint64_t>(ms) * 1000u);
  return 0;
}

int ptTmrSetSPOpInfo(u32 type, u32 param) {
  if (type > 3) return -1;
  Lock lock(g_tTmrSema);
  g_uiTmrSPOpType = type;
  g_uiTmrSPOpParam = param;
  return 0;
}
