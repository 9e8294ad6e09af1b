// Free space as tests want the board to see it: <root>/host/diskfree holds lines
// "mount-point free-KB total-KB", and host_statfs reports those sizes for any path on that
// mount point (the longest mount point that holds the path wins). The file is read at each
// call, so a test changes the board's free space while it runs. A path on no listed mount
// point reports the real file system.
//
// Any thread. Limits: lines up to 255 characters, mount points up to 127.
#include "host/host_internal.h"
#include "host/host_sys.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// True when the host path `p` is `mount` or lies below it.
bool on_mount(const char* p, const char* mount) {
  const size_t n = strlen(mount);
  if (strncmp(p, mount, n) != 0) return false;
  return p[n] == '\0' || p[n] == '/' || (n > 0 && mount[n - 1] == '/');
}

}  // namespace

// Applies the diskfree line that covers board path `path` to st; false when none does.
bool host_diskfree_apply(const char* path, struct statfs* st) {
  FILE* f = host_fopen("/host/diskfree", "r");
  if (f == nullptr) return false;
  char p[PATH_MAX];
  if (host_path(path, p, sizeof p) != 0) {
    fclose(f);
    return false;
  }
  size_t best = 0;
  uint64_t free_kb = 0, total_kb = 0;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    char mount[128], m[PATH_MAX];
    uint64_t fr, tot;
    if (sscanf(line, "%127s %" SCNu64 " %" SCNu64, mount, &fr, &tot) != 3) continue;
    if (host_path(mount, m, sizeof m) != 0 || !on_mount(p, m)) continue;
    const size_t len = strlen(m);
    if (len < best) continue;
    best = len;
    free_kb = fr;
    total_kb = tot;
  }
  fclose(f);
  if (best == 0) return false;
  st->f_bsize = 1024;
  st->f_frsize = 1024;
  st->f_blocks = total_kb;
  st->f_bfree = free_kb;
  st->f_bavail = free_kb;
  return true;
}
