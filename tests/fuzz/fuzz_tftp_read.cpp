// Datagram sequences into the TFTP client's block reader, through real loopback sockets:
// a scripted server sends each datagram from its transfer port, another port of its
// address or another host, then an ERROR from both ports so that every read ends; the
// client reads until a read returns 0. The clock only moves when the client sleeps.
//
// Input: byte 0 (bit 0 the CRC variant), then records of u8 source (0 transfer port,
// 1 another port, 2 another host), u16 big-endian length (at most 1024) and the bytes;
// at most 64 records.
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"
#include "transfer/tftp.h"

namespace {

uint64_t g_now = 1700000000ull * 1000000;
uint64_t fuzz_now() { return g_now; }
void fuzz_sleep(uint64_t us) { g_now += us; }
const host_clock_ops kClock{fuzz_now, fuzz_sleep};

int g_listen = -1;
int g_src[3] = {-1, -1, -1};

int udp_at(const std::string& addr, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  int big = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void drain(int fd) {
  char b[2048];
  while (recv(fd, b, sizeof b, 0) >= 0) {
  }
}

bool start() {
  fuzz_root_start();
  host_set_clock(&kClock);
  const std::string net = "127." + std::to_string(host_instance()) + ".1.";
  g_listen = udp_at(net + "1", 69);
  g_src[0] = udp_at(net + "1", 0);
  g_src[1] = udp_at(net + "1", 0);
  g_src[2] = udp_at(net + "2", 0);
  return g_listen >= 0 && g_src[0] >= 0 && g_src[1] >= 0 && g_src[2] >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = start();  // port 69 needs root
  if (!ready || size < 1) return 0;
  const bool with_crc = data[0] & 1;
  tftp_context* ctx = TftpOpen(0x0A010101, "img");
  if (ctx == nullptr) return 0;
  sockaddr_in client{};
  socklen_t len = sizeof client;
  char req[128];
  if (recvfrom(g_listen, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&client), &len) < 0) {
    TftpClose(ctx);
    return 0;
  }
  size_t at = 1;
  int records = 0;
  while (at + 3 <= size && records < 64) {
    const int src = data[at] % 3;
    const size_t n = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
    at += 3;
    if (n > 1024 || at + n > size) break;
    sendto(g_src[src], data + at, n, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    at += n;
    ++records;
  }
  static const uint8_t kError[] = {0, 5, 0, 0, 0, 0, 0, 0};
  for (int s = 0; s < 2; ++s)
    sendto(g_src[s], kError, sizeof kError, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);

  uint8_t buf[2048];
  for (int i = 0; i < records + 2; ++i) {
    const int n = with_crc ? TftpReadWithCRC(ctx, buf, sizeof buf) : TftpRead(ctx, buf, sizeof buf);
    if (n == 0) break;
  }
  TftpClose(ctx);
  drain(g_listen);
  for (int fd : g_src) drain(fd);
  return 0;
}
