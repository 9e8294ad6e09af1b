// Sets one key of a board root's configuration store, as a peer beside the board (before
// it starts, or while it is stopped: a running board keeps its own image and would write
// it back).
//
//   boardkey --root DIR KEY VALUE      an empty VALUE deletes the key
#include <cstdio>
#include <cstring>

#include "host/host_sys.h"
#include "platform/configparam.h"

int main(int argc, char** argv) {
  if (argc != 5 || strcmp(argv[1], "--root") != 0) {
    fprintf(stderr, "usage: %s --root DIR KEY VALUE\n", argv[0]);
    return 2;
  }
  if (host_start(argv[2], HOST_PEER) != 0) return 1;
  const int set = ConfigSetParam(argv[3], argv[4]);
  if (set != CONFIG_OK) {
    fprintf(stderr, "boardkey: %s refused (%d)\n", argv[3], set);
    return 1;
  }
  const int rc = ConfigCommit();
  if (rc != 0) {
    fprintf(stderr, "boardkey: commit failed (%d)\n", rc);
    return 1;
  }
  return 0;
}
