// The running board's storage and prompt sets: the built program on a fresh root with
// factory prompt sets placed by hand and free space injected through the host layer,
// registered by the main control module's simulator. The slots are filled once; the status
// message carries them; the memory, memory-full and channel-state commands get their
// answers; the memory-full LED follows; a second start leaves the slots as they are. Every
// wait is bounded; the board's log must hold no sanitizer report. (The console's start-up
// lines are checked in-process: a terminal that lags behind a loaded machine may lose some.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The body of the n-th message (from 1) with the code among the messages from `from` on,
// without the slot element (0x48) that the link puts first; waited for. Counted, not the
// first after a command: under load the answer to the registration's command 0x21 may
// come after the answer to a later command of another code.
bool answer(const kebosim::Sim& sim, uint8_t code, size_t from, Bytes* body, int n = 1) {
  return kebosim::Sim::wait(
      [&] {
        const auto m = sim.messages();
        int seen = 0;
        for (size_t i = from; i < m.size(); ++i) {
          if (m[i].code() != code || ++seen < n) continue;
          auto b = m[i].body();
          if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
          body->assign(b.begin(), b.end());
          return true;
        }
        return false;
      },
      10000);
}

// The messages from `from` on, one line each: code, then body bytes in hex; for a failure.
std::string since(const kebosim::Sim& sim, size_t from) {
  std::string out;
  const auto m = sim.messages();
  for (size_t i = from; i < m.size(); ++i) {
    char b[32];
    snprintf(b, sizeof b, "%zu #%u %02x:", i, static_cast<unsigned>(m[i].h.seq), m[i].code());
    out += b;
    for (const uint8_t c : m[i].body()) {
      snprintf(b, sizeof b, " %02x", c);
      out += b;
    }
    out += "\n";
  }
  return out;
}

// The memory-full LED as the last front-panel line of the log shows it.
bool memfull_lit(const std::string& log) {
  const size_t at = log.rfind("host: LED ");
  return at != std::string::npos && log.compare(log.find("mem:", at), 6, "mem:ON") == 0;
}

// The value of element `tag` in a link body, or empty.
Bytes element(const Bytes& body, uint8_t tag) {
  for (size_t i = 0; i < body.size();) {
    if (body[i] > 127) {
      ++i;
      continue;
    }
    if (i + 2 > body.size()) break;
    const size_t len = body[i + 1];
    if (body[i] == tag && i + 2 + len <= body.size()) return Bytes(body.begin() + i + 2, body.begin() + i + 2 + len);
    i += 2 + len;
  }
  return {};
}

}  // namespace

TEST(StorageE2e, SlotsFreeSpaceAndTheMemoryCommandsOfTheRunningBoard) {
  BoardProcess run("storage");
  run.set_env("NOLB_PANEL", "1");
  // Factory sets placed by hand on a fresh root; 200 MB free on each user partition.
  const auto ppt = [&](int s, const char* f) { return stored::factory(s) + "/" + f; };
  run.put(ppt(1, "prompt.ver"), "AS01.01234");
  run.put(ppt(1, "codec.info"), "CODEC_ALAW");
  run.put(ppt(1, "1.ppt"), std::string(800, '\xD5'));
  run.put(ppt(2, "prompt.ver"), "PN02.05678");
  run.put(ppt(2, "10.ppt"), std::string(10, '\xD5'));
  run.put(ppt(3, "prompt.ver"), "SL03.09012");
  run.put(ppt(3, "314.ppt"), "prompt 314");
  const auto free_space = [&](long long user_kb) {
    std::string d = stored::diskfree({{1, 2032 + 10 * 1024, 2032 + 20 * 1024}});
    for (const char* p : {stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32)})
      d += std::string(p) + " " + std::to_string(user_kb) + " 1048576\n";
    run.put("/host/diskfree", d);
  };
  free_space(200 * 1024);

  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);  // a Dru system
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000))
      << kebo.list();

  // The factory copies and the 314 copy.
  EXPECT_EQ(run.read(stored::ppt(1, 1)), std::string(800, '\xD5'));
  EXPECT_EQ(run.read(stored::ppt(3, 250)), "prompt 314");
  EXPECT_TRUE(fs::is_directory(run.path(stored::ppt_slot(6))));

  // The status message reports each slot: version characters 0, 1, 6-9 and the calling code.
  Bytes status;
  ASSERT_TRUE(answer(sim, 0x00, 0, &status));
  const Bytes slots = element(status, 15);
  ASSERT_EQ(slots.size(), 48u);
  EXPECT_EQ(Bytes(slots.begin(), slots.begin() + 24),
            (Bytes{'A', 'S', '1', '2', '3', '4', 0x61, 0xFF, 'P', 'N', '5', '6', '7', '8', 0x67, 0x5F,
                   'S', 'L', '9', '0', '1', '2', 0x41, 0xFF}));
  EXPECT_EQ(Bytes(slots.begin() + 24, slots.begin() + 32), (Bytes{'N', 'O', '-', 'P', 'P', 'T', 0xFF, 0xFF}));

  // Command 39: free and total user megabytes, less the reserve (4 x 200 MB - 100 MB).
  const uint32_t id0 = kebo.boards()[0].callids[0];
  size_t seen = sim.messages().size();
  sim.send_command(0x27, {}, id0);
  Bytes mem;
  ASSERT_TRUE(answer(sim, 0x27, seen, &mem));
  EXPECT_EQ(mem, (Bytes{1, 2, 0x02, 0xBC, 2, 2, 0x0C, 0x80}));

  // Command 33 with room: not full. Then the partitions fill up: full, and the LED lights.
  // Each command 33 is answered by one event 40, the registration's the first.
  Bytes full;
  ASSERT_TRUE(answer(sim, 0x28, 0, &full, 1)) << since(sim, 0);
  sim.send_command(0x21, {}, id0);
  ASSERT_TRUE(answer(sim, 0x28, 0, &full, 2)) << since(sim, 0);
  EXPECT_EQ(full, Bytes{0}) << since(sim, 0);
  EXPECT_FALSE(memfull_lit(run.log()));
  free_space(25000);
  sim.send_command(0x21, {}, id0);
  ASSERT_TRUE(answer(sim, 0x28, 0, &full, 3)) << since(sim, 0);
  EXPECT_EQ(full, Bytes{1}) << since(sim, 0);
  EXPECT_TRUE(kebosim::Sim::wait([&] { return memfull_lit(run.log()); }, 5000));

  // Command 2: every channel idle here, so each is answered 1.
  seen = sim.messages().size();
  sim.send_command(0x02, Bytes{1, 2, 3, 1, 1, 1, 1, 1}, id0);
  Bytes states;
  ASSERT_TRUE(answer(sim, 0x02, seen, &states));
  EXPECT_EQ(states, Bytes(8, 1));
  sim.stop();

  // A second start finds the slots there and leaves them.
  run.stop();
  fs::remove(run.path(stored::ppt(1, 1)));
  run.start();
  // The link starts after the prompt folders: its line in the log shows they were checked.
  const auto started = [&] {
    const std::string l = run.log();
    const size_t first = l.find("VEXIL protocol ::");
    return first != std::string::npos && l.find("VEXIL protocol ::", first + 1) != std::string::npos;
  };
  ASSERT_TRUE(kebosim::Sim::wait(started, 20000));
  EXPECT_FALSE(fs::exists(run.path(stored::ppt(1, 1))));
}
