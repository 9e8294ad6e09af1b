// A board root for a fuzz target, in the working folder (the build folder), removed at
// exit. Call it first in LLVMFuzzerTestOneInput; later calls do nothing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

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
