// The first voice road with the running board: the built program on a fresh root,
// registered by the main control module's simulator as a Ko or a Dru system, records a
// message and plays it back by command. Until the board's DSP side reaches the emulator,
// no voice flows: the message is its header, and the road is checked up to there (the
// voice itself is compared in-process, test_record.cpp). Memory full at the command
// answers 162 and 167 and keeps the older file. Every wait is bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tools/kebosim/kebo_voice.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Bytes event(const kebosim::RecordPlay& r, uint8_t code) {
  for (const auto& e : r.events)
    if (e.code == code) return e.body;
  return {};
}

void run_road(bool dru) {
  BoardProcess run;
  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, dru ? kebosim::dru_system() : kebosim::ko_system());
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; },
                                 30000))
      << kebo.list();
  const uint32_t ch1 = kebo.boards()[0].callids[1];

  kebosim::RecordInfo info;
  info.callee_station = 101;
  info.callee_bcd = 0x101;
  info.caller_station = 200;
  info.caller_id = "Ann";
  info.day = 12, info.month = 12, info.year = 26, info.hour = 20, info.minute = 30, info.second = 40;
  const kebosim::RecordPlay r = kebosim::record_and_play(sim, ch1, 17, info, 300, 10000);
  ASSERT_TRUE(r.recorded);
  EXPECT_EQ(event(r, 0xA2), dru ? (Bytes{1, 0, 17, 0, 0, 0, 0, 0}) : (Bytes{1, 0, 17}));  // 132 bytes
  const std::string file = slurp(run.root() + "/mnt/nand21/17.usr");
  ASSERT_GE(file.size(), 132u);
  EXPECT_EQ((file.size() - 132) % 160, 0u);
  EXPECT_STREQ(file.c_str(), "101");                 // callee text
  EXPECT_STREQ(file.c_str() + 20, "Ann");            // caller id
  EXPECT_STREQ(file.c_str() + 44, "empty");          // memo
  EXPECT_EQ(file[114], 0);                           // plain
  EXPECT_EQ(file[124], 12);
  ASSERT_TRUE(r.played);
  EXPECT_EQ(event(r, 0xA4), (Bytes{1, 0, 17}));
  const double voice_s = static_cast<double>(file.size() - 132) / 8000;
  EXPECT_LT(static_cast<double>(r.events.back().t_us - r.play_us) / 1e6, voice_s + 0.85 + 2.0);

  // Memory full at the command: 162, 167 {1, number, 3}; message 17 stays.
  std::ofstream(run.root() + "/host/diskfree")
      << "/mnt/nand21 1000 400000\n/mnt/nand22 1000 400000\n/mnt/nand31 1000 400000\n/mnt/nand32 1000 400000\n";
  const size_t before = sim.messages().size();
  const Bytes rec = {1, 0, 17, 0};
  sim.send_command(0xA1, rec, ch1);
  ASSERT_TRUE(kebosim::Sim::wait(
      [&] {
        const auto m = sim.messages();
        for (size_t i = before; i < m.size(); ++i)
          if (m[i].code() == 0xA7) return true;
        return false;
      },
      10000));
  std::vector<Bytes> got;
  const auto m = sim.messages();
  for (size_t i = before; i < m.size(); ++i)
    if (m[i].code() == 0xA2 || m[i].code() == 0xA7) got.emplace_back(m[i].body().end() - 4, m[i].body().end());
  ASSERT_EQ(got.size(), 2u);  // 162, then 167
  EXPECT_EQ(got[1], (Bytes{1, 0, 17, 3}));
  EXPECT_EQ(slurp(run.root() + "/mnt/nand21/17.usr"), file);
  sim.stop();
}

TEST(RecordRoad, KoMuLaw) { run_road(false); }
TEST(RecordRoad, DruALaw) { run_road(true); }

}  // namespace
