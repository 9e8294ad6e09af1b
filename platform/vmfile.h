// The file wrappers of all stored-data code (messages, greetings, prompts, attachments,
// backups, web files): files get mode 0777, failed reads and writes on the NAND file
// systems are retried instead of failing at the first error, and each failure is logged
// with the main-loop tick. And the USB backup's check for a mounted stick.
//
// Plain POSIX values in and out (descriptors, byte counts, 0 or -1). Any thread.
#pragma once

#include <sys/types.h>

// Opens a board path. O_RDWR | O_CREAT exactly (a new file for writing) first removes an
// existing file of that name; other flag sets never remove. The descriptor, or the failed
// open's result (-1 for a null path).
int VmFileOpen(const char* path, int flags);
// Up to 51 reads, 2 us apart, while they fail: the first non-negative result (short or 0
// at the end of the file), else the last failure.
int VmFileRead(int fd, unsigned length, void* buf);
// The e-mail sender's read: up to 101 attempts, each a seek by 0 and a read, 100 ms apart.
int VmUmsFileRead(int fd, unsigned length, void* buf);
// Writes length bytes in at most 51 write calls (partial writes count), 2 us after each
// failure: length when all were written, else the last result when below -1, else -1.
int VmFileWrite(int fd, unsigned length, const void* buf);
off_t VmFileSeek(int fd, long offset, int whence);
int VmFileClose(int fd);
int VmFileRemove(const char* path);
int VmFileRename(const char* from, const char* to);
// fsync of a folder (a board path), so that the names in it last; 0 or -1.
int VmFileSyncDir(const char* dir);
// Removes a folder with everything in it, folders within to depth levels (a link is
// removed, never followed: what it leads to is not the folder's); 0 when it is gone or
// was never there.
int VmFileRemoveTree(const char* dir, int depth);
// A file or folder that the board writes beside the one it replaces carries its name and
// this mark until it is whole and put in place; start-up removes what a power loss left
// under it. No name the board stores (uploads, sets, pages, images) may end so.
constexpr char VM_UNFINISHED_SUFFIX[] = ".unfinished";
// fsync of the folder that holds path (a board path), so that its name lasts; 0 or -1.
int VmFileSyncDirOf(const char* path);
// A small file (a record) written whole or not at all: beside path under a name of its own
// ("<path>.<number>.unfinished", a number no other write of the process takes, so that
// writers of one record in two threads never share it), synced, renamed over path, its
// folder synced; of two writers of one record, the last rename stands. 0 when it lasts; -1
// when a write, the sync or the rename failed (the old file, or none, stands; the temporary
// is removed); -2 when it is in place but its folder's sync failed (a power loss may still
// undo it).
int VmFilePutWhole(const char* path, const void* data, unsigned length);

// 1 when the mount table ("mount > /tmp/mount.tbl") shows "/dev/sda", else 0.
int check_usb_mount(void);
// 0 when "/proc/scsi/usb-storage" opens, else 1.
int check_usb_storage(void);
