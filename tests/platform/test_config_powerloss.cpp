// Power loss during a commit: the board dies at every stage of the write (a torn write, a
// write the disk never got, a death right after the sync), and a committing process is
// killed at random moments. After each death the next start loads without a repair loop,
// and every key holds its old or its new value, all from the same commit; a commit that
// answered done holds its new values.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/platform/config_child.h"
#include "tests/platform/config_reader.h"
#include "tests/support/power_cut.h"
#include "tests/support/test_root.h"

namespace {

constexpr int kDied = 77;  // exit code of a child whose power failed

std::string values(const std::string& v) { return "A=" + v + ";B=" + v + ";C=" + v + ";"; }
const std::vector<std::string> kKeys = {"A", "B", "C"};

// ---- a disk that loses power at a chosen point ------------------------------------------

enum CutMode {
  TORN,      // bytes reach the file as written; the power fails after g_cut bytes
  UNSYNCED,  // bytes reach the file only at the sync; the power fails before it
  AFTER_SYNC,
};
CutMode g_mode;
size_t g_cut;
size_t g_written;
struct Pending {
  off_t at;
  std::string bytes;
};
std::vector<Pending> g_pending;

ssize_t cut_write(int fd, const void* b, size_t len) {
  if (g_mode == UNSYNCED) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    g_pending.push_back({at, std::string(static_cast<const char*>(b), len)});
    lseek(fd, static_cast<off_t>(len), SEEK_CUR);
    return static_cast<ssize_t>(len);
  }
  if (g_mode == AFTER_SYNC) return write(fd, b, len);
  size_t n = len < g_cut - g_written ? len : g_cut - g_written;
  if (n > 0 && write(fd, b, n) != static_cast<ssize_t>(n)) _exit(1);
  g_written += n;
  if (g_written >= g_cut) _exit(kDied);
  return static_cast<ssize_t>(n);
}

int cut_fsync(int fd) {
  if (g_mode == UNSYNCED) _exit(kDied);  // the pending bytes never reach the disk
  int rc = fsync(fd);
  if (g_mode == AFTER_SYNC) _exit(kDied);
  return rc;
}

const host_io_ops kCutDisk{nullptr, cut_write, cut_fsync};

// The older file that a commit overwrites: full to its last byte (entries up to an end
// marker at 8188, zeros after it), so that a write cut anywhere leaves old bytes behind.
std::string older_file() {
  ConfigEntries e;
  for (int i = 0; i < 40; ++i) e.emplace_back(std::string(97, 'o') + static_cast<char>('A' + i / 26) + static_cast<char>('A' + i % 26), std::string(99, 'v'));
  e.emplace_back("ninechars", "ninechars");  // 4 + 10 + 10 bytes: the marker lands at 8188
  std::string f = make_config_file(29, e);
  f[8189] = f[8190] = f[8191] = '\0';
  fix_config_crc(f);
  return f;
}
const std::string kOlder = older_file();

}  // namespace

TEST(ConfigPowerLoss, DeathAtEveryStageOfTheWrite) {
  test_root();
  ASSERT_EQ(read_config_file(kOlder).state, ConfigFileView::VALID);
  struct Case {
    CutMode mode;
    size_t cut;
    bool new_values;
  } cases[] = {
      {TORN, 0, false},    {TORN, 1, false},    {TORN, 2, false},    {TORN, 3, false},
      {TORN, 4, false},    {TORN, 5, false},    {TORN, 64, false},   {TORN, 4096, false},
      {TORN, 8000, false}, {TORN, 8191, false}, {TORN, 8192, true},  {UNSYNCED, 0, false},
      {AFTER_SYNC, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cut " << c.cut);
    // File 1 is the newer copy; file 2, older, is the one the commit overwrites.
    test_write("/home/config1", make_config_file(30, {{"A", "old"}, {"B", "old"}, {"C", "old"}}));
    test_write("/home/config2", kOlder);
    int rc = run_board([&] {
      for (const auto& k : kKeys) ConfigSetParam(k.c_str(), "new");
      g_mode = c.mode;
      g_cut = c.cut;
      host_set_io(&kCutDisk);
      ConfigCommit();
      return 0;
    });
    ASSERT_EQ(rc, kDied);
    int reboots = 0;
    EXPECT_EQ(board_values(kKeys, &reboots), values(c.new_values ? "new" : "old"));
    EXPECT_LE(reboots, 1);
    // After the start, both files are whole again.
    EXPECT_EQ(read_config_file(test_read("/home/config1")).state, ConfigFileView::VALID);
    EXPECT_EQ(read_config_file(test_read("/home/config2")).state, ConfigFileView::VALID);
  }
}

// A missing copy counts as erased; the commit that makes it answers only once the copy's
// name lasts as well as its bytes: a power loss right after the answer keeps the new values.
TEST(ConfigPowerLoss, ACommitThatMakesAMissingCopyHasLastedWhenItAnswers) {
  test_root();
  test_write("/home/config1", make_config_file(30, {{"A", "old"}, {"B", "old"}, {"C", "old"}}));
  std::filesystem::remove(test_path("/home/config2"));
  const int rc = run_board([] {
    for (const auto& k : kKeys) ConfigSetParam(k.c_str(), "new");
    power_cut::arm(0, power_cut::POWER);
    if (ConfigCommit() != 0) return 1;
    power_cut::cut_now();
  });
  ASSERT_EQ(rc, power_cut::kExit);
  int reboots = 0;
  EXPECT_EQ(board_values(kKeys, &reboots), values("new"));
}

// The reliability figure: a child commits changing values in a loop and is killed with
// SIGKILL at a random moment; the next start must load without a repair loop, with every
// key at its old or its new value from one commit.
TEST(ConfigPowerLoss, KilledAtRandomMomentsWhileCommitting) {
  test_root();
  constexpr int kRounds = 200;
  // Two forks a round: under ThreadSanitizer on a loaded machine the rounds take some
  // 120 s. The limit only ends a stuck run before ctest's 300 s does.
  constexpr int kTimeLimitSec = 250;
  test_write("/home/config1", make_config_file(5, {{"A", "start"}, {"B", "start"}, {"C", "start"}}));
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> delay_usec(0, 15000);
  struct timeval t0, now;
  gettimeofday(&t0, nullptr);

  std::string last = values("start");
  int rounds = 0, failures = 0, repairs = 0, changed = 0, commits = 0;
  for (; rounds < kRounds; ++rounds) {
    gettimeofday(&now, nullptr);
    if (now.tv_sec - t0.tv_sec > kTimeLimitSec) break;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      char v[32];
      for (uint32_t i = 1;; ++i) {
        snprintf(v, sizeof v, "r%d-%u", rounds, i);
        for (const auto& k : kKeys) ConfigSetParam(k.c_str(), v);
        if (ConfigCommit() != 0) _exit(1);
        if (write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
      }
    }
    close(fds[1]);
    usleep(static_cast<useconds_t>(delay_usec(rng)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    uint32_t done = 0, i;
    while (read(fds[0], &i, sizeof i) == sizeof i) done = i;
    close(fds[0]);
    commits += static_cast<int>(done);

    // Old: the last commit the child finished (or the last round's values); new: the one
    // it was in.
    char in_flight[32], finished[32];
    snprintf(in_flight, sizeof in_flight, "r%d-%u", rounds, done + 1);
    snprintf(finished, sizeof finished, "r%d-%u", rounds, done);
    const std::string old_values = done == 0 ? last : values(finished);
    int reboots = 0;
    const std::string seen = board_values(kKeys, &reboots);
    repairs += reboots;
    if (seen != old_values && seen != values(in_flight)) {
      ++failures;
      ADD_FAILURE() << "round " << rounds << ": " << seen << " (old " << old_values << ")";
    }
    if (seen != last) ++changed;
    last = seen;
  }
  printf("power-loss rounds: %d, failures: %d (commits completed: %d, rounds with new values: %d, "
         "repair reboots: %d)\n",
         rounds, failures, commits, changed, repairs);
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(failures, 0);
}
