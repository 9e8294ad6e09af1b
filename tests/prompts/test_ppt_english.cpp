// The English set: every worked example and edge case of its phrases, its count words and
// digit strings, and the lists that would pass the channel's 255 entries.
#include "tests/prompts/ppt_run.h"

#include <algorithm>

#include "prompts/pptwords.h"

using namespace ppt_test;

namespace {

// The English examples; the Greek and Chinese tests run the same rows through their sets.
const std::vector<Row> kEnglish = {
    // message counts: new, saved, then urgent when nparam is 7
    {"urgent 2 new 3 saved 1", 19, {0, 3, 0, 1, 0, 2}, {19, 86, 277, 130, 19, 87, 136, 130, 19, 85, 137, 129}},
    {"all counts 0", 19, {0, 0, 0, 0}, {19, 135}},
    {"only saved 1", 19, {0, 0, 0, 1}, {19, 85, 137, 129}},
    {"urgent 65535 counts as 0", 19, {0, 1, 0, 0, 0xFF, 0xFF}, {19, 85, 136, 129}},
    {"urgent unread unless nparam is 7", 19, {0, 1, 0, 0, 0, 2, 0}, {19, 85, 136, 129}},
    {"new 65535 and saved 21", 19, {0xFF, 0xFF, 0, 21}, {19, 104, 85, 137, 130}},
    // clock
    {"9:30", 131, {9, 30}, {131, 93, 105, 126}},
    {"13:15", 131, {13, 15}, {131, 85, 99, 127}},
    {"0:05", 131, {0, 5}, {131, 84, 84, 89, 126}},
    {"12:00", 131, {12, 0}, {131, 96, 127}},
    {"23:59", 131, {23, 59}, {131, 95, 107, 93, 127}},
    {"no data", 131, {}, {131, 96, 126}},
    {"hour 24 alone", 131, {24}, {131, 96, 127}},
    {"hour 0 alone", 131, {0}, {131, 84, 126}},
    {"hour 7 alone", 131, {7}, {131, 91, 126}},
    {"hour 13 alone", 131, {13}, {131, 85, 127}},
    {"minute 10", 131, {1, 10}, {131, 85, 94, 126}},
    {"minute 7", 131, {1, 7}, {131, 85, 84, 91, 126}},
    {"minute 60", 131, {1, 60}, {131, 85, 108, 126}},
    {"minute 61 counts as 0", 131, {1, 61}, {131, 85, 126}},
    {"hour 25 is oh and AM", 131, {25, 5}, {131, 84, 84, 89, 126}},
    {"wake-up", 27, {7, 0}, {27, 91, 126}},
    {"lunch, back at", 213, {13, 30}, {213, 85, 105, 127}},
    {"out of office, back at", 215, {9}, {215, 93, 126}},
    {"meeting, back at", 220, {}, {220, 96, 126}},
    // date
    {"12/31", 132, {12, 31}, {132, 125, 105, 148}},
    {"2/30", 132, {2, 30}, {132, 115, 168}},
    {"3/21", 132, {3, 21}, {132, 116, 104, 148}},
    {"day 32: month only", 132, {2, 32}, {132, 115}},
    {"month 13 counts as January", 132, {13, 5}, {132, 114, 152}},
    {"month 0 has no word", 132, {0, 5}, {132, 152}},
    {"day 0 has no word", 132, {3, 0}, {132, 116}},
    {"vacation, back on", 214, {7, 4}, {214, 120, 151}},
    {"out of office, back on", 216, {1, 1}, {216, 114, 148}},
    // digit strings
    {"extension", 133, {0x1B, 0xC0}, {128, 85, 53, 56}},
    {"extension oh", 133, {0x0A}, {128, 84}},
    {"nibble 13", 133, {0xD1}, {3}},
    {"low nibble 13", 29, {0x1D}, {3}},
    {"extension without data", 133, {}, {3}},
    {"station", 29, {0x12}, {29, 85, 86}},
    {"station without data", 29, {}, {3}},
    {"speed bin", 30, {0x01, 0x20}, {30, 85, 86}},
    {"speed bin without data", 30, {}, {30, 83}},
    {"extended forward", 209, {0x34}, {209, 87, 88}},
    {"hunt group", 211, {0x5A}, {211, 89, 84}},
    {"please call", 218, {0x9B}, {218, 93, 53}},
    {"please call station", 219, {0x1C}, {219, 85, 56}},
    {"location", 269, {0x77}, {269, 91, 91}},
    {"location without data", 269, {}, {269}},
    {"forwarded without data", 271, {}, {271}},
    {"mailbox without data", 292, {}, {292}},
    // queue count: byte 1
    {"queue 0", 31, {9, 0}, {31}},
    {"queue 105", 31, {0, 105}, {31, 85, 84, 89}},
    {"queue 150", 31, {0, 150}, {31, 85, 89, 84}},
    {"queue 200", 31, {0, 200}, {31, 86, 84, 84}},
    {"queue 201", 31, {0, 201}, {31, 3}},
    // class of service
    {"class 64", 33, {64}, {33, 108, 88}},
    {"class 0", 33, {0}, {33, 3}},
    {"class 65", 33, {65}, {33, 3}},
    // addresses
    {"IP", 62, {192, 168, 0, 10}, {62, 85, 93, 86, 138, 85, 90, 92, 138, 84, 138, 85, 84}},
    {"MAC", 63, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F},
     {63, 84, 84, 85, 139, 86, 140, 87, 141, 88, 142, 89, 144}},
    // queue position
    {"position 0", 177, {0}, {196, 197}},
    {"position 125", 177, {125}, {196, 85, 112, 104, 89, 197}},
    {"position 255", 177, {255}, {196, 86, 112, 107, 89, 197}},
    // ICR digit: only with nparam 3
    {"ICR 5", 210, {0, 5}, {210, 89}},
    {"ICR 0", 210, {0, 0}, {210, 84}},
    {"ICR with an extra byte", 210, {0, 5, 0}, {210, 84}},
    {"ICR without its byte", 210, {0}, {210, 84}},
    // press
    {"press 3", 264, {3}, {264, 87}},
    {"press 0", 264, {0}, {264, 84}},
    {"press 10", 264, {10}, {264, 3}},
    // time and date
    {"13:05 on 3/14", 297, {13, 5, 3, 14}, {297, 85, 84, 89, 127, 116, 161}},
    // slot numbers
    {"slots 12 and 18", 309, {12, 18}, {309, 85, 86, 314, 85, 92, 314}},
    {"slot 19 is skipped", 309, {19, 5}, {309, 84, 89, 314}},
    {"no slot", 309, {}, {309}},
    // listened-to elements
    {"extension, time, date", 318, {1, 2, 0x12, 0x30, 3, 2, 13, 5, 4, 2, 3, 14},
     {296, 85, 86, 87, 297, 85, 84, 89, 127, 116, 161}},
    {"date alone", 318, {4, 2, 12, 25}, {297, 125, 104, 152}},
    {"tag 2 is not spoken", 318, {2, 1, 0x55}, {296, 297}},
    {"an element past the data is absent", 318, {3, 2, 13, 5, 1, 3, 0x12}, {297, 85, 84, 89, 127}},
    {"a short time element reads 0 for the minute", 318, {3, 1, 13}, {297, 85, 127}},
    // one prompt alone
    {"unavailable", 212, {}, {212}},
    {"out of office", 217, {1, 2}, {217}},
    {"no builder", 7, {}, {7}},
};

}  // namespace

TEST(EnglishSet, EveryExampleSpeaksItsList) { check_rows(process_ppt_US, kEnglish); }

TEST(EnglishSet, OtherSetsKeepTheEnglishListsWhereTheyDoNotDiffer) {
  // Greek differs only in its counts and plays the vertical numbers alone; Chinese keeps
  // the English digit strings, queue count, class of service and ICR digit.
  const std::vector<u16> alone = {264, 269, 271, 292, 297, 309, 318};
  const std::vector<u16> ch_keeps = {29, 30, 31, 33, 133, 209, 210, 211, 218, 219};
  for (const Row& r : kEnglish) {
    const bool plays_alone = std::count(alone.begin(), alone.end(), r.n) > 0;
    if (r.n != 19) {
      EXPECT_EQ(run(process_ppt_GR, r.n, r.data), plays_alone ? List{r.n} : r.want) << r.what;
    }
    if (std::count(ch_keeps.begin(), ch_keeps.end(), r.n) > 0) {
      EXPECT_EQ(run(process_ppt_CH, r.n, r.data), r.want) << r.what;
    }
  }
}

TEST(EnglishSet, CountWords) {
  const struct {
    unsigned n;
    List want;
  } rows[] = {
      {0, {19}},
      {7, {19, 91}},
      {21, {19, 104, 85}},
      {100, {19, 85, 112}},
      {1010, {19, 85, 113, 94}},
      {9999, {19, 93, 113, 93, 112, 111, 93}},
      {12345, {19, 96, 113, 87, 112, 106, 89}},
      {20000, {19, 104, 113}},  // one thousands word, as the set has it
  };
  for (const auto& r : rows) EXPECT_EQ(piece(vsf_count_message_US, r.n), r.want) << r.n;
}

TEST(EnglishSet, PackedDigits) {
  auto digits = [](Bytes b) {
    PptList out;
    vsf_pptGetExtension(out, b);
    return List(out.n, out.n + out.cnt);
  };
  EXPECT_EQ(digits({0x12, 0xB0}), (List{85, 86, 53}));
  EXPECT_EQ(digits({0x0A}), (List{84}));
  EXPECT_EQ(digits({0xC9, 0xDE}), (List{56, 93, 97, 98}));
  EXPECT_EQ(digits({}), List{});
}

TEST(EnglishSet, ListsStopAt255Entries) {
  // 200 bytes of two digits each, and a listened-to extension of 250 bytes.
  const List station = run(process_ppt_US, 29, Bytes(200, 0x12));
  ASSERT_EQ(station.size(), 255u);
  EXPECT_EQ(station.front(), 29);
  EXPECT_EQ(station.back(), 86);

  Bytes elems{1, 250};
  elems.insert(elems.end(), 250, 0x99);
  elems.insert(elems.end(), {3, 2, 9, 30});
  const List heard = run(process_ppt_US, 318, elems);
  ASSERT_EQ(heard.size(), 255u);
  EXPECT_EQ(heard.front(), 296);
  EXPECT_EQ(heard.back(), 93);  // the time and 297 found no room

  // The most that slot numbers can say: 3 words for each of a full command's bytes.
  EXPECT_EQ(run(process_ppt_US, 309, Bytes(1000, 18)).size(), 255u);
}
