// The console printers of a channel's prompt list: their output for a short list, the
// bound of 255 entries, and channels without a record.
#include <gtest/gtest.h>

#include <string>

#include "prompts/pptprint.h"
#include "tests/support/test_console.h"
#include "voicemail/vsf.h"

namespace {

// Writes the values from index 0 and sets ppt_cnt separately, so a test can pair a list with any
// count. Entries past the given values keep what was there before, and nothing checks that the
// values fit into ppt_list.
void set_list(int ch, std::initializer_list<u16> list, u16 cnt) {
  vsf_chan_info& c = vsf_chan[ch];
  u16 i = 0;
  for (u16 v : list) c.ppt_list[i++] = v;
  c.ppt_cnt = cnt;
}

}  // namespace

TEST(PromptListPrinters, PrintEachEntryWithItsText) {
  console_open();
  set_list(2, {0, 3, 131, 500, 600}, 5);
  const std::string golden =
      "\r\nprompt list[5]:\r\n"
      "[000] NA\r\n"
      "[003] that number is invalid\r\n"
      "[131] the time is\r\n"
      "[500] N/A\r\n"
      "[600] N/A\r\n"
      "\r\n";
  // console_output() hands over what was printed since its last call, so the second comparison
  // sees the second printer alone and both must print the same text.
  print_out_thai_prompt_list(2);
  EXPECT_EQ(console_output(), golden);
  print_out_portugal_prompt_list(2);
  EXPECT_EQ(console_output(), golden);
}

TEST(PromptListPrinters, TextsOfTheCatalogue) {
  const struct {
    int n;
    const char* text;
  } rows[] = {
      {2, "NA"},      {10, "enter station number and password"}, {27, "wake-up time "},
      {84, "oh('0')"}, {125, "December"},  {139, "A"},  {168, "thirtieth"},
      {222, "The user is at branch office."}, {255, "enter password"},  {309, "Enter slot number "},
      {314, "N/A"},    {499, "N/A"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(Vsf_English_Thai_Prompt_messages[r.n], r.text) << r.n;
    EXPECT_STREQ(Vsf_English_Portugal_Prompt_messages[r.n], r.text) << r.n;
  }
}

TEST(PromptListPrinters, StopAt255EntriesAndIgnoreBadChannels) {
  console_open();
  vsf_chan_info& c = vsf_chan[0];
  for (u16& v : c.ppt_list) v = 7;
  // The heading shows the raw count, [300], while the entries stop at 255. All entries hold 7, so
  // counting one repeated line gives the number printed.
  c.ppt_cnt = 300;  // a count past the list's room reads no further
  print_out_thai_prompt_list(0);
  const std::string out = console_output();
  EXPECT_EQ(out.rfind("\r\nprompt list[300]:\r\n", 0), 0u);
  size_t lines = 0;
  for (size_t at = 0; (at = out.find("[007] N/A\r\n", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 255u);
  // The output was taken above, so an empty result here means that channels 8 and -1 printed not
  // even a heading.
  print_out_thai_prompt_list(8);
  print_out_portugal_prompt_list(-1);
  EXPECT_EQ(console_output(), "");
}
