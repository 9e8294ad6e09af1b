// The console's views of free memory and of the prompt sets, as a technician types them.
#include <gmock/gmock.h>

#include "console/maint.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "prompts/pptstore.h"
#include "tests/support/test_console.h"
#include "voicemail/vsf.h"

using testing::HasSubstr;

namespace {

ParArgs g_args;

std::string shell(const std::string& keys) {
  console_type(keys);
  EXPECT_EQ(MNT_Main(&g_args), MNT_EXIT) << keys;
  return console_output();
}

}  // namespace

TEST(Views, DispndShowsTheFreeSpaceOfEachPartition) {
  console_open();
  g_oboard_type = 1;
  nand22_exist = 1;
  nand31_exist = 1;
  test_write("/host/diskfree",
             "/mnt/nand1 12272 20000\n/mnt/nand21 128000 1\n/mnt/nand22 128000 1\n"
             "/mnt/nand31 25600 1\n/mnt/nand32 26624 1\n");
  const std::string out = shell("dispnd\rx\r");
  EXPECT_THAT(out, HasSubstr("dsize1  = 10MB free\n"));
  EXPECT_THAT(out, HasSubstr("dsize21 = 100MB free\r\n"));
  EXPECT_THAT(out, HasSubstr("dsize31 = 0MB free\r\n"));
  EXPECT_THAT(out, HasSubstr("dsize32 = 1MB free\r\n"));
  EXPECT_THAT(out, HasSubstr("User message    : 201 MB free\r\n"));
}

TEST(Views, VerShowsEachSlotsVersionAndLaw) {
  console_open();
  vsf_set_ppt_version_reader(get_ppt_version_web);
  test_write("/mnt/nand1/msg/1/prompt.ver", "QV01.A0123");
  test_write("/mnt/nand1/msg/1/codec.info", "CODEC_ALAW");
  test_write("/mnt/nand1/msg/2/prompt.ver", "KR02.B9999");
  test_write("/mnt/nand1/msg/2/10.ppt", std::string(10, '\xD5'));
  g_oSystem = 9;
  std::string out = shell("ver\rx\r");
  EXPECT_THAT(out, HasSubstr(" #1 Prompt Version : QV01.-0123 (A-law(codec.info))\r\n"));
  EXPECT_THAT(out, HasSubstr(" #2 Prompt Version : KR02.-9999 (A-law(Ko prompt))\r\n"));
  EXPECT_THAT(out, HasSubstr(" #3 Prompt Version : NO PROMPT (u-law(Pov prompt))\r\n"));
  g_oSystem = 7;
  out = shell("ver\rx\r");
  EXPECT_THAT(out, HasSubstr(" 1st Prompt Version : QV01.-0123\r\n 2nd Prompt Version : KR02.-9999\r\n"
                             " 3rd Prompt Version : NO PROMPT\r\n\r\n"));
}
