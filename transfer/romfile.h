// The merged ROM container: the one file in which boot loader, application image, kernel,
// drivers, web pages and scripts reach the board, with its reader (DeMergeFile) and its
// writer (MergeFile).
//
// Layout, big-endian: a 32-byte header (magic "TalixROM", u16 entry count at 16, u32
// payload size at 24 and the zlib CRC-32 of the payload at 28; the payload is everything
// from offset 32 to the end of the file), then entries back to back, each a 36-byte header
// ("ALYH", u16 type, u16 code, 4-byte tag, 20-byte name, u32 data size) and its data.
// Code 1 marks gzip data whose uncompressed size is the u32 in name bytes 16-19.
//
// Runs in the caller's thread and blocks it (web server or download thread); one install
// at a time (the callers hold g_bDownloading). Data moves in pieces of at most 16384 bytes,
// flash in one buffer per sector.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr size_t MERGE_HEADER_SIZE = 32;
constexpr size_t MERGE_ENTRY_HEADER_SIZE = 36;
constexpr size_t MERGE_NAME_SIZE = 20;
constexpr int MERGE_LIST_MAX = 50;

// Entry types.
enum MergeType : u16 {
  MERGE_BOOTLOADER = 0,  // raw flash from 0
  MERGE_BOOTAPP = 1,     // DIR/bootapp.rom
  MERGE_DSP = 2,         // refused
  MERGE_CSP = 3,         // refused
  MERGE_WEBSET = 4,      // a web page set, unpacked into /home/http
  MERGE_APPROM = 5,      // the inactive application ROM slot
  MERGE_CONFIG = 6,      // /etc/<name>
  MERGE_DRIVER = 7,      // /home/<name> and its device nodes
  MERGE_KERNEL = 8,      // raw flash from 0x80000
  MERGE_SCRIPT = 9,      // MERGE_SCRIPT_PATH, run through the board's shell
  MERGE_TAR = 10,        // /execute.tar, only written
};
// Where a MERGE_SCRIPT entry is written, run and removed within its install.
constexpr const char* MERGE_SCRIPT_PATH = "/home/http/execute.sh";

// What the writer takes, for at most MERGE_LIST_MAX entries.
struct merge_list_entry {
  char tag[8];                  // 4 characters used
  char path[256];               // source file
  u16 type;
  u16 code;                     // 1: the source is already a gzip stream
  char name[MERGE_NAME_SIZE];   // types 6 and 7: replaced by the source's file name
};
struct merge_list {
  merge_list_entry entry[MERGE_LIST_MAX];
  char target[256];             // the container to write
};

// The application ROM slot that was active when first asked; -1 until then. Never reset
// by the application, so the running image is never overwritten.
extern int giActiveWorkingRomDir;

// Installs a container; 1 when every entry was handled, else 0. remove non-zero deletes
// the container afterwards, whatever the outcome.
int DeMergeFile(const char* dir, const char* container, int remove);
// Copies one entry's data from the container's position into out_path (inflated for code
// 1); 1 or 0. May replace *container_fd (the gzip road reopens the container), which is
// then positioned at the next entry.
int ExtractFromMergedFile(int* container_fd, const char* out_path, u32 size, u16 code,
                          const char* container_path, const u8* name_field);
// 1 when "/etc/autoload" names "/home/_main_app1.rom", else 2.
int GetWorkingRomDir(void);
int GetActiveWorkingRomDir(void);
// The writer: 1 or 0 (the target is removed on failure).
int MergeFile(merge_list* list, int count, const char* temp_dir);
// Appends one entry to out_fd: the source's size, or -1.
long AddToMergeFile(int out_fd, const char* source_path, u16 type, u16 code, const char* tag,
                    const char* name);
// CRC-32 of fd from offset to its end; *size gets the byte count, -1 when the file stopped
// giving bytes. Leaves fd at 0.
u32 GetFileCRC32(int fd, long offset, long* size);
