// Server replies into the SMTP reply reader, cut into reads at random places: whatever
// arrives, the reader stays within rcvBuffer, keeps it terminated, and ends (the server
// closes after its last piece).
//
// Input: byte 0 the code asked for (its value + 150), then pieces, each a length byte and
// that many bytes; each piece reaches the reader as one read through a sequenced-packet
// socket pair, the seam the real socket uses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "delivery/email.h"
#include "tests/fuzz/fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 16384) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return 0;
  int sndbuf = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  for (size_t at = 1; at < size;) {
    const size_t n = data[at++];
    const size_t k = n < size - at ? n : size - at;
    if (k > 0 && send(sv[1], data + at, k, MSG_NOSIGNAL) < 0) break;
    at += k;
  }
  close(sv[1]);
  vm_q.msg[0].hSocket = sv[0];
  vm_q.msg[0].tls.m_ssl = nullptr;
  const int r = smtp_Response(0, 1, data[0] + 150);
  if (rcvLength < 0 || rcvLength >= RCV_BUFFER_SIZE || rcvBuffer[rcvLength] != '\0') abort();
  if (r == 0 && rcvLength < 5) abort();  // a reply needs a whole line
  IsKeywordSupported(rcvBuffer, "AUTH");
  IsKeywordSupported(rcvBuffer, "STARTTLS");
  close(sv[0]);
  vm_q.msg[0].hSocket = -1;
  return 0;
}
