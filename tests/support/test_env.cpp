// The tests' environment, set in every test process before main, so that the process and
// every board and peer it starts (they inherit it) run as the tests want, however the test
// is started (by ctest, or its program by hand):
// - NOLB_KEEP_PRIORITY=1: a board keeps the runner's priority; at its own nice 19 a busy
//   test machine starves it for seconds;
// - NOLB_DISK_SYNC=0: syncs ask the machine's disk nothing; beside a build each one waited
//   for all the build had written, and the power-loss tests follow syncs with a model of
//   their own;
// - NOLB_WRITE_CHECK=1: a write that a power loss could leave half done is reported
//   (host_sys.h), so that a test that drives such a writer fails;
// - NOLB_WRITE_CHECK_REPORT: the file, one per test process under the tests' folder,
//   where each process of the test (the test's own, every board, peer and tool it starts)
//   appends what that check found, however it ends. The test process fails at its exit
//   when the file holds a line, and shows the lines: a board that a test stops by a
//   signal, or that ends or reboots in a script's loop, fails its test so.
// A variable already set is left as it is (its file is then its setter's to look at).
// Under the thread sanitizer, a test process and each child it forks end without the
// sanitizer's default second of sleep, as the board does (app/main.cpp): a test that forks
// hundreds of children that end at once spent minutes asleep.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif

namespace {

char g_report[512];  // the report file this process named, or ""
pid_t g_owner;       // the process that named it (a fork's child leaves it alone)

// At the test process's end: what any of its processes found fails it.
void check_report() {
  if (g_report[0] == '\0' || getpid() != g_owner) return;
  const int fd = open(g_report, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  bool found = false;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    if (!found) fputs("--- the stored-write check of this test's processes found:\n", stderr);
    found = true;
    fwrite(buf, 1, static_cast<size_t>(n), stderr);
  }
  close(fd);
  unlink(g_report);
  if (found) {
    fflush(stderr);
    _exit(1);
  }
}

[[gnu::constructor]] void tests_environment() {
  setenv("NOLB_KEEP_PRIORITY", "1", 0);
  setenv("NOLB_DISK_SYNC", "0", 0);
  setenv("NOLB_WRITE_CHECK", "1", 0);
  if (getenv("NOLB_WRITE_CHECK_REPORT") != nullptr) return;
  mkdir(NOLB_TEST_TMP, 0775);
  g_owner = getpid();
  snprintf(g_report, sizeof g_report, "%s/write-check-%d.txt", NOLB_TEST_TMP, static_cast<int>(g_owner));
  unlink(g_report);  // an earlier process's of the same number
  setenv("NOLB_WRITE_CHECK_REPORT", g_report, 1);
  // Registered before anything else: it runs after every other exit handler and static
  // destructor, when the boards those stop have ended.
  atexit(check_report);
}

}  // namespace
