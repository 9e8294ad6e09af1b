// Free-space supervision: user and system memory judged full, the memory-full LED, the
// Kebo's memory queries and the console's view of free memory. The partitions, which of
// them exist and their free-space figures are the store's (vmstore.h). Sizes are
// kilobytes unless a name says otherwise.
//
// Called from the main thread (start-up, link commands, the LED cadence), the console
// task (dispnd) and the record path. The partition flags are written once at the end of
// start-up; g_mem_full by whoever switches the LED.
#pragma once

#include <atomic>

#include "platform/types.h"
#include "voicemail/vmstore.h"

// Thresholds and reserves.
constexpr i32 VSF_SYS_FULL_KB = 2064;      // system partition full at or below this
constexpr i32 VSF_SYS_RESERVE_KB = 2032;   // kept back from the system partition's report
constexpr i32 VSF_USR_FULL_KB = 102400;    // user memory full at or below; kept back in reports
constexpr i32 VSF_USR4_FULL_KB = 25600;    // one of four partitions full at or below
constexpr i32 VSF_USR2_FULL_KB = 51200;    // one of two

extern std::atomic<u8> g_mem_full;    // the memory-full LED is on because of a full check

// 1 when partition id is full (a missing partition counts as full), else 0.
int drv_memory_check(int id);
// The record commands' check: kind 0 the system partition, else the user partitions.
// 1 when full (status 1 system, 3 user), 0 when not (status 0 for the user check).
int memory_check(int ch, u8* status, int kind);
// The Kebo's memory-full query (command 33): event 40 with the full flag; 0.
int mem_full_check(int ch);
// The same after a delete; returns the flag.
int mem_full_check_after_delete(int ch);
// Voice-mail board: the memory-full LED goes on when user memory is full.
void flash_mem_full_check(void);
// The Kebo's memory query (command 39): free (and on the Dru system total) user megabytes.
int check_current_memory(int ch);
// Console view of free memory per partition.
void display_current_memory(void);
void memory_led_control(int on);
void turnoff_memfull_led(void);

// Reads a play, record or delete command (`cmd` at its code byte, at least 7 bytes): type
// byte 3, set byte 6 (0 for a user message); returns the number, bytes 4-5 big-endian.
u16 get_msg_type_lang(const u8* cmd, u8* type, u8* set);
