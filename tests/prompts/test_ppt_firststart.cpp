// A new root's first start, killed (SIGKILL) while it fills slot 1 from the factory set and
// started again on the same root: the built program with the DSP emulator, killed once
// the fill's folder holds a given share of the set (none, a first file, a fifth ... all),
// as a user's kill or a watchdog would. The start after the kill finds slot 1 missing or
// whole, fills it where it was missing, copies 314 to 250, and leaves nothing of the
// killed fill behind.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/stored.h"

namespace {

// The files in a folder of the root, or -1 when it is not there.
int files_in(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
  closedir(d);
  return n;
}

// Waits for what; false after ms (the board's own pace on a loaded machine).
template <class F>
bool wait_for(F what, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (what()) return true;
    usleep(1000);
  }
  return what();
}

// What became of a board that did not get on: still running, or its exit code.
std::string how_it_stands(BoardProcess& run) {
  const int code = run.wait_exit(10);
  return code < 0 ? "the board still runs" : "the board ended with " + std::to_string(code);
}

TEST(PptFirstStart, AKilledFillIsMissingOrWholeAndTheNextStartFillsIt) {
  // Prompts 1-600 of 16 KB but 250 (a fill of some 10 MB takes long enough to be cut),
  // with the codec and version files.
  std::vector<std::pair<std::string, std::string>> set{{"codec.info", "CODEC_ULAW_RESERVED"},
                                                       {"prompt.ver", "QV005.0001 factory"}};
  for (int n = 1; n <= 600; ++n)
    if (n != 250) set.emplace_back(std::to_string(n) + ".ppt", std::string(16384, static_cast<char>(n)));
  const size_t total = set.size();
  for (size_t share = 0; share <= 5; ++share) {
    const size_t at = share * total / 5;
    SCOPED_TRACE("killed at " + std::to_string(at) + " of " + std::to_string(total) + " files");
    BoardProcess run("firstfill");
    for (const auto& [name, data] : set) run.put(stored::factory(1) + "/" + name, data);
    const std::string slot = run.root() + stored::ppt_slot(1), fill = slot + ".unfinished";
    run.start();
    // Once the fill's folder holds `at` files; or, missed, whenever the fill went on.
    wait_for([&] { return files_in(fill) >= static_cast<int>(at) || files_in(slot) >= 0; }, 60000);
    kill(run.pid(), SIGKILL);
    ASSERT_EQ(run.wait_exit(5000), 128 + SIGKILL);
    const int left = files_in(slot);
    EXPECT_TRUE(left == -1 || left == static_cast<int>(total) || left == static_cast<int>(total) + 1)
        << "the killed start left slot 1 with " << left << " files";

    run.start();
    // Slots 4-6 come after the factory slots.
    ASSERT_TRUE(wait_for([&] { return files_in(run.root() + stored::ppt_slot(6)) >= 0; }, 60000)) << how_it_stands(run);
    ASSERT_TRUE(wait_for([&] { return run.has(stored::ppt(1, 250)); }, 60000)) << how_it_stands(run);
    run.stop();
    for (const auto& [name, data] : set) ASSERT_TRUE(run.read(stored::ppt_file(1, name)) == data) << name;
    EXPECT_TRUE(run.read(stored::ppt(1, 250)) == run.read(stored::ppt(1, 314)));
    EXPECT_EQ(files_in(slot), static_cast<int>(total) + 1);
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.root() + "/mnt"))
      EXPECT_FALSE(e.path().filename().string().ends_with(".unfinished")) << e.path();
  }
}

}  // namespace
