// Message-file encryption: the per-board message key and its record "vmenc.sec", the
// crypt mode set by the main control module, enciphered headers and voice pieces, plain
// copies for the exporters, and the pass that enciphers or deciphers the whole store.
//
// Stored layout (files enciphered this way are readable only by this project):
// - header: bytes 0-127 as one unit with sequence 0 and the message's seed 1; bytes
//   114-123 (crypt flag, channel, seeds) are then stored plain over them; 128-131 are
//   always plain;
// - voice: from byte 132 of a message, byte 0 of its preamble, in pieces of 1600 bytes;
//   piece k (from 0) has sequence k + 1 and the message's seed 1. A last piece that is not
//   a multiple of 16 is padded for the cipher and stored at its real length (counter mode:
//   the padding's key stream is simply unused).
// The cipher is the DSP side's crypto service (vc_crypto_voice: AES in counter mode).
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/types.h"
#include "voicemail/vmheader.h"

// ---- constants, defined here once and derived from nothing outside -----------------------

// The key record's constant (its first 12 characters open the record) and the default key.
inline constexpr char VM_CRYPT_RECORD_TEXT[] = "NOLB.VMSG.KEYREC.1";
inline constexpr char VM_CRYPT_DEFAULT_KEY[] = "nolb:stored-voice:default:key:32";
static_assert(sizeof VM_CRYPT_RECORD_TEXT == 18 + 1);
static_assert(sizeof VM_CRYPT_DEFAULT_KEY == 32 + 1);

// Key record: 12 characters of the constant, then the board's MAC when it was made.
inline constexpr const char* VM_KEY_RECORD_NAME = "vmenc.sec";
constexpr u32 VM_KEY_RECORD_SIZE = 18;
constexpr u32 VM_KEY_RECORD_MAC = 12;   // bytes 12-17
constexpr u32 VM_KEY_RECORD_SEED = 14;  // bytes 14-17, big-endian: the seed of the key's making
constexpr u32 VM_KEY_MAC_AT = 20;       // default-key bytes 20-25 take the record's MAC
constexpr int VM_KEY_LEN = 32;

constexpr u32 VM_CRYPT_PIECE = 1600;      // voice bytes per sequence number
constexpr u32 VM_CRYPT_CHUNK = 16000;     // bytes per read or write of the copies and the pass
// The enciphered part of the header ends before the time; crypt flag, channel and seeds
// are stored plain over it.
constexpr u32 VM_CRYPT_HDR_LEN = offsetof(vm_message_header, rec_hour);
constexpr u32 VM_CRYPT_PLAIN_AT = offsetof(vm_message_header, crypt);
constexpr u32 VM_CRYPT_PLAIN_LEN = offsetof(vm_message_header, rec_day) - VM_CRYPT_PLAIN_AT;
static_assert(VM_CRYPT_HDR_LEN % 16 == 0);
constexpr u32 VM_CRYPT_MIN_FILE = 500;    // the whole-store pass removes smaller messages

// Counter slots of g_vm_crypt_seq: 0-7 the channels, 8 the USB backup, 9 the e-mail
// copies, 10-17 one per visual-voice-mail download (by its channel), 18-21 one per backup
// FTP slot.
constexpr int VM_SEQ_USB = 8;
constexpr int VM_SEQ_MAIL = 9;
constexpr int VM_SEQ_VVM = 10;
constexpr int VM_SEQ_BACKUP = 18;
constexpr int VM_SEQ_BACKUP_SLOTS = 4;
constexpr int VM_SEQ_SLOTS = VM_SEQ_BACKUP + VM_SEQ_BACKUP_SLOTS;

// ---- state ---------------------------------------------------------------------------------

extern std::atomic<u8> g_ucVmCrypt;        // crypt mode: 0 off (main thread writes)
extern std::atomic<u8> g_ucVmFileProcess;  // 1 while the whole-store pass runs (e-mail waits)
extern char g_VmCryptDefaultKey[33];       // the default key, 32 characters
extern u8 g_VmCryptKey[33];                // the message key: in memory only, made at start-up
extern u32 g_vm_crypt_seq[VM_SEQ_SLOTS];   // piece counters; each slot used by one thread at a time
extern u8 g_rdbuff[VM_CRYPT_CHUNK];        // chunk buffer of the whole-store pass (main thread)

// ---- key and mode --------------------------------------------------------------------------

// Finds or creates the key record (on the user partitions present, in order; a new one
// under the last name tried, whole or not at all) and makes the message key from it. A record of the wrong
// size is logged and used as read (missing bytes 0), never rewritten: rewriting it would
// lose every enciphered message. Main thread, once at start-up.
void get_vm_enc_key(void);
void set_vm_enc_key(void);  // nothing: the key is made only at start-up

u8 rdCryptMode(void);
void wrCryptMode(u8 mode);
int is_VmFileProcess(void);
void startVmFileProcess(void);
void endVmFileProcess(void);

// ---- voice of a channel --------------------------------------------------------------------

// Reads up to count bytes of the channel's open file; deciphered when the channel holds an
// enciphered user message (mtype 1, crypt set). Bytes read; 0 for a channel above 7.
int file_read_vm_message(int ch, int fd, u32 count, u8* buffer);
// Writes count bytes, enciphered the same way (the caller's buffer is left as it is).
// Bytes written, or the failed write's result; 0 for a channel above 7.
int file_write_vm_message(int ch, int fd, u32 count, const u8* buffer);
// Positions fd for reading or writing at pos and sets the slot's counter: pos 0 only
// resets the counter; a channel (0-7) holding an enciphered file is moved to the start of
// the piece that holds pos. Slots above 17 are ignored.
void set_vm_crypt_sequence(int slot, int fd, u32 pos);
// Voice bytes of an open file (less the 132-byte header for a message); the file is left
// at its voice start. 0 for an invalid descriptor.
u32 get_file_size(int fd, int is_msg);

// ---- plain copies for the exporters ---------------------------------------------------------

// A descriptor to read plain voice from. kind 1 message (hdr gets its header, plain, with
// the crypt flag as stored), 2 preamble (pre 1; hdr is the message's header), 3 visual
// voice mail of channel ch. A plain file comes back as fd itself, at its voice start. An
// enciphered one is copied deciphered to the user partition with the most room, fd is
// closed and the copy returned at its voice start. -1 when no copy can be made (no room,
// no file, a failed write): fd then stays open at its voice start, still enciphered, for
// the caller to decipher with decrypt_vm_data or to give up.
int decrypt_vm2file(int kind, int fd, int len, int pre, u8* hdr, int ch = 0);
// Reads up to len bytes of fd and deciphers them with the slot's counter and the seed.
// Bytes read, or the read's result; -1 for a slot out of range.
int decrypt_vm_data(int slot, int fd, u32 seed, int len, u8* buf);
// Removes the plain copy of that kind (of channel ch for kind 3) from every user partition.
void del_decrypt_vm(int kind, int ch = 0);

// ---- the whole store ------------------------------------------------------------------------

// Enciphers (mode not 0) or deciphers (0) every stored user message and its preamble, with
// the watchdog off. Messages open on a channel are skipped. Each message is replaced whole
// by a copy in the new mode (its preamble's copy waits beside the preamble until then), so
// a power loss leaves it whole in one mode or the other, its header saying which, and its
// preamble in the same mode once the next start has settled it. A message that cannot be
// done (no room for its copies, a failed read, write, cipher or sync) stays as it was and
// the console says so. Returns mode. Main thread.
u8 vmFileCrypt(u8 mode);
// One file's voice, from its voice start (0 for a preamble, else 132) to length, read from
// fd, transformed and written at the same offsets of out. 0, or -1 when a read or write
// failed, the file ended before length or the cipher refused a piece.
int vmFileDataCrypt(int fd, u32 length, u32 seed, int direction, int pre, int out);

// The name marks of a preamble's new version, waiting beside it until its message is in
// place: by the crypt flag of the mode it is in. Never ends in the unfinished mark, which
// start-up sweeps: its message may be in place already.
inline constexpr const char* VM_PRE_NEXT_SUFFIX[2] = {".dec", ".enc"};
// Start-up, after the key is made: every preamble version that a cut pass left waiting is
// put in place when its message is in its mode and it was made from the preamble in place
// (that preamble transformed with the message's seed 1 is it, byte for byte), and removed
// otherwise (also when no message names its preamble, or the preamble is newer than the
// pass). Main thread.
void vm_crypt_settle_preambles(void);
// The waiting versions of preamble pre (a board path), removed: every road that deletes
// or records a message or its preamble calls one of these, so that no version made from
// the old preamble outlives it. Any thread (the console's removals too): no buffer of the
// pass's is used.
void vm_crypt_drop_waiting(const char* pre);
// Those of "<num>.pre" on each user partition.
void vm_crypt_drop_waiting_num(u16 num);
// Every one in a folder (a board path): the bulk delete.
void vm_crypt_drop_waiting_in(const char* dir);
