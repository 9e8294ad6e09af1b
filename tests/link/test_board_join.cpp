// The running board joins the system: the built program on a fresh root, its clock 20
// times faster, against the main control module's simulator playing the Kebo. It
// registers and is polled; when the Kebo falls silent it stores its reset cause and
// reboots, and started again on the same root it registers with that cause. The board's
// log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

constexpr int kRate = 20;  // 13999 ticks of 10 ms pass in 7 s

// A terminal on the board's UART that keeps reading everything it sends.
class UartReader {
 public:
  explicit UartReader(const std::string& link) : fd_(open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << link;
    thread_ = std::thread([this] {
      char buf[1024];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          usleep(10000);  // the board has gone: its end of the cable hangs up
          continue;
        }
        std::lock_guard<std::mutex> lock(m_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~UartReader() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(m_);
    return text_;
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string text_;
  std::thread thread_;
};

std::vector<uint8_t> codes(const kebosim::Sim& sim) {
  std::vector<uint8_t> c;
  for (const kebosim::Message& m : sim.messages()) c.push_back(m.code());
  return c;
}

}  // namespace

TEST(BoardJoin, RegistersIsPolledAndRebootsWhenTheKeboFallsSilent) {
  BoardProcess run;
  run.start(kRate);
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
  const unsigned polled = kebo.boards()[0].polls_sent;
  sim.set_silent(true);
  EXPECT_EQ(run.wait_exit(60000), HOST_REBOOT_EXIT);
  EXPECT_EQ(run.stored("RESETCAUSE"), "33");
  EXPECT_NE(run.read("/host/reboot.log").find("reset_gw"), std::string::npos);

  // Started again, as the run command would: it reports the cause's first digit.
  sim.set_silent(false);
  run.start(kRate);
  ASSERT_TRUE(registered(2, 1)) << kebo.list();
  EXPECT_EQ(kebo.boards()[0].reset_cause, 3);
  EXPECT_EQ(run.stored("RESETCAUSE"), "NO");

  // The silence (some 70 poll intervals) skipped its polls rather than sending them in a
  // burst: only the few around the board's restart went out. Then polling goes on at its
  // interval and the board answers each poll.
  const kebosim::BoardInfo back = kebo.boards()[0];
  EXPECT_LE(back.polls_sent - polled, 20u) << kebo.list();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return kebo.boards()[0].poll_answers >= back.poll_answers + 3; }, 10000));
  const kebosim::BoardInfo b = kebo.boards()[0];
  EXPECT_LE(b.polls_sent - back.polls_sent, b.poll_answers - back.poll_answers + 1) << kebo.list();
  sim.stop();
}

TEST(BoardJoin, ARestartCommandRebootsAndItsLastLinesReachTheConsole) {
  BoardProcess run;
  run.start(1);  // the console's own pace: its monitor idles 5 ms between drains
  UartReader uart(run.root() + "/dev/ttyS0");
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; },
                                 30000))
      << kebo.list();

  // Restart (0x01) naming the board's own MAC: it reboots at once.
  const uint8_t mac[] = {0x01, 6, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
  sim.send_command(0x01, mac, kebo.boards()[0].callids[0]);
  EXPECT_EQ(run.wait_exit(30000), HOST_REBOOT_EXIT);
  sim.stop();
  // What it printed last, right before the process ended, reached the terminal.
  const std::string seen = uart.text();
  EXPECT_NE(seen.find("--- restart cmd, valid MAC"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" reset ..."), std::string::npos) << seen;
  EXPECT_NE(seen.find(" RB_AUTOBOOT"), std::string::npos) << seen;
}

// The main control module's voice connect and disconnect reach the board's DSP: the
// connection created (its command blocks and feature the first time), its defaults, the
// gain, voice on; then voice and idle mode, the disable and the destroy.
TEST(BoardJoin, AVoiceConnectAndDisconnectReachTheDsp) {
  BoardProcess run;
  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, kebosim::KeboOptions{});  // nation 0x1FFF
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return kebo.boards().size() == 1 && kebo.boards()[0].registered; }, 30000))
      << kebo.list();
  dspemu::Emu& dsp = run.dsp();
  auto cmds = [&] {
    std::vector<dspemu::Slot> c;
    for (const auto& r : dsp.records())
      if (r.dir == dspemu::Dir::in) c.insert(c.end(), r.frame.slots.begin(), r.frame.slots.end());
    return c;
  };
  auto last_is = [&](uint16_t fc) {
    return dspemu::Emu::wait([&] { const auto c = cmds(); return !c.empty() && c.back().fcode == fc; }, 10000);
  };
  dsp.clear_records();
  const uint32_t callid = kebo.boards()[0].callids[2];
  sim.send_command(0x42, {}, callid);
  ASSERT_TRUE(last_is(0x8000));
  std::vector<uint16_t> codes;
  for (const auto& s : cmds()) codes.push_back(s.fcode);
  const std::vector<uint16_t> connect = {0x010A, 0x0013, 0x0010, 0x8001, 0x8000, 0x8006, 0x8090,
                                         0x8005, 0x805B, 0x8002, 0x8092, 0x8005, 0x8000};
  EXPECT_EQ(codes, connect);
  const auto c = cmds();
  ASSERT_EQ(c.size(), connect.size());
  EXPECT_EQ(c[11].params.size(), 3u);  // the receive and transmit gain the registration set
  ASSERT_GE(c[12].params.size(), 3u);
  EXPECT_EQ(c[12].params[1], 1);
  EXPECT_EQ(c[12].params[2], 0x0080);  // the simulator's nation is the mu-law one

  dsp.clear_records();
  sim.send_command(0x43, {}, callid);
  ASSERT_TRUE(last_is(0x0011));
  const auto d = cmds();
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(d[d.size() - 3].fcode, 0x8001);
  EXPECT_EQ(d[d.size() - 2].fcode, 0x8000);
  EXPECT_EQ(d[d.size() - 2].params.at(1), 0);  // mode 0
  EXPECT_EQ(dsp.channels(), std::vector<uint16_t>{});
  sim.stop();
}
