// Stand-in for the memory window and diagnostic commands until they are built: each
// command is accepted and does nothing.
#include "console/mntdiag.h"

int mnt_MemoryDump_(ParArgs*) { return 0; }
int mnt_MemorySet(ParArgs*) { return 0; }
int mnt_Ping(ParArgs*) { return 0; }
int set_dbg_level(ParArgs*) { return 0; }
int mnt_ud_trace(ParArgs*) { return 0; }
int mnt_ClearWebPw(ParArgs*) { return 0; }
int uart_SetNullPackets(ParArgs*) { return 0; }
int uart_Shows(ParArgs*) { return 0; }
int uart_Directory(ParArgs*) { return 0; }
int uart_CatFile(ParArgs*) { return 0; }
int uart_RmFile(ParArgs*) { return 0; }
int uart_RemoveFile(ParArgs*) { return 0; }
