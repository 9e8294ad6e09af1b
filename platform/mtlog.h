// The logging front-end mt_printf and the trace flags: how every subsystem prints.
//
// mt_printf formats into a 2048-byte buffer (text beyond 2047 bytes is cut) and hands it to
// print channel 0 of the console without ever waiting for a line. The console lies above
// this folder: it registers its channel here when it sets up its print channels
// (mt_set_print_channel). Until then the channel counts as closed: mt_printf drops its
// text, and mt_printf_or_stdout writes to standard output. The result is the count
// queued: shorter than the text when the channel's queue is nearly full (the text then
// ends in "~\n\r"), 0 when it is full or the channel is not open.
//
// Any thread. The registration is made once, before the console's threads start.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/types.h"

constexpr size_t MT_PRINT_BUFFER = 2048;  // the formatting buffer, its NUL included

int mt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For lines that may be printed before the console exists (start-up, board devices):
// channel 0 once it is open, standard output before.
int mt_printf_or_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Print channel 0 as the console registers it.
struct MtPrintChannel {
  int (*put)(const char* text, int length);  // queues without waiting; the count queued
  int (*is_open)(void);                       // non-zero while the channel is bound to a line
};
// Null: the channel counts as closed again.
void mt_set_print_channel(const MtPrintChannel* channel);

// Trace switches, tested by callers before tracing; the console's "tr" sets them all.
// Written by the console and start-up, read by any thread.
extern std::atomic<u8> tr_bt_Flag;  // link commands and events ("BTENABLE")
extern std::atomic<u8> trc_1d;      // polling
extern std::atomic<u8> tr1_Flag;    // e-mail
extern std::atomic<u8> tr2_Flag;    // USB and backup
extern std::atomic<u8> tr3_Flag;    // HTTP and FTP
extern std::atomic<u8> g_MultiCmd;  // multicast
