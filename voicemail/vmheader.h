// The 132-byte header of a user message, the station texts that fill it, and the
// operations that write and rewrite headers. Where the files live and what they are named
// is the store's (vmstore.h). Stored fields keep board paths; the host layer maps them at
// the file call.
//
// Main thread (commands) and the threads that read messages for export. The header read
// and write (enciphered when the crypt flag is set) are message-file encryption's, vmcrypt.cpp.
#pragma once

#include <bit>
#include <cstddef>

#include "platform/types.h"

// The header of a user message. Little-endian numbers; the board is little-endian, so
// the struct is the stored form byte for byte.
static_assert(std::endian::native == std::endian::little);
struct __attribute__((packed)) vm_message_header {
  char callee_str[6];      // callee station number, decimal text, NUL-padded
  u32 callee;              // callee number, packed BCD
  char caller_str[6];      // caller station number, decimal text
  u32 caller;              // caller number, packed BCD
  u8 cli_info[24];         // caller-id text and its NUL
  char preamble_memo[40];  // "empty", or the board path of the preamble
  u8 reserved[30];         // 0
  u8 crypt;                // 1 when the message is enciphered
  u8 crypt_ch;             // channel that recorded it
  u32 crypt_seed1;         // seed of the cipher
  u32 crypt_seed2;         // written as 0
  u8 rec_day, rec_month, rec_year, rec_wday;  // year in two digits
  u8 rec_hour, rec_min, rec_sec;
  u8 msg_status;           // the Kebo's status byte, stored and returned unchanged
};
static_assert(sizeof(vm_message_header) == 132);
static_assert(offsetof(vm_message_header, callee) == 6);
static_assert(offsetof(vm_message_header, caller_str) == 10);
static_assert(offsetof(vm_message_header, caller) == 16);
static_assert(offsetof(vm_message_header, cli_info) == 20);
static_assert(offsetof(vm_message_header, preamble_memo) == 44);
static_assert(offsetof(vm_message_header, reserved) == 84);
static_assert(offsetof(vm_message_header, crypt) == 114);
static_assert(offsetof(vm_message_header, crypt_ch) == 115);
static_assert(offsetof(vm_message_header, crypt_seed1) == 116);
static_assert(offsetof(vm_message_header, crypt_seed2) == 120);
static_assert(offsetof(vm_message_header, rec_day) == 124);
static_assert(offsetof(vm_message_header, rec_wday) == 127);
static_assert(offsetof(vm_message_header, rec_hour) == 128);
static_assert(offsetof(vm_message_header, rec_sec) == 130);
static_assert(offsetof(vm_message_header, msg_status) == 131);

constexpr u32 VM_HEADER_SIZE = sizeof(vm_message_header);
constexpr u16 VM_GREETING_MAX = 2400;  // user and directory-name greeting numbers in scans

// n in decimal (1-5 digits and a NUL, at most 6 bytes); nothing for 65534 and above.
void change_physical_to_string(u32 n, char* text);
// The eight nibbles from the highest: 1-9 a digit, 10 '0', 11 '*', 12 '#', others
// skipped; NUL-terminated and cut to size (9 bytes hold any number).
void change_logical_to_string(u32 bcd, char* text, size_t size);
template <size_t N>
void change_logical_to_string(u32 bcd, char (&text)[N]) {
  change_logical_to_string(bcd, text, N);
}

// Creates the channel's user message file on the partition with the most room and writes
// its header from the record; the file stays open in fd at byte 132. 1, or 0 (no room,
// no file, or the header could not be written).
int write_usr_file_info(int ch);
// Puts the channel's preamble_memo into the header of its stored message `num`: 1 when
// it was written whole and synced, 0 when the message is missing, its header cannot be
// read whole, or the write or sync failed.
int write_pream_file_name(int ch);
// Rewrites caller data, date, time and status of stored message `chg_num`.
void write_changed_msg_info(int ch);
// The header at byte 0 of an open file into 132 bytes at hdr, deciphered when its crypt
// flag is set: bytes read (132), or less on a failed or short read (then nothing is to be
// written back). The write enciphers when the flag is set and leaves the file at byte 132:
// bytes written (132), or less. ch is only printed.
int file_read_vm_header(int ch, int fd, u8* hdr);
int file_write_vm_header(int ch, int fd, const u8* hdr);
inline int file_read_vm_header(int ch, int fd, vm_message_header* hdr) {
  return file_read_vm_header(ch, fd, reinterpret_cast<u8*>(hdr));
}
inline int file_write_vm_header(int ch, int fd, const vm_message_header* hdr) {
  return file_write_vm_header(ch, fd, reinterpret_cast<const u8*>(hdr));
}
