// The line editor on any keys: typed into input channel 0 and read line after line with a
// history, as the command prompt does (the first byte picks masking and lower-casing).
// Every line stays within its buffers, its words inside it, and the history within its
// slots; every key is read, and the editor ends by its time-out once they are used up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/msg.h>

#include "console/lineif.h"
#include "console/pararg.h"
#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

// The keys not typed yet. The editor's wait for a key (a sleep) types the next ones, as
// far as the input queue takes them; time passes only when none are left.
const uint8_t* g_keys;
size_t g_left;

size_t type_keys() {
  struct {
    long mtype;
    char c;
  } m;
  memcpy(&m.mtype, g_InpDrv[0].buffer, sizeof m.mtype);
  size_t typed = 0;
  while (g_left > 0) {
    m.c = static_cast<char>(*g_keys);
    if (host_msgsnd(g_InpDrv[0].queue_id, &m, 1, IPC_NOWAIT) != 0) break;
    ++g_keys;
    --g_left;
    ++typed;
  }
  return typed;
}

uint64_t g_now = 1700000000ull * 1000000;
uint64_t now_usec() { return g_now; }
void drain_output();
void sleep_usec(uint64_t us) {
  drain_output();
  if (type_keys() == 0) g_now += us;
}
const host_clock_ops kClock{now_usec, sleep_usec};

void check(const ParArgs& a) {
  if (a.argc < 0 || a.argc > PAR_MAX_ARGS || a.raw_length < 0 || a.raw_length > PAR_LINE_SIZE) abort();
  for (int i = 0; i < PAR_MAX_ARGS; ++i)
    if (a.argv[i] < a.line || a.argv[i] > a.line + PAR_LINE_SIZE) abort();
  if (strnlen(a.line, PAR_LINE_SIZE + 1) > PAR_LINE_SIZE) abort();
}

void drain_output() {
  char buf[LI_MAX_TEXT + 1];
  while (LI_GetStringPrn(0, buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  static ParHist hist;
  static ParArgs a;
  static bool opened = [] {
    host_set_clock(&kClock);
    LI_PrnInitialize();
    LI_InpInitialize();
    LI_OpenPrint(0, 0, 16384, 0);
    LI_OpenInput(0, 0, 1024, 0);
    return true;
  }();
  (void)opened;
  par_init(&hist, "\n\rmain> ", 10);
  if (size == 0) return 0;
  const int mode = data[0];
  ++data;
  --size;

  g_keys = data;
  g_left = size;
  int rc;
  while ((rc = PAR_GetArguments(0, 0, mode & 1, mode & 2, &a, 3, &hist)) == 0) {
    check(a);
    drain_output();
  }
  if (rc != -5 || g_left != 0) abort();
  check(a);
  drain_output();
  if (hist.count < 0 || hist.count > hist.capacity || hist.current < 0 || hist.current >= hist.capacity)
    abort();
  for (int i = 0; i < hist.capacity; ++i) check(hist.entries[i]);
  return 0;
}
