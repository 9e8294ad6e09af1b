// The compact sets: the Australian set in full, and Danish, French, German and Italian as
// its differences, each with every worked example and edge case, their number words, and
// the Australian builders each of them keeps.
#include "tests/prompts/ppt_run.h"

#include <string>

#include "prompts/pptcompact.h"

using namespace ppt_test;

// Each row holds a name, the prompt number, the data bytes and the list that must come out. Prompt
// 19 takes its counts as high and low byte pairs in the order new, saved, urgent, but speaks
// urgent first. So {0, 3, 0, 1, 0, 2} is new 3, saved 1, urgent 2 and gives 19, 86, 277, 130, then
// 19, 87, 136, 130, then 19, 85, 137, 129. The closing word is 129 for a count of one and 130 for
// more.
TEST(AustralianSet, EveryExampleSpeaksItsList) {
  // Missing time bytes act as 0, and hours 24 and 25 speak as hour 0 (96 with 126), while hour 12
  // is 96 with 127. 13:15 takes 12 from the hour and gives 85, 99, 127. A minute of 60 has no
  // word. A nibble of 14 replaces the whole phrase by 3, as does class 0, but class 100 keeps its
  // lead 33 and loses only the number.
  check_rows(process_ppt_AS, {
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"urgent 2 new 3 saved 1", 19, {0, 3, 0, 1, 0, 2}, {19, 86, 277, 130, 19, 87, 136, 130, 19, 85, 137, 129}},
      {"0:05", 131, {0, 5}, {131, 96, 89, 126}},
      {"13:15", 131, {13, 15}, {131, 85, 99, 127}},
      {"24:00", 131, {24, 0}, {131, 96, 126}},
      {"0:00", 131, {0, 0}, {131, 96, 126}},
      {"hour 12 alone", 131, {12}, {131, 96, 127}},
      {"hour 15 alone", 131, {15}, {131, 87, 127}},
      {"minute 60", 131, {1, 60}, {131, 85, 126}},
      {"no data", 131, {}, {131, 96, 126}},
      {"wake-up", 27, {6, 45}, {27, 90, 106, 89, 126}},
      {"meeting, back at", 220, {14, 10}, {220, 86, 94, 127}},
      {"12/31", 132, {12, 31}, {132, 125, 105, 148}},
      {"vacation, back on", 214, {3, 14}, {214, 116, 161}},
      {"class 0", 33, {0}, {3}},
      {"class 65", 33, {65}, {33, 108, 89}},
      {"class 99", 33, {99}, {33, 111, 93}},
      {"class 100", 33, {100}, {33}},
      {"ICR", 210, {0, 5}, {210, 89}},
      {"position 0", 177, {0}, {196, 84, 197}},
      {"position 25", 177, {25}, {196, 104, 89, 197}},
      {"position 100", 177, {100}, {196, 85, 112, 84, 197}},
      {"position 200", 177, {200}, {196, 86, 112, 84, 197}},
      {"extension leads with 133", 133, {0x12}, {133, 85, 86}},
      {"speed bin without data", 30, {}, {30, 84}},
      {"station without data", 29, {}, {3}},
      {"location without data", 269, {}, {269}},
      {"nibble 14", 209, {0xE1}, {3}},
      {"slots 12 and 25", 309, {12, 25}, {309, 96}},
      {"slot 0", 309, {0}, {309, 84}},
      {"time element hour 25", 318, {3, 2, 25, 7}, {297, 96, 91, 126}},
      {"13:05 on 3/14", 297, {13, 5, 3, 14}, {297, 85, 89, 127, 116, 161}},
      {"queue", 31, {0, 105}, {31, 85, 84, 89}},
      {"press", 264, {9}, {264, 93}},
  });
}

// The comparison works both ways: a set named in a row must match the Australian list, and a set
// left out must differ from it. A builder that is shared by mistake fails just as one that is
// changed by mistake.
TEST(CompactSets, KeepTheAustralianBuildersTheyDoNotChange) {
  // Each row names the sets (D, F, G, I) that must speak it as the Australian set does.
  const struct {
    u16 n;
    Bytes data;
    // A missing letter is a claim too, not a skipped check. Prompt 30 without data has "FGI"
    // because Danish gives 30, 83 where the Australian set gives 30, 84.
    std::string keep;
  } rows[] = {
      {31, {0, 105}, "DFGI"},
      {62, {192, 168, 0, 10}, "DFI"},
      {63, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}, "DFGI"},
      {264, {3}, "DFI"},
      {309, {12, 25, 3}, "DFI"},
      {29, {0x12}, "DFGI"},
      {133, {0x9B}, "DFGI"},
      {30, {}, "FGI"},
      {210, {0, 5}, "DFGI"},
      {7, {1}, "DFGI"},
  };
  // The letters here are the ones looked up in keep. A set added to this table is checked against
  // each row at once, so its letter must go into the rows where it shares the Australian builder.
  const std::pair<char, PptDispatch> sets[] = {
      {'D', process_ppt_DM}, {'F', process_ppt_FR}, {'G', process_ppt_GM}, {'I', process_ppt_IT}};
  for (const auto& r : rows) {
    // The reference list is computed, not written out, so these rows follow a change of the
    // Australian builders. The exact lists are held by the tables of the single sets.
    const List as = run(process_ppt_AS, r.n, r.data);
    for (const auto& [code, set] : sets) {
      if (r.keep.find(code) != std::string::npos) EXPECT_EQ(run(set, r.n, r.data), as) << code << " " << r.n;
      else EXPECT_NE(run(set, r.n, r.data), as) << code << " " << r.n;
    }
  }
}

// Danish speaks the ones before the tens: 23:59 is 189, 104 for the hour and 195, 107 for the
// minute, on a 24-hour clock without a closing word. Hours 0 and 24 both give 190, 104. Here 126
// is the number one, as in position 1, not the closing of a morning time as in the Australian set.
// Days have one word each, placed before the month, and day 0 leaves the month alone.
TEST(DanishSet, EveryExampleSpeaksItsList) {
  check_rows(process_ppt_DM, {
      {"one new message", 19, {0, 1, 0, 0}, {19, 126, 136, 129}},
      {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
      {"no urgent count", 19, {0, 0, 0, 2, 0, 3}, {19, 86, 137, 130}},
      {"23:59", 131, {23, 59}, {131, 189, 104, 195, 107}},
      {"hour 0", 131, {0}, {131, 190, 104}},
      {"hour 24 counts as 0", 131, {24, 5}, {131, 190, 104, 89}},
      {"no data", 131, {}, {131, 190, 104}},
      {"21:20", 131, {21, 20}, {131, 187, 104, 104}},
      {"minute 60", 131, {9, 60}, {131, 93}},
      {"day 31", 132, {1, 31}, {132, 186, 114}},
      {"day 21", 132, {1, 21}, {132, 177, 114}},
      {"day 30", 132, {2, 30}, {132, 168, 115}},
      {"day 0: month alone", 132, {2, 0}, {132, 115}},
      {"position 1", 177, {1}, {196, 126, 197}},
      {"position 21", 177, {21}, {196, 187, 104, 197}},
      {"position 0", 177, {0}, {196, 84, 197}},
      {"position 100", 177, {100}, {196, 85, 112, 84, 197}},
      {"class 45", 33, {45}, {33, 191, 106}},
      {"speed bin without data", 30, {}, {30, 83}},
      {"listened to", 297, {23, 59, 1, 31}, {297, 189, 104, 195, 107, 186, 114}},
      {"elements", 318, {3, 2, 0, 0, 4, 2, 2, 30}, {297, 190, 104, 168, 115}},
  });
}

// In French 257 stands between hour and minute, even when the minute is 0: 9:00 is 93, 257, 83. A
// final one after the tens is joined by 256, so 21 is 104, 256, 258, but a day ends in 85 instead:
// 104, 256, 85. The last row gives the date element (4) before the time element (3), yet the time
// is still spoken first.
TEST(FrenchSet, EveryExampleSpeaksItsList) {
  check_rows(process_ppt_FR, {
      {"13:15", 131, {13, 15}, {131, 97, 257, 99}},
      {"1:01", 131, {1, 1}, {131, 258, 257, 258}},
      {"9:00", 131, {9, 0}, {131, 93, 257, 83}},
      {"no data", 131, {}, {131, 83, 257, 83}},
      {"hour alone", 131, {9}, {131, 93, 257, 83}},
      {"0:21", 131, {0, 21}, {131, 84, 257, 104, 256, 258}},
      {"21:31", 131, {21, 31}, {131, 104, 256, 258, 257, 105, 256, 258}},
      {"24:60", 131, {24, 60}, {131, 83, 257}},
      {"25:61", 131, {25, 61}, {131, 84, 257, 83}},
      {"day 1", 132, {1, 1}, {132, 148, 114}},
      {"day 0", 132, {3, 0}, {132, 84, 116}},
      {"day 21", 132, {5, 21}, {132, 104, 256, 85, 118}},
      {"day 31", 132, {5, 31}, {132, 105, 256, 85, 118}},
      {"day 30", 132, {5, 30}, {132, 105, 118}},
      {"day 25", 132, {5, 25}, {132, 104, 89, 118}},
      {"day 32", 132, {5, 32}, {132, 118}},
      {"position 0", 177, {0}, {196, 84, 197}},
      {"position 100", 177, {100}, {196, 112, 197}},
      {"position 200", 177, {200}, {196, 86, 112, 197}},
      {"position 71", 177, {71}, {196, 109, 256, 258, 197}},
      {"class 91", 33, {91}, {33, 111, 256, 258}},
      {"class 100", 33, {100}, {33}},
      {"saved 2", 19, {0, 0, 0, 2}, {19, 86, 130, 137}},
      {"new 1", 19, {0, 1, 0, 0}, {19, 85, 136, 129}},
      {"urgent 21", 19, {0, 0, 0, 0, 0, 21}, {19, 104, 256, 258, 277, 130}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"listened to", 297, {13, 15, 5, 21}, {297, 97, 257, 99, 104, 256, 85, 118}},
      {"elements", 318, {4, 2, 1, 1, 3, 2, 9, 0}, {297, 93, 257, 83, 148, 114}},
  });
}

// German has a single word for compound numbers, such as 353 for 45. Minute 60 still speaks (108),
// minute 61 does not, and hour 25 falls back to 84 while hour 24 has its own word 334. Prompt 132
// speaks day 14 as 161, but the listened-to phrase uses 428. In the IP row 192 becomes 321, 112,
// 395, and 138 separates the four parts.
TEST(GermanSet, EveryExampleSpeaksItsList) {
  check_rows(process_ppt_GM, {
      {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
      {"urgent 1", 19, {0, 0, 0, 0, 0, 1}, {19, 322, 277, 129}},
      {"24:00", 131, {24, 0}, {131, 334, 327}},
      {"9:60", 131, {9, 60}, {131, 93, 327, 108}},
      {"9:45", 131, {9, 45}, {131, 93, 327, 353}},
      {"minute 61", 131, {9, 61}, {131, 93, 327}},
      {"hour 25 counts as 0", 131, {25, 0}, {131, 84, 327}},
      {"3/14", 132, {3, 14}, {132, 161, 116}},
      {"slots 1 and 2", 309, {1, 2}, {309, 322, 403, 403, 403, 403, 86, 403}},
      {"slot 5", 309, {5}, {309, 89, 403}},
      {"last byte skipped", 309, {1, 19}, {309, 322, 403, 403, 403, 403}},
      {"position 0", 177, {0}, {196, 403, 197}},
      {"position 100", 177, {100}, {196, 85, 112, 403, 197}},
      {"position 45", 177, {45}, {196, 353, 403, 197}},
      {"queue 0", 31, {0, 0}, {31, 84}},
      {"IP", 62, {192, 0, 1, 100}, {62, 321, 112, 395, 138, 84, 138, 85, 138, 321, 112}},
      {"press 3", 264, {3}, {264, 330, 87}},
      {"press 12", 264, {12}, {264, 330, 3}},
      {"class 45", 33, {45}, {33, 353}},
      {"class 100", 33, {100}, {33}},
      {"listened to", 297, {13, 5, 3, 14}, {297, 97, 327, 89, 403, 403, 403, 428, 116}},
      {"elements", 318, {3, 2, 13, 5, 4, 2, 3, 14}, {297, 97, 327, 89, 428, 116}},
  });
}

// Italian has single words where the tens meet one or eight: 21 is 177, 28 is 178, 31 is 179 and
// 38 is 180, while 22 stays 104, 86. In a time, 126 joins hour and minute only if the minute has a
// word, so 1:07 is 85, 126, 91 and 21:00 is just 177. Hour 24 alone is 104, 88, but with minute 30
// it becomes 84.
TEST(ItalianSet, EveryExampleSpeaksItsList) {
  check_rows(process_ppt_IT, {
      {"new 2", 19, {0, 2, 0, 0}, {19, 86, 223, 130}},
      {"new 1", 19, {0, 1, 0, 0}, {19, 225, 136, 129}},
      {"saved 1", 19, {0, 0, 0, 1}, {19, 225, 129, 137}},
      {"saved 3", 19, {0, 0, 0, 3}, {19, 87, 130, 224}},
      {"urgent 2", 19, {0, 0, 0, 0, 0, 2}, {19, 86, 277, 130}},
      {"all counts 0", 19, {0, 0, 0, 0}, {135}},
      {"position 0", 177, {0}, {196, 197}},
      {"position 121", 177, {121}, {196, 85, 112, 177, 197}},
      {"ICR without its digit byte", 210, {0}, {210}},
      {"ICR 0", 210, {0, 0}, {210}},
      {"ICR 5", 210, {0, 5}, {210, 89}},
      {"1:07", 131, {1, 7}, {131, 85, 126, 91}},
      {"21:00", 131, {21, 0}, {131, 177}},
      {"hour 24 alone", 131, {24}, {131, 104, 88}},
      {"24:30", 131, {24, 30}, {131, 84, 126, 105}},
      {"9:60", 131, {9, 60}, {131, 93, 126, 108}},
      {"9:61", 131, {9, 61}, {131, 93}},
      {"day 1", 132, {1, 1}, {132, 148, 114}},
      {"day 0", 132, {3, 0}, {132, 84, 116}},
      {"day 28", 132, {5, 28}, {132, 178, 118}},
      {"day 31", 132, {5, 31}, {132, 179, 118}},
      {"day 30", 132, {5, 30}, {132, 105, 118}},
      {"day 22", 132, {5, 22}, {132, 104, 86, 118}},
      {"class 38", 33, {38}, {33, 180}},
      {"listened to", 297, {1, 7, 3, 14}, {297, 85, 126, 91, 98, 116}},
      {"time element", 318, {3, 2, 21, 0}, {297, 177}},
  });
}

// These rows call the number builders directly, so a wrong word shows up apart from the phrase
// around it. The count builders put 19 first themselves, the two-digit ones add only the number.
// French drops the one before 113 and 112 (1001 is 113, 85), while German speaks it as 321 (1100
// is 321, 113, 321, 112). Italian uses 225 only for a count of exactly 1: 1101 ends in 85.
TEST(CompactSets, NumberWords) {
  const struct {
    const char* what;
    // Count and two-digit builders share this signature, which lets one table hold both. The words
    // come back through the list argument, and the number is passed whole, not as data bytes.
    void (*fn)(PptList&, unsigned);
    unsigned n;
    List want;
  } rows[] = {
      {"DM", vsf_count_message_DM, 1, {19, 126}},
      {"DM", vsf_count_message_DM, 21, {19, 187, 104}},
      {"DM", vsf_count_message_DM, 121, {19, 85, 112, 187, 104}},
      {"DM", vsf_count_message_DM, 40, {19, 106}},
      {"FR", vsf_count_message_FR, 0, {19, 84}},
      {"FR", vsf_count_message_FR, 101, {19, 112, 85}},
      {"FR", vsf_count_message_FR, 1001, {19, 113, 85}},
      {"FR", vsf_count_message_FR, 21, {19, 104, 256, 258}},
      {"FR", vsf_count_message_FR, 100, {19, 112}},
      {"FR", vsf_count_message_FR, 2500, {19, 86, 113, 89, 112}},
      {"FR two-digit", ppt_two_digit_FR, 91, {111, 256, 258}},
      {"FR two-digit", ppt_two_digit_FR, 30, {105}},
      {"FR two-digit", ppt_two_digit_FR, 77, {109, 91}},
      {"GM", vsf_count_message_GM, 99, {19, 402}},
      {"GM", vsf_count_message_GM, 1100, {19, 321, 113, 321, 112}},
      {"GM", vsf_count_message_GM, 45, {19, 353}},
      {"GM", vsf_count_message_GM, 1, {19, 322}},
      {"GM", vsf_count_message_GM, 21, {19, 331}},
      {"GM", vsf_count_message_GM, 2000, {19, 86, 113}},
      {"IT", vsf_count_message_IT, 38, {19, 180}},
      {"IT", vsf_count_message_IT, 1, {19, 225}},
      {"IT", vsf_count_message_IT, 21, {19, 177}},
      {"IT", vsf_count_message_IT, 98, {19, 192}},
      {"IT", vsf_count_message_IT, 30, {19, 105}},
      {"IT", vsf_count_message_IT, 1101, {19, 85, 113, 85, 112, 85}},
      {"IT two-digit", ppt_two_digit_IT, 38, {180}},
  };
  for (const auto& r : rows) EXPECT_EQ(piece(r.fn, r.n), r.want) << r.what << " " << r.n;
}
