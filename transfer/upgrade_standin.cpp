// Stand-ins until they are built: the greeting and prompt road of the browser upload
// starts nothing, so such an upload ends with the failure page.
#include "transfer/upgrade.h"

int _NormalFileDownloadInit(const char*, int) { return 0; }

int _NormalFileDownTerminate(int, int, const char*) { return 0; }
