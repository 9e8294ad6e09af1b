// Stand-in for the prompt-set support until it is built: the prompt folders are made
// when missing; nothing is copied.
#include "prompts/ppt.h"

#include <cstdio>

#include "host/host_sys.h"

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
