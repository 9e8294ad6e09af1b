// The 24-hour compact sets: Norwegian, Swedish, Polish, Spanish and Turkish, each with every
// worked example and edge case of its phrases and its number words; what Swedish shares
// with Norwegian and Turkish with Polish.
#include "tests/prompts/ppt_run.h"

#include "prompts/pptcompact.h"

using namespace ppt_test;

namespace {

// These rows are kept apart from kNorwegian because Swedish gives other lists for prompts 132 and
// 214. The data is month, then day, but the day is spoken first and as a cardinal: 12/31 gives
// 105, 85 (30 and 1), then 125 for the month. Day 0 still speaks 84, while day 32 adds no day word
// and leaves the month alone.
const std::vector<Row> kNorwegianDate = {
    {"12/31", 132, {12, 31}, {132, 105, 85, 125}},
    {"day 0", 132, {3, 0}, {132, 84, 116}},
    {"day 32", 132, {3, 32}, {132, 116}},
    {"vacation, back on", 214, {7, 4}, {214, 88, 120}},
};

// Both the Norwegian and the Swedish dispatcher must produce these lists, so a row belongs here
// only if the two agree on it. Counts are two bytes each, high byte first: {0, 100, 0, 2} is 100
// new and 2 saved. The command helper appends a slot byte, so {9, 30} has nparam 3 and speaks its
// minute, while {9, 30, 1} has nparam 4 and does not. Prompt 318 carries tag, length and value
// groups: 3, 2, 23, 59 is a time and 4, 2, 12, 31 a date, and its list opens with 297.
const std::vector<Row> kNorwegian = {
    {"1 new, 0 saved", 19, {0, 1, 0, 0}, {136, 85}},
    {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
    {"saved 21", 19, {0, 0, 0, 21}, {137, 104, 85}},
    {"new 100 and saved 2", 19, {0, 100, 0, 2}, {136, 85, 112, 137, 86}},
    {"urgent never read", 19, {0, 0, 0, 0, 0, 3}, {19, 135}},
    {"9:30", 131, {9, 30}, {131, 93, 105}},
    {"no data", 131, {}, {131, 104, 88}},
    {"0:00", 131, {0, 0}, {131, 104, 88}},
    {"hour 24 alone", 131, {24}, {131, 104, 88}},
    {"21:05", 131, {21, 5}, {131, 104, 85, 89}},
    {"hour 25 counts as 0", 131, {25, 5}, {131, 104, 88, 89}},
    {"minute 60", 131, {9, 60}, {131, 93}},
    {"minute 61", 131, {9, 61}, {131, 93}},
    {"minute only with nparam 3", 131, {9, 30, 1}, {131, 93}},
    {"speed bin without data", 30, {}, {30, 83}},
    {"extension", 133, {0x12}, {133, 85, 86}},
    {"listened to", 297, {13, 5, 3, 14}, {297, 97, 89, 161, 116}},
    {"listened to, day 0", 297, {13, 5, 3, 0}, {297, 97, 89, 116}},
    {"elements", 318, {3, 2, 23, 59, 4, 2, 12, 31}, {297, 104, 87, 107, 93, 105, 148, 125}},
    {"element hour 24", 318, {3, 2, 24, 0}, {297, 104, 88}},
    {"element day 32", 318, {4, 2, 3, 32}, {297, 116}},
};

}  // namespace

TEST(NorwegianSet, EveryExampleSpeaksItsList) {
  check_rows(process_ppt_NW, kNorwegian);
  check_rows(process_ppt_NW, kNorwegianDate);
}

// The shared table holds the common phrases to the same lists, and the rows written out here pin
// the difference: Swedish speaks the day as an ordinal. Day 31 is 105, 148 where Norwegian has
// 105, 85, day 30 is the single word 168, and day 0 is silent instead of 84.
TEST(SwedishSet, IsNorwegianButForTheDate) {
  check_rows(process_ppt_SW, kNorwegian);
  check_rows(process_ppt_SW, {
      {"12/31", 132, {12, 31}, {132, 105, 148, 125}},
      {"day 0", 132, {3, 0}, {132, 116}},
      {"day 30", 132, {3, 30}, {132, 168, 116}},
      {"vacation, back on", 214, {7, 4}, {214, 151, 120}},
  });
}

TEST(PolishSet, EveryExampleSpeaksItsList) {
  // Hours have words of their own, 400 plus the hour, with 0 spoken as 424. A minute below 10
  // takes 83 first, and a missing or zero minute is 83, 83; minute 60 adds nothing, yet 61 is
  // spoken like zero. A final 2 becomes 400 (22 is 104, 400), but 12 stays 96. Dates put the month
  // first and make both parts of the day ordinal: 25 is 167, 152.
  const std::vector<Row> polish = {
      {"2 new", 19, {0, 2, 0, 0}, {19, 400, 136, 130}},
      {"urgent 2", 19, {0, 0, 0, 0, 0, 2}, {19, 400, 277, 130}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"hour 9 alone", 131, {9}, {131, 409, 83, 83}},
      {"no data", 131, {}, {131, 424, 83, 83}},
      {"0:00", 131, {0, 0}, {131, 424, 83, 83}},
      {"23:59", 131, {23, 59}, {131, 423, 107, 93}},
      {"9:02", 131, {9, 2}, {131, 409, 83, 400}},
      {"9:05", 131, {9, 5}, {131, 409, 83, 89}},
      {"9:12", 131, {9, 12}, {131, 409, 96}},
      {"9:22", 131, {9, 22}, {131, 409, 104, 400}},
      {"9:60", 131, {9, 60}, {131, 409}},
      {"9:61", 131, {9, 61}, {131, 409, 83, 83}},
      {"24:05", 131, {24, 5}, {131, 424, 83, 89}},
      {"hour 24 alone", 131, {24}, {131, 424, 83, 83}},
      {"12/31", 132, {12, 31}, {132, 125, 168, 148}},
      {"3/25", 132, {3, 25}, {132, 116, 167, 152}},
      {"3/30", 132, {3, 30}, {132, 116, 168}},
      {"day 0", 132, {3, 0}, {132, 116}},
      {"day 32", 132, {3, 32}, {132, 116}},
      {"position 1", 177, {1}, {196, 148, 197}},
      {"position 0", 177, {0}, {196, 197}},
      {"position 100", 177, {100}, {196, 112, 197}},
      {"position 45", 177, {45}, {196, 169, 152, 197}},
      {"position 230", 177, {230}, {196, 86, 112, 168, 197}},
      {"class 2", 33, {2}, {33, 400}},
      {"class 22", 33, {22}, {33, 104, 400}},
      {"class 0", 33, {0}, {3}},
      {"class 100", 33, {100}, {33}},
      {"ICR 2", 210, {0, 2}, {210, 400}},
      {"ICR 0", 210, {0, 0}, {210, 84}},
      {"listened to", 297, {13, 5, 3, 14}, {297, 413, 83, 89, 116, 161}},
      {"elements", 318, {3, 2, 0, 0, 4, 2, 3, 14}, {297, 424, 83, 83, 116, 161}},
  };
  check_rows(process_ppt_PL, polish);
}

TEST(SpanishSet, EveryExampleSpeaksItsList) {
  // The unit comes before the twenty in 25 (191, 104), while a round 20 or 30 is one word. Class 0
  // replaces the whole list with 3, and class 100 leaves only the opening 33. The day is cardinal
  // in prompt 132 (31 is 105, 85) but ordinal in a date element (105, 148).
  check_rows(process_ppt_SP, {
      {"class 25", 33, {25}, {33, 191, 104}},
      {"class 30", 33, {30}, {33, 105}},
      {"class 20", 33, {20}, {33, 104}},
      {"class 0", 33, {0}, {3}},
      {"class 100", 33, {100}, {33}},
      {"ICR 25", 210, {0, 25}, {210, 191, 104}},
      {"ICR without its byte", 210, {0}, {210, 84}},
      {"new 1 and saved 2", 19, {0, 1, 0, 2}, {19, 85, 136, 129, 19, 86, 137, 130}},
      {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
      {"urgent never read", 19, {0, 0, 0, 0, 0, 3}, {19, 135}},
      {"9:30", 131, {9, 30}, {131, 93, 105}},
      {"no data", 131, {}, {131, 104, 88}},
      {"12/31", 132, {12, 31}, {132, 125, 105, 85}},
      {"day 0", 132, {3, 0}, {132, 116, 84}},
      {"speed bin without data", 30, {}, {30, 83}},
      {"listened to", 297, {13, 5, 3, 14}, {297, 97, 89, 116, 161}},
      {"element date", 318, {4, 2, 12, 31}, {297, 125, 105, 148}},
  });
}

TEST(TurkishSet, EveryExampleSpeaksItsList) {
  // Here 19 follows each count instead of opening the list, and 129 closes the phrase for 1 and 2
  // alike. Unlike Norwegian, the minute is still spoken with nparam 4. In prompt 297 day 14 is the
  // ordinal 161 but day 25 the cardinal 104, 89, and the date element speaks day 14 as the
  // cardinal 98.
  check_rows(process_ppt_TK, {
      {"position 25", 177, {25}, {196, 167, 152, 197}},
      {"new 1 and saved 2", 19, {0, 1, 0, 2}, {85, 136, 129, 19, 86, 137, 129, 19}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"no data", 131, {}, {131, 104, 88}},
      {"9:05", 131, {9, 5}, {131, 93, 83, 89}},
      {"9:15", 131, {9, 15}, {131, 93, 99}},
      {"21:30", 131, {21, 30}, {131, 104, 85, 105}},
      {"25:60", 131, {25, 60}, {131, 104, 88}},
      {"minute with nparam 4", 131, {9, 5, 1}, {131, 93, 83, 89}},
      {"12/31", 132, {12, 31}, {132, 105, 85, 125}},
      {"speed bin without data", 30, {}, {30, 84}},
      {"listened to", 297, {13, 5, 3, 14}, {297, 97, 83, 89, 161, 116}},
      {"listened to, day 25", 297, {13, 0, 3, 25}, {297, 97, 104, 89, 116}},
      {"listened to, day 0", 297, {13, 0, 3, 0}, {297, 97, 116}},
      {"elements", 318, {3, 2, 9, 5, 4, 2, 3, 14}, {297, 93, 83, 89, 98, 116}},
  });
}

TEST(TwentyFourHourSets, TurkishPositionIsPolish) {
  // The values sit around the changes of wording: zero, the round tens, both sides of 100 and the
  // largest byte. Equality alone would also hold if both sets changed together; the position rows
  // in the Polish and Turkish tables fix the actual words.
  for (u8 q : {0, 1, 20, 21, 25, 30, 45, 99, 100, 101, 125, 199, 255})
    EXPECT_EQ(run(process_ppt_TK, 177, {q}), run(process_ppt_PL, 177, {q})) << int(q);
}

TEST(TwentyFourHourSets, NumberWords) {
  // Each piece runs alone on an empty list, so these rows show exactly what it appends, without a
  // dispatcher's opening word. Zero adds nothing in NW but 84 in TK. NW builds 65535 as 108, 89,
  // 113 (65 thousand), 89, 112 (5 hundred), 105, 89 (35). PL opens with 19, drops the 85 before a
  // single thousand or hundred, and uses 433 for the thousands in 2000 and above. Out-of-range
  // input differs by piece: cardinal day 32 is silent, hour 24 speaks like hour 0, and month 13
  // still yields a word.
  check_words({
      {"NW", vsf_count_message_NW, 0, {}},
      {"NW", vsf_count_message_NW, 100, {85, 112}},
      {"NW", vsf_count_message_NW, 1100, {85, 113, 85, 112}},
      {"NW", vsf_count_message_NW, 10000, {94, 113}},
      {"NW", vsf_count_message_NW, 65535, {108, 89, 113, 89, 112, 105, 89}},
      {"PL", vsf_count_message_PL, 2, {19, 400}},
      {"PL", vsf_count_message_PL, 1, {19, 85}},
      {"PL", vsf_count_message_PL, 22, {19, 104, 400}},
      {"PL", vsf_count_message_PL, 1100, {19, 113, 112}},
      {"PL", vsf_count_message_PL, 2000, {19, 433}},
      {"PL", vsf_count_message_PL, 2500, {19, 433, 428}},
      {"PL", vsf_count_message_PL, 999, {19, 432, 111, 93}},
      {"PL", vsf_count_message_PL, 10000, {19, 94, 433}},
      {"PL", vsf_count_message_PL, 65535, {19, 108, 89, 433, 428, 105, 89}},
      {"TK", vsf_count_message_TK, 0, {84}},
      {"TK", vsf_count_message_TK, 5, {89}},
      {"TK", vsf_count_message_TK, 1100, {85, 113, 85, 112}},
      {"TK", vsf_count_message_TK, 10000, {94, 113}},
      {"TK", vsf_count_message_TK, 65535, {108, 89, 113, 89, 112, 105, 89}},
      // The Spanish count is the Australian one.
      {"SP", vsf_count_message_AS, 10000, {19, 94, 113}},
      {"cardinal day", ppt_cardinal_day, 0, {84}},
      {"cardinal day", ppt_cardinal_day, 31, {105, 85}},
      {"cardinal day", ppt_cardinal_day, 32, {}},
      {"ordinal day", ppt_ordinal_day, 29, {104, 156}},
      {"ordinal day", ppt_ordinal_day, 31, {105, 148}},
      {"24-hour words", ppt_hour24_words, 0, {104, 88}},
      {"24-hour words", ppt_hour24_words, 20, {104}},
      {"24-hour words", ppt_hour24_words, 23, {104, 87}},
      {"24-hour words", ppt_hour24_words, 24, {104, 88}},
      {"month word", ppt_month_word, 12, {125}},
      {"month word", ppt_month_word, 13, {114}},
      {"month word", ppt_month_word, 0, {}},
  });
}
