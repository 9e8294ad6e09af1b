// The password: one logged-in peer at a time, by its address; a peer that is not logged
// in gets the password page for pages and changes nothing; a login ends after 300 s of
// silence, at "logout.htm", or when another peer logs in. Refused logins pace their
// address's next ones, and those of all addresses together.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/configparam.h"
#include "tests/web/web_support.h"

namespace {

constexpr int kA = 2;  // 127.A.0.2
constexpr int kB = 3;  // 127.A.0.3

class HttpAuth : public web::WebServer {
 protected:
  void before_start() override {
    web::set_password("secret");
    test_write("/home/http/index.htm", "index");
    test_write("/home/http/password.htm", "password");
    test_write("/home/http/pic.gif", "gif");
  }
  std::string page(int src) {
    const web::Reply r = get("/index.htm", src);
    return r.body.substr(0, r.body.find('\r'));
  }
  std::string login(const std::string& pw, int src) { return web::target(post(".PASSWORD=" + pw + "&.REDIRECT=index.htm", src)); }
  std::string stored(const char* key) {
    char v[100] = {};
    return ConfigGetParam(key, v, sizeof v) == 0 ? v : "-";
  }
};

TEST_F(HttpAuth, OnePeerAtATime) {
  ASSERT_EQ(g_bAuthenticationOn, 1);
  EXPECT_EQ(page(kA), "password");
  EXPECT_EQ(get("/pic.gif", kA).body, "gif");  // not a page: served
  // Not logged in: only the login and its target reach the callback.
  EXPECT_EQ(web::target(post(".PASSWORD=wrong&IF0MODE=x&.COLOR=red", kA)), "index.htm");
  EXPECT_EQ(stored("IF0MODE"), "-");
  EXPECT_EQ(stored(".COLOR"), "-");
  EXPECT_EQ(page(kA), "password");

  web::OffsetClock::jump_seconds(2);  // past the pace that the refused login set
  EXPECT_EQ(login("secret", kA), "index.htm");
  EXPECT_EQ(page(kA), "index");
  EXPECT_EQ(page(kB), "password");
  post("IF0MODE=y", kA);
  EXPECT_EQ(stored("IF0MODE"), "y");

  EXPECT_EQ(login("secret", kB), "index.htm");  // replaces A
  EXPECT_EQ(page(kB), "index");
  EXPECT_EQ(page(kA), "password");

  EXPECT_EQ(get("/logout.htm", kB).body.substr(0, 8), "password");
  EXPECT_EQ(page(kB), "password");
}

TEST_F(HttpAuth, ALoginEndsAfter300SecondsOfSilence) {
  ASSERT_EQ(login("secret", kB), "index.htm");
  web::OffsetClock::jump_seconds(200);
  EXPECT_EQ(page(kB), "index");  // each request extends it
  web::OffsetClock::jump_seconds(200);
  EXPECT_EQ(page(kB), "index");
  web::OffsetClock::jump_seconds(301);
  // The server drops it on its next pass, with or without a request.
  for (int i = 0; i < 500 && g_dwAuthenticatedNode != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_dwAuthenticatedNode, 0u);
  EXPECT_EQ(page(kB), "password");
}

TEST_F(HttpAuth, PostResultsSwitchTheLoginAndThePassword) {
  ASSERT_EQ(login("secret", kA), "index.htm");
  // A refused login (result 2) logs the peer out.
  HttpPostCb old = HttpPostRegister([](HttpSocket*, HttpPostVars*) { return 2; });
  post(".X=1", kA);
  EXPECT_EQ(page(kA), "password");
  HttpPostRegister(old);

  ASSERT_EQ(login("secret", kA), "index.htm");
  post("NEWPASSWORD=", kA);  // no password: pages for everybody
  EXPECT_EQ(g_bAuthenticationOn, 0);
  EXPECT_EQ(page(kB), "index");
  post("NEWPASSWORD=other", kB);
  EXPECT_EQ(g_bAuthenticationOn, 1);
  EXPECT_EQ(page(kB), "password");  // setting it does not log the poster in
  EXPECT_EQ(login("other", kB), "index.htm");
  EXPECT_EQ(page(kB), "index");
}

// After a refused login the address's next login post is answered as refused without
// being looked at, for 1 s, then 2, 4, ... up to a minute; a login that passes ends the
// pace, and no other address is paced by it. The correct password shows which posts were
// looked at.
TEST_F(HttpAuth, RefusedLoginsPaceTheirAddressUntilOneSucceeds) {
  struct Step {
    int after_ms;  // the board's clock moves on this much first
    const char* pw;
    int src;
    bool in;  // the address is logged in afterwards
  };
  std::vector<Step> steps = {
      {0, "wrong", kA, false},      // looked at: 1 s
      {0, "secret", kA, false},     // inside it: refused unread
      {0, "secret", kB, true},      // another address is not paced
      {1100, "wrong", kA, false},   // looked at: 2 s
      {1500, "secret", kA, false},  // inside it
      {600, "wrong", kA, false},    // looked at: 4 s
      {3500, "secret", kA, false},  // inside it
      {600, "secret", kA, true},    // looked at: logged in, the pace ends
      {0, "secret", kB, true},      // B takes the login back
      {0, "wrong", kA, false},      // 1 s again, not 8
      {1100, "secret", kA, true},
      {0, "secret", kB, true},
  };
  // Eight refusals a minute apart: the pace stays at a minute (not 128 s).
  for (int i = 0; i < 8; ++i) steps.push_back({61000, "wrong", kA, false});
  steps.push_back({59000, "secret", kA, false});
  steps.push_back({2000, "secret", kA, true});

  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    web::OffsetClock::offset += static_cast<int64_t>(s.after_ms) * 1000;
    EXPECT_EQ(login(s.pw, s.src), "index.htm") << "step " << i;  // a paced post gets the same answer
    EXPECT_EQ(page(s.src), s.in ? "index" : "password") << "step " << i;
  }
}

// The board's post callback, counting the login posts it looks at.
std::atomic<int> g_looked{0};
int counting_post(HttpSocket* slot, HttpPostVars* vars) {
  for (int i = 0; i < vars->iNumParams; ++i)
    if (strcmp(vars->axParam[i].pchParamName, ".PASSWORD") == 0) ++g_looked;
  return DefaultWebPostCallback(slot, vars);
}

// Refused logins from many addresses are looked at two in a row at most, then one a
// second in all (a post that finds no room in that pace waits for it, a second at most),
// while the address that logged in last is paced by its own refusals only; a full table
// of addresses does not forget one for a newcomer: the addresses it does not hold share
// one pace.
TEST_F(HttpAuth, RefusedLoginsFromManyAddressesShareOnePace) {
  HttpPostRegister(counting_post);
  struct Step {
    int after_ms;  // the board's clock moves on this much first
    const char* pw;
    int src;
    bool looked;  // the callback saw the login
    bool in;      // the address is logged in afterwards
  };
  const std::vector<Step> steps = {
      {0, "wrong", 10, true, false},
      {0, "wrong", 11, true, false},
      {0, "secret", 12, true, true},    // a third at once waits for the pace in all
      {1000, "secret", 12, true, true},
      {0, "wrong", 13, true, false},
      {0, "wrong", 14, true, false},    // waits likewise
      {0, "wrong", 12, true, true},     // the last to log in: the pace in all does not hold it
      {0, "secret", 12, false, true},   // its own pace does, for a second
      {1000, "secret", 12, true, true},
  };
  const auto run = [&](const std::vector<Step>& list, const char* part) {
    for (size_t i = 0; i < list.size(); ++i) {
      const Step& s = list[i];
      web::OffsetClock::offset += static_cast<int64_t>(s.after_ms) * 1000;
      const int before = g_looked.load();
      EXPECT_EQ(login(s.pw, s.src), "index.htm") << part << " step " << i;
      EXPECT_EQ(g_looked.load() > before, s.looked) << part << " step " << i;
      EXPECT_EQ(page(s.src), s.in ? "index" : "password") << part << " step " << i;
    }
  };
  run(steps, "first");
  // With 10, 11, 13 and 14, a full table: a wrong post of each of as many more addresses,
  // all at once. Looked at or answered unread, each is remembered.
  std::vector<std::thread> fill;
  for (int t = 0; t < 12; ++t)
    fill.emplace_back([&, t] {
      for (int a = 20 + t; a < 20 + HTTP_LOGIN_PACE_ADDRESSES - 4; a += 12) EXPECT_EQ(login("wrong", a), "index.htm") << a;
    });
  for (auto& t : fill) t.join();
  // Past whatever the filling posts left of the pace in all.
  web::OffsetClock::offset += 3000000;
  const int more = 20 + HTTP_LOGIN_PACE_ADDRESSES;
  run({
          {1000, "wrong", more, true, false},       // not held: the shared pace, 1 s
          {1000, "wrong", more + 1, true, false},   // then 2 s
          {1000, "secret", more + 2, false, false}, // the shared pace holds it
          {1000, "secret", more + 2, true, true},
          {0, "wrong", 10, true, false},            // 10 is still held: 2 s
          {1000, "secret", 10, false, false},
          {1000, "secret", 10, true, true},
      },
      "beyond");
}

// The post the pace chose is the one it looks at. Address 7 has a request and a long login
// post waiting (a post is read over several passes), a guesser at 8 a long wrong one,
// while three clients hold the slots. Two slots free at once: the login, the pace's pick, takes
// one, the request of 7 the other in the same pass, and that one is answered and closed
// first. The login is still looked at, and 7 is in; the guesser's post is not looked at in
// its place.
TEST_F(HttpAuth, ThePaceLooksAtTheConnectionItChose) {
  HttpPostRegister(counting_post);
  test_write("/home/http/huge.gif", std::string(8 << 20, 'h'));
  ASSERT_EQ(login("wrong", 8), "index.htm");  // 8 has a try: 7 goes first
  web::OffsetClock::offset += 1500000;        // past 8's own pace
  std::vector<std::unique_ptr<web::Client>> held;
  for (int src : {20, 21, 22}) {
    held.push_back(std::make_unique<web::Client>(kPort, src, 4096));
    held.back()->send("GET /huge.gif HTTP/1.0\r\n\r\n");
    ASSERT_FALSE(held.back()->quiet_for(3000));
  }
  ASSERT_TRUE(web::server_clients(3));
  web::Client request(kPort, 7), chosen(kPort, 7), guess(kPort, 8);
  request.send("GET /password.htm HTTP/1.0\r\n\r\n");
  chosen.send(web::form_request(".PASSWORD=secret&.REDIRECT=index.htm&PAD=" + std::string(1500, 'p')));
  guess.send(web::form_request(".PASSWORD=wrong&.REDIRECT=index.htm&PAD=" + std::string(1500, 'p')));
  ASSERT_TRUE(web::server_connections(6));
  web::OffsetClock::offset += 1100000;  // all three have waited a second: the request goes before the guess
  const int before = g_looked.load();
  held[0].reset();
  held[1].reset();
  bool closed = false;
  EXPECT_EQ(web::split(request.read_all(5000, &closed), closed).body.substr(0, 8), "password");
  EXPECT_EQ(web::target(web::split(chosen.read_all(5000, &closed), closed)), "index.htm");
  EXPECT_EQ(g_dwAuthenticatedNode.load(), (127u << 24) | (static_cast<u32>(host_instance()) << 16) | 7u) << "7's login not looked at";
  EXPECT_GE(g_looked.load() - before, 1);
  EXPECT_EQ(page(7), "index");
}

}  // namespace

namespace {

// A post is looked at for its first password only, and counts as one refusal: twenty wrong
// passwords and then the right one do not log in, and the address's next login waits out
// its pace. A login that is not looked at is answered as a refused one is, to its own
// ".REDIRECT", else the default page, so the answer does not tell which posts counted.
TEST_F(HttpAuth, APostIsLookedAtForItsFirstPasswordOnly) {
  HttpPostRegister(counting_post);
  std::string many;
  for (int i = 0; i < 20; ++i) many += ".PASSWORD=wrong" + std::to_string(i) + "&";
  struct Step {
    int after_ms;  // the board's clock moves on this much first
    std::string form;
    int src;
    int looked;          // passwords the callback saw
    const char* target;  // where the answer sends the browser
    bool in;             // the address is logged in afterwards
  };
  const Step steps[] = {
      {0, many + ".PASSWORD=secret&.REDIRECT=sg_up.htm", kA, 1, "sg_up.htm", false},
      {0, ".PASSWORD=secret&.REDIRECT=sg_up.htm", kA, 0, "sg_up.htm", false},  // inside its pace: same answer
      {0, ".PASSWORD=secret", kA, 0, "index.htm", false},
      {1100, ".PASSWORD=secret&" + many + ".REDIRECT=sg_up.htm", kA, 1, "sg_up.htm", true},  // the first is right
      {0, many + ".PASSWORD=secret", kB, 1, "index.htm", false},
      {1100, ".PASSWORD=wrong&.REDIRECT=sg_up.htm", kB, 1, "sg_up.htm", false},  // 2 s now
      {1100, ".REDIRECT=a.htm&.PASSWORD=secret&.REDIRECT=b.htm", kB, 0, "b.htm", false},
      {1000, ".PASSWORD=secret", kB, 1, "index.htm", true},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    web::OffsetClock::offset += static_cast<int64_t>(s.after_ms) * 1000;
    const int before = g_looked.load();
    EXPECT_EQ(web::target(post(s.form, s.src)), s.target) << "step " << i;
    EXPECT_EQ(g_looked.load() - before, s.looked) << "step " << i;
    EXPECT_EQ(page(s.src), s.in ? "index" : "password") << "step " << i;
  }
}

}  // namespace
