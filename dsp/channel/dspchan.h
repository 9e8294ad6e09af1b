// Voice-channel connections on the DSP and the pass-through senders, as the link layer and
// the voice-mail engine see them.
#pragma once

#include <atomic>

#include "platform/types.h"

constexpr int DSP_CONID_COUNT = 32;  // entries 0-7 are the voice channels
// Each channel's DSP connection id (equal to the channel number), -1 without a voice path.
// Written by the main thread only (create and destroy), read by the playback threads and
// the DSP receive thread.
extern std::atomic<i32> g_uiConId[DSP_CONID_COUNT];

// One pre-built DSP command of the pass-through table (1512 bytes, little-endian).
struct PassThruCmd {
  u16 flags;       // message flags handed to the library
  u16 buf_len;     // buffer length
  u16 channel;     // 0 for a connection's row, 0xFFFF for the device
  u16 reserved;
  u32 cmd_len;     // bytes of `block` to send
  u8 block[1500];  // DSP command messages back to back
};
static_assert(sizeof(PassThruCmd) == 1512);
constexpr int PASSTHRU_ROWS = 70;
// Rows by pass-through type; the voice-mail engine patches rows 15 and 41 before sending
// them (main thread).
extern PassThruCmd g_stPassThruCmds[PASSTHRU_ROWS];
// Channel-mode words of rows 14 and 40, per voice channel; set before those rows are sent
// (main thread).
extern u16 g_wPacket_Mode_Fifo4[8];
extern u16 g_wPacket_Mode_Fifo5[8];

// Creates the channel's connection; the last step's result; g_uiConId tells the outcome.
int Dapi_Create_Channel(int ch);
// Destroys the channel's connection; g_uiConId[ch] becomes -1.
int Dapi_Destroy_Channel(int ch);
// Sends pass-through row `type` on the channel's connection and waits for the DSP's answer;
// a channel without a connection gets nothing sent and a printed refusal. The result.
int Set_PassThru_Cmd(int ch, int type);
// The same for an indication response: row `type` sent unpatched.
int Set_PassThru_Cmd_ind(int ch, int type);
// The gain command on the channel's connection (level and mode select the gains).
int Set_PassThru_TxGain(int ch, int level, int mode);

// ---- the diagnostic ("ud") trace of a channel's voice data -------------------------------
// Per channel, all 0 at start; the console sets them, the main thread reads them at the
// channel's next create or destroy and clears them at link start-up.
constexpr int UD_CH_COUNT = 8;
constexpr int UD_ALL_PORTS = 8;                  // a port number that stands for all 8
extern std::atomic<u8> g_udtrace[UD_CH_COUNT];  // TDM-side trace on
extern std::atomic<u8> g_udSPU[UD_CH_COUNT];    // low 4 bits: packet trace; bit 7: applied
extern std::atomic<u8> g_udsetch[UD_CH_COUNT];  // 1 while the trace commands are applied
extern std::atomic<u8> g_ud_dir;                // redirect row: 0 UDP, 1 raw Ethernet (default)

// Switches the trace of port 0-7 (8: all) on (on 1) or off (any other value), with a
// printed line; other ports are ignored. Takes effect at the port's next create or destroy.
void ud_set_trace_port(int port, int on);
// Sets the packet-side trace selection (low four bits) of port 0-7 (8: all), with a printed
// line; other ports are ignored.
void ud_set_spu_trace_port(int port, int value);
// Points the redirect row g_ud_dir at a destination: the MAC (6 bytes) and, for the UDP
// row, the IPv4 address (network order).
void set_command_for_ud_trace(u32 address, const u8* mac);
