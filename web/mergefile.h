// File sets, the WAV chunk walk and the file wrappers of all transfer code.
//
// A file set ("html_merge_file") is a big-endian u16 record count N, then records of
// u16 L (name length + 4), u32 data size, the name without terminator and the data. The
// readers take the data length of three names from the name, not the size field:
// "zHtmlEnd.dat" and "prompt.ver" (200 bytes, and reading stops after them) and
// "codec.info" (19 bytes). The web page set unpacks into "/home/http", a prompt set into
// its prompt slot.
//
// Readers check the whole set before writing anything: a record length outside 5..259
// (names of 1 to 255 bytes), a name that is not one plain file name, or data beyond the
// end of the file refuse the set. A closing record shorter than 200 bytes is accepted only
// as the last bytes of the file (the writer's own closing record holds 100).
//
// Everything runs in the caller's thread and blocks it (web server or download thread);
// no state outlives a call. Data moves in pieces of at most 16384 bytes.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "platform/types.h"
#include "platform/vmfile.h"

// Flags of MergeFileOpen: read-write with create (an existing file is removed first).
constexpr int MERGE_OPEN_CREATE = 66;

int MergeFileOpen(const char* path, int flags);
int MergeFileRead(int fd, int len, void* buf);
int MergeFileWrite(int fd, int len, const void* buf);
off_t MergeFileSeek(int fd, off_t offset, int whence);
int MergeFileClose(int fd);
int MergeFileRemove(const char* path);
int MergeFileRename(const char* from, const char* to);
// 1 when every byte of src reached dst (src removed when remove_src is 1), else 0.
int MergeFileCopy(const char* src, const char* dst, int remove_src);
int MergeFile_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Free bytes of the file system that holds dir; 0 when it cannot be told.
u64 MergeGetDirFreeSize(const char* dir);

// Unpacks a web page set into "/home/http"; 1 or 0. The set file is left to the caller.
int _HttpCommonHtmlProcess(const char* set_path);
// Unpacks a prompt set into its prompt slot; 1 or 0. The set file is always removed. The
// slot changes as one: the set is unpacked beside it and takes its place in one step, so
// a reader or a power loss finds the old set or the new one, whole (see mergefile.cpp).
int VSFPromptProcess(int slot, const char* set_path);
// Writes every plain file of dir into a set at target; kind 0 web pages, 1 prompts. 1 or 0.
int MakeHtmlMergeFile(const char* dir, const char* target, int kind);

// WAV chunk walk from the start of fd (which must stand at 0): the offset of the first
// voice byte of a G.711 file at 8000 samples a second, with the data chunk's size and the
// format tag (6 A-law, 7 mu-law) stored; -1 for anything else.
int GetDataPoint(int fd, int* data_size, int* format_tag);

// One plain file name of 1 to max_len bytes: no "/" or "\", not "." or "..", and not
// ending in MERGE_UNFINISHED_SUFFIX.
bool merge_plain_name(const char* name, size_t len, size_t max_len);

// An upload or an image download is written under its name and this suffix until it is
// whole, so that what a power loss leaves of it can be told from everything else: no page
// (its type comes from its extension) and no plain name ends so.
inline constexpr const auto& MERGE_UNFINISHED_SUFFIX = VM_UNFINISHED_SUFFIX;
constexpr size_t MERGE_UNFINISHED_LEN = sizeof MERGE_UNFINISHED_SUFFIX - 1;
// Whether a name ends in MERGE_UNFINISHED_SUFFIX.
bool merge_unfinished_name(const char* name, size_t len);
// Removes every file of dir (a board path) whose name ends in MERGE_UNFINISHED_SUFFIX; the
// number removed. Start-up calls it before any download can run.
int MergeFileRemoveUnfinished(const char* dir);

// ---- replacing stored files in one step ------------------------------------------------
//
// New content is written beside the old under the unfinished mark, synced, and renamed
// over it; the folder is then synced so that the new name lasts. A power loss at any
// moment leaves the old file whole or the new one whole, and at worst a temporary that
// start-up removes.

// "<path>" + MERGE_UNFINISHED_SUFFIX into out; false when it does not fit.
bool merge_temp_path(char* out, size_t size, const char* path);
// fsync of the folder that holds path (VmFileSyncDir), so that its new name lasts; 0 or -1.
int merge_sync_dir_of(const char* path);
// Puts the synced temporary in path's place and syncs the folder; 0, or -1 with the
// temporary removed and path as it was (where the file system cannot trade two names, a
// folder sync that fails leaves path replaced).
int merge_put_in_place(const char* temp, const char* path);
// Removes a folder with everything in it (folders within to a few levels); 0 when it is
// gone or was never there.
int merge_remove_tree(const char* dir);
// Start-up, before the slots are looked at: finishes or undoes a prompt set's swap that a
// power loss cut, so that every slot holds one set whole, and removes what an unpack or a
// factory set's fill (prompts/pptstore.cpp) left beside the slots. The number of leftovers
// removed.
int merge_recover_slots(void);
