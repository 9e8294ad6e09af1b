// The link's sub-control messages with the stack running, driven by the main control
// module's simulator (and a second simulator as another management peer): presence
// answered to the group or by unicast and only when addressed to this board, one session
// peer at a time, value set and get, restart ignored, and the NAT probe switched off. Then
// the parameter element codec on its own, checked against the simulator's codec.
#include "tests/link/link_live.h"

#include <optional>

#include "link/ptPktParam.h"
#include "link/ptPktRx.h"
#include "tools/kebosim/kebo_param.h"

using namespace live;
using kebosim::Sim;
namespace param = kebosim::param;
namespace probe = kebosim::probe;

namespace {

constexpr uint32_t kBoard = 0x0A010103;
constexpr std::array<uint8_t, 6> kBoardMac = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};

param::Party board_party() { return {0x0528, kBoardMac, kBoard}; }
param::Party peer_party(uint32_t addr, uint16_t type = 0x0101) {
  return {type, {0x02, 0x4b, 0x45, 0x42, 0x4f, static_cast<uint8_t>(addr)}, addr};
}

param::Msg request(uint8_t code, uint16_t session, const param::Party& dst, const param::Party& src, bool unicast) {
  param::Msg m;
  m.code = code;
  m.session = session;
  m.dst = dst;
  m.src = src;
  m.reply_mode = unicast ? 1 : 0;
  return m;
}

// The parameter replies a simulator has heard, one after another.
class Replies {
 public:
  explicit Replies(Sim& s) : sim_(s) {}
  // The next one within timeout_ms (real), or nullopt.
  std::optional<kebosim::SubCtl> next(unsigned timeout_ms = 3000) {
    std::optional<kebosim::SubCtl> got;
    Sim::wait(
        [&] {
          const auto all = sim_.subctls();
          for (; seen_ < all.size(); ++seen_) {
            if (!param::decode(all[seen_].payload)) continue;
            got = all[seen_++];
            return true;
          }
          return false;
        },
        timeout_ms);
    return got;
  }

 private:
  Sim& sim_;
  size_t seen_ = 0;
};

class SubCtl : public LinkLive {
 protected:
  // The next reply must answer with this code, session and result, addressed to dst.
  static void expect_reply(Replies& r, uint8_t code, uint16_t session, uint8_t result, const param::Party& dst) {
    const auto s = r.next();
    ASSERT_TRUE(s.has_value()) << "no reply " << std::hex << int(code);
    const auto m = param::decode(s->payload);
    EXPECT_EQ(m->code, code);
    EXPECT_EQ(m->session, session);
    EXPECT_EQ(m->result, result);
    EXPECT_EQ(m->dst, dst);
    EXPECT_EQ(m->src, board_party());
    EXPECT_FALSE(m->reply_mode.has_value());
  }
};

}  // namespace

TEST_F(SubCtl, PresenceIsAnsweredToTheGroupOrByUnicastOnlyWhenAddressedToThisBoard) {
  start();
  Replies replies(sim_);
  const param::Party anyone{};
  auto to = [](uint16_t type, std::array<uint8_t, 6> mac, uint32_t addr) { return param::Party{type, mac, addr}; };
  const std::array<uint8_t, 6> other_mac = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x09};
  struct Case {
    const char* name;
    param::Party dst;
    bool unicast;
    bool on_group;  // asked on the multicast group
    bool answered;
    bool no_source = false;  // the request names no source address
  } cases[] = {
      {"anyone, answer to the group", anyone, false, false, true},
      {"anyone, answer by unicast", anyone, true, false, true},
      {"asked on the group", anyone, true, true, true},
      {"this board exactly", board_party(), false, false, true},
      {"application type 40 alone", to(0x0028, {}, 0), true, false, true},
      {"CPU configuration and number alone", to(0x0500, {}, 0), true, false, true},
      {"application type 41", to(0x0529, {}, 0), true, false, false},
      {"another CPU number", to(0x0228, {}, 0), true, false, false},
      {"another board's MAC", to(0, other_mac, 0), true, false, false},
      {"another board's address", to(0, {}, 0x0A010104), true, false, false},
      {"unicast asked, nowhere to send it", anyone, true, false, false, true},
  };
  // Each request names itself by its source device type, which the reply returns as its
  // destination.
  uint16_t tag = 0x0100;
  std::vector<uint16_t> unanswered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    param::Party me = peer_party(kebosim::kKeboAddrA, ++tag);
    if (c.no_source) me.addr = 0;
    sim_.send_param(request(param::presence, 0, c.dst, me, c.unicast), true, c.on_group);
    if (!c.answered) {
      unanswered.push_back(tag);
      continue;
    }
    const auto s = replies.next();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->group, !c.unicast);
    EXPECT_EQ(s->h.msg_class << 4 | s->h.msg_kind, 0x54);
    EXPECT_EQ(s->h.sender, 0x28);
    EXPECT_EQ(s->h.flags, c.unicast ? 0x44 : 0x40);  // reliable only by unicast
    const auto m = param::decode(s->payload);
    EXPECT_EQ(m->code, 0x14);
    EXPECT_EQ(m->session, 0);
    EXPECT_EQ(m->result, 0);  // accepted: no session is open
    EXPECT_EQ(m->dst, me);
    EXPECT_EQ(m->src, board_party());
  }
  // A reply addressed to the board goes no further than the packet layer.
  param::Msg rep = request(0x14, 0, board_party(), peer_party(kebosim::kKeboAddrA), false);
  rep.reply_mode.reset();
  rep.result = 0;
  sim_.send_param(rep);
  // Nothing answered the others: only the last request's reply follows.
  sim_.send_param(request(param::presence, 0, anyone, peer_party(kebosim::kKeboAddrA, 0x01FF), true));
  const auto last = replies.next();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(param::decode(last->payload)->dst.type, 0x01FF);
  EXPECT_TRUE(Sim::wait([&] { return sim_.pending() == 0; }, 3000));  // every request acknowledged
  EXPECT_EQ(sim_.stats().naks_in, 0u);
  EXPECT_EQ(sim_.stats().refused, 0u);
  EXPECT_TRUE(take_app_records(app_).empty());
}

TEST_F(SubCtl, ASessionBelongsToOnePeerUntilItEnds) {
  start();
  kebosim::Sim b;
  kebosim::Options ob;
  ob.addr = 0x0A010102;  // another management peer, 10.1.1.2
  ob.group = false;
  ASSERT_EQ(b.start(ob), 0);
  Replies ra(sim_), rb(b);
  const param::Party pa = peer_party(kebosim::kKeboAddrA), pb = peer_party(ob.addr);
  const param::Party me = board_party();
  auto a_sends = [&](uint8_t code, uint16_t session) { sim_.send_param(request(code, session, me, pa, true)); };
  auto b_sends = [&](uint8_t code, uint16_t session) { b.send_param(request(code, session, me, pb, true)); };

  a_sends(param::session_start, 7);
  expect_reply(ra, 0x24, 7, 0, pa);
  b_sends(param::session_start, 9);
  expect_reply(rb, 0x24, 9, 1, pb);  // A holds the board
  b.send_param(request(param::presence, 0, param::Party{}, pb, true));
  expect_reply(rb, 0x14, 0, 1, pb);
  sim_.send_param(request(param::presence, 7, param::Party{}, pa, true));
  expect_reply(ra, 0x14, 0, 0, pa);
  b_sends(param::session_end, 9);
  expect_reply(rb, 0x28, 9, 1, pb);
  a_sends(param::session_end, 7);
  expect_reply(ra, 0x28, 7, 0, pa);
  b_sends(param::session_start, 9);  // free for B now
  expect_reply(rb, 0x24, 9, 0, pb);
  a_sends(param::value_get, 0);  // outside the session: answered, without values
  expect_reply(ra, 0x48, 0, 0, pa);
  b_sends(param::value_get, 9);  // inside it: answered too
  expect_reply(rb, 0x48, 9, 0, pb);
  a_sends(param::value_set, 0);  // outside the session: no answer
  b_sends(param::restart, 9);    // ignored
  b_sends(param::value_set, 9);  // nothing can be set: refused, and the session is over
  expect_reply(rb, 0x44, 9, 1, pb);
  b_sends(param::session_end, 9);
  expect_reply(rb, 0x28, 9, 1, pb);
  a_sends(param::session_start, 7);
  expect_reply(ra, 0x24, 7, 0, pa);
  EXPECT_FALSE(ra.next(200).has_value());
  EXPECT_FALSE(rb.next(0).has_value());
  b.stop();
}

TEST_F(SubCtl, WithTheProbeOffABindingRequestIsOnlyAcknowledged) {
  start();
  ASSERT_FALSE(g_blPtSTUNEnabled);
  // The request states a source address other than the datagram's: its MAC is keyed with
  // the stated one, and the board checks it so even with the probe off.
  probe::Msg req;
  req.message = probe::bind_request;
  req.source = probe::Endpoint{0x0A01014D, 5588};  // 10.1.1.77
  req.destination = probe::Endpoint{kBoard, 5588};
  const Bytes payload = probe::encode(req);
  sim_.send_subctl(payload);
  ASSERT_TRUE(Sim::wait([&] { return sim_.stats().acks_in == 1; }, 3000));
  EXPECT_EQ(sim_.pending(), 0u);

  // Keyed with the datagram's source instead, the same packet fails the check.
  kebosim::Header h;
  h.msg_class = 5;
  h.msg_kind = 3;
  h.flags = 0x44;
  h.seq = 4000;
  Bytes wrong = kebosim::build(h, payload, kebosim::kKeboAddrA);
  const uint16_t mac = kebosim::mac(wrong, kebosim::kKeboAddrA, false);
  wrong[12] = static_cast<uint8_t>(mac >> 8);
  wrong[13] = static_cast<uint8_t>(mac);
  sim_.send_raw(wrong);
  ASSERT_TRUE(Sim::wait([&] { return sim_.stats().naks_in == 1; }, 3000));

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(sim_.subctls().empty());  // no reply of any kind
  EXPECT_EQ(g_strPktRxStats.refused, 1u);
}

// ---- the element codec -----------------------------------------------------------------

namespace {

class ParamCodec : public testing::Test {
 protected:
  void SetUp() override {
    g_ulPtLocalIPAddr = kBoard;
    memcpy(g_aucParamLocalMacAddr, kBoardMac.data(), 6);
  }
};

}  // namespace

TEST_F(ParamCodec, TheBuilderWritesWhatThePeersCodecReads) {
  const param::Party peer = peer_party(kebosim::kKeboAddrA);
  u8 out[PT_PARAM_GENERAL_LEN];
  struct Case {
    int request, mode;
    uint8_t code;
    std::optional<uint8_t> reply_mode, result;
  } cases[] = {
      {0, 1, 0x24, std::nullopt, 0},  // a reply, accepted
      {0, 0, 0x44, std::nullopt, 1},  // refused
      {1, 1, 0x21, 0, std::nullopt},  // a request asking for a reply to the group
      {1, 0, 0x42, 1, std::nullopt},  // ... by unicast
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ptPktCmnMakeParamGeneralMsg(out, c.request, c.code, 7, peer.type, peer.mac.data(), peer.addr, c.mode),
              45);
    const auto m = param::decode(std::span<const uint8_t>(out, 45));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->code, c.code);
    EXPECT_EQ(m->session, 7);
    EXPECT_EQ(m->dst, peer);
    EXPECT_EQ(m->src, board_party());
    EXPECT_EQ(m->reply_mode, c.reply_mode);
    EXPECT_EQ(m->result, c.result);
  }
}

TEST_F(ParamCodec, TheHeaderReaderTakesOnlyWhatIsThereAndWellFormed) {
  const Bytes full = param::encode(request(0x21, 0x1234, board_party(), peer_party(0x0A010101), true));
  const Bytes e(full.begin() + 2, full.end());  // the elements
  struct Case {
    const char* name;
    Bytes elements;
    int read;          // bytes the reader takes
    uint16_t session;  // as read (0x5555: left alone)
    uint32_t src_addr;
  } cases[] = {
      {"the seven, then the body", e, 40, 0x1234, 0x0A010101},
      {"any order", {55, 4, 10, 1, 1, 9, 49, 2, 0, 5}, 10, 5, 0x0A010109},
      {"stops at another tag", {49, 2, 0, 5, 17, 1, 1, 55, 4, 1, 2, 3, 4}, 4, 5, 0},
      {"a session of the wrong length is absent", {49, 3, 0, 5, 6, 55, 4, 10, 1, 1, 9}, 11, 0x5555, 0x0A010109},
      {"an element past the end stops it", {49, 2, 0, 5, 55, 4, 10, 1}, 4, 5, 0},
      {"nothing", {}, 0, 0x5555, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    u16 session = 0x5555;
    u32 src = 0;
    u8 dst_mac[6] = {};
    EXPECT_EQ(ptPktCmnGetParamHeader(c.elements, &session, nullptr, dst_mac, nullptr, nullptr, nullptr, &src, 1), c.read);
    EXPECT_EQ(session, c.session);
    EXPECT_EQ(src, c.src_addr);
  }
  // Without conversion the numbers stay in network order.
  u16 session = 0;
  ptPktCmnGetParamHeader(e, &session, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(session, htons(0x1234));
  // The body element is found behind the header; absent tags are not.
  u8 len = 0;
  const u8* v = nullptr;
  EXPECT_EQ(ptPktCmnFindAndGetParamTLV(e, 17, &len, &v), 40);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(ptPktCmnFindAndGetParamTLV(e, 33, &len, &v), -1);
  u8 buf[8];
  EXPECT_EQ(ptPktCmnSetParamTLV(buf, 17, 2, nullptr), -1);  // a length without a value
}

TEST_F(ParamCodec, SessionNumbersAndWhatCannotBeSent) {
  g_usParamSessionSeqNum = 65519;
  EXPECT_EQ(ptPktCmnGetParamNextSessionSeqNum(), 65520);
  EXPECT_EQ(ptPktCmnGetParamNextSessionSeqNum(), 1);
  EXPECT_EQ(ptPktCmnInstallParamNewSessionID(), 2);
  EXPECT_EQ(ptPktCmnGetParamSessionID(), 2);
  EXPECT_EQ(ptPktCmnGetParamMyDevType(), 0x0528);
  // Refused before anything is built: not a parameter message, or a code that is neither
  // a request nor a reply.
  const u8 wrong_protocol[3] = {1, 0x11, 0};
  const u8 wrong_code[3] = {2, 0x13, 0};
  EXPECT_EQ(ptPktTxSendParamFormatedMsg(wrong_protocol, 3, kebosim::kKeboAddrA, 5588, 0), -1);
  EXPECT_EQ(ptPktTxSendParamFormatedMsg(wrong_code, 3, kebosim::kKeboAddrA, 5588, 0), -1);
  EXPECT_EQ(ptPktTxSendParamFormatedMsg(wrong_code, 1, kebosim::kKeboAddrA, 5588, 0), -1);
  EXPECT_EQ(ptPktCmnWriteParamFromMsgData({}), -1);
}
