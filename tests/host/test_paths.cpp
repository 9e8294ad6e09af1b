// Board paths map under the root and never leave it.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/test_root.h"

TEST(HostPath, MapsUnderTheRootAndNeverClimbsOut) {
  const std::string root = test_root();
  struct Case {
    const char* board;
    std::string host;
  } cases[] = {
      {"/home/config1", root + "/home/config1"},
      {"/", root + "/"},
      {"", root + "/"},
      {"relative/x", root + "/relative/x"},
      {"//mnt///nand1/./msg/", root + "/mnt/nand1/msg"},
      {"/mnt/nand1/../nand21", root + "/mnt/nand21"},
      {"/../../etc/passwd", root + "/etc/passwd"},
      {"../..", root + "/"},
      {"/a/b/../../../../c", root + "/c"},
  };
  for (const auto& c : cases) {
    char out[PATH_MAX];
    ASSERT_EQ(host_path(c.board, out, sizeof out), 0) << c.board;
    EXPECT_EQ(std::string(out), c.host) << c.board;
  }
}

TEST(HostPath, RefusesWhatDoesNotFit) {
  test_root();
  char small[8];
  EXPECT_EQ(host_path("/home/config1", small, sizeof small), -1);
  std::string longpath(5000, 'a');
  char out[PATH_MAX];
  EXPECT_EQ(host_path(("/" + longpath).c_str(), out, sizeof out), -1);
  EXPECT_EQ(host_open(("/" + longpath).c_str(), O_RDONLY), -1);
  // An empty path is no file (not the root folder), as for the libc calls.
  EXPECT_EQ(host_open("", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(HostRoot, FirstStartSeedsAndNeverOverwrites) {
  test_root();
  std::string erased = test_read("/home/config1");
  ASSERT_EQ(erased.size(), 8192u);
  EXPECT_EQ(erased.find_first_not_of('\xFF'), std::string::npos);
  EXPECT_NE(test_read("/proc/mounts").find("mtdblock7"), std::string::npos);
  EXPECT_NE(test_read("/host/bootenv").find("board_name=nolb"), std::string::npos);
  EXPECT_EQ(host_instance(), std::stoi(test_read("/host/instance")));

  // The root is the board's flash: a second start keeps what is there.
  test_write("/home/config1", "kept");
  ASSERT_EQ(host_start(test_root().c_str(), HOST_PEER), 0);
  EXPECT_EQ(test_read("/home/config1"), "kept");
}

TEST(HostRoot, ASecondBoardOnTheSameRootIsRefused) {
  // This process holds the root's instance, as a running board would.
  const std::string root = test_root();
  // The bound only ends a board that shares the root; a loaded machine may take seconds
  // to start one under a sanitizer, so it is not tight.
  std::string cmd = "timeout 120 " + std::string(NOLB_BOARD_BIN) + " --root " + root + " >/dev/null 2>&1";
  // The board exits 1 at once instead of sharing the root.
  int rc = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
}

TEST(HostRoot, APeersInstanceIsNotClaimedByAnotherBoardWhileItsOwnRestarts) {
  // A peer set up before its board picks this process's first candidate and holds it.
  std::string base = NOLB_TEST_TMP;
  mkdir(base.c_str(), 0775);
  std::string peer_root = base + "/held-XXXXXX", other_root = base + "/other-XXXXXX";
  ASSERT_NE(mkdtemp(peer_root.data()), nullptr);
  ASSERT_NE(mkdtemp(other_root.data()), nullptr);
  ASSERT_EQ(host_start(peer_root.c_str(), HOST_PEER), 0);
  const int held = host_instance();
  // A board on a fresh root searches from the same candidate and passes the held one by.
  ASSERT_EQ(host_start(other_root.c_str(), HOST_BOARD), 0);
  EXPECT_NE(host_instance(), held);
  std::error_code ec;
  std::filesystem::remove_all(peer_root, ec);
  std::filesystem::remove_all(other_root, ec);
}

TEST(HostDiskFree, ALineSetsTheSizesOfEveryPathOnItsMountPoint) {
  test_root();
  test_write("/host/diskfree", "/mnt/nand2 1 2\n/mnt/nand21 300 400\nnot a line\n/mnt 5 6\n");
  struct Case {
    const char* path;
    long long free_kb;  // -1: the real file system
  } cases[] = {
      {"/mnt/nand21", 300},     // the longest mount point that holds it
      {"/mnt/nand21/x/..", 300},
      {"/mnt/nand22", 5},       // "/mnt/nand2" is not a folder above it
      {"/mnt/nand1/stg", 5},
      {"/home", -1},
  };
  for (const Case& c : cases) {
    struct statfs st;
    ASSERT_EQ(host_statfs(c.path, &st), 0) << c.path;
    if (c.free_kb < 0) {
      EXPECT_NE(st.f_blocks, 6u) << c.path;
      continue;
    }
    EXPECT_EQ(st.f_bsize * st.f_bfree / 1024, static_cast<unsigned long long>(c.free_kb)) << c.path;
    EXPECT_EQ(st.f_bavail, st.f_bfree) << c.path;
  }
  struct statfs st;
  EXPECT_EQ(host_statfs("/mnt/none", &st), -1);  // a missing folder still cannot be measured
}
