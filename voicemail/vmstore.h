// Where and how stored voice lives; the one module that knows it. The partitions and which
// of them exist, the name of each kind of file by number, finding a stored file, opening a
// message with its header read (deciphered where enciphered) and positioned at its voice,
// creating a file on the partition with the most room, appending a block, removing, and
// the free-space figures. Everything else (engine, mail, backups, visual voice mail, web
// pages, upgrade, prompts) names stored files only through these calls.
//
// Layout (board paths; the host layer maps them under the root at the file call):
// - "/mnt/nand1/stg": system greetings "<set>_<n>.sys" (partition id 1);
// - "/mnt/nand1/msg/<slot>": the six prompt slots, "<n>.ppt"; "/mnt/nand1/ppt/<slot>" the
//   factory copies of slots 1-3;
// - "/mnt/nand21", "/mnt/nand22", "/mnt/nand31", "/mnt/nand32" (ids 21-32): messages
//   "<n>.usr" (a 132-byte vm_message_header, then voice), preambles "<n>.pre", user
//   greetings "<n>.ug" and "<n>.ug2"-"<n>.ug4", directory-name greetings "<n>.cdn", the key
//   record and the exporters' plain copies;
// - "/mnt/nand1/msg" and "/mnt/nand2": where the first boards kept messages; still read by
//   the station delete, the console and the exporters.
//
// Which user partitions a caller looks at differs by caller, as their specifications say;
// each reading is one VsfScan. Any thread: the calls keep no state beyond the partition
// flags (written once at the end of start-up) and the exporters' counter slots (one user
// each). Board paths are at most 47 characters.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/types.h"
#include "voicemail/vmheader.h"

// ---- partitions -------------------------------------------------------------------------------

// Partition ids (a channel's nand_id).
enum : u8 { NAND_NONE = 0, NAND_SYS = 1, NAND_21 = 21, NAND_22 = 22, NAND_31 = 31, NAND_32 = 32 };
constexpr int VSF_USER_PARTS = 4;
inline constexpr int VSF_USER_IDS[VSF_USER_PARTS] = {NAND_21, NAND_22, NAND_31, NAND_32};

constexpr const char* VSF_SG_DIR = "/mnt/nand1/stg";           // system greetings
constexpr const char* VSF_PPT_DIR = "/mnt/nand1/msg";          // prompt slots; messages of the first boards
constexpr const char* VSF_PPT_FACTORY_DIR = "/mnt/nand1/ppt";  // factory prompt sets
constexpr const char* VSF_OLD_USR_DIR = "/mnt/nand2";          // the first boards' one user partition
constexpr size_t VSF_PATH_MAX = 48;                            // room for any board path here

extern std::atomic<u8> nand22_exist;  // second user partition
extern std::atomic<u8> nand31_exist;  // third and fourth

// Reads the mount table once at the end of start-up (voice-mail board only).
void check_NAND_exist(void);
// The directory of a partition id, or null.
const char* vsf_nand_dir(int id);
// 1 on the voice-mail board, the only one with user partitions.
bool vsf_user_board(void);

// The readings of which user partitions to look at, in order 21, 22, 31, 32:
enum VsfScan : u8 {
  VSF_SCAN_PRESENT,  // 22 with nand22_exist; 31 and 32 with nand31_exist
  VSF_SCAN_PLAY,     // as PRESENT, but 32 is tried whatever the flags say
  VSF_SCAN_WEB,      // as PRESENT, but 31 and 32 only when 22 is there as well
  VSF_SCAN_ALL,      // all four, whatever the flags say
};
// The ids a scan visits, in order; their count.
int vsf_scan_ids(VsfScan scan, int ids[VSF_USER_PARTS]);

// ---- names ----------------------------------------------------------------------------------

// Kinds of stored file. `index` is the greeting index of VSF_UG (0 or 1 the first, 2-4),
// the set of VSF_SYS and the slot of VSF_PPT; the others ignore it.
enum VsfKind : u8 { VSF_USR, VSF_PRE, VSF_UG, VSF_CDN, VSF_SYS, VSF_PPT };

// The file name of a kind without its directory ("5.usr", "4.ug3", "2_12.sys", "7.ppt"),
// from a number or from a number's text (kept as it is, leading zeros and all). 0, or -1
// when it does not fit.
int vsf_base_name(char* out, size_t size, VsfKind kind, u32 num, u8 index = 0);
int vsf_stem_name(char* out, size_t size, VsfKind kind, const char* stem, u8 index = 0);
// A message file's name ("*.usr"), as a directory scan finds it.
bool vsf_is_message_name(const char* name);
// The board path: user kinds on partition id, VSF_SYS on the greeting partition, VSF_PPT
// in its slot (id ignored for both). 0, or -1 for a user kind on a non-user id.
int vsf_path(char* out, size_t size, VsfKind kind, int id, u32 num, u8 index = 0);
int vsf_stem_path(char* out, size_t size, VsfKind kind, int id, const char* stem, u8 index = 0);
// Any name in a partition's directory (id 1: the greeting partition): "<dir>/<name>".
int vsf_part_file(char* out, size_t size, int id, const char* name);
// A system greeting by the stem of its name ("<set>_<number>", the first len characters).
int vsf_sg_stem_path(char* out, size_t size, const char* stem, size_t len);
// A file of a system greeting set: "<greetings>/<set>_<name>" (greeting set records).
int vsf_sg_set_file(char* out, size_t size, int set, const char* name);
// A prompt slot's directory and a file in it; a factory slot's directory.
int vsf_ppt_slot_dir(char* out, size_t size, int slot);
int vsf_ppt_file(char* out, size_t size, int slot, const char* name);
int vsf_ppt_factory_dir(char* out, size_t size, int slot);
// A file where the first boards kept messages: dir 0 "/mnt/nand1/msg", 1 "/mnt/nand2".
constexpr int VSF_OLD_DIRS = 2;
const char* vsf_old_dir(int dir);
int vsf_old_file(char* out, size_t size, int dir, const char* name);

// The path of a stored file by message type (the play, record and delete commands): type
// 0, 1, 6, 7 or 17; partition id (user kinds); second key (set, greeting index or slot);
// number; `pre` the preamble of a message. 0, or -1 for a type without a file or a name
// that does not fit.
int vsf_file_name(char* out, size_t size, u8 mtype, int nand_id, u8 ncode, u16 num, bool pre = false);

// The preamble a header's memo names: a "<user partition>/<n>.pre" path terminated within
// the memo, copied to path; false for "empty" and for anything else (a damaged or foreign
// memo names no file to read, send or remove).
bool vm_preamble_path(const vm_message_header& h, char* path, size_t size);

// ---- finding and opening ------------------------------------------------------------------------

// The first partition of the scan that holds the file (exists): its id, else 0. path holds
// the name found, or the last name tried (empty when the scan visits none).
int vsf_find(VsfScan scan, VsfKind kind, u32 num, u8 index, char* path, size_t size);
int vsf_find_name(VsfScan scan, const char* name, char* path, size_t size);
// The same, opened with flags: the descriptor, or -1; *id the partition (may be null).
int vsf_open(VsfScan scan, VsfKind kind, u32 num, u8 index, int flags, char* path, size_t size, u8* id = nullptr);
int vsf_open_name(VsfScan scan, const char* name, int flags, char* path, size_t size, u8* id = nullptr);

// A stored user message, opened.
struct VsfMessage {
  int fd = -1;               // open, at the voice start (byte 132); -1 none
  u8 id = NAND_NONE;         // its partition (0 for a path given by the caller)
  char path[VSF_PATH_MAX] = {};
  vm_message_header hdr{};   // deciphered where enciphered; zero when not whole
  bool whole = false;        // the header was read whole
  u32 voice = 0;             // voice bytes: the size less the header, 0 when shorter
};
// Opens message num on the first partition of the scan that has it and reads its header;
// false when none opens (m->path then holds the last name tried). ch is only printed by a
// failed deciphering.
bool vsf_open_message(VsfScan scan, u16 num, int flags, VsfMessage* m, int ch = 0);
// The same for a message file named by its path.
bool vsf_open_message_path(const char* path, int flags, VsfMessage* m, int ch = 0);
void vsf_close_message(VsfMessage* m);

// ---- creating, appending, removing --------------------------------------------------------------

// The partition with the most room for a new user file (ties to the lower number), or 0
// when the user partitions together are full (or there are none).
int find_highestfreenand(void);
// The path of a new user-partition file of that name, on find_highestfreenand's partition:
// its id, or 0 when full.
int vsf_new_user_path(const char* name, char* path, size_t size);
// Creates a user-partition file there (an existing file of the name is replaced): the
// descriptor, or -1 (full, or not creatable); path and *id as found.
int vsf_create_user(VsfKind kind, u32 num, u8 index, char* path, size_t size, u8* id = nullptr);
// A block of the channel's record at the end of its file (enciphered when the channel's
// message is): bytes written, or the failed write's result.
int vsf_append_block(int ch, int fd, const u8* buf, u32 len);
// 1 when the file existed (opened) and was removed, else 0.
int remove_file(const char* path);
// Removes the first file of the kind found on the scan's partitions: 1, or 0 when none was.
int vsf_remove_first(VsfScan scan, VsfKind kind, u32 num, u8 index = 0);
// Removes the name from every partition of the scan that has it but keep (a partition id;
// NAND_NONE keeps none); report (may be null) sees each path removed. The count removed.
using VsfRemoved = void (*)(const char* path, void* arg);
int vsf_remove_each(VsfScan scan, const char* name, VsfRemoved report = nullptr, void* arg = nullptr, int keep = NAND_NONE);
// A message has one preamble: "<num>.pre" removed from every user partition (whatever the
// partition flags say) but keep (a partition id; NAND_NONE keeps none), each with the
// versions a cut pass left waiting beside it. The count removed.
int vsf_remove_preambles(u16 num, int keep = NAND_NONE);
// Message num removed from every user partition that has it (whatever the flags say): the count.
int vsf_remove_messages(u16 num);
// Start-up, after the key is made: where a cut left a message's preamble on two
// partitions (a preamble recorded anew on the partition with the most room, the old one
// not yet removed), the copies its memo does not name are removed. Copies of a number
// whose message names none of them are left as they are: nothing tells which is newer,
// and recording the message removes them all. Main thread.
void vsf_settle_preamble_copies(void);

// ---- free space -------------------------------------------------------------------------------

// Free and total kilobytes of the file system that holds the path; 0 when it cannot be
// measured. Measured with statfs on the path: the working directory is never changed.
i32 SORN_DiskFreeSize(const char* path);
u32 VSF_DiskMaxSize(const char* path);
// Free KB of partition 1, 21, 22, 31 or 32 whether present or not; 0 for any other id.
i32 drv_free_memory_size(int id);
// Free (or total) KB of each user partition of the scan, 0 for the others, and the sum.
struct VsfSpace {
  i32 kb[VSF_USER_PARTS];  // 21, 22, 31, 32
  long long sum;
};
VsfSpace vsf_user_space(VsfScan scan, bool total = false);
