// The running board manages its store for the main control module's simulator: greeting
// state, file exists, single, greeting-set and station deletes, header changes plain and
// enciphered, and the Dru system's greeting delete; on a Ko system the delete of all user
// messages only asks for a format at the next boot. The console's endless play feeds
// channel 0. The built program on a fresh root with files placed by hand; every wait is
// bounded; the board's log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stored message: callee station text, memo, a date, and some voice.
std::string message(const char* callee, const char* memo = "empty") {
  vm_message_header h = stored::blank_header(memo);
  memcpy(h.callee_str, callee, strlen(callee));
  h.rec_day = 12, h.rec_month = 5, h.rec_year = 25, h.rec_wday = 1;
  h.rec_hour = 9, h.rec_min = 30, h.rec_sec = 45, h.msg_status = 0x40;
  return stored::bytes(h) + std::string(1600, '\x55');
}

// The bodies of the messages with one of the codes after the first `from`, slot element
// stripped, in order.
std::vector<std::pair<uint8_t, Bytes>> events(const kebosim::Sim& sim, size_t from, std::initializer_list<uint8_t> codes) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  const auto m = sim.messages();
  for (size_t i = from; i < m.size(); ++i) {
    if (std::find(codes.begin(), codes.end(), m[i].code()) == codes.end()) continue;
    auto b = m[i].body();
    if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
    out.emplace_back(m[i].code(), Bytes(b.begin(), b.end()));
  }
  return out;
}

// Sends a command and waits until `n` answers with the codes came.
std::vector<std::pair<uint8_t, Bytes>> ask(kebosim::Sim& sim, uint32_t id, uint8_t code, const Bytes& body, size_t n,
                                           std::initializer_list<uint8_t> codes) {
  const size_t from = sim.messages().size();
  sim.send_command(code, body, id);
  kebosim::Sim::wait([&] { return events(sim, from, codes).size() >= n; }, 15000);
  return events(sim, from, codes);
}

bool crypt_mode(kebosim::Sim& sim, uint32_t id, uint8_t mode) {
  return ask(sim, id, 0x07, Bytes{127, 3, 0x5B, 1, mode}, 1, {0x01}).size() == 1;
}

const std::string kRoom = stored::diskfree(
    {{1, 50000, 60000}, {21, 900000, 1000000}, {22, 900000, 1000000}, {31, 900000, 1000000}, {32, 900000, 1000000}});

}  // namespace

TEST(MsgMgmtE2e, TheMainControlModuleManagesTheStoreOfADruBoard) {
  BoardProcess run("msgmgmt");
  run.with_terminal();
  run.put("/host/diskfree", kRoom);
  for (const char* g : {stored::sys(1, 1), stored::sys(1, 16), stored::sys(1, 202),
                        stored::sys(4, 3)})
    run.put(g, "greeting");
  run.put(stored::usr(21, 5), message("300", stored::pre(22, 5)));
  run.put(stored::pre(22, 5), std::string(800, '\x55'));
  for (int st = 100; st <= 103; ++st)
    run.put(stored::usr(22, st - 90), message(std::to_string(st).c_str()));
  run.put(stored::usr(21, 8), message("400", stored::pre(21, 8)));
  run.put(stored::ug(31, 4, 3), "greeting");

  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000))
      << kebo.list();
  const uint32_t id = kebo.boards()[0].callids[0];
  // The registration's own 33 is answered first.
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !events(sim, 0, {0x28}).empty(); }, 10000));

  // 33: one bitmap per set, then memory full.
  auto e = ask(sim, id, 0x21, {}, 7, {0x21, 0x28});
  ASSERT_EQ(e.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(e[i].first, 0x21);
  EXPECT_EQ(e[6], (std::pair<uint8_t, Bytes>{0x28, {0}}));
  Bytes set1(33, 0);
  set1[0] = 1, set1[2] = 0x02, set1[4] = 0x01, set1[25] = 0x04;
  EXPECT_EQ(e[0].second, set1);

  // 34: type x 16 + found.
  e = ask(sim, id, 0x22, {1, 0, 5, 0}, 1, {0x22});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].second, Bytes{0x11});

  // 165: the message and its preamble, 165 then 40; a missing one 166.
  e = ask(sim, id, 0xA5, {1, 0, 5, 0}, 2, {0xA5, 0xA6, 0x28});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], (std::pair<uint8_t, Bytes>{0xA5, {1, 0, 5}}));
  EXPECT_EQ(e[1].first, 0x28);
  EXPECT_FALSE(run.has(stored::usr(21, 5)));
  EXPECT_FALSE(run.has(stored::pre(22, 5)));
  e = ask(sim, id, 0xA5, {1, 0, 5, 0}, 1, {0xA5, 0xA6});
  EXPECT_EQ(e.at(0), (std::pair<uint8_t, Bytes>{0xA6, {1, 0, 5}}));

  // 177 for stations 100 and 103: the messages of 100-102 go.
  e = ask(sim, id, 0xB1, {21, 2, 0, 100, 22, 2, 0, 103}, 1, {0x28});
  EXPECT_EQ(e.size(), 1u);
  for (int n : {10, 11, 12}) EXPECT_FALSE(run.has(stored::usr(22, n))) << n;
  EXPECT_TRUE(run.has(stored::usr(22, 13)));

  // 172 on a plain header, then on an enciphered one (read back once deciphered).
  const Bytes change = {1, 0, 13, 1, 6, 0x01, 0xF4, 0, 0, 0x05, 0x00, 3, 4, 'E', 'v', 'e', 0, 16, 1, 7};
  sim.send_command(0xAC, change, id);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return run.read(stored::usr(22, 13)).substr(0, 3) == "500"; }, 10000));
  vm_message_header h = stored::header_in(run.read(stored::usr(22, 13)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.cli_info), 4), std::string("Eve\0", 4));
  EXPECT_EQ(h.msg_status, 7);
  // No date element: the reset channel record's.
  EXPECT_EQ(h.rec_day + h.rec_month + h.rec_year + h.rec_wday + h.rec_hour + h.rec_min + h.rec_sec, 0);
  ASSERT_TRUE(crypt_mode(sim, id, 1));
  ASSERT_EQ(stored::header_in(run.read(stored::usr(21, 8))).crypt, 1);
  Bytes change8 = change;
  change8[2] = 8;
  sim.send_command(0xAC, change8, id);
  ASSERT_TRUE(crypt_mode(sim, id, 0));  // after the change: commands run in order
  const std::string file = run.read(stored::usr(21, 8));
  h = stored::header_in(file);
  EXPECT_EQ(std::string(h.callee_str, 4), std::string("500\0", 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.cli_info), 4), std::string("Eve\0", 4));
  EXPECT_STREQ(h.preamble_memo, stored::pre(21, 8));  // memo kept
  EXPECT_EQ(h.crypt, 0);
  EXPECT_EQ(h.msg_status, 7);
  EXPECT_EQ(stored::voice_in(file), std::string(1600, '\x55'));

  // 187 on the Dru system: greeting 4 of set 3.
  e = ask(sim, id, 0xBB, {6, 0, 4, 3}, 1, {0xA5, 0xA6});
  EXPECT_EQ(e.at(0), (std::pair<uint8_t, Bytes>{0xA5, {6, 0, 4}}));
  EXPECT_FALSE(run.has(stored::ug(31, 4, 3)));

  // 175: every greeting set, reported as events 33.
  e = ask(sim, id, 0xAF, {}, 6, {0x21});
  EXPECT_EQ(e.size(), 6u);
  EXPECT_FALSE(run.has(stored::sys(1, 16)));
  EXPECT_FALSE(run.has(stored::sys(4, 3)));

  // The console's endless play: two fake commands to channel 0, three times.
  run.type("k");
  ASSERT_TRUE(run.shows("Enter Password: "));
  run.type("vexil\r");
  ASSERT_TRUE(run.shows("main> "));
  run.type("endless 3\r");
  ASSERT_TRUE(run.shows("--------- endless cnt=1 ")) << run.terminal();
  const std::string t = run.terminal();
  for (const char* fed : {"FAKE_C> ", "--------- endless cnt=3 ", "--------- endless cnt=2 "})
    EXPECT_NE(t.find(fed), std::string::npos) << fed;
  run.type("x\r");
  sim.stop();
}

TEST(MsgMgmtE2e, DeletingAllUserMessagesOnAKoSystemAsksForAFormat) {
  BoardProcess run("msgmgmt");
  run.with_terminal();
  run.put("/host/diskfree", kRoom);
  run.put(stored::usr(21, 1), message("100"));
  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::KeboOptions ko;
  ko.system = 7;
  kebosim::Kebo kebo(sim, ko);
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000))
      << kebo.list();
  sim.send_command(0x24, {}, kebo.boards()[0].callids[0]);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return run.read("/host/bootenv").find("format=start") != std::string::npos; },
                                 10000));
  // The watchdog is switched on again after the delete's own switch-off.
  EXPECT_TRUE(run.shows(" all user msg delete CMD, system=Ko \r\n"));
  const size_t at = run.terminal().find(" all user msg delete CMD");
  EXPECT_TRUE(kebosim::Sim::wait([&] { return run.terminal().find("watchdog_enable", at) != std::string::npos; }, 5000))
      << run.terminal();
  EXPECT_TRUE(run.has(stored::usr(21, 1)));
  sim.stop();
}
