// The request queue of a DSP channel: requests run one at a time in queue order and
// complete with the DSP's statuses, in callback and blocking mode; a channel being
// destroyed refuses them; a channel closed under a waiting caller wakes it.
#include <thread>

#include "tests/dsp/dcore_fixture.h"

namespace {

class DcoreQueue : public testing::Test {
 protected:
  void SetUp() override { lib.up(); }
  void TearDown() override { lib.down(); }
  Library lib;
};

TEST_F(DcoreQueue, RequestsRunInOrderWithTheDspStatusesAndTheCountsAgree) {
  // The second request's command gets status 5 from the DSP; the others are answered.
  lib.emu.add_fault({dspemu::FaultKind::status, {0x0102, std::nullopt}, 1, 5, 0});
  const uint16_t codes[] = {0x0101, 0x0102, 0x0103, 0x0104};
  std::vector<int32_t> results;
  for (uint32_t i = 0; i < 3; ++i) {
    TestParams p;
    p.fc = codes[i];
    p.steps = i == 2 ? 2 : 1;  // the third request takes two steps
    results.push_back(DCORE_ProcessRequest(lib.sup, new_request(p, on_done, i + 1)));
  }
  // A blocking request behind them waits for its turn and returns its status.
  TestParams p;
  p.fc = codes[3];
  DcoreRequest* blocking = new_request(p);
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, blocking), 0);
  EXPECT_EQ(blocking->lStatus, 0);
  free_request(blocking);

  EXPECT_EQ(results, (std::vector<int32_t>{DCORE_PENDING, DCORE_PENDING, DCORE_PENDING}));
  ASSERT_TRUE(wait_done(3));
  const auto d = done();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].req_id, 1u);
  EXPECT_EQ(d[0].status, 0);
  EXPECT_EQ(d[1].req_id, 2u);
  EXPECT_EQ(d[1].status, -5);
  EXPECT_EQ(d[2].req_id, 3u);
  EXPECT_EQ(d[2].status, 0);

  // One command at a time: each went after the answer to the one before.
  const auto recs = lib.emu.records();
  std::vector<uint16_t> order;
  for (size_t i = 0; i < recs.size(); ++i) {
    ASSERT_EQ(recs[i].dir, i % 2 == 0 ? dspemu::Dir::in : dspemu::Dir::out) << i;
    order.push_back(recs[i].frame.slots[0].fcode);
  }
  EXPECT_EQ(order, (std::vector<uint16_t>{0x0101, 0x0101, 0x0102, 0x0102, 0x0103, 0x0103, 0x0103, 0x0103, 0x0104,
                                          0x0104}));
  const DapiStat st = DCORE_GetStats();
  const dspemu::Stats es = lib.emu.stats();
  EXPECT_EQ(st.ulSent, es.frames_in);
  EXPECT_EQ(st.ulRcvd, es.frames_out);
  EXPECT_EQ(st.ulErrors, 0u);
  EXPECT_EQ(st.ulCompleted, 4u);
  EXPECT_EQ(st.ulPending, 0u);
}

// The board's clock ten times faster: a wait that shows nothing happening is short.
class DcoreQueueRated : public testing::Test {
 protected:
  void SetUp() override { lib.up(); }
  void TearDown() override { lib.down(); }
  RatedClock rated{10};
  Library lib;
};

TEST_F(DcoreQueueRated, AQueuedRequestWaitsAndTheCompletionInFrontLaunchesIt) {
  // The first answer comes a second late, so the others queue behind it.
  lib.emu.add_fault({dspemu::FaultKind::late, {0x0101, std::nullopt}, 1, 0, 1.0});
  TestParams first;
  first.fc = 0x0101;
  ASSERT_EQ(DCORE_ProcessRequest(lib.sup, new_request(first, on_done, 1)), DCORE_PENDING);
  ASSERT_TRUE(wait_frames_in(lib.emu, 1));
  TestParams second;
  second.fc = 0x0102;
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, new_request(second, on_done, 2)), DCORE_PENDING);
  // A blocking caller waits in the queue, its command not sent before its turn.
  TestParams third;
  third.fc = 0x0103;
  DcoreRequest* blocking = new_request(third);
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    EXPECT_EQ(DCORE_ProcessRequest(lib.sup, blocking), 0);
    returned = true;
  });
  ASSERT_TRUE(dspemu::Emu::wait([&] { return queued(lib.sup) == 3; }, 3000));
  host_sleep_usec(300'000);
  EXPECT_FALSE(returned);
  EXPECT_EQ(lib.emu.stats().frames_in, 1u);
  caller.join();
  EXPECT_EQ(blocking->lStatus, 0);
  free_request(blocking);
  const auto d = done();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].req_id, 1u);
  EXPECT_EQ(d[1].req_id, 2u);
  std::vector<uint16_t> sent;
  for (const auto& s : lib.sent()) sent.push_back(s.fcode);
  EXPECT_EQ(sent, (std::vector<uint16_t>{0x0101, 0x0102, 0x0103}));
}

TEST_F(DcoreQueue, ChannelStateAndCompletionWithinTheCall) {
  // Completed within its first step with a callback: 0 for the caller, no callback.
  TestParams at_once;
  at_once.steps = 0;
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, new_request(at_once, on_done, 9)), 0);
  // A failure within the first step is returned as it is, also without a callback.
  at_once.launch_status = -5;
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, new_request(at_once, on_done, 10)), -5);
  EXPECT_TRUE(done().empty());

  // A channel being destroyed takes only the destroy request.
  UT_SemWait(lib.sup->pstReqSem, UT_WAIT_FOREVER);
  lib.sup->ucState = 3;
  UT_SemPost(lib.sup->pstReqSem);
  DcoreRequest* refused = new_request(TestParams{});
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, refused), DCORE_ERR_CLOSING);
  EXPECT_TRUE(UT_IsListEmpty(lib.sup->pstReqList));
  free_request(refused);
  // (Without parameters the destroy machine refuses it at its first step: it got there.)
  DcoreRequest* destroy = new_request(TestParams{});
  destroy->pfnHandler = DCORE_DestroyConnection;
  free(destroy->pvParams);
  destroy->pvParams = nullptr;
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, destroy), DCORE_ERR_BAD_ARG);
  free_request(destroy);
  EXPECT_EQ(lib.emu.stats().frames_in, 0u);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);

  // Nothing to launch.
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, nullptr), DCORE_ERR_BAD_ARG);
  EXPECT_EQ(DCORE_ProcessRequest(nullptr, nullptr), DCORE_ERR_BAD_ARG);
}

TEST_F(DcoreQueue, ClosingAChannelWakesItsWaitingCallersWithAnError) {
  DcoreChannel* ch = lib.connection(3, 103);
  ASSERT_NE(ch, nullptr);
  lib.emu.add_fault({dspemu::FaultKind::silence, {}, 0, 0, 0});
  TestParams p;
  p.cls = DCORE_CLASS_CHANNEL;
  p.fc = 0x8005;
  DcoreRequest* running = new_request(p);
  DcoreRequest* queued = new_request(p);
  std::thread first([&] { EXPECT_EQ(DCORE_ProcessRequest(ch, running), 0); });
  ASSERT_TRUE(wait_frames_in(lib.emu, 1));
  std::thread second([&] { EXPECT_EQ(DCORE_ProcessRequest(ch, queued), 0); });
  // The second waits in the queue once it is there.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return DCORE_GetStats().ulPending == 2; }, 3000));
  lib.conns.clear();
  DCORE_CloseChnl(ch);
  first.join();
  second.join();
  EXPECT_EQ(running->lStatus, DCORE_ERR_CLOSING);
  EXPECT_EQ(queued->lStatus, DCORE_ERR_CLOSING);
  free_request(running);
  free_request(queued);
  EXPECT_EQ(DMGR_GetConnection(103), nullptr);
  EXPECT_EQ(DMGR_GetChannel(0, 3), nullptr);
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

}  // namespace
