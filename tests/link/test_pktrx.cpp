// The link's receive path on a bench (no threads, manual clock): checks with ACK and NAK,
// datagram sizes, the duplicate filter and its 3-second window, what reaches the main
// loop, echo, multicast ownership, bundles, and the short-MAC flag after version 18.
#include "tests/link/link_bench.h"

using namespace bench;

namespace {

class Rx : public LinkBench {
 protected:
  // Expects an ACK (or NAK) of seq from the board and checks it with the peer's codec.
  void expect_answer(u16 seq, bool nak, bool short_mac = false) {
    const Bytes a = from_board();
    ASSERT_EQ(a.size(), 14u) << "no answer to seq " << seq;
    const kebosim::Header h = hdr(a);
    EXPECT_EQ(type_of(h), 0x12);
    EXPECT_EQ(h.sender, 0x28);
    EXPECT_EQ(h.version, 18);
    EXPECT_EQ(h.flags, (nak ? 0x02 : 0x01) | (short_mac ? 0x80 : 0));
    EXPECT_EQ(h.ack, seq);
    EXPECT_EQ(kebosim::check(a, kBoard), kebosim::Verdict::ok);
  }
  void expect_silence() { EXPECT_TRUE(from_board(50).empty()); }
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST_F(Rx, AValidCommandIsAcknowledgedAndReachesTheMainLoopOnce) {
  const Bytes msg = command(0xA1, {1, 2, 3});
  to_board(kebo_pkt(0x21, 0x04, 7, msg));
  expect_answer(7, false);
  const auto recs = app_records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].sender, PROT_RX);
  EXPECT_EQ(recs[0].message, PT_MSG_MPPP_CMD);
  EXPECT_EQ(recs[0].sub, 2u);
  EXPECT_EQ(recs[0].data, msg);
  // An unreliable command is delivered without an answer.
  to_board(kebo_pkt(0x21, 0x00, 8, msg));
  expect_silence();
  EXPECT_EQ(app_records().size(), 1u);
}

TEST_F(Rx, APacketThatFailsACheckIsAnsweredWithANakAndGoesNoFurther) {
  struct Case {
    const char* name;
    void (*spoil)(Bytes&);
    uint32_t key_addr;
  } cases[] = {
      {"length field one more", [](Bytes& d) { d[5] += 1; }, kKebo},
      {"a byte more than the length", [](Bytes& d) { d.push_back(0); }, kKebo},
      {"checksum", [](Bytes& d) { d[11] ^= 1; }, kKebo},
      {"code", [](Bytes& d) { d[14 + 6] ^= 0x40; }, kKebo},
      {"MAC keyed on another address", [](Bytes&) {}, 0x0A010109},
  };
  u16 seq = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = kebo_pkt(0x21, 0x04, ++seq, command(0xA1, {9}), 18, 0x21, c.key_addr);
    c.spoil(d);
    to_board(d);
    expect_answer(seq, true);
    EXPECT_TRUE(app_records().empty());
    // Unreliable, the same packet gets no answer at all.
    Bytes u = kebo_pkt(0x21, 0x00, ++seq, command(0xA1, {9}), 18, 0x21, c.key_addr);
    c.spoil(u);
    to_board(u);
    expect_silence();
  }
  EXPECT_EQ(g_strPktRxStats.refused, 10u);
  EXPECT_EQ(g_strPktRxStats.posted, 0u);
}

TEST_F(Rx, DatagramsShorterThanAHeaderOrLongerThanTheBufferAreIgnored) {
  // A valid packet of exactly 1020 bytes, and the same with one byte more: read into the
  // 1020-byte buffer, the longer one would look whole.
  const Bytes full = kebo_pkt(0x21, 0x04, 30, command(0x02, Bytes(1006 - 9, 0x55)));
  ASSERT_EQ(full.size(), 1020u);
  Bytes longer = full;
  longer.push_back(0xEE);
  to_board(Bytes(full.begin(), full.begin() + 13));
  to_board(longer);
  expect_silence();
  EXPECT_EQ(g_strPktRxStats.bad_size, 2u);
  EXPECT_TRUE(app_records().empty());

  to_board(full);
  expect_answer(30, false);
  EXPECT_EQ(app_records().size(), 1u);
  // A bare header with a correct checksum and MAC is processed: acknowledged, though too
  // short to carry a link message for the main loop.
  to_board(kebo_pkt(0x21, 0x04, 31, {}));
  expect_answer(31, false);
  EXPECT_TRUE(app_records().empty());
}

TEST_F(Rx, RepeatsAreAcknowledgedAgainAndDeliveredOnceWithinThreeSeconds) {
  const Bytes p = kebo_pkt(0x21, 0x04, 5, command(0xA2, {1}));
  to_board(p);
  expect_answer(5, false);
  EXPECT_EQ(app_records().size(), 1u);
  to_board(p);
  expect_answer(5, false);
  EXPECT_TRUE(app_records().empty());

  g_nowUsec += 2999 * 1000;  // still within the window, which the repeat starts again
  to_board(p);
  expect_answer(5, false);
  EXPECT_TRUE(app_records().empty());
  g_nowUsec += 3000 * 1000;
  to_board(p);
  expect_answer(5, false);
  EXPECT_EQ(app_records().size(), 1u);

  // A new sequence number from the source replaces its entry: the older packet, repeated
  // now, is delivered again.
  to_board(kebo_pkt(0x21, 0x04, 6, command(0xA2, {2})));
  expect_answer(6, false);
  to_board(p);
  expect_answer(5, false);
  EXPECT_EQ(app_records().size(), 2u);

  // A packet refused for its checksum does not enter the filter: sent again intact, it
  // is delivered.
  Bytes q = kebo_pkt(0x21, 0x04, 9, command(0xA3, {3}));
  Bytes bad = q;
  bad[11] ^= 1;
  to_board(bad);
  expect_answer(9, true);
  to_board(q);
  expect_answer(9, false);
  to_board(q);
  expect_answer(9, false);
  EXPECT_EQ(app_records().size(), 1u);
  EXPECT_EQ(g_strPktRxStats.duplicates, 3u);
}

TEST_F(Rx, TheFilterKeepsOneEntryPerSourceAddressAndPort) {
  // Six sources over both buckets, more than the three pooled nodes; the same sequence
  // number and payload from each (so the same checksum).
  struct Src {
    uint32_t addr;
    uint16_t port;
  } srcs[] = {{kKebo, 5590}, {0x0A010102, 5588}, {0x0A010104, 5588},
              {0x0A010105, 5588}, {0x0A010106, 5591}, {0x0A010106, 5592}};
  std::vector<int> socks;
  for (const Src& s : srcs) {
    socks.push_back(open_peer(s.addr, s.port));
    ASSERT_GE(socks.back(), 0);
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < socks.size(); ++i) {
      to_board(kebo_pkt(0x21, 0x04, 9, command(0xA5), 18, 0x21, srcs[i].addr), false, socks[i]);
      EXPECT_EQ(read_from(socks[i], 1000).size(), 14u);  // the ACK
    }
    EXPECT_EQ(app_records().size(), round == 0 ? socks.size() : 0u) << "round " << round;
  }
  for (int s : socks) close(s);
}

TEST_F(Rx, OnlyCommandsOfTheMainControlModuleReachTheMainLoop) {
  struct Case {
    const char* name;
    u8 type, flags, sender;
    bool answered;
    size_t posted;
  } cases[] = {
      {"MPPP command", 0x21, 0x04, 0x21, true, 1},
      {"MPPP command of another sender", 0x21, 0x04, 0x28, true, 0},
      {"MPPP request", 0x23, 0x04, 0x21, true, 0},
      {"MPPP reply", 0x24, 0x04, 0x21, true, 0},
      {"MPPP event", 0x22, 0x00, 0x21, false, 0},
      {"PPPP command", 0x31, 0x84, 0x21, true, 0},
      {"PPPP command of another sender", 0x31, 0x84, 0x28, true, 0},
      {"MPMP command", 0x41, 0x04, 0x21, true, 0},
      {"General echo reply", 0x54, 0x20, 0x21, false, 0},
      {"Control command", 0x11, 0x00, 0x21, false, 0},
      {"class 6", 0x61, 0x04, 0x21, true, 0},
  };
  u16 seq = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    to_board(kebo_pkt(c.type, c.flags, ++seq, command(0xA1, {7}), 18, c.sender));
    if (c.answered)
      expect_answer(seq, false, c.flags & 0x80);
    else
      expect_silence();
    EXPECT_EQ(app_records().size(), c.posted);
  }
}

TEST_F(Rx, AMulticastCommandIsDeliveredAsSuchAndAnsweredFromTheMulticastPort) {
  const Bytes msg = command(0x1D);
  to_board(kebo_pkt(0x21, 0x0C, 3, msg), true);
  sockaddr_in from{};
  const Bytes a = from_board(1000, &from);
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ(hdr(a).flags, 0x01);
  EXPECT_EQ(ntohs(from.sin_port), kebosim::kMcPort);
  const auto recs = app_records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].sub, 4u);
  EXPECT_EQ(recs[0].data, msg);
  EXPECT_EQ(g_ucKEBOProtVersion.load(), 0);  // only a unicast command tells the version
}

TEST_F(Rx, AnEchoRequestIsAnsweredWithItsPayload) {
  const Bytes payload = {'p', 'i', 'n', 'g', 0, 0xFF};
  to_board(kebo_pkt(0x53, 0x10, 12, payload));
  EXPECT_EQ(ptPktTxMsgQProcess(), 1);  // the transmit thread's pass sends the reply
  const Bytes r = from_board();
  ASSERT_EQ(r.size(), 14 + payload.size());
  EXPECT_EQ(type_of(hdr(r)), 0x54);
  EXPECT_EQ(hdr(r).flags, 0x20);
  EXPECT_EQ(Bytes(r.begin() + 14, r.end()), payload);
  EXPECT_EQ(kebosim::check(r, kBoard), kebosim::Verdict::ok);
  EXPECT_TRUE(app_records().empty());
}

TEST_F(Rx, AMulticastRegistrationAnswerIsTakenOnlyByTheBoardItNames) {
  const Bytes mine(kMac, kMac + 6);
  const Bytes other = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x09};
  struct Case {
    const char* name;
    Bytes body;
    bool taken;
  } cases[] = {
      {"own MAC after another element", concat({{0x48, 2, 0, 3, 1, 6}, mine}), true},
      {"another board's MAC", concat({{1, 6}, other}), false},
      {"another's, then own", concat({{1, 6}, other, {1, 6}, mine}), true},
      {"no element 1", {0x48, 2, 0, 3}, false},
      {"element 1 running past the body", concat({{1, 7}, mine}), false},
  };
  u16 seq = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    to_board(kebo_pkt(0x21, 0x0C, ++seq, command(0x1F, c.body)), true);
    if (c.taken) {
      EXPECT_EQ(hdr(from_board()).ack, seq);
      EXPECT_EQ(app_records().size(), 1u);
    } else {
      expect_silence();
      EXPECT_TRUE(app_records().empty());
    }
  }
}

TEST_F(Rx, TheBoardsOwnMulticastEventIsDropped) {
  // On the board its own multicast comes back with its own address; the host maps such a
  // datagram to the board's LAN address, so the record is made here as the socket would.
  auto deliver = [](uint32_t src, uint8_t type) {
    PktRxBuf r{};
    r.socket = g_siPktRxMCSocket;
    r.source.sin_family = AF_INET;
    r.source.sin_addr.s_addr = htonl(src);
    r.source.sin_port = htons(kebosim::kLinkPort);
    const Bytes d = kebo_pkt(type, 0x0C, 77, command(0xA2), 18, 0x28, src);
    memcpy(r.datagram, d.data(), d.size());
    r.count = static_cast<i32>(d.size());
    ptPktRxProcessPkt(&r);
  };
  deliver(kBoard, 0x22);
  EXPECT_TRUE(read_from(g_siPktRxSocket, 50).empty());  // its ACK would come to itself
  deliver(kKebo, 0x22);
  EXPECT_EQ(hdr(from_board()).ack, 77);
  deliver(kBoard, 0x23);  // only the board's events are its own
  EXPECT_EQ(hdr(read_from(g_siPktRxSocket, 1000)).ack, 77);
}

TEST_F(Rx, ABundleIsPostedMessageByMessageWithinItsBounds) {
  std::vector<Bytes> inner;
  for (u8 i = 0; i < 9; ++i) inner.push_back(command(static_cast<u8>(0xA0 + i), Bytes(i, i)));
  Bytes all;
  for (const Bytes& m : inner) all.insert(all.end(), m.begin(), m.end());
  const Bytes nine = command(CMD_BUNDLE, all);

  // The second inner message claims a byte more than the bundle holds.
  Bytes overrun = command(CMD_BUNDLE, concat({inner[0], inner[1]}));
  overrun[9 + inner[0].size() + 8] += 1;
  // The bundle claims more bytes than the datagram holds.
  Bytes outer_past = nine;
  outer_past[8] += 5;
  // An inner message shorter than a link message header at the end.
  const Bytes tail = command(CMD_BUNDLE, concat({inner[0], {0xAA, 0xBB}}));

  struct Case {
    const char* name;
    Bytes msg;
    std::vector<Bytes> posted;
    std::vector<uint64_t> sleeps;
  } cases[] = {
      {"nine messages", nine, inner, {10000, 10000}},
      {"inner message past the bundle", overrun, {inner[0]}, {}},
      {"bundle past the datagram", outer_past, {}, {}},
      {"a stump at the end", tail, {inner[0]}, {}},
  };
  u16 seq = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_sleeps.clear();
    to_board(kebo_pkt(0x21, 0x04, ++seq, c.msg));
    expect_answer(seq, false);
    std::vector<Bytes> got;
    for (const auto& r : app_records()) {
      EXPECT_EQ(r.message, PT_MSG_MPPP_CMD);
      got.push_back(r.data);
    }
    EXPECT_EQ(got, c.posted);
    EXPECT_EQ(g_sleeps, c.sleeps);
  }
}

TEST_F(Rx, AfterACommandOfVersion18TheBoardUsesShortMacsAndControlKeyAcks) {
  for (u8 version : {17, 18}) {
    SCOPED_TRACE(version);
    const bool short_mac = version >= 18;
    g_ucKEBOProtVersion = 0;
    // Before any command the board's events carry a full MAC.
    ASSERT_EQ(post_event(command(0xA4, {1, 2, 3, 4, 5, 6, 7, 8})), 0);
    EXPECT_EQ(ptPktTxMsgQProcess(), 1);
    Bytes ev = from_board();
    EXPECT_EQ(hdr(ev).flags, 0x04);
    to_board(kebo_ack(hdr(ev).seq, false));
    EXPECT_EQ(ptPktTxRBufCount(), 0);

    const u8 flags = short_mac ? 0x84 : 0x04;
    to_board(kebo_pkt(0x21, flags, static_cast<u16>(300 + version), command(0x1D), version));
    const Bytes ack = from_board();
    EXPECT_EQ(hdr(ack).flags, short_mac ? 0x81 : 0x01);
    // A short-MAC ACK is keyed with the Control key, whatever the address.
    EXPECT_EQ(kebosim::check(ack, short_mac ? 0x01020304 : kBoard), kebosim::Verdict::ok);
    EXPECT_EQ(g_ucKEBOProtVersion.load(), version);
    app_records();

    ASSERT_EQ(post_event(command(0xA4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), 0);
    EXPECT_EQ(ptPktTxMsgQProcess(), 1);
    ev = from_board();
    EXPECT_EQ(hdr(ev).flags, flags);
    EXPECT_EQ(kebosim::check(ev, kBoard), kebosim::Verdict::ok);
    // The module's ACK in the same form releases the event: no resend follows.
    to_board(kebo_ack(hdr(ev).seq, short_mac));
    EXPECT_EQ(ptPktTxRBufCount(), 0);
    advance_ms(1200);
    expect_silence();
  }
}
