// The console's logging front-ends beside mt_printf (platform/mtlog.h, included here): the
// other print channels, the login-aware lm_printf and the raw puts and gets.
//
// Each front-end formats into a 2048-byte buffer (text beyond 2047 bytes is cut) and
// queues it on its print channel without ever waiting for a line. The result is the count
// queued: shorter than the text when the channel's queue is nearly full (the text then
// ends in "~\n\r"), 0 when it is full or the channel is not open.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/mtlog.h"
#include "platform/types.h"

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
