// Media relays and the voice crypto service of the relay and crypto driver "/dev/devNetc"
// (descriptor g_fdIpFilter, opened by the DSP start-up).
#pragma once

#include "platform/types.h"

constexpr int RELAY_CH_COUNT = 8;
constexpr u32 RELAY_IP = 0x10000001;        // 16.0.0.1, the DSP side of every relay
constexpr u16 RELAY_PORT_DSP = 50000;       // DSP-side ports: 50000 + 4c + 2k (+1 RTCP)
constexpr u16 RELAY_PORT_REMOTE = 8002;     // network-side ports: 8002 + 4c + 2k (+1 RTCP)

// One relay socket of the DSP side.
struct RelayDspSock {
  i32 fd;  // UDP socket, -1 none
  i32 ch;  // the channel it serves
};
// One channel's relay record. Written by csp_initRelay (main thread, at start-up) only.
struct DspInfo {
  u8 ch;               // channel number
  u8 dsp_id;           // DSP id, the channel number
  u8 state;            // 4 once the relays are open
  u8 flags;            // bit 0 set, bit 4 clear
  u8 mode;             // 2
  i32 peer[3];         // -1: no peer (only the unused relay update would set them)
  RelayDspSock dsp[4]; // (RTP, k 0), (RTCP, k 0), (RTP, k 1), (RTCP, k 1)
  i32 net[4];          // network side, the same order
};
extern DspInfo g_tblDspInfo[RELAY_CH_COUNT];

// Multicast relay of a channel; only the descriptor is ever set (-1).
struct RelayMC {
  i32 fd;     // -1 none
  u8 kind;
  u8 stream;
  u32 group;  // group address
  u16 port;
};
extern RelayMC g_stRelayMC[RELAY_CH_COUNT];

// Declares the relay ranges for n channels (at most 8) and opens and registers the eight
// relay sockets of each; they stay open for the board's life. Always 0.
int csp_initRelay(int n);

// Enciphers (encrypt non-zero) or deciphers length bytes of src into dst with a key of 16,
// 24 or 32 bytes; seq1 and seq2 make the sequence block. dst may be src. 0, or
// -ENETDOWN (the driver's buffer is smaller than length, or there is no driver),
// -ENETUNREACH (key length), -ENETRESET (length not a multiple of 16), -errno of the driver.
// Main thread and playback threads.
int vc_crypto_voice(const u8* src, u8* dst, int length, const u8* key, int key_length, u32 seq1, u32 seq2,
                    int encrypt);
// The driver's crypto buffer size, grown to length where the driver allows; 0 when the
// size cannot be read.
u32 vc_d3_buffer_size(int length);

u32 csp_getRelayIp(void);  // RELAY_IP
// A channel's relay ports: rtcp 0 or 1, stream 0 or 1.
u16 csp_getRelayPort(int ch, int rtcp, int stream);
u16 csp_getRelayPort_Remote(int ch, int rtcp, int stream);
// Writes the relays' MAC 00:00:00:00:00:01; 6.
int csp_getRelayMac(u8* mac);
// The channel's relay record, or null above channel 7.
DspInfo* va_getDspInfo(int ch);
void va_assignDspId(int ch, u8 id);
// Channel + 8 for a channel below 8, else -1.
int va_virtualCID(int ch);
// 0 -> 2, 1 -> 3, anything else 255.
u8 dapi_select_mch(int x);
