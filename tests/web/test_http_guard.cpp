// No client holds the web server's doors: with a password set, each case below runs its
// clients against the server for a while, and meanwhile a logged-in technician's page must
// come within a step (5 s, on a clock of whole seconds, so up to 6 s, plus its own
// service). Where the server refuses the requests, the root's files stay as they were;
// afterwards the server's descriptors and threads are back where they started. A second
// table does the same for a technician who is not logged in (lapsed, logged out, or at an
// address the board has not seen), who must log in and have its page within half a minute;
// and the board's time of day set back changes no bound.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
    c.send(web::form_request(body));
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
    c.send(web::form_request(body));
    bool closed = false;
    if (web::target(web::split(c.read_all(5000, &closed), closed)) == "index.htm")
      ++pages;
    else if (closed)
      ++without;
    else
      ++g_guessesLate;
  }
}

// Neighbours that open connections on a schedule from many addresses, one thread for all
// of them: every `every_ms` a connection from the next of `addrs` addresses (127.A.0.first
// on), which sends `what` spread over `spread_ms` and reads its answer at `read_bps` bytes
// a second (-1 as it comes), and is closed only by the server.
struct Schedule {
  int first, addrs, every_ms;
  std::string what;
  int spread_ms = 0;
  int read_bps = -1;
};
Attack scheduled(Schedule n) {
  return [n](u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>&) {
    struct Open {
      std::unique_ptr<Conn> k;
      std::chrono::steady_clock::time_point start;
      size_t sent = 0;
      double credit = 0;
      bool answered = false;
    };
    std::vector<Open> open;
    int next = 0;
    auto due = std::chrono::steady_clock::now();
    while (!stop) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= due) {
        // A slow reader's small buffer keeps its answer in the server's slot.
        open.push_back(Open{std::make_unique<Conn>(port, n.first + next++ % n.addrs), now});
        if (n.read_bps > 0) {
          const int small = 4096;
          setsockopt(open.back().k->c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        due += std::chrono::milliseconds(n.every_ms);
      }
      for (Open& o : open) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - o.start).count();
        const size_t want = n.spread_ms == 0 ? n.what.size()
                                             : std::min(n.what.size(), static_cast<size_t>(ms * static_cast<long>(n.what.size()) / n.spread_ms + 1));
        if (o.sent < want && o.k->send(n.what.substr(o.sent, want - o.sent))) o.sent = want;
        o.credit += n.read_bps > 0 ? n.read_bps / 100.0 : 0;
        char b[8192];
        const size_t room = n.read_bps < 0 ? sizeof b : std::min(sizeof b, static_cast<size_t>(o.credit));
        pollfd p{o.k->c.fd(), POLLRDHUP | POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) continue;
        if (room > 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
          const ssize_t got = recv(o.k->c.fd(), b, room > 0 ? room : 1, MSG_DONTWAIT);
          if (got > 0) {
            o.credit -= static_cast<double>(got);
            if (!o.answered) ++pages;
            o.answered = true;
          } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            o.k.reset();  // closed by the server
          }
        }
      }
      std::erase_if(open, [](const Open& o) { return o.k == nullptr; });
      sleep_ms(10);
    }
  };
}

// Connections from `addrs` addresses (127.A.0.first on), one thread each, that send
// `what` and connect again as soon as the server closes them.
Attack reconnecting(int first, std::string what) {
  return [first, what](u16 port, std::atomic<bool>& stop, std::atomic<int>&, std::atomic<int>&) {
    static std::atomic<int> next{0};
    const int src = first + next++ % 12;
    while (!stop) {
      Conn k(port, src);
      k.send(what);
      for (bool open = true; open && !stop;) {
        pollfd p{k.c.fd(), POLLRDHUP, 0};
        open = poll(&p, 1, 100) == 0;
      }
    }
  };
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

// The clients have gone: every slot and every waiting connection closes by its deadline
// (a whole request that waits is served or dropped by then, and serving the dead ones
// one by one takes a slow machine seconds), and nothing stays open.
void expect_all_closed(int fds, int threads) {
  web::OffsetClock::jump_seconds(HTTP_WAITING_SECS + 1);
  for (int i = 0; i < 1000 && open_descriptors() > fds; ++i) sleep_ms(10);
  EXPECT_LE(open_descriptors(), fds);
  EXPECT_EQ(host_threads_live(), threads);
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
  expect_all_closed(fds, threads);
  EXPECT_EQ(probe(false) >= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HttpGuard, testing::Range<size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

// The technician when it is not logged in: its login lapsed, it logged out, or it comes
// from an address the board has not seen (another for each try). While the neighbours
// keep at it, each try logs in and has its page well within 30 s. After a try the
// technician logs out again: a lapse leaves the board as a logout does.
enum class Who { lapsed, logged_out, new_address };
struct LoginCase {
  const char* name;
  int clients;
  Attack attack;
  Who who;
  int warmup_s;  // the neighbours' head start before the first try
};
constexpr int kLoginLimitMs = 20000;
constexpr int kFirstNew = 200;  // new addresses: 127.A.0.200 on

const std::vector<LoginCase>& login_cases() {
  static const std::vector<LoginCase> all = {
      // Six addresses, each a connection every 6 s that sends one byte and nothing more.
      {"OneByteEverySixSecondsFromSixAddressesLapsed", 1, scheduled({10, 6, 1000, "G"}), Who::lapsed, 30},
      {"OneByteTwiceASecondFromTwelveAddressesLoggedOut", 1, scheduled({10, 12, 500, "G"}), Who::logged_out, 12},
      {"OneByteTwiceASecondFromTwelveAddressesNewAddress", 1, scheduled({10, 12, 500, "G"}), Who::new_address, 12},
      // More addresses than the waiting table and the door's memory hold.
      {"OneByteFromMoreAddressesThanTheTablesHold", 1, scheduled({10, 150, 100, "G"}), Who::new_address, 8},
      {"SilentFromMoreAddressesThanTheTablesHold", 1, scheduled({10, 150, 100, ""}), Who::new_address, 8},
      // A request line a byte every 300 ms that never ends: its slot is held to the step.
      {"RequestLinesTrickledAByteEvery300ms", 1, scheduled({10, 12, 500, "GET /" + std::string(2000, 'a'), 600000}),
       Who::new_address, 12},
      // The greeting set read just above the answer's least pace, eighty addresses.
      {"GreetingSetsReadJustAboveTheLeastPace", 1, scheduled({10, 80, 250, "GET /SGTYPE1.rom HTTP/1.0\r\n\r\n", 0, 5000}),
       Who::new_address, 12},
      {"OneByteReconnectingAtOnceFromTwelveAddresses", 12, reconnecting(10, "G"), Who::logged_out, 5},
  };
  return all;
}

class HttpLogin : public HttpGuard {
 protected:
  // A request and its answer, waited for up to ms.
  web::Reply ask(int src, const std::string& req, int ms) {
    web::Client c(kPort, src);
    c.send(req);
    bool closed = false;
    const std::string raw = c.read_all(ms, &closed);
    return web::split(raw, closed);
  }
  // Milliseconds until the technician at src has logged in and has its page; -1 when not.
  int login_probe(int src) {
    const auto start = std::chrono::steady_clock::now();
    const std::string body = ".PASSWORD=secret&.REDIRECT=index.htm";
    const web::Reply in = ask(src, web::form_request(body), 30000);
    if (web::target(in) != "index.htm") return -1;
    const web::Reply page = ask(src, "GET /index.htm HTTP/1.0\r\n\r\n", 30000);
    if (!page.closed || page.body.substr(0, 5) != "index") return -1;
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ask(src, "GET /logout.htm HTTP/1.0\r\n\r\n", 30000);
    return ms;
  }
};

TEST_P(HttpLogin, TheTechnicianNotLoggedInHasItsPageWithinHalfAMinute) {
  const LoginCase& c = login_cases()[GetParam()];
  ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", kTech)), "index.htm");
  if (c.who == Who::lapsed) {
    web::OffsetClock::jump_seconds(HTTPAUTHTIMEOUT + 1);
    for (int i = 0; i < 500 && g_dwAuthenticatedNode != 0; ++i) sleep_ms(10);
  } else {
    get("/logout.htm", kTech);
  }
  ASSERT_EQ(g_dwAuthenticatedNode, 0u);
  const int fds = open_descriptors(), threads = host_threads_live();

  std::atomic<bool> stop{false};
  std::atomic<int> pages{0}, without{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < c.clients; ++i) clients.emplace_back([&] { c.attack(kPort, stop, pages, without); });
  sleep_ms(c.warmup_s * 1000);
  std::vector<int> waits;
  int src = c.who == Who::new_address ? kFirstNew : kTech;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAttackSecs);
  while (std::chrono::steady_clock::now() < end) {
    waits.push_back(login_probe(src));
    if (c.who == Who::new_address) ++src;
  }
  stop = true;
  for (auto& t : clients) t.join();

  std::string times;
  for (int ms : waits) {
    EXPECT_GE(ms, 0) << "no page";
    EXPECT_LT(ms, kLoginLimitMs);
    times += " " + std::to_string(ms);
  }
  printf("%s: %zu tries (ms):%s; the neighbours' answers %d\n", c.name, waits.size(), times.c_str(), pages.load());
  expect_all_closed(fds, threads);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HttpLogin, testing::Range<size_t>(0, login_cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(login_cases()[i.param].name); });

// Guessers at `addresses` addresses (127.A.0.10 on), two clients each, posting wrong
// passwords as fast as the answers come (a connection's SYN that finds the listen backlog
// full is sent again by the kernel: the answer is waited for 15 s).
Attack guessers(int addresses) {
  return [addresses](u16 port, std::atomic<bool>& stop, std::atomic<int>& pages, std::atomic<int>& without) {
    static std::atomic<int> next{0};
    const int k = next++;
    const int src = 10 + (k / 2) % addresses;
    const std::string body = ".PASSWORD=guess" + std::to_string(k) + "&.REDIRECT=index.htm";
    while (!stop) {
      web::Client c(port, src);
      c.send(web::form_request(body));
      bool closed = false;
      if (web::target(web::split(c.read_all(15000, &closed), closed)) == "index.htm")
        ++pages;
      else
        ++without;
    }
  };
}

// A browser at an address the board has not seen, while others guess the password: each
// of its requests has its answer, the password page within 10 s, its style sheet, an
// image and an unguarded download too, and it is in (its next request for the page is
// answered with the page) within 30 s of its first request.
struct NewAddressCase {
  const char* name;
  int addresses;  // guessing, two clients each
};
const NewAddressCase kNewAddress[] = {
    {"ThreeAddressesGuess", 3}, {"SixAddressesGuess", 6}, {"TwentyAddressesGuess", 20}, {"FortyAddressesGuess", 40}};

class HttpNewAddress : public HttpGuard {
 protected:
  void before_start() override {
    HttpGuard::before_start();
    test_write("/home/http/system.htm", "system page");
    test_write("/home/http/style.css", "css");
    test_write("/home/http/pic.gif", "gif");
  }
  // ms that a request from src took, and its answer (closed within 20 s, else empty).
  static int timed(int src, const std::string& req, web::Reply* out) {
    const auto start = std::chrono::steady_clock::now();
    web::Client c(kPort, src);
    c.send(req);
    bool closed = false;
    const std::string raw = c.read_all(20000, &closed);
    *out = web::split(raw, closed);
    if (!closed) *out = web::Reply{};
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
};

TEST_P(HttpNewAddress, ABrowserAtANewAddressIsServedAndGetsIn) {
  const NewAddressCase& c = kNewAddress[GetParam()];
  const int fds = open_descriptors(), threads = host_threads_live();
  std::atomic<bool> stop{false};
  std::atomic<int> pages{0}, without{0};
  g_loginsLookedAt = 0;
  const HttpPostCb board_post = HttpPostRegister(counting_post);
  std::vector<std::thread> clients;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2 * c.addresses; ++i) clients.emplace_back(guessers(c.addresses), kPort, std::ref(stop), std::ref(pages), std::ref(without));
  sleep_ms(2000);  // the guessers' pace and their table

  constexpr int kBrowser = kFirstNew;
  const auto t0 = std::chrono::steady_clock::now();
  web::Reply r;
  const int password_page = timed(kBrowser, "GET /system.htm HTTP/1.0\r\n\r\n", &r);
  EXPECT_EQ(r.body.substr(0, 8), "password") << r.raw.substr(0, 100);
  EXPECT_LT(password_page, 10000);
  std::string times = "password page " + std::to_string(password_page);
  struct Get {
    const char* path;
    const char* starts;
  } gets[] = {{"/style.css", "css"}, {"/pic.gif", "gif"}, {"/2_12.wav", "RIFF"}};
  for (const Get& g : gets) {
    const int ms = timed(kBrowser, std::string("GET ") + g.path + " HTTP/1.0\r\n\r\n", &r);
    EXPECT_EQ(r.body.substr(0, strlen(g.starts)), g.starts) << g.path << ": " << r.raw.substr(0, 100);
    EXPECT_LT(ms, 10000) << g.path << " after " << times;
    times += std::string(", ") + g.path + " " + std::to_string(ms);
  }
  const std::string body = ".PASSWORD=secret&.REDIRECT=system.htm";
  const std::string login = web::form_request(body);
  // A post the pace did not look at is answered as a refused one: the browser posts again.
  bool in = false;
  while (!in && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
    timed(kBrowser, login, &r);
    EXPECT_EQ(web::target(r), "system.htm");
    timed(kBrowser, "GET /system.htm HTTP/1.0\r\n\r\n", &r);
    in = r.body.substr(0, 6) == "system";
  }
  const int in_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_TRUE(in) << times;
  EXPECT_LT(in_ms, 30000) << times;
  stop = true;
  for (auto& t : clients) t.join();
  HttpPostRegister(board_post);
  const double attack_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s: %s, in %d ms; %d guesses answered, %d not, %d looked at in %.1f s\n", c.name, times.c_str(), in_ms, pages.load(),
         without.load(), g_loginsLookedAt.load(), attack_secs);
  EXPECT_GT(pages.load(), 0);
  EXPECT_LE(g_loginsLookedAt.load(), attack_secs + HTTP_LOGIN_PACE_BURST) << "more than one guess a second looked at";
  expect_all_closed(fds, threads);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HttpNewAddress, testing::Range<size_t>(0, std::size(kNewAddress)),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(kNewAddress[i.param].name); });

// The board's time of day set back an hour (the main control module sets it) changes no
// bound: three silent clients still lose their slots within a step, and a fourth client is
// served.
TEST_F(HttpGuard, TheBoardsTimeOfDaySetBackChangesNoBound) {
  std::vector<std::unique_ptr<web::Client>> silent;
  for (int src : {4, 5, 6}) silent.push_back(std::make_unique<web::Client>(kPort, src));
  ASSERT_TRUE(web::server_clients(3));
  timeval tv;
  host_gettimeofday(&tv);
  tv.tv_sec -= 3600;
  host_settimeofday(&tv);
  for (auto& c : silent) {
    bool closed = false;
    EXPECT_EQ(c->read_all(8000, &closed), "");
    EXPECT_TRUE(closed) << "a silent client kept its slot";
  }
  EXPECT_EQ(get("/index.htm", 7).body.substr(0, 8), "password");
  host_gettimeofday(&tv);
  tv.tv_sec += 3600;
  host_settimeofday(&tv);
}

// A peer other than the logged-in one cannot end that login.
TEST_F(HttpGuard, OnlyTheLoggedInPeerLogsItselfOut) {
  ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", kTech)), "index.htm");
  EXPECT_EQ(get("/logout.htm", 4).body.substr(0, 8), "password");
  EXPECT_EQ(get("/index.htm", kTech).body.substr(0, 5), "index");
  EXPECT_EQ(get("/logout.htm", kTech).body.substr(0, 8), "password");
  EXPECT_EQ(get("/index.htm", kTech).body.substr(0, 8), "password");
}

}  // namespace
