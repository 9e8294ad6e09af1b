// The console's views of free memory and of the prompt sets, as a technician types them.
#include <gmock/gmock.h>

#include <algorithm>

#include "console/maint.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/vmfile.h"
#include "prompts/pptstore.h"
#include "tests/support/stored.h"
#include "tests/support/test_console.h"
#include "voicemail/vsf.h"

using testing::HasSubstr;

namespace {

// One argument block serves every console session that shell() starts; the tests never look into
// it.
ParArgs g_args;

// The keys are queued before MNT_Main runs, so the session reads them without a live terminal.
// They must end with "x\r", which makes the shell return MNT_EXIT; a wrong result is reported with
// the keys, but the output is still returned for the caller's own checks.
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
  // The figures are KB, chosen around the reserve held back from the display. Partition 1 loses
  // 2032: 12272 - 2032 = 10240, shown as 10 MB. With four user partitions each loses 25600: 128000
  // gives 102400 or 100 MB, 25600 gives exactly 0, and 26624 gives 1024 or 1 MB. The user total is
  // then 100 + 100 + 0 + 1 = 201 MB.
  test_write("/host/diskfree",
             stored::diskfree({{1, 12272, 20000}, {21, 128000, 1}, {22, 128000, 1}, {31, 25600, 1}, {32, 26624, 1}}));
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
  // The sixth character of the version is not shown as stored: the A of "QV01.A0123" comes out as
  // a dash, and so does the B of slot 2.
  test_write(stored::ppt_file(1, "prompt.ver"), "QV01.A0123");
  test_write(stored::ppt_file(1, "codec.info"), "CODEC_ALAW");
  // Slot 2 gets no codec.info, so its law has to come from elsewhere and the view names another
  // source in brackets. Slot 3 gets no files at all, which covers the NO PROMPT line.
  test_write(stored::ppt_file(2, "prompt.ver"), "KR02.B9999");
  test_write(stored::ppt(2, 10), std::string(10, '\xD5'));
  g_oSystem = 9;
  std::string out = shell("ver\rx\r");
  EXPECT_THAT(out, HasSubstr(" #1 Prompt Version : QV01.-0123 (A-law(codec.info))\r\n"));
  EXPECT_THAT(out, HasSubstr(" #2 Prompt Version : KR02.-9999 (A-law(Ko prompt))\r\n"));
  EXPECT_THAT(out, HasSubstr(" #3 Prompt Version : NO PROMPT (u-law(Pov prompt))\r\n"));
  // The same stored sets under the other system value: the view switches to ordinals, drops the
  // law and closes with an empty line.
  g_oSystem = 7;
  out = shell("ver\rx\r");
  EXPECT_THAT(out, HasSubstr(" 1st Prompt Version : QV01.-0123\r\n 2nd Prompt Version : KR02.-9999\r\n"
                             " 3rd Prompt Version : NO PROMPT\r\n\r\n"));
}

// ---- stored files: lists, dumps, removals --------------------------------------------------

namespace {

// A small board: two system greetings, message 17 recorded through the header writer on
// partition 21, and fixed free space.
class Stored : public testing::Test {
 protected:
  // Builds message 17 through the production header writer, so the dump tests check the real
  // layout and not a copy made by hand. The channel is only a vehicle for this and is reset at the
  // end, since ChannelViews needs a start with no active connection.
  void SetUp() override {
    console_open();
    g_oboard_type = 1;
    g_oSystem = 7;
    nand22_exist = 1;
    // Without partition 31 the view has only two user partitions, and both 31 and 32 must show 0
    // MB.
    nand31_exist = 0;
    test_write("/host/diskfree", stored::diskfree({{1, 12272, 20000}, {21, 256000, 1}, {22, 153600, 1}}));
    test_write(stored::sys(1, 2), std::string(3, '\x11'));
    test_write(stored::sys(3, 202), "g");
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) init_channel(ch);
    vsf_chan_info& c = vsf_chan[1];
    c.num = 17;
    snprintf(c.callee_str, sizeof c.callee_str, "100");
    // The number is held twice, as text and with its decimal digits as hex digits; the dump prints
    // both, as in "100(100)".
    c.callee = 0x100;
    snprintf(c.caller_str, sizeof c.caller_str, "205");
    c.caller = 0x205;
    // Four bytes, so that the terminating zero of "Bob" goes with it.
    memcpy(c.cli_info, "Bob", 4);
    c.rec_day = 3, c.rec_month = 4, c.rec_year = 24, c.rec_wday = 2;
    c.rec_hour = 10, c.rec_min = 5, c.rec_sec = 9;
    // On success the writer leaves the new file open in c.fd, positioned after the 132-byte
    // header. The next line adds 8 bytes of voice there, which makes the 140 bytes that the
    // listings and dumps expect.
    ASSERT_EQ(write_usr_file_info(1), 1);
    VmFileWrite(c.fd, 8, "\x55\x55\x55\x55\x55\x55\x55\x55");
    VmFileClose(c.fd);
    init_channel(1);
    // Reading the output also empties it. Anything printed during the set-up is dropped here,
    // because the tests compare whole outputs.
    console_output();
  }
};

// The tail shared by the "s", "u" and "ug" lists. With two user partitions the reserve is 51200 KB
// each, against 25600 with four: 256000 - 51200 = 204800 or 200 MB, and 153600 - 51200 = 102400 or
// 100 MB, 300 MB together. The dsize1 line ends in a bare line feed, unlike the others, and the
// exact comparison depends on it.
const char kMemory[] =
    "dsize1  = 10MB free\ndsize21 = 200MB free\r\ndsize22 = 100MB free\r\ndsize31 = 0MB free\r\n"
    "dsize32 = 0MB free\r\n[Memory]\r\nSystem Greeting : 10 MB free\r\nUser message    : 300 MB free\r\n";

}  // namespace

TEST_F(Stored, ListsOfGreetingsAndMessages) {
  sorn_show_params("s");
  // Greeting type 2 has no files, yet its heading must still appear.
  EXPECT_EQ(console_output(), std::string("\r\n[S/G TYPE #1]\r\n  " + stored::sys(1, 2) + "\r\n\r\n[S/G TYPE #2]\r\n"
                                          "\r\n[S/G TYPE #3]\r\n  " + stored::sys(3, 202) + "\r\n\r\n") + kMemory);
  sorn_show_params("u");
  EXPECT_EQ(console_output(),
            std::string("\r\n[USER MESSAGE LISTS : MAX 2000]\r\n" + stored::usr(21, 17) + "\r\n") + kMemory);
  test_write(stored::ug(22, 3), "g");
  test_write(stored::ug(21, 3, 4), "g");
  test_write(stored::ug(22, 3, 4), "g");  // the first partition's only
  sorn_show_params("ug");
  // The greeting on partition 22 comes before the one on 21, so the list does not run partition by
  // partition.
  EXPECT_EQ(console_output(), std::string("\r\n[User Greeting MESSAGE LISTS : MAX 2400]\r\n " + stored::ug(22, 3) + "\r\n"
                                          " " + stored::ug(21, 3, 4) + "\r\n") + kMemory);
  ConfigSetParam("IF0DHCP", "FIXED");
  sorn_show_params("c");
  EXPECT_THAT(console_output(), HasSubstr(" = FIXED\r\n"));
  // A parameter must match as a whole and in lower case: "U" is not "u", and "cdnx" is not taken
  // for "c". Unknown words print nothing, not even the memory block.
  for (const char* word : {"x", "U", "", "cdnx"}) {
    sorn_show_params(word);
    EXPECT_EQ(console_output(), "") << word;
  }
}

TEST_F(Stored, DumpsOfAMessageAPathAndAGreeting) {
  sorn_cat_file("ui", 17);
  std::string out = console_output();
  // The hex follows the header's layout: "100" as 31 30 30 padded to six bytes, then 0x100 with
  // its low byte first as 00 01, two zero bytes, and the caller in the same form, 32 30 35 and 05
  // 02. The last byte, 42, is the B of "Bob".
  const std::string head =
      "\r\n" + stored::usr(21, 17) + "  140\r\n2024/04/03 (2), 10:05:09\r\n"
      "[callee:100(100)], [caller:205(205)], [cli_info:Bob], [preamble memo:empty]\r\n" +
      std::string(80, '=') + "\r\n313030000000000100003230350000000502000042";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5 + 4);  // 132 bytes: four hex lines
  sorn_cat_file("s1", 2);
  EXPECT_EQ(console_output(), "\r\n" + stored::sys(1, 2) + "  3\r\n111111\r\n");
  sorn_cat_file("ui", 18);  // no such message: the old folder's name
  EXPECT_EQ(console_output(), "\r\n" + stored::old(1, stored::name(VSF_USR, 18)) + " does not exist\r\n");
  test_write("/home/http/a.txt", "line one\nline two");
  // Dumping by path depends on the kind of file: the text file is printed as it is, with no line
  // end added, while the greeting below comes out in hex, its "g" as 67.
  sorn_cat_file_path("/home/http/a.txt");
  EXPECT_EQ(console_output(), "\r\n/home/http/a.txt  17\r\nline one\nline two");
  sorn_cat_file_path(stored::sys(3, 202));
  EXPECT_EQ(console_output(), "\r\n" + stored::sys(3, 202) + "  1\r\n67\r\n");
}

TEST_F(Stored, DirectoryListingAndTheOldFolders) {
  test_write(stored::pre(21, 2), std::string(1000, 'p'));
  test_write(stored::file(21, ".hidden"), "h");
  // Names sort as text, so "17.usr" comes before "2.pre", and printing from the last puts 2.pre
  // first.
  sorn_list_dir(stored::dir(21));
  // Sorted names, printed from the last; no hidden entries.
  EXPECT_EQ(console_output(), "\r\n\r\n     1000                  2.pre\r\n      140                 17.usr\r\n"
                              "\r\n" + stored::dir(21) + "   free disk [256000]\r\n\r\n");
  // These directories are refused silently, without even the free-disk line.
  for (const char* d : {"/dev", "/proc", "/mnt/dev"}) sorn_list_dir(d);
  EXPECT_EQ(console_output(), "");
  test_write(stored::ppt(1, 1), "p");
  test_write(stored::old(1, stored::name(VSF_USR, 4)), "m");
  search_flist();
  // The exact match shows that only the message in the old folder is listed, neither the prompt
  // just written nor message 17 in the current layout.
  EXPECT_EQ(console_output(), "              1 154.usr ");
}

TEST_F(Stored, RemovalsByPathOnlyForStoredSuffixes) {
  struct Case {
    const char* path;
    const char* printed;
    bool gone;
  } cases[] = {
      {stored::usr(21, 17), "\r\n" + stored::usr(21, 17) + " deleted\r\n\r\n", true},
      {stored::usr(21, 17), "\r\n" + stored::usr(21, 17) + " does not exist\r\n\r\n", true},
      {stored::ug(21, 9), "\r\n" + stored::ug(21, 9) + " can not be deleted\r\n\r\n", false},
      {"/home/config1", "\r\n/home/config1 can not be deleted\r\n\r\n", false},
      {"/home/http/a.htm", "\r\n/home/http/a.htm deleted\r\n\r\n", true},
      {stored::sys(1, 2), "\r\n" + stored::sys(1, 2) + " deleted\r\n\r\n", true},
  };
  test_write(stored::ug(21, 9), "g");
  test_write("/home/http/a.htm", "<p>");
  // The rows run in order and build on each other: the first removes message 17, so the second
  // must report it missing. The was flag covers a path with no content beforehand, such as
  // /home/config1 if it is absent: a refused removal must leave it as it was, not make it appear.
  for (const Case& c : cases) {
    const bool was = !test_read(c.path).empty();
    sorn_mon_remove_file_path(c.path);
    EXPECT_EQ(console_output(), c.printed) << c.path;
    EXPECT_EQ(test_read(c.path).empty(), c.gone || !was) << c.path;
  }
}

TEST_F(Stored, RemovalsByKindTouchTheirOwnLayout) {
  // "u" with a number only knows the old layout: message 17 stays.
  sorn_mon_remove_file("u", 17);
  // Six attempts in a fixed order: the .inf, then the preamble, then the message, each in old
  // folder 0 before folder 1.
  EXPECT_EQ(console_output(), stored::old(0, "17.inf") + " does not exist\r\n" + stored::old(1, "17.inf") +
                                  " does not exist\r\n" + stored::old(0, stored::name(VSF_PRE, 17)) +
                                  " does not exist\r\n" + stored::old(1, stored::name(VSF_PRE, 17)) +
                                  " does not exist\r\n" + stored::old(0, stored::name(VSF_USR, 17)) +
                                  " does not exist\r\n" + stored::old(1, stored::name(VSF_USR, 17)) +
                                  " does not exist\r\n");
  EXPECT_FALSE(test_read(stored::usr(21, 17)).empty());
  // One greeting, with the greeting state; a whole set; every set.
  sorn_mon_remove_file("s1", 2);
  EXPECT_THAT(console_output(), HasSubstr(stored::sys(1, 2) + " deleted\r\n" +
                                          stored::old(1, stored::name(VSF_SYS, 2, 1)) + " does not exist\r\n"));
  // The set's greeting 2 is already gone, so a new one gives the removal of the whole set
  // something to delete. Number 0 stands for the whole set.
  test_write(stored::sys(1, 5), "g");
  sorn_mon_remove_file("s1", 0);
  EXPECT_THAT(console_output(), HasSubstr("SG TYPE #1 : all system greeting deleted\r\n"));
  EXPECT_TRUE(test_read(stored::sys(1, 5)).empty());
  sorn_mon_remove_file("sall", 0);
  EXPECT_THAT(console_output(), HasSubstr("all system greeting deleted!!\r\n"));
  EXPECT_TRUE(test_read(stored::sys(3, 202)).empty());
  test_write(stored::ppt(2, 8), "p");
  sorn_mon_remove_file("p2", 8);
  EXPECT_EQ(console_output(), stored::ppt(2, 8) + " deleted\r\n");
  // "ui" is accepted by the dump command but not here; the kinds of the two commands differ.
  for (const char* k : {"p4", "s", "x", "ui"}) {
    sorn_mon_remove_file(k, 1);
    EXPECT_EQ(console_output(), "parameter error\r\n") << k;
  }
  // All user messages, by the console's "rm u all".
  sorn_mon_remove_file("u", 0);
  // Unlike "u" with a number, number 0 does reach the current layout, so message 17 goes.
  EXPECT_THAT(console_output(), HasSubstr("all user messages : deleted\r\n"));
  EXPECT_TRUE(test_read(stored::usr(21, 17)).empty());
}

TEST_F(Stored, TheConsoleReachesTheViews) {
  // One session runs all four commands, each ended by a carriage return. The removal comes last
  // because the other three need message 17 in place.
  const std::string out = shell("show u\rcat ui 17\rdir " + stored::dir(21) + "\rrm " + stored::usr(21, 17) + "\rx\r");
  EXPECT_THAT(out, HasSubstr(stored::usr(21, 17) + "\r\n"));
  EXPECT_THAT(out, HasSubstr("[callee:100(100)], [caller:205(205)], [cli_info:Bob]"));
  EXPECT_THAT(out, HasSubstr("      140                 17.usr\r\n"));
  EXPECT_THAT(out, HasSubstr("\r\n" + stored::usr(21, 17) + " deleted\r\n\r\n"));
  EXPECT_TRUE(test_read(stored::usr(21, 17)).empty());
}

TEST_F(Stored, ChannelViews) {
  display_vsfchaninfo();
  EXPECT_EQ(console_output(), "there is no active connection !!\n");
  // The channel is filled in by hand, with no real connection or open file behind it. The first
  // view prints the state as the number 2, the second as the word "record", and only the second
  // also lists idle channels.
  vsf_chan_info& c = vsf_chan[4];
  c.fd = 9;
  c.num = 17;
  c.mtype = 1;
  c.state = VSF_CH_RECORD;
  g_uiConId[4] = 4;
  snprintf(c.fname, sizeof c.fname, "%s", stored::usr(21, 17).c_str());
  display_vsfchaninfo();
  EXPECT_EQ(console_output(),
            "Channel ==>  4\n     ConId = 4\n     pack  : 0\n     mtype : 1\n     ncode : 0\n"
            "     num   : 17\n     fname : " +
                stored::usr(21, 17) +
                "\n     fd    : 9\n     flen  : 0\n"
                "     state : 2\n\n");
  display_vsfchanstat();
  const std::string out = console_output();
  EXPECT_THAT(out, HasSubstr("Ch 0 :     idle, msg_no:   0, file=[]\n"));
  EXPECT_THAT(out, HasSubstr("Ch 4 :   record, msg_no:  17, file=[" + stored::usr(21, 17) + "]\n"));
  // Descriptor 9 was never opened by this test; clearing it keeps later code from taking it for
  // this channel's file.
  c.fd = -1;
}

TEST(TestDrivers, WriteFile) {
  console_open();
  nand22_exist = 0;
  // The directory argument 100 selects partition 21 and 101 partition 22; 'd' has the character
  // code 100 and so acts like the first. Sizes are in KB, so 3 gives 3072 bytes. The second row
  // reuses number 5 and must leave those 3072 bytes alone.
  struct Case {
    int dir, number, kb;
    const char* printed;
    const char* file;
    size_t size;
  } cases[] = {
      {100, 5, 3, "file create success\r\n", stored::usr(21, 5), 3072},
      {100, 5, 1, "file create failed, file already exist\r\n", stored::usr(21, 5), 3072},
      {101, 6, 1, "invalid directory(NAND)\r\n", stored::usr(22, 6), 0},
      {'d', 7, 1, "file create success\r\n", stored::usr(21, 7), 1024},
      {102, 8, 1, "invalid directory(NAND)\r\n", stored::usr(21, 8), 0},
  };
  for (const Case& c : cases) {
    test_write_file(c.dir, c.number, c.kb);
    EXPECT_EQ(console_output(), c.printed) << c.dir << " " << c.number;
    EXPECT_EQ(test_read(c.file).size(), c.size) << c.file;
  }
  EXPECT_EQ(test_read(stored::usr(21, 5)), std::string(3072, '\x55'));
  // The call refused above for want of partition 22 now succeeds, so the refusal came from the
  // missing partition and not from the number 101.
  nand22_exist = 1;
  test_write_file(101, 6, 2);
  EXPECT_EQ(test_read(stored::usr(22, 6)).size(), 2048u);
}
