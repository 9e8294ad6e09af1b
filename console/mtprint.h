// The logging front-ends and the trace flags: how every subsystem prints.
//
// Each front-end formats into a 2048-byte buffer (text beyond 2047 bytes is cut) and
// queues it on its print channel without ever waiting for a line. The result is the count
// queued: shorter than the text when the channel's queue is nearly full (the text then
// ends in "~\n\r"), 0 when it is full or the channel is not open.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/types.h"

int mt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));      // channel 0
int vm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));      // channel 1
int vm_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));  // 1, "RAW-"
int dm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));      // channel 1
int vp_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));      // channel 1
int ht_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));      // 2, "[HTTP] "
// Channel 0 unless somebody is logged into the maintenance console; then nothing is
// printed and the login state is returned.
int lm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int mt_putstring(const char* text, int length);  // channel 0, raw bytes
int mt_putchar(int character);                   // channel 0, one byte
int mt_getchar(char* out);                       // input channel 0: 0 and a key, or < 0
void mt_flush(void);                             // discards typed-ahead input
int RdPsysTrcStackLog(void);                     // 1

// For lines that may be printed before the console exists (start-up, board devices):
// channel 0 once it is open, standard output before.
int mt_printf_or_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Trace switches, tested by callers before tracing; the console's "tr" sets them all.
// Written by the console and start-up, read by any thread.
extern std::atomic<u8> tr_bt_Flag;  // link commands and events ("BTENABLE")
extern std::atomic<u8> trc_1d;      // polling
extern std::atomic<u8> tr1_Flag;    // e-mail
extern std::atomic<u8> tr2_Flag;    // USB and backup
extern std::atomic<u8> tr3_Flag;    // HTTP and FTP
extern std::atomic<u8> g_MultiCmd;  // multicast
