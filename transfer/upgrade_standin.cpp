// Stand-in for the image download clients until they are built: the downloads only note
// their start in the stand-ins' log; nothing is fetched or written to flash.
#include "transfer/upgrade.h"

#include "platform/standin.h"

char FTP_ROM_FILENAME[4];
pthread_t g_tidDownThread;

int FTPClientStart(void) {
  standin_note("FTPClientStart %.3s", FTP_ROM_FILENAME);
  return 0;
}

int FTPClientPromptStart(void) {
  standin_note("FTPClientPromptStart %.3s", FTP_ROM_FILENAME);
  return 0;
}

void* _RomDownFromTovi(void*) {
  standin_note("_RomDownFromTovi");
  return nullptr;
}
