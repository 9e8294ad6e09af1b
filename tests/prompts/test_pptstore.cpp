// The prompt-set store: slot folders and their first filling, the 314 copy, each slot's
// version, nation and law from its files (short, empty and binary ones included), the
// version report, and the removal of slots.
#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "prompts/pptstore.h"
#include "tests/support/stored.h"
#include "tests/support/test_console.h"
#include "tests/support/test_root.h"
#include "voicemail/vsf.h"

using testing::HasSubstr;

namespace {

bool exists(const std::string& board_path) {
  struct stat st;
  return host_stat(board_path.c_str(), &st) == 0;
}

std::string slot_dir(int s) { return stored::ppt_slot(s); }

// A fresh slot s: its folder empty.
void clear_slot(int s) {
  remove_one_ppt_group(s);
  for (const char* f : {"/10.ppt", "/250.ppt", "/314.ppt"}) host_unlink((slot_dir(s) + f).c_str());
}

class Store : public testing::Test {
 protected:
  void SetUp() override {
    console_open();
    check_pptdir();
    check_pptdir_2nd();
    for (int s = 1; s <= 6; ++s) clear_slot(s);
    console_output();
  }
};

}  // namespace

TEST_F(Store, NationOfASlotComesFromTheFirstTwoLettersOfItsVersion) {
  struct Case {
    const char* ver;  // null: no prompt.ver
    const char* text;
    u8 id;
    u16 ncode;
    const char* name;
  } cases[] = {
      {"AS01.00123", "AS01.-0123", 3, 0x61FF, "Australian"},  // never the later AS row (41)
      {"PN02.11234", "PN02.-1234", 64, 0x675F, "PNG"},
      {"SL03.22345", "SL03.-2345", 80, 0x41FF, "SWITZELAND"},
      {"QV04.33456", "QV04.-3456", 1, 0x1FFF, "English(US)"},
      {"DR05.44567", "DR05.-4567", 90, 0x1809, "Dom_Spanish"},  // the last row
      {"US06.55678", "US06.-5678", 255, 0xFFFF, "N/A"},        // no row: the US set serves it
      {nullptr, "NOXXXX-PPT", 255, 0xFFFF, "N/A"},
      {"AS", "AS", 3, 0x61FF, "Australian"},                    // short: NULs, then '-'
      {"", "", 255, 0xFFFF, "N/A"},
      {"KR\x00\xff\x01.9999", "KR", 47, 0x82FF, "Korean"},    // binary
  };
  for (const Case& c : cases) {
    clear_slot(2);
    if (c.ver) test_write((slot_dir(2) + "/prompt.ver").c_str(), std::string(c.ver, c.ver[0] == 'K' ? 10 : strlen(c.ver)));
    check_ppt_versions();
    EXPECT_STREQ(g_str_ppt2, c.text) << c.text;
    EXPECT_EQ(get_nation_id(2), c.id) << c.text;
    EXPECT_EQ(g_ppt_ncode2, c.ncode) << c.text;
    char name[15] = "unchanged";
    get_language_type(1, name);
    EXPECT_STREQ(name, c.name) << c.text;
    if (c.ver) {
      EXPECT_EQ(g_str_ppt2[5], '-') << c.text;
    }
    EXPECT_EQ(g_str_ppt2[10], '\0');
  }
  char name[15] = "unchanged";
  get_language_type(6, name);  // no slot 7
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(get_nation_id(0), 255);
  EXPECT_EQ(get_nation_id(7), 255);
}

TEST_F(Store, LawFromTheCodecFileOrGuessedFromPrompt10) {
  struct Case {
    const char* what;
    const char* codec;   // null: no codec.info
    std::string ppt10;   // "none": no 10.ppt
    u8 law;
  } cases[] = {
      {"codec A-law", "CODEC_ALAW", "none", 129},
      {"codec A-law with more", "CODEC_ALAW\r\nx", "none", 129},
      {"codec u-law", "CODEC_ULAW", std::string(10, '\xD5'), 128},  // the codec file wins
      {"codec other", "codec_alaw", "none", 128},
      {"codec short", "CODEC_ALA", "none", 128},
      {"codec empty", "", "none", 128},
      {"A-law silence", nullptr, std::string(10, '\xD5'), 1},
      {"u-law silence", nullptr, std::string(10, '\xFF'), 0},
      {"a tie", nullptr, std::string("\xD5\xFF", 2), 0},
      {"three bytes", nullptr, std::string(3, '\xD5'), 1},
      {"empty prompt 10", nullptr, "", 0},
      {"nothing", nullptr, "none", 0},
  };
  test_write((slot_dir(3) + "/prompt.ver").c_str(), "GM01.01234");
  for (const Case& c : cases) {
    clear_slot(3);
    test_write((slot_dir(3) + "/prompt.ver").c_str(), "GM01.01234");
    if (c.codec) test_write((slot_dir(3) + "/codec.info").c_str(), c.codec);
    if (c.ppt10 != "none") test_write((slot_dir(3) + "/10.ppt").c_str(), c.ppt10);
    g_ppt_pcm_type[2] = 77;
    check_ppt_versions();
    EXPECT_EQ(g_ppt_pcm_type[2], c.law) << c.what;
  }
  // Without a version file a single read leaves the law as it was.
  clear_slot(3);
  test_write((slot_dir(3) + "/codec.info").c_str(), "CODEC_ALAW");
  g_ppt_pcm_type[2] = 77;
  char text[12];
  get_ppt_version(2, text);
  EXPECT_STREQ(text, "NOXXXX-PPT");
  EXPECT_EQ(g_ppt_pcm_type[2], 77);
  get_ppt_version_web(2, text);
  EXPECT_STREQ(text, "NO PROMPT");
  get_ppt_version(6, text);
  EXPECT_STREQ(text, "NOXXXX-PPT");

  const u8 d5[10] = {0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5};
  EXPECT_EQ(pcm_level_sum_A(d5, 10), 0);
  EXPECT_EQ(pcm_level_sum_u(d5, 10), 420);
  EXPECT_EQ(pcm_level_sum_u(d5, 0), 0);
}

TEST_F(Store, TheReportNamesEachSlotAndItsLaw) {
  test_write((slot_dir(1) + "/prompt.ver").c_str(), "QV01.00001");
  test_write((slot_dir(1) + "/codec.info").c_str(), "CODEC_ULAW");
  test_write((slot_dir(4) + "/prompt.ver").c_str(), "SP01.00004");
  test_write((slot_dir(4) + "/10.ppt").c_str(), std::string(10, '\xD5'));
  console_output();
  check_ppt_versions();
  EXPECT_EQ(console_output(),
            "======= prompt version =======\r\n"
            "1] [QV01.-0001] (u-law(codec.info))\r\n"
            "2] [NOXXXX-PPT] (u-law(Pov prompt))\r\n"
            "3] [NOXXXX-PPT] (u-law(Pov prompt))\r\n"
            "4] [SP01.-0004] (A-law(Ko prompt))\r\n"
            "5] [NOXXXX-PPT] (u-law(Pov prompt))\r\n"
            "6] [NOXXXX-PPT] (u-law(Pov prompt))\r\n"
            "==============================\r\n\r\n");
}

TEST(StoreStartUp, FactoryCopiesFillNewSlotsOnceAndTheRestStartEmpty) {
  console_open();
  // Factory set 1 as placed by hand; set 2 is empty; set 3 has one prompt.
  check_pptdir();
  for (int s = 1; s <= 3; ++s) EXPECT_TRUE(exists(stored::factory(s)));
  test_write(stored::factory(1) + "/1.ppt", "one");
  test_write(stored::factory(1) + "/prompt.ver", "QV01.00001");
  test_write(stored::factory(1) + "/README", "no dot: not copied");
  test_write(stored::factory(1) + "/.hidden.ppt", "leading dot: not copied");
  test_write(stored::factory(3) + "/5.ppt", "five");
  console_output();

  check_pptdir_2nd();
  const std::string out = console_output();
  EXPECT_THAT(out, HasSubstr(" make new /msg/1 directory  : copying from /ppt/1 prompts ... done \r\n"));
  EXPECT_THAT(out, HasSubstr(" make new /msg/4 directory \r\n"));
  EXPECT_EQ(test_read(stored::ppt(1, 1)), "one");
  EXPECT_EQ(test_read(stored::ppt_file(1, "prompt.ver")), "QV01.00001");
  EXPECT_FALSE(exists(stored::ppt_file(1, "README")));
  EXPECT_FALSE(exists(stored::ppt_file(1, ".hidden.ppt")));
  EXPECT_TRUE(exists(stored::ppt_slot(2)));  // its copy failed, the others went on
  EXPECT_EQ(test_read(stored::ppt(3, 5)), "five");
  for (int s = 4; s <= 6; ++s) EXPECT_TRUE(exists(slot_dir(s))) << s;

  // A second start leaves the slots as they are.
  host_unlink(stored::ppt(1, 1));
  check_pptdir_2nd();
  EXPECT_FALSE(exists(stored::ppt(1, 1)));
  EXPECT_EQ(console_output(), "\r\n\r\n\r\n");
}

// A factory set's link is not followed (it may lead off the board's flash, and a copy of
// the root's own files would be as bad), and what a cut fill left beside its slot, where no
// sweep took it, makes way for the whole set.
TEST(StoreStartUp, AFillCopiesPlainFilesOnlyAndStartsAfresh) {
  console_open();
  check_pptdir();
  test_write(stored::factory(1) + "/1.ppt", "one");
  test_write(stored::factory(1) + "/2.ppt", "two");
  ASSERT_EQ(symlink("/etc/passwd", test_path(stored::factory(1) + "/3.ppt").c_str()), 0);
  ASSERT_EQ(symlink(test_path("/home/config1").c_str(), test_path(stored::factory(1) + "/4.ppt").c_str()), 0);
  std::filesystem::remove_all(test_path(stored::ppt_slot(1)));
  test_write(stored::ppt_slot(1) + ".unfinished/1.ppt", "on");
  test_write(stored::ppt_slot(1) + ".unfinished/9.ppt", "cut");
  check_pptdir_2nd();
  EXPECT_EQ(test_read(stored::ppt(1, 1)), "one");
  EXPECT_EQ(test_read(stored::ppt(1, 2)), "two");
  for (unsigned n : {3u, 4u, 9u}) EXPECT_FALSE(exists(stored::ppt(1, n))) << n;
  EXPECT_FALSE(exists(stored::ppt_slot(1) + ".unfinished"));
  console_output();
}

// A copy whose sync fails puts nothing in place and says so; the next start makes it.
TEST(StoreStartUp, ACopyWhoseSyncFailsLeavesNothingAndIsMadeAtTheNextStart) {
  console_open();
  check_pptdir();
  test_write(stored::factory(2) + "/5.ppt", "five");
  test_write(stored::factory(2) + "/314.ppt", "three-fourteen");
  static const host_io_ops kNoSync{nullptr, nullptr, [](int) {
                                     errno = EIO;
                                     return -1;
                                   }, nullptr, nullptr, [](int) {
                                     errno = EIO;
                                     return -1;
                                   }};
  // The fill of a new slot.
  std::filesystem::remove_all(test_path(stored::ppt_slot(2)));
  console_output();
  host_set_io(&kNoSync);
  check_pptdir_2nd();
  host_set_io(nullptr);
  EXPECT_THAT(console_output(), HasSubstr(" make new /msg/2 directory  : copying from /ppt/2 prompts ... failed, filled at the next start \r\n"));
  EXPECT_FALSE(exists(stored::ppt_slot(2)));
  EXPECT_FALSE(exists(stored::ppt_slot(2) + ".unfinished"));
  check_pptdir_2nd();
  EXPECT_EQ(test_read(stored::ppt(2, 5)), "five");

  // The copy of 314.
  console_output();
  host_set_io(&kNoSync);
  copy_ppt314_to_ppt250();
  host_set_io(nullptr);
  const std::string cmd = "cp " + stored::ppt(2, 314) + " " + stored::ppt(2, 250);
  EXPECT_EQ(console_output(), " command : " + cmd + "\r\n command failed : " + cmd + "\r\n");
  EXPECT_FALSE(exists(stored::ppt(2, 250)));
  EXPECT_FALSE(exists(stored::ppt(2, 250) + ".unfinished"));
  copy_ppt314_to_ppt250();
  EXPECT_EQ(test_read(stored::ppt(2, 250)), "three-fourteen");
  console_output();
}

TEST_F(Store, Prompt314BecomesAMissing250) {
  test_write((slot_dir(2) + "/314.ppt").c_str(), "three-fourteen");
  test_write((slot_dir(3) + "/314.ppt").c_str(), "three-fourteen");
  test_write((slot_dir(3) + "/250.ppt").c_str(), "two-fifty");
  copy_ppt314_to_ppt250();
  EXPECT_EQ(test_read((slot_dir(2) + "/250.ppt").c_str()), "three-fourteen");
  EXPECT_EQ(test_read((slot_dir(3) + "/250.ppt").c_str()), "two-fifty");
  EXPECT_FALSE(exists(slot_dir(4) + "/250.ppt"));
  EXPECT_EQ(console_output(), " command : cp " + stored::ppt(2, 314) + " " + stored::ppt(2, 250) + "\r\n");
}

TEST_F(Store, RemovingASlotTakesItsPromptsVersionAndCodec) {
  for (const char* f : {"/1.ppt", "/999.ppt", "/1000.ppt", "/prompt.ver", "/codec.info", "/notes.txt"})
    test_write((slot_dir(5) + f).c_str(), "x");
  test_write((slot_dir(5) + "/prompt.ver").c_str(), "IT01.00005");
  check_ppt_versions();
  ASSERT_EQ(get_nation_id(5), 43);
  console_output();
  remove_one_ppt_group(5);
  for (const char* f : {"/1.ppt", "/999.ppt", "/prompt.ver", "/codec.info"}) EXPECT_FALSE(exists(slot_dir(5) + f)) << f;
  EXPECT_TRUE(exists(slot_dir(5) + "/1000.ppt"));  // beyond the numbers the store manages
  EXPECT_TRUE(exists(slot_dir(5) + "/notes.txt"));
  EXPECT_EQ(get_nation_id(5), 255);          // at once
  EXPECT_STREQ(g_str_ppt5, "IT01.-0005");    // until the next refresh
  EXPECT_THAT(console_output(), HasSubstr(" remove [" + stored::ppt(5, 999) + "]\r\n"));

  test_write((slot_dir(1) + "/7.ppt").c_str(), "x");
  test_write((slot_dir(6) + "/codec.info").c_str(), "x");
  remove_all_ppt();
  EXPECT_FALSE(exists(slot_dir(1) + "/7.ppt"));
  EXPECT_FALSE(exists(slot_dir(6) + "/codec.info"));
}

// A download thread's version event refreshes the slots while the main thread plays
// prompts and reports versions: a slot whose set stays keeps its nation, text and code
// throughout, never the empty values of a refresh half done.
TEST_F(Store, ARefreshInAnotherThreadNeverShowsASlotWithoutItsSet) {
  test_write((slot_dir(2) + "/prompt.ver").c_str(), "IT01.00005");
  check_ppt_versions();
  std::atomic<bool> done{false};
  std::thread refresher([&] {
    for (int i = 0; i < 200; ++i) check_ppt_versions();
    done = true;
  });
  int bad = 0;
  while (!done) {
    char text[12];
    u16 code = 0;
    ppt_slot_version(1, text, &code);
    if (get_nation_id(2) != 43 || strcmp(text, "IT01.-0005") != 0 || code != 0x39FF) ++bad;
  }
  refresher.join();
  EXPECT_EQ(bad, 0);
  console_output();
}
