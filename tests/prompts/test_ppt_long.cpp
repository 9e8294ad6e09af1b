// The long-form sets told as differences from the English one: Chinese, Greek and Hebrew,
// each with every worked example and edge case of its phrases.
#include "tests/prompts/ppt_run.h"

#include "prompts/pptwords.h"

using namespace ppt_test;

// Hour words are closed by 225 and minute words by 226, and a minute below 10 gets 83 in front:
// 1:01 gives 85, 225, 83, 85, 226. Minute 0, or one above 60, drops its words and 226 together. No
// data gives 83 for the hour, while an explicit 24 gives 84.
TEST(ChineseSet, EveryExampleSpeaksItsList) {
  // The word for digit 1 depends on the phrase: 231 in an IP or MAC address, 85 in the hunt group.
  // For 14, 212, 213 and 214, prompt 36 goes ahead of the command's own number.
  check_rows(process_ppt_CH, {
      {"23:59", 131, {23, 59}, {131, 104, 87, 225, 107, 93, 226}},
      {"1:01", 131, {1, 1}, {131, 85, 225, 83, 85, 226}},
      {"no data", 131, {}, {131, 83, 225}},
      {"hour 24, minute 0", 131, {24, 0}, {131, 84, 225}},
      {"hour alone", 131, {9}, {131, 93, 225}},
      {"minute 60", 131, {9, 60}, {131, 93, 225, 108, 226}},
      {"minute 61 counts as 0", 131, {9, 61}, {131, 93, 225}},
      {"wake-up", 27, {7, 5}, {27, 91, 225, 83, 89, 226}},
      {"2/30", 132, {2, 30}, {132, 115, 105, 224}},
      {"5/20", 132, {5, 20}, {132, 118, 104, 224}},
      {"day 32: no day word", 132, {5, 32}, {132, 118}},
      {"day 0: no day word", 132, {5, 0}, {132, 118}},
      {"month 13 counts as January", 132, {13, 1}, {132, 114, 85, 224}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"new 0, saved 1", 19, {0, 0, 0, 1}, {19, 85, 232, 137, 129}},
      {"no urgent count even with nparam 7", 19, {0, 2, 0, 0, 0, 5}, {19, 86, 232, 136, 129}},
      {"count 1000", 19, {0x03, 0xE8, 0, 0}, {19, 113, 229, 232, 136, 129}},
      {"IP with ones", 62, {1, 10, 100, 0}, {62, 231, 138, 231, 84, 138, 231, 84, 84, 138, 84}},
      {"MAC with ones", 63, {0x01, 0x10, 0, 0, 0, 0xAF},
       {63, 84, 231, 231, 84, 84, 84, 84, 84, 84, 84, 139, 144}},
      {"position 101", 177, {101}, {196, 112, 230, 83, 85, 197}},
      {"position 250", 177, {250}, {196, 86, 230, 107, 197}},
      {"position 0", 177, {0}, {196, 197}},
      {"lunch, back at", 213, {9, 30}, {36, 213, 93, 225, 105, 226}},
      {"vacation, back on", 214, {5, 20}, {36, 214, 118, 104, 224}},
      {"hunt group: no apology", 211, {0x12}, {211, 85, 86}},
      {"sorry added", 14, {}, {36, 14}},
      {"sorry before the absence prompt", 212, {}, {36, 212}},
      {"preselected 9", 9, {}, {9, 233}},
  });
}

// A 1 before hundred or thousand is not spoken: 100 is 112, 230, but the 200 in 2222 is 86, 230.
// One 83 covers a whole run of skipped places, as in 1001; zeros at the end, as in 1100, get none.
TEST(ChineseSet, CountWords) {
  const struct {
    unsigned n;
    List want;
  } rows[] = {
      {0, {19}},
      {100, {19, 112, 230}},
      {101, {19, 112, 230, 83, 85}},
      {1000, {19, 113, 229}},
      {1001, {19, 113, 229, 83, 85}},
      {1010, {19, 113, 229, 83, 94}},
      {1100, {19, 113, 229, 112, 230}},
      {2222, {19, 86, 229, 86, 230, 104, 86}},
      {35, {19, 105, 89}},
  };
  // Calls the count builder directly, so 0 leaves 19 alone here, while a whole command with both
  // counts 0 answers 135.
  for (const auto& r : rows) EXPECT_EQ(piece(vsf_count_message_CH, r.n), r.want) << r.n;
}

// Only number 19 is tried here because the English rows for the other numbers already run through
// this set in the English tests.
TEST(GreekSet, CountsReadNoUrgentCount) {
  // The noun follows the count, 129 for one and 130 for more. 0x3039 is 12345: 96, 113 for twelve
  // thousand, then 87, 112, 106, 89.
  check_rows(process_ppt_GR, {
      {"new 0, saved 1", 19, {0, 0, 0, 1}, {19, 85, 137, 129}},
      {"urgent given", 19, {0, 1, 0, 0, 0, 2}, {19, 85, 136, 129}},
      {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
      {"English count words", 19, {0x30, 0x39, 0, 0}, {19, 96, 113, 87, 112, 106, 89, 136, 130}},
  });
}

// Counts go urgent, new, saved, and a zero is spoken rather than skipped: urgent 3, new 0, saved 1
// gives 19, 87, 326, then 224, then 19, 330.
TEST(HebrewSet, EveryExampleSpeaksItsList) {
  // Dates put the day before the month and start with 232 even for command 132, so 12/31 is 232,
  // 105, 148, 244; only 214 keeps month first. Among listened-to elements, 297 comes once but 245
  // precedes both the time and the date.
  check_rows(process_ppt_IS, {
      {"hour 24 alone", 131, {24}, {131, 104, 88}},
      {"23:07", 131, {23, 7}, {131, 104, 87, 84, 91}},
      {"9:30", 131, {9, 30}, {131, 93, 105}},
      {"no data", 131, {}, {131, 104, 88}},
      {"hour 25 counts as 0", 131, {25}, {131, 84}},
      {"wake-up", 27, {6, 0}, {27, 90}},
      {"time is at", 245, {8, 15}, {245, 92, 99}},
      {"today", 230, {9, 5}, {230, 245, 93, 84, 89}},
      {"yesterday", 231, {}, {231, 245, 104, 88}},
      {"lunch, back at", 213, {13}, {213, 97}},
      {"counts 0, 1, 2", 19, {0, 1, 0, 2, 0, 0}, {329, 325, 19, 226, 19, 229, 332}},
      {"all counts 0", 19, {0, 0, 0, 0}, {329, 325, 224, 329, 228}},
      {"urgent 3, saved 1", 19, {0, 0, 0, 1, 0, 3}, {19, 87, 326, 224, 19, 330}},
      {"urgent 65535 counts as 0", 19, {0, 5, 0, 0, 0xFF, 0xFF}, {329, 325, 19, 89, 227, 329, 228}},
      {"urgent unread unless nparam is 7", 19, {0, 0, 0, 0, 0, 1, 0}, {329, 325, 224, 329, 228}},
      {"12/31", 132, {12, 31}, {232, 105, 148, 244}},
      {"date on", 232, {1, 1}, {232, 148, 233}},
      {"day 32: month alone", 132, {3, 32}, {232, 235}},
      {"month 13 counts as January", 132, {13, 2}, {232, 149, 233}},
      {"month 0 has no word", 132, {0, 2}, {232, 149}},
      {"vacation, back on: English order", 214, {3, 14}, {214, 116, 161}},
      {"position 125", 177, {125}, {196, 85, 112, 104, 89}},
      {"position 0", 177, {0}, {196}},
      {"time and date elements", 318, {3, 2, 13, 5, 4, 2, 3, 14}, {297, 245, 97, 84, 89, 245, 161, 235}},
      {"extension and date elements", 318, {1, 1, 0x45, 4, 2, 12, 31}, {296, 88, 89, 297, 245, 105, 148, 244}},
      {"press", 264, {5}, {264, 89}},
      {"location without data", 269, {}, {269}},
      {"listened to: alone", 297, {13, 5, 3, 14}, {297}},
      {"slot numbers: alone", 309, {1}, {309}},
  });
}
