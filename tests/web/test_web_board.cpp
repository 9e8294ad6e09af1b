// The running board serves its pages: the built program on a fresh root with the port
// "WEBSERVERPORT" = 1F90, registered with the main control module's simulator (which
// answers the station-number query of a user greeting, and sets the board's clock with
// the system time), against curl as the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <poll.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/web/web_flood.h"
#include "tests/web/web_support.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

std::string board_file(const BoardProcess& run, const std::string& path) { return run.root() + path; }

void put(const BoardProcess& run, const std::string& path, const std::string& data) {
  const std::string p = board_file(run, path);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Three greetings of a minute: the set SGTYPE1.rom is 1.4 MB, built for each request.
void put_greeting_set(const BoardProcess& run) {
  for (int n = 1; n <= 3; ++n) put(run, stored::sys(1, n), std::string(480000, static_cast<char>(n)));
}

// A root on port 8080 with the three small pages the door tests read: the index, the
// password page and a form.
void three_pages(const BoardProcess& run) {
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  put(run, "/home/http/index.htm", "<html>index</html>");
  put(run, "/home/http/password.htm", "password");
  put(run, "/home/http/form.htm", "form");
}

// curl's answer (head and body) to a GET or a form post from 127.A.0.<src>.
web::Reply curl(const std::string& path, int src = 2, const std::string& form = "") {
  std::string cmd = "curl -s -i --max-time 15 --interface " + web::loop_addr(src) + " ";
  if (!form.empty()) cmd += "--data '" + form + "' ";
  cmd += "'http://" + web::loop_addr(2) + ":8080" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return web::split(out, true);
}

// The answer to a GET from a client that closes its sending side once its request is out,
// as many scripts do; with trickle, the request comes a byte at a time up to its path's end.
web::Reply half_closed_get(const std::string& path, bool trickle = false) {
  web::Client c(8080);
  const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
  const size_t at_once = trickle ? 4 + path.size() : 0;
  for (size_t i = 0; i < at_once; ++i) {
    c.send(req.substr(i, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  c.send(req.substr(at_once));
  c.shut();
  bool closed = false;
  const std::string raw = c.read_all(15000, &closed);
  return web::split(raw, closed);
}

// The module's answer to the board's station query (0x29): every logical station is 33,
// while `answer` is set; with `only`, that station alone (the module knows no other).
void answer_stations_as_33(kebosim::Kebo& kebo, const std::atomic<bool>& answer, std::string only = "") {
  kebo.on_message([&answer, only](kebosim::Sim& s, const kebosim::Message& m) {
    if (m.code() != 0x29 || !answer) return;
    // The logical number's element among the message's elements.
    const auto b = m.body();
    size_t i = 0;
    while (i + 1 < b.size() && b[i] != 0x25) i += b[i] > 127 ? 1 : 2u + b[i + 1];
    if (i + 1 >= b.size() || i + 2 + b[i + 1] > b.size()) return;
    std::vector<uint8_t> body(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + 2 + b[i + 1]));
    if (!only.empty() && std::string(body.begin() + 2, body.end()) != only) return;
    body.insert(body.end(), {0x26, 2, 0, 33});
    s.send_command(0x29, body, kebosim::KeboOptions{}.callid_base);
  });
}

// Starts the board beside the simulator and waits for its registration.
void start_registered(BoardProcess& run, kebosim::Sim& sim, kebosim::Kebo& kebo) {
  ASSERT_EQ(sim.start({}), 0);
  run.start();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !kebo.boards().empty() && kebo.boards()[0].registered; }, 30000)) << kebo.list();
}

// Starts the board beside the simulator, waits for its registration, and gives the pages
// the password "abc", logged in from src.
void start_with_password(BoardProcess& run, kebosim::Sim& sim, kebosim::Kebo& kebo, int src) {
  ASSERT_NO_FATAL_FAILURE(start_registered(run, sim, kebo));
  curl("/form.htm", src, "NEWPASSWORD=abc&REDIRECT=index.htm");
  ASSERT_EQ(web::target(curl("/form.htm", src, ".PASSWORD=abc")), "index.htm");
}

TEST(WebBoard, ServesPagesGreetingsAndThePassword) {
  BoardProcess run;
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  const std::string index = "<html>port $$WEBSERVERPORT$$</html>";
  put(run, "/home/http/index.htm", index);
  put(run, "/home/http/password.htm", "password");
  put(run, "/home/http/pic.gif", std::string("GIF\0\x01$$X$$", 10));
  std::string css;
  for (int i = 0; css.size() < 980; ++i) css += ".c" + std::to_string(i) + " { color: #" + std::to_string(100000 + i) + "; }\n";
  put(run, "/home/http/style.css", css);
  put(run, stored::sys(1, 5), std::string(3000, '\x11'));
  put(run, stored::sys(1, 6), std::string(40000, '\x33'));  // a set of many pieces
  put(run, stored::ug(21, 33, 2), std::string(500, '\x22'));

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  std::atomic<bool> answer{true};
  answer_stations_as_33(kebo, answer);
  ASSERT_NO_FATAL_FAILURE(start_registered(run, sim, kebo));

  web::Reply r = curl("/");
  ASSERT_EQ(r.length, static_cast<long>(index.size()) + 512) << r.raw;
  EXPECT_EQ(static_cast<long>(r.body.size()), r.length);
  EXPECT_EQ(r.body.substr(0, 20), "<html>port 1F90</htm");

  r = curl("/pic.gif");
  EXPECT_EQ(r.body, std::string("GIF\0\x01$$X$$", 10));

  // A client that closes its sending side once its request is out reads all of its
  // answer: the style sheet, asked for at once or a byte at a time, and a greeting set.
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "a byte at a time" : "at once");
    r = half_closed_get("/style.css", trickle);
    EXPECT_TRUE(r.closed);
    EXPECT_NE(r.head.find("Content-type: text/css\r\n"), std::string::npos) << r.raw.substr(0, 200);
    EXPECT_TRUE(r.body == css) << r.body.size() << " bytes of " << css.size();
  }
  r = half_closed_get("/SGTYPE1.rom");
  EXPECT_TRUE(r.closed);
  ASSERT_GT(r.body.size(), 43000u) << r.raw.substr(0, 200);
  EXPECT_EQ(static_cast<long>(r.body.size()), r.length);
  EXPECT_TRUE(r.body == curl("/SGTYPE1.rom").body);

  r = curl("/1_5.wav");
  ASSERT_EQ(r.body.size(), 3058u);
  EXPECT_EQ(r.body.substr(0, 4), "RIFF");
  EXPECT_EQ(r.body[20], 7);  // mu-law: the simulator's nation is 0x1FFF
  EXPECT_EQ(r.body.substr(58), std::string(3000, '\x11'));

  // A user greeting: logical station 7 is physical 33 by the simulator's answer.
  r = curl("/7_2_ug.wav");
  ASSERT_EQ(r.body.size(), 558u) << r.raw.substr(0, 200);
  EXPECT_EQ(r.body.substr(58), std::string(500, '\x22'));
  answer = false;
  r = curl("/7_2_ug.wav");
  EXPECT_EQ(r.raw, "");  // no answer within the query's time: nothing to send

  // The password, set by a form, then two peers.
  curl("/form.htm", 2, "NEWPASSWORD=abc&REDIRECT=index.htm");
  EXPECT_EQ(curl("/index.htm", 2).body.substr(0, 8), "password");
  EXPECT_EQ(web::target(curl("/form.htm", 2, ".PASSWORD=abc")), "index.htm");
  EXPECT_EQ(curl("/index.htm", 2).body.substr(0, 5), "<html");
  EXPECT_EQ(web::target(curl("/form.htm", 3, ".PASSWORD=abc")), "index.htm");
  EXPECT_EQ(curl("/index.htm", 3).body.substr(0, 5), "<html");
  EXPECT_EQ(curl("/index.htm", 2).body.substr(0, 8), "password");
  sim.stop();
}

// Milliseconds that a GET of path from 127.A.0.<src> takes, and its answer. The client is
// in this process: a curl process's start on a loaded machine would count as the server's.
int timed_get(const std::string& path, int src, web::Reply* out = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  std::string raw;
  bool closed = false;
  {
    web::Client c(8080, src);
    if (c.ok()) {
      c.send("GET " + path + " HTTP/1.0\r\n\r\n");
      raw = c.read_all(20000, &closed);
    }
  }
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (out != nullptr) *out = web::split(raw, closed);
  return ms;
}

// A user greeting's station number comes from the main control module, which may be slow
// or silent (the link gives a query up after 3 s): the slot that waits for it holds no
// one else. Anonymous clients asking for the greetings of an unknown station, and the
// logged-in technician's own list of one, leave the technician's pages quick.
TEST(WebBoard, AWaitForAStationNumberHoldsOnlyItsOwnRequest) {
  BoardProcess run("station");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put(run, stored::ug(21, 33, 2), std::string(500, '\x22'));

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  std::atomic<bool> answer{false};  // silent: every station is unknown
  answer_stations_as_33(kebo, answer);
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, 3));
  // A page the server answers at once, below; a wait for the station takes 3 s.
  constexpr int kQuickMs = 1500;

  // Three anonymous clients ask for greetings of unknown stations, again and again.
  std::atomic<bool> stop{false};
  std::vector<std::thread> anon;
  for (int k = 0; k < 3; ++k)
    anon.emplace_back([&, k] {
      while (!stop) curl("/" + std::to_string(2013 + k) + "_1_ug.wav", 4);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int longest = 0;
  std::string times;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    web::Reply r;
    const int ms = timed_get("/index.htm", 3, &r);
    EXPECT_EQ(r.body.substr(0, 11), "<html>index") << r.raw.substr(0, 100);
    longest = ms > longest ? ms : longest;
    times += " " + std::to_string(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  stop = true;
  for (auto& t : anon) t.join();
  EXPECT_LT(longest, kQuickMs) << "each probe (ms):" << times;

  // The technician's list of an unknown station waits its 3 s; the technician's other
  // pages meanwhile come at once.
  curl("/form.htm", 3, "UGNUM=2013");
  web::Reply list;
  int list_ms = 0;
  std::thread lister([&] { list_ms = timed_get("/ug_ind_down.htm", 3, &list); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  web::Reply page;
  EXPECT_LT(timed_get("/index.htm", 3, &page), kQuickMs);
  EXPECT_EQ(page.body.substr(0, 11), "<html>index");
  lister.join();
  EXPECT_GE(list_ms, 2000);
  EXPECT_NE(list.body.find("INVALID NUMBER"), std::string::npos) << list.body.substr(0, 200);

  // Once the module answers, the same requests find the station's greeting.
  answer = true;
  curl("/form.htm", 3, "UGNUM=2013");
  EXPECT_NE(curl("/ug_ind_down.htm", 3).body.find("2013_2_ug.wav"), std::string::npos);
  web::Reply wav = curl("/2013_2_ug.wav", 4);
  ASSERT_EQ(wav.body.size(), 558u) << wav.raw.substr(0, 200);
  EXPECT_EQ(wav.body.substr(58), std::string(500, '\x22'));
  sim.stop();
}

// The station a client posts for the user greeting list is that client's: a neighbour who
// keeps asking for the list page (which needs no password) neither takes the technician's
// station nor sees it, and the technician's list shows its station every time. Without a
// password two addresses each keep their own.
TEST(WebBoard, EachAddressHasTheStationItPosted) {
  BoardProcess run("own-station");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put(run, stored::ug(21, 33, 2), std::string(500, '\x22'));
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  std::atomic<bool> answer{true};
  answer_stations_as_33(kebo, answer);
  ASSERT_NO_FATAL_FAILURE(start_registered(run, sim, kebo));

  // No password: each address's post is its own.
  curl("/form.htm", 3, "UGNUM=2013");
  curl("/form.htm", 4, "UGNUM=77");
  EXPECT_NE(curl("/ug_ind_down.htm", 3).body.find("2013_2_ug.wav"), std::string::npos);
  const std::string other = curl("/ug_ind_down.htm", 4).body;
  EXPECT_NE(other.find("INDUGDELLIST\" value=77>"), std::string::npos) << other.substr(0, 400);
  EXPECT_EQ(other.find("2013"), std::string::npos);
  // Shown once: the next list of either is the form alone.
  EXPECT_NE(curl("/ug_ind_down.htm", 3).body.find("INDUGDELLIST\" value=0><TABLE align=center></TABLE>"),
            std::string::npos);

  curl("/form.htm", 3, "NEWPASSWORD=abc&REDIRECT=index.htm");
  ASSERT_EQ(web::target(curl("/form.htm", 3, ".PASSWORD=abc")), "index.htm");
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0}, polls{0};
  std::thread neighbour([&] {
    while (!stop) {
      const std::string body = curl("/ug_ind_down.htm", 4).body;
      ++polls;
      if (body.find("2013") != std::string::npos) ++seen;
    }
  });
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(web::target(curl("/form.htm", 3, "UGNUM=2013")), "ug_ind_down.htm");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the neighbour asks between
    const std::string body = curl("/ug_ind_down.htm", 3).body;
    EXPECT_NE(body.find("2013_2_ug.wav"), std::string::npos) << "round " << i << ": " << body.substr(0, 400);
  }
  stop = true;
  neighbour.join();
  EXPECT_GT(polls.load(), 6);
  EXPECT_EQ(seen.load(), 0);
  sim.stop();
}

// Neighbours at other addresses do what they like with the board's web server while the
// logged-in technician asks for a page every second: read the 1.4 MB greeting set slowly
// (two addresses, two connections each), keep a silent connection each (twenty addresses),
// guess the password (forty addresses). The technician's pages come within 6 s, and its
// own login is looked at among the guesses.
TEST(WebBoard, NoNeighbourKeepsTheTechnicianFromItsPages) {
  BoardProcess run("neighbours");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put_greeting_set(run);

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  constexpr int kTech = 3;
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, kTech));
  {
    // Served without the password; its header is enough.
    web::Client c(8080, 2);
    c.send("GET /SGTYPE1.rom HTTP/1.0\r\n\r\n");
    std::string head;
    char b[512];
    for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = recv(c.fd(), b, sizeof b, 0)) > 0;)
      head.append(b, static_cast<size_t>(n));
    const web::Reply r = web::split(head, false);
    ASSERT_GT(r.length, 1440000) << head.substr(0, 200);
  }

  // A login from the technician's address, as a browser's form posts it.
  const auto login = [](int src, const std::string& pw) {
    web::Client c(8080, src);
    const std::string body = ".PASSWORD=" + pw + "&.REDIRECT=index.htm";
    c.send(web::form_request(body));
    bool closed = false;
    return web::target(web::split(c.read_all(20000, &closed), closed));
  };
  struct Phase {
    const char* name;
    int clients;
    std::function<void(int k, const std::atomic<bool>& stop, std::atomic<int>& answered)> client;
    bool login;  // the technician logs in before each page
  };
  const Phase phases[] = {
      {"slow readers of the greeting set", 4,
       [](int k, const std::atomic<bool>& stop, std::atomic<int>& answered) {
         while (!stop) {
           web::Client c(8080, 4 + k % 2, 4096);
           c.send("GET /SGTYPE1.rom HTTP/1.0\r\n\r\n");
           bool first = true;
           for (bool open = true; open && !stop;) {
             char b[1536];
             pollfd p{c.fd(), POLLIN, 0};
             if (poll(&p, 1, 500) > 0) {
               open = recv(c.fd(), b, sizeof b, 0) > 0;
               if (open && first) ++answered;
               first = false;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
           }
         }
       },
       false},
      {"silent connections", 20,
       [](int k, const std::atomic<bool>& stop, std::atomic<int>& answered) {
         while (!stop) {
           web::Client c(8080, 10 + k);
           for (bool open = true; open && !stop;) {
             pollfd p{c.fd(), POLLRDHUP, 0};
             open = poll(&p, 1, 200) == 0;
           }
           ++answered;  // closed by the board
         }
       },
       false},
      {"password guesses", 40,
       [&login](int k, const std::atomic<bool>& stop, std::atomic<int>& answered) {
         while (!stop)
           if (login(10 + k, "guess" + std::to_string(k)) == "index.htm") ++answered;
       },
       true},
  };
  for (const Phase& ph : phases) {
    SCOPED_TRACE(ph.name);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < ph.clients; ++k) clients.emplace_back([&, k] { ph.client(k, stop, answered); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int longest = 0;
    std::string times;
    for (int i = 0; i < 8; ++i) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      const auto start = std::chrono::steady_clock::now();
      if (ph.login) {
        EXPECT_EQ(login(kTech, "abc"), "index.htm");
      }
      web::Reply r;
      timed_get("/index.htm", kTech, &r);
      const int ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      EXPECT_EQ(r.body.substr(0, 11), "<html>index") << r.raw.substr(0, 100);
      longest = ms > longest ? ms : longest;
      times += " " + std::to_string(ms);
      std::this_thread::sleep_until(next);
    }
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_LT(longest, 6000) << "each page (ms):" << times;
    EXPECT_GT(answered.load(), 0);
    printf("%s: the longest wait %d ms (%s), %d answered\n", ph.name, longest, times.c_str(), answered.load());
  }
  sim.stop();
}

// A technician who is not logged in, while a dozen neighbours' addresses open connections
// that send one byte and nothing more, two a second in all: after logging out, and from an
// address the board has not seen, it logs in and has its page within 30 s. A post of twenty
// wrong passwords and then the right one does not log in.
TEST(WebBoard, ATechnicianNotLoggedInGetsInWhileNeighboursSendOneByte) {
  BoardProcess run("onebyte");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  constexpr int kTech = 3;
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, kTech));
  ASSERT_EQ(curl("/index.htm", kTech).body.substr(0, 11), "<html>index");
  ASSERT_EQ(curl("/logout.htm", kTech).body.substr(0, 8), "password");

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread neighbours([&] {
    std::vector<std::unique_ptr<web::Client>> open;
    for (int next = 0; !stop; ++next) {
      open.push_back(std::make_unique<web::Client>(8080, 10 + next % 12));
      ::send(open.back()->fd(), "G", 1, MSG_NOSIGNAL);
      ++opened;
      // The ones the board has closed go; each waits for that.
      std::erase_if(open, [](const std::unique_ptr<web::Client>& c) {
        pollfd p{c->fd(), POLLRDHUP, 0};
        return poll(&p, 1, 0) > 0;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // What the neighbours build up first.
  std::this_thread::sleep_for(std::chrono::seconds(20));

  // The login and then the page, from src, as a browser's form and link.
  const auto in_ms = [](int src, const std::string& form, web::Reply* page) {
    const auto start = std::chrono::steady_clock::now();
    web::Reply login;
    {
      web::Client c(8080, src);
      c.send(web::form_request(form));
      bool closed = false;
      const std::string raw = c.read_all(40000, &closed);
      login = web::split(raw, closed);
    }
    timed_get("/index.htm", src, page);
    EXPECT_EQ(web::target(login), "index.htm");
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  struct Try {
    const char* name;
    int src;
    bool many;  // twenty wrong passwords before the right one
  } tries[] = {{"after logging out", kTech, false}, {"from a new address", 200, false}, {"twenty wrong first", 201, true}};
  for (const Try& t : tries) {
    SCOPED_TRACE(t.name);
    std::string form;
    if (t.many)
      for (int i = 0; i < 20; ++i) form += ".PASSWORD=wrong" + std::to_string(i) + "&";
    form += ".PASSWORD=abc&.REDIRECT=index.htm";
    web::Reply page;
    const int ms = in_ms(t.src, form, &page);
    printf("%s: %d ms\n", t.name, ms);
    if (t.many) {
      EXPECT_EQ(page.body.substr(0, 8), "password") << page.raw.substr(0, 100);
    } else {
      EXPECT_EQ(page.body.substr(0, 11), "<html>index") << page.raw.substr(0, 100);
      EXPECT_LT(ms, 30000);
    }
  }
  stop = true;
  neighbours.join();
  EXPECT_GT(opened.load(), 40);
  sim.stop();
}

// Guessers at `addresses` addresses from 127.A.0.10 on, two connections each, posting
// wrong passwords to the board as fast as the answers come, until stop.
std::vector<std::thread> guess(int addresses, const std::atomic<bool>& stop, std::atomic<int>& answered) {
  std::vector<std::thread> t;
  for (int k = 0; k < 2 * addresses; ++k)
    t.emplace_back([k, addresses, &stop, &answered] {
      const std::string body = ".PASSWORD=guess" + std::to_string(k) + "&.REDIRECT=index.htm";
      while (!stop) {
        web::Client c(8080, 10 + k % addresses);
        if (!c.ok()) {  // the board is down
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
        // The board may lose its power between the connect and the post.
        if (!c.try_send(web::form_request(body))) continue;
        bool closed = false;
        if (web::target(web::split(c.read_all(15000, &closed), closed)) == "index.htm") ++answered;
      }
    });
  return t;
}

// A browser at src: the page (the password page, within 10 s when not logged in), then
// the login (again while the pace answers it unread) and the page, which is then the page
// itself. Milliseconds until it is in, -1 when not within 30 s.
int browse_in(int src) {
  const auto start = std::chrono::steady_clock::now();
  web::Reply r;
  const int ms = timed_get("/system.htm", src, &r);
  EXPECT_EQ(r.body.substr(0, 8), "password") << src << ": " << r.raw.substr(0, 100);
  EXPECT_LT(ms, 10000) << src << ": the password page";
  const std::string body = ".PASSWORD=abc&.REDIRECT=system.htm";
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    web::Client c(8080, src);
    c.send(web::form_request(body));
    bool closed = false;
    EXPECT_EQ(web::target(web::split(c.read_all(20000, &closed), closed)), "system.htm") << src;
    timed_get("/system.htm", src, &r);
    if (r.body.substr(0, 6) == "system")
      return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  return -1;
}

// While addresses guess the password, two connections each, as fast as they are answered,
// browsers at new addresses in turn each have the password page within 10 s and are in
// within 30 s; where the row says so, the board then loses its power and starts again on
// its root, the guessers go on, and the address that logged in last before it (the last
// browser) is in within 30 s.
struct GuessRow {
  const char* name;
  int guessers;
  std::vector<int> browsers;  // their addresses, 127.A.0.<n>, in turn
  bool power_cycle;
};

void PrintTo(const GuessRow& row, std::ostream* os) { *os << row.name; }

class WebBoardGuessed : public testing::TestWithParam<GuessRow> {};

TEST_P(WebBoardGuessed, NewAddressesGetInAndTheLastOneAfterAPowerCycle) {
  const GuessRow& row = GetParam();
  BoardProcess run("guessers");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put(run, "/home/http/system.htm", "system page");
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, 3));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> guessers = guess(row.guessers, stop, answered);
  std::this_thread::sleep_for(std::chrono::seconds(row.guessers > 10 ? 3 : 2));
  std::string times;
  for (int src : row.browsers) {
    const int ms = browse_in(src);
    EXPECT_GE(ms, 0) << src << " not in";
    EXPECT_LT(ms, 30000);
    times += " " + std::to_string(ms);
  }
  int after = 0;
  if (row.power_cycle) {
    // A power cut: nothing is flushed, and the same root starts again. It is up once it
    // has registered anew (its pages are served from before that), however slow its start.
    const uint64_t registered = kebo.boards()[0].registered_us;
    kill(run.pid(), SIGKILL);
    run.wait_exit(5000);
    run.start();
    ASSERT_TRUE(kebosim::Sim::wait([&] { return kebo.boards()[0].registered_us != registered; }, 60000)) << kebo.list();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    after = browse_in(row.browsers.back());
  }
  stop = true;
  for (auto& t : guessers) t.join();
  printf("in (ms):%s; after the power cycle %d; %d guesses answered\n", times.c_str(), after, answered.load());
  EXPECT_GE(after, 0) << "the last login's address not in after the power cycle";
  EXPECT_LT(after, 30000);
  EXPECT_GT(answered.load(), 100);
  sim.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Guessing, WebBoardGuessed,
    testing::Values(GuessRow{"SixAddressesThreeBrowsersThenAPowerCycle", 6, {200, 201, 202}, true},
                    GuessRow{"FortyAddressesOneBrowser", 40, {200}, false}),
    [](const testing::TestParamInfo<GuessRow>& i) { return std::string(i.param.name); });

// One request of a browser on a connection of its own from 127.A.0.<src>, in a thread of
// its own: how long its answer took from its first ask (waited for up to limit_ms in all),
// and what it was. With `again`, a connection closed with nothing is asked again after
// pause_ms, as a browser's reload does, and asks counts the connections.
struct Fetch {
  int src;
  std::string path;
  int ms = -1;
  int asks = 0;
  web::Reply r;
  std::thread t;
};
std::unique_ptr<Fetch> fetch(int src, const std::string& path, const std::string& request, int limit_ms, bool again = false,
                             int pause_ms = 0) {
  auto f = std::make_unique<Fetch>();
  f->src = src;
  f->path = path;
  f->t = std::thread([f = f.get(), src, request, limit_ms, again, pause_ms] {
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
      return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    std::string raw;
    bool closed = false;
    do {
      if (f->asks++ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      web::Client c(8080, src);
      raw.clear();
      closed = false;
      if (c.ok() && c.try_send(request)) raw = c.read_all(limit_ms - elapsed(), &closed);
    } while (again && raw.empty() && elapsed() < limit_ms);
    f->ms = elapsed();
    f->r = web::split(raw, closed);
  });
  return f;
}
std::unique_ptr<Fetch> get_at(int src, const std::string& path, int limit_ms, bool again = false, int pause_ms = 0) {
  return fetch(src, path, "GET " + path + " HTTP/1.0\r\n\r\n", limit_ms, again, pause_ms);
}

// What a browser's page needs beside it: a style sheet and an image, large enough that a
// cut shows.
const std::string kSheet = [] {
  std::string s;
  for (int i = 0; s.size() < 3000; ++i) s += ".c" + std::to_string(i) + " { color: #" + std::to_string(100000 + i) + "; }\n";
  return s;
}();
const std::string kImage = "GIF89a" + std::string(2000, '\x47');
constexpr int kShortMs = 40000, kWholeMs = 180000, kInMs = 90000;  // the README's bounds

// A browser at a new address, as browsers ask: its page, and the page's style sheet and
// image beside it, at once, each on a connection of its own; once the page (the password
// page) has come, the login (again while the pace answers it unread), and the page with
// its style sheet and image at once again; each asked again while it is closed for room.
// The page and the login post are answered within 40 s of their first ask, and the browser
// is in within 90 s; the style sheets and images it asked for go on into *beside (each
// must come whole within 3 minutes of its first ask). Milliseconds until it is in, -1 when
// not.
int browser_at_once(int src, std::vector<std::unique_ptr<Fetch>>* beside, std::string* times,
                    const std::vector<std::pair<std::string, std::string>>& parts = {{"/style.css", kSheet}, {"/pic.gif", kImage}}) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  int longest = 0, logins = 0;
  const auto load = [&] {
    std::unique_ptr<Fetch> page = get_at(src, "/system.htm", kShortMs + 5000, true);
    for (const auto& part : parts) beside->push_back(get_at(src, part.first, kWholeMs + 5000, true));
    page->t.join();
    const std::string got = page->r.body.substr(0, 8);
    EXPECT_TRUE(got == "password" || got == "system p") << src << ": " << page->r.raw.substr(0, 100);
    EXPECT_LT(page->ms, kShortMs) << src << ": the page";
    longest = std::max(longest, page->ms);
    return got;
  };
  EXPECT_EQ(load(), "password") << src;
  const int password_page = longest;
  bool in = false;
  while (!in && elapsed() < kInMs) {
    std::unique_ptr<Fetch> login =
        fetch(src, "login", web::form_request(".PASSWORD=abc&.REDIRECT=system.htm"), kShortMs + 5000, true);
    login->t.join();
    ++logins;
    EXPECT_EQ(web::target(login->r), "system.htm") << src << ": " << login->r.raw.substr(0, 100);
    EXPECT_LT(login->ms, kShortMs) << src << ": the login post";
    longest = std::max(longest, login->ms);
    in = load() == "system p";
  }
  const int ms = in ? elapsed() : -1;
  *times += " [" + std::to_string(src) + ": password page " + std::to_string(password_page) + " ms, longest page or login " +
            std::to_string(longest) + ", " + std::to_string(logins) + " login(s), in " + std::to_string(ms) + "]";
  EXPECT_GE(ms, 0) << src << " not in";
  EXPECT_LT(ms, kInMs) << src;
  return ms;
}

// Neighbours keep the board's waiting table full, and browsers at new addresses come in
// turn, each asking for its page, style sheet and image at once: whatever else waits, a
// browser's page and login keep their places once taken in, and what it asks beside them
// (closed for room while the table is full of other addresses' first requests) comes
// whole when asked again, within the bounds of the README.
struct FloodRow {
  const char* name;
  std::vector<web::FloodGroup> neighbours;
  int warmup_s;
  std::vector<int> browsers;  // their addresses, 127.A.0.<n>, in turn
  bool plain_only;            // the neighbours connect faster than a sanitizer's board takes
};

void PrintTo(const FloodRow& row, std::ostream* os) { *os << row.name; }

class WebBoardFlooded : public testing::TestWithParam<FloodRow> {};

TEST_P(WebBoardFlooded, BrowsersAtNewAddressesHaveEveryRequestAnswered) {
  const FloodRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  if (row.plain_only) GTEST_SKIP() << "a sanitizer's board takes fewer connections a second than these neighbours make";
#endif
  BoardProcess run("flooded");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put(run, "/home/http/system.htm", "system page");
  put(run, "/home/http/style.css", kSheet);
  put(run, "/home/http/pic.gif", kImage);
  put_greeting_set(run);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, 3));
  web::Flood flood(8080, row.neighbours);
  std::this_thread::sleep_for(std::chrono::seconds(row.warmup_s));
  const long attempts0 = flood.attempts, taken0 = flood.taken;
  const auto t0 = std::chrono::steady_clock::now();
  std::string times;
  int longest = 0, asks = 0;
  // Each browser's page is whole (its style sheets and images come) before the next comes.
  for (int src : row.browsers) {
    std::vector<std::unique_ptr<Fetch>> beside;
    browser_at_once(src, &beside, &times);
    for (const auto& f : beside) {
      f->t.join();
      EXPECT_TRUE(f->r.body == (f->path == "/style.css" ? kSheet : kImage))
          << f->src << " " << f->path << ": " << f->r.raw.size() << " bytes after " << f->ms << " ms, " << f->asks << " asks";
      asks += f->asks;
      EXPECT_LT(f->ms, kWholeMs) << f->src << " " << f->path;
      longest = std::max(longest, f->ms);
    }
  }
  times += "; the longest style sheet or image " + std::to_string(longest) + " ms, " + std::to_string(asks) + " asks for them";
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long attempts = flood.attempts - attempts0, taken = flood.taken - taken0;
  flood.stop();
  printf("%s:%s; the neighbours: %.0f connection attempts a second, %.0f taken a second, %ld answered, %ld given up\n",
         row.name, times.c_str(), static_cast<double>(attempts) / secs, static_cast<double>(taken) / secs,
         flood.answered.load(), flood.given_up.load());
  EXPECT_GT(taken, 0);
  sim.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Room, WebBoardFlooded,
    testing::Values(
        // 200 addresses that keep two connections each, connecting again 2 s after each
        // close (about 120 attempts a second, below what the server takes): a third read the
        // greeting set slowly, a third ask for the password page, a third post wrong
        // passwords.
        FloodRow{"TwoHundredAddressesReconnecting",
                 {{10, 67, 2, web::FloodKind::slow_reader}, {77, 67, 2, web::FloodKind::page}, {144, 66, 2, web::FloodKind::guess}},
                 8, {220, 221}, true},
        // 100 fresh addresses (127.A.9.1 on) that each keep one silent connection.
        FloodRow{"AHundredFreshAddressesSilent", {{255, 100, 1, web::FloodKind::silent, 500}}, 5, {223, 224}, false}),
    [](const testing::TestParamInfo<FloodRow>& i) { return std::string(i.param.name); });

// A trickle of neighbours: 64 addresses each ask once for the 1.4 MB greeting set and read
// it slowly when served, filling the waiting table, and 136 more addresses add one such
// connection each, one every 1.4 s. Two browsers at new addresses each open a page (with a
// password, the password page), style sheet, script and three images at once and ask
// again for what is closed, 3 s later as a reload; without a password another address
// asks for two pages, one after the other. Each address's first request keeps its place against the addresses
// that came after it, and a browser's requests at once keep theirs with it: the pages
// within the README's bounds, and what was asked beside them whole once the addresses that
// came before have had a turn each (the README's figure for this case).
// A page as served, without the carriage returns the server pads a small file with.
std::string unpadded(std::string body) {
  while (!body.empty() && body.back() == '\r') body.pop_back();
  return body;
}

struct TrickleRow {
  const char* name;
  bool password;
  bool plain_only;  // a sanitizer's board serves its slow readers too slowly for the bounds
};

void PrintTo(const TrickleRow& row, std::ostream* os) { *os << row.name; }

class WebBoardTrickled : public testing::TestWithParam<TrickleRow> {};

TEST_P(WebBoardTrickled, BrowsersAndAnotherAddressHaveTheirPagesWhole) {
  const TrickleRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  if (row.plain_only) GTEST_SKIP() << "a sanitizer's board takes longer than the bounds to serve 64 slow readers";
#endif
  BoardProcess run("trickled");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"/style.css", kSheet}, {"/script.js", "var x = 1;\n" + kSheet}, {"/pic1.gif", kImage}, {"/pic2.gif", kImage + "2"}, {"/pic3.gif", kImage + "3"}};
  // What the other address asks, one after the other (three_pages has put them).
  const std::vector<std::pair<std::string, std::string>> pages_of_other = {{"/index.htm", "<html>index</html>"}, {"/form.htm", "form"}};
  put(run, "/home/http/system.htm", "system page");
  for (const auto& [path, body] : parts) put(run, "/home/http" + path, body);
  put_greeting_set(run);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  if (row.password) ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, 3));
  else ASSERT_NO_FATAL_FAILURE(start_registered(run, sim, kebo));
  web::Flood neighbours(8080, {{10, 64, 1, web::FloodKind::slow_reader, 0, 5000, 1},
                               {74, 136, 1, web::FloodKind::slow_reader, 0, 5000, 1, 1430, 2500}});
  std::this_thread::sleep_for(std::chrono::seconds(4));  // the 64 wait, the trickle has begun
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kNeighbour = 223;
  const std::vector<int> browsers = {220, 221};
  std::vector<std::unique_ptr<Fetch>> pages, beside, other;
  std::string times;
  const auto whole = [&](const std::vector<std::unique_ptr<Fetch>>& fs, const char* who, int limit_ms) {
    int longest = 0, asks = 0;
    for (const auto& f : fs) {
      if (f->t.joinable()) f->t.join();
      std::string want = row.password ? "password" : "system page";  // for /system.htm
      for (const auto& list : {parts, pages_of_other})
        for (const auto& [path, body] : list)
          if (path == f->path) want = body;
      EXPECT_EQ(unpadded(f->r.body), want) << who << " " << f->src << " " << f->path << ": " << f->r.raw.size() << " bytes after "
                                            << f->ms << " ms, " << f->asks << " asks";
      EXPECT_LT(f->ms, limit_ms) << who << " " << f->src << " " << f->path;
      longest = std::max(longest, f->ms);
      asks += f->asks;
    }
    times += std::string(" ") + who + ": the longest " + std::to_string(longest) + " ms, " + std::to_string(asks) + " asks;";
  };
  // With a password the page is the password page, and the browsers stay at it; without,
  // another address asks for two pages, one after the other. What is closed is asked again
  // 3 s later, as a reload.
  constexpr int kReloadMs = 3000;
  // What came before the browsers: the 64 and the first of the trickle, each a step on the
  // slots long answers have (all three without a password, two with one).
  const int turns_ms = 66 * 5000 / (row.password ? 2 : 3);
  const int page_ms = row.password ? kShortMs : turns_ms;
  for (int src : browsers) {
    pages.push_back(get_at(src, "/system.htm", page_ms + 5000, true, kReloadMs));
    for (const auto& part : parts) beside.push_back(get_at(src, part.first, turns_ms + 5000, true, kReloadMs));
  }
  std::thread one_after_another;
  if (!row.password)
    one_after_another = std::thread([&] {
      for (const auto& page : pages_of_other) {
        other.push_back(get_at(kNeighbour, page.first, turns_ms + 5000, true, kReloadMs));
        other.back()->t.join();
      }
    });
  whole(pages, "the pages", page_ms);
  whole(beside, "beside them", turns_ms);
  if (one_after_another.joinable()) one_after_another.join();
  whole(other, "the other address's pages", turns_ms);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  neighbours.stop();
  printf("%s:%s in %.0f s; the neighbours: %ld connections taken, %ld greeting sets\n", row.name, times.c_str(), secs,
         neighbours.taken.load(), neighbours.sets.load());
  EXPECT_GT(neighbours.sets.load(), 0);
  sim.stop();
}

INSTANTIATE_TEST_SUITE_P(Trickle, WebBoardTrickled,
                         testing::Values(TrickleRow{"WithAPassword", true, false}, TrickleRow{"WithoutAPassword", false, true}),
                         [](const testing::TestParamInfo<TrickleRow>& i) { return std::string(i.param.name); });

// One neighbour address keeps silent connections open as fast as the board closes them,
// and another keeps the waiting table full of its requests for the 1.4 MB greeting set:
// browsers at new addresses open their connection 50 ms before they send their style
// sheet request, as browsers open connections ahead. The moment the server gives a silent
// newcomer for its first bytes is not the silent address's: each browser's style sheet
// comes whole, within the bound of a request once taken in.
TEST(WebBoard, ABrowsersConnectionOpenedAheadOfItsRequestKeepsItsMoment) {
  BoardProcess run("aside");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put(run, "/home/http/style.css", kSheet);
  put_greeting_set(run);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, 3));
  web::Flood neighbours(8080, {{10, 1, 70, web::FloodKind::slow_reader, 0}, {11, 1, 24, web::FloodKind::silent, 0}});
  std::this_thread::sleep_for(std::chrono::seconds(4));  // the table and the places aside are full
  std::string times;
  for (int src : {220, 221, 222}) {
    const auto start = std::chrono::steady_clock::now();
    std::string raw;
    bool closed = false;
    int lost = 0;  // asks sent within the moment whose connection was closed unanswered
    do {
      web::Client c(8080, src);
      const auto connected = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A busy machine may hold this thread past the moment: such an ask proves nothing.
      const bool in_time = std::chrono::steady_clock::now() - connected < std::chrono::milliseconds(HTTP_ROOM_FIRST_BYTES_MS);
      if (c.try_send("GET /style.css HTTP/1.0\r\n\r\n")) raw = c.read_all(kWholeMs, &closed);
      lost += raw.empty() && in_time;
    } while (raw.empty() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kWholeMs));
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(unpadded(web::split(raw, closed).body), kSheet) << src << ": " << raw.size() << " bytes after " << ms << " ms";
    EXPECT_EQ(lost, 0) << src << ": its connection was closed before its request came";
    times += " " + std::to_string(src) + ": " + std::to_string(ms) + " ms";
  }
  neighbours.stop();
  printf("style sheets:%s; the neighbours: %ld connections taken\n", times.c_str(), neighbours.taken.load());
  EXPECT_GT(neighbours.taken.load(), 40) << "the silent address's connections were not closed as they came";
  sim.stop();
}

// Anonymous clients at 150 addresses ask for user greetings of stations the module does
// not answer (each such query waits the link's 3 s): the logged-in technician's own user
// greeting, of a station the module answers, comes within a step every time.
TEST(WebBoard, TheTechniciansUserGreetingComesWithinAStepUnderAnonymousStationQueries) {
  BoardProcess run("stations");
  ASSERT_NO_FATAL_FAILURE(three_pages(run));
  put(run, stored::ug(21, 33, 2), std::string(500, '\x22'));
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  std::atomic<bool> answer{true};
  answer_stations_as_33(kebo, answer, "2013");
  ASSERT_NO_FATAL_FAILURE(start_with_password(run, sim, kebo, 3));
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::vector<std::thread> anon;
  // Each client asks again at once once answered or closed, but not more than twice a second:
  // sixty attempts a second in all, well below what the server takes (its bounds hold below
  // that rate; faster, the kernel drops attempts, the technician's among them, before the
  // server sees them, and a slow build of the board takes fewer).
  for (int k = 0; k < 30; ++k)
    anon.emplace_back([k, &stop, &asked] {
      for (int i = 0; !stop; ++i) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        const int src = 10 + (k * 5 + i % 5);  // 150 addresses, 127.A.0.10 on
        {
          web::Client c(8080, src);
          if (c.ok()) {
            c.send("GET /" + std::to_string(3000 + src) + "_1_ug.wav HTTP/1.0\r\n\r\n");
            c.read_all(4000);
            ++asked;
          }
        }
        std::this_thread::sleep_until(next);
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string times;
  int longest = 0;
  for (int i = 0; i < 4; ++i) {
    web::Reply r;
    const int ms = timed_get("/2013_2_ug.wav", 3, &r);
    EXPECT_EQ(r.body.size(), 558u) << r.raw.substr(0, 100);
    longest = std::max(longest, ms);
    times += " " + std::to_string(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  stop = true;
  for (auto& t : anon) t.join();
  printf("the technician's user greeting (ms):%s; %d anonymous queries\n", times.c_str(), asked.load());
  EXPECT_LT(longest, 5000) << times;
  sim.stop();
}

// The module's system time, two years and some hours behind the machine's: the board's
// console tells the new time, the status page says when the system came up by it, and the
// machine's clock does not move.
TEST(WebBoard, TheModulesSystemTimeSetsTheBoardsClockAndTheUpTime) {
  BoardProcess run("uptime");
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  put(run, "/home/http/index.htm", "<html>up [$$SYSUPTIME$$]</html>");

  kebosim::KeboOptions opt;
  opt.time_shift_s = -(2 * 365 + 40) * 86400 - 5 * 3600 - 7 * 60;
  std::mutex m;
  std::string sent;  // "YYYY-mm-dd HH:MM:SS" as the simulator sent it
  opt.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    if (line.rfind("system time ", 0) == 0) sent = line.substr(12, 19);
  };
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, opt);
  ASSERT_EQ(sim.start({}), 0);
  const time_t machine_before = time(nullptr);
  const timespec steady_before = [] { timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t; }();
  run.with_terminal();
  run.start();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !kebo.boards().empty() && kebo.boards()[0].registered; }, 30000)) << kebo.list();
  ASSERT_TRUE(kebosim::Sim::wait([&] { std::lock_guard<std::mutex> lock(m); return !sent.empty(); }, 5000));

  struct tm tm{};
  ASSERT_NE(strptime(sent.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << sent;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  char when[64];
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  snprintf(when, sizeof when, "%02d:%02d:%02d, %s %d(%s) %d", tm.tm_hour, tm.tm_min, tm.tm_sec, kMonths[tm.tm_mon],
           tm.tm_mday, kDays[(tm.tm_wday + 6) % 7], tm.tm_year + 1900);
  char ct[32];
  EXPECT_TRUE(run.shows(std::string("current time is ") + ctime_r(&t, ct))) << run.terminal();

  web::Reply r = curl("/index.htm");
  EXPECT_NE(r.body.find(std::string("up [") + when + "]"), std::string::npos) << r.body.substr(0, 80) << " / " << when;

  // The machine's clock went on as the steady clock did.
  timespec steady_after;
  clock_gettime(CLOCK_MONOTONIC, &steady_after);
  const long machine_moved = static_cast<long>(time(nullptr) - machine_before);
  const long steady_moved = static_cast<long>(steady_after.tv_sec - steady_before.tv_sec);
  EXPECT_LE(std::labs(machine_moved - steady_moved), 2L);
  sim.stop();
}

}  // namespace
