// Stand-ins until they are built: the image download by FTP only notes its start in the
// stand-ins' log (nothing is fetched or written to flash), and the greeting and prompt
// road of the browser upload starts nothing, so such an upload ends with the failure page.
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

int _NormalFileDownloadInit(const char*, int) { return 0; }

int _NormalFileDownTerminate(int, int, const char*) { return 0; }
