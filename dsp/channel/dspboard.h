// The board's DSP start-up: TDM highway and prompt-mute descriptors, the DSP device.
#pragma once

#include <atomic>

#include "platform/types.h"

extern char g_ascSPUCode[32];  // DSP firmware version texts
extern char g_ascDSPCode[32];
extern char g_ascT38Code[32];
extern int fd_mute;            // misc descriptor of the prompt mute mask (-1 until open)
extern int g_fdIpFilter;       // relay and crypto driver "/dev/devNetc", -1 when not open
// Gains that the next gain command sends to the DSP; set by the main control module and
// the console ("gain"), read by the main thread.
extern std::atomic<u16> g_usTxGain;  // starts at 0x003C
extern std::atomic<u16> g_usRxGain;  // starts at 0xFF74

// Binds the TDM highway, prompt-mute and board-type descriptors of the misc device.
void tdm_Init_Highway_Control_Register(void);
// The DSP start-up sequence.
int Dapi_Init_Dev(void);
