// The board's side of the DSP host library's hooks: the library includes nothing of the
// board, so the DSP start-up hands it one table before DAPI_Init (the console print, the
// link supervision's check_link_status, the VLAN tag and priority of the DSP's packets,
// and the voice-mail engine's three receive-thread hooks).
#pragma once

#include "dsp/hostlib/dtl.h"
#include "platform/types.h"

// The voice-mail engine's hooks, run by the DSP receive thread. The engine lies above
// this folder: start-up registers them here before the DSP starts. Every member is a
// reference, so a table that leaves one out does not compile.
struct DspVoiceHooks {
  int (&mm_fcdRxHandle)(i32 connId, DtlMessage* message);  // recorded voice indications
  void (&mm_fcdHandleAck)(u32 connId, u8 ok);              // answers to voice-data commands
  void (&mm_fcdMemFull)(void);                             // the DSP's memory-full alarm
};
// Registers the engine's hooks (null: none); start-up calls it once before Dapi_Init_Dev.
void dsp_set_voice_hooks(const DspVoiceHooks* hooks);

// Registers the library's print and its table of the board's hooks; called by the DSP
// start-up before the library starts.
void dsp_hooks_register(void);
