// The NAT probe switched on, on a bench (no threads, manual clock), against peers that
// speak through the simulator's own codec: the responder's replies, errors and forwarding,
// the ACK keyed with a foreign destination, and the client's procedure to its success,
// its time-outs and its failures.
#include "tests/link/link_bench.h"

#include <optional>

#include "link/ptPktSTUN.h"
#include "tools/kebosim/kebo_param.h"

using namespace bench;
namespace probe = kebosim::probe;
using probe::Endpoint;

namespace {

constexpr uint32_t kThird = 0x0A010108;   // 10.1.1.8: a response address
constexpr uint32_t kSecond = 0x0A010109;  // 10.1.1.9: the board's second server
constexpr Endpoint kPeerEnd{kKebo, 5588};
constexpr Endpoint kBoardEnd{kBoard, 5588};

class Probe : public LinkBench {
 protected:
  void SetUp() override {
    LinkBench::SetUp();
    third_ = open_peer(kThird, 5588);
    second_ = open_peer(kSecond, 5588);
    ASSERT_GE(third_, 0);
    ASSERT_GE(second_, 0);
    ptPktCmnEnableSTUN(1);
  }
  void TearDown() override {
    close(third_);
    close(second_);
    LinkBench::TearDown();
  }

  // A probe packet from the peer at addr (through socket s), keyed by the probe's rule.
  void probe_to_board(const probe::Msg& m, uint8_t type = 0x53, int s = -1) {
    to_board(kebo_pkt(type, 0x44, ++seq_, probe::encode(m)), false, s);
  }
  // The board's next probe packet at socket s (its ACKs are answered and skipped).
  struct Got {
    Bytes bytes;
    sockaddr_in from;
    std::optional<probe::Msg> msg;
  };
  Got next_probe(int s, uint32_t addr) {
    for (;;) {
      Got g{};
      g.bytes = read_from(s, 200, &g.from);
      if (g.bytes.empty()) return g;
      const kebosim::Header h = hdr(g.bytes);
      if (type_of(h) == 0x12) continue;
      EXPECT_EQ(kebosim::check(g.bytes, kBoard), kebosim::Verdict::ok);
      ack_from(s, addr, h.seq);
      g.msg = probe::decode(Bytes(g.bytes.begin() + 14, g.bytes.end()));
      return g;
    }
  }
  // The peer at addr acknowledges the board's packet seq.
  void ack_from(int s, uint32_t addr, u16 seq) {
    kebosim::Header h;
    h.msg_class = 1;
    h.msg_kind = 2;
    h.flags = 0x01;
    h.seq = ++seq_;
    h.ack = seq;
    to_board(kebosim::build(h, {}, addr), false, s);
  }
  static probe::Msg request(std::optional<Endpoint> source = kPeerEnd) {
    probe::Msg m;
    m.message = probe::bind_request;
    m.source = source;
    m.destination = kBoardEnd;
    return m;
  }
  static probe::Msg reply(std::optional<Endpoint> mapped) {
    probe::Msg m;
    m.message = probe::bind_reply;
    m.source = kPeerEnd;
    m.destination = kBoardEnd;
    m.mapped = mapped;
    m.server2 = Endpoint{kSecond, 6254};
    return m;
  }
  // The board's next packet at the peer that is not an ACK or NAK.
  Bytes next_packet() {
    for (;;) {
      Bytes b = from_board(200);
      if (b.empty() || type_of(hdr(b)) != 0x12) return b;
    }
  }
  // The client's request at the peer, acknowledged unless told otherwise.
  probe::Msg client_request(bool ack = true) {
    Bytes b = next_packet();
    EXPECT_FALSE(b.empty());
    const kebosim::Header h = hdr(b);
    EXPECT_EQ(type_of(h), 0x53);
    EXPECT_EQ(h.flags, 0x44);
    if (ack) ack_from(peer_, kKebo, h.seq);
    return probe::decode(Bytes(b.begin() + 14, b.end())).value_or(probe::Msg{});
  }
  static uint32_t state(int step) { return ptPktCmnGetSTUNStepState(step); }

  int third_ = -1, second_ = -1;
  u16 seq_ = 100;
};

}  // namespace

TEST_F(Probe, TheResponderAnswersRefusesOrForwards) {
  enum Where { kPeer, kThirdPeer, kSecondServer };
  struct Case {
    const char* name;
    probe::Msg req;
    bool second_known;
    Where at;
    uint8_t message;       // what arrives there
    uint16_t errors;       // of an error reply
    uint16_t from_port;    // the board's port it comes from
  };
  auto with = [](probe::Msg m, auto&& change) {
    change(m);
    return m;
  };
  const Case cases[] = {
      {"plain", request(), false, kPeer, probe::bind_reply, 0, 5588},
      {"change of port", with(request(), [](probe::Msg& m) { m.change_request = 2; }), false, kPeer,
       probe::bind_reply, 0, 6254},
      {"no source", request(std::nullopt), false, kPeer, probe::bind_error, 2, 5588},
      {"change flags 4", with(request(), [](probe::Msg& m) { m.change_request = 4; }), true, kPeer,
       probe::bind_error, 4, 5588},
      {"response address is the board",
       with(request(), [](probe::Msg& m) { m.response_address = Endpoint{kBoard, 5588}; }), false, kPeer,
       probe::bind_error, 4, 5588},
      {"change of address, no second server", with(request(), [](probe::Msg& m) { m.change_request = 1; }),
       false, kPeer, probe::bind_error, 8, 5588},
      {"change of address with a response address", with(request(), [](probe::Msg& m) {
         m.change_request = 1;
         m.response_address = Endpoint{kThird, 5588};
       }),
       true, kPeer, probe::bind_error, 4, 5588},
      {"response address elsewhere",
       with(request(), [](probe::Msg& m) { m.response_address = Endpoint{kThird, 5588}; }), false, kThirdPeer,
       probe::bind_reply, 0, 5588},
      {"change of address, second server known", with(request(), [](probe::Msg& m) { m.change_request = 1; }),
       true, kSecondServer, probe::bind_request, 0, 5588},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ptPktCmnSet2ndSTUNServerInfo(c.second_known ? kSecond : 0, c.second_known ? 5588 : 0);
    probe_to_board(c.req);
    const int s = c.at == kPeer ? peer_ : c.at == kThirdPeer ? third_ : second_;
    const uint32_t addr = c.at == kPeer ? kKebo : c.at == kThirdPeer ? kThird : kSecond;
    Got g = next_probe(s, addr);
    ASSERT_TRUE(g.msg.has_value());
    const probe::Msg& m = *g.msg;
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(ntohs(g.from.sin_port), c.from_port);
    EXPECT_EQ(m.source, (Endpoint{kBoard, c.from_port}));
    EXPECT_EQ(m.destination, (Endpoint{addr, 5588}));
    if (c.message == probe::bind_error) {
      EXPECT_EQ(m.error, c.errors);
    } else if (c.message == probe::bind_reply) {
      EXPECT_EQ(m.mapped, kPeerEnd);  // the requester as the board saw it
      EXPECT_EQ(m.server2, (Endpoint{c.second_known ? kSecond : 0, 6254}));
      EXPECT_EQ(m.changed.has_value(), c.from_port == 6254);
    } else {  // forwarded: the second server is to answer the requester
      EXPECT_EQ(m.response_address, kPeerEnd);
      EXPECT_EQ(m.change_request, 0);
    }
    for (const Bytes& b : drain_board()) EXPECT_EQ(type_of(hdr(b)), 0x12);  // the request's ACK at most
  }
  u32 aa = 0, sa = 0;
  EXPECT_EQ(ptPktCmnGetSTUNReqPeerAddr(&aa, nullptr, &sa, nullptr), -1);  // no procedure finished
  EXPECT_EQ(ptPktCmnCheckSTUNReqPeerNATEnv(), 0);
  EXPECT_EQ(g_strPktRxStats.refused, 0u);
}

TEST_F(Probe, TheAckOfARequestForAnotherDestinationIsKeyedWithIt) {
  probe::Msg m = request();
  m.destination = Endpoint{0x0A010142, 5588};  // 10.1.1.66: the board behind a translation
  to_board(kebo_pkt(0x53, 0x44, 7, probe::encode(m)));
  const Bytes ack = from_board();
  ASSERT_EQ(type_of(hdr(ack)), 0x12);
  EXPECT_EQ(kebosim::check(ack, 0x0A010142), kebosim::Verdict::ok);
  EXPECT_EQ(kebosim::check(ack, kBoard), kebosim::Verdict::bad_mac);
  // Addressed to the board's own address, the ACK is keyed as ever.
  drain_board();  // the reply to the first request
  to_board(kebo_pkt(0x53, 0x44, 8, probe::encode(request())));
  const Bytes own = from_board();
  ASSERT_EQ(type_of(hdr(own)), 0x12);
  EXPECT_EQ(kebosim::check(own, kBoard), kebosim::Verdict::ok);
}

TEST_F(Probe, TheClientIsRefusedWhileOffAndForAnUnknownType) {
  ptPktCmnEnableSTUN(0);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), 1u);
  EXPECT_EQ(ptPktCmnStartSTUNProc(0, kKebo, 5588), -1);
  ptPktCmnEnableSTUN(1);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), 2u);
  EXPECT_EQ(ptPktCmnStartSTUNProc(3, kKebo, 5588), -1);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), 2u);
  EXPECT_EQ(state(0), 1u);
  EXPECT_TRUE(drain_board().empty());
}

TEST_F(Probe, TheClientLearnsItsMappedAddressAndKeysItsPacketsWithIt) {
  ptPktCmnEnableSTUNReportByMsgQ(1);
  ASSERT_EQ(ptPktCmnStartSTUNProc(0, kKebo, 5588), 0);
  EXPECT_EQ(ptPktCmnGetSTUNProcState(), 8u);
  const probe::Msg req = client_request();
  EXPECT_EQ(req.message, probe::bind_request);
  EXPECT_EQ(req.source, kBoardEnd);
  EXPECT_EQ(req.destination, kPeerEnd);
  EXPECT_FALSE(req.change_request.has_value());
  const Endpoint outside{0x0A010132, 40000};  // 10.1.1.50
  probe_to_board(reply(outside), 0x54);

  EXPECT_EQ(ptPktCmnGetSTUNProcState(), 16u);
  EXPECT_EQ(state(0), 16u);
  EXPECT_EQ(state(4), 4u);  // skipped
  u32 a = 0;
  u16 p = 0;
  ASSERT_EQ(ptPktCmnGetSTUNCurMappedAddr(&a, &p), 0);
  EXPECT_EQ(a, outside.addr);
  EXPECT_EQ(p, outside.port);
  u32 sa = 0;
  ASSERT_EQ(ptPktCmnGetSTUNRepPeerAddr(&a, nullptr, &sa, nullptr), 0);
  EXPECT_EQ(a, kKebo);
  EXPECT_EQ(sa, kKebo);
  EXPECT_EQ(ptPktCmnCheckSTUNRepPeerNATEnv(), 0);
  // The result reported to the application: the mapped address as an AddrInfo.
  const auto recs = app_records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].message, PT_MSG_GEN_REP);
  EXPECT_EQ(recs[0].sub, 27u);
  u8 want[10];
  ptPktCmnMakeAddrInfo(want, outside.addr, outside.port);
  EXPECT_EQ(recs[0].data, Bytes(want, want + 10));

  // The board's other packets are now keyed with the address the peer sees.
  ASSERT_EQ(post_event(command(0xA2, {1})), 0);
  ASSERT_EQ(ptPktTxMsgQProcess(), 1);
  const Bytes ev = next_packet();
  ASSERT_EQ(type_of(hdr(ev)), 0x22);
  EXPECT_EQ(kebosim::check(ev, outside.addr), kebosim::Verdict::ok);
  EXPECT_EQ(kebosim::check(ev, kBoard), kebosim::Verdict::bad_mac);
}

TEST_F(Probe, TheClientFailsWithoutAnAnswerOrWithABadOne) {
  struct Case {
    const char* name;
    bool ack;                           // the peer acknowledges the request
    std::optional<probe::Msg> answer;   // what the peer sends back
    uint64_t wait_ms;                   // then the clock moves on
    uint32_t step0;
    uint16_t errors;                    // the error bits kept
  } cases[] = {
      {"no answer", true, std::nullopt, 4000, 32, 0},
      {"no acknowledgement", false, std::nullopt, 1100, 32, 0},
      {"an error reply", true,
       [] {
         probe::Msg m = reply(std::nullopt);
         m.message = probe::bind_error;
         m.error = 8;
         return m;
       }(),
       0, 64, 8},
      {"a reply without a mapped address", true, reply(std::nullopt), 0, 64, 0},
  };
  ptPktCmnForceSTUNMappedAddr(0x0A010132, 40000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kKebo, 5588), 0);
    client_request(c.ack);
    if (c.answer) probe_to_board(*c.answer, 0x54);
    advance_ms(c.wait_ms - (c.wait_ms > 0 ? 10 : 0));
    if (c.wait_ms > 0) {
      EXPECT_EQ(ptPktCmnGetSTUNProcState(), 8u) << "ended early";
      advance_ms(20);
    }
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), 32u);
    EXPECT_EQ(state(0), c.step0);
    EXPECT_EQ(g_usSTUNErrorCode, c.errors);
    u32 a = 1;
    EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&a, nullptr), 0);
    EXPECT_EQ(a, 0u);  // cleared
    drain_board();
  }
}

TEST_F(Probe, AChangedPortTestFollowsTheFirstAnswer) {
  const Endpoint outside{0x0A010132, 40000};
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "unanswered");
    ASSERT_EQ(ptPktCmnStartSTUNProc(1, kKebo, 5588), 0);
    EXPECT_EQ(state(4), 2u);  // to do
    client_request();
    probe_to_board(reply(outside), 0x54);
    EXPECT_EQ(state(0), 16u);
    EXPECT_EQ(state(4), 8u);
    const probe::Msg again = client_request();  // to the reply's sender, asking for another port
    EXPECT_EQ(again.change_request, 2);
    if (answered) {
      probe_to_board(reply(outside), 0x54);
    } else {
      advance_ms(3990);
      EXPECT_EQ(state(4), 8u);
      advance_ms(20);
    }
    EXPECT_EQ(state(4), answered ? 16u : 32u);
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), 16u);  // the mapped address of the first step stands
    u32 a = 0;
    ASSERT_EQ(ptPktCmnGetSTUNCurMappedAddr(&a, nullptr), 0);
    EXPECT_EQ(a, outside.addr);
  }
}
