// Downloads and uploads into flash, as the link layer sees them.
#pragma once

#include <atomic>
#include <pthread.h>

#include "platform/board.h"  // g_bDownloading, which the link layer and delivery read too
#include "platform/types.h"

// The 3-character image code ("55V" firmware, "96W" prompts) from which the FTP client
// forms the image file name; set by the upgrade command (main thread) before it starts
// the client.
extern char FTP_ROM_FILENAME[4];
// The firmware and the prompt-image download by FTP; each starts its thread.
int FTPClientStart(void);
int FTPClientPromptStart(void);
// Path of the image file being written (a board path).
extern char acUpgradeFileName[128];
// Installs the container acUpgradeFileName names (and removes it): 1, or 0.
u8 _IsValidAppImage(void);
// Thread entry of the other download methods; takes its server and method from the
// "UPGR_" configuration keys.
void* _RomDownFromTovi(void* arg);
extern pthread_t g_tidDownThread;
