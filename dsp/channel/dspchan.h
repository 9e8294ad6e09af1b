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
