// The running board joins the system: the built program on a fresh root, its clock 20
// times faster, against the main control module's simulator playing the Kebo. It
// registers and is polled; when the Kebo falls silent it stores its reset cause and
// reboots, and started again on the same root it registers with that cause. The board's
// log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

constexpr int kRate = 20;  // 13999 ticks of 10 ms pass in 7 s

std::vector<uint8_t> codes(const kebosim::Sim& sim) {
  std::vector<uint8_t> c;
  for (const kebosim::Message& m : sim.messages()) c.push_back(m.code());
  return c;
}

}  // namespace

TEST(BoardJoin, RegistersIsPolledAndRebootsWhenTheKeboFallsSilent) {
  BoardProcess run(kRate);
  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::KeboOptions opt;
  opt.poll_ms = 100;  // 2 s of the board's clock
  kebosim::Kebo kebo(sim, opt);
  ASSERT_EQ(sim.start({}), 0);

  // The request, the answer, the status, the registration command, the polls.
  auto registered = [&](unsigned requests, unsigned answers) {
    return kebosim::Sim::wait(
        [&] {
          const auto b = kebo.boards();
          return b.size() == 1 && b[0].registered && b[0].requests >= requests && b[0].poll_answers >= answers;
        },
        30000);
  };
  ASSERT_TRUE(registered(1, 3)) << kebo.list();
  // A slow board (a sanitizer build) may ask twice before the answer is taken.
  const auto c = codes(sim);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0], 0x1F);
  const auto status = std::find(c.begin(), c.end(), 0x00);
  ASSERT_NE(status, c.end());
  EXPECT_TRUE(std::all_of(c.begin(), status, [](uint8_t code) { return code == 0x1F; }));
  const kebosim::Message req = sim.messages()[0];
  EXPECT_EQ(kebosim::callid_of(req.payload), 0xFEFEFEFEu);
  EXPECT_EQ(req.body().size(), 4u + 74u);  // the slot element and the request
  EXPECT_EQ(kebo.boards()[0].reset_cause, 0);
  EXPECT_EQ(kebo.boards()[0].slot, 3);
  bool sent_21 = false;
  for (const kebosim::Record& r : sim.records())
    sent_21 |= r.dir == kebosim::Dir::out && r.bytes.size() > kebosim::kHeaderSize + 6 && r.bytes[kebosim::kHeaderSize + 6] == 0x21;
  EXPECT_TRUE(sent_21);
  EXPECT_NE(kebo.list().find(": registered,"), std::string::npos) << kebo.list();

  // Silence: 13999 ticks after the last poll the board stores "33" and reboots.
  sim.set_silent(true);
  EXPECT_EQ(run.wait_exit(60000), HOST_REBOOT_EXIT);
  EXPECT_EQ(run.stored("RESETCAUSE"), "33");
  EXPECT_NE(run.read("/host/reboot.log").find("reset_gw"), std::string::npos);

  // Started again, as the run command would: it reports the cause's first digit.
  sim.set_silent(false);
  run.start();
  ASSERT_TRUE(registered(2, 1)) << kebo.list();
  EXPECT_EQ(kebo.boards()[0].reset_cause, 3);
  EXPECT_EQ(run.stored("RESETCAUSE"), "NO");
  sim.stop();
}
