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

// Creates the channel's connection; the last step's result; g_uiConId tells the outcome.
int Dapi_Create_Channel(int ch);
// Destroys the channel's connection; g_uiConId[ch] becomes -1.
int Dapi_Destroy_Channel(int ch);
// Sends pass-through row `type` on the channel's connection and waits for the DSP's answer;
// a channel without a connection gets nothing sent and a printed refusal. The result.
int Set_PassThru_Cmd(int ch, int type);
// The gain command on the channel's connection (level and mode select the gains).
int Set_PassThru_TxGain(int ch, int level, int mode);
