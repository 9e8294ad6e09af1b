// The transfer endpoint with the whole link stack running, driven by the vsfrec client
// over loopback on a clock ten times faster than the machine's: whole transfers (of 0 bytes
// too) and their one-second pause, chunk counting, framing by length whatever the reads bring, wrong data
// types, one client at a time, and clients that go away mid-chunk.
#include "tests/link/link_live.h"

#include <atomic>
#include <functional>
#include <poll.h>
#include <sys/socket.h>

#include "host/host_net.h"
#include "link/ptVSFRec.h"
#include "tools/vsfrec/vsfrec_client.h"

using namespace live;
using kebosim::Sim;
using vsfrec::Client;
using vsfrec::Ctl;

// The endpoint's accept, wrapped at link time (tests/link/CMakeLists.txt), so that a test
// can act in the middle of the receive thread's pass: what it sets runs once, on that
// thread, right before the next accept.
std::atomic<std::function<void()>*> g_beforeAccept{nullptr};
extern "C" int __real__Z11host_acceptiP8sockaddrPj(int fd, sockaddr* addr, socklen_t* len);
extern "C" int __wrap__Z11host_acceptiP8sockaddrPj(int fd, sockaddr* addr, socklen_t* len) {
  if (std::function<void()>* f = g_beforeAccept.exchange(nullptr)) (*f)();
  return __real__Z11host_acceptiP8sockaddrPj(fd, addr, len);
}

namespace {

constexpr uint32_t kBoard = 0x0A010103;  // 10.1.1.3
constexpr unsigned kWait = 3000;          // ms, real time

Ctl ctl(uint8_t cls, uint8_t kind, uint8_t data_type, uint8_t result, uint32_t length) {
  Ctl c;
  c.cls = cls;
  c.kind = kind;
  c.data_type = data_type;
  c.result = result;
  c.length = length;
  return c;
}

Bytes bytes_of(const Ctl& c) {
  const auto a = vsfrec::encode(c);
  return Bytes(a.begin(), a.end());
}

Bytes announce(uint8_t type, uint32_t length) { return bytes_of(ctl(vsfrec::request, vsfrec::start, type, 0, length)); }
Bytes start_cmd(uint8_t type, uint32_t length) { return bytes_of(ctl(vsfrec::command, vsfrec::start, type, 0, length)); }
Bytes end_cmd() { return bytes_of(ctl(vsfrec::command, vsfrec::end, 0, 0, 0)); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Endpoint : public LinkLive {
 protected:
  void SetUp() override { start({}, 10); }

  static void connect(Client& c) { ASSERT_EQ(c.connect(kBoard, kWait), 0) << strerror(errno); }
  // The next answer must be this one.
  static void expect(Client& c, const Ctl& want) {
    Ctl got;
    ASSERT_EQ(c.recv_ctl(got, kWait), Client::Got::message) << "waiting for " << vsfrec::describe(want);
    EXPECT_EQ(got, want) << vsfrec::describe(got);
  }
  static bool served_again_within(unsigned ms) {
    return Sim::wait([] { return g_siVSFRecClientSocket < 0 && g_siVSFRecServerSocket >= 0; }, ms);
  }
  // The endpoint serves the next client and carries its transfer whole.
  static void next_transfer_is_whole(uint8_t type, uint32_t length) {
    ASSERT_TRUE(served_again_within(kWait));
    Client next;
    connect(next);
    std::string why;
    EXPECT_EQ(vsfrec::transfer(next, type, length, kWait, nullptr, &why), 0) << why;
  }
};

}  // namespace

TEST_F(Endpoint, AWholeTransferIsConfirmedAfterAOneSecondPause) {
  // The endpoint listens on the board's own loopback address only.
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(g_siVSFRecServerSocket, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(a.sin_addr.s_addr, host_net_self());
  EXPECT_EQ(ntohs(a.sin_port), 7176);

  struct Case {
    uint8_t type;
    uint32_t length;
  } cases[] = {{vsfrec::media, 1000}, {vsfrec::table, 512}, {vsfrec::media, 1},
               // Nothing announced: all of it has come with the start.
               {vsfrec::media, 0}, {vsfrec::table, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
    ASSERT_TRUE(served_again_within(kWait));
    Client cl;
    connect(cl);
    vsfrec::Transfer t;
    std::string why;
    ASSERT_EQ(vsfrec::transfer(cl, c.type, c.length, kWait, &t, &why), 0) << why;
    EXPECT_EQ(t.announce_answer, ctl(vsfrec::request_answer, vsfrec::start, c.type, 1, c.length));
    EXPECT_EQ(t.start_answer, ctl(vsfrec::command_answer, vsfrec::start, c.type, 1, c.length));
    EXPECT_EQ(t.complete, ctl(vsfrec::command_answer, vsfrec::complete, c.type, 1, c.length));
    EXPECT_EQ(t.end_answer, ctl(vsfrec::command_answer, vsfrec::end, 0, 1, 0));
    EXPECT_GE(t.pause_ms, 1000);  // the board's clock
    // Up to 0.8 s late on a busy machine, and still short of the 10 s silence that closes a client.
    EXPECT_LT(t.pause_ms, 1000 + 10 * 800);
  }
}

TEST_F(Endpoint, DataAreCountedInWholeChunks) {
  Client c;
  connect(c);
  ASSERT_EQ(c.send(announce(vsfrec::media, 1000) + start_cmd(vsfrec::media, 1000)), 0);
  expect(c, ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 1000));
  expect(c, ctl(vsfrec::command_answer, vsfrec::start, 1, 1, 1000));
  // 1000 bytes are not two chunks: no completion yet.
  ASSERT_EQ(c.send(Bytes(1000, 0x5A)), 0);
  Ctl got;
  EXPECT_EQ(c.recv_ctl(got, 400), Client::Got::timeout);  // 4 s of the board's clock
  ASSERT_EQ(c.send(Bytes(24, 0x5A)), 0);
  expect(c, ctl(vsfrec::command_answer, vsfrec::complete, 1, 1, 1000));
  // A further transfer needs its own announcement.
  ASSERT_EQ(c.send(announce(vsfrec::table, 512) + start_cmd(vsfrec::table, 512) + Bytes(512, 1)), 0);
  expect(c, ctl(vsfrec::request_answer, vsfrec::start, 2, 1, 512));
  expect(c, ctl(vsfrec::command_answer, vsfrec::start, 2, 1, 512));
  expect(c, ctl(vsfrec::command_answer, vsfrec::complete, 2, 1, 512));
}

TEST_F(Endpoint, ControlMessagesAreFramedByTheirLengthWhateverTheReadsBring) {
  const Bytes whole = announce(vsfrec::media, 600) + start_cmd(vsfrec::media, 600) + Bytes(1024, 0xC0) + end_cmd();
  struct Case {
    const char* name;
    Bytes lead;                  // sent before the messages
    std::vector<size_t> pieces;  // sizes of the writes, the rest in one
  } cases[] = {
      {"all in one write", {}, {}},
      {"split across writes", {}, {5, 7, 1, 11, 3, 300, 9}},
      {"byte by byte", {}, std::vector<size_t>(24, 1)},
      {"stray bytes before", {'x', 0xC0, 'y', 0xDE, 0xC0}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(served_again_within(kWait));
    Client c;
    connect(c);
    Bytes all = k.lead + whole;
    size_t at = 0;
    for (size_t n : k.pieces) {
      ASSERT_EQ(c.send(std::span<const uint8_t>(all).subspan(at, n)), 0);
      at += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));  // separate reads on the board
    }
    ASSERT_EQ(c.send(std::span<const uint8_t>(all).subspan(at)), 0);
    expect(c, ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 600));
    expect(c, ctl(vsfrec::command_answer, vsfrec::start, 1, 1, 600));
    expect(c, ctl(vsfrec::command_answer, vsfrec::complete, 1, 1, 600));
    expect(c, ctl(vsfrec::command_answer, vsfrec::end, 0, 1, 0));
    EXPECT_TRUE(c.wait_closed(kWait));
  }
}

TEST_F(Endpoint, WrongDataTypesAndUnknownRequestsEndTheConnection) {
  struct Case {
    const char* name;
    Bytes sent;
    std::vector<Ctl> answers;  // then the board closes
  } cases[] = {
      {"announced type 3", announce(3, 100), {ctl(vsfrec::request_answer, vsfrec::start, 3, 0, 100)}},
      {"announced type 0", announce(0, 100), {ctl(vsfrec::request_answer, vsfrec::start, 0, 0, 100)}},
      {"start of type 2 after type 1",
       announce(1, 100) + start_cmd(2, 100),
       {ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 100), ctl(vsfrec::command_answer, vsfrec::start, 1, 0, 100)}},
      {"start without an announcement", start_cmd(0, 0), {ctl(vsfrec::command_answer, vsfrec::start, 0, 0, 0)}},
      {"request of another kind", bytes_of(ctl(vsfrec::request, 3, 1, 0, 0)), {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(served_again_within(kWait));
    Client c;
    connect(c);
    // Messages of other classes and kinds are ignored on the way.
    ASSERT_EQ(c.send(bytes_of(ctl(vsfrec::command, 9, 1, 0, 0)) + bytes_of(ctl(7, 2, 1, 0, 0)) + k.sent), 0);
    for (const Ctl& a : k.answers) expect(c, a);
    EXPECT_TRUE(c.wait_closed(kWait));
    Ctl extra;
    EXPECT_EQ(c.recv_ctl(extra, 10), Client::Got::closed);
  }
}

TEST_F(Endpoint, ASecondClientIsRefusedWhileOneIsServedAndTakenAfterIt) {
  Client a;
  connect(a);
  ASSERT_EQ(a.send(announce(1, 512)), 0);
  expect(a, ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 512));
  // The board takes the second connection, so that it sees every try, and closes it at
  // once without a word.
  Client b;
  connect(b);
  EXPECT_TRUE(b.wait_closed(kWait));
  Ctl none;
  EXPECT_EQ(b.recv_ctl(none, 10), Client::Got::closed);

  a.close();
  ASSERT_TRUE(served_again_within(kWait));
  ASSERT_TRUE(Sim::wait([&] { return b.connect(kBoard, kWait) == 0; }, kWait));
  vsfrec::Transfer t;
  std::string why;
  EXPECT_EQ(vsfrec::transfer(b, 1, 700, kWait, &t, &why), 0) << why;

  // A client still connected when the stack stops is ended with it.
  ASSERT_TRUE(served_again_within(kWait));
  Client c;
  connect(c);
  ASSERT_EQ(c.send(announce(1, 512)), 0);
  expect(c, ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 512));
  ptKTSProtTerminate(0);
  started_ = false;
  EXPECT_TRUE(c.wait_closed(kWait));
  EXPECT_EQ(g_blVSFRecRcvThreadActive, 0);
  EXPECT_EQ(g_siVSFRecServerSocket, -1);
}

// A transfer peer that connects again the moment its connection ends is served, however
// the receive thread's pass falls: here the client ends after the pass has begun and
// before its accept, which takes the peer's new connection.
TEST_F(Endpoint, APeerThatConnectsAgainAsItsClientEndsIsServed) {
  Client a;
  connect(a);
  ASSERT_EQ(a.send(announce(1, 512)), 0);
  expect(a, ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 512));
  std::atomic<int> ended{0};  // 1: A's client ended before the accept; 2: it did not
  std::function<void()> end_a = [&] {
    a.close();
    ended = Sim::wait([] { return g_siVSFRecClientSocket < 0; }, kWait) ? 1 : 2;
  };
  g_beforeAccept = &end_a;
  Client b;
  connect(b);  // queued: the pass that takes it runs end_a first
  ASSERT_TRUE(Sim::wait([&] { return ended != 0; }, 2 * kWait));
  ASSERT_EQ(ended, 1);
  vsfrec::Transfer t;
  std::string why;
  EXPECT_EQ(vsfrec::transfer(b, 1, 700, kWait, &t, &why), 0) << why;
}

TEST_F(Endpoint, AClientThatStopsInTheMiddleOfAChunkGetsNoCompletion) {
  struct Case {
    const char* name;
    int how;  // SHUT_WR: the client still listens; -1: it closes outright
  } cases[] = {{"half-closed", SHUT_WR}, {"closed", -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(served_again_within(kWait));
    Client c;
    connect(c);
    ASSERT_EQ(c.send(announce(1, 1000) + start_cmd(1, 1000) + Bytes(700, 7)), 0);
    expect(c, ctl(vsfrec::request_answer, vsfrec::start, 1, 1, 1000));
    expect(c, ctl(vsfrec::command_answer, vsfrec::start, 1, 1, 1000));
    if (k.how == SHUT_WR) {
      shutdown(c.fd(), SHUT_WR);
      Ctl got;
      EXPECT_EQ(c.recv_ctl(got, kWait), Client::Got::closed);  // closed, with no completion
    } else {
      c.close();
    }
  }
  // And the endpoint serves the next client whole.
  ASSERT_NO_FATAL_FAILURE(next_transfer_is_whole(2, 2048));
}

TEST_F(Endpoint, AClientSilentForTenSecondsIsClosedAndTheNextServed) {
  // Silence is measured from the client's last byte, wherever the exchange stands.
  Bytes begun = announce(1, 512);
  begun.resize(5);
  struct Case {
    const char* name;
    Bytes sent;  // before it falls silent
    int answers; // answers it gets for them
  } cases[] = {
      {"nothing sent", {}, 0},
      {"a message begun", begun, 0},
      {"announced", announce(1, 1024), 1},
      {"mid-chunk", announce(1, 1024) + start_cmd(1, 1024) + Bytes(300, 3), 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(served_again_within(kWait));
    Client c;
    connect(c);
    if (!k.sent.empty()) {
      ASSERT_EQ(c.send(k.sent), 0);
    }
    Ctl got;
    for (int i = 0; i < k.answers; ++i) ASSERT_EQ(c.recv_ctl(got, kWait), Client::Got::message);
    // Still held at 5 s of the board's clock, closed soon after 10 s.
    EXPECT_FALSE(c.wait_closed(500));
    EXPECT_TRUE(c.wait_closed(kWait));
    // The endpoint then takes a real transfer.
    ASSERT_NO_FATAL_FAILURE(next_transfer_is_whole(1, 1024));
  }

  // A slow client that keeps sending is not silent: a byte every 2 s of the board's clock
  // brings a message in 24 s, and it is answered.
  ASSERT_TRUE(served_again_within(kWait));
  Client slow;
  connect(slow);
  for (uint8_t b : announce(2, 512)) {
    ASSERT_EQ(slow.send(Bytes{b}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  expect(slow, ctl(vsfrec::request_answer, vsfrec::start, 2, 1, 512));
}

TEST_F(Endpoint, AClientThatMovesNoTransferAlongIsClosedWhateverItsPace) {
  struct Case {
    const char* name;
    Bytes first;     // sent at once
    int answers;     // answers it gets for them
    Bytes trickled;  // then a byte of it every 2 s of the board's clock
    int open_ms;     // still open this long after it connected (board time) ...
    int closed_ms;   // ... and closed by this
  } cases[] = {
      // Ignored messages at a pace the endpoint takes: its life without a transfer ends it.
      {"ignored messages", {}, 0, bytes_of(ctl(7, 2, 1, 0, 0)), 30000, 50000},
      // A transfer whose data come at a byte every 2 s falls behind the data's pace.
      {"data trickled", announce(1, 4096) + start_cmd(1, 4096), 2, Bytes(512, 9), 5000, 20000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(served_again_within(kWait));
    Client c;
    connect(c);
    const auto t0 = std::chrono::steady_clock::now();
    auto board_ms = [&] {
      return 10 * std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    if (!k.first.empty()) {
      ASSERT_EQ(c.send(k.first), 0);
    }
    Ctl got;
    for (int i = 0; i < k.answers; ++i) ASSERT_EQ(c.recv_ctl(got, kWait), Client::Got::message);
    bool closed = false;
    for (size_t i = 0; !closed && board_ms() < k.closed_ms + 10000; ++i) {
      if (c.send(Bytes{k.trickled[i % k.trickled.size()]}) != 0) break;
      closed = c.wait_closed(200);
      if (!closed) {
        EXPECT_LT(board_ms(), k.closed_ms + 2000) << "still open";
      } else {
        EXPECT_GE(board_ms(), k.open_ms) << "closed early";
      }
    }
    EXPECT_TRUE(closed || c.wait_closed(kWait));
  }
  // And the endpoint takes the next client's transfer.
  ASSERT_NO_FATAL_FAILURE(next_transfer_is_whole(1, 1024));
}

// A client that keeps sending whatever the endpoint does: one that never reads its answers
// is waited for no longer than its own bounds allow (its pace, once the endpoint no longer
// reads it), and one that floods bytes the endpoint ignores ends with its life without a
// transfer (40 s) however fast it goes on; each time the next client is served after it.
TEST_F(Endpoint, AClientThatKeepsSendingIsClosedByItsBounds) {
  Bytes answered;
  for (int i = 0; i < 1000; ++i) answered = answered + announce(1, 512);
  struct Case {
    const char* name;
    Bytes burst;      // sent again and again, as fast as the connection takes it
    int rcvbuf;       // the client's receive buffer (0: as it is)
    int closed_by_ms; // board time
  } cases[] = {
      {"never reads its answers", answered, 4096, 60000},
      {"floods bytes that are ignored", Bytes(48000, 'x'), 0, 55000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(served_again_within(kWait));
    Client c;
    connect(c);
    if (k.rcvbuf > 0) {
      ASSERT_EQ(setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &k.rcvbuf, sizeof k.rcvbuf), 0);
    }
    ASSERT_TRUE(Sim::wait([] { return g_siVSFRecClientSocket >= 0; }, kWait));
    const auto t0 = std::chrono::steady_clock::now();
    auto board_ms = [&] {
      return 10 * std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    // Until the endpoint has ended the client and its thread (what the client's socket shows
    // of the end depends on the buffers still full).
    auto served = [] { return g_siVSFRecClientSocket >= 0 || g_blVSFRecRcvThreadActive != 0; };
    size_t sent = 0;
    while (served() && board_ms() < 150000) {
      const ssize_t n = send(c.fd(), k.burst.data(), k.burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      pollfd p{c.fd(), POLLOUT, 0};
      if (n < 0) poll(&p, 1, 10);
    }
    printf("%s: ended after %lld ms of the board's clock, %zu bytes sent\n", k.name, static_cast<long long>(board_ms()),
           sent);
    EXPECT_FALSE(served());
    EXPECT_LE(board_ms(), k.closed_by_ms);
    c.close();
    ASSERT_NO_FATAL_FAILURE(next_transfer_is_whole(1, 1024));
  }
}

// A client's turn while another address waits, on the test's own clock: 10 s without a
// transfer under way and 15 s in all, from when it was served or when the other began to
// wait, whichever is later.
TEST(EndpointTurn, TheClientServedGivesWayOnceAnotherHasWaitedItsTurn) {
  constexpr u64 kServed = 100000;
  struct Case {
    const char* name;
    u64 waiting;     // when the other began to wait (0: nobody waits)
    bool under_way;  // a transfer is under way
    u64 still_ms;    // the client still keeps the endpoint this long after kServed ...
    u64 over_ms;     // ... and has given way by this (0: never)
  } cases[] = {
      {"nobody waits", 0, false, 3600000, 0},
      {"nobody waits, a transfer under way", 0, true, 3600000, 0},
      {"waiting since before it was served", kServed - 5000, false, 9999, 10000},
      {"waiting since before, a transfer under way", kServed - 5000, true, 14999, 15000},
      {"waiting since it had held the endpoint a minute", kServed + 60000, false, 69999, 70000},
      {"... and a transfer under way", kServed + 60000, true, 74999, 75000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ptVSFRecTurnOver(kServed, c.waiting, c.under_way, kServed + c.still_ms));
    if (c.over_ms != 0) {
      EXPECT_TRUE(ptVSFRecTurnOver(kServed, c.waiting, c.under_way, kServed + c.over_ms));
    }
  }
}

// The least pace and the life without a transfer, on the test's own clock: when each kind of
// client is closed.
TEST(EndpointPace, EveryClientIsHeldToAPaceOverItsWholeConnection) {
  constexpr uint64_t kNever = UINT64_MAX;
  struct Case {
    const char* name;
    uint64_t first;     // bytes at the start (control messages)
    bool transfer;      // a transfer is under way after them
    uint64_t every_ms;  // then this many bytes every so often, count times
    uint64_t bytes, count;
    uint64_t closed_ms;  // when the client is closed (give or take 100 ms), kNever within 10 minutes
  } cases[] = {
      {"silent", 0, false, 1000, 0, 0, 10000},
      {"a burst, then silent", 1000, false, 1000, 0, 0, 10000},
      {"a byte every 9 s", 0, false, 9000, 1, 1000, 13000},
      {"a message typed a byte every 2 s", 0, false, 2000, 1, 12, 32000},
      {"a byte every 2.9 s for ever", 0, false, 2900, 1, 1000, 40000},
      {"ignored messages in bursts for ever", 0, false, 5000, 12, 1000, 40000},
      {"a transfer at a chunk a second", 24, true, 1000, 512, 600, kNever},
      {"a transfer at a chunk every 9 s", 24, true, 9000, 512, 100, 11000},
      {"a transfer trickled a byte a second", 24, true, 1000, 1, 1000, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VSFRecPace p;
    ptVSFRecPaceStart(&p, 0);
    uint64_t closed = kNever, sent = 0;
    for (uint64_t now = 0; now <= 600000; now += 10) {
      if (now >= ptVSFRecPaceEnd(&p, now)) {
        closed = now;
        break;
      }
      if (now == 0 && c.first > 0) ptVSFRecPaceBytes(&p, c.first, now);
      if (now == 0 && c.transfer) ptVSFRecPaceTransfer(&p, true, now);
      if (now % c.every_ms == 0 && sent < c.count && c.bytes > 0) {
        ptVSFRecPaceBytes(&p, c.bytes, now);
        ++sent;
      }
    }
    if (c.closed_ms == kNever) {
      EXPECT_EQ(closed, kNever);
    } else {
      EXPECT_GE(closed, c.closed_ms);
      EXPECT_LE(closed, c.closed_ms + 100);
    }
  }

  // Time under way does not count towards the life without a transfer, and the board's own
  // pause before a completion is not the client's.
  VSFRecPace p;
  ptVSFRecPaceStart(&p, 0);
  ptVSFRecPaceBytes(&p, 24, 20000);  // its announcement and start came whole 20 s in
  ptVSFRecPaceTransfer(&p, true, 20000);
  ptVSFRecPaceBytes(&p, 512 * 100, 120000);
  ptVSFRecPacePause(&p, 1000);
  EXPECT_EQ(ptVSFRecPaceEnd(&p, 120000), 131000u);
  ptVSFRecPaceTransfer(&p, false, 121000);
  EXPECT_EQ(ptVSFRecPaceQuiet(&p, 121000), 20000u);
  EXPECT_EQ(ptVSFRecPaceEnd(&p, 125000), 131000u);
  ptVSFRecPaceBytes(&p, 12, 125000);
  EXPECT_EQ(ptVSFRecPaceEnd(&p, 125000), 135000u);  // the pace: 10 s ahead at most
  ptVSFRecPaceBytes(&p, 12, 134000);
  EXPECT_EQ(ptVSFRecPaceEnd(&p, 134000), 141000u);  // the life: 20 s before the transfer, 13 s since
}
