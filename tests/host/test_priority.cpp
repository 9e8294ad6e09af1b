// The board lowers itself to nice 19 at start-up, as on the board; the boards the tests
// start keep the runner's priority, so other work on a test machine cannot starve them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "tests/support/board_process.h"

TEST(BoardPriority, TheBoardTakesNice19UnlessItsPriorityIsKept) {
  const int runner = getpriority(PRIO_PROCESS, 0);
  struct Case {
    const char* keep;
    int nice;
  };
  for (const Case c : {Case{"0", 19}, Case{"1", runner}}) {
    SCOPED_TRACE(c.keep);
    BoardProcess board("prio");
    board.set_env("NOLB_KEEP_PRIORITY", c.keep);
    board.start();
    ASSERT_GT(board.pid(), 0);
    // The start-up sets it before the terminal appears; read until it is there.
    const auto pid = static_cast<id_t>(board.pid());
    int seen = 0;
    EXPECT_TRUE(dspemu::Emu::wait([&] { return (seen = getpriority(PRIO_PROCESS, pid)) == c.nice; }, 5000))
        << "nice " << seen;
  }
}
