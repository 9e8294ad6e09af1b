// The configuration store: text keys and values in two flash files, "/home/config1" and
// "/home/config2", written alternately. Set works on the in-memory image; ConfigCommit
// writes it. Any thread may call these; each call holds the store's one mutex.
//
// File layout (8192 bytes, little-endian): u16 CRC-16 of bytes 2..8191 (0xFFFF when
// erased), u16 generation 4..65278, then entries back to back: u8 key size K (key length
// + 1, 1..100), u8 value size V (value length + 1, 2..100), two zero bytes, the key and
// its NUL, the value and its NUL; a 0 byte ends the list and 0xFF fills the rest.
#pragma once

#include <cstddef>

#include "platform/types.h"

enum ConfigResult : int {
  CONFIG_OK = 0,
  CONFIG_NOT_FOUND = 2,     // no such key or entry (also a null key)
  CONFIG_TOO_LONG = 3,      // key or value of 100 characters or more
  CONFIG_BUFFER_SMALL = 4,  // the caller's buffer cannot hold the text and its NUL
  CONFIG_NO_ROOM = 5,       // the entry would not fit in the 8192-byte file
};

// Copies the value and its NUL when it is shorter than size - 1 characters.
int ConfigGetParam(const char* key, void* buf, u16 size);
// Sets a key in the image ("" deletes it); a changed key moves to the end of the store
// order. On CONFIG_TOO_LONG or CONFIG_NO_ROOM nothing changes: the old value stays.
int ConfigSetParam(const char* key, const char* value);
// Writes the image to the file not loaded last when it has changed, synced to the disk
// before the store relies on it. 0; or a negative errno when the file cannot be opened,
// written or synced: the change then stays in memory for the next commit. Pauses the
// watchdog during the write and always ends with watchdog_enable. Never reboots.
int ConfigCommit(void);
// The key of the n-th entry (from 1, in store order), copied with its NUL.
int ConfigGetParamName(unsigned n, char* dst, u16 size);
// Writes both files empty and reboots. Returns (a negative errno) only when the files
// cannot be written, since a reboot would then find them broken again.
int ConfigClearAll(void);
// Table-driven reflected CRC-16, polynomial 0x8408, no final XOR (init 0: CRC-16/KERMIT).
// A CRC is continued by passing the previous result as init.
u16 EccCrc16(u16 init, const u8* data, int len);

// ---- for tests and tools ------------------------------------------------------------

enum ConfigFileState : int {
  CONFIG_FILE_BLANK,   // erased, missing, of the wrong size, or generation out of range
  CONFIG_FILE_VALID,   // CRC, generation and every entry in order
  CONFIG_FILE_BROKEN,  // CRC wrong (and not erased), or entries that leave the file
};
struct ConfigFileCheck {
  ConfigFileState state;
  u16 generation;  // the stored generation
  u16 crc;         // CRC computed over bytes 2..8191 (0 when the size is wrong)
  int bad_entry;   // offset of the first entry found out of order, or -1
};
// Judges one file's bytes as the loader does; reads nothing beyond data[size - 1].
ConfigFileCheck ConfigCheckFile(const u8* data, size_t size);
// Drops the in-memory image: the next call loads the files again, as after a restart.
void ConfigDropImage(void);
