// The voice-mail engine as start-up and the main loop see it.
#pragma once

#include <atomic>

#include "platform/types.h"

extern std::atomic<u8> nand22_exist;  // second user partition "/mnt/nand22"
extern std::atomic<u8> nand31_exist;  // third and fourth "/mnt/nand31", "/mnt/nand32"
// The console's endless-play test: request and remaining count; written by the console,
// read by the main loop every tick.
extern std::atomic<u8> g_endless_play;
extern std::atomic<int> g_endless_cnt;

int RecordThreadStart(void);
void get_vm_enc_key(void);
void check_NAND_exist(void);
void test_endless_play(void);
void check_fcdTxRx_reset(void);
void ch_based_record_start(u32 ch);
void ch_based_play_start(u32 ch);
void process_NAND_read(u32 ch);
void flash_mem_full_check(void);

// Console views.
void display_current_memory(void);  // free megabytes of each NAND partition
int find_highestfreenand(void);     // user partition with the most room, 0 when full
void display_vsfchaninfo(void);     // dump of each active channel record
void display_vsfchanstat(void);     // one status line per channel
void sorn_show_prompt_ver(void);    // version and codec of each prompt set
