// The board's DSP start-up: TDM highway and prompt-mute descriptors, the DSP device.
#pragma once

#include <atomic>

#include "platform/types.h"

extern char g_ascSPUCode[32];  // DSP firmware version texts
extern char g_ascDSPCode[32];
extern char g_ascT38Code[32];
extern int fd_mute;            // misc descriptor of the prompt mute mask (-1 until open)
extern int g_fdIpFilter;       // relay and crypto driver "/dev/devNetc", -1 when not open
// Misc descriptors of the TDM highway controls (start and end of highways 0-2) and of the
// PLD and board type; -1 when not open. Opened at start-up, then only used by the main
// thread (time-slot commands, registration request).
extern int fd_highway0_Start, fd_highway0_End;
extern int fd_highway1_Start, fd_highway1_End;
extern int fd_highway2_Start, fd_highway2_End;
extern int fd_brdtype;
// Gains that the next gain command sends to the DSP; set by the main control module and
// the console ("gain"), read by the main thread.
extern std::atomic<u16> g_usTxGain;  // starts at 0x003C
extern std::atomic<u16> g_usRxGain;  // starts at 0xFF74
// VLAN tag of the DSP's packets: 0xFFFF (no tag) from start-up; the registration answer
// sets it (main thread); read by the console.
extern std::atomic<u16> g_wVlanTag;

// Binds the TDM highway, prompt-mute and board-type descriptors of the misc device.
void tdm_Init_Highway_Control_Register(void);
// The DSP start-up sequence.
int Dapi_Init_Dev(void);
// Sets the log threshold of one module of the DSP host library (the console's "dbg").
void set_dbgmode(int module, int level);
void SetUserDebugLevel(int module, int level);  // the same entry
