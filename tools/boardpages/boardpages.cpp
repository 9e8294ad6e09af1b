// Unpacks a web page set into a board root's "/home/http", as a peer beside the board: the
// pages a new root starts with (the run script calls it for a root without pages).
//
//   boardpages --root DIR SET      SET is a host path (the build's QV95H<tag>.rom)
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_sys.h"
#include "web/mergefile.h"

int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "--root") != 0) {
    fprintf(stderr, "usage: %s --root DIR SET\n", argv[0]);
    return 2;
  }
  // The set is named on the host; the unpacker reads board paths, so the set is taken
  // by its absolute host path through the root's own view of it.
  char set[PATH_MAX];
  if (realpath(argv[3], set) == nullptr) {
    fprintf(stderr, "boardpages: %s not found\n", argv[3]);
    return 1;
  }
  if (host_start(argv[2], HOST_PEER) != 0) return 1;
  char inside[PATH_MAX];
  const char* root = host_root();
  const size_t n = strlen(root);
  if (strncmp(set, root, n) != 0 || set[n] != '/') {
    // Outside the root: copied in first, since board paths never leave the root.
    snprintf(inside, sizeof inside, "/tmp/%s", strrchr(set, '/') + 1);
    char host[PATH_MAX];
    if (host_path(inside, host, sizeof host) != 0) return 1;
    FILE* in = fopen(set, "rb");
    FILE* out = fopen(host, "wb");
    if (in == nullptr || out == nullptr) {
      fprintf(stderr, "boardpages: cannot copy %s\n", set);
      return 1;
    }
    char buf[16384];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, got, out);
    fclose(in);
    if (fclose(out) != 0) return 1;
  } else {
    snprintf(inside, sizeof inside, "%s", set + n);
  }
  const int ok = _HttpCommonHtmlProcess(inside);
  if (strncmp(inside, "/tmp/", 5) == 0) host_unlink(inside);
  if (ok != 1) {
    fprintf(stderr, "boardpages: %s did not unpack\n", argv[3]);
    return 1;
  }
  return 0;
}
