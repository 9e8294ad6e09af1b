// Protocol timers on a test clock: order of expiry, refusals, pool and heap nodes, ids,
// expiry records, the chaining of retransmission timers per destination, kill with
// re-timing, bringing forward, and callbacks that call back into the list.
#include <gtest/gtest.h>

#include <vector>

#include "host/host_sys.h"
#include "link/ptMsgQ.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "tests/support/test_root.h"

namespace {

uint64_t g_nowUsec;
uint64_t test_now() { return g_nowUsec; }
void test_sleep(uint64_t us) { g_nowUsec += us; }
const host_clock_ops kClock{test_now, test_sleep};

std::vector<u32> g_fired;  // user ids, in the order their timers fired
void record_cb(u32, u32 user_id, uintptr_t) { g_fired.push_back(user_id); }

constexpr u32 kDstX = 0xAC1F0101;
constexpr u32 kDstY = 0x0A010101;

class Timers : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    g_nowUsec = 1000ull * 1000000 + 500000;  // 1000.5 s
    host_set_clock(&kClock);
    ptMsgQInitialize();
    ptTmrInitialize();
    g_fired.clear();
  }
  void TearDown() override {
    ptTmrTerminate();
    ptMsgQTerminate();
    host_set_clock(nullptr);
  }
  static void advance_ms(u32 ms) { g_nowUsec += ms * 1000ull; }

  static PktTxRecord entry(u32 dst) {
    PktTxRecord r{};
    r.dst_addr = dst;
    r.retx_left = 4;
    return r;
  }
  // A retransmission timer for the packet of that sequence number.
  static u32 retx(u16 seq, PktTxRecord& e, u32 ms, int mode, int* result = nullptr) {
    return ptTmrRegisterDrct(ms, PT_TMR_RETX_TAG + seq, reinterpret_cast<uintptr_t>(&e), -1,
                             record_cb, mode, result);
  }
  static PtTmrNode* node_of(u32 id) {
    for (PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next)
      if (n->tmr_id == id) return n;
    return nullptr;
  }
  // User ids of the list, head first.
  static std::vector<u32> list() {
    std::vector<u32> ids;
    for (PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next) ids.push_back(n->user_id);
    return ids;
  }
  static int pool_free() {
    int n = 0;
    for (PtTmrNode* p = g_pstrTmrStcFreeList; p; p = p->next) ++n;
    return n;
  }
  static bool in_pool(const PtTmrNode* n) {
    return n >= &g_astrTmrStcPool[0] && n < &g_astrTmrStcPool[PT_TMR_POOL];
  }
  static uint64_t usec(const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec);
  }
};

}  // namespace

TEST_F(Timers, DueTimersFireByExpiryThenByRegistration) {
  for (u32 uid : {1u, 2u, 3u}) ASSERT_NE(ptTmrRegisterDrct(100, uid, 0, -1, record_cb, 0, nullptr), PT_TMR_INVALID_ID);
  ASSERT_NE(ptTmrRegisterDrct(50, 0, 0, -1, record_cb, 0, nullptr), PT_TMR_INVALID_ID);
  advance_ms(99);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{0}));
  advance_ms(1);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{0, 1, 2, 3}));
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  EXPECT_EQ(pool_free(), PT_TMR_POOL);
}

TEST_F(Timers, RefusalsTakeNoNode) {
  int result = 7;
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, -1, nullptr, 0, &result), PT_TMR_INVALID_ID);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, APP_SUB2, nullptr, 0, nullptr), PT_TMR_INVALID_ID);  // never opened
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, 7, record_cb, 0, nullptr), PT_TMR_INVALID_ID);
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, -1, record_cb, 3, nullptr), PT_TMR_INVALID_ID);
  EXPECT_EQ(pool_free(), PT_TMR_POOL);
  EXPECT_EQ(ptTmrKillDrct(12345), -1);
  EXPECT_EQ(ptTmrPrioReTxDrct(1), -1);
  EXPECT_EQ(ptTmrKillReTxDrct(1), -1);
  ptTmrTerminate();
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, -1, record_cb, 0, nullptr), PT_TMR_INVALID_ID);
  EXPECT_EQ(ptTmrKillDrct(1), -1);
  EXPECT_EQ(ptTmrSetSPOpInfo(4, 0), -1);
}

TEST_F(Timers, PoolFirstThenHeapAndEachNodeGoesBackWhereItCameFrom) {
  std::vector<u32> ids;
  for (u32 i = 0; i <= PT_TMR_POOL; ++i)
    ids.push_back(ptTmrRegisterDrct(1000 + i, i, 0, -1, record_cb, 0, nullptr));
  EXPECT_EQ(pool_free(), 0);
  EXPECT_TRUE(in_pool(node_of(ids[0])));
  EXPECT_FALSE(in_pool(node_of(ids[PT_TMR_POOL])));  // the 61st
  EXPECT_EQ(ptTmrKillDrct(ids[PT_TMR_POOL]), 0);
  EXPECT_EQ(pool_free(), 0);  // a heap node went back to the heap
  EXPECT_EQ(ptTmrKillDrct(ids[3]), 0);
  EXPECT_EQ(pool_free(), 1);
  const u32 again = ptTmrRegisterDrct(5, 99, 0, -1, record_cb, 0, nullptr);
  EXPECT_TRUE(in_pool(node_of(again)));
  // A heap node that expires is freed too (the sanitizer build checks the heap).
  ptTmrRegisterDrct(5, 100, 0, -1, record_cb, 0, nullptr);
  advance_ms(5);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{99, 100}));
}

TEST_F(Timers, IdsWrapToZeroAfterTheLastOne) {
  g_uiTmrTmrID = PT_TMR_MAX_ID - 1;
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, -1, record_cb, 0, nullptr), PT_TMR_MAX_ID);
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, -1, record_cb, 0, nullptr), 0u);
  EXPECT_EQ(ptTmrRegisterDrct(10, 1, 0, -1, record_cb, 0, nullptr), 1u);
}

TEST_F(Timers, PeriodCarriesMicrosecondsIntoSeconds) {
  const u32 id = ptTmrRegisterDrct(1999, 1, 0, -1, record_cb, 0, nullptr);
  const PtTmrNode* n = node_of(id);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->reg_time.tv_sec, 1000);
  EXPECT_EQ(n->reg_time.tv_usec, 500000);
  EXPECT_EQ(n->exp_time.tv_sec, 1002);  // 1 s + 999000 us, carried
  EXPECT_EQ(n->exp_time.tv_usec, 499000);
}

TEST_F(Timers, ExpiryWithAQueuePostsATimerRecord) {
  const int rx = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV, 0);
  const u32 id = ptTmrRegisterDrct(30, 0x1234, 77, APP_MAIN, nullptr, 0, nullptr);
  ASSERT_NE(id, PT_TMR_INVALID_ID);
  advance_ms(30);
  ptTmrAppTimerProcess();
  MsgQMsg r;
  ASSERT_EQ(ptMsgQReceive(rx, &r, sizeof r), 16);
  EXPECT_EQ(r.sender, PROT_TMR);
  EXPECT_EQ(r.message, PT_MSG_GEN_EVT);
  u32 sub = 0, v1 = 0, v2 = 0;
  ASSERT_EQ(ptMsgQGetParamType2(&r, &sub, &v1, &v2), 0);
  EXPECT_EQ(sub, id);
  EXPECT_EQ(v1, 0x1234u);
  EXPECT_EQ(v2, 77u);
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
}

TEST_F(Timers, AFirstSendWaitsBehindAPendingPacketToTheSameDestination) {
  PktTxRecord a = entry(kDstX), b = entry(kDstX), c = entry(kDstY);
  int res = 0;
  const u32 ta = retx(1, a, 300, PT_TMR_INS_FIRST, &res);
  EXPECT_EQ(res, PT_TMR_RES_ALONE);
  ptTmrRegisterDrct(200, 9, 0, -1, record_cb, 0, nullptr);
  advance_ms(100);
  const u32 tb = retx(2, b, 300, PT_TMR_INS_FIRST, &res);
  EXPECT_EQ(res, PT_TMR_RES_BEHIND);
  EXPECT_EQ(b.retx_left, 5);  // one more transmission: its first
  EXPECT_EQ(usec(node_of(tb)->exp_time), usec(node_of(ta)->exp_time));
  EXPECT_EQ(usec(node_of(tb)->reg_time), usec(node_of(ta)->reg_time));
  retx(3, c, 300, PT_TMR_INS_FIRST, &res);
  EXPECT_EQ(res, PT_TMR_RES_ALONE);
  EXPECT_EQ(list(), (std::vector<u32>{9, PT_TMR_RETX_TAG + 1, PT_TMR_RETX_TAG + 2, PT_TMR_RETX_TAG + 3}));
}

TEST_F(Timers, ARearmChainsThePendingPacketsBehindTheResend) {
  PktTxRecord a = entry(kDstX), b = entry(kDstX), y = entry(kDstY), a2 = entry(kDstX);
  retx(1, a, 300, PT_TMR_INS_FIRST);
  retx(2, b, 300, PT_TMR_INS_FIRST);  // behind 1
  retx(3, y, 300, PT_TMR_INS_FIRST);
  ptTmrRegisterDrct(400, 9, 0, -1, record_cb, 0, nullptr);
  advance_ms(300);
  int res = 0;
  const u32 t = retx(4, a2, 170, PT_TMR_INS_REARM, &res);  // the resend of packet 1
  EXPECT_EQ(res, PT_TMR_RES_CHAINED);
  EXPECT_EQ(list(), (std::vector<u32>{PT_TMR_RETX_TAG + 3, 9, PT_TMR_RETX_TAG + 4,
                                      PT_TMR_RETX_TAG + 1, PT_TMR_RETX_TAG + 2}));
  for (PtTmrNode* n = node_of(t); n; n = n->next) EXPECT_EQ(usec(n->exp_time), usec(node_of(t)->exp_time));
  PktTxRecord z = entry(0x01020304);
  retx(5, z, 170, PT_TMR_INS_REARM, &res);
  EXPECT_EQ(res, PT_TMR_RES_REARMED);
}

TEST_F(Timers, AnAckMakesTheNextPacketToTheDestinationDueAtOnce) {
  PktTxRecord a = entry(kDstX), b = entry(kDstX), y = entry(kDstY);
  retx(1, a, 300, PT_TMR_INS_FIRST);
  retx(2, b, 300, PT_TMR_INS_FIRST);
  retx(3, y, 300, PT_TMR_INS_FIRST);
  advance_ms(50);
  EXPECT_EQ(ptTmrKillReTxDrct(1), 0);  // the head
  EXPECT_EQ(ptTmrKillReTxDrct(1), -1);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{PT_TMR_RETX_TAG + 2}));  // not the other destination's
}

TEST_F(Timers, KillingInTheMiddleMovesTheFollowingRunToTheFront) {
  PktTxRecord a = entry(kDstX), b = entry(kDstX), c = entry(kDstX), y = entry(kDstY);
  ptTmrRegisterDrct(100, 9, 0, -1, record_cb, 0, nullptr);
  retx(1, a, 300, PT_TMR_INS_FIRST);
  retx(2, b, 300, PT_TMR_INS_FIRST);
  retx(3, c, 300, PT_TMR_INS_FIRST);
  retx(4, y, 300, PT_TMR_INS_FIRST);
  advance_ms(20);
  EXPECT_EQ(ptTmrKillReTxDrct(1), 0);
  EXPECT_EQ(list(), (std::vector<u32>{PT_TMR_RETX_TAG + 2, PT_TMR_RETX_TAG + 3, 9, PT_TMR_RETX_TAG + 4}));
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{PT_TMR_RETX_TAG + 2, PT_TMR_RETX_TAG + 3}));
}

TEST_F(Timers, ANakBringsThePacketForward) {
  PktTxRecord a = entry(kDstX), b = entry(kDstY);
  ptTmrRegisterDrct(100, 9, 0, -1, record_cb, 0, nullptr);
  retx(1, a, 300, PT_TMR_INS_FIRST);
  retx(2, b, 300, PT_TMR_INS_FIRST);
  advance_ms(10);
  EXPECT_EQ(ptTmrPrioReTxDrct(1), 0);
  EXPECT_EQ(list().front(), PT_TMR_RETX_TAG + 1);
  EXPECT_EQ(usec(g_pstrTmrRegHead->exp_time), g_nowUsec);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{PT_TMR_RETX_TAG + 1}));
  // Behind an overdue head, the packet takes the head's expiry so that the list stays sorted.
  advance_ms(200);
  const uint64_t overdue = usec(g_pstrTmrRegHead->exp_time);
  ASSERT_LT(overdue, g_nowUsec);
  EXPECT_EQ(ptTmrPrioReTxDrct(2), 0);
  EXPECT_EQ(usec(g_pstrTmrRegHead->exp_time), overdue);
  EXPECT_EQ(ptTmrPrioReTxDrct(7), -1);
}

namespace {
u32 g_victim;
u32 g_spawned;
void reentrant_cb(u32, u32 user_id, uintptr_t) {
  g_fired.push_back(user_id);
  ptTmrKillDrct(g_victim);
  g_spawned = ptTmrRegisterDrct(10, 50, 0, -1, record_cb, 0, nullptr);
}
}  // namespace

TEST_F(Timers, ACallbackMayKillAndRegisterTimers) {
  ptTmrRegisterDrct(10, 1, 0, -1, reentrant_cb, 0, nullptr);
  g_victim = ptTmrRegisterDrct(10, 2, 0, -1, record_cb, 0, nullptr);
  advance_ms(10);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{1}));
  EXPECT_EQ(list(), (std::vector<u32>{50}));
  advance_ms(10);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_fired, (std::vector<u32>{1, 50}));
}

namespace {
int g_resultInCallback;
PktTxRecord* g_next;
PktTxRecord* g_resent;  // null: the callback gives its packet up
u32 g_resentTimer;
// What a resend callback may do: release its record, or send it again under a new timer;
// and another thread registers the next packet to the same destination while it runs,
// before the expired timer is taken off the list.
void firing_cb(u32, u32, uintptr_t param) {
  delete reinterpret_cast<PktTxRecord*>(param);
  ptTmrRegisterDrct(300, PT_TMR_RETX_TAG + 2, reinterpret_cast<uintptr_t>(g_next), -1, record_cb,
                    PT_TMR_INS_FIRST, &g_resultInCallback);
  if (g_resent != nullptr)
    g_resentTimer = ptTmrRegisterDrct(170, PT_TMR_RETX_TAG + 1, reinterpret_cast<uintptr_t>(g_resent), -1,
                                      record_cb, PT_TMR_INS_REARM, nullptr);
}
}  // namespace

// The next packet waits behind the one whose timer is being served, whatever that callback
// does with it, and its registration reads no released record (the address sanitizer
// would say). Sent at once, it overtook the packet the callback was sending.
TEST_F(Timers, AFirstSendDuringAnExpiredTimersCallbackWaitsBehindIt) {
  for (const bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "the callback sends again" : "the callback gives up");
    g_fired.clear();
    auto* a = new PktTxRecord(entry(kDstX));
    PktTxRecord b = entry(kDstX), a2 = entry(kDstX);
    g_next = &b;
    g_resent = resend ? &a2 : nullptr;
    ptTmrRegisterDrct(300, PT_TMR_RETX_TAG + 1, reinterpret_cast<uintptr_t>(a), -1, firing_cb,
                      PT_TMR_INS_FIRST, nullptr);
    advance_ms(300);
    ptTmrAppTimerProcess();
    EXPECT_EQ(g_resultInCallback, PT_TMR_RES_BEHIND);
    EXPECT_EQ(b.retx_left, 5);  // its first send is made by its timer
    if (resend) {
      // Behind the resend, with its expiry: not sent before it.
      EXPECT_TRUE(g_fired.empty());
      EXPECT_EQ(list(), (std::vector<u32>{PT_TMR_RETX_TAG + 1, PT_TMR_RETX_TAG + 2}));
      EXPECT_EQ(usec(g_pstrTmrRegHead->next->exp_time), usec(node_of(g_resentTimer)->exp_time));
    } else {
      // Nothing ahead of it any more: it goes in the same pass.
      EXPECT_EQ(g_fired, (std::vector<u32>{PT_TMR_RETX_TAG + 2}));
      EXPECT_TRUE(list().empty());
    }
    ptTmrKillAllDrct();
  }
  // A first send to another destination is not held.
  g_fired.clear();
  auto* a = new PktTxRecord(entry(kDstX));
  PktTxRecord y = entry(kDstY);
  g_next = &y;
  g_resent = nullptr;
  ptTmrRegisterDrct(300, PT_TMR_RETX_TAG + 1, reinterpret_cast<uintptr_t>(a), -1, firing_cb, PT_TMR_INS_FIRST,
                    nullptr);
  advance_ms(300);
  ptTmrAppTimerProcess();
  EXPECT_EQ(g_resultInCallback, PT_TMR_RES_ALONE);
  EXPECT_EQ(y.retx_left, 4);
  EXPECT_EQ(list(), (std::vector<u32>{PT_TMR_RETX_TAG + 2}));
}

TEST_F(Timers, SpecialOperationMarksTheExcessPendingPacket) {
  ASSERT_EQ(ptTmrSetSPOpInfo(1, 1), 0);
  PktTxRecord a = entry(kDstX), b = entry(kDstX), c = entry(kDstX);
  const u32 ta = retx(1, a, 300, PT_TMR_INS_FIRST);
  retx(2, b, 300, PT_TMR_INS_FIRST);
  EXPECT_EQ(node_of(ta)->user_id, PT_TMR_RETX_TAG + 1);  // one pending: tolerated
  retx(3, c, 300, PT_TMR_INS_FIRST);
  EXPECT_EQ(node_of(ta), nullptr);
  EXPECT_EQ(node_of(PT_TMR_SPOP_DROP)->user_id, PT_TMR_RETX_TAG + 1);
}

TEST_F(Timers, TerminateFreesEveryTimer) {
  for (u32 i = 0; i < PT_TMR_POOL + 5; ++i) ptTmrRegisterDrct(1000, i, 0, -1, record_cb, 0, nullptr);
  EXPECT_EQ(ptTmrTerminate(), 0);
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  EXPECT_EQ(ptTmrInitialize(), 0);
  EXPECT_EQ(pool_free(), PT_TMR_POOL);
}
