// The maintenance shell's own commands: versions, network display, trace switches, help,
// shell command, disk usage, thread list, gain, internal IP table, watchdog, endless play,
// and the words that only call another subsystem. Each takes the parsed command line
// (argv[0] the command word) and prints through mt_printf; the result is MNT_EXIT for
// "exit", else 0.
//
// Thread: the maintenance task. Settings used by other threads are single atomic values.
#pragma once

#include "console/pararg.h"
#include "platform/types.h"

int uart_Print_Version(ParArgs* arguments);   // ver
int uart_NRDisplay(ParArgs* arguments);       // nr
int mnt_TraceSettingEx(ParArgs* arguments);   // tr, trace
int uart_HelpFunc(ParArgs* arguments);        // help, h, ?
int uart_SHelpFunc(ParArgs* arguments);       // shelp
int mnt_ProcTrace(ParArgs* arguments);        // ts
int mnt_ShellProc(ParArgs* arguments);        // sys
int mnt_ShellProcDF(ParArgs* arguments);      // df
int mnt_GainControl(ParArgs* arguments);      // gain
int mnt_iptable(ParArgs* arguments);          // iptable
int mnt_watchdog(ParArgs* arguments);         // wdog
int mnt_EndlessPlay(ParArgs* arguments);      // endless
int mnt_Exit(ParArgs* arguments);             // exit
int mnt_MainExit(ParArgs* arguments);         // mexit
int mnt_DisplayNand(ParArgs* arguments);      // dispnd
int mnt_DisplayChanInfo(ParArgs* arguments);  // discid
int mnt_DisplayChanStat(ParArgs* arguments);  // chstat, cs
int mnt_Register(ParArgs* arguments);         // reg, reguni
int mnt_UmsStatus(ParArgs* arguments);        // ums
int mnt_UsbBackup(ParArgs* arguments);        // backup

// Prints a text in pieces of at most 160 characters, 1 microsecond apart.
void mnt_DumpPrint(const char* text, int length);
// The decimal value of a text (its first 255 characters), or 0: empty, or a character
// other than 0-9, or a value above INT32_MAX (each prints " invalid message number").
int char2num(const char* text);
// One hexadecimal digit (0-9, a-f, A-F), or 0xFFFF for any other character.
u16 deximalToHex(char character);
