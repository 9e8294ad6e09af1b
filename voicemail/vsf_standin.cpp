// Stand-in for the voice-mail engine until it is built: no channels are served. The NAND
// check reads the mount table as the engine will.
#include "voicemail/vsf.h"

#include <cstdio>
#include <cstring>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "platform/board.h"

std::atomic<u8> nand22_exist{0};
std::atomic<u8> nand31_exist{0};
std::atomic<u8> g_endless_play{0};
std::atomic<int> g_endless_cnt{0};

int RecordThreadStart(void) { return 0; }
void get_vm_enc_key(void) {}

void check_NAND_exist(void) {
  if (g_oboard_type != 1) return;
  mt_printf("Checking NAND devices ...\r\n");
  nand22_exist = 0;
  nand31_exist = 0;
  FILE* f = host_fopen("/proc/mounts", "r");
  if (f == nullptr) return;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strstr(line, "mtdblock6")) nand22_exist = 1;
    if (strstr(line, "mtdblock7")) {
      nand31_exist = 1;
      break;
    }
  }
  fclose(f);
}

void test_endless_play(void) {}
void check_fcdTxRx_reset(void) {}
void ch_based_record_start(u32) {}
void ch_based_play_start(u32) {}
void process_NAND_read(u32) {}
void flash_mem_full_check(void) {}
void display_current_memory(void) {}
int find_highestfreenand(void) { return 0; }
void display_vsfchaninfo(void) {}
void display_vsfchanstat(void) {}
void sorn_show_prompt_ver(void) {}
