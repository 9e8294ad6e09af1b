// The voice path of the channels as the link commands drive it: the LED flash request,
// which a busy channel overrides (0x04), voice connect and disconnect (0x42, 0x43) and the
// DSP channel check that tears a channel down before the board restarts.
//
// These are link handlers; they live beside the channel records whose flags, file and
// buffers they change, and the link layer reaches them through its hooks (vexilhooks.h).
// Main thread only; connect and disconnect block while their DSP requests complete.
#pragma once

#include "platform/types.h"

void process_led_flash(u8 value);
void ko_connect_voice(int ch);
void ko_disconnect_voice(int ch);
// Tears the channel's voice path down; 1, or 0 when it had no connection.
int check_dsp_channels(int ch);
