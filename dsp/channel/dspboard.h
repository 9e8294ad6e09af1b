// The board's DSP start-up: TDM highway and prompt-mute descriptors, the DSP device.
#pragma once

extern char g_ascSPUCode[32];  // DSP firmware version texts
extern char g_ascDSPCode[32];
extern char g_ascT38Code[32];
extern int fd_mute;            // misc descriptor of the prompt mute mask (-1 until open)

// Binds the TDM highway, prompt-mute and board-type descriptors of the misc device.
void tdm_Init_Highway_Control_Register(void);
// The DSP start-up sequence.
int Dapi_Init_Dev(void);
