// Print and input channels: the logical channels between the threads that print or read
// and the physical console lines.
//
// 10 print and 10 input channels, each on its own System V message queue. Writers only
// queue and never wait for a line; the line monitor alone drains print queues to the lines
// and fills input queues from them. A print channel is bound to a line and can be moved
// (a remote login moves all of them), keeping the old line as a backup to return to.
//
// Each queued text or character, and each change of a line or flag, posts a wake-up, so
// that the line monitor and the readers sleep until there is something for them.
//
// Limits: texts of at most LI_MAX_TEXT bytes; at most 7 messages per channel per drain.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <sys/types.h>

#include "platform/types.h"

constexpr int LI_CHANNELS = 10;
constexpr size_t LI_MAX_TEXT = 2047;  // the front-ends' buffer less its NUL
constexpr int LI_DRAIN_BATCH = 7;     // messages per channel and drain pass
constexpr size_t LI_INPUT_BUFFER = 1028;

// One print channel. Flags and lines are written under smPrn and read by any thread.
struct PrnDrv {
  std::atomic<i32> line{-1};         // physical line drained to; -1 closed
  std::atomic<i32> backup_line{-1};  // line to return to after a switch; -1 none
  std::atomic<u8> accept{0};         // takes new text
  std::atomic<u8> drain{0};          // the line monitor may take text out
  std::atomic<u8> wait{0};           // a single-character put may block on a full queue
  u32 queue_bytes = 0;               // byte limit of the queue
  std::recursive_mutex mutex;        // held while the message buffer is filled and sent
  int queue_id = -1;                 // System V queue
  char* buffer = nullptr;            // message type (a long) then text, queue_bytes long
};

// One input channel. Lines are -2 when closed or unset.
struct InpDrv {
  std::atomic<i32> line{-2};         // physical line read; -2 closed
  std::atomic<i32> backup_line{-2};  // previous line; -2 none
  std::atomic<u8> accept{0};         // characters read from the line are queued
  std::atomic<u8> read_enable{0};    // readers may take characters
  std::atomic<u8> wait{0};           // queueing may block on a full queue (see LI_PutCharInput)
  std::atomic<u8> lock{0};           // a console login holds the line
  u32 queue_bytes = 0;
  int queue_id = -1;
  char* buffer = nullptr;            // message type then one character
};

extern PrnDrv g_PrnDrv[LI_CHANNELS];
extern InpDrv g_InpDrv[LI_CHANNELS];

// Queue keys (0x33550000 | counter from 1) and message types (counter from 1).
key_t seed_genMsgKey(void);
long seed_genMsgType(void);
// A queue under a new key with its byte limit set; the queue id, or -1.
int seed_createQueue(u32 bytes);

// Print channels.
void LI_PrnInitialize(void);
int LI_OpenPrint(int channel, int line, u32 size, u8 wait);
void LI_ClosePrint(int channel);
int LI_PutStringPrn(int channel, const char* text, int length);
int LI_PutCharPrn(int channel, char character);
int LI_GetStringPrn(int channel, char* out, size_t size);
// Drains up to LI_DRAIN_BATCH texts of every print channel to its line; 1 when any went.
int LI_PrintAll(void);
int LI_GetPrintLine(int channel);
int LI_ChangePrintLine(int channel, int line);
void LI_ChangeAllPrintLine(int line);
void LI_RecoverBackupPrintLine(void);
void LI_ChangePrintState(int channel, u8 drain, u8 accept, u8 wait, int operation);
void LI_DisablePrintLine(int line, int except_channel);
void LI_EnablePrintLine(int line, int except_channel);

// Input channels.
void LI_InpInitialize(void);
int LI_OpenInput(int channel, int line, u32 size, u8 wait);
void LI_CloseInput(int channel);
int LI_GetIputLine(int channel);
int LI_ChangeIputLine(int channel, int line);
void LI_ChangeInputState(int channel, u8 read_enable, u8 accept, u8 wait, int operation);
int LI_LockInputLine(int channel);
int LI_UnlockInputLine(int channel);
int LI_GetInputMode(int channel);
int LI_PutCharInput(int channel);
// One character from the line of every open input channel; the count queued.
int LI_PutCharAll(void);
int LI_GetCharInput(int channel, char* out);
void LI_ResetInput(int channel);

// The line monitor's wake-up (platform/timebase.h), posted by every text queued on a print
// channel and by every change of a channel's line or flags; -1 before LI_PrnInitialize,
// and when a queue could not be made to post it (the monitor then looks at its old pace).
int LI_MonitorWake(void);
// Makes every message on the queue post the monitor's wake-up.
void LI_MonitorHears(int queue_id);
// Posts it: the monitor makes a pass at once.
void LI_WakeMonitor(void);
// Sleeps until a character may have been queued on the input channel (or its reading
// enabled), at most ms; a channel without a wake-up is looked at again after look_ms.
// 1 when woken, 0 when the time ran out.
int LI_WaitCharInput(int channel, unsigned ms, unsigned look_ms);

// UDP trace hooks: present, without effect.
void LI_PrintUdpTraceData(const char* text, int length);
void LI_PrintUdpTraceEvt(void);
int LI_PrintInitUdpTrace(void);
int LI_PrintSetupUdpTrace(int on, int port);
int LI_PrintGetUdpTrace(void);
