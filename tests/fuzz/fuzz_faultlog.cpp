// The fault-log and symbol-map readers on any text: no read or copy past the caller's
// buffer, and results within their contracts.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "platform/faultlog.h"
#include "tests/fuzz/fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  fuzz_put_file("/fault_log.txt", data, size);
  const int records = getfaultlog(-1, 0, nullptr, 0, 0);
  const int room = getfaultlog(-2, 0, nullptr, 0, 0);
  if (records < 0 || room < 0 || (records == 0 && room != 0)) abort();
  // Buffers of exactly their size: a copy past them is caught.
  std::vector<char> buf(room > 0 ? static_cast<size_t>(room) : 1);
  for (int n = 0; n < records && n < 8; ++n) {
    for (int dump = 0; dump < 2; ++dump) {
      int got = getfaultlog(n, 1, buf.data(), dump, buf.size());
      if (got >= 0 && (static_cast<size_t>(got) >= buf.size() || strlen(buf.data()) != static_cast<size_t>(got))) abort();
    }
    char pc[9];
    int got = getfaultlog(-4, n, pc, 0, sizeof pc);
    if (got > 8 || (got < 0 && got != -EINTR)) abort();
  }
  std::vector<char> small(7);
  getfaultlog(0, -1, small.data(), 1, small.size());

  fuzz_put_file("/etc/_app.map", data, size);
  std::vector<char> line(40);
  for (const char* addr : {"00000000", "c0008000", "ffffffff"}) {
    int got = getsymbol(addr, line.data(), line.size());
    if (got >= 0 && (static_cast<size_t>(got) >= line.size() || strlen(line.data()) != static_cast<size_t>(got))) abort();
  }
  return 0;
}
