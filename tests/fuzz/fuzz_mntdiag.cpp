// The memory window and diagnostic commands on any command line, over the file-backed
// windows of a fuzz root: a dump or a write must stay inside its window (a step past a
// mapping faults), the window files keep their sizes, and the read-only SMI window is
// never written. The clock jumps, so the dump's 8-second pauses cost nothing.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/mainapp.h"
#include "console/buls.h"
#include "console/maint.h"
#include "console/mntdiag.h"
#include "console/pararg.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

uint64_t g_now = 1700000000ull * 1000000;
uint64_t now() { return g_now; }
void sleep_us(uint64_t us) { g_now += us; }
constexpr host_clock_ops kClock{now, sleep_us};

long file_size(const char* board_path) {
  struct stat st;
  return host_stat(board_path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz_root_start();
    nolb_register_hooks();
    host_set_clock(&kClock);
    g_netmask = 0;  // every "ud set" address is on the LAN: no ARP wait
    BULS_Initialize();
    return buls_getregmemory_va() != nullptr && buls_valid_dspmemory() && buls_valid_dspsmi();
  }();
  if (!ready) abort();
  static ParArgs a;
  const size_t n = size < PAR_LINE_SIZE ? size : PAR_LINE_SIZE;
  memcpy(a.line, data, n);
  a.line[n] = '\0';
  if (par_parse(&a) < 1) return 0;
  for (char* c = a.argv[0]; *c != '\0'; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  const std::string word = a.argv[0];
  // The commands that parse numbers and addresses; the others act on the engine's files,
  // which this target leaves alone.
  if (word.rfind("mr", 0) != 0 && word.rfind("mw", 0) != 0 && word != "ud" && word != "dbg") return 0;
  const MntCommand* c = mnt_FindCommand(a.argv[0]);
  if (c == nullptr) return 0;
  c->handler(&a);
  if (file_size("/host/mem/10000000") != 0x200000 || file_size("/host/mem/20000000") != 0x100000) abort();
  const volatile u8* smi = buls_getdspsmi_va();
  for (u32 i = 0; i < buls_getdspsmi_size(); i += 251)
    if (smi[i] != 0) abort();
  return 0;
}
