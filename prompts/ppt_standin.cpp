// Stand-in for the prompt-set support until it is built: the prompt folders are made when
// missing; nothing is copied, every slot reads as having no set, and the play-prompt
// command only notes its call in the stand-ins' log.
#include "prompts/ppt.h"

#include <cstdio>
#include <cstring>

#include "host/host_sys.h"
#include "platform/standin.h"

char g_str_ppt1[12], g_str_ppt2[12], g_str_ppt3[12], g_str_ppt4[12], g_str_ppt5[12], g_str_ppt6[12];
u16 g_ppt_ncode1 = 0xFFFF, g_ppt_ncode2 = 0xFFFF, g_ppt_ncode3 = 0xFFFF, g_ppt_ncode4 = 0xFFFF,
    g_ppt_ncode5 = 0xFFFF, g_ppt_ncode6 = 0xFFFF;

void check_pptdir(void) {
  for (int i = 1; i <= 3; ++i) {
    char path[32];
    snprintf(path, sizeof path, "/mnt/nand1/ppt/%d", i);
    host_mkdir(path, 0775);
  }
}

void check_pptdir_2nd(void) {
  for (int i = 1; i <= 6; ++i) {
    char path[32];
    snprintf(path, sizeof path, "/mnt/nand1/msg/%d", i);
    host_mkdir(path, 0775);
  }
}

void copy_ppt314_to_ppt250(void) {}

void check_ppt_versions(void) {
  for (char* text : {g_str_ppt1, g_str_ppt2, g_str_ppt3, g_str_ppt4, g_str_ppt5, g_str_ppt6})
    memcpy(text, "NOXXXX-PPT", 11);
  for (u16* code : {&g_ppt_ncode1, &g_ppt_ncode2, &g_ppt_ncode3, &g_ppt_ncode4, &g_ppt_ncode5, &g_ppt_ncode6})
    *code = 0xFFFF;
}

int process_ppt_msg(int ch, const u8*) {
  standin_note("process_ppt_msg %d", ch);
  return 0;
}

void remove_all_ppt(void) { standin_note("remove_all_ppt"); }
