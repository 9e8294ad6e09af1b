// Fetches one file with the board's TFTP client into a file, for timing the client against
// another (tools/bench/tftp_bench.sh). The server is the main control module at 10.1.1.1,
// which the host layer maps to 127.A.1.1 of the root's loopback instance A.
//
//   tftp_fetch --root DIR --address      prints the server's loopback address (picks A)
//   tftp_fetch --root DIR [--crc] FILE OUT
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/host_sys.h"
#include "transfer/tftp.h"

int main(int argc, char** argv) {
  const char* root = nullptr;
  bool crc = false, address = false;
  const char* args[2] = {nullptr, nullptr};
  int nargs = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[++i];
    else if (strcmp(argv[i], "--crc") == 0) crc = true;
    else if (strcmp(argv[i], "--address") == 0) address = true;
    else if (nargs < 2) args[nargs++] = argv[i];
  }
  if (root == nullptr || (!address && nargs != 2)) {
    fprintf(stderr, "usage: tftp_fetch --root DIR (--address | [--crc] FILE OUT)\n");
    return 2;
  }
  if (host_start(root, HOST_PEER) != 0) return 1;
  if (address) {
    printf("127.%d.1.1\n", host_instance());
    return 0;
  }
  int out = open(args[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    perror(args[1]);
    return 1;
  }
  tftp_context* c = TftpOpen(0x0A010101, args[0]);
  if (c == nullptr) return 1;
  u8 buf[2048];
  int n;
  bool ok = true;
  while ((n = crc ? TftpReadWithCRC(c, buf, sizeof buf) : TftpRead(c, buf, sizeof buf)) > 0)
    ok = write(out, buf, static_cast<size_t>(n)) == n && ok;
  const u32 status = TftpStatus(c);
  TftpClose(c);
  close(out);
  if (!ok || status >> 16 != TFTP_LAST_BLOCK) {
    fprintf(stderr, "tftp_fetch: failed, status %08x\n", status);
    return 1;
  }
  return 0;
}
