// Reliability over a lossy link: the simulator drops 20% and duplicates 5% of the packets
// both ways (seeded, so a run meets the same faults), while 1000 reliable commands go to
// the board and the board sends 1000 reliable events. Commands must reach the main loop
// exactly once each and in order; every event must reach the simulator or be counted as
// dropped after its last resend.
//
// The clock runs five times faster than the machine's, so that the board's resend
// schedule (up to 1.1 s per lost event, the events going one at a time) fits a test run;
// the order of the sends is what matters here, not their timing, which other tests check.
// Not faster: the duplicate filter's 3 s would shrink below what a loaded machine may
// keep the receive thread waiting between a command and its resend (at twenty times,
// 150 ms let a resend through as new).
#include "tests/link/link_live.h"

#include <cmath>
#include <cstdio>
#include <set>

using namespace live;
using kebosim::Dir;
using kebosim::Sim;

namespace {

constexpr uint32_t kCount = 1000;
constexpr double kDrop = 0.20, kDup = 0.05;

uint32_t serial_of(std::span<const uint8_t> body) {
  return body.size() < 4 ? UINT32_MAX
                         : static_cast<uint32_t>(body[0]) << 24 | body[1] << 16 | body[2] << 8 | body[3];
}

Bytes serial(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

}  // namespace

TEST_F(LinkLive, ALossyLinkDeliversEveryCommandOnceInOrderAndAccountsForEveryEvent) {
  kebosim::Options o;
  o.seed = 2024;
  o.resend_ms = 300;  // the simulator resends until acknowledged
  start(o, 5);
  kebosim::Faults f;
  f.drop = kDrop;
  f.duplicate = kDup;
  sim_.set_faults(Dir::in, f);
  sim_.set_faults(Dir::out, f);
  const u32 drops0 = g_ulPktTxReTxDropCnt;

  for (uint32_t i = 0; i < kCount; ++i) sim_.send_command(0xA1, serial(i));

  std::vector<uint32_t> commands;  // serials in the order the main loop got them
  uint32_t events_posted = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  for (;;) {
    while (events_posted < kCount && post_event(kebosim::link_msg(0xA2, serial(events_posted))) == 0)
      ++events_posted;
    for (const Bytes& m : take_app())
      commands.push_back(serial_of(std::span<const uint8_t>(m).subspan(std::min<size_t>(9, m.size()))));
    const bool done = commands.size() >= kCount && sim_.pending() == 0 && events_posted == kCount &&
                      ptPktTxRBufCount() == 0;
    if (done || std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const Bytes& m : take_app())
    commands.push_back(serial_of(std::span<const uint8_t>(m).subspan(std::min<size_t>(9, m.size()))));

  // Commands: exactly once each, in the order sent.
  std::set<uint32_t> distinct(commands.begin(), commands.end());
  const size_t cmd_dup = commands.size() - distinct.size();
  const size_t cmd_lost = kCount - distinct.size();
  std::vector<uint32_t> expected(kCount);
  for (uint32_t i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(commands, expected);

  // Events: each reached the simulator, or the board counted it as dropped.
  std::set<uint32_t> reached;
  for (const auto& m : sim_.messages()) reached.insert(serial_of(m.body()));
  const size_t ev_lost = kCount - reached.size();
  const u32 ev_dropped = g_ulPktTxReTxDropCnt - drops0;
  EXPECT_EQ(events_posted, kCount);
  EXPECT_LE(ev_lost, ev_dropped);
  const kebosim::Stats s = sim_.stats();

  // What the schedule predicts: an event is lost when all five sends are dropped; it is
  // dropped by the board when none of the five sends has both the event and its ACK through.
  const double p_lost = std::pow(kDrop, 5);
  const double p_dropped = std::pow(1 - (1 - kDrop) * (1 - kDrop), 5);
  printf("reliability: commands delivered %zu duplicated %zu lost %zu; events reached %zu, "
         "repeats filtered by the simulator %llu, lost %zu (share %.5f, predicted %.5f), "
         "dropped after the last resend %u (share %.4f, predicted %.4f)\n",
         distinct.size(), cmd_dup, cmd_lost, reached.size(), static_cast<unsigned long long>(s.repeats),
         ev_lost, static_cast<double>(ev_lost) / kCount, p_lost, ev_dropped,
         static_cast<double>(ev_dropped) / kCount, p_dropped);
  RecordProperty("commands_delivered", static_cast<int>(distinct.size()));
  RecordProperty("commands_duplicated", static_cast<int>(cmd_dup));
  RecordProperty("commands_lost", static_cast<int>(cmd_lost));
  RecordProperty("events_reached", static_cast<int>(reached.size()));
  RecordProperty("events_lost", static_cast<int>(ev_lost));
  RecordProperty("events_dropped_after_last_resend", static_cast<int>(ev_dropped));
}

// Events posted while the board sends the ones before: each new packet to the main control
// module waits behind the one on its way, also when that one's timer is being served (its
// first send after the ACK before it, or a resend). A new packet let through then overtook
// it: the module took a memory-full flag before the greeting bitmap sent ahead of it.
TEST_F(LinkLive, EventsPostedWhileOthersAreOnTheirWayArriveInOrder) {
  start();
  constexpr uint32_t kEvents = 3000;
  uint32_t posted = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (posted < kEvents && std::chrono::steady_clock::now() < give_up) {
    // A few at a time, as a handler that sends a bitmap per set and then a flag; a handful
    // of bursts on their way at most (the timer list is walked whole at every step).
    if (ptPktTxRBufCount() < 14)
      for (int i = 0; i < 7 && posted < kEvents; ++i)
        if (post_event(kebosim::link_msg(0xA2, serial(posted))) == 0) ++posted;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(posted, kEvents);
  ASSERT_TRUE(Sim::wait([&] { return sim_.stats().messages >= kEvents && ptPktTxRBufCount() == 0; }, 60000));

  std::vector<uint32_t> got;
  for (const auto& m : sim_.messages()) got.push_back(serial_of(m.body()));
  size_t out_of_order = 0;
  for (size_t i = 1; i < got.size(); ++i) out_of_order += got[i] < got[i - 1];
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_EQ(got.size(), kEvents);
}
