// Whose connection takes a slot: with the three slots held, the logged-in technician's
// waiting connection takes the next free one ahead of every anonymous one, a request that
// has come goes ahead of a connection that has sent nothing, the technician's waiting
// connections are never closed to make room for others, and a waiting technician takes
// a slot from an anonymous client that has sent nothing, or that has held its own past a
// step; and what a waiting connection's bytes count as.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/web/web_support.h"

namespace {

constexpr int kTech = 3;          // the logged-in technician: 127.A.0.3
constexpr int kSmallBuffer = 4096;  // a client that does not read holds its answer's slot

class HttpTurns : public web::WebServer {
 protected:
  void before_start() override { web::guarded_pages(); }
  void SetUp() override {
    WebServer::SetUp();
    ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", kTech)), "index.htm");
  }

  // A client that asks for the large file and reads no more than the answer's first bytes:
  // its slot stays in use, sending, until its deadline.
  std::unique_ptr<web::Client> holder(int src) {
    auto c = std::make_unique<web::Client>(kPort, src, kSmallBuffer);
    c->send("GET /huge.gif HTTP/1.0\r\n\r\n");
    return c;
  }
  // The client's answer has begun within ms.
  static bool answered(const web::Client& c, int ms) {
    char b[16];
    return !c.quiet_for(ms) && recv(c.fd(), b, sizeof b, MSG_DONTWAIT) > 0;
  }
  // The server has made two passes since now: what was sent before has been seen.
  static void two_passes() {
    const u64 from = g_http_passes.load();
    for (int i = 0; i < 500 && g_http_passes.load() < from + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The three slots held by clients of 127.A.0.4-6 that are being answered.
  std::vector<std::unique_ptr<web::Client>> hold_slots() {
    std::vector<std::unique_ptr<web::Client>> h;
    for (int src : {4, 5, 6}) {
      h.push_back(holder(src));
      EXPECT_TRUE(answered(*h.back(), 3000));
    }
    EXPECT_TRUE(web::server_clients(3));
    return h;
  }
};

// Each case: connections that wait, in the order they connect (their address, and whether
// they send a request); when one slot frees, the first named takes it. Each asks for the
// large file, so that it keeps the slot once it has it, and the other goes on waiting.
TEST_F(HttpTurns, WhoTakesTheNextFreeSlot) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> waiting;
    int first;
  };
  const Case cases[] = {
      {"the technician before an earlier anonymous request", {{7, true}, {kTech, true}}, kTech},
      {"a request before an earlier connection that has sent nothing", {{7, false}, {8, true}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = hold_slots();
    std::vector<std::unique_ptr<web::Client>> waiting;
    for (const auto& [src, sends] : c.waiting) {
      waiting.push_back(std::make_unique<web::Client>(kPort, src, kSmallBuffer));
      if (sends) waiting.back()->send("GET /huge.gif HTTP/1.0\r\n\r\n");
      ASSERT_TRUE(web::server_connections(3 + static_cast<int>(waiting.size())));
    }
    two_passes();
    EXPECT_TRUE(waiting[0]->quiet_for(200));
    EXPECT_TRUE(waiting[1]->quiet_for(0));
    held[0].reset();  // one slot frees
    // The first named is answered, and not after the other (a loaded machine may let a
    // holder's deadline free a second slot meanwhile).
    const size_t first = c.waiting[0].first == c.first ? 0 : 1;
    pollfd p[2] = {{waiting[first]->fd(), POLLIN, 0}, {waiting[1 - first]->fd(), POLLIN, 0}};
    ASSERT_GT(poll(p, 2, 3000), 0);
    EXPECT_TRUE(p[0].revents & POLLIN);
    EXPECT_TRUE(answered(*waiting[first], 0));
    waiting.clear();
    held.clear();
    ASSERT_TRUE(web::server_clients(0));
  }
}

// The technician's browser has two connections waiting while the slots are held; one new
// connection from each of as many addresses as the table holds fills it: both of the
// technician's stay and are answered once the slots free.
TEST_F(HttpTurns, TheTechniciansWaitingConnectionsAreNeverClosedToMakeRoom) {
  auto held = hold_slots();
  std::vector<std::unique_ptr<web::Client>> tech;
  for (int i = 0; i < 2; ++i) {
    tech.push_back(std::make_unique<web::Client>(kPort, kTech));
    tech.back()->send("GET /index.htm HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(web::server_connections(4 + i));
  }
  std::vector<std::unique_ptr<web::Client>> others;
  for (int i = 0; i < HTTP_WAITING; ++i) {
    others.push_back(std::make_unique<web::Client>(kPort, 10 + i));
    const int held_now = 3 + 2 + i + 1;
    ASSERT_TRUE(web::server_connections(held_now < 3 + HTTP_WAITING ? held_now : 3 + HTTP_WAITING));
  }
  held.clear();
  for (auto& t : tech) {
    bool closed = false;
    const web::Reply r = web::split(t->read_all(5000, &closed), closed);
    EXPECT_EQ(r.body.substr(0, 5), "index");
  }
}

// A technician that finds the three slots held takes one: at once from a client that has
// sent nothing, and from a client that is being answered once that one has held its slot
// past a step (the board's clock moves on to it).
TEST_F(HttpTurns, AWaitingTechnicianTakesASlot) {
  struct Case {
    const char* name;
    bool silent;  // the slots' clients have sent nothing
  };
  for (const Case c : {Case{"from silent clients", true}, Case{"held past a step", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<web::Client>> held;
    if (c.silent) {
      for (int src : {4, 4, 5}) held.push_back(std::make_unique<web::Client>(kPort, src));
      ASSERT_TRUE(web::server_clients(3));
    } else {
      // The holders' answers start just after a whole second of the board's clock, so that
      // the move below takes them past a step without reaching their deadline (a second of
      // the clock after it).
      web::OffsetClock::offset += 1050000 - static_cast<int64_t>(web::OffsetClock::now() % 1000000);
      held = hold_slots();
    }
    web::Client t(kPort, kTech);
    t.send("GET /index.htm HTTP/1.0\r\n\r\n");
    if (!c.silent) {
      EXPECT_TRUE(t.quiet_for(300));  // not yet: the slots are younger than a step
      web::OffsetClock::offset += (HTTP_TAKEOVER_MS - 200) * 1000;
    }
    bool closed = false;
    const web::Reply r = web::split(t.read_all(2000, &closed), closed);
    EXPECT_EQ(r.body.substr(0, 5), "index");
    held.clear();
    ASSERT_TRUE(web::server_clients(0));
  }
}

// What a waiting connection has asked for, read from its bytes as the kernel holds them:
// a request counts once the server could act on it, so a single byte is part of one.
TEST(HttpTurnsAsk, WhatAWaitingConnectionHasAskedFor) {
  const std::string login = ".PASSWORD=x&.REDIRECT=index.htm";
  const auto post = [](const std::string& body, size_t have) {
    const std::string r = web::form_request(body);
    return r.substr(0, r.size() - body.size() + have);
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool ended;
    u8 ask;
  } cases[] = {
      {"nothing", "", false, WEB_ASK_NOTHING},
      {"one byte", "G", false, WEB_ASK_PART},
      {"one byte, then the client's side closed", "G", true, WEB_ASK_REQUEST},
      {"a method without its path", "GET ", false, WEB_ASK_PART},
      {"a path not yet ended", "GET /index.h", false, WEB_ASK_PART},
      {"a guarded page", "GET /index.htm HTTP/1.0\r\n\r\n", false, WEB_ASK_PAGE},
      {"the default page", "GET / HTTP/1.0\r\n\r\n", false, WEB_ASK_PAGE},
      {"a page with a query", "GET /sg_up.htm?x=1", false, WEB_ASK_PAGE},
      {"a page served without the password", "GET /log.htm HTTP/1.0\r\n\r\n", false, WEB_ASK_REQUEST},
      {"the greeting list", "GET /sg_ind_down.htm ", false, WEB_ASK_REQUEST},
      {"an image", "GET /pic.gif ", false, WEB_ASK_REQUEST},
      {"a greeting set", "GET /SGTYPE1.rom ", false, WEB_ASK_REQUEST},
      {"a line the server refuses", "GARBAGE\r\n", false, WEB_ASK_REQUEST},
      {"an unknown method", "PUT /x.htm ", false, WEB_ASK_REQUEST},
      {"a GET whose header ended without a path", "GET\r\n\r\n", false, WEB_ASK_REQUEST},
      {"a request past its room", "GET /" + std::string(1999, 'a'), false, WEB_ASK_REQUEST},
      {"a login post", post(login, login.size()), false, WEB_ASK_LOGIN},
      {"a login post, its password later", post("A=1&.PASSWORD=x", 15), false, WEB_ASK_LOGIN},
      {"a login post without its last byte", post(login, login.size() - 1), false, WEB_ASK_PART},
      {"a post of settings", post("IF0MODE=1", 9), false, WEB_ASK_REQUEST},
      {"a field that only ends in .PASSWORD", post("X.PASSWORD=1", 12), false, WEB_ASK_REQUEST},
      {"a post without its length", "POST /form.htm HTTP/1.0\r\n\r\n", false, WEB_ASK_PART},
      {"a post's header in part", "POST /form.htm HTTP/1.0\r\nContent-Len", false, WEB_ASK_PART},
      {"a multipart post's header",
       "POST /fw_up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 4000000\r\n\r\n", false,
       WEB_ASK_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_request_ask(c.bytes.c_str(), static_cast<int>(c.bytes.size()), c.ended), c.ask);
  }
}

}  // namespace
