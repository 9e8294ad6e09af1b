// The running board joins the system: the built program on a fresh root, its clock 20
// times faster, against the main control module's simulator playing the Kebo. It
// registers and is polled; when the Kebo falls silent it stores its reset cause and
// reboots, and started again on the same root it registers with that cause; every code of
// the dispatcher's table reaches its handler. The board's log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebo_voice.h"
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

  // The silence (some 70 poll intervals) skipped its polls rather than keeping them for a
  // burst when it ends: none went out during it (one may have been on its way as it began).
  const unsigned silenced = kebo.boards()[0].polls_sent;
  EXPECT_LE(silenced - polled, 1u) << kebo.list();

  // Started again, as the run command would: it reports the cause's first digit.
  sim.set_silent(false);
  const auto resumed = std::chrono::steady_clock::now();
  run.start(kRate);
  ASSERT_TRUE(registered(2, 1)) << kebo.list();
  EXPECT_EQ(kebo.boards()[0].reset_cause, 3);
  EXPECT_EQ(run.stored("RESETCAUSE"), "NO");

  // Around the restart the polls went at their interval, however long the board took to
  // come back (a loaded machine), not in a burst. Then polling goes on at its interval and
  // the board answers each poll.
  const kebosim::BoardInfo back = kebo.boards()[0];
  const auto took = std::chrono::steady_clock::now() - resumed;
  const auto intervals = static_cast<unsigned>(took / std::chrono::milliseconds(opt.poll_ms));
  EXPECT_LE(back.polls_sent - silenced, intervals + 2) << kebo.list();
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

// Every code of the dispatcher's table from the simulator to the running board (a Dru800
// system, so that its own codes run too), each with what shows that its handler ran: an
// answer event, a file or a stored key on the root, a command recorded by the DSP emulator
// or the host, a line of the board's console or log. The two codes that are only looked at
// and left (0x2E, 0x49), and the sender address kept in memory (0xAE), show no more than
// the acknowledgement.
TEST(BoardJoin, EveryCodeOfTheDispatcherTableReachesItsHandler) {
  setenv("NOLB_PANEL", "1", 1);  // the LEDs' changes in the board's log
  BoardProcess run;
  run.start(1);
  unsetenv("NOLB_PANEL");
  UartReader uart(run.root() + "/dev/ttyS0");
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, kebosim::dru_system());
  ASSERT_EQ(sim.start({}), 0);
  ASSERT_TRUE(kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000))
      << kebo.list();
  dspemu::Emu& dsp = run.dsp();
  using Bytes = std::vector<uint8_t>;
  const auto file = [&](const char* path) { return run.root() + path; };
  auto put = [&](const char* path, const std::string& text) {
    std::ofstream(file(path), std::ios::binary) << text;
  };
  const std::string header = stored::bytes(vm_message_header{});

  // Where each command's effects begin.
  size_t msgs = 0, uart_at = 0, log_at = 0;
  auto event = [&](uint8_t code) {
    return [&, code] {
      const auto m = sim.messages();
      for (size_t i = msgs; i < m.size(); ++i)
        if (m[i].code() == code) return true;
      return false;
    };
  };
  auto printed = [&](const char* text) { return [&, text] { return uart.text().find(text, uart_at) != std::string::npos; }; };
  auto logged = [&](const char* text) { return [&, text] { return run.log().find(text, log_at) != std::string::npos; }; };
  auto exists = [&](const char* path, bool want) { return [&, path, want] { return std::filesystem::exists(file(path)) == want; }; };
  auto stored = [&](const char* key, const char* value) { return [&, key, value] { return run.stored(key) == value; }; };
  auto dsp_got = [&](uint16_t fc) {
    return [&, fc] {
      for (const auto& r : dsp.records())
        if (r.dir == dspemu::Dir::in)
          for (const auto& sl : r.frame.slots)
            if (sl.fcode == fc) return true;
      return false;
    };
  };
  auto acknowledged = [&] { return sim.pending() == 0; };
  auto both = [](std::function<bool()> a, std::function<bool()> b) { return [a, b] { return a() && b(); }; };
  const Bytes mac{0x01, 6, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
  Bytes answer;  // a registration answer for channel 0-7, as the Kebo gives it
  for (uint8_t ch = 0; ch < 8; ++ch) {
    const uint32_t id = kebo.boards()[0].callids[ch];
    answer.insert(answer.end(), {ch, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)});
  }
  answer.insert(answer.begin(), {3, 40});
  answer.insert(answer.begin(), mac.begin(), mac.end());
  answer.insert(answer.end(), {18, 2, 0x82, 0xFF, 43, 2, 0, 1, 112, 1, 9, 36, 4, 10, 1, 1, 1});

  struct Case {
    uint8_t code;
    Bytes body;
    std::function<bool()> effect;
    std::function<void()> before = {};
    unsigned hold_ms = 0;  // a pause after it, for what must run a while (a recording)
    unsigned wait_ms = 60000;
  } cases[] = {
      {0x00, {}, event(0x00)},
      {0x02, {1, 0, 2, 1}, event(0x02)},
      {0x04, {1, 1}, logged("LED status:ON  mem:ON  rec:ON  play:ON")},
      {0x07, {0x7F, 3, 0x5B, 1, 0}, event(0x01)},
      {0x0A, {35, 6, 0xAA, 0xBB, 0xCC, 0, 1, 2}, printed("macaddr[aabbcc000102]")},
      {0x1D, {}, event(0x1D)},
      {0x1F, answer, event(0x00)},  // the status that follows an answer
      {0x21, {}, both(event(0x21), event(0x28))},
      {0x22, {1, 0, 5, 0}, event(0x22)},
      // Deleting every user message walks some 500000 names in the main loop: its end is
      // waited for, under a sanitizer on a loaded machine a minute or more.
      {0x24, {}, both(exists(stored::usr(21, 40), false), printed("all user messages : deleted (")),
       [&] { put(stored::usr(21, 40), header + "v"); }, 0, 180000},
      {0x27, {}, event(0x27)},
      {0x29, {37, 4, '2', '0', '1', '3', 38, 2, 0, 37}, printed("g_iPhysicalNum : 0025")},
      {0x2E, {2, 1, 0}, acknowledged},
      {0x30,
       {},
       both(event(0x30), [&] { return run.read("/host/commands.log").find("mount -t vfat") != std::string::npos; })},
      {0x42, {}, dsp_got(0x8005)},
      {0x43, {}, dsp_got(0x0011)},
      {0x49, {26, 1, 0}, acknowledged},
      {0x59, {1, 0, 12}, event(0xA6)},  // no message 12
      {0x5B, {}, printed("[vvm_sock_close] ch[3]")},
      {0x61, {2, 0, 0, 5}, dsp_got(0x8005)},  // mode 2: the voice path
      {0xA0, {1, 0, 10, 0, 1}, event(0xA6)},  // no prompt 10 in slot 1
      // Message 6 recorded for 4 s, played and stopped; pause and the moves find nothing playing.
      {0xA1, {1, 0, 6, 0}, dsp_got(0x9400), {}, 4000},
      {0xA2,
       {1, 0, 6, 0},
       both(event(0xA2),
            [&] { return std::filesystem::file_size(file(stored::usr(21, 6))) > stored::kHeader + 8000; })},
      {0xA3, {1, 0, 6, 1}, printed("[VSF] play cmd : file=[" + stored::usr(21, 6) + "]")},
      {0xA4, {1, 0, 6, 1}, event(0xA4)},
      {0xB3, {1}, printed("--> pause cmd ignored, channel is not in Play mode")},
      {0xB4, {1}, printed("--> rewind cmd ignored, channel is not in Play mode")},
      {0xB5, {1}, printed("--> fast forward cmd ignored, channel is not in Play mode")},
      {0xA5, {1, 0, 6, 0}, both(event(0xA5), exists(stored::usr(21, 6), false))},
      {0xA7, {1, 0, 2, 1}, event(0xA6)},  // no music on hold
      {0xA8, {1, 0, 7, 0}, dsp_got(0x9400), {}, 1000},
      {0xA9, {1, 0, 7, 0}, both(event(0xA2), exists(stored::pre(21, 7), true))},
      {0xAA, {1, 0, 2, 1}, event(0xA8)},
      {0xAB, {0, 0, 0, 1}, event(0x28)},
      {0xAC,
       {1, 0, 5, 3, 4, 'A', 'n', 'n', 0},
       [&] { return run.read(stored::usr(21, 5)).find("Ann") != std::string::npos; },
       [&] { put(stored::usr(21, 5), header + "voice"); }},
      {0xAD, {1, 0, 5, 8, 4, 192, 0, 2, 25, 0x18, 2, 0x09, 0xDD, 9, 3, 'a', '@', 'b'}, logged("192.0.2.25")},
      {0xAE, {0x11, 3, 'a', '@', 'b'}, acknowledged},
      {0xAF, {}, both(event(0x21), exists(stored::sys(1, 5), false)), [&] { put(stored::sys(1, 5), "g"); }},
      {0xB0, {}, both(exists(stored::usr(21, 41), false), printed("all user messages : deleted (")),
       [&] { put(stored::usr(21, 41), header + "v"); }, 0, 180000},
      {0xB1, {1, 0, 2, 1}, event(0x28)},
      {0xB6, {1}, logged("CMD_DELETE_MSG_NOACK(0xB6 CMD) not implemented yet")},
      {0xB7, {7, 0, 8, 0}, dsp_got(0x9400), {}, 1000},
      {0xB8, {7, 0, 8, 0}, both(event(0xA2), exists(stored::cdn(21, 8), true))},
      {0xB9, {7, 0, 8, 0}, printed("8.cdn")},
      {0xBA, {7, 0, 8, 0}, event(0xA4)},
      {0xBB, {7, 0, 8, 0}, both(event(0xA5), exists(stored::cdn(21, 8), false))},
      {0xBC, {1, 0, 0, 0, 1, 0}, printed("random access (FF), 1.0 sec")},
      {0x08, {4, 1, 2, 6, 1, 9}, stored("UPGR_METHOD", "FTP")},
      // The Kebo restarted (its MAC as 0x0A gave it, a new reset count): the board asks again.
      {0x1E, {35, 6, 0xAA, 0xBB, 0xCC, 0, 1, 2, 43, 2, 0, 9}, event(0x1F)},
      {0x01, {mac.begin(), mac.end()}, [&] { return run.wait_exit(100) == HOST_REBOOT_EXIT; }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int(c.code));
    if (c.before) c.before();
    msgs = sim.messages().size();
    uart_at = uart.text().size();
    log_at = run.log().size();
    dsp.clear_records();
    sim.send_command(c.code, c.body, kebo.boards()[0].callids[3]);
    if (c.hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
    EXPECT_TRUE(kebosim::Sim::wait(c.effect, c.wait_ms)) << uart.text().substr(uart_at);
  }
  EXPECT_NE(run.read("/host/reboot.log").find("reset_gw"), std::string::npos);
  sim.stop();
}
