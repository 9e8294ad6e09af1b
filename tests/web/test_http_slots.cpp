// The server's slots: three clients at a time, deadlines on every pass, the request's
// size limit, and clients that go away; and room in a full waiting table.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "host/host_net.h"
#include "tests/web/web_support.h"

namespace {

class HttpSlots : public web::WebServer {
 protected:
  void before_start() override {
    test_write("/home/http/page.htm", "page");
    test_write("/home/http/big.gif", std::string(300000, 'g'));
    test_write("/home/http/mid.gif", std::string(30000, 'm'));      // sent in 15 pieces
    test_write("/home/http/huge.gif", std::string(8 << 20, 'h'));  // beyond any socket buffers
  }
};

TEST_F(HttpSlots, AFourthClientWaitsForAFreeSlot) {
  // Three addresses: one address holds two slots at most.
  auto a = std::make_unique<web::Client>(kPort, 2);
  web::Client b(kPort, 3), c(kPort, 4);
  ASSERT_TRUE(web::server_clients(3));  // the three are accepted
  web::Client d(kPort, 5);
  ASSERT_TRUE(d.ok());  // waiting for a slot
  d.send("GET /page.htm HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(d.quiet_for(500));
  a.reset();
  bool closed = false;
  const web::Reply r = web::split(d.read_all(4000, &closed), closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(r.body.substr(0, 4), "page");
}

TEST_F(HttpSlots, OneAddressHoldsTwoSlotsAndItsSurplusWaitsOrIsClosed) {
  // Two silent clients of one address hold two slots; its third waits, with its request
  // sent, while another address is served at once in the third slot.
  auto a1 = std::make_unique<web::Client>(kPort, 2);
  auto a2 = std::make_unique<web::Client>(kPort, 2);
  ASSERT_TRUE(web::server_clients(2));
  web::Client a3(kPort, 2);
  a3.send("GET /page.htm HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(a3.quiet_for(500));
  EXPECT_EQ(get("/page.htm", 3).body.substr(0, 4), "page");
  // When one of its slots frees, the waiting one has its turn.
  a1.reset();
  bool closed = false;
  EXPECT_EQ(web::split(a3.read_all(4000, &closed), closed).body.substr(0, 4), "page");
  EXPECT_TRUE(closed);

  // An address that floods: two slots, then what does not fit the waiting connections
  // makes room, the one that has waited longest without a request: it is held a second
  // unanswered (its client does not reconnect within the pass) and closed, the newcomer
  // waits in its place, and another address is still served.
  a2.reset();
  ASSERT_TRUE(web::server_clients(0));
  std::vector<std::unique_ptr<web::Client>> flood;
  for (int i = 0; i < HTTP_WAITING + 2; ++i) {
    flood.push_back(std::make_unique<web::Client>(kPort, 4));
    ASSERT_TRUE(web::server_connections(i + 1));
  }
  web::Client surplus(kPort, 4);
  web::Client& oldest = *flood[2];  // flood[0] and flood[1] hold the slots
  EXPECT_TRUE(oldest.quiet_for(500));
  closed = false;
  EXPECT_EQ(oldest.read_all(3000, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(surplus.quiet_for(100)) << "the newcomer was closed";
  EXPECT_EQ(get("/page.htm", 5).body.substr(0, 4), "page");
}

// The server's listening slot and its waiting table, in this thread, driven a pass at a
// time by the test: what the accepts and the turns do, with no poll between.
struct RoomServer {
  HttpSocket slots[4] = {};
  static inline HttpWaitTable t;
  RoomServer() {
    test_root();
    slots[0].hssState = HTTPSOCKETSTATE_LISTENING;
    slots[0].iSocket = host_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    const int one = 1;
    host_setsockopt(slots[0].iSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(host_bind(slots[0].iSocket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(host_listen(slots[0].iSocket, 128), 0);
    fcntl(slots[0].iSocket, F_SETFL, O_NONBLOCK);
    http_wait_init(t);
  }
  ~RoomServer() {
    http_wait_close_all(t);
    for (int i = 1; i < 4; ++i)
      if (slots[i].hssState != HTTPSOCKETSTATE_NOTINUSE) _HttpCloseSocket(&slots[i]);
    host_close(slots[0].iSocket);
  }
  // Takes what has connected.
  void accept_all() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 2 * HTTP_WAITING; ++i) http_wait_accept(&slots[0], t, slots);
  }
  int held() const {
    int n = 0;
    for (const HttpHeld& h : t.held) n += h.fd >= 0;
    return n;
  }
  // Whether a connection of peer waits in the table, aside, or has a slot.
  bool has(u32 peer) const {
    for (const HttpWaiting& w : t.w)
      if (w.fd >= 0 && w.peer == peer) return true;
    for (const HttpPending& p : t.pending)
      if (p.fd >= 0 && p.peer == peer) return true;
    for (int i = 1; i < 4; ++i)
      if (slots[i].hssState != HTTPSOCKETSTATE_NOTINUSE && slots[i].dwPeer == peer) return true;
    return false;
  }
};

// The waiting table as the server's accepts find it, a pass at a time, with no poll between.
// A browser's connection takes the table's last free place, then a flooding address's
// newcomer finds the table full: a request that came since the pass's poll is looked at
// and keeps its place; a connection that has sent nothing yet is set aside for the rest of
// its moment for its first bytes, and its request, a moment behind, is taken in then;
// one that sends nothing within its moment goes.
TEST(HttpRoom, ABrowsersConnectionInTheLastFreePlaceHasItsMomentForItsRequest) {
  enum class Sends { before_the_newcomer, within_its_moment, never };
  for (const Sends sends : {Sends::before_the_newcomer, Sends::within_its_moment, Sends::never}) {
    SCOPED_TRACE(static_cast<int>(sends));
    RoomServer srv;
    const std::string ask = "GET /page.htm HTTP/1.0\r\n\r\n";
    std::vector<std::unique_ptr<web::Client>> flood;
    for (int i = 0; i < HTTP_WAITING - 1; ++i) {
      flood.push_back(std::make_unique<web::Client>(8080, 4));
      flood.back()->send(ask);
    }
    srv.accept_all();
    web::Client browser(8080, 9);
    srv.accept_all();
    ASSERT_EQ(http_wait_count(srv.t), HTTP_WAITING);
    const u32 flooder = srv.t.w[0].peer;
    u32 browser_peer = 0;
    for (const HttpWaiting& w : srv.t.w)
      if (w.fd >= 0 && w.peer != flooder) browser_peer = w.peer;
    ASSERT_NE(browser_peer, 0u);
    if (sends == Sends::before_the_newcomer) browser.send("GET /style.css HTTP/1.0\r\n\r\n");
    web::Client newcomer(8080, 4);
    newcomer.send(ask);
    srv.accept_all();
    EXPECT_TRUE(srv.has(browser_peer)) << "the browser's connection closed for room at once";
    EXPECT_EQ(srv.held(), sends == Sends::before_the_newcomer ? 1 : 0) << "what made room";
    if (sends == Sends::within_its_moment) browser.send("GET /style.css HTTP/1.0\r\n\r\n");
    if (sends == Sends::never) std::this_thread::sleep_for(std::chrono::milliseconds(HTTP_ROOM_FIRST_BYTES_MS + 20));
    http_wait_promote(srv.t, srv.slots);
    bool aside = false;
    for (const HttpPending& p : srv.t.pending) aside = aside || (p.fd >= 0 && p.peer == browser_peer);
    EXPECT_FALSE(aside) << "the browser's connection still set aside";
    EXPECT_EQ(srv.has(browser_peer), sends != Sends::never) << "the browser's request in the table or a slot";
    EXPECT_EQ(srv.held(), 1) << "one connection made room";
  }
}

// A browser's connection comes a moment ahead of its request, into a table full of one
// address's whole requests: it is set aside for its first bytes, and keeps that moment
// though another address keeps the places aside taken with silent connections, having had
// more connections taken in; its request, 40 ms behind, waits in the table or has a slot.
TEST(HttpRoom, ABrowsersMomentForItsFirstBytesIsNotTakenByAnAddressThatAskedMore) {
  u32 browser_peer = 0;
  for (const bool aside_taken : {false, true}) {
    SCOPED_TRACE(aside_taken ? "the places aside taken by one silent address" : "the places aside free");
    RoomServer srv;
    std::vector<std::unique_ptr<web::Client>> conns;
    for (int i = 0; i < HTTP_WAITING; ++i) {
      conns.push_back(std::make_unique<web::Client>(8080, 4));
      conns.back()->send("GET /page.htm HTTP/1.0\r\n\r\n");
    }
    srv.accept_all();
    ASSERT_EQ(http_wait_count(srv.t), HTTP_WAITING);
    if (aside_taken) {
      // Silent connections, weighed once their moment is over (and closed), then as many
      // again: the places aside are all the silent address's, which has had more taken in.
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < HTTP_ROOM_PENDING; ++i) conns.push_back(std::make_unique<web::Client>(8080, 5));
        srv.accept_all();
        if (round > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(HTTP_ROOM_FIRST_BYTES_MS + 50));
        http_wait_promote(srv.t, srv.slots);
        // Two of the table's have taken slots meanwhile: the table is filled again.
        for (int i = 0; i < 2; ++i) {
          conns.push_back(std::make_unique<web::Client>(8080, 4));
          conns.back()->send("GET /page.htm HTTP/1.0\r\n\r\n");
        }
        srv.accept_all();
        ASSERT_EQ(http_wait_count(srv.t), HTTP_WAITING);
      }
      int aside = 0;
      for (const HttpPending& p : srv.t.pending) aside += p.fd >= 0;
      ASSERT_EQ(aside, HTTP_ROOM_PENDING);
    }
    const int held = srv.held();
    web::Client browser(8080, 9);
    srv.accept_all();
    if (!aside_taken)
      for (const HttpPending& p : srv.t.pending)
        if (p.fd >= 0) browser_peer = p.peer;
    ASSERT_NE(browser_peer, 0u) << "the browser's connection was weighed at once: nothing set aside";
    EXPECT_TRUE(srv.has(browser_peer)) << "the browser's connection was weighed at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    browser.send("GET /style.css HTTP/1.0\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    http_wait_promote(srv.t, srv.slots);
    EXPECT_TRUE(srv.has(browser_peer)) << "the browser's request closed for room";
    EXPECT_EQ(srv.held(), held + (aside_taken ? 2 : 1)) << "what made room: one of the table's (and one set aside)";
  }
}

TEST_F(HttpSlots, ASilentClientIsClosedAtItsDeadlineWhileNothingElseHappens) {
  web::Client c(kPort);
  ASSERT_TRUE(web::server_clients(1));  // accepted before the clock moves
  EXPECT_TRUE(c.quiet_for(300));
  web::OffsetClock::jump_seconds(6);
  bool closed = false;
  EXPECT_EQ(c.read_all(3000, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(HttpSlots, ARequestPastItsLimitIsClosed) {
  web::Client c(kPort);
  c.send("GET /" + std::string(1900, 'a'));  // never ended by a blank
  bool closed = false;
  EXPECT_EQ(c.read_all(3000, &closed), "");
  EXPECT_TRUE(closed);
  // Unknown methods and a request without its method's blank close at once too.
  for (const char* req : {"PUT /page.htm HTTP/1.0\r\n\r\n", "GET\r\n\r\n"}) {
    const web::Reply r = request(req);
    EXPECT_TRUE(r.closed) << req;
    EXPECT_EQ(r.raw, "") << req;
  }
}

TEST_F(HttpSlots, AClientGoneBeforeItsAnswerEndsOnlyItsOwnSlot) {
  for (int i = 0; i < 3; ++i) {
    web::Client c(kPort);
    c.send("GET /big.gif HTTP/1.0\r\n\r\n");
    // Read the header only, then leave with the rest unread: the server's sends meet a
    // closed connection.
    char buf[64];
    ASSERT_GT(recv(c.fd(), buf, sizeof buf, 0), 0);
    linger l{1, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);  // a reset, not a close
  }
  // The server is still there for the next one.
  EXPECT_EQ(get("/page.htm").body.substr(0, 4), "page");
  EXPECT_EQ(get("/big.gif").body.size(), 300000u);
}

// A client that closes its sending side once its request is out (as many scripts do) is
// still connected for the answer: it reads all of it, however many pieces and passes it
// takes, from a slot at once or after waiting for one. Only one whose request can never be
// whole is closed unanswered.
TEST_F(HttpSlots, AClientThatClosedItsSendingSideIsAnswered) {
  struct Case {
    const char* what;
    std::string trickle;  // sent first, a byte at a time a few milliseconds apart
    std::string request;  // then the rest at once, and the sending side closed
    bool slots_taken;     // it waits for a slot while three others are served
    std::string body;     // the answer's body; "" closed unanswered
  };
  const std::string page = "page" + std::string(512, '\r');
  const std::string gif(30000, 'm');
  const Case cases[] = {
      {"a page", "", "GET /page.htm HTTP/1.0\r\nHost: x\r\n\r\n", false, page},
      {"its request line alone", "", "GET /page.htm HTTP/1.0\r\n", false, page},
      {"byte by byte", "GET /page.htm", " HTTP/1.0\r\n\r\n", false, page},
      {"an image in many pieces", "", "GET /mid.gif HTTP/1.0\r\n\r\n", false, gif},
      {"waiting for a slot", "", "GET /mid.gif HTTP/1.0\r\n\r\n", true, gif},
      {"byte by byte, waiting for a slot", "GET /page.htm", " HTTP/1.0\r\n\r\n", true, page},
      {"a path never ended", "GET /pa", "ge.htm", false, ""},
      {"nothing", "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each of three other addresses is served an answer it does not read.
    std::vector<std::unique_ptr<web::Client>> served;
    for (int src = 3; c.slots_taken && src <= 5; ++src) {
      served.push_back(std::make_unique<web::Client>(kPort, src, 4096));
      served.back()->send("GET /huge.gif HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(web::server_clients(c.slots_taken ? 3 : 0));
    web::Client cl(kPort);
    for (const char ch : c.trickle) {
      cl.send(std::string(1, ch));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!c.request.empty()) cl.send(c.request);
    cl.shut();
    if (c.slots_taken) {
      EXPECT_TRUE(cl.quiet_for(300)) << "served while the slots were taken";
      served.clear();
    }
    bool closed = false;
    const web::Reply r = web::split(cl.read_all(8000, &closed), closed);
    EXPECT_TRUE(closed);
    if (c.body.empty()) {
      EXPECT_EQ(r.raw, "");
      continue;
    }
    EXPECT_EQ(r.length, static_cast<long>(c.body.size()));
    EXPECT_TRUE(r.body == c.body) << r.body.size() << " bytes of " << c.body.size();
  }
}

}  // namespace

namespace {

TEST(HttpSockets, IsConnectedTellsAPeerThatHasGone) {
  test_root();
  const int never = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(Is_Connected(never), 0);  // not connected: what the FTP clients' time-outs rely on
  EXPECT_EQ(_HttpSafeSend(never, "x", 1, 0), -1);
  close(never);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(Is_Connected(sv[0]), 1);
  EXPECT_EQ(_HttpSafeSend(sv[0], "abc", 3, 0), 3);
  close(sv[1]);
  EXPECT_EQ(Is_Connected(sv[0]), 0);
  EXPECT_EQ(_HttpSafeSend(sv[0], "abc", 3, 0), -1);  // and no SIGPIPE
  close(sv[0]);

  // A TCP peer that only closed its sending side still reads; one that closed or reset
  // is gone once its reset has come.
  struct Case {
    const char* what;
    int how;         // SHUT_WR, a close (SHUT_RDWR), or -1: a reset
    bool connected;  // after a first send to it
  };
  const Case cases[] = {{"its sending side closed", SHUT_WR, true}, {"closed", SHUT_RDWR, false}, {"reset", -1, false}};
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, web::loop_addr(2).c_str(), &a.sin_addr);
  socklen_t alen = sizeof a;
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int fd = accept(ls, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    if (c.how == SHUT_WR) {
      shutdown(peer, SHUT_WR);
    } else {
      const linger l{1, 0};
      if (c.how < 0) setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(peer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.how == SHUT_WR) {
      EXPECT_EQ(_HttpSafeSend(fd, "abc", 3, 0), 3);
      char got[4] = {};
      pollfd p{peer, POLLIN, 0};
      poll(&p, 1, 2000);
      EXPECT_EQ(recv(peer, got, sizeof got, MSG_DONTWAIT), 3);
      EXPECT_STREQ(got, "abc");
    } else {
      // A close looks like a closed sending side until the first send meets its reset.
      EXPECT_EQ(Is_Connected(fd), c.how < 0 ? 0 : 1);
      _HttpSafeSend(fd, "abc", 3, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Is_Connected(fd), c.connected ? 1 : 0);
    EXPECT_EQ(_HttpSafeSend(fd, "abc", 3, 0), c.connected ? 3 : -1);
    close(fd);
    if (c.how == SHUT_WR) close(peer);
  }
  close(ls);
}

// A slot that sends to a client which closed its sending side waits for room to send
// only: the end of what the client sends stays for good, and a slot that waited for it
// would wake every pass while the client reads slowly. One slot on a socket pair.
TEST(HttpSockets, ASlotSendingToAHalfClosedClientWaitsForRoomOnly) {
  test_root();
  constexpr size_t kSize = 200000;
  test_write("/home/http/big.gif", std::string(kSize, 'g'));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  HttpSocket s{};
  http_slot_open(&s, sv[0]);
  const std::string req = "GET /big.gif HTTP/1.0\r\n\r\n";
  ASSERT_EQ(write(sv[1], req.data(), req.size()), static_cast<ssize_t>(req.size()));
  shutdown(sv[1], SHUT_WR);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(http_slot_pass(&s, 0));  // its socket fills
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(http_slot_pass(&s, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350)) << "passes that waited for nothing";
  // Read at last, it is answered whole.
  std::string got;
  char buf[8192];
  for (int i = 0; i < 10000 && http_slot_pass(&s, 10); ++i)
    for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(s.hssState, HTTPSOCKETSTATE_NOTINUSE);
  EXPECT_TRUE(web::split(got, true).body == std::string(kSize, 'g')) << got.size();
  close(sv[1]);
}

TEST(HttpSockets, FileNamesOfAnUploadsDescription) {
  const std::pair<const char*, const char*> cases[] = {
      {"12.wav", "12.wav"},
      {"C:\\voice\\greet\\5.wav", "5.wav"},
      {"\"x.rom\"\r\nContent-Type: y", "x.rom"},
      {"noext", nullptr},
      {"", nullptr},
      {"C:\\dir\\", nullptr},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    char out[128] = {};
    EXPECT_EQ(_HttpGetFileName(text, out), want ? 1 : 0);
    if (want) {
      EXPECT_STREQ(out, want);
    }
  }
  char small[4];
  EXPECT_EQ(_HttpGetFileName("long.wav", small, sizeof small), 0);  // does not fit: none
  EXPECT_EQ(_HttpGetFileName(nullptr, small, sizeof small), 0);
}

// An answer holds its slot at a least pace over its whole life, not per chunk: a client
// that reads it regularly but more slowly loses the slot within the pace's bound; one that
// keeps the pace gets all of it. One slot on a socket pair, on a clock that moves by itself.
TEST(HttpAnswerPace, ASlowReaderLosesItsSlotWithinThePacesBound) {
  test_root();
  static uint64_t now_us = uint64_t{1000} * 1000000;
  static const host_clock_ops clock{[] { return now_us; }, [](uint64_t us) { now_us += us; }};
  host_set_clock(&clock);
  constexpr size_t kSize = 400000;
  test_write("/home/http/big.gif", std::string(kSize, 'g'));
  struct Case {
    const char* name;
    int rate;    // bytes the client reads a second
    bool whole;  // it gets the whole answer
  };
  const Case cases[] = {
      {"a quarter of the pace", HTTP_ANSWER_FLOOR_RATE / 4, false},
      {"twice the pace", HTTP_ANSWER_FLOOR_RATE * 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int small = 4096;  // the server's end holds little, so what was read is what was sent
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    HttpSocket s{};
    http_slot_open(&s, sv[0]);
    const std::string req = "GET /big.gif HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(sv[1], req.data(), req.size()), static_cast<ssize_t>(req.size()));
    const uint64_t start = now_us;
    std::string got;
    bool open = true;
    // Every 100 ms of the clock the client reads a tenth of its second's bytes.
    for (int step = 0; open && step < 20 * 60 * 10; ++step) {
      open = http_slot_pass(&s, 0) && http_slot_pass(&s, 0);
      char buf[HTTP_ANSWER_FLOOR_RATE * 2 / 10];
      const ssize_t n = recv(sv[1], buf, static_cast<size_t>(c.rate / 10), MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      now_us += 100000;
    }
    const double secs = static_cast<double>(now_us - start) / 1e6;
    char buf[8192];
    for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_FALSE(open);
    const web::Reply r = web::split(got, true);
    EXPECT_EQ(r.body.size() == kSize, c.whole) << r.body.size() << " bytes in " << secs << " s";
    if (!c.whole) {
      // Closed once the clock passed a step plus what was sent at the least pace (a
      // clock of whole seconds, and a pass's chunk).
      EXPECT_LE(secs, 5.0 + static_cast<double>(got.size()) / HTTP_ANSWER_FLOOR_RATE + 2.0);
      EXPECT_GE(secs, 5.0);
    }
    if (open) _HttpCloseSocket(&s);
    close(sv[1]);
  }
  host_set_clock(nullptr);
}

TEST_F(HttpSlots, AReceiveBufferSizeForAcceptedSockets) {
  EXPECT_EQ(HttpSetRcvBufSize(0x12000), 0x2000);
  EXPECT_EQ(get("/page.htm").body.substr(0, 4), "page");
  HttpSetRcvBufSize(0);
}

}  // namespace

namespace {

TEST(HttpStart, APortThatIsTakenLeavesTheServerDownAndTheCallerRunning) {
  test_root();
  test_write("/home/http/page.htm", "page");
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8090);
  inet_pton(AF_INET, web::loop_addr(2).c_str(), &a.sin_addr);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  g_usWebServerPortNo = 8090;
  HttpWebserverStart();
  for (int i = 0; i < 200 && g_bWebserverRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_bWebserverRunning, 0u);
  close(blocker);

  ASSERT_EQ(HttpWebserverStart(), 1u);
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    web::Client c(8090);
    if (c.ok()) {
      c.send("GET /page.htm HTTP/1.0\r\n\r\n");
      served = c.read_all(5000).find("page") != std::string::npos;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(served);
  HttpWebserverShutdown();
  EXPECT_EQ(g_bWebserverRunning, 0u);
}

}  // namespace
