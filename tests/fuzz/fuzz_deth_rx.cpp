// Frames from the DSP socket: the Ethernet adapter's receive path reads every datagram
// within its slots and builds every block within its size, whatever the datagram holds.
// The datagram goes through the host's DSP socket, as the emulator's would.
//
// Input: a flag byte (bit 0: cut the last slot short; bit 1: the frame comes from device
// 0's MAC), 28 bytes of address and count, then slots as [u8 n][n bytes] (each padded with
// zeros to a whole slot). Shorter inputs are sent as they are.
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "dsp/hostlib/deth.h"
#include "host/host_dsp.h"
#include "host/host_net.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

constexpr uint8_t kDevMac[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
int g_board = -1;   // the adapter's socket
int g_sender = -1;  // the DSP's side
sockaddr_un g_to;
volatile uint32_t g_sink;

void take(uint32_t dev, DtlMessage* m) {
  uint32_t sum = dev + m->usFlags + m->usChannel;
  for (uint32_t i = 0; i < m->ulLength; ++i) sum += m->fifo[i];  // every block byte is there
  if (m->usBlockLen != m->ulLength) abort();
  g_sink = sum;
}

void setup() {
  fuzz_root_start();
  g_board = host_socket(27, SOCK_RAW, 0x889B);
  g_sender = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (g_board < 0 || g_sender < 0) abort();
  memset(&g_to, 0, sizeof g_to);
  g_to.sun_family = AF_UNIX;
  const char* path = host_dsp_board_path();
  if (strlen(path) >= sizeof g_to.sun_path) abort();
  memcpy(g_to.sun_path, path, strlen(path));
  dtl_read_cb = take;
  add_eth_deviceId(kDevMac, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  std::vector<uint8_t> d;
  if (size < 1 + 28) {
    d.assign(data, data + size);
  } else {
    const uint8_t flags = data[0];
    d.assign(data + 1, data + 29);
    if (flags & 2) memcpy(d.data() + 8, kDevMac, 6);
    size_t at = 29, last = 0;
    for (int slots = 0; at < size && slots < 12; ++slots) {
      const size_t n = data[at++];
      const size_t take_n = n < size - at ? n : size - at;
      const size_t start = d.size();
      d.resize(start + DETH_SLOT_SIZE, 0);
      memcpy(d.data() + start, data + at, take_n);
      at += take_n;
      last = take_n;
    }
    if ((flags & 1) && d.size() > 28) d.resize(d.size() - DETH_SLOT_SIZE + last);
  }
  if (sendto(g_sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&g_to), sizeof g_to) < 0) return 0;
  DETH_RcvHandler(g_board);
  return 0;
}
