// A board root for a fuzz target, in the working folder (the build folder), removed at
// exit. Call it first in LLVMFuzzerTestOneInput; later calls do nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/mainapp.h"
#include "host/host_sys.h"

inline void fuzz_root_start() {
  static const bool started = [] {
    static std::string dir = "fuzz-root-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || host_start(dir.c_str(), HOST_BOARD) != 0) abort();
    nolb_register_hooks();
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)started;
}

// Lays a file of the input's bytes under the root, before the code under test reads it.
inline void fuzz_put_file(const char* path, const uint8_t* data, size_t size) {
  host_safe_writer harness("the fuzz input, laid by the harness");
  const int fd = host_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
}
