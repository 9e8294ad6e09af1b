// The line editor and the word splitter: splitting, echo and masking, backspace, long
// lines, the history and its recall keys, time-outs and closed channels.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/pararg.h"
#include "tests/support/test_console.h"

namespace {

ParArgs g_args;

std::vector<std::string> words(const ParArgs& a) {
  std::vector<std::string> w;
  for (int i = 0; i < a.argc; ++i) w.emplace_back(a.argv[i]);
  return w;
}

class Editor : public testing::Test {
 protected:
  void SetUp() override {
    console_open();
    ASSERT_EQ(par_init(&hist, "\n\rmain> ", 10), 0);
  }
  void TearDown() override {
    free(hist.prompt);  // a history lives for the process on the board
    free(hist.entries);
  }
  // Reads one line of what was typed; a short time-out ends a call that finds no line.
  int line(const std::string& keys, ParHist* h, int mask = 0, int lower = 0, int time_out = 5) {
    console_type(keys);
    return PAR_GetArguments(0, 0, mask, lower, &g_args, time_out, h);
  }
  // The line that cursor-up / cursor-down keys bring back (not sent, so not stored).
  std::string recalled(const std::string& keys) {
    EXPECT_EQ(line(keys, &hist), -5);
    return g_args.raw;
  }
  ParHist hist{};
};

}  // namespace

TEST(ParParse, SplitsOnBlanksAndControlsAndKeepsTheRestInTheTwentiethWord) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"ver", {"ver"}},
      {"tr  on", {"tr", "on"}},
      {"\t ns\thi \v 10.0.0.1\r\n", {"ns", "hi", "10.0.0.1"}},
      {"   ", {}},
      {"", {}},
      {"w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21  w22 w23 w24 w25",
       {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12", "w13", "w14",
        "w15", "w16", "w17", "w18", "w19", "w20 w21  w22 w23 w24 w25"}},
  };
  for (const auto& c : cases) {
    ParArgs a{};
    snprintf(a.line, sizeof a.line, "%s", c.line);
    EXPECT_EQ(par_parse(&a), static_cast<int>(c.words.size())) << c.line;
    EXPECT_EQ(words(a), c.words) << c.line;
    EXPECT_STREQ(a.raw, c.line);
    for (int i = a.argc; i < PAR_MAX_ARGS; ++i) EXPECT_STREQ(a.argv[i], "");
  }
}

TEST(ParParse, ACopiedRecordPointsIntoItsOwnLine) {
  ParArgs a{}, b{};
  snprintf(a.line, sizeof a.line, "play 3 17");
  par_parse(&a);
  par_assign(&b, &a);
  memset(a.line, 'x', sizeof a.line - 1);  // the source is reused
  EXPECT_EQ(words(b), (std::vector<std::string>{"play", "3", "17"}));
}

TEST_F(Editor, PasswordsAreMaskedAndLowerCasedAndBlanksShow) {
  ASSERT_EQ(line("VeX iL\r", nullptr, 1, 1), 0);
  EXPECT_EQ(console_output(), "*** **\n\r");
  EXPECT_EQ(words(g_args), (std::vector<std::string>{"vex", "il"}));
}

TEST_F(Editor, BackspaceRemovesTypedTextAndNothingOnAnEmptyLine) {
  ASSERT_EQ(line("\bab\b\bc\r", nullptr), 0);
  EXPECT_EQ(console_output(), "ab\b \b\b \bc\n\r");
  EXPECT_EQ(words(g_args), (std::vector<std::string>{"c"}));
}

TEST_F(Editor, ALineOfTheBufferSizeEndsAtOnce) {
  const std::string big(PAR_LINE_SIZE + 100, 'a');
  // More than the input queue holds: a feeder waits for room as the line monitor would.
  std::thread feeder([&] { console_type(big + "\r"); });
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &g_args, 500, nullptr), 0);
  EXPECT_EQ(g_args.argc, 0);  // without a history it comes back unsplit
  EXPECT_EQ(strlen(g_args.line), static_cast<size_t>(PAR_LINE_SIZE));
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &g_args, 500, &hist), 0);  // the rest
  feeder.join();
  EXPECT_EQ(g_args.argc, 1);
  EXPECT_EQ(strlen(g_args.argv[0]), 100u);

  std::thread feeder2([&] { console_type(big); });
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &g_args, 500, &hist), 0);
  feeder2.join();
  EXPECT_EQ(g_args.argc, 1);  // with a history it is split and stored
  EXPECT_EQ(hist.count, 2);

  // The full line recalled and one more key: the line is full, it ends as it stands and
  // nothing is written past it.
  console_output();
  ASSERT_EQ(line("\x1b[Ab", &hist, 0, 0, 500), 0);
  EXPECT_EQ(std::string(g_args.line), std::string(PAR_LINE_SIZE, 'a'));
  EXPECT_EQ(g_args.raw_length, PAR_LINE_SIZE);
  EXPECT_EQ(console_output().find('b'), std::string::npos);
}

TEST_F(Editor, BinaryBytesAndEscapesNeverLeaveTheLine) {
  std::string junk = "a\x1b[Z\x1b[1;5C\xff\x01[[b";
  junk += '\0';
  junk += "c\r";
  ASSERT_EQ(line(junk, &hist), 0);
  EXPECT_LE(g_args.raw_length, PAR_LINE_SIZE);
  ASSERT_GE(g_args.argc, 1);
  EXPECT_NE(std::string(g_args.raw).find('a'), std::string::npos);
  EXPECT_EQ(std::string(g_args.raw).find('['), std::string::npos);  // "[" never enters with a history
}

TEST_F(Editor, CursorUpAndDownWalkTheHistory) {
  EXPECT_EQ(recalled("\x1b[A"), "");  // an empty history shows nothing
  ASSERT_EQ(line("one\rtwo\rthree\r", &hist), 0);
  ASSERT_EQ(line("", &hist), 0);
  ASSERT_EQ(line("", &hist), 0);
  EXPECT_EQ(recalled("\x1b[A"), "three");
  EXPECT_EQ(recalled("\x1b[A\x1b[A"), "two");
  EXPECT_EQ(recalled("\x1b[A\x1b[A\x1b[B"), "three");
  ASSERT_EQ(line("three\r", &hist), 0);
  EXPECT_EQ(hist.count, 3);  // a repeat of the newest line is not stored again

  console_output();
  ASSERT_EQ(line("\x1b[Ax\r", &hist), 0);  // a recalled line is edited further
  EXPECT_STREQ(g_args.raw, "threex");
  EXPECT_EQ(console_output(), "three" "x\n\r");
  ASSERT_EQ(line("\x1b[C\x1b[Dy\r", &hist), 0);  // cursor right and left are ignored
  EXPECT_STREQ(g_args.raw, "y");
}

TEST_F(Editor, TwelveCommandsLeaveTheTenNewestNewestFirst) {
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(line("cmd" + std::to_string(i) + "\r", &hist), 0);
  EXPECT_EQ(hist.count, 10);
  std::string up;
  for (int n = 1; n <= 10; ++n) {
    up += "\x1b[A";
    EXPECT_EQ(recalled(up), "cmd" + std::to_string(13 - n));
  }
  EXPECT_EQ(recalled(up + "\x1b[A"), "");  // round the ring: back to an empty line
}

TEST_F(Editor, CarriageReturnAndLineFeedEndOneLine) {
  ASSERT_EQ(line("ver\r\nnr\r\0", nullptr), 0);
  EXPECT_EQ(words(g_args), (std::vector<std::string>{"ver"}));
  console_type(std::string("\0", 1));
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &g_args, 5, nullptr), 0);
  EXPECT_EQ(words(g_args), (std::vector<std::string>{"nr"}));
  EXPECT_EQ(line("", nullptr), -5);  // the NUL after CR was no line of its own
  EXPECT_EQ(line("\n", nullptr), 0);  // a lone LF is an empty line
  EXPECT_EQ(g_args.argc, 0);
}

TEST_F(Editor, ACarriageReturnFromALineTheChannelHasLeftEatsNoKey) {
  ASSERT_GE(LI_ChangeIputLine(0, 2), 0);  // a remote client takes the console
  ASSERT_EQ(line("vexil\r", nullptr), 0);  // and ends its line with a bare CR
  ASSERT_GE(LI_ChangeIputLine(0, 0), 0);  // it goes away: the console returns
  EXPECT_EQ(line("\n", nullptr), 0);      // the first Enter at the UART is a line
  EXPECT_EQ(g_args.argc, 0);
}

TEST_F(Editor, AnHourWithoutAKeyTimesOutAndAClosedChannelEnds) {
  JumpClock::install(1700000000ull * 1000000, 1000000);  // each 1 ms poll jumps a second
  EXPECT_EQ(PAR_GetArguments(0, 0, 0, 0, &g_args, 360000, &hist), -5);
  EXPECT_GE(JumpClock::now.load(), (1700000000ull + 3600) * 1000000);
  EXPECT_LE(JumpClock::now.load(), (1700000000ull + 3610) * 1000000);
  host_set_clock(nullptr);

  EXPECT_EQ(PAR_GetArguments(0, 0, 0, 0, nullptr, 5, nullptr), -1);
  LI_CloseInput(0);
  EXPECT_EQ(PAR_GetArguments(0, 0, 0, 0, &g_args, 5, nullptr), -4);
}
