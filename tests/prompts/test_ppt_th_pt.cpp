// The Thai, Portuguese and Brazilian sets, each with every worked example and edge case of
// its phrases and its number words, and the Brazilian set as the Portuguese one but for
// its words for one and two.
#include "tests/prompts/ppt_run.h"

#include "prompts/pptcompact.h"

using namespace ppt_test;

// After a tens word, a final one is spoken as 158 instead of 85: 21 becomes 104, 158. Days have
// forms of their own: 11 is 157, 158, 20 is 167 and 21 is 167, 158, yet 25 is 104, 152. The month
// word follows the day and is 113 plus the month, so 12/31 ends in 125; a day of 32 drops out and
// leaves the month alone.
TEST(ThaiSet, EveryExampleSpeaksItsList) {
  // Times put 126 after the hour and 127 after the minute. Minute 60 still passes as a minute but
  // has no word, so 9:60 goes straight from 126 to 127, while 61 falls back to 0 and speaks 84.
  // Hour 0 is spoken as 24 (104, 88), which is why missing data and hour 25 give it too. The
  // elements row reads type, length and data: 3, 2, 9, 0 is the time 9:00 and 4, 2, 3, 14 the date
  // 3/14, and its list opens with 297, not 318.
  check_rows(process_ppt_TH, {
      {"21 new", 19, {0, 21, 0, 0}, {19, 104, 158, 130, 136}},
      {"urgent 1", 19, {0, 0, 0, 0, 0, 1}, {19, 85, 129, 277}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"21:41", 131, {21, 41}, {131, 104, 158, 126, 106, 158, 127}},
      {"no data", 131, {}, {131, 104, 88, 126, 84, 127}},
      {"hour 9 alone", 131, {9}, {131, 93, 126, 84, 127}},
      {"9:00", 131, {9, 0}, {131, 93, 126, 84, 127}},
      {"9:60", 131, {9, 60}, {131, 93, 126, 127}},
      {"minute 61 counts as 0", 131, {9, 61}, {131, 93, 126, 84, 127}},
      {"24:30", 131, {24, 30}, {131, 104, 88, 126, 105, 127}},
      {"hour 25 counts as 0", 131, {25, 5}, {131, 104, 88, 126, 89, 127}},
      {"more than two data bytes", 131, {9, 5, 1}, {131}},
      {"12/31", 132, {12, 31}, {132, 105, 158, 125}},
      {"day 0", 132, {1, 0}, {132, 147, 114}},
      {"day 11", 132, {1, 11}, {132, 157, 158, 114}},
      {"day 15", 132, {1, 15}, {132, 157, 152, 114}},
      {"day 20", 132, {1, 20}, {132, 167, 114}},
      {"day 21", 132, {1, 21}, {132, 167, 158, 114}},
      {"day 25", 132, {1, 25}, {132, 104, 152, 114}},
      {"day 30", 132, {1, 30}, {132, 168, 114}},
      {"day 32", 132, {1, 32}, {132, 114}},
      {"position 21", 177, {21}, {196, 104, 158, 197}},
      {"position 0", 177, {0}, {196, 84, 197}},
      {"position 100", 177, {100}, {196, 85, 112, 84, 197}},
      {"class 31", 33, {31}, {33, 105, 158}},
      {"ICR 21", 210, {0, 21}, {210, 104, 158}},
      {"listened to", 297, {21, 41, 3, 14}, {297, 104, 158, 126, 106, 158, 127, 157, 151, 116}},
      {"elements", 318, {3, 2, 9, 0, 4, 2, 3, 14}, {297, 93, 126, 84, 127, 157, 151, 116}},
  });
}

namespace {

// Portuguese rows that the Brazilian set speaks the same: no one or two where its words
// for them differ.
const std::vector<Row> kPortugueseShared = {
    {"1 new", 19, {0, 1, 0, 0}, {19, 608, 610, 129}},
    {"urgent 3", 19, {0, 0, 0, 0, 0, 3}, {19, 87, 130, 277}},
    {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
    {"213 at 01:00", 213, {1, 0}, {213, 608, 636}},
    {"no data", 131, {}, {131, 104, 606, 88, 620}},
    {"hour 2 alone", 131, {2}, {131, 609, 620}},
    {"21:30", 131, {21, 30}, {131, 104, 606, 608, 620, 606, 105, 621}},
    {"22:05", 131, {22, 5}, {131, 104, 606, 609, 620, 606, 89, 621}},
    {"23:45", 131, {23, 45}, {131, 104, 606, 87, 620, 606, 106, 606, 89, 621}},
    {"9:60", 131, {9, 60}, {131, 93, 620, 606, 621}},
    {"9:61", 131, {9, 61}, {131, 93, 620}},
    {"24:00", 131, {24, 0}, {131, 104, 606, 88, 620}},
    {"more than two data bytes", 131, {9, 30, 1}, {131}},
    {"12/31", 132, {12, 31}, {132, 105, 606, 85, 605, 125}},
    {"day 0", 132, {3, 0}, {132, 84, 605, 116}},
    {"day 21", 132, {3, 21}, {132, 104, 606, 85, 605, 116}},
    {"day 32", 132, {3, 32}, {132, 605, 116}},
    {"month 0", 132, {0, 5}, {132, 89}},
    {"position 0", 177, {0}, {196, 84, 197}},
    {"position 100", 177, {100}, {196, 112, 84, 197}},
    {"position 125", 177, {125}, {196, 611, 606, 104, 606, 89, 197}},
    {"position 200", 177, {200}, {196, 612, 84, 197}},
    {"class 25", 33, {25}, {33, 104, 606, 89}},
    {"class 30", 33, {30}, {33, 105}},
    {"speed bin without data", 30, {}, {30, 83}},
    {"listened to", 297, {1, 0, 3, 14}, {297, 608, 636, 98, 605, 116}},
    {"elements", 318, {3, 2, 1, 5, 4, 2, 3, 14}, {297, 608, 636, 606, 89, 621, 98, 605, 116}},
};

}  // namespace

// Word 606 joins the parts of a number: position 125 is 611, 606, 104, 606, 89. An even hundred in
// a position ends in 84 instead, as 100 gives 112, 84. Minute 0 is left unspoken, and hour 1 takes
// 636 where other hours take 620.
TEST(PortugueseSet, EveryExampleSpeaksItsList) {
  check_rows(process_ppt_PT, kPortugueseShared);
  // These rows stay out of the shared table because their one or two is 85 or 86 here and 608 or
  // 609 in the Brazilian set.
  check_rows(process_ppt_PT, {
      {"2 new", 19, {0, 2, 0, 0}, {19, 86, 130, 136}},
      {"saved 1", 19, {0, 0, 0, 1}, {19, 85, 129, 137}},
      {"position 1", 177, {1}, {196, 85, 197}},
      {"class 2", 33, {2}, {33, 86}},
  });
  // A prompt number without data comes back as a list of just itself.
  EXPECT_EQ(run(process_ppt_PT, 600, {}), List{600});
}

TEST(BrazilianSet, IsPortugueseButForOneAndTwo) {
  check_rows(process_ppt_BZ, kPortugueseShared);
  // Only a one or two that stands alone or follows a hundred changes: position 102 ends in 609,
  // while day 21 in the shared rows keeps 85 after the tens word.
  check_rows(process_ppt_BZ, {
      {"2 new", 19, {0, 2, 0, 0}, {19, 609, 130, 136}},
      {"saved 1", 19, {0, 0, 0, 1}, {19, 608, 129, 137}},
      {"position 1", 177, {1}, {196, 608, 197}},
      {"position 2", 177, {2}, {196, 609, 197}},
      {"position 102", 177, {102}, {196, 611, 606, 609, 197}},
      {"class 1", 33, {1}, {33, 608}},
      {"class 2", 33, {2}, {33, 609}},
      {"ICR 1", 210, {0, 1}, {210, 608}},
  });
  EXPECT_EQ(run(process_ppt_BZ, 600, {}), List{600});
}

TEST(ThaiAndPortugueseSets, NumberWords) {
  // Each list starts with prompt 19, then the number. Thai speaks a one before thousand and
  // hundred, so 1100 is 85, 113, 85, 112; Portuguese drops it and gives 113, 606, 112. Exact 100
  // is 112, but 611 when more follows, as in 1150. In the Brazilian set 2002 shows both forms of
  // two: 86 before the thousand and 609 at the end. 65535 is the largest 16-bit count.
  check_words({
      {"TH", vsf_count_message_TH, 21, {19, 104, 158}},
      {"TH", vsf_count_message_TH, 1100, {19, 85, 113, 85, 112}},
      {"TH", vsf_count_message_TH, 10000, {19, 94, 113}},
      {"TH", vsf_count_message_TH, 65535, {19, 108, 89, 113, 89, 112, 105, 89}},
      {"PT", vsf_count_message_PT, 1, {19, 85}},
      {"PT", vsf_count_message_PT, 21, {19, 104, 606, 85}},
      {"PT", vsf_count_message_PT, 1100, {19, 113, 606, 112}},
      {"PT", vsf_count_message_PT, 1150, {19, 113, 606, 611, 606, 107}},
      {"PT", vsf_count_message_PT, 200, {19, 612}},
      {"PT", vsf_count_message_PT, 2000, {19, 86, 113}},
      {"PT", vsf_count_message_PT, 2001, {19, 86, 113, 606, 85}},
      {"PT", vsf_count_message_PT, 10000, {19, 94, 113}},
      {"PT", vsf_count_message_PT, 65535, {19, 108, 606, 89, 113, 606, 615, 606, 105, 606, 89}},
      {"BZ", vsf_count_message_BZ, 2, {19, 609}},
      {"BZ", vsf_count_message_BZ, 22, {19, 104, 606, 86}},
      {"BZ", vsf_count_message_BZ, 101, {19, 611, 606, 608}},
      {"BZ", vsf_count_message_BZ, 2002, {19, 86, 113, 606, 609}},
      {"BZ", vsf_count_message_BZ, 10000, {19, 94, 113}},
      {"BZ", vsf_count_message_BZ, 65535, {19, 108, 606, 89, 113, 606, 615, 606, 105, 606, 89}},
  });
}
