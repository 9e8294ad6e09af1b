// No client holds the web server's doors: with a password set, each case below runs its
// clients against the server for a while, and meanwhile a logged-in technician's page must
// come within a step (5 s, on a clock of whole seconds, so up to 6 s, plus its own
// service). Where the server refuses the requests, the root's files stay as they were;
// afterwards the server's descriptors and threads are back where they started.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/stored.h"
#include "tests/web/web_support.h"

namespace {

constexpr int kTech = 3;  // the logged-in technician: 127.A.0.3
constexpr int kAttackSecs = 8;
constexpr int kProbeLimitMs = 7000;

std::string upload_body(const std::string& data) {
  return "--BB\r\nContent-Disposition: form-data; name=\"VSFPT_UPLOAD\"\r\n\r\n42\r\n--BB\r\nContent-Disposition: "
         "form-data; name=\"uploadfile\"; filename=\"12.wav\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
         data + "\r\n--BB--\r\n";
}
std::string upload_head(size_t length) {
  return "POST /sg_ind_up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=BB\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// A connection of an attacking client: sends without ever waiting for the answer.
struct Conn {
  explicit Conn(u16 port, int src) : c(port, src) {}
  // False once the server has closed or reset the connection.
  bool send(const std::string& s) {
    return ::send(c.fd(), s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN;
  }
  web::Client c;
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The kinds of clients, each looping until stop.
using Attack = std::function<void(u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>& without)>;

// Anonymous multipart posts that send 8 KB every 20 ms of a body announced as 10 MB.
void drain_attack(u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
  const std::string chunk(8192, 'd');
  while (!stop) {
    Conn k(port, 4);
    if (!k.send(upload_head(10 * 1024 * 1024))) continue;
    for (int i = 0; i < 2000 && !stop && k.send(chunk); ++i) sleep_ms(20);
  }
}

// Anonymous clients that send their whole header and then a byte of what follows every 200
// ms: `after` is what they trickle (file data, or a part header).
void trickle(u16 port, std::atomic<bool>& stop, const std::string& head, const std::string& after) {
  while (!stop) {
    Conn k(port, 5);
    if (!k.send(head)) continue;
    for (size_t i = 0; !stop && k.send(after.substr(i % after.size(), 1)); ++i) sleep_ms(200);
  }
}

// As many honest uploads of one greeting at once, each of which must get a page.
void racing_uploads(u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>& without) {
  const std::string body = upload_body(web::mulaw_wav(3000));
  while (!stop) {
    web::Client c(port, kTech);
    c.send(upload_head(body.size()) + body);
    bool closed = false;
    const web::Reply r = web::split(c.read_all(15000, &closed), closed);
    if (web::target(r) == "upsuccess_no_reset.htm" || r.body.find("File Upload Fail !!") != std::string::npos)
      ++pages;
    else
      ++without;
  }
}

// Connections of one address that send a request line a byte every 500 ms and reconnect
// at once when the server closes them.
void reconnecting_slow_lines(u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
  const std::string line = "GET /index.htm HTTP/1.0\r\nHost: x\r\n\r\n";
  while (!stop) {
    Conn k(port, 6);
    for (size_t i = 0; !stop && k.send(line.substr(i % line.size(), 1)); ++i) {
      pollfd p{k.c.fd(), POLLRDHUP, 0};
      if (poll(&p, 1, 500) > 0) break;  // closed: again at once
    }
  }
}

// The board's post callback, counting the refused logins that it looked at.
std::atomic<int> g_loginsLookedAt{0};
int counting_post(HttpSocket* slot, HttpPostVars* vars) {
  const int r = DefaultWebPostCallback(slot, vars);
  for (int i = 0; i < vars->iNumParams; ++i)
    if (strcmp(vars->axParam[i].pchParamName, ".PASSWORD") == 0 && r != 1) ++g_loginsLookedAt;
  return r;
}

// Wrong logins from one address, posted as fast as the answers come; each must be answered
// (with the way back to the password page).
void guesser(u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>& without) {
  static std::atomic<int> next{0};
  const u16 right = EccCrc16(0, reinterpret_cast<const u8*>("secret"), 6);
  while (!stop) {
    const std::string guess = "guess" + std::to_string(next++);
    if (EccCrc16(0, reinterpret_cast<const u8*>(guess.data()), static_cast<int>(guess.size())) == right) continue;
    const std::string body = ".PASSWORD=" + guess + "&.REDIRECT=index.htm";
    web::Client c(port, 7);
    c.send("POST /form.htm HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    bool closed = false;
    if (web::target(web::split(c.read_all(5000, &closed), closed)) == "index.htm")
      ++pages;
    else
      ++without;
  }
}

// Two addresses, two connections each, that ask for the large greeting set (served without
// the password) and read it at 3 KB a second, again when the server closes them.
void slow_greeting_readers(u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>&) {
  static std::atomic<int> next{0};
  const int src = 4 + next++ % 2;
  while (!stop) {
    web::Client c(port, src, 4096);
    c.send("GET /SGTYPE1.rom HTTP/1.0\r\nHost: x\r\n\r\n");
    std::string head;
    for (bool open = true; open && !stop;) {
      char b[1536];
      pollfd p{c.fd(), POLLIN, 0};
      if (poll(&p, 1, 500) > 0) {
        const ssize_t n = recv(c.fd(), b, sizeof b, 0);
        open = n > 0;
        if (open && head.size() < 12) head.append(b, static_cast<size_t>(n));
      }
      sleep_ms(500);
    }
    if (head.rfind("HTTP/1.0 200", 0) == 0) ++pages;
  }
}

// Silent connections, `per` from each address from 127.A.0.10 on, each made again at once
// when the server closes it.
Attack silent_connections(int per) {
  return [per](u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
    static std::atomic<int> next{0};
    const int src = 10 + next++ / per;
    while (!stop) {
      Conn k(port, src);
      for (bool open = true; open && !stop;) {
        pollfd p{k.c.fd(), POLLRDHUP, 0};
        open = poll(&p, 1, 200) == 0;
      }
    }
  };
}

// A guesser at an address of its own (127.A.0.10 on) posting wrong logins as fast as the
// answers come. Forty of them connect at once, again and again, and the listen backlog of 3
// overflows before the server's next pass: the kernel then drops the connection's last
// handshake step or its first data and has them sent again after growing pauses (answers
// seen 4, 7.6 and 13.5 s after their post on a loaded machine). A guess with no answer
// within 5 s that the server did not close is counted late, not unanswered; that the
// server answers at once shows in the count of answers against the logins looked at.
std::atomic<int> g_guessesLate{0};
void guesser_of_its_own(u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>& without) {
  static std::atomic<int> next{0};
  const int src = 10 + next++;
  const std::string body = ".PASSWORD=guess" + std::to_string(src) + "&.REDIRECT=index.htm";
  while (!stop) {
    web::Client c(port, src);
    c.send("POST /form.htm HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    bool closed = false;
    if (web::target(web::split(c.read_all(5000, &closed), closed)) == "index.htm")
      ++pages;
    else if (closed)
      ++without;
    else
      ++g_guessesLate;
  }
}

struct Case {
  const char* name;
  int clients;
  Attack attack;
  bool refused;      // the server refuses every request: the root stays as it was
  bool split_probe;  // the technician's request line comes in two pieces
  int limit_ms = kProbeLimitMs;  // the technician's page comes sooner than this
  bool guesses = false;  // the clients guess the password: the technician logs in before each page,
                         // and the board looks at one of their logins a second at most
  int burst = 0;         // ... after this many at once
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"AnonymousDrain", 3, drain_attack, true, false},
      {"ThreeSlowPosters", 3,
       [](u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
         trickle(port, stop, upload_head(100000), "d");
       },
       true, false},
      {"SplitRequestLines", 3,
       [](u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
         trickle(port, stop, "GE", "T /index.htm HTTP/1.0\r\nHost: x\r\n\r\n");
       },
       true, true},
      {"TrickledPartHeader", 3,
       [](u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
         trickle(port, stop, upload_head(5000),
                 "--BB\r\nContent-Disposition: form-data; name=\"uploadfile\"; filename=\"12.wav\"\r\n\r\n");
       },
       true, false},
      {"BodyLongerThanAnnounced", 1,
       [](u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
         const std::string body = upload_body(web::mulaw_wav(160000));
         while (!stop) {
           web::Client c(port, kTech);
           ::send(c.fd(), (upload_head(300) + body).data(), upload_head(300).size() + body.size(), MSG_NOSIGNAL);
           c.read_all(3000);
         }
       },
       true, true},
      // Five at once: with the technician's, no more than the three slots and the listen
      // queue hold, so no connection waits for its SYN to be sent again.
      {"RacingUploads", 5, racing_uploads, false, false},
      // Ten from one address hold two slots at most, whatever they do: the technician has
      // the third at once, well within a step.
      {"TenReconnectingSlowRequestLinesFromOneAddress", 10, reconnecting_slow_lines, true, false, 2000},
      // Two guessers at one address (its two slots): their logins are paced, answered at
      // once, and the technician's own login at another address is not.
      {"PasswordGuessesFromOneAddress", 2, guesser, true, false, 2000, true},
      // Two slow readers at each of two addresses hold every slot for as long as their
      // answer's pace allows: the technician takes one that has been held past a step.
      {"TwoAddressesReadTheGreetingSetSlowlyTwiceEach", 4, slow_greeting_readers, false, false},
      // Silent connections wait behind the technician's, and give it their slot at once.
      {"SilentConnectionsFromEightAddressesTwoEach", 16, silent_connections(2), true, false},
      {"SilentConnectionsFromTwentyAddresses", 20, silent_connections(1), true, false},
      {"SilentConnectionsFromFortyAddresses", 40, silent_connections(1), true, false},
      // Forty guessers at forty addresses: the board looks at one of their logins a second in
      // all, and at the technician's at once (its connection may find the listen backlog
      // full of theirs for a moment, and is then made again a second later).
      {"PasswordGuessesFromFortyAddresses", 40, guesser_of_its_own, true, false, kProbeLimitMs, true, HTTP_LOGIN_PACE_BURST},
  };
  return all;
}

// Every file under the root's web and voice folders with its content.
std::map<std::string, std::string> files() {
  std::map<std::string, std::string> out;
  for (const std::string& dir : {std::string("/home"), std::string(stored::dir(NAND_SYS))}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(test_path(dir))) {
      if (!e.is_regular_file()) continue;
      const std::string rel = e.path().string().substr(test_path("").size());
      out[rel] = test_read(rel.c_str());
    }
  }
  return out;
}

int open_descriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class HttpGuard : public web::WebServer, public testing::WithParamInterface<size_t> {
 protected:
  void before_start() override {
    web::set_password("secret");
    test_write("/home/http/index.htm", "index");
    test_write("/home/http/password.htm", "password");
    test_write("/host/diskfree", "/home/http 500000 1000000\n" + stored::diskfree({{NAND_SYS, 500000, 1000000}}));
    test_write(stored::sys(2, 12), "old greeting");
    // Three greetings of a minute: the set SGTYPE1.rom is 1.4 MB.
    for (int n = 1; n <= 3; ++n) test_write(stored::sys(1, n), std::string(480000, static_cast<char>(n)));
    g_nation = 0x1FFF;
    g_oSystem = 7;
    g_oboard_type = 1;
    g_bDownloading = 0;
  }
  void TearDown() override {
    WebServer::TearDown();
    host_unlink("/host/diskfree");
  }
  // Milliseconds until the technician's page has come whole; -1 when it did not.
  int probe(bool split, bool login = false) {
    const auto start = std::chrono::steady_clock::now();
    if (login && web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", kTech)) != "index.htm") return -1;
    web::Client c(kPort, kTech);
    if (split) {
      c.send("GE");
      sleep_ms(100);
    }
    c.send(std::string(split ? "" : "GE") + "T /index.htm HTTP/1.0\r\nHost: x\r\n\r\n");
    bool closed = false;
    const web::Reply r = web::split(c.read_all(20000, &closed), closed);
    if (!closed || r.body.substr(0, 5) != "index") return -1;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
};

TEST_P(HttpGuard, TheLoggedInTechnicianIsServedWithinAStep) {
  const Case& c = cases()[GetParam()];
  ASSERT_EQ(g_bAuthenticationOn, 1);
  ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", kTech)), "index.htm");
  ASSERT_GE(probe(false), 0);
  const auto before = files();
  const int fds = open_descriptors(), threads = host_threads_live();

  std::atomic<bool> stop{false};
  std::atomic<int> pages{0}, without{0};
  std::vector<std::thread> clients;
  g_loginsLookedAt = 0;
  g_guessesLate = 0;
  const HttpPostCb board_post = c.guesses ? HttpPostRegister(counting_post) : nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < c.clients; ++i) clients.emplace_back([&] { c.attack(kPort, stop, pages, without); });
  sleep_ms(500);  // the clients hold their slots
  std::vector<int> waits;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAttackSecs);
  while (std::chrono::steady_clock::now() < end) waits.push_back(probe(c.split_probe, c.guesses));
  stop = true;
  for (auto& t : clients) t.join();
  const double attack_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (c.guesses) HttpPostRegister(board_post);

  ASSERT_FALSE(waits.empty());
  int longest = 0;
  for (int ms : waits) {
    EXPECT_GE(ms, 0) << "the page did not come";
    EXPECT_LT(ms, c.limit_ms);
    longest = ms > longest ? ms : longest;
  }
  RecordProperty("longest_wait_ms", longest);
  printf("%s: %zu pages, the longest wait %d ms\n", c.name, waits.size(), longest);
  if (c.guesses) {
    // The technician's logins are not counted: only the guesser's refusals.
    printf("%s: %d guesses answered (%d late), %d looked at in %.1f s\n", c.name, pages.load(), g_guessesLate.load(),
           g_loginsLookedAt.load(), attack_secs);
    EXPECT_GE(g_loginsLookedAt.load(), 1);
    EXPECT_LE(g_loginsLookedAt.load(), attack_secs + c.burst) << "more than one guess a second looked at";
    EXPECT_EQ(without.load(), 0) << "guesses closed unanswered";
    EXPECT_LE(g_guessesLate.load() * 4, pages.load()) << "guesses not answered";
    EXPECT_GT(pages.load(), 4 * g_loginsLookedAt.load()) << "the guesses were not answered at once";
  }
  if (c.refused) {
    EXPECT_TRUE(files() == before) << "a refused request changed the root";
  } else {
    EXPECT_GT(pages.load(), 0);
    EXPECT_EQ(without.load(), 0) << "uploads answered without their page";
  }
  // The clients have gone: every slot closes by its deadline, and nothing stays open.
  web::OffsetClock::jump_seconds(10);
  for (int i = 0; i < 300 && open_descriptors() > fds; ++i) sleep_ms(10);
  EXPECT_LE(open_descriptors(), fds);
  EXPECT_EQ(host_threads_live(), threads);
  EXPECT_EQ(probe(false) >= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HttpGuard, testing::Range<size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

// A peer other than the logged-in one cannot end that login.
TEST_F(HttpGuard, OnlyTheLoggedInPeerLogsItselfOut) {
  ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", kTech)), "index.htm");
  EXPECT_EQ(get("/logout.htm", 4).body.substr(0, 8), "password");
  EXPECT_EQ(get("/index.htm", kTech).body.substr(0, 5), "index");
  EXPECT_EQ(get("/logout.htm", kTech).body.substr(0, 8), "password");
  EXPECT_EQ(get("/index.htm", kTech).body.substr(0, 8), "password");
}

}  // namespace
