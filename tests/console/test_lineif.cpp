// Print and input channels: room on a full queue, closed channels, line switching,
// input ownership, and many threads printing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console/lineif.h"
#include "console/mtprint.h"
#include "tests/support/test_root.h"

namespace {

class Channels : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    LI_PrnInitialize();
    LI_InpInitialize();
  }
  void TearDown() override {
    for (int ch = 0; ch < LI_CHANNELS; ++ch) {
      LI_ClosePrint(ch);
      LI_CloseInput(ch);
    }
  }
  // Queues filler texts until exactly `room` bytes of the channel's queue are left.
  static void leave_room(int ch, int size, int room) {
    std::string filler(100, 'f');
    int left = size - room;
    while (left > 0) {
      int n = left < 100 ? left : 100;
      ASSERT_EQ(LI_PutStringPrn(ch, filler.data(), n), n);
      left -= n;
    }
  }
  static std::string take(int ch) {
    char out[LI_MAX_TEXT + 1];
    int n = LI_GetStringPrn(ch, out, sizeof out);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
  }
  static void drain(int ch) {
    while (!take(ch).empty()) {
    }
  }
};

}  // namespace

TEST(ChannelSeeds, FirstKeyAndTypeCountFromOne) {
  EXPECT_EQ(seed_genMsgKey(), static_cast<key_t>(0x33550001));
  EXPECT_EQ(seed_genMsgKey(), static_cast<key_t>(0x33550002));
  EXPECT_EQ(seed_genMsgType(), 1);
  EXPECT_EQ(seed_genMsgType(), 2);
}

TEST_F(Channels, ATextThatDoesNotFitIsCutOrDropped) {
  constexpr int kSize = 1000;
  ASSERT_EQ(LI_OpenPrint(3, 0, kSize, 0), 0);
  const std::string text(150, 'x');
  struct Case {
    int room, length, queued;
    const char* tail;
  } cases[] = {
      {100, 150, 100, "~\n\r"},  // cut to the room, ending in a tilde, LF and CR
      {2, 150, 0, ""},           // fewer than 3 bytes: dropped
      {3, 150, 3, "~\n\r"},
      {50, 50, 50, "xxx"},       // an exact fit is queued whole
  };
  for (const auto& c : cases) {
    leave_room(3, kSize, c.room);
    EXPECT_EQ(LI_PutStringPrn(3, text.data(), c.length), c.queued) << c.room;
    std::string last, s;
    while (!(s = take(3)).empty()) last = s;
    if (c.queued > 0) {
      EXPECT_EQ(static_cast<int>(last.size()), c.queued) << c.room;
      EXPECT_EQ(last.substr(last.size() - 3), c.tail) << c.room;
    }
  }
}

TEST_F(Channels, ClosedOrBadChannelsTakeNothing) {
  EXPECT_EQ(mt_printf("before the console %d\r\n", 1), 0);
  EXPECT_EQ(LI_PutStringPrn(0, "abc", 3), 0);
  EXPECT_EQ(LI_PutStringPrn(10, "abc", 3), 0);
  EXPECT_EQ(LI_PutStringPrn(-1, "abc", 3), 0);
  EXPECT_EQ(LI_PutCharPrn(0, 'a'), -1);
  EXPECT_EQ(LI_GetStringPrn(0, nullptr, 0), -1);
  EXPECT_EQ(LI_GetPrintLine(11), -1);
  EXPECT_EQ(LI_ChangePrintLine(2, 3), -1);

  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  EXPECT_EQ(LI_OpenPrint(0, 0, 16384, 1), -1);  // already open
  EXPECT_EQ(mt_printf("value %d\r\n", 42), 10);
  EXPECT_EQ(take(0), "value 42\r\n");
  ASSERT_EQ(LI_OpenPrint(2, 0, 16384, 1), 0);
  EXPECT_EQ(ht_printf("page"), 11);
  EXPECT_EQ(take(2), "[HTTP] page");
  LI_ChangePrintState(0, 1, 0, 1, 1);  // accept off: AND with 0
  EXPECT_EQ(mt_printf("dropped"), 0);
}

TEST_F(Channels, FormattedOutputIsBoundedByItsBuffer) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  const std::string big(5000, 'b');
  EXPECT_EQ(mt_printf("%s", big.c_str()), static_cast<int>(LI_MAX_TEXT));
  EXPECT_EQ(take(0), big.substr(0, LI_MAX_TEXT));
}

TEST_F(Channels, DrainingStopsPerChannelAndLinesMoveAndComeBack) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  ASSERT_EQ(LI_OpenPrint(1, 0, 16384, 1), 0);
  LI_DisablePrintLine(0, 0);  // the local console keeps channel 0 only
  EXPECT_EQ(vm_printf("held"), 4);
  EXPECT_EQ(take(1), "");  // waits in its queue
  LI_EnablePrintLine(0, 0);
  EXPECT_EQ(take(1), "held");

  LI_ChangeAllPrintLine(2);  // a remote login
  EXPECT_EQ(LI_GetPrintLine(0), 2);
  EXPECT_EQ(LI_GetPrintLine(1), 2);
  EXPECT_EQ(LI_GetPrintLine(5), -1);  // closed channels stay closed
  LI_RecoverBackupPrintLine();
  EXPECT_EQ(LI_GetPrintLine(0), 0);
  EXPECT_EQ(LI_ChangePrintLine(1, 4), 0);
}

TEST_F(Channels, OneAcceptingInputPerLineAndOneLockPerLine) {
  ASSERT_EQ(LI_OpenInput(0, 0, 1024, 1), 0);
  EXPECT_EQ(LI_OpenInput(1, 0, 1024, 1), -1);  // line 0 already has its reader
  ASSERT_EQ(LI_OpenInput(1, 2, 1024, 1), 0);
  EXPECT_EQ(LI_ChangeIputLine(1, 0), -1);
  LI_ChangeInputState(0, 1, 0, 1, 1);  // channel 0 stops accepting
  EXPECT_EQ(LI_ChangeIputLine(1, 0), 2);

  EXPECT_EQ(LI_LockInputLine(0), 0);
  EXPECT_EQ(LI_LockInputLine(1), -1);  // same line, already locked
  EXPECT_EQ(LI_UnlockInputLine(0), 0);
  EXPECT_EQ(LI_LockInputLine(1), 0);
  EXPECT_EQ(LI_LockInputLine(5), -1);

  char c;
  EXPECT_EQ(LI_GetCharInput(0, &c), -1);  // empty, never waits
  EXPECT_EQ(LI_GetCharInput(5, &c), -ENOENT);
  EXPECT_EQ(LI_GetCharInput(12, &c), -1);
  EXPECT_EQ(LI_GetIputLine(12), -ENOENT);
  EXPECT_EQ(LI_PutCharInput(5), -2);
}

TEST_F(Channels, ManyThreadsPrintingLoseAndMixNothing) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  constexpr int kThreads = 8, kTexts = 40;
  std::atomic<bool> done{false};
  std::vector<std::string> got;
  // The drain runs beside the writers, as the line monitor does.
  std::thread drainer([&] {
    for (;;) {
      const bool finished = done;
      std::string s = take(0);
      if (!s.empty()) got.push_back(s);
      else if (finished) break;
      else std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kTexts; ++i)
        EXPECT_GT(mt_printf("thread %d text %03d %s\r\n", t, i, "...................."), 0);
    });
  for (auto& w : writers) w.join();
  done = true;
  drainer.join();

  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kTexts));
  std::map<int, int> next;  // per thread, its texts arrive whole and in order
  for (const auto& s : got) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(s.c_str(), "thread %d text %d", &t, &i), 2) << s;
    EXPECT_EQ(s, "thread " + std::to_string(t) + " text " + (i < 10 ? "00" : "0") + std::to_string(i) +
                     " ....................\r\n");
    EXPECT_EQ(i, next[t]++);
  }
}
