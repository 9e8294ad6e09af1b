// The link stack with its threads against the main control module's simulator, on
// loopback and the machine's clock: commands reach the main loop once each, events reach
// the simulator, the resend schedule holds within the receive thread's 30 ms grain, and
// the simulator's fault switches do what they say.
#include "tests/link/link_live.h"

#include <unistd.h>

#include <cstdio>

#include "host/host_net.h"
#include "link/ptPktRx.h"

using namespace live;
using kebosim::Dir;
using kebosim::Sim;

namespace {

Bytes serial(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

// Arrival times (ms) of the board's events at the simulator, by sequence number.
std::vector<std::pair<uint16_t, double>> event_arrivals(const std::vector<kebosim::Record>& recs) {
  std::vector<std::pair<uint16_t, double>> out;
  for (const auto& r : recs)
    if (r.dir == Dir::in && r.fate == kebosim::Fate::passed && r.h.msg_class == 2 && r.h.msg_kind == 2)
      out.emplace_back(r.h.seq, static_cast<double>(r.t_us) / 1000.0);
  return out;
}

// The receive thread runs the timers after each wait of at most 30 ms; a busy machine
// adds its own delay, on the board's side and on the simulator's, where an arrival noted
// late makes the next gap look short. The exact schedule is checked on a manual clock.
constexpr double kEarly = 40, kLate = 250;

}  // namespace

TEST_F(LinkLive, CommandsArriveOnceInTheMainLoopAndEventsAtTheSimulator) {
  start();
  for (uint32_t i = 0; i < 20; ++i) sim_.send_command(0xA1, serial(i));
  const std::vector<Bytes> got = wait_app(20, 10000);
  ASSERT_EQ(got.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(got[i], kebosim::link_msg(0xA1, serial(i)));
  EXPECT_TRUE(Sim::wait([&] { return sim_.pending() == 0; }, 5000));

  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(post_event(kebosim::link_msg(0xA2, serial(i))), 0);
  ASSERT_TRUE(Sim::wait([&] { return sim_.messages().size() >= 10; }, 10000));
  const auto msgs = sim_.messages();
  ASSERT_EQ(msgs.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(msgs[i].code(), 0xA2);
    EXPECT_EQ(Bytes(msgs[i].body().begin(), msgs[i].body().end()), serial(i));
    EXPECT_EQ(msgs[i].h.flags, 0x84);  // reliable, short MAC: the module spoke version 18
  }
  EXPECT_TRUE(Sim::wait([] { return ptPktTxRBufCount() == 0; }, 5000));
  EXPECT_EQ(sim_.stats().refused, 0u);
  EXPECT_EQ(g_strPktRxStats.refused, 0u);
}

TEST_F(LinkLive, WithEveryAckDroppedAnEventIsSentFiveTimesAndTheNextWaitsForIt) {
  start();
  kebosim::Faults all;
  all.drop = 1;
  sim_.set_faults(Dir::out, all);  // nothing reaches the board, ACKs included
  const u32 drops = g_ulPktTxReTxDropCnt;
  ASSERT_EQ(post_event(kebosim::link_msg(0xA2, serial(1))), 0);
  ASSERT_EQ(post_event(kebosim::link_msg(0xA2, serial(2))), 0);
  ASSERT_TRUE(Sim::wait([&] { return g_ulPktTxReTxDropCnt == drops + 2; }, 6000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may come

  const auto arr = event_arrivals(sim_.records());
  ASSERT_EQ(arr.size(), 10u);
  const uint16_t a = arr[0].first;
  std::vector<double> ta, tb;
  for (const auto& [seq, t] : arr) (seq == a ? ta : tb).push_back(t);
  ASSERT_EQ(ta.size(), 5u);
  ASSERT_EQ(tb.size(), 5u);
  EXPECT_LT(ta.back(), tb.front());  // the second only after the first is dropped
  // Gaps: 300, 170, 190, 210 ms for the first; the second goes out when the first's last
  // timer ends it (230 ms after its last send), then 170, 190, 210, 230 ms apart.
  const double want[] = {300, 170, 190, 210, 230, 170, 190, 210, 230};
  std::vector<double> t = ta;
  t.insert(t.end(), tb.begin(), tb.end());
  printf("resend gaps (ms):");
  for (size_t i = 0; i + 1 < t.size(); ++i) printf(" %.1f", t[i + 1] - t[i]);
  printf("\n");
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const double gap = t[i + 1] - t[i];
    EXPECT_GE(gap, want[i] - kEarly) << "gap " << i;
    EXPECT_LE(gap, want[i] + kLate) << "gap " << i;
  }
  EXPECT_EQ(ptPktTxRBufCount(), 0);
}

// A packet's time is its arrival at the simulator's socket, not when the simulator's
// thread gets to it: on a busy machine the thread runs late, and the resend gaps above
// would then look short.
TEST_F(LinkLive, TheSimulatorTimesAPacketByItsArrivalNotByWhenItsThreadTakesIt) {
  start();
  const Bytes first = {'h', 'o', 'l', 'd'}, second = {'l', 'a', 't', 'e'};
  std::atomic<bool> held{false};
  sim_.on_record([&](const kebosim::Record& r) {
    if (r.dir != Dir::in || r.bytes != first) return;
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the thread is busy
  });
  const int fd = host_socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kebosim::kLinkPort);
  to.sin_addr.s_addr = htonl(kebosim::kKeboAddrA);
  const auto send = [&](const Bytes& b) {
    return host_sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  ASSERT_EQ(send(first), 4);
  ASSERT_TRUE(Sim::wait([&] { return held.load(); }, 5000));
  // The arrival lies between these two, however late this thread runs around the send.
  const uint64_t sending = kebosim::now_us();
  ASSERT_EQ(send(second), 4);
  const uint64_t sent = kebosim::now_us();
  ASSERT_TRUE(Sim::wait(
      [&] {
        for (const auto& r : sim_.records())
          if (r.bytes == second) return true;
        return false;
      },
      5000));
  close(fd);
  for (const auto& r : sim_.records()) {
    if (r.dir != Dir::in || r.bytes != second) continue;
    EXPECT_GE(r.t_us + 1000, sending);
    EXPECT_LT(r.t_us, sent + 100000);  // the hold took 300 ms
  }
}

TEST_F(LinkLive, ACorruptedLengthChecksumOrCodeIsRefusedWithANak) {
  kebosim::Options o;
  o.max_sends = 1;
  start(o);
  struct Case {
    const char* name;
    double kebosim::Faults::*field;
  } cases[] = {
      {"length", &kebosim::Faults::corrupt_length},
      {"checksum", &kebosim::Faults::corrupt_checksum},
      {"code", &kebosim::Faults::corrupt_code},
  };
  uint64_t naks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kebosim::Faults f;
    f.*c.field = 1;
    sim_.set_faults(Dir::out, f);
    sim_.send_command(0xA1, serial(7));
    ASSERT_TRUE(Sim::wait([&] { return sim_.stats().naks_in > naks; }, 5000));
    naks = sim_.stats().naks_in;
    sim_.set_faults(Dir::out, {});
    // The next command passes, and it is the only one the main loop sees.
    sim_.send_command(0xA1, serial(8));
    const auto got = wait_app(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kebosim::link_msg(0xA1, serial(8)));
  }
  EXPECT_EQ(g_strPktRxStats.refused, 3u);
  EXPECT_TRUE(take_app().empty());
}

TEST_F(LinkLive, TheSimulatorDuplicatesReordersDelaysAndFallsSilent) {
  kebosim::Options o;
  o.delay_ms = 200;
  start(o);
  {
    SCOPED_TRACE("duplicate");
    kebosim::Faults f;
    f.duplicate = 1;
    sim_.set_faults(Dir::out, f);
    sim_.send_command(0xA1, serial(1));
    EXPECT_TRUE(Sim::wait([&] { return sim_.stats().acks_in == 2; }, 5000));  // both answered
    EXPECT_EQ(wait_app(1, 2000).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(take_app().empty());  // delivered once
  }
  {
    SCOPED_TRACE("reorder");
    kebosim::Faults f;
    f.reorder = 1;
    sim_.set_faults(Dir::out, f);
    sim_.send_command(0xA1, serial(2), 0xAABBCCDD, false);
    sim_.set_faults(Dir::out, {});
    sim_.send_command(0xA1, serial(3), 0xAABBCCDD, false);
    const auto got = wait_app(2, 5000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kebosim::link_msg(0xA1, serial(3)));
    EXPECT_EQ(got[1], kebosim::link_msg(0xA1, serial(2)));
  }
  {
    SCOPED_TRACE("delay");
    kebosim::Faults f;
    f.delay = 1;
    sim_.set_faults(Dir::out, f);
    // Timed on the simulator's own clock, which is the host's, not the test's.
    const uint64_t sent = kebosim::now_us();
    sim_.send_command(0xA1, serial(4), 0xAABBCCDD, false);
    sim_.set_faults(Dir::out, {});
    ASSERT_EQ(wait_app(1, 5000).size(), 1u);
    EXPECT_GE(kebosim::now_us() - sent, 200000u);
  }
  {
    SCOPED_TRACE("silent");
    sim_.set_silent(true);
    ASSERT_EQ(post_event(kebosim::link_msg(0xA2, serial(5))), 0);
    ASSERT_TRUE(Sim::wait(
        [&] {
          size_t n = 0;
          for (const auto& r : sim_.records()) n += r.fate == kebosim::Fate::silent;
          return n >= 2;  // the first send and the first resend, unanswered
        },
        5000));
    EXPECT_EQ(ptPktTxRBufCount(), 1);
    sim_.set_silent(false);  // a later resend gets through and is acknowledged
    EXPECT_TRUE(Sim::wait([] { return ptPktTxRBufCount() == 0; }, 5000));
    EXPECT_EQ(sim_.messages().size(), 1u);
  }
}
