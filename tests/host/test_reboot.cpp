// A reboot ends the process with the reboot code and leaves its reason on the root.
#include <gtest/gtest.h>

#include "platform/board.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

TEST(HostReboot, EndsWithTheRebootCodeAndSaysWhy) {
  test_root();
  EXPECT_EXIT(host_reboot("lost polling"), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reboot \\(lost polling\\)");
  EXPECT_NE(test_read("/host/reboot.log").find("reboot: lost polling"), std::string::npos);
}

TEST(HostReboot, ResetGwRebootsThroughTheHook) {
  test_root();
  EXPECT_EXIT(reset_gw(), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
}
