// The board lowers itself to nice 19 at start-up, as on the board; the boards the tests
// start keep the runner's priority, so other work on a test machine cannot starve them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/board_process.h"

namespace {

// The nice value of a process (the 19th field of /proc/<pid>/stat), or -100 when unknown.
int nice_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -100;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 19 && rest >> field; ++i) {
    if (i == 19) return std::stoi(field);
  }
  return -100;
}

}  // namespace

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
    int seen = -100;
    EXPECT_TRUE(dspemu::Emu::wait([&] { return (seen = nice_of(board.pid())) == c.nice; }, 5000))
        << "nice " << seen;
  }
}
