// Bytes from a client into the transfer endpoint's client loop: framing of the 12-byte
// control messages, the announce, start and end handling, and the 512-byte data chunks,
// on a clock that only moves when the endpoint pauses.
//
// Input: the bytes the client sends (at most 8192), then the client closes its side. The
// endpoint runs in the fuzzer's thread on one end of a socket pair; its answers are read
// from the other end and dropped.
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "link/ptVSFRec.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

uint64_t g_now = 1000ull * 1000000;
uint64_t fuzz_now() { return g_now; }
void fuzz_sleep(uint64_t us) { g_now += us; }
const host_clock_ops kClock{fuzz_now, fuzz_sleep};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  host_set_clock(&kClock);
  if (size > 8192) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  // What the client sends fits the pair's buffer, so writing it all first never blocks.
  if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) abort();
  shutdown(sv[1], SHUT_WR);

  ptVSFRecInitVars();
  if (ptVSFRecAllocTxBuffer() != 0 || ptVSFRecAllocRxBuffer() != 0) abort();
  g_siVSFRecClientSocket = sv[0];
  ptVSFRecSetState(PT_VSFREC_CONTROL);
  // Each pass reads at least one byte or ends the connection.
  for (size_t pass = 0; pass <= size + 1 && ptVSFRecRcvProcess() == 0; ++pass) {
  }
  ptVSFRecTermRcvThread();

  u8 buf[4096];
  while (read(sv[1], buf, sizeof buf) > 0) {
  }
  close(sv[1]);
  return 0;
}
