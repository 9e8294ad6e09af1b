// Board devices through the host's misc driver: LEDs (active-low), the mute mask, the
// watchdog, the registration cadence and the board-kind check at start.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/support/test_root.h"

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

TEST(BoardStart, KindZeroRenamesTheBoardToPelt) {
  test_root();
  test_write("/host/hardware", "board_kind=0\n");
  _InitGpio();
  EXPECT_EQ(g_oboard_type, 0);
  EXPECT_STREQ(g_ascUtilName, "PELT");
  char v[64];
  ASSERT_EQ(host_bootenv_get("board_name", v, sizeof v), 0);
  EXPECT_STREQ(v, "pelt");
  EXPECT_EQ(host_misc_panel().led_bits, 0x07);  // the LED test ends with play lit
}

TEST(BoardStart, UnknownKindWritesNothing) {
  test_root();
  test_write("/host/hardware", "board_kind=5\n");
  const std::string before = test_read("/host/bootenv");
  _InitGpio();
  EXPECT_EQ(g_oboard_type, 5);
  EXPECT_EQ(test_read("/host/bootenv"), before);
}

TEST(BoardStart, AVoiceMailBoardNamedPeltReboots) {
  test_root();
  host_bootenv_set("board_name", "pelt");
  EXPECT_EXIT(_InitGpio(), testing::ExitedWithCode(HOST_REBOOT_EXIT), "");
}
