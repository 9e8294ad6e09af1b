// Voice storage: the NAND partitions, which of them exist, which receives a new file, and
// free space: measured, judged full, shown on the memory-full LED, reported to the Kebo
// and shown on the console. Sizes are kilobytes unless a name says otherwise.
//
// Called from the main thread (start-up, link commands, the LED cadence), the console
// task (dispnd) and the record path. The partition flags are written once at the end of
// start-up; g_mem_full by whoever switches the LED.
#pragma once

#include <atomic>

#include "platform/types.h"

// Partition ids (a channel's nand_id).
enum : u8 { NAND_NONE = 0, NAND_SYS = 1, NAND_21 = 21, NAND_22 = 22, NAND_31 = 31, NAND_32 = 32 };

constexpr const char* VSF_SG_DIR = "/mnt/nand1/stg";   // system greetings
constexpr const char* VSF_PPT_DIR = "/mnt/nand1/msg";  // prompt-set slots

// Thresholds and reserves.
constexpr i32 VSF_SYS_FULL_KB = 2064;      // system partition full at or below this
constexpr i32 VSF_SYS_RESERVE_KB = 2032;   // kept back from the system partition's report
constexpr i32 VSF_USR_FULL_KB = 102400;    // user memory full at or below; kept back in reports
constexpr i32 VSF_USR4_FULL_KB = 25600;    // one of four partitions full at or below
constexpr i32 VSF_USR2_FULL_KB = 51200;    // one of two

extern std::atomic<u8> nand22_exist;  // second user partition "/mnt/nand22"
extern std::atomic<u8> nand31_exist;  // third and fourth "/mnt/nand31", "/mnt/nand32"
extern std::atomic<u8> g_mem_full;    // the memory-full LED is on because of a full check

// The directory of a partition id ("/mnt/nand21", "/mnt/nand1/stg"), or null.
const char* vsf_nand_dir(int id);

// Free and total kilobytes of the file system that holds the path; 0 when it cannot be
// measured. Measured with statfs on the path: the working directory is never changed.
i32 SORN_DiskFreeSize(const char* path);
u32 VSF_DiskMaxSize(const char* path);

// Reads the mount table once at the end of start-up (voice-mail board only).
void check_NAND_exist(void);
// The user partition with the most room for a new file (ties to the lower number), or 0
// when the user partitions together are full.
int find_highestfreenand(void);
// 1 when partition id is full (a missing partition counts as full), else 0.
int drv_memory_check(int id);
// Free KB of partition 1, 21, 22, 31 or 32; 0 for any other id.
i32 drv_free_memory_size(int id);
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
