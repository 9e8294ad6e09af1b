// The logging front-end before and after the console registers its print channel: start-up
// lines must not be lost before the console exists, nor doubled on standard output after.
#include <gtest/gtest.h>

#include <string>

#include "console/lineif.h"
#include "platform/mtlog.h"
#include "tests/support/test_console.h"
#include "tests/support/test_root.h"

TEST(MtLog, StandardOutputUntilTheConsoleChannelIsOpenThenTheChannel) {
  test_root();
  mt_set_print_channel(nullptr);  // as at start-up, before the console's set-up
  testing::internal::CaptureStdout();
  mt_printf("dropped %d\r\n", 1);
  mt_printf_or_stdout("early %d\n", 1);
  LI_PrnInitialize();  // the console registers channel 0, not yet bound to a line
  mt_printf("dropped %d\r\n", 2);
  mt_printf_or_stdout("early %d\n", 2);
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 0), 0);
  mt_printf("queued %d\r\n", 1);
  mt_printf_or_stdout("queued %d\r\n", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "early 1\nearly 2\n");
  EXPECT_EQ(console_output(), "queued 1\r\nqueued 2\r\n");

  // A text longer than the buffer is cut to its 2047 bytes, not lost.
  const std::string long_text(3000, 'a');
  EXPECT_EQ(mt_printf("%s", long_text.c_str()), 2047);
  EXPECT_EQ(console_output(), long_text.substr(0, 2047));
  LI_ClosePrint(0);
}
