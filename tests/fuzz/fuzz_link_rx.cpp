// Datagrams from anywhere into the link's receive path: the checks, ACK and NAK, the
// duplicate filter, multicast ownership, bundles and the dispatch, with the transmit side
// answering and the timers running, on a clock that only moves when the input says so.
//
// Input: byte 0 options (bit 0 arrived on the multicast socket, bit 1 give the datagram a
// correct checksum and MAC, bit 2 post a reliable event first, bit 3 the NAT probe on,
// bits 4-7 seconds to let pass), byte 1 the source's address 10.1.1.x (the main control
// module's network, so that answers stay on loopback), bytes 2-3 its port, then the
// datagram (14-1020 bytes).
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <span>

#include "host/host_sys.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktRx.h"
#include "link/ptPktSTUN.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "link/ptKTSProt.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

uint64_t g_now = 1000ull * 1000000;
uint64_t fuzz_now() { return g_now; }
void fuzz_sleep(uint64_t us) { g_now += us; }
const host_clock_ops kClock{fuzz_now, fuzz_sleep};

int g_app = -1;
int g_tx = -1;

void start_once() {
  static const bool started = [] {
    fuzz_root_start();
    host_set_clock(&kClock);
    g_ulPtLocalIPAddr = 0x0A010103;
    const u8 mac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
    memcpy(g_aucPtLocalMacAddr, mac, sizeof mac);
    ptMsgQInitialize();
    ptTmrInitialize();
    ptPktCmnInitialize();
    if (ptPktRxOpen() != 0 || ptPktTxOpen() != 0) abort();
    g_app = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV, 0);
    g_tx = ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0);
    return true;
  }();
  (void)started;
}

void post_event() {
  const u8 addr[10] = {2, 4, 1, 1, 1, 10, 7, 2, 0xD4, 0x15};  // 10.1.1.1:5588, little-endian
  const u8 msg[12] = {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 0xA2, 0, 3, 1, 2, 3};
  ptMsgQSendType3Msg(g_tx, APP_MAIN, PT_MSG_MPPP_EVT, 1, addr, sizeof addr, msg, sizeof msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_once();
  constexpr size_t kLead = 4;
  if (size < kLead + PT_PKT_HDR_LEN || size > kLead + PT_PKT_MAX_LEN) return 0;
  const u8 opt = data[0];
  ptPktCmnEnableSTUN(opt & 8);
  if ((opt & 4) && ptPktTxRBufCount() < 8) post_event();
  while (ptPktTxMsgQProcess() > 0) {
  }

  PktRxBuf r{};
  r.socket = (opt & 1) ? g_siPktRxMCSocket : g_siPktRxSocket;
  r.source.sin_family = AF_INET;
  r.source.sin_addr.s_addr = htonl(0x0A010100u | data[1]);
  memcpy(&r.source.sin_port, data + 2, 2);
  r.source_len = sizeof r.source;
  r.count = static_cast<i32>(size - kLead);
  memcpy(r.datagram, data + kLead, size - kLead);
  if (opt & 2) {
    // A datagram whose length field fits and whose codes are right goes past the checks.
    const u16 len = static_cast<u16>(size - kLead - PT_PKT_HDR_LEN);
    r.datagram[PT_HDR_LENGTH] = static_cast<u8>(len >> 8);
    r.datagram[PT_HDR_LENGTH + 1] = static_cast<u8>(len);
    const std::span<const u8> pkt(r.datagram, static_cast<size_t>(r.count));
    const u16 c = ptPktCmnBuildChecksum(pkt);
    memcpy(r.datagram + PT_HDR_CHECKSUM, &c, 2);
    const u16 m = ptPktCmnBuildMAC(pkt, ptPktCmnSelectRxMACKey(pkt, r.source.sin_addr.s_addr), ptPktCmnMACFull(pkt));
    memcpy(r.datagram + PT_HDR_MAC, &m, 2);
  }
  ptPktRxProcessPkt(&r);

  // What the main loop and the transmit thread would take, and the timers.
  MsgQMsg rec;
  while (ptMsgQReceive(g_app, &rec, sizeof rec) > 0) {
  }
  while (ptPktTxMsgQProcess() > 0) {
  }
  g_now += static_cast<uint64_t>(opt >> 4) * 1000000;
  ptTmrAppTimerProcess();
  return 0;
}
