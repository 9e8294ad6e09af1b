// Voice-channel connections on the DSP and the pass-through senders, as the link layer and
// the voice-mail engine see them.
#pragma once

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

#include "dsp/hostlib/dapi.h"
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
constexpr int PASSTHRU_CH = 8;  // voice channels the senders take
// The five tables; patched in place by their senders and by the callers named in each
// comment, without a lock (one thread patches and sends a row at a time).
// Rows by pass-through type; the voice-mail engine patches rows 15 and 41 (main thread).
extern PassThruCmd g_stPassThruCmds[PASSTHRU_ROWS];
// One end-of-file synchronised data row per voice channel: the playback thread of the
// channel writes its frame into it and sends it (that thread only).
extern PassThruCmd g_stSyncEofPassThruCmds[PASSTHRU_CH];
extern PassThruCmd g_stSyncDatPassThruCmds[PASSTHRU_CH];
// Diagnostic redirect rows by g_ud_dir (0 UDP, 1 raw Ethernet, 2 trace on); the console
// points them (set_command_for_ud_trace), the main thread sends them at a create.
extern PassThruCmd Redirect_Cmd[3];
extern PassThruCmd g_stConDevGainCmd;  // the gain command (0x8005)

// Channel-mode words of rows 14 and 40, per voice channel; set before those rows are sent
// (main thread).
extern u16 g_wPacket_Mode_Fifo4[PASSTHRU_CH];
extern u16 g_wPacket_Mode_Fifo5[PASSTHRU_CH];

constexpr int GAIN_LEVELS = 47;
extern const i16 g_GainLevel[GAIN_LEVELS];    // receive gains, tenths of a dB, by level
extern const i16 g_GainTxLevel[GAIN_LEVELS];  // transmit gains, the same values
extern i16 g_CurrentRxGain[PASSTHRU_CH];      // tenths of a dB, -50 at start (main thread)
extern i16 g_CurrentTxGain[PASSTHRU_CH];      // tenths of a dB, 0 at start (main thread)
extern u8 g_oCurrentGain[PASSTHRU_CH];        // receive level, 34 at start (main thread)

// Each sender refuses a channel above 7 or a type of 70 or more with its printed line
// before it touches a table, and waits for the DSP's answer (or the library's time-out).
// Results: the library's (0, or -68012, which counts as success), -1 when refused.
// Sends row `type` unchanged to the DSP device.
int Set_PassThru_Cmd_Device(int type);
// Sends row `type` to the device 32 times with parameter 1 = time slot 0 to 31.
int Set_PassThru_TSMode(int type);
// Sends redirect row `direction` to the device with the board's MAC as its source.
int Set_PassThru_Redirect(int direction);
// The channel's connection gets the same row unpatched (an indication response).
int Set_PassThru_Cmd_ind(int ch, int type);
// Sends the channel's synchronised data row; no caller in the system.
int Set_PassThru_CmdSynDat(int ch, int type);
// Sends row `type` unchanged to a connection given by id; no caller in the system.
int Set_PassThru_Cmd_ConID(int connId, int type);
// The receive gain of `level` (1-46) on the channel's connection; 0 does nothing.
int Set_PassThru_Gain(int ch, int level);

// The DSP library calls the glue makes. Tests that run the link layer or the voice-mail
// engine without a DSP put their own in (null: the library's); set before any sender runs.
struct DspGlueCalls {
  int32_t (*create)(uint32_t devId, uint32_t connId, uint16_t type, uint16_t timeSlot, uint8_t law,
                    const DapiReqBlock* block, uint8_t mode);
  int32_t (*destroy)(uint32_t connId, const DapiReqBlock* block);
  int32_t (*disable)(uint32_t connId, const DapiReqBlock* block);
  int32_t (*event_cb)(uint32_t id, uint8_t level, DcoreEventCb callback);
  int32_t (*passthru)(uint32_t id, uint8_t level, const DtlMessage* message, const DapiReqBlock* block,
                      void* respBuf, uint32_t* respLen);
};
void dsp_set_glue_calls(const DspGlueCalls* calls);
const DspGlueCalls& dsp_glue_calls(void);

// Creates the channel's connection; the last step's result; g_uiConId tells the outcome.
int Dapi_Create_Channel(int ch);
// Destroys the channel's connection; g_uiConId[ch] becomes -1.
int Dapi_Destroy_Channel(int ch);
// Sends the channel's end-of-file synchronised data row and waits for the DSP's answer;
// nothing is sent (a printed refusal) without a connection or without an open voice file.
// `type` is only printed. The result; a pending request counts as success.
int Set_PassThru_CmdSynEof(int ch, int type);
// The same row without waiting: DAPI_PENDING when the DSP's answer will call `done` with
// `req_id` (on the DSP library's receive thread, or its timer thread after a time-out);
// any other result is final and nothing will call. Refused as Set_PassThru_CmdSynEof is.
int Set_PassThru_CmdSynEofAsync(int ch, int type, uint32_t req_id, DcoreCompletion done);
// Gives up the row sent with `req_id` that the DSP has not answered: its `done` is called
// at once, in the caller's thread, with a time-out status, and the connection's next
// request goes without waiting out the answer's time-out. 0 when given up; any other
// result (answered meanwhile, no connection, no library) leaves the row to its answer.
int Set_PassThru_CmdSynEofGiveUp(int ch, uint32_t req_id);
// The DSP side of a play start: the frame counter and the SYNCEOF row's parameters
// cleared, the channel put into play mode (row 40), then the channel's playback thread
// started; the starter's result (0, or 255 when the thread could not be created).
int set_channel_playback(int ch);
// Thread attributes: priority >= 0 explicit FIFO scheduling at that priority; detached.
// 0, or the failing step's error (-1 for null attributes).
int initPthrAttr(pthread_attr_t* attr, int priority);
// Creates the thread with attr, or detached default attributes when attr is null; a host
// that refuses the real-time scheduling gets the default (logged once). The creation's
// result.
int tc_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg);
int tc_pthread_mutex_init(pthread_mutex_t* mutex);
int tc_pthread_mutex_lock(pthread_mutex_t* mutex);
int tc_pthread_mutex_unlock(pthread_mutex_t* mutex);
int tc_sem_init(sem_t* sem, unsigned value);
int tc_sem_destroy(sem_t* sem);
void tc_pthread_exit(void* value);
int tc_pthread_detach(pthread_t thread);  // does nothing

extern u8 TimeSlot_tovi[33];        // time slot per channel: the channel number
extern u8 g_ucFlag;                 // 1 would attach CheckResult_PEP to the create; stays 0
extern std::atomic<u32> dapi_create_cnt;   // calls, shown in the trace lines
extern std::atomic<u32> dapi_destroy_cnt;
extern std::atomic<u8> ucTestStatus_g;     // cleared when a result does not match its record
// The connection of channel ch on the device (its id is ch): ch, or -1 with the failure
// logged. A create refused because the library still holds the connection destroys it and
// tries once more.
int CreatePOTSEndPointPort(int ch, u32 devId, u8 async, u16 type);
// Compares a request's outcome with its result record and frees the record (a
// DcoreCompletion); changes nothing of the connection.
void CheckResult_PEP(u32 id, u8 level, i32 status, void* response, u32 length, u32 reqId);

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
const DspPlayHooks* dsp_play_hooks(void);  // null until registered

// Sends pass-through row `type` on the channel's connection and waits for the DSP's answer;
// a channel without a connection gets nothing sent and a printed refusal. The result.
int Set_PassThru_Cmd(int ch, int type);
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
