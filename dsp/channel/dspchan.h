// Voice-channel connections on the DSP and the pass-through senders, as the link layer and
// the voice-mail engine see them.
#pragma once

#include <atomic>
#include <pthread.h>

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

// One end-of-file synchronised data row per voice channel: the playback thread of the
// channel writes its frame into it and sends it (that thread only).
extern PassThruCmd g_stSyncEofPassThruCmds[8];

// Creates the channel's connection; the last step's result; g_uiConId tells the outcome.
int Dapi_Create_Channel(int ch);
// Destroys the channel's connection; g_uiConId[ch] becomes -1.
int Dapi_Destroy_Channel(int ch);
// Sends the channel's end-of-file synchronised data row and waits for the DSP's answer;
// nothing is sent (a printed refusal) without a connection or without an open voice file.
// `type` is only printed. The result; a pending request counts as success.
int Set_PassThru_CmdSynEof(int ch, int type);
// The DSP side of a play start: the frame counter and the SYNCEOF row's parameters
// cleared, the channel put into play mode (row 40), then the channel's playback thread
// started; the starter's result (0, or 255 when the thread could not be created).
int set_channel_playback(int ch);
// Thread attributes: priority >= 0 explicit FIFO scheduling at that priority; detached.
// 0, or the failing step's error (-1 for null attributes).
int initPthrAttr(pthread_attr_t* attr, int priority);
// Creates the thread with attr, or detached default attributes when attr is null; the
// creation's result.
int tc_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg);

// The voice-mail engine's side of a play start (the engine lies above this folder; start-up
// registers it): the playback-thread starters of channels 0-7, and the channel record's
// frame counter and open voice file. Every member is a reference, so a table that leaves
// one out does not compile.
struct DspPlayHooks {
  int (&mm_fcdTX_Init1)(int ch);
  int (&mm_fcdTX_Init2)(int ch);
  int (&mm_fcdTX_Init3)(int ch);
  int (&mm_fcdTX_Init4)(int ch);
  int (&mm_fcdTX_Init5)(int ch);
  int (&mm_fcdTX_Init6)(int ch);
  int (&mm_fcdTX_Init7)(int ch);
  int (&mm_fcdTX_Init8)(int ch);
  u16& (&vsf_frame_cnt)(int ch);  // the channel's voice frame counter
  i32 (&vsf_play_fd)(int ch);     // the channel's open voice file, -1 none
};
void dsp_set_play_hooks(const DspPlayHooks* hooks);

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
