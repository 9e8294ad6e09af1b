// Board devices through the host's misc driver: LEDs (active-low), the mute mask, the
// watchdog, the registration cadence and the board-kind check at start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu.h"

namespace {

int bound(int function) {
  int fd = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
  host_dev_ioctl(fd, static_cast<unsigned long>(function), nullptr);
  return fd;
}

class Board : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    fd_led = bound(MISC_LED);
    fd_wdog = bound(MISC_WATCHDOG);
    fd_mute = bound(MISC_PROMPT_MUTE);
  }
};

}  // namespace

TEST_F(Board, LedsAreActiveLow) {
  WriteLED(LED_ALL, 0);
  EXPECT_EQ(host_misc_panel().led_bits, 0x0F);  // all dark
  WriteLED(LED_STATUS, 1);
  EXPECT_EQ(host_misc_panel().led_bits, 0x0E);  // only status lit
}

TEST_F(Board, MuteMaskIgnoresChannelsBeyondItsWidth) {
  write_prompt_start(3, 1);
  EXPECT_EQ(host_misc_panel().mute_bits, 0x08);
  const uint32_t writes = host_misc_panel().led_writes;
  write_prompt_start(40, 1);  // writes the unchanged mask
  EXPECT_EQ(host_misc_panel().mute_bits, 0x08);
  write_prompt_start(3, 0);
  EXPECT_EQ(host_misc_panel().mute_bits, 0x00);
  EXPECT_EQ(host_misc_panel().led_writes, writes);
}

TEST_F(Board, WatchdogPulsesOnlyWhileEnabled) {
  g_watchdog = 0;
  watchdog_pulse(1);
  EXPECT_EQ(host_misc_panel().wdog_writes, 0u);
  watchdog_enable();
  for (int i = 0; i < 5; ++i) watchdog_pulse(1);
  watchdog_disable();
  host_misc_panel_t p = host_misc_panel();
  EXPECT_EQ(p.wdog_pulses, 5u);
  EXPECT_EQ(p.wdog_writes, 1u + 10u + 1u);  // enable, five pulses, disable
}

TEST_F(Board, UnregisteredCadenceWalksOneLitLedAndRestarts) {
  g_bset_callid = 0;
  struct Step {
    int tick;
    uint8_t leds;  // active-low
  } steps[] = {{1, 0x0E}, {25, 0x0E}, {26, 0x0D}, {51, 0x07}, {76, 0x0B}, {100, 0x0B}};
  WriteLED(LED_ALL, 0);
  int tick = 0;
  for (const auto& s : steps) {
    while (tick < s.tick) {
      s1_led_control();
      ++tick;
    }
    EXPECT_EQ(host_misc_panel().led_bits, s.leds) << "tick " << s.tick;
  }
  const uint32_t writes = host_misc_panel().led_writes;
  s1_led_control();  // tick 101 writes nothing and restarts the cycle
  EXPECT_EQ(host_misc_panel().led_writes, writes);
  EXPECT_EQ(reg_flash_count, 0);
}

TEST(BoardStart, KindZeroAndAFailedKindReadRenameTheBoardToPelt) {
  // A failed read counts as kind 0: the board names itself "pelt", and the boot loader
  // renames it on a voice-mail board.
  for (const char* kind : {"0", "-1"}) {
    SCOPED_TRACE(kind);
    test_root();
    test_write("/host/hardware", std::string("board_kind=") + kind + "\n");
    _InitGpio();
    EXPECT_EQ(g_oboard_type, 0);
    EXPECT_STREQ(g_ascUtilName, "PELT");
    char v[64];
    ASSERT_EQ(host_bootenv_get("board_name", v, sizeof v), 0);
    EXPECT_STREQ(v, "pelt");
    EXPECT_EQ(host_misc_panel().led_bits, 0x07);  // the LED test ends with play lit
  }
}

TEST(BoardStart, AnUnknownKindWritesNothing) {
  test_root();
  const std::string before = test_read("/host/bootenv");
  test_write("/host/hardware", "board_kind=5\n");
  _InitGpio();
  EXPECT_EQ(g_oboard_type, 5);
  EXPECT_EQ(test_read("/host/bootenv"), before);
}

namespace {
// A test clock that notes the LEDs at every sleep: what a person watching sees, and how long.
struct Seen {
  uint8_t leds;
  uint64_t usec;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;
uint64_t g_now = 1'700'000'000'000'000ull;
const host_clock_ops kWatchingClock{[] { return g_now; }, [](uint64_t us) {
                                      g_seen.push_back({host_misc_panel().led_bits, us});
                                      g_now += us;
                                    }};
}  // namespace

TEST_F(Board, TheLedTestWalksDarkThenLitThenFlashes) {
  led_bits = 0;
  host_set_clock(&kWatchingClock);
  StartLedTest();
  host_set_clock(nullptr);
  const std::vector<Seen> expected = {
      {0x01, 100000}, {0x03, 100000}, {0x07, 100000}, {0x0F, 100000},  // dark one by one
      {0x0E, 100000}, {0x0C, 100000}, {0x08, 100000}, {0x00, 100000},  // lit one by one
      {0x0F, 200000}, {0x00, 200000}, {0x0F, 200000}, {0x07, 300000},  // flashes, play lit
  };
  EXPECT_EQ(g_seen, expected);
}

TEST_F(Board, RegisteredBlinkAndFlashRequestCadences) {
  g_bset_callid = 1;
  g_bset_cadence = 1;
  WriteLED(LED_ALL, 1);
  s1_led_control();  // entering the registered state: all dark, then the blink starts
  EXPECT_EQ(stop_reg_flash, 1);
  EXPECT_EQ(host_misc_panel().led_bits, 0x0E);
  for (int t = 2; t <= 26; ++t) s1_led_control();
  EXPECT_EQ(host_misc_panel().led_bits, 0x0F);  // tick 26: status dark
  for (int t = 27; t <= 50; ++t) s1_led_control();
  uint32_t writes = host_misc_panel().led_writes;
  s1_led_control();  // tick 51 restarts the blink without a write
  EXPECT_EQ(host_misc_panel().led_writes, writes);

  // The main control module's flash request: all lit 25 ticks, all dark 25 ticks.
  req_led_flash = 1;
  led_once_flag = 1;
  writes = host_misc_panel().led_writes;
  s1_led_control();  // the blink pauses during a request
  EXPECT_EQ(host_misc_panel().led_writes, writes);
  timed_led_service();
  EXPECT_EQ(host_misc_panel().led_bits, 0x00);
  for (int t = 2; t <= 26; ++t) timed_led_service();
  EXPECT_EQ(host_misc_panel().led_bits, 0x0F);
  req_led_flash = 0;
  WriteLED(LED_STATUS, 1);
  timed_led_service();  // the request ended: all dark once
  EXPECT_EQ(host_misc_panel().led_bits, 0x0F);
  EXPECT_EQ(led_once_flag, 0);
  writes = host_misc_panel().led_writes;
  timed_led_service();
  EXPECT_EQ(host_misc_panel().led_writes, writes);
}

TEST_F(Board, LedAndMuteUpdatesFromSeveralThreadsAreNotLost) {
  led_bits = 0;
  mute_bits = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      const u8 bit = static_cast<u8>(1u << t);
      for (int i = 0; i < 2000; ++i) {
        WriteLED(bit, static_cast<u8>(i & 1));
        write_prompt_start(static_cast<u8>(t), static_cast<u8>(~i & 1));
      }
      WriteLED(bit, 0);
      write_prompt_start(static_cast<u8>(t + 4), 1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(led_bits.load(), 0x0Fu);
  EXPECT_EQ(mute_bits.load(), 0xF0u);
  // The driver was given the latest images last.
  EXPECT_EQ(host_misc_panel().led_bits, 0x0F);
  EXPECT_EQ(host_misc_panel().mute_bits, 0xF0);
}

// The running board, as a person with NOLB_PANEL=1 watches it: the LED test, the walking
// light of an unregistered board, and the watchdog pulses of the main loop.
TEST(BoardRun, TheLedsAndTheWatchdogCanBeWatched) {
  test_root();
  std::string root = std::string(NOLB_TEST_TMP) + "/run-XXXXXX";
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  const std::string err = root + ".stderr";
  dspemu::Emu dsp;  // the board's DSP, up before the board
  dspemu::Options o;
  o.root = root;
  o.max_records = 200;
  ASSERT_EQ(dsp.start(o), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(e, 2);
    setenv("NOLB_PANEL", "1", 1);
    execl(NOLB_BOARD_BIN, NOLB_BOARD_BIN, "--root", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The LED test takes 1.9 s; the walking light then moves every 250 ms. Wait for the
  // 200th watchdog pulse (2 s of main loop), 15 s at most.
  std::string text;
  for (int i = 0; i < 150 && text.find("watchdog pulses 200") == std::string::npos; ++i) {
    usleep(100000);
    std::ifstream f(err);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  dsp.stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::remove(err, ec);

  std::vector<std::string> leds;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("host: LED ", 0) == 0) leds.push_back(l.substr(10));
  auto state = [](bool s, bool m, bool r, bool p) {
    auto on = [](bool lit) { return lit ? "ON " : "off"; };
    return std::string("status:") + on(s) + " mem:" + on(m) + " rec:" + on(r) + " play:" + on(p);
  };
  const std::vector<std::string> led_test = {
      state(0, 1, 1, 1), state(0, 0, 1, 1), state(0, 0, 0, 1), state(0, 0, 0, 0),
      state(1, 0, 0, 0), state(1, 1, 0, 0), state(1, 1, 1, 0), state(1, 1, 1, 1),
      state(0, 0, 0, 0), state(1, 1, 1, 1), state(0, 0, 0, 0), state(0, 0, 0, 1),
  };
  // Then the walk, from the test's end state (play lit): status, memory full, play, record
  // lit in turn; from the second cycle on one LED at a time.
  ASSERT_GE(leds.size(), led_test.size() + 3) << text;
  EXPECT_EQ(std::vector<std::string>(leds.begin(), leds.begin() + 12), led_test);
  EXPECT_EQ(leds[12], state(1, 0, 0, 1));  // tick 1: status lit
  EXPECT_EQ(leds[13], state(0, 0, 0, 1));  // tick 26: status dark, then memory full lit
  EXPECT_EQ(leds[14], state(0, 1, 0, 1));
  const auto record_alone = std::find(leds.begin() + 15, leds.end(), state(0, 0, 1, 0));  // tick 76
  EXPECT_NE(record_alone, leds.end());
  if (record_alone != leds.end()) {
    EXPECT_NE(std::find(record_alone, leds.end(), state(1, 0, 0, 0)), leds.end());  // tick 102
  }
  EXPECT_NE(text.find("host: watchdog pulses 1\n"), std::string::npos);
  EXPECT_NE(text.find("host: watchdog pulses 200\n"), std::string::npos);
}

TEST(BoardStart, AVoiceMailBoardNamedPeltReboots) {
  test_root();
  host_bootenv_set("board_name", "pelt");
  EXPECT_EXIT(_InitGpio(), testing::ExitedWithCode(HOST_REBOOT_EXIT), "");
}
