// Shared by the web server's fuzz targets: a board root, a clock that moves only when the
// server pauses, callbacks that act on nothing, and one client slot on a socket pair whose
// far end the target writes the client's bytes into.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"
#include "web/http.h"
#include "web/webcb.h"
#include "tests/web/upload_recorder.h"

namespace fuzzweb {

inline uint64_t g_now = 1000ull * 1000000;
inline uint64_t now() { return g_now; }
inline void sleep(uint64_t us) { g_now += us; }
inline const host_clock_ops kClock{now, sleep};

inline int post_nothing(HttpSocket*, HttpPostVars*) { return 0; }

inline void setup() {
  fuzz_root_start();
  host_set_clock(&kClock);
  HttpPostRegister(post_nothing);
  HttpFileUploadRegister(upload_recorder::callback);
  upload_recorder::clear();
}

// A client slot on one end of a socket pair; the other end is returned.
inline int open_pair(HttpSocket* s) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  http_slot_open(s, sv[0]);
  return sv[1];
}

// Reads away the server's answer so far.
inline void drain(int fd) {
  char buf[8192];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// Passes until the slot has nothing more to read (or has closed); at most `max`.
inline bool run(HttpSocket* s, int peer, int max) {
  for (int i = 0; i < max; ++i) {
    if (!http_slot_pass(s, 0)) return false;
    drain(peer);
  }
  return true;
}

}  // namespace fuzzweb
