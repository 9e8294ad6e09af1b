// The board application's process entry: takes the board root, starts the host layer,
// and runs the board's main.
//
//   nolb [--root DIR]     DIR defaults to $NOLB_ROOT, else ./board
//
// Exits 0 after "mexit", HOST_REBOOT_EXIT when the board reboots (the run script starts it
// again on the same root), 1 when the host layer cannot start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/mainapp.h"
#include "host/host_sys.h"

#if defined(__SANITIZE_THREAD__)
// The board ends by leaving its threads where they are; the thread sanitizer's default second
// of sleep before an exit would make every stop and reboot a second late.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif

int main(int argc, char** argv) {
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--root DIR]\n", argv[0]);
      return 1;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (host_start(root, HOST_BOARD) != 0) return 1;
  int rc = nolb_main();
  // The last console lines ("exit main app...") are still on their way to the line.
  host_sleep_usec(100000);
  // The console threads run to the end: leave without destroying the objects they use.
  fflush(stdout);
  host_msg_cleanup();
  std::quick_exit(rc);
}
