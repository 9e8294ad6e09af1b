// Link packet codec: the board's header, checksum and MAC against known vectors and the
// simulator's independent codec, both ways, including the key rule and short-MAC coverage.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <vector>

#include "link/ptPktCmn.h"
#include "tools/kebosim/kebo_codec.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kBoardAddr = 0xAC1F0105;  // 172.31.1.5
constexpr u32 kKeboAddr = 0xAC1F0101;   // 172.31.1.1

PtPktHdr hdr(u8 type, u8 flags, u16 seq = 1, u16 ack = PT_NO_ACK_SEQ, u8 sender = PT_SENDER_BOARD) {
  return PtPktHdr{PT_PKT_VERSION, sender, type, flags, 0, seq, ack, 0, 0};
}

// What the board's transmit side does: header, checksum, then the MAC by the key rule.
Bytes board_build(PtPktHdr h, const Bytes& payload, u32 addr) {
  Bytes p(PT_PKT_HDR_LEN + payload.size());
  h.length = static_cast<u16>(payload.size());
  h.checksum = h.mac = 0;
  ptPktCmnWriteHdr(p, h);
  std::copy(payload.begin(), payload.end(), p.begin() + PT_PKT_HDR_LEN);
  const u16 cks = ptPktCmnBuildChecksum(p);
  memcpy(&p[PT_HDR_CHECKSUM], &cks, 2);
  const u16 mac = ptPktCmnBuildMAC(p, ptPktCmnSelectMACKey(p, htonl(addr)), ptPktCmnMACFull(p));
  memcpy(&p[PT_HDR_MAC], &mac, 2);
  return p;
}

// What the board's receive side checks: length, checksum, MAC keyed by the source.
bool board_accepts(const Bytes& p, u32 source) {
  PtPktHdr h;
  if (ptPktCmnReadHdr(p, &h) != 0 || p.size() != PT_PKT_HDR_LEN + h.length) return false;
  if (ntohs(ptPktCmnBuildChecksum(p)) != h.checksum) return false;
  const u16 mac = ptPktCmnBuildMAC(p, ptPktCmnSelectMACKey(p, htonl(source)), ptPktCmnMACFull(p));
  return ntohs(mac) == h.mac;
}

kebosim::Header sim_hdr(u8 type, u8 flags, u16 seq = 1) {
  kebosim::Header h;
  h.msg_class = type >> 4;
  h.msg_kind = type & 0x0F;
  h.flags = flags;
  h.seq = seq;
  return h;
}

u16 board_mac(const Bytes& p, u32 key_host, int full) {
  return ntohs(ptPktCmnBuildMAC(p, htonl(key_host), full));
}

u16 board_cks(const Bytes& p) { return ntohs(ptPktCmnBuildChecksum(p)); }

Bytes counting(size_t n, u8 first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(first + i * 7);
  return b;
}

}  // namespace

// ---- arithmetic vectors, both codecs -------------------------------------------------

TEST(PktArith, MultiplicationsModulo65535And65534) {
  struct Case {
    u16 x, y, mul1, mul2;
  };
  // Worked by hand; MUL1 keeps 0xFFFF for a multiple of 65535 and MUL2 keeps a result
  // congruent modulo 65534, as the carry folding gives them.
  const Case cases[] = {
      {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {2, 3, 6, 6},
      {0x8000, 2, 0x0001, 0x0002},      {0x8000, 0x8000, 0x4000, 0x8000},
      {0x1234, 0x5678, 0x0686, 0x0CAC}, {0xFFFF, 0x8001, 0xFFFF, 0x8001},
      {0xFFF1, 0xFFF1, 0x00C4, 0x00A9},  // both with a carry out of the low half
  };
  for (const Case& c : cases) {
    PtMacState s{};
    EXPECT_EQ(ptPktCmnMul1(s, c.x, c.y), c.mul1) << std::hex << c.x << " " << c.y;
    EXPECT_EQ(ptPktCmnMul2(s, c.x, c.y), c.mul2) << std::hex << c.x << " " << c.y;
    EXPECT_EQ(kebosim::arith::mul1(c.x, c.y), c.mul1) << std::hex << c.x << " " << c.y;
    EXPECT_EQ(kebosim::arith::mul2(c.x, c.y), c.mul2) << std::hex << c.x << " " << c.y;
  }
  PtMacState s{};
  ptPktCmnMul1(s, 0xFFFF, 0xFFFF);
  EXPECT_EQ(s.U, 0xFFFE);
  EXPECT_EQ(s.L, 0x0001);
}

TEST(PktArith, BytReplacesZeroAndAllOnesBytes) {
  struct Case {
    u16 x, y, x2, y2, p;
  };
  const Case cases[] = {
      {0x00FF, 0x1200, 0x01FC, 0x120D, 13},
      {0x1234, 0x5678, 0x1234, 0x5678, 0},
      {0x0000, 0x0000, 0x0103, 0x070F, 15},
      {0xFFFF, 0xFFFF, 0xFEFC, 0xF8F0, 15},
  };
  for (const Case& c : cases) {
    PtMacState s{};
    u16 x = c.x, y = c.y;
    ptPktCmnByt(s, &x, &y);
    EXPECT_EQ(x, c.x2);
    EXPECT_EQ(y, c.y2);
    EXPECT_EQ(s.P, c.p);
    const kebosim::arith::Byt b = kebosim::arith::byt(c.x, c.y);
    EXPECT_EQ(b.x, c.x2);
    EXPECT_EQ(b.y, c.y2);
    EXPECT_EQ(b.pattern, c.p);
  }
}

TEST(PktArith, KeyWordsTakeTheHeaderBytesOrNotTheirSum) {
  // Version 18 and type 0x22 enter J as 0x12 | 0x22 = 0x32 (a sum would give 0x34).
  Bytes p = board_build(hdr(0x22, 0), {}, 0);
  p[PT_HDR_SEQ] = p[PT_HDR_SEQ + 1] = 0;
  p[PT_HDR_CHECKSUM] = p[PT_HDR_CHECKSUM + 1] = 0;
  u16 J = 0, K = 0;
  ptPktCmnBuildJK(p, 0, &J, &K);
  EXPECT_EQ(J, 0x32);
  EXPECT_EQ(K, PT_SENDER_BOARD);
  // The key's outer bytes go into J's high byte, its inner bytes into K's.
  ptPktCmnBuildJK(p, htonl(0x0A000001), &J, &K);
  EXPECT_EQ(J, 0x0B32);
  EXPECT_EQ(K, PT_SENDER_BOARD);
}

// ---- checksum --------------------------------------------------------------------------

TEST(PktChecksum, HandWorkedPackets) {
  // Header only: words 0-4 (0x1228, 0x2204, 0, 1, 0xFFFF); the checksum and MAC fields
  // hold rubbish that must not count.
  Bytes p(PT_PKT_HDR_LEN);
  ptPktCmnWriteHdr(p, PtPktHdr{18, 0x28, 0x22, 0x04, 0, 1, 0xFFFF, 0xAAAA, 0xBBBB});
  EXPECT_EQ(board_cks(p), 0xCBD2);
  EXPECT_EQ(kebosim::checksum(p), 0xCBD2);

  // Seven payload bytes: N = 21 is odd, and the last byte (7) counts as a low-order byte;
  // padded into the high half it would give 0xBBBF instead.
  Bytes q(PT_PKT_HDR_LEN + 7);
  ptPktCmnWriteHdr(q, PtPktHdr{18, 0x28, 0x22, 0x04, 7, 1, 0xFFFF, 0xAAAA, 0xBBBB});
  for (u8 i = 0; i < 7; ++i) q[PT_PKT_HDR_LEN + i] = static_cast<u8>(i + 1);
  EXPECT_EQ(board_cks(q), 0xC2B8);
  EXPECT_EQ(kebosim::checksum(q), 0xC2B8);
}

TEST(PktChecksum, RefusesPacketsShorterThanTheirLength) {
  Bytes p = board_build(hdr(0x22, 0), counting(20), kBoardAddr);
  const std::span<const u8> cut(p.data(), p.size() - 1);
  EXPECT_EQ(ptPktCmnBuildChecksum(cut), 0);
  EXPECT_EQ(ptPktCmnBuildMAC(cut, htonl(kBoardAddr), 1), 0);
  EXPECT_EQ(ptPktCmnBuildChecksum(std::span<const u8>(p.data(), 13)), 0);
  PtPktHdr h;
  EXPECT_EQ(ptPktCmnReadHdr(std::span<const u8>(p.data(), 13), &h), -1);
}

// ---- coverage ----------------------------------------------------------------------------

TEST(PktMac, EveryCoveredByteChangesTheCode) {
  for (size_t len : {0u, 7u, 30u, 1006u}) {
    const Bytes p = board_build(hdr(0x22, PT_FLAG_RELIABLE), counting(len), kBoardAddr);
    const u16 mac = board_mac(p, kBoardAddr, 1), cks = board_cks(p);
    for (size_t i = 0; i < p.size(); ++i) {
      if (i == PT_HDR_MAC || i == PT_HDR_MAC + 1) continue;
      Bytes q = p;
      q[i] ^= 0x10;
      if (i == PT_HDR_LENGTH || i == PT_HDR_LENGTH + 1) continue;  // would change the span
      EXPECT_NE(board_mac(q, kBoardAddr, 1), mac) << "len " << len << " byte " << i;
      if (i != PT_HDR_CHECKSUM && i != PT_HDR_CHECKSUM + 1) {
        EXPECT_NE(board_cks(q), cks) << "len " << len << " byte " << i;
      }
    }
    // The MAC field itself is not covered.
    Bytes q = p;
    q[PT_HDR_MAC] ^= 0xFF;
    EXPECT_EQ(board_mac(q, kBoardAddr, 1), mac);
  }
}

TEST(PktMac, ShortCodeCoversTheHeaderAndNinePayloadBytes) {
  const Bytes p = board_build(hdr(0x22, PT_FLAG_SHORT_MAC), counting(30), kBoardAddr);
  const u16 mac = board_mac(p, kBoardAddr, 0);
  // Bytes 0-22 are covered (payload bytes 0-8) ...
  for (size_t i : {0u, 9u, 14u, 22u}) {
    Bytes q = p;
    q[i] ^= 0x01;
    EXPECT_NE(board_mac(q, kBoardAddr, 0), mac) << "byte " << i;
    EXPECT_NE(kebosim::mac(q, kBoardAddr, true), mac) << "byte " << i;
  }
  // ... payload byte 9 onward is not, unless the checksum follows the change, since the
  // checksum covers the whole packet and enters the MAC.
  for (size_t i = 23; i < p.size(); ++i) {
    Bytes q = p;
    q[i] ^= 0x01;
    EXPECT_EQ(board_mac(q, kBoardAddr, 0), mac) << "byte " << i;
    EXPECT_EQ(kebosim::mac(q, kBoardAddr, true), mac) << "byte " << i;
    const u16 cks = ptPktCmnBuildChecksum(q);
    memcpy(&q[PT_HDR_CHECKSUM], &cks, 2);
    EXPECT_NE(board_mac(q, kBoardAddr, 0), mac) << "byte " << i;
  }
  // A payload of 9 bytes or fewer is covered whole either way.
  const Bytes s = board_build(hdr(0x22, PT_FLAG_SHORT_MAC), counting(9), kBoardAddr);
  EXPECT_EQ(board_mac(s, kBoardAddr, 0), board_mac(s, kBoardAddr, 1));
}

TEST(PktMac, KnownAnswer) {
  // An MPPP event with the short-MAC flag and a 9-byte record-end link message, from the
  // board at 172.31.1.5: both codecs agree on these values, pinned against a change of
  // either.
  const Bytes msg = {0xDD, 0xCC, 0xBB, 0xAA, 0x00, 0x02, 0xA2, 0x00, 0x00};
  const Bytes p = board_build(hdr(0x22, PT_FLAG_SHORT_MAC | PT_FLAG_RELIABLE, 1), msg, kBoardAddr);
  PtPktHdr h;
  ASSERT_EQ(ptPktCmnReadHdr(p, &h), 0);
  EXPECT_EQ(h.checksum, 0x8FCF);  // worked by hand as well
  EXPECT_EQ(h.mac, 0x2FF5);
  EXPECT_EQ(kebosim::check(p, kBoardAddr), kebosim::Verdict::ok);
}

// ---- key rule ----------------------------------------------------------------------------

TEST(PktMac, KeyRuleByClassAndFlags) {
  struct Case {
    u8 type, flags;
    u32 key;  // 0: the sending end's address
  };
  const Case cases[] = {
      {0x22, PT_FLAG_RELIABLE, 0},
      {0x22, PT_FLAG_SHORT_MAC, 0},
      {0x31, 0, PT_KEY_PPPP},
      {0x34, PT_FLAG_SHORT_MAC, PT_KEY_PPPP},
      {0x41, 0, PT_KEY_MPMP},
      {0x12, PT_FLAG_ACK | PT_FLAG_SHORT_MAC, PT_KEY_CONTROL},
      {0x12, PT_FLAG_NAK | PT_FLAG_SHORT_MAC, PT_KEY_CONTROL},
      {0x12, PT_FLAG_ACK, 0},        // full-MAC ACK: keyed by the sender
      {0x12, PT_FLAG_SHORT_MAC, 0},  // neither ACK nor NAK
      {0x53, PT_FLAG_SUBCTL | PT_FLAG_SHORT_MAC | PT_FLAG_ACK, 0},
  };
  for (const Case& c : cases) {
    const u32 want = c.key ? c.key : kBoardAddr;
    const Bytes p = board_build(hdr(c.type, c.flags), {}, kBoardAddr);
    EXPECT_EQ(ntohl(ptPktCmnSelectMACKey(p, htonl(kBoardAddr))), want) << std::hex << +c.type;
    EXPECT_EQ(kebosim::mac_key(c.type, c.flags, kBoardAddr), want) << std::hex << +c.type;
    EXPECT_EQ(ptPktCmnMACFull(p), (c.flags & PT_FLAG_SHORT_MAC) ? 0 : 1);
  }
}

TEST(PktMac, ASourceAddressChangedOnTheWayFailsUnlessAClassKeyApplies) {
  struct Case {
    u8 type, flags;
    bool survives;
  };
  const Case cases[] = {
      {0x22, PT_FLAG_RELIABLE, false},
      {0x12, PT_FLAG_ACK, false},
      {0x33, PT_FLAG_SHORT_MAC, true},
      {0x41, 0, true},
      {0x12, PT_FLAG_ACK | PT_FLAG_SHORT_MAC, true},
  };
  for (const Case& c : cases) {
    const Bytes p = board_build(hdr(c.type, c.flags), counting(12), kBoardAddr);
    EXPECT_EQ(kebosim::check(p, kBoardAddr), kebosim::Verdict::ok);
    EXPECT_TRUE(board_accepts(p, kBoardAddr));
    EXPECT_EQ(kebosim::check(p, kBoardAddr + 1) == kebosim::Verdict::ok, c.survives)
        << std::hex << +c.type;
    EXPECT_EQ(board_accepts(p, kBoardAddr + 1), c.survives) << std::hex << +c.type;
  }
}

// ---- header --------------------------------------------------------------------------

TEST(PktHeader, FieldsAreBigEndianAtTheirOffsets) {
  Bytes p(PT_PKT_HDR_LEN);
  ptPktCmnWriteHdr(p, PtPktHdr{18, 0x28, 0x22, 0x84, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A});
  const Bytes want = {18, 0x28, 0x22, 0x84, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(p, want);
  kebosim::Header k;
  ASSERT_TRUE(kebosim::decode_header(p, k));
  EXPECT_EQ(k.msg_class, 2);
  EXPECT_EQ(k.msg_kind, 2);
  EXPECT_EQ(k.length, 0x0102);
  EXPECT_EQ(k.seq, 0x0304);
  EXPECT_EQ(k.ack, 0x0506);
  EXPECT_EQ(k.checksum, 0x0708);
  EXPECT_EQ(k.mac, 0x090A);
  Bytes back(PT_PKT_HDR_LEN);
  kebosim::encode_header(k, back);
  EXPECT_EQ(back, p);
}

// ---- the two codecs against each other -------------------------------------------------

TEST(PktInterop, EachSideAcceptsWhatTheOtherBuilds) {
  std::mt19937 rng(6);
  auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  const u8 types[] = {0x12, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34, 0x41, 0x53, 0x54};
  for (int round = 0; round < 1500; ++round) {
    const u8 type = types[pick(0, sizeof types - 1)];
    const u8 flags = static_cast<u8>(pick(0, 255));
    const u16 seq = static_cast<u16>(pick(0, 0xFFFF)), ack = static_cast<u16>(pick(0, 0xFFFF));
    // Mostly short payloads, and now and then up to the largest a datagram holds.
    const size_t len = round % 10 == 0 ? pick(0, 1006) : pick(0, 40);
    Bytes payload(len);
    for (u8& b : payload) b = static_cast<u8>(pick(0, 255));
    const u32 addr = pick(0, 0xFFFFFFFF);

    // Board to simulator.
    const Bytes p = board_build(hdr(type, flags, seq, ack, PT_SENDER_BOARD), payload, addr);
    ASSERT_EQ(kebosim::check(p, addr), kebosim::Verdict::ok) << "round " << round;

    // Simulator to board.
    kebosim::Header h = sim_hdr(type, flags, seq);
    h.ack = ack;
    const Bytes q = kebosim::build(h, payload, addr);
    ASSERT_TRUE(board_accepts(q, addr)) << "round " << round;

    // One changed byte: both sides refuse it.
    Bytes bad = q;
    const size_t at = pick(0, static_cast<u32>(bad.size() - 1));
    bad[at] ^= static_cast<u8>(pick(1, 255));
    const bool sim_ok = kebosim::check(bad, addr) == kebosim::Verdict::ok;
    EXPECT_EQ(board_accepts(bad, addr), sim_ok) << "round " << round << " byte " << at;
  }
}

TEST(PktInterop, SimulatorNamesWhatIsWrong) {
  const Bytes p = board_build(hdr(0x22, PT_FLAG_RELIABLE), counting(10), kKeboAddr);
  EXPECT_EQ(kebosim::check(Bytes(p.begin(), p.begin() + 13), kKeboAddr),
            kebosim::Verdict::short_datagram);
  Bytes longer = p;
  longer.push_back(0);
  EXPECT_EQ(kebosim::check(longer, kKeboAddr), kebosim::Verdict::bad_length);
  Bytes cks = p;
  cks[PT_HDR_CHECKSUM] ^= 1;
  EXPECT_EQ(kebosim::check(cks, kKeboAddr), kebosim::Verdict::bad_checksum);
  Bytes mac = p;
  mac[PT_HDR_MAC] ^= 1;
  EXPECT_EQ(kebosim::check(mac, kKeboAddr), kebosim::Verdict::bad_mac);
}

// ---- start values ------------------------------------------------------------------------

TEST(PktCmn, ByteValueOfHexText) {
  struct Case {
    const char* text;
    u8 value;
  };
  const Case cases[] = {{"7f", 127}, {"7F", 127}, {"g1", 1}, {"1", 16}, {"", 0},
                        {"ff00", 255}, {"1g", 16}};
  for (const Case& c : cases) EXPECT_EQ(ptPktCmnGetByteValueFromByteHexString(c.text), c.value) << c.text;
  EXPECT_EQ(ptPktCmnGetByteValueFromByteHexString(nullptr), 0);
}
