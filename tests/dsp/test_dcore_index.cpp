// Sequence indexes: which answers a waiting request takes, how the index runs, and when
// it advances.
#include <thread>

#include "tests/dsp/dcore_fixture.h"

namespace {

class DcoreIndex : public testing::Test {
 protected:
  void TearDown() override { lib.down(); }
  Library lib;
};

TEST_F(DcoreIndex, AWaitingRequestTakesTheAnswerWithItsIndexOrIndexZero) {
  lib.up();
  struct Case {
    const char* name;
    int index;        // of the unsolicited answer: -1 the request's own, else this value
    bool taken;       // the request completes with the unsolicited answer's status 7
  } cases[] = {
      {"its own index", -1, true},
      {"index 0", 0, true},
      {"an older index: a resend, dropped", -2, false},
  };
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The genuine answer comes late: after the unsolicited one.
    lib.emu.add_fault({dspemu::FaultKind::late, {0x0105, std::nullopt}, 1, 0, 0.5});
    TestParams p;
    p.fc = 0x0105;
    ++id;
    ASSERT_EQ(DCORE_ProcessRequest(lib.sup, new_request(p, on_done, id)), DCORE_PENDING);
    ASSERT_TRUE(dspemu::Emu::wait([&] { return lib.emu.last_index(0xFFFF).has_value(); }, 3000));
    ASSERT_TRUE(wait_frames_in(lib.emu, id));
    const uint8_t own = *lib.emu.last_index(0xFFFF);
    const uint8_t index = c.index == -1 ? own : c.index == -2 ? static_cast<uint8_t>(own == 1 ? 255 : own - 1)
                                                              : static_cast<uint8_t>(c.index);
    ASSERT_EQ(lib.emu.send_answer(0xFFFF, index, DCORE_CLASS_DEVICE, 0x0105, 7), 0);
    ASSERT_TRUE(wait_done(id));
    EXPECT_EQ(done().back().status, c.taken ? -7 : 0);
    // The genuine answer, when the unsolicited one was taken, finds the index moved on.
    ASSERT_TRUE(dspemu::Emu::wait([&] { return lib.emu.stats().frames_out >= 2 * id; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done().size(), id);
    EXPECT_EQ(seq_index(lib.sup), static_cast<uint8_t>(own + 1));
  }
}

TEST_F(DcoreIndex, TheIndexRunsOneTo255AndNeverZero) {
  lib.up();
  set_seq_index(lib.sup, 254);
  for (int i = 0; i < 3; ++i) {
    DcoreRequest* r = new_request(TestParams{});
    EXPECT_EQ(DCORE_ProcessRequest(lib.sup, r), 0);
    EXPECT_EQ(r->lStatus, 0);
    free_request(r);
  }
  std::vector<uint8_t> indexes;
  for (const auto& s : lib.sent()) indexes.push_back(s.index);
  EXPECT_EQ(indexes, (std::vector<uint8_t>{254, 255, 1}));
  EXPECT_EQ(seq_index(lib.sup), 2);
}

TEST_F(DcoreIndex, ATimeOutAdvancesTheIndexEvenWithNoRequestWaiting) {
  lib.up(1);
  // A request that sends and completes at once leaves the timer running for its command.
  lib.emu.add_fault({dspemu::FaultKind::silence, {}, 1, 0, 0});
  TestParams p;
  p.fire_and_forget = 1;
  DcoreRequest* r = new_request(p);
  EXPECT_EQ(DCORE_ProcessRequest(lib.sup, r), 0);
  free_request(r);
  EXPECT_EQ(seq_index(lib.sup), 1);
  ASSERT_TRUE(dspemu::Emu::wait([&] { return seq_index(lib.sup) == 2; }, 4000));
  // A terminator with no request leaves it.
  DCORE_RecPlayTerminator(lib.sup);
  EXPECT_EQ(seq_index(lib.sup), 2);
}

}  // namespace
