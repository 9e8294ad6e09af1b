// Prompt-set support and the prompt player as start-up and the link layer see them.
#pragma once

#include "platform/types.h"

void check_pptdir(void);
void check_pptdir_2nd(void);
void copy_ppt314_to_ppt250(void);

// Version text of prompt-set slots 1-6 (10 characters and a NUL; "NOXXXX-PPT" without a
// set) and the calling code of each slot's nation (0xFFFF when unknown). Refreshed by
// check_ppt_versions in the main thread; read by the link layer's status and version
// events and by the console.
extern char g_str_ppt1[12], g_str_ppt2[12], g_str_ppt3[12], g_str_ppt4[12], g_str_ppt5[12],
    g_str_ppt6[12];
extern u16 g_ppt_ncode1, g_ppt_ncode2, g_ppt_ncode3, g_ppt_ncode4, g_ppt_ncode5, g_ppt_ncode6;
// Re-reads the version text and nation of every slot.
void check_ppt_versions(void);
// The play-prompt command (code 0xA0); `cmd` points at its code byte.
int process_ppt_msg(int ch, const u8* cmd);
// Deletes every prompt file of slots 1-6 (the console's "remove files ppt").
void remove_all_ppt(void);
