// Maintenance commands that reach below the application: memory windows, ping, the DSP
// library's log level and diagnostic trace, the web password, the null-packet setting,
// and file views and deletions. Each takes the parsed command line; 0.
#pragma once

#include "console/pararg.h"

int mnt_MemoryDump_(ParArgs* arguments);     // mr, mr.1, mr.2, mr.4
int mnt_MemorySet(ParArgs* arguments);       // mw, mw.1, mw.2, mw.4
int mnt_Ping(ParArgs* arguments);            // ping
int set_dbg_level(ParArgs* arguments);       // dbg
int mnt_ud_trace(ParArgs* arguments);        // ud
int mnt_ClearWebPw(ParArgs* arguments);      // clearpw
int uart_SetNullPackets(ParArgs* arguments); // null
int uart_Shows(ParArgs* arguments);          // show
int uart_Directory(ParArgs* arguments);      // dir
int uart_CatFile(ParArgs* arguments);        // cat
int uart_RmFile(ParArgs* arguments);         // rm
int uart_RemoveFile(ParArgs* arguments);     // remove
