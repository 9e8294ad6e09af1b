// Stand-in for the firmware download into flash until it is built: the other download
// methods only note their start in the stand-ins' log, and an FTP image is installed
// by the container reader.
#include "transfer/upgrade.h"

#include "platform/standin.h"
#include "transfer/romfile.h"

char FTP_ROM_FILENAME[4];
pthread_t g_tidDownThread;

char acUpgradeFileName[128];

// Stand-in until the firmware download into flash is built: what it does with the file.
u8 _IsValidAppImage(void) { return static_cast<u8>(DeMergeFile("/home/http", acUpgradeFileName, 1)); }

void* _RomDownFromTovi(void*) {
  standin_note("_RomDownFromTovi");
  return nullptr;
}
