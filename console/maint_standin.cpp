// Stand-in for the maintenance shell until it is built: no task, nobody logged in.
#include "console/maint.h"

void MNT_Initialize(void) {}
int mnt_IsLogState(void) { return 0; }
