// How many connection attempts a second the running board's web server takes, measured by
// hand (not a test of the suite): the built board on a fresh root with a web password and
// the 1.4 MB greeting set, 200 neighbours' addresses (a third read the greeting set slowly,
// which has the server build it for each of them, a third ask for the password page, a
// third post wrong passwords), new connections opened at a given rate from them in turn.
// First the time to the first bytes of the greeting set, alone (what one build holds the
// server's pass). For each rate it prints the attempts made and the connections the server took (it
// answered or closed them) a second, and those whose handshake the kernel still held after
// 60 s; the server takes them all up to the rate it can, and beyond it the kernel drops the
// rest (their senders try again 1, 3, 7 s later). Then the same neighbours with two
// connections each, connecting again 2 s after each close (the board's room test) and at
// once.
//
//   build/tests/web/web_rate [--gtest_filter=...]      (NOLB_RATES="60 120 200" to choose)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/web/web_flood.h"
#include "tests/web/web_support.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

void put(const BoardProcess& run, const std::string& path, const std::string& data) {
  const std::string p = run.root() + path;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

TEST(WebRate, ConnectionsTheServerTakesASecond) {
  std::vector<int> rates = {60, 100, 120, 150, 200, 300};
  if (const char* r = getenv("NOLB_RATES")) {
    rates.clear();
    std::istringstream in(r);
    for (int x; in >> x;) rates.push_back(x);
  }
  BoardProcess run("web-rate");
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  put(run, "/home/http/index.htm", "<html>index</html>");
  put(run, "/home/http/password.htm", "password");
  put(run, "/home/http/form.htm", "form");
  for (int n = 1; n <= 3; ++n) put(run, stored::sys(1, n), std::string(480000, static_cast<char>(n)));
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  run.start();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !kebo.boards().empty() && kebo.boards()[0].registered; }, 30000));
  web::curl("/form.htm", 3, "NEWPASSWORD=abc&REDIRECT=index.htm");
  ASSERT_EQ(web::target(web::curl("/form.htm", 3, ".PASSWORD=abc")), "index.htm");

  // What one greeting set costs the server: its first bytes after the request, alone.
  std::string builds;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    web::Client c(8080, 4);
    c.send("GET /SGTYPE1.rom HTTP/1.0\r\n\r\n");
    char b[512];
    const ssize_t got = recv(c.fd(), b, sizeof b, 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    builds += " " + std::to_string(got > 0 ? ms : -1);
  }
  printf("the greeting set's first bytes, alone (ms):%s\n", builds.c_str());
  const std::vector<web::FloodGroup> mix = {{10, 67, 1, web::FloodKind::slow_reader},
                                            {77, 67, 1, web::FloodKind::page},
                                            {144, 66, 1, web::FloodKind::guess}};
  constexpr int kSecs = 10;
  printf("offered/s  attempts/s  taken/s  answered  sets built  given up\n");
  for (int rate : rates) {
    web::Flood flood(8080, mix, rate);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the table fills, the slow readers hold their slots
    const long a0 = flood.attempts, t0 = flood.taken, n0 = flood.answered, s0 = flood.sets;
    std::this_thread::sleep_for(std::chrono::seconds(kSecs));
    const long a = flood.attempts - a0, t = flood.taken - t0, n = flood.answered - n0, b = flood.sets - s0;
    flood.stop();
    printf("%9d  %10.1f  %7.1f  %8ld  %10ld  %8ld\n", rate, static_cast<double>(a) / kSecs, static_cast<double>(t) / kSecs, n,
           b, flood.given_up.load());
    fflush(stdout);
    // What the board still holds of this rate ends before the next.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  // The flood of the board's room test (two connections at each address, again 2 s after
  // each close), and the same connecting again at once: what the server takes then.
  for (int gap : {2000, 0}) {
    std::vector<web::FloodGroup> kept = mix;
    for (web::FloodGroup& g : kept) {
      g.per = 2;
      g.gap_ms = gap;
    }
    web::Flood flood(8080, kept);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long a0 = flood.attempts, t0 = flood.taken, s0 = flood.sets;
    std::this_thread::sleep_for(std::chrono::seconds(kSecs));
    const long a = flood.attempts - a0, t = flood.taken - t0, b = flood.sets - s0;
    flood.stop();
    printf("200 addresses x 2, again %d ms after each close: %.1f attempts/s, %.1f taken/s, %ld sets built, %ld given up\n", gap,
           static_cast<double>(a) / kSecs, static_cast<double>(t) / kSecs, b, flood.given_up.load());
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  sim.stop();
}

}  // namespace
