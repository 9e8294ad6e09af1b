// The link's transmit path on a bench (manual clock; no threads but one test's
// counter): the retransmission schedule, the wait of a later reliable packet behind a
// pending one, NAK, sequence numbers, the table from record to header, destinations,
// and the retransmission store.
#include "tests/link/link_bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "host/host_raw.h"

using namespace bench;

namespace {

struct Sent {
  uint64_t ms;  // after the start of the test's clock
  kebosim::Header h;
};

class Tx : public LinkBench {
 protected:
  void SetUp() override {
    LinkBench::SetUp();
    start_ = g_nowUsec;
  }
  uint64_t now_ms() const { return (g_nowUsec - start_) / 1000; }
  // What reached the peer by now, stamped with the time.
  void collect(std::vector<Sent>& out) {
    for (Bytes b = read_from(peer_, 0); !b.empty(); b = read_from(peer_, 0)) {
      EXPECT_EQ(kebosim::check(b, kBoard), kebosim::Verdict::ok);
      out.push_back({now_ms(), hdr(b)});
    }
  }
  // Runs the clock on to `until` ms in 10 ms steps, collecting what is sent.
  std::vector<Sent> run_until(uint64_t until) {
    std::vector<Sent> out;
    collect(out);
    while (now_ms() < until) {
      advance_ms(10);
      collect(out);
    }
    return out;
  }
  static std::vector<uint64_t> times_of(const std::vector<Sent>& s, u16 seq) {
    std::vector<uint64_t> t;
    for (const Sent& x : s)
      if (x.h.seq == seq && type_of(x.h) != 0x12) t.push_back(x.ms);
    return t;
  }
  u16 send_event(u8 code = 0xA4) {
    EXPECT_EQ(post_event(command(code, {code})), 0);
    EXPECT_EQ(ptPktTxMsgQProcess(), 1);
    return g_usPktTxMsgSeqNo;
  }
  uint64_t start_ = 0;
};

}  // namespace

TEST_F(Tx, AnUnacknowledgedPacketIsSentFiveTimesAndDroppedAt1100ms) {
  const u32 drops = g_ulPktTxReTxDropCnt;
  const u16 seq = send_event();
  EXPECT_EQ(seq, 1);  // the first packet after the start
  std::vector<Sent> s = run_until(1090);
  EXPECT_EQ(times_of(s, seq), (std::vector<uint64_t>{0, 300, 470, 660, 870}));
  EXPECT_EQ(ptPktTxRBufCount(), 1);
  s = run_until(3000);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(now_ms(), 3000u);
  EXPECT_EQ(ptPktTxRBufCount(), 0);
  EXPECT_EQ(g_ulPktTxReTxDropCnt, drops + 1);
}

// A resend keeps a copy and releases the original; another thread counting the store
// meanwhile sees the packet once.
TEST_F(Tx, APacketBeingResentIsCountedOnceFromAnotherThread) {
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread counter([&] {
    while (!done) most = std::max(most.load(), ptPktTxRBufCount());
  });
  for (int i = 0; i < 40; ++i) {
    send_event();
    // The counter has looked once the packet is in (a loaded machine may not have run it).
    for (int w = 0; w < 2000 && most == 0; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run_until(now_ms() + 1100);  // four resends, then dropped
  }
  done = true;
  counter.join();
  EXPECT_EQ(most, 1);
}

TEST_F(Tx, ASecondReliablePacketWaitsUntilTheFirstIsDropped) {
  const u16 a = send_event(0xA4), b = send_event(0xA5);
  const std::vector<Sent> s = run_until(2400);
  EXPECT_EQ(times_of(s, a), (std::vector<uint64_t>{0, 300, 470, 660, 870}));
  // Its first send when the first is dropped, then four resends 170, 190, 210, 230 ms apart.
  EXPECT_EQ(times_of(s, b), (std::vector<uint64_t>{1100, 1270, 1460, 1670, 1900}));
  EXPECT_EQ(ptPktTxRBufCount(), 0);
}

TEST_F(Tx, ASecondReliablePacketGoesOutWhenTheFirstIsAcknowledged) {
  const int other = open_peer(0x0A010102, kebosim::kLinkPort);  // another destination
  ASSERT_GE(other, 0);
  const u16 a = send_event(0xA4), b = send_event(0xA5);
  EXPECT_EQ(post_event(command(0xA6), 0x0A010102), 0);
  EXPECT_EQ(ptPktTxMsgQProcess(), 1);
  EXPECT_EQ(hdr(read_from(other, 1000)).seq, b + 1);  // not held back by the others
  std::vector<Sent> s = run_until(100);
  to_board(kebo_ack(a, false));
  collect(s);
  EXPECT_EQ(times_of(s, a), (std::vector<uint64_t>{0}));
  EXPECT_EQ(times_of(s, b), (std::vector<uint64_t>{100}));  // on the ACK's own pass
  to_board(kebo_ack(b, false));
  EXPECT_EQ(ptPktTxRBufCount(), 1);  // the one to the other destination
  close(other);
}

TEST_F(Tx, ANakBringsAnEarlyResend) {
  const u16 a = send_event();
  std::vector<Sent> s = run_until(50);
  to_board(kebo_ack(a, false, true));
  collect(s);
  const std::vector<Sent> later = run_until(400);
  s.insert(s.end(), later.begin(), later.end());
  EXPECT_EQ(times_of(s, a), (std::vector<uint64_t>{0, 50, 220}));
}

TEST_F(Tx, SequenceNumbersSkip0xFFFFAndWrapToZero) {
  g_usPktTxMsgSeqNo = 0xFFFD;
  for (u16 want : {0xFFFE, 0x0000, 0x0001}) {
    const u16 seq = send_event();
    EXPECT_EQ(seq, want);
    const Bytes d = from_board();
    EXPECT_EQ(hdr(d).seq, want);
    to_board(kebo_ack(seq, false));  // the ACK finds the timer of every number, 0 too
    EXPECT_EQ(ptPktTxRBufCount(), 0);
  }
}

TEST_F(Tx, EachRecordIsSentAsItsMessageSenderAndSubMessageSay) {
  const int mc = g_siPktRxMCSocket;  // the group is delivered to the board itself
  struct Case {
    const char* name;
    u8 message, sender;
    u32 sub;
    bool multicast_dst;
    int type;  // -1: not sent
    u8 flags;
    bool kept;
  } cases[] = {
      {"MPPP event", PT_MSG_MPPP_EVT, 0, 1, false, 0x22, 0x04, true},
      {"MPPP event of sender 3", PT_MSG_MPPP_EVT, 3, 1, false, 0x22, 0x04, true},
      {"MPPP event, multicast", PT_MSG_MPPP_EVT, 0, 3, true, 0x22, 0x08, false},
      {"MPPP event of sender 4", PT_MSG_MPPP_EVT, 4, 1, false, -1, 0, false},
      {"MPPP request", PT_MSG_MPPP_REQ, 1, 1, false, 0x23, 0x00, false},
      {"MPPP reply", PT_MSG_MPPP_REP, 0, 1, false, 0x24, 0x00, false},
      {"MPPP command", PT_MSG_MPPP_CMD, 0, 1, false, -1, 0, false},
      {"general command 10 (PPPP: short MAC)", PT_MSG_GEN_CMD, 0, 10, false, 0x31, 0x84, true},
      {"general event 10: no such type", PT_MSG_GEN_EVT, 0, 10, false, -1, 0, false},
      {"general event 19", PT_MSG_GEN_EVT, 2, 19, false, 0x32, 0x84, true},
      {"echo request", PT_MSG_GEN_REQ, 0, 23, false, 0x53, 0x10, false},
      {"sub-control request", PT_MSG_GEN_REQ, 0, 24, false, 0x53, 0x44, true},
      {"sub-control request of sender 1", PT_MSG_GEN_REQ, 1, 24, false, -1, 0, false},
      {"general reply 35", PT_MSG_GEN_REP, 2, 35, false, 0x34, 0x80, false},
  };
  u16 seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int kept = ptPktTxRBufCount();
    ASSERT_EQ(post_event(command(0xA7, {1}), c.multicast_dst ? PT_LINK_MC_GROUP : kKebo, c.sub,
                         c.message, c.sender, !c.multicast_dst),
              0);
    EXPECT_EQ(ptPktTxMsgQProcess(), 1);
    const Bytes d = c.multicast_dst ? read_from(mc, c.type < 0 ? 50 : 1000) : from_board(c.type < 0 ? 50 : 1000);
    if (c.type < 0) {
      EXPECT_TRUE(d.empty());
      EXPECT_EQ(g_usPktTxMsgSeqNo, seq);  // a refused record takes no number
      continue;
    }
    const kebosim::Header h = hdr(d);
    EXPECT_EQ(h.seq, ++seq);
    EXPECT_EQ(type_of(h), c.type);
    EXPECT_EQ(h.flags, c.flags);
    EXPECT_EQ(h.sender, c.sender <= 3 && c.sender != 0 ? 0x00 : 0x28);
    EXPECT_EQ(h.ack, 0xFFFF);
    EXPECT_EQ(kebosim::check(d, kBoard), kebosim::Verdict::ok);
    EXPECT_EQ(ptPktTxRBufCount(), kept + (c.kept ? 1 : 0));
    if (c.kept) to_board(kebo_ack(h.seq, false));
  }
}

TEST_F(Tx, ARecordWithoutAnIPv4DestinationIsRefused) {
  u8 addr[4] = {7, 2, 0, 0};  // a port and nothing else
  const int h = ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0);
  const Bytes msg = command(0xA4);
  ASSERT_EQ(ptMsgQSendType3Msg(h, 0, PT_MSG_MPPP_EVT, 1, addr, sizeof addr, msg.data(), msg.size()), 0);
  EXPECT_EQ(ptPktTxMsgQProcess(), 1);
  EXPECT_TRUE(from_board(50).empty());
  EXPECT_EQ(ptPktTxRBufCount(), 0);
  // Without a port element it goes to the link port.
  ASSERT_EQ(post_event(msg, kKebo, 1, PT_MSG_MPPP_EVT, 0, false), 0);
  EXPECT_EQ(ptPktTxMsgQProcess(), 1);
  EXPECT_EQ(hdr(from_board()).seq, 1);
}

TEST_F(Tx, ARecordNamingTheMacSendsTheFrameStraightToIt) {
  const u8 mac[6] = {0x02, 0x00, 0x0A, 0x01, 0x01, 0x01};
  ASSERT_EQ(host_raw_add_neighbour(nullptr, htonl(kKebo), mac, 0), 0);
  u8 addr[18] = {1, 6, 0, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0, 7, 2, 0, 0};
  memcpy(addr + 2, mac, 6);
  memcpy(addr + 10, &kKebo, 4);
  const u16 port = kebosim::kLinkPort;
  memcpy(addr + 16, &port, 2);
  const Bytes msg = command(0xA4, {1});
  const size_t frames = host_raw_frame_count();
  ASSERT_EQ(ptMsgQSendType3Msg(ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0), 0, PT_MSG_MPPP_EVT, 1, addr,
                               sizeof addr, msg.data(), msg.size()),
            0);
  EXPECT_EQ(ptPktTxMsgQProcess(), 1);
  const Bytes d = from_board();
  EXPECT_EQ(kebosim::check(d, kBoard), kebosim::Verdict::ok);
  EXPECT_EQ(Bytes(d.begin() + 14, d.end()), msg);
  EXPECT_EQ(host_raw_frame_count(), frames + 1);  // as a frame, not through the socket
}

TEST_F(Tx, ATimerThatCannotBeSetLeavesAPacketSentOnceAndReleased) {
  ptTmrTerminate();  // every registration is refused now
  send_event();
  EXPECT_EQ(from_board().size(), 24u);
  EXPECT_EQ(ptPktTxRBufCount(), 0);
  ptTmrInitialize();
  EXPECT_TRUE(run_until(1500).empty());
}

TEST_F(Tx, StoppingTheSideReleasesPendingPacketsWithTheirTimers) {
  send_event(0xA4);
  send_event(0xA5);
  send_event(0xA6);
  EXPECT_EQ(ptPktTxRBufCount(), 3);
  ptPktTxClose();
  EXPECT_EQ(ptPktTxRBufCount(), 0);
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  drain_board();
  EXPECT_TRUE(run_until(1500).empty());
  // Started again, it numbers from 1.
  ASSERT_EQ(ptPktTxOpen(), 0);
  EXPECT_EQ(send_event(), 1);
}

TEST_F(Tx, TheStoreNeverReclaimsARecordInUse) {
  // Records reserved, registered and released in a random order, the ring first and the
  // heap when it is full; each keeps its own byte pattern while it lives.
  struct Live {
    PktTxRecord* r;
    u8 fill;
    bool registered;
  };
  std::vector<Live> live;
  std::mt19937 rng(7);
  u16 seq = 0;
  int heap = 0;
  auto intact = [](const Live& l) {
    const u8* p = ptPktTxRecPacket(l.r);
    for (size_t i = PT_PKT_HDR_LEN; i < l.r->length; ++i)
      if (p[i] != l.fill) return false;
    return l.r->live == 1;
  };
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 10;
    if (live.size() < 60 && op < 5) {
      const u16 payload = static_cast<u16>(rng() % 1007);
      PktTxRecord* r = ptPktTxRBufReserveSpace(payload);
      ASSERT_NE(r, nullptr);
      heap += r->home == PT_TX_HOME_HEAP;
      r->length = static_cast<u16>(PT_PKT_HDR_LEN + payload);
      u8* p = ptPktTxRecPacket(r);
      ++seq;
      p[PT_HDR_SEQ] = static_cast<u8>(seq >> 8);
      p[PT_HDR_SEQ + 1] = static_cast<u8>(seq);
      const u8 fill = static_cast<u8>(rng());
      memset(p + PT_PKT_HDR_LEN, fill, payload);
      live.push_back({r, fill, false});
    } else if (!live.empty()) {
      const size_t i = rng() % live.size();
      Live& l = live[i];
      ASSERT_TRUE(intact(l)) << "step " << step;
      if (op < 7 && !l.registered) {
        ASSERT_EQ(ptPktTxRBufRegisterWithReservedSpace(l.r), 0);
        l.registered = true;
      } else if (op < 8 && l.registered) {
        PktTxRecord* c = ptPktTxRBufInsertNode(l.r);  // a resend's copy replaces it
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(ptPktTxRBufRemoveNode(l.r), 0);
        l.r = c;
      } else {
        ASSERT_EQ(l.registered ? ptPktTxRBufRemoveNode(l.r) : ptPktTxRBufCancelReservedSpace(l.r), 0);
        live.erase(live.begin() + static_cast<long>(i));
      }
    }
  }
  EXPECT_GT(heap, 0);
  for (const Live& l : live) {
    EXPECT_TRUE(intact(l));
    EXPECT_EQ(l.registered ? ptPktTxRBufRemoveNode(l.r) : ptPktTxRBufCancelReservedSpace(l.r), 0);
  }
  EXPECT_EQ(ptPktTxRBufCount(), 0);
  EXPECT_EQ(g_strTxStcRBufInfo.drain, g_strTxStcRBufInfo.fill);
  EXPECT_EQ(g_strTxDynRBufInfo.head, nullptr);
}
