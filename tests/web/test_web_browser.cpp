// The board managed from a browser: the built program on a fresh root with its own page
// set, registered with the main control module's simulator (which answers station 2013's
// query with 37), driven by headless Chromium (browser.py). The stored keys, the removed
// and the uploaded greetings, the greeting-state events and what the firmware container
// (packed here by rompack) installed are checked here, with the tests' own readers.
// Also over curl: a station query that gets no answer, and the restart form.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/web/web_support.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

void put(const BoardProcess& run, const std::string& path, const std::string& data) {
  const std::string p = run.root() + path;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// A new root as the run script makes it: port 8080 and the board's own pages.
void new_root(const BoardProcess& run) {
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ASSERT_EQ(ConfigCommit(), 0);
  const std::string cmd = std::string(NOLB_BOARDPAGES_BIN) + " --root " + run.root() + " " + NOLB_PAGE_SET;
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(run.root() + "/home/http/index.htm"));
}

// The greeting-state body of the last event 0x21 for a type, without the slot element.
std::vector<uint8_t> greeting_state(const kebosim::Sim& sim, uint8_t type) {
  std::vector<uint8_t> last;
  for (const kebosim::Message& m : sim.messages()) {
    if (m.code() != 0x21) continue;
    auto b = m.body();
    if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
    if (b.size() >= 33 && b[0] == type) last.assign(b.begin(), b.begin() + 33);
  }
  return last;
}

TEST(WebBrowser, ManagesTheBoard) {
  BoardProcess run;
  new_root(run);
  put(run, "/fault_log.txt",
      "=== Fault Time : first\nPC is at 00000001\n=== Fault Time : second\r\nPC is at 00000002\r\n"
      "=== Fault Time : third\nPC is at 00000003\n");
  for (unsigned n = 1; n <= 3; ++n) put(run, stored::sys(1, n), std::string(800, '\x55'));
  put(run, stored::ug(21, 37), std::string(800, '\x55'));
  put(run, stored::ug(21, 37, 3), std::string(800, '\x55'));
  // The container the browser installs: an application ROM and a file for /etc.
  const std::string src = run.root() + ".src";
  std::string app(30000, '\0');
  for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<char>(i * 7 + i / 251);
  std::filesystem::create_directories(src);
  std::ofstream(src + "/app", std::ios::binary) << app;
  std::ofstream(src + "/browser.conf", std::ios::binary) << "from=browser\n";
  const std::string container = src + "/QV55Vbrowser.rom";
  ASSERT_EQ(system(("/usr/bin/python3 " NOLB_SOURCE_DIR "/tools/rompack/rompack.py rom " + container + " 5:1::=" + src +
                    "/app 6:0::=" + src + "/browser.conf >/dev/null")
                       .c_str()),
            0);

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  kebo.set_station("2013", 37);
  ASSERT_EQ(sim.start({}), 0);
  run.start();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !kebo.boards().empty() && kebo.boards()[0].registered; }, 30000)) << kebo.list();

  const std::string shot = std::string(NOLB_ARTIFACTS) + "/web-index.png";
  std::filesystem::create_directories(NOLB_ARTIFACTS);
  std::filesystem::remove(shot);
  const std::string cmd =
      "/usr/bin/python3 " NOLB_BROWSER_PY " http://" + web::loop_addr(2) + ":8080 " + shot + " " + container + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("browser: done"), std::string::npos) << out;
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);

  EXPECT_EQ(run.stored("IF0DHCP"), "DHCP");
  EXPECT_EQ(run.stored("BTENABLE"), "YES");
  EXPECT_EQ(run.stored("PHBCLASS_RTP"), "PHB_AF");
  EXPECT_EQ(run.stored("PHBAF_RTP"), "101110");
  EXPECT_EQ(run.stored("$PWVAL"), std::to_string(crc_kermit(reinterpret_cast<const uint8_t*>("nolb-9"), 6)));
  EXPECT_FALSE(std::filesystem::exists(run.root() + stored::sys(1, 1)));
  EXPECT_FALSE(std::filesystem::exists(run.root() + stored::sys(1, 2)));
  EXPECT_TRUE(std::filesystem::exists(run.root() + stored::sys(1, 3)));
  // The Kebo heard that type 1 now holds greeting 3 alone.
  // The registration's state of the type came first: the deletes' comes after it.
  std::vector<uint8_t> want(33, 0);
  want[0] = 1;
  want[2] = 0x08;
  EXPECT_TRUE(kebosim::Sim::wait([&] { return greeting_state(sim, 1) == want; }, 5000));
  // The uploaded greeting: type 2, number 12, the voice as sent (mu-law onto a mu-law board).
  EXPECT_EQ(std::filesystem::file_size(run.root() + stored::sys(2, 12)), 3000u);
  EXPECT_TRUE(kebosim::Sim::wait(
      [&] {
        const std::vector<uint8_t> state = greeting_state(sim, 2);
        return !state.empty() && state[1] == 0x10;
      },
      5000));
  // The container: its application in the slot that does not run, named for the next
  // start, and its file in /etc; the image itself is gone.
  EXPECT_EQ(run.read("/etc/autoload"), "/home/http/_main_app2.rom");
  EXPECT_TRUE(run.read("/home/http/_main_app2.rom") == app);
  EXPECT_EQ(run.read("/etc/browser.conf"), "from=browser\n");
  EXPECT_FALSE(std::filesystem::exists(run.root() + "/home/QV55Vbrowser.rom"));
  std::filesystem::remove_all(src);
  sim.stop();
}

TEST(WebBrowser, SilentStationAndRestartOverCurl) {
  BoardProcess run;
  new_root(run);
  run.start(10);  // no main control module: the station query gets no answer
  web::Reply r;
  for (int i = 0; i < 100 && r.raw.empty(); ++i) {
    r = web::curl("/index.htm");
    if (r.raw.empty()) usleep(100000);
  }
  ASSERT_NE(r.body.find("Board status"), std::string::npos) << r.raw.substr(0, 300);

  EXPECT_EQ(web::target(web::curl("/form.htm", 2, "UGNUM=2013")), "ug_ind_down.htm");
  const auto t0 = std::chrono::steady_clock::now();
  r = web::curl("/ug_ind_down.htm");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(r.body.find("INVALID NUMBER"), std::string::npos) << r.body;
  EXPECT_LT(ms, 2500);  // 3 s of the board's time at ten times the speed

  run.read(".log");
  web::curl("/form.htm", 2, "RESET=1&REDIRECT=index.htm");
  EXPECT_EQ(run.wait_exit(10000), HOST_REBOOT_EXIT);
  EXPECT_EQ(run.stored("UPGRADE"), "NO");
}

}  // namespace
