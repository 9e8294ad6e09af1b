// Bytes from a client into the transfer endpoint's client loop: framing of the 12-byte
// control messages, the announce, start and end handling, and the 512-byte data chunks,
// on a clock that only moves when the endpoint pauses.
//
// Input: the bytes the client sends (at most 8192), then the client closes its side. The
// endpoint runs in the fuzzer's thread on one end of a socket pair, its client begun as the
// receive thread begins one (buffers, state, pace and turn); its answers are read from the
// other end. An input that opens with an announcement of a known data type must be
// answered: a replay that never gets past the first read fails here, not in silence.
#include <cstdint>
#include <cstdlib>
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

bool opens_with_announcement(const uint8_t* data, size_t size) {
  return size >= PT_VSFREC_CTL_LEN && data[0] == 0xC0 && data[1] == 0xDE && data[3] == 0x32 &&
         (data[6] == PT_VSFREC_DT_MEDIA || data[6] == PT_VSFREC_DT_TABLE);
}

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
  ptVSFRecClientBegin(sv[0]);
  ptVSFRecSetState(PT_VSFREC_CONTROL);
  // Each pass reads at least one byte or ends the connection.
  for (size_t pass = 0; pass <= size + 1 && ptVSFRecRcvProcess() == 0; ++pass) {
  }
  ptVSFRecTermRcvThread();

  size_t answered = 0;
  u8 buf[4096];
  for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) answered += static_cast<size_t>(n);
  close(sv[1]);
  if (opens_with_announcement(data, size) && answered < PT_VSFREC_CTL_LEN) abort();
  return 0;
}
