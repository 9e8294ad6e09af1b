// The running board speaks: the built program on a fresh root whose factory slot 1 is a
// marker set, registered by the main control module's simulator, answers play-prompt
// commands with the play end after the list has played, and with the failure pair for a
// prompt it lacks or a slot without prompts, in the set of each slot's "prompt.ver"; the
// silent set answers nothing. (What was played is read back from the
// stream in-process, test_ppt_player; here the events.) Every wait is bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"
#include "tools/markers/markers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The events after the first `from` messages, each as its code and its body without the
// slot element (0x48) that the link puts first.
std::vector<Bytes> events(const kebosim::Sim& sim, size_t from) {
  std::vector<Bytes> out;
  const auto m = sim.messages();
  for (size_t i = from; i < m.size(); ++i) {
    const uint8_t code = m[i].code();
    if (code != 0xA4 && code != 0xA6) continue;
    auto b = m[i].body();
    if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
    Bytes e{code};
    e.insert(e.end(), b.begin(), b.end());
    out.push_back(e);
  }
  return out;
}

Bytes ev(uint8_t code, uint16_t n) { return {code, 17, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

}  // namespace

TEST(PptBoard, PlayPromptCommandsOfTheRunningBoard) {
  BoardProcess board;
  const fs::path slot1 = board.root() + "/mnt/nand1/ppt/1";
  put(slot1 / "prompt.ver", "QV01.00001");
  put(slot1 / "codec.info", "CODEC_ULAW");
  for (uint16_t n : {93, 105, 126, 131, 255}) {
    const std::vector<uint8_t> m = markers::make(n);
    put(slot1 / (std::to_string(n) + ".ppt"), std::string(m.begin(), m.end()));
  }
  // Slots 2-6 in other sets; slot 6 is the silent one. Only slots 1-3 have factory copies:
  // the others are placed as an upload leaves them.
  const struct {
    const char* ver;
    std::vector<uint16_t> prompts;
  } sets[] = {
      {"CN01.00001", {131, 104, 87, 225, 107, 93, 226}},
      {"GM01.00001", {309, 322, 403, 86}},
      {"JP01.00001", {113, 19, 136}},
      {"CS01.00001", {104, 85, 201, 89, 203}},
      {"DR01.00001", {131, 93, 105, 126}},
  };
  for (int s = 0; s < 5; ++s) {
    const fs::path dir = board.root() + (s + 2 <= 3 ? "/mnt/nand1/ppt/" : "/mnt/nand1/msg/") + std::to_string(s + 2);
    put(dir / "prompt.ver", sets[s].ver);
    put(dir / "codec.info", s % 2 ? "CODEC_ALAW" : "CODEC_ULAW");
    for (uint16_t n : sets[s].prompts) {
      const std::vector<uint8_t> m = markers::make(n);
      put(dir / (std::to_string(n) + ".ppt"), std::string(m.begin(), m.end()));
    }
  }
  board.start();
  ASSERT_EQ(host_start(board.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000))
      << kebo.list();
  const uint32_t id = kebo.boards()[0].callids[2];

  struct Case {
    const char* what;
    Bytes body;
    std::vector<Bytes> want;
  } cases[] = {
      {"the time, nine thirty", {0, 131, 9, 30, 1}, {ev(0xA4, 131)}},
      {"a prompt of the phrase missing", {0, 131, 10, 30, 1}, {ev(0xA6, 131), ev(0xA4, 131)}},
      {"slot 7: no prompts", {0, 7, 7}, {ev(0xA6, 7), ev(0xA4, 7)}},
      {"the whole slot", {0, 241}, {ev(0xA4, 241)}},
      {"Chinese 23:59", {0, 131, 23, 59, 2}, {ev(0xA4, 131)}},
      {"German slots 1 and 2", {1, 53, 1, 2, 3}, {ev(0xA4, 309)}},
      {"Japanese 1100 new", {0, 19, 4, 0x4C, 0, 0, 4}, {ev(0xA4, 19)}},
      {"Russian 21:05", {0, 131, 21, 5, 5}, {ev(0xA4, 131)}},
      {"the silent set", {0, 131, 9, 30, 6}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t seen = sim.messages().size();
    sim.send_command(0xA0, k.body, id);
    // Gaps between prompts wait for the channel's refill slot: up to 800 ms each.
    EXPECT_TRUE(kebosim::Sim::wait([&] { return events(sim, seen).size() >= k.want.size(); }, 20000));
    usleep(200000);  // nothing more follows
    EXPECT_EQ(events(sim, seen), k.want);
  }
  sim.stop();
}
