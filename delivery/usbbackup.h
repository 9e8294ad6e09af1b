// USB backup: every stored user message copied to a FAT stick as a WAV file, one folder
// per called station, named by the recording date and time and the caller.
//
// The command (link code 0x30, or the console's "backup") starts one thread, which mounts
// the stick, copies, unmounts and tells the Kebo the outcome with event 0x30 (0 done,
// 1 no stick). A second command while a backup runs is refused with a console line.
// Enciphered messages are deciphered while they are copied: a WAV never holds enciphered
// voice. Each WAV holds exactly the voice bytes its header announces, also when the
// message grows (is still being recorded) during the copy.
//
// Threads: the command in the main thread or the console task, the copy in
// UsbBackupThread. Limits: 64 KB stack; plain voice is copied in 512-byte pieces,
// enciphered voice in 1600-byte pieces (the cipher's unit).
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>

#include "platform/types.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vmheader.h"

constexpr u8 USB_BACKUP_EVENT = 0x30;
constexpr u32 USB_COPY_PIECE = 512;
constexpr int USB_CRYPT_SLOT = VM_SEQ_USB;  // the deciphering counter of the backup

extern pthread_t g_USBThread;
// 1 from an accepted command until its thread has ended (command side sets it, the thread
// clears it last).
extern std::atomic<u8> g_bUsbBackupRunning;

void* UsbBackupThread(void* arg);
// Reads the header of the open message file (deciphered when enciphered) into hdr, makes
// the callee's folder on the stick when absent and writes the WAV path into path. 0, or -1
// when no whole header could be read.
int make_DirnFile(int fd, char* path, size_t size, vm_message_header* hdr);
// Creates the WAV file (an existing one is replaced) with the 58-byte header for len voice
// bytes. 0, or -1 after a console line.
int sorn_make_usbwav_header(const char* path, u32 len);
// Copies len voice bytes of src, from byte 0 (from_start 1, a preamble) or 132 (a
// message), to dst at offset; deciphered with the message's seed when seed is not null.
// A source that ends early is filled up with silence. 1, or the failed read's or write's
// result (0 or less).
int copy_data(int src, int dst, u32 offset, int from_start, u32 len, const u32* seed);
