// The switches of the diagnostic ("ud") trace: which channels copy their voice data to a
// trace destination at their next create, and which of them copy the packet side too.
//
// The console task writes the switches; the main thread reads them when it creates or
// destroys a connection. Each is a byte of its own, so no lock is needed.
#include "dsp/channel/dspchan.h"

#include "console/mtprint.h"

std::atomic<u8> g_udtrace[UD_CH_COUNT];
std::atomic<u8> g_udSPU[UD_CH_COUNT];
std::atomic<u8> g_udsetch[UD_CH_COUNT];
std::atomic<u8> g_ud_dir{1};

void ud_set_trace_port(int port, int on) {
  const char* what = on == 1 ? "enable" : "disable";
  if (port >= 0 && port < UD_CH_COUNT) {
    g_udtrace[port] = on == 1 ? 1 : 0;
    mt_printf("%s ud trace for port %d\r\n", what, port);
  } else if (port == UD_ALL_PORTS) {
    for (auto& t : g_udtrace) t = on == 1 ? 1 : 0;
    mt_printf("%s ud trace for all port\r\n", what);
  }
}

void ud_set_spu_trace_port(int port, int value) {
  // Port 8 means all ports, as the console's usage line promises.
  const int first = port == UD_ALL_PORTS ? 0 : port;
  const int last = port == UD_ALL_PORTS ? UD_CH_COUNT - 1 : port;
  if (first < 0 || last >= UD_CH_COUNT) return;
  for (int p = first; p <= last; ++p) {
    // Bit 7 tells the destroy that the packet trace is applied on the live connection.
    g_udSPU[p] = static_cast<u8>((g_udSPU[p] & 0xF0) | (value & 0x0F));
    mt_printf(" %s - spu trace for port[%d]\r\n", value != 0 ? "enable" : "disable", p);
  }
}
