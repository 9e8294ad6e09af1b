// Board paths from anywhere (console commands, web requests, stored fields) map under the
// board root and never leave it.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  std::string path(reinterpret_cast<const char*>(data), size);
  path = path.c_str();  // a board path ends at its first NUL
  char out[PATH_MAX];
  if (host_path(path.c_str(), out, sizeof out) != 0) return 0;
  const std::string root = host_root();
  std::string got(out);
  if (got.compare(0, root.size(), root) != 0) abort();
  if (got.size() > root.size() && got[root.size()] != '/') abort();
  if (got.find("/../") != std::string::npos) abort();
  if (got.size() >= 3 && got.compare(got.size() - 3, 3, "/..") == 0) abort();
  return 0;
}
