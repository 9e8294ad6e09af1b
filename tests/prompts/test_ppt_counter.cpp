// The counter-based sets: Japanese and Korean with every worked example and edge case of
// their phrases, their number words, and the Jordan set as the Korean one.
#include "tests/prompts/ppt_run.h"

#include "prompts/pptcompact.h"

using namespace ppt_test;

namespace {

// Both the Korean and the Jordan test run this table, so a changed row changes what both sets must
// speak. Korean uses two number series: counts and positions take 161, 99 for 25, but a minute or
// class of 25 takes 104, 89. Hours follow 126 or 127 as one word from 148 to 159, so 13:15 is 127,
// 148, 94, 89, 170. Minutes below ten get 83 first in prompt 131 (9:05 is 83, 89) but not in the
// received time of prompt 236.
const std::vector<Row> kKorean = {
    // counts close with 19, no message word after them; urgent is never read
    {"new 1, saved 2", 19, {0, 1, 0, 2}, {95, 19, 136, 96, 19, 137}},
    {"all counts 0", 19, {0, 0, 0, 0}, {135}},
    {"urgent never read", 19, {0, 0, 0, 0, 0, 5}, {135}},
    {"new 25", 19, {0, 25, 0, 0}, {161, 99, 19, 136}},
    // time: 126/127 before the hour word, minute words and 170, then 173
    {"9:30", 131, {9, 30}, {131, 126, 156, 105, 170, 173}},
    {"9:05", 131, {9, 5}, {131, 126, 156, 83, 89, 170, 173}},
    {"9:10", 131, {9, 10}, {131, 126, 156, 94, 84, 170, 173}},
    {"9:60 has no number words", 131, {9, 60}, {131, 126, 156, 170, 173}},
    {"9:00", 131, {9, 0}, {131, 126, 156, 173}},
    {"9:61", 131, {9, 61}, {131, 126, 156, 173}},
    {"no data", 131, {}, {131, 126, 159, 173}},
    {"hour 12 alone", 131, {12}, {131, 127, 159, 173}},
    {"hour 24 counts as 0", 131, {24, 0}, {131, 126, 159, 173}},
    {"minute only with nparam 3", 131, {9, 30, 1}, {131, 126, 156, 173}},
    {"wake-up 23:41", 27, {23, 41}, {27, 127, 158, 106, 85, 170, 173}},
    {"out of office, back at 13:15", 215, {13, 15}, {223, 127, 148, 94, 89, 170, 229, 227, 215}},
    {"lunch, back at", 213, {9}, {223, 126, 156, 229, 213}},
    // date: month word, day words, 172, then 173 or the absence closing
    {"12/31", 132, {12, 31}, {132, 125, 105, 85, 172, 173}},
    {"day 0", 132, {5, 0}, {132, 118, 84, 172, 173}},
    {"day 10", 132, {5, 10}, {132, 118, 94, 172, 173}},
    {"day 20", 132, {5, 20}, {132, 118, 104, 172, 173}},
    {"day 32", 132, {5, 32}, {132, 118, 172, 173}},
    {"month 13 counts as January", 132, {13, 1}, {132, 114, 85, 172, 173}},
    {"216 closes with 215", 216, {3, 14}, {223, 116, 94, 88, 172, 229, 227, 215}},
    {"214", 214, {3, 14}, {223, 116, 94, 88, 172, 229, 227, 214}},
    // digit strings
    {"30 without data", 30, {}, {50, 83, 30}},
    {"269 without data", 269, {}, {269}},
    {"29 without data", 29, {}, {3}},
    {"bad byte", 29, {0x12, 0xD1}, {3}},
    {"high nibble 0 skipped", 29, {0x05}, {89, 29}},
    {"extension: no closing", 133, {0x49}, {133, 88, 93}},
    {"zero, star, pound", 211, {0xAB, 0xC0}, {224, 228, 83, 238, 239, 211}},
    {"extended forward", 209, {0x12}, {224, 225, 85, 86, 209}},
    {"please call", 218, {0x05}, {223, 226, 231, 89, 218}},
    {"please call station", 219, {0xA0}, {223, 226, 231, 133, 83, 218}},
    // queue count, position, class of service, ICR, press
    {"queue 105", 31, {0, 105}, {31, 112, 89, 51, 173}},
    {"queue 15", 31, {0, 15}, {31, 94, 89, 51, 173}},
    {"queue 201", 31, {0, 201}, {31, 3}},
    {"position 1", 177, {1}, {196, 197}},
    {"position 0", 177, {0}, {94, 197}},
    {"position 25", 177, {25}, {161, 99, 197}},
    {"position 100", 177, {100}, {112, 94, 197}},
    {"position 210", 177, {210}, {86, 112, 160, 197}},
    {"class 0", 33, {0}, {3}},
    {"class 10", 33, {10}, {33, 94}},
    {"class 15", 33, {15}, {33, 94, 89}},
    {"class 20", 33, {20}, {33, 104}},
    {"class 25", 33, {25}, {33, 104, 89}},
    {"class 100 alone", 33, {100}, {33}},
    {"ICR", 210, {0, 5}, {224, 225, 210}},
    {"press", 264, {3}, {264, 87}},
    // absence phrases without a value
    {"not available", 212, {}, {223, 226, 227, 212}},
    {"out of office", 217, {}, {223, 227, 217, 230}},
    {"at home", 221, {}, {223, 225, 221}},
    {"at branch", 222, {5}, {223, 225, 222}},
    // received time: month, day, 172, hour phrase, minute by its tens, 170, 173
    {"received 3/14 13:05", 236, {3, 14, 13, 5}, {236, 116, 94, 88, 172, 127, 148, 89, 170, 173}},
    {"received minute 10", 236, {3, 14, 13, 10}, {236, 116, 94, 88, 172, 127, 148, 94, 170, 173}},
    {"received minute 25", 236, {3, 20, 9, 25}, {236, 116, 104, 172, 126, 156, 104, 89, 170, 173}},
    {"received day 0, 9:00", 236, {3, 0, 9, 0}, {236, 116, 172, 126, 156, 173}},
    {"received month 13, hour 25, minute 61", 236, {13, 1, 25, 61}, {236, 85, 172, 126, 159, 173}},
    // call from, call to
    {"call from", 241, {0x49}, {88, 93, 241}},
    {"call from without data", 241, {}, {3}},
    {"call to", 242, {0x1A}, {85, 83, 242}},
    {"call to, no digit", 242, {0x00}, {242}},
    {"call to, bad byte", 242, {0xE0}, {3}},
    // listened to: 24-hour words, minute words, day, month
    {"listened to", 297, {13, 5, 3, 14}, {297, 97, 83, 89, 161, 116}},
    {"listened to at 0, minute 60", 297, {0, 60, 3, 25}, {297, 104, 88, 104, 89, 116}},
    {"listened to at 24, day 0", 297, {24, 10, 3, 0}, {297, 104, 88, 94, 84, 116}},
    {"listened to at 21, day 31", 297, {21, 0, 1, 31}, {297, 104, 85, 105, 85, 114}},
    {"elements", 318, {3, 2, 13, 5, 4, 2, 3, 14}, {297, 127, 148, 83, 89, 170, 116, 94, 88}},
    {"element hour 24", 318, {3, 2, 24, 0}, {297, 126, 159}},
};

}  // namespace

// Japanese has one prompt for each day and each minute. A day speaks as 500 plus its number, so 14
// is 514 and 31 is 531. A minute speaks as 531 plus its number, so 5 is 536, 30 is 561 and 60 is
// 591. Day 0, day 32, minute 0 and minute 61 lie outside these ranges and add no word, while the
// rest of the phrase is still spoken.
TEST(JapaneseSet, EveryExampleSpeaksItsList) {
  // The hour word is 147 plus the hour on a 12-hour clock, after 126 or 127: 13 is 127, 148, and
  // both 0 and 12 use 159. Prompt 131 counts hour 24 as 0 (126, 159), but the listened-to phrase
  // gives it 127, 159. A bad month also depends on the phrase: 13 speaks as January in prompt 132
  // and has no word in prompt 236. The listened-to phrase puts the date before the time, although
  // its data bytes hold the time first.
  check_rows(process_ppt_JP, {
      {"urgent 2 new 3 saved 1", 19, {0, 3, 0, 1, 0, 2}, {244, 277, 245, 136, 243, 137}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"new 1100", 19, {0x04, 0x4C, 0, 0}, {113, 19, 136}},
      // time
      {"9:30", 131, {9, 30}, {131, 126, 156, 561, 173}},
      {"no data", 131, {}, {131, 126, 159, 173}},
      {"hour 24 counts as 0", 131, {24, 5}, {131, 126, 159, 536, 173}},
      {"minute 61", 131, {9, 61}, {131, 126, 156, 173}},
      {"minute 60", 131, {9, 60}, {131, 126, 156, 591, 173}},
      {"minute only with nparam 3", 131, {9, 30, 1}, {131, 126, 156, 173}},
      {"lunch, back at 13:15", 213, {13, 15}, {223, 127, 148, 546, 229, 213}},
      {"out of office, back at 9:00", 215, {9, 0}, {223, 126, 156, 229, 227, 215}},
      {"meeting, hour alone", 220, {12}, {223, 127, 159, 229, 220}},
      // date
      {"12/31", 132, {12, 31}, {132, 125, 531, 173}},
      {"214", 214, {3, 14}, {223, 116, 514, 229, 227, 214}},
      {"216 closes with 215", 216, {3, 14}, {223, 116, 514, 229, 227, 215}},
      {"month 13 counts as January", 132, {13, 1}, {132, 114, 501, 173}},
      {"month 0 has no word", 132, {0, 5}, {132, 505, 173}},
      {"day 0 has no word", 132, {5, 0}, {132, 118, 173}},
      {"day 32 has no word", 132, {5, 32}, {132, 118, 173}},
      // digit strings: 256 and 257 for four and nine
      {"30 without data", 30, {}, {50, 83, 30}},
      {"station", 29, {0x12}, {85, 86, 29}},
      {"four and nine", 133, {0x49}, {133, 256, 257}},
      {"bad byte", 133, {0xD1}, {3}},
      {"extended forward", 209, {0x1A}, {224, 225, 85, 83, 209}},
      {"hunt group", 211, {0xBC}, {224, 228, 238, 239, 211}},
      {"please call station", 219, {0x12}, {223, 226, 231, 133, 85, 86, 218}},
      // queue count, position, class, ICR, press
      {"queue 105", 31, {0, 105}, {31, 112, 89, 235}},
      {"queue 0", 31, {0, 0}, {31, 235}},
      {"queue 15", 31, {0, 15}, {31, 94, 89, 235}},
      {"queue 200", 31, {0, 200}, {31, 86, 112, 235}},
      {"queue 201", 31, {0, 201}, {31, 3}},
      {"position 125", 177, {125}, {196, 112, 104, 89, 197}},
      {"position 0", 177, {0}, {196, 197}},
      {"position 200", 177, {200}, {196, 86, 112, 197}},
      {"class 0", 33, {0}, {3}},
      {"class 20", 33, {20}, {33, 104, 235}},
      {"class 25", 33, {25}, {33, 104, 89, 235}},
      {"class 100 alone", 33, {100}, {33}},
      {"ICR", 210, {0, 5}, {210}},
      {"press: digit first", 264, {3}, {87, 264}},
      {"press 0", 264, {0}, {84, 264}},
      {"press 12", 264, {12}, {3, 264}},
      // absence phrases, received time, call from and to
      {"not available", 212, {}, {223, 226, 227, 212}},
      {"out of office", 217, {}, {223, 227, 217, 230}},
      {"at home", 221, {}, {223, 225, 221}},
      {"received 3/14 13:05", 236, {3, 14, 13, 5}, {236, 116, 514, 127, 148, 536, 173}},
      {"received at 0:00", 236, {3, 14, 0, 0}, {236, 116, 514, 126, 159, 173}},
      {"received month 13", 236, {13, 1, 9, 0}, {236, 501, 126, 156, 173}},
      {"received hour 25, minute 61, day 32", 236, {1, 32, 25, 61}, {236, 114, 126, 159, 173}},
      {"call from", 241, {0x12}, {85, 86, 241}},
      {"call to with four and nine", 242, {0x49}, {256, 257, 242}},
      {"call from without data", 241, {}, {3}},
      // listened to: month, day, hour, minute
      {"listened to 13:05 on 3/14", 297, {13, 5, 3, 14}, {297, 116, 514, 127, 148, 536}},
      {"listened to at 9", 297, {9, 0, 3, 14}, {297, 116, 514, 126, 156}},
      {"listened to at 21", 297, {21, 0, 3, 14}, {297, 116, 514, 127, 156}},
      {"listened to at 24", 297, {24, 0, 3, 14}, {297, 116, 514, 127, 159}},
      {"listened to at 0", 297, {0, 0, 3, 14}, {297, 116, 514, 126, 159}},
      {"listened to at 25", 297, {25, 0, 3, 14}, {297, 116, 514, 126, 159}},
      {"listened to at 15", 297, {15, 0, 3, 14}, {297, 116, 514, 127, 150}},
      {"elements", 318, {3, 2, 13, 5, 4, 2, 3, 14}, {297, 127, 148, 536, 116, 514}},
      {"element hour 24 counts as 0", 318, {3, 2, 24, 0}, {297, 126, 159}},
      {"slot numbers as Australian", 309, {12, 25}, {309, 96}},
  });
}

// The rows live outside the test because the Jordan set must give the same lists. A row that fits
// only one of the two sets has to be checked separately.
TEST(KoreanSet, EveryExampleSpeaksItsList) { check_rows(process_ppt_KR, kKorean); }

// Jordan is tested with the unchanged Korean rows first, and then with the one prompt where it
// departs from them. Prompt 600 is not in the shared table, since no single expected list could
// suit both sets.
TEST(JordanSet, IsTheKoreanSetBut600PlaysAlone) {
  check_rows(process_ppt_JD, kKorean);
  // For Jordan, 600 is an ordinary prompt without data: the list holds that number alone.
  EXPECT_EQ(run(process_ppt_JD, 600, {}), List{600});
  // The Korean set answers the same command with an action instead of a plain list, so the test
  // looks at the act field of the whole result. This shows that the Jordan result comes from its
  // own handling of 600 and not from the shared Korean part.
  EXPECT_EQ(run_cmd(process_ppt_KR, command(600, {})).act, PPT_ACT_GREETING_NUM);
  // The Japanese set gives the same action for 600, which leaves Jordan as the exception among the
  // three counter-based sets.
  EXPECT_EQ(run_cmd(process_ppt_JP, command(600, {})).act, PPT_ACT_GREETING_NUM);
}

// The numbers go straight to the count builders, without the phrase or its data bytes. They run up
// to 65535, the largest value that a two-byte count can carry; in a command 1100 arrives as 0x04,
// 0x4C, that is 4 * 256 + 76.
TEST(CounterSets, NumberWords) {
  // In Japanese a count from 1 to 10 is one word, 242 plus the number, so 7 is 249, and 15 is 94
  // followed by 247. Only round values close with 19, such as 300 as 87, 19, and 0 gives an empty
  // list. Korean closes with 19 throughout, even for 0. Its ones are 94 plus the digit and its
  // tens 159 plus the digit: 1234 is 113, then 86, 112, then 162, 98 and the closing 19, with no
  // one spoken before 113.
  check_words({
      {"JP", vsf_count_message_JP, 0, {}},
      {"JP", vsf_count_message_JP, 7, {249}},
      {"JP", vsf_count_message_JP, 10, {252}},
      {"JP", vsf_count_message_JP, 15, {94, 247}},
      {"JP", vsf_count_message_JP, 20, {86, 252}},
      {"JP", vsf_count_message_JP, 300, {87, 19}},
      {"JP", vsf_count_message_JP, 1000, {113, 19}},
      {"JP", vsf_count_message_JP, 1100, {113, 19}},
      {"JP", vsf_count_message_JP, 2345, {86, 113, 87, 112, 97, 247}},
      {"JP", vsf_count_message_JP, 10000, {94, 113, 19}},
      {"JP", vsf_count_message_JP, 65535, {108, 89, 113, 89, 112, 96, 247}},
      {"KR", vsf_count_message_KR, 0, {19}},
      {"KR", vsf_count_message_KR, 5, {99, 19}},
      {"KR", vsf_count_message_KR, 10, {160, 19}},
      {"KR", vsf_count_message_KR, 99, {168, 103, 19}},
      {"KR", vsf_count_message_KR, 100, {112, 19}},
      {"KR", vsf_count_message_KR, 1234, {113, 86, 112, 162, 98, 19}},
      {"KR", vsf_count_message_KR, 2000, {86, 113, 19}},
      {"KR", vsf_count_message_KR, 10000, {94, 113, 19}},
      {"KR", vsf_count_message_KR, 65535, {108, 89, 113, 89, 112, 162, 99, 19}},
  });
}
