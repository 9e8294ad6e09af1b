// vsfrec: sends one transfer to a board's transfer endpoint (TCP port 7176) and prints the
// board's answers.
//
//   vsfrec [--root DIR] [--board ADDR] [--type 1|2] [--bytes N] [--timeout MS]
//
// Attaches to the board root as a peer (the board's loopback instance). Exit code 0 when
// the board confirmed the whole transfer and closed the connection, 1 otherwise.
#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_dev.h"
#include "host/host_sys.h"
#include "tools/vsfrec/vsfrec_client.h"

namespace {

constexpr const char* kUsage =
    "usage: vsfrec [--root DIR] [--board ADDR] [--type 1|2] [--bytes N] [--timeout MS]\n"
    "  announces N bytes (default 1000) of data type 1 (media, default) or 2 (table), starts,\n"
    "  sends them in 512-byte chunks, waits for the completion and ends the session.\n"
    "  ADDR: the board's address (default: its internal address from the boot environment)\n";

// The whole text must be a number that fits T: "12x", an empty text and, for the unsigned types
// used here, "-1" all fail.
template <typename T>
bool parse_num(const char* text, T& out) {
  const char* end = text + strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end;
}

bool parse_addr(const char* text, uint32_t& out) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = nullptr;
  const char* board = nullptr;
  unsigned type = 1, timeout = 5000;
  uint32_t bytes = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that comes last without its value matches none of the branches that need one and
    // ends in the usage text.
    const bool has = i + 1 < argc;
    if (a == "--help") {
      printf("%s", kUsage);
      return 0;
    } else if (a == "--root" && has) {
      root = argv[++i];
    } else if (a == "--board" && has) {
      board = argv[++i];
    } else if (a == "--type" && has && parse_num(argv[i + 1], type) && type <= 255) {
      // The condition has already stored the value, so this only steps past it. The limit of 255
      // lets the later cast to uint8_t keep the number whole.
      ++i;
    } else if (a == "--bytes" && has && parse_num(argv[i + 1], bytes)) {
      ++i;
    } else if (a == "--timeout" && has && parse_num(argv[i + 1], timeout)) {
      ++i;
    } else {
      fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  // Must come before the boot environment is read and before the client opens its socket, as both
  // go through the host layer.
  if (host_start(root, HOST_PEER) != 0) return 1;
  char text[32] = "10.1.1.3";
  if (board == nullptr && host_bootenv_get("ipaddr2", text, sizeof text) == 0) board = text;
  uint32_t addr = 0;
  if (!parse_addr(board != nullptr ? board : text, addr)) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  vsfrec::Client c;
  if (c.connect(addr, timeout) != 0) {
    fprintf(stderr, "vsfrec: cannot connect to %u.%u.%u.%u:%u (%s)\n", addr >> 24, (addr >> 16) & 0xFF,
            (addr >> 8) & 0xFF, addr & 0xFF, vsfrec::kPort, strerror(errno));
    return 1;
  }
  vsfrec::Transfer t;
  std::string why;
  // The time-out applies afresh to each answer and to the final close, so a whole run may take
  // several times as long.
  const int rc = vsfrec::transfer(c, static_cast<uint8_t>(type), bytes, timeout, &t, &why);
  // Printed before rc is looked at, so a failed run shows how far it got; a step not reached reads
  // "00 result 0 type 0 length 0".
  printf("announce: %s\n", vsfrec::describe(t.announce_answer).c_str());
  printf("start:    %s\n", vsfrec::describe(t.start_answer).c_str());
  printf("complete: %s (after %.0f ms)\n", vsfrec::describe(t.complete).c_str(), t.pause_ms);
  printf("end:      %s\n", vsfrec::describe(t.end_answer).c_str());
  if (rc != 0) {
    printf("vsfrec: %s\n", why.c_str());
    return 1;
  }
  // This is the announced length, without the padding of the last chunk.
  printf("vsfrec: transfer of %u bytes confirmed\n", bytes);
  return 0;
}
