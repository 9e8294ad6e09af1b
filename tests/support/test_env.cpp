// The tests' environment, set in every test process before main, so that the process and
// every board and peer it starts (they inherit it) run as the tests want, however the test
// is started (by ctest, or its program by hand):
// - NOLB_KEEP_PRIORITY=1: a board keeps the runner's priority; at its own nice 19 a busy
//   test machine starves it for seconds;
// - NOLB_DISK_SYNC=0: syncs ask the machine's disk nothing; beside a build each one waited
//   for all the build had written, and the power-loss tests follow syncs with a model of
//   their own;
// - NOLB_WRITE_CHECK=1: a write that a power loss could leave half done ends the process
//   (host_sys.h), so that a test that drives such a writer fails.
// A variable already set is left as it is.
#include <cstdlib>

namespace {

[[gnu::constructor]] void tests_environment() {
  setenv("NOLB_KEEP_PRIORITY", "1", 0);
  setenv("NOLB_DISK_SYNC", "0", 0);
  setenv("NOLB_WRITE_CHECK", "1", 0);
}

}  // namespace
