// Media relays and the voice crypto service (see relay.h).
//
// The relay driver moves the media between the DSP side (16.0.0.1, ports from 50000) and
// the board's own address (ports from 8002); the board only declares the ranges once and
// registers eight UDP sockets per channel, which it never closes, reads or writes.
//
// Threads: csp_initRelay runs once in the main thread at start-up. vc_crypto_voice is
// called by the main thread and the playback threads; the buffer-size cache is its only
// shared state, kept under one mutex together with the driver calls that fill it.
// Limits: 8 channels, 64 relay sockets.
#include "dsp/channel/relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>

#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_net.h"
#include "link/linkapp.h"

DspInfo g_tblDspInfo[RELAY_CH_COUNT];
RelayMC g_stRelayMC[RELAY_CH_COUNT];

namespace {

constexpr u32 kCryptEncrypt = 17;
constexpr u32 kCryptDecrypt = 18;
constexpr u32 kCryptMode = 0x00100008;
constexpr u32 kRtcpKind = 16;
constexpr u8 kRelayMac[6] = {0, 0, 0, 0, 0, 1};

// The crypto buffer sizes as the driver reported them.
enum : u8 { SIZE_READ_TRIED = 1, SIZE_KNOWN = 2 };
std::mutex g_mtxCryptSize;  // guards the three below and the size requests
u8 g_ucCryptSizeFlag;
u32 g_ulCryptSize;
u32 g_ulCryptSizeMax;

u32 board_ip() { return ntohl(g_local_ip.load()); }

void put_le32(u8* b, u32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (8 * i));
}

// Opens one relay socket and registers it; the registration's result is not examined,
// as on the board: a relay that failed only leaves its channel without media.
i32 open_relay(u32 address, u16 port, bool rtcp) {
  const i32 fd = host_socket(AF_INET, SOCK_DGRAM, 0);
  host_netc_relay_sock r{};
  r.fd = fd;
  r.kind = rtcp ? kRtcpKind : 0;
  r.addr = address;
  r.port = port;
  r.mac_len = sizeof kRelayMac;
  memcpy(r.mac, kRelayMac, sizeof kRelayMac);
  host_dev_ioctl(g_fdIpFilter, HOST_NETC_RELAY_SOCK, &r);
  return fd;
}

void va_CreateChannel(int ch) {
  DspInfo& d = g_tblDspInfo[ch];
  memset(&d, 0, sizeof d);
  d.ch = static_cast<u8>(ch);
  d.dsp_id = static_cast<u8>(ch);
  d.state = 4;
  d.flags = 0x01;
  d.mode = 2;
  for (i32& p : d.peer) p = -1;
  for (int i = 0; i < 4; ++i) {
    const int rtcp = i & 1, stream = i >> 1;
    d.dsp[i] = {open_relay(RELAY_IP, csp_getRelayPort(ch, rtcp, stream), rtcp), ch};
  }
  for (int i = 0; i < 4; ++i) {
    const int rtcp = i & 1, stream = i >> 1;
    d.net[i] = open_relay(board_ip(), csp_getRelayPort_Remote(ch, rtcp, stream), rtcp);
  }
  g_stRelayMC[ch].fd = -1;
}

// One size request (106); 0 and the size, or -1.
int size_request(u32 op, u32* size) {
  host_netc_bufsize r{op, *size};
  if (host_dev_ioctl(g_fdIpFilter, HOST_NETC_BUFSIZE, &r) != 0) return -1;
  *size = r.size;
  return 0;
}

}  // namespace

int csp_initRelay(int n) {
  if (n > RELAY_CH_COUNT) n = RELAY_CH_COUNT;
  const u16 last = static_cast<u16>(4 * (n > 0 ? n : 0) - 1);
  host_netc_relay_init init{};
  init.count = 2;
  init.range[0] = {0, RELAY_IP, RELAY_PORT_DSP, static_cast<u16>(RELAY_PORT_DSP + last)};
  init.range[1] = {0, board_ip(), RELAY_PORT_REMOTE, static_cast<u16>(RELAY_PORT_REMOTE + last)};
  host_dev_ioctl(g_fdIpFilter, HOST_NETC_RELAY_INIT, &init);
  memset(g_tblDspInfo, 0, sizeof g_tblDspInfo);
  for (int ch = 0; ch < n; ++ch) va_CreateChannel(ch);
  return 0;
}

u32 vc_d3_buffer_size(int length) {
  std::lock_guard<std::mutex> lock(g_mtxCryptSize);
  if (!(g_ucCryptSizeFlag & SIZE_READ_TRIED)) {
    g_ucCryptSizeFlag |= SIZE_READ_TRIED;
    u32 size = 0;
    if (size_request(0, &size) == 0) {
      g_ulCryptSize = size;
      g_ucCryptSizeFlag |= SIZE_KNOWN;
      u32 max = 0;
      if (size_request(2, &max) == 0) g_ulCryptSizeMax = max;
    }
  }
  if (!(g_ucCryptSizeFlag & SIZE_KNOWN)) return 0;
  const u32 want = length > 0 ? static_cast<u32>(length) : 0;
  if (g_ulCryptSize >= want) return g_ulCryptSize;
  u32 size = want;
  if (size_request(1, &size) != 0) return g_ulCryptSize;
  g_ulCryptSize = want;
  return want;
}

int vc_crypto_voice(const u8* src, u8* dst, int length, const u8* key, int key_length, u32 seq1, u32 seq2,
                    int encrypt) {
  const u32 size = vc_d3_buffer_size(length);
  if (length >= 0 && size < static_cast<u32>(length)) {
    printf(">>> vc_crypto_voice : DEV buffer size is small than requested! %d < %d\n", static_cast<int>(size),
           length);
    return -ENETDOWN;
  }
  if (key_length != 16 && key_length != 24 && key_length != 32) return -ENETUNREACH;
  // A negative length would reach the driver as a huge one.
  if (length < 0 || length % 16 != 0) return -ENETRESET;
  host_netc_crypt r{};
  r.op = encrypt ? kCryptEncrypt : kCryptDecrypt;
  r.mode = kCryptMode;
  r.src = src;
  r.dst = dst;
  r.length = static_cast<u32>(length);
  memcpy(r.key, key, static_cast<size_t>(key_length));
  r.key_len = static_cast<u32>(key_length);
  put_le32(r.seq, seq1);
  put_le32(r.seq + 12, seq2);
  r.block = 16;
  if (host_dev_ioctl(g_fdIpFilter, HOST_NETC_CRYPT, &r) != 0) return -errno;
  return 0;
}

u32 csp_getRelayIp(void) { return RELAY_IP; }

u16 csp_getRelayPort(int ch, int rtcp, int stream) {
  return static_cast<u16>(RELAY_PORT_DSP + 4 * ch + 2 * stream + (rtcp ? 1 : 0));
}

u16 csp_getRelayPort_Remote(int ch, int rtcp, int stream) {
  return static_cast<u16>(RELAY_PORT_REMOTE + 4 * ch + 2 * stream + (rtcp ? 1 : 0));
}

int csp_getRelayMac(u8* mac) {
  memcpy(mac, kRelayMac, sizeof kRelayMac);
  return sizeof kRelayMac;
}

DspInfo* va_getDspInfo(int ch) { return ch >= 0 && ch < RELAY_CH_COUNT ? &g_tblDspInfo[ch] : nullptr; }

void va_assignDspId(int ch, u8 id) {
  if (DspInfo* d = va_getDspInfo(ch)) d->dsp_id = id;
}

int va_virtualCID(int ch) { return ch >= 0 && ch < RELAY_CH_COUNT ? ch + 8 : -1; }

u8 dapi_select_mch(int x) { return x == 0 ? 2 : x == 1 ? 3 : 255; }
