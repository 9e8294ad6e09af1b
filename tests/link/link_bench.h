// A bench for the link stack's receive and transmit sides without their threads: the test
// runs the threads' passes itself on a manual clock, so every timer fires exactly when the
// clock says. The peer is a plain socket at the main control module's address (10.1.1.1)
// that speaks through the simulator's own codec, never the board's.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkcode.h"
#include "link/ptKTSProt.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktRx.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "tests/link/link_app.h"
#include "tests/support/test_root.h"
#include "tools/kebosim/kebo_codec.h"
#include "tools/kebosim/kebosim.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBoard = 0x0A010103;  // 10.1.1.3, the board's internal address
constexpr uint32_t kKebo = kebosim::kKeboAddrA;
constexpr u8 kMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};

inline uint64_t g_nowUsec;
inline std::vector<uint64_t> g_sleeps;  // every pause the stack asked for, in microseconds
inline uint64_t manual_now() { return g_nowUsec; }
inline void manual_sleep(uint64_t us) {
  g_sleeps.push_back(us);
  g_nowUsec += us;
}
inline const host_clock_ops kManualClock{manual_now, manual_sleep};

class LinkBench : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    g_nowUsec = 1000ull * 1000000;
    g_sleeps.clear();
    host_set_clock(&kManualClock);
    g_ulPtLocalIPAddr = kBoard;
    memcpy(g_aucPtLocalMacAddr, kMac, sizeof kMac);
    ptMsgQInitialize();
    ptTmrInitialize();
    ptPktCmnInitialize();
    ASSERT_EQ(ptPktRxOpen(), 0);
    ASSERT_EQ(ptPktTxOpen(), 0);
    app_ = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV, 0);
    ASSERT_GE(app_, 0);
    peer_ = open_peer(kKebo, kebosim::kLinkPort);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    ptPktTxClose();
    ptPktRxClose();
    ptTmrTerminate();
    ptMsgQTerminate();
    if (peer_ >= 0) close(peer_);
    host_set_clock(nullptr);
  }

  static int open_peer(uint32_t addr, uint16_t port) {
    const int s = host_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = sa(addr, port);
    if (s < 0 || host_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return s;
  }
  static sockaddr_in sa(uint32_t addr, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(addr);
    return a;
  }

  // A packet of the main control module, as its own codec builds it.
  static Bytes kebo_pkt(u8 type, u8 flags, u16 seq, const Bytes& payload, uint8_t version = 18,
                        uint8_t sender = 0x21, uint32_t key_addr = kKebo) {
    kebosim::Header h;
    h.version = version;
    h.sender = sender;
    h.msg_class = type >> 4;
    h.msg_kind = type & 0x0F;
    h.flags = flags;
    h.seq = seq;
    return kebosim::build(h, payload, key_addr);
  }
  // The module's ACK (or NAK) of the board's packet acked.
  static Bytes kebo_ack(u16 acked, bool short_mac, bool nak = false, u16 seq = 900) {
    kebosim::Header h;
    h.msg_class = 1;
    h.msg_kind = 2;
    h.flags = static_cast<uint8_t>((nak ? 0x02 : 0x01) | (short_mac ? 0x80 : 0));
    h.seq = seq;
    h.ack = acked;
    return kebosim::build(h, {}, kKebo);
  }
  static Bytes command(u8 code, const Bytes& body = {}) {
    return kebosim::link_msg(code, body);
  }

  // The datagram goes to the board from `from` (default: the peer), then the receive
  // thread's pass runs once.
  void to_board(const Bytes& d, bool multicast = false, int from = -1) {
    sockaddr_in to = multicast ? sa(kebosim::kMcGroup, kebosim::kMcPort) : sa(kBoard, kebosim::kLinkPort);
    ASSERT_EQ(host_sendto(from < 0 ? peer_ : from, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
                          sizeof to),
              static_cast<ssize_t>(d.size()));
    pollfd p{multicast ? g_siPktRxMCSocket : g_siPktRxSocket, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    rx_pass();
  }
  // One pass of the receive thread (the busy pause is not wanted on a manual clock).
  static void rx_pass() {
    uiSelectCnt = 0;
    ptPktRxSelectProcess();
    ptPktRxMsgQProcess();
    ptTmrAppTimerProcess();
  }
  // Moves the clock on in 10 ms steps, running the timers at each, as the thread would.
  static void advance_ms(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      g_nowUsec += std::min<uint64_t>(10, ms - t) * 1000;
      ptTmrAppTimerProcess();
    }
  }

  // The next datagram from the board at the peer, or empty after timeout_ms.
  // from (may be null) receives the sender's address.
  Bytes from_board(int timeout_ms = 1000, sockaddr_in* from = nullptr) { return read_from(peer_, timeout_ms, from); }
  static Bytes read_from(int s, int timeout_ms, sockaddr_in* from = nullptr) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return {};
    uint8_t buf[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = host_recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (from != nullptr) *from = a;
    return n < 0 ? Bytes{} : Bytes(buf, buf + n);
  }
  // Everything the board has sent to the peer so far.
  std::vector<Bytes> drain_board() {
    std::vector<Bytes> all;
    for (Bytes b = from_board(50); !b.empty(); b = from_board(50)) all.push_back(b);
    return all;
  }
  std::vector<AppRecord> app_records() {
    auto out = take_app_records(app_);
    for (const auto& r : out) EXPECT_EQ(r.addr_len, 0);
    return out;
  }

  // A reliable MPPP event of the application to the main control module, posted to
  // PROT_TX as the application's event sender does.
  static int post_event(const Bytes& msg, uint32_t dst = kKebo, u32 sub = 1, u8 message = PT_MSG_MPPP_EVT,
                        u8 sender = APP_MAIN, bool port = true) {
    u8 addr[10] = {2, 4, 0, 0, 0, 0, 7, 2, 0, 0};
    memcpy(addr + 2, &dst, 4);  // the machine's byte order
    const u16 p = kebosim::kLinkPort;
    memcpy(addr + 8, &p, 2);
    const int h = ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0);
    return ptMsgQSendType3Msg(h, sender, message, sub, addr, port ? 10 : 6, msg.data(), msg.size());
  }

  static kebosim::Header hdr(const Bytes& d) {
    kebosim::Header h;
    kebosim::decode_header(d, h);
    return h;
  }
  static uint8_t type_of(const kebosim::Header& h) { return static_cast<uint8_t>(h.msg_class << 4 | h.msg_kind); }

  int app_ = -1;
  int peer_ = -1;
};

}  // namespace bench
