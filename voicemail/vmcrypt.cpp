// Message-file encryption (layout and constants in vmcrypt.h): the key record and the
// message key, the crypt mode, enciphered headers and voice pieces, the exporters' plain
// copies and the whole-store pass.
//
// The cipher is the DSP side's crypto service; this module only cuts the data into its
// units and numbers them. Threads: the main thread (key set-up, record writes, headers,
// the whole-store pass), the playback threads (their channel's reads and positioning), the
// e-mail thread and the visual-voice-mail connection threads (their own counter slot and
// copy name each). Each counter slot and each channel's work buffer has one user at a
// time. Limits: pieces of 1600 bytes, chunks of 16000, 22 counter slots. The key record
// and every message of the whole-store pass are replaced whole (see the pass below); the
// pass costs each message one read and one write of its bytes, one file sync and one
// folder sync; a preamble adds its own read, write and sync, and one or two folder syncs;
// a preamble's version left waiting costs one read of both files where it is settled.
#include "voicemail/vmcrypt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console/mtprint.h"
#include "dsp/channel/relay.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

std::atomic<u8> g_ucVmCrypt{0};
std::atomic<u8> g_ucVmFileProcess{0};
char g_VmCryptDefaultKey[33] = {};
u8 g_VmCryptKey[33];
u32 g_vm_crypt_seq[VM_SEQ_SLOTS];
u8 g_rdbuff[VM_CRYPT_CHUNK];

static_assert(VM_CRYPT_PIECE % 16 == 0 && VM_CRYPT_CHUNK % VM_CRYPT_PIECE == 0);
static_assert(VM_SEQ_VVM + VSF_CH_COUNT == VM_SEQ_BACKUP);

namespace {

constexpr const char* kCopyNames[4] = {nullptr, "vm_usr.dec", "vm_pre.dec", "vm_vvm"};

// The record path's enciphered blocks, one per channel: the caller's block stays plain.
u8 g_vm_cipher_out[VSF_CH_COUNT][VM_CRYPT_CHUNK];

bool valid_ch(int ch) { return ch >= 0 && ch < VSF_CH_COUNT; }
bool valid_slot(int slot) { return slot >= 0 && slot < VM_SEQ_SLOTS; }

u32 get_le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u32 get_be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

off_t file_size(int fd) { return VmFileSeek(fd, 0, SEEK_END); }

// One unit through the crypto service; a unit that is not a multiple of 16 bytes (the
// last piece of a file) is padded in a work buffer and comes back at its real length. On
// an error the unit is left as it was. The service's result.
int crypt_unit(const u8* in, u8* out, u32 len, u32 seed, u32 seq, int direction) {
  const auto* key = g_VmCryptKey;
  if (len % 16 == 0) {
    const int r = vc_crypto_voice(in, out, static_cast<int>(len), key, VM_KEY_LEN, seed, seq, direction);
    if (r != 0 && in != out) memcpy(out, in, len);
    return r;
  }
  u8 pad[VM_CRYPT_PIECE];
  const u32 padded = (len + 15) & ~15u;
  if (padded > sizeof pad) return -1;  // only pieces come here
  memcpy(pad, in, len);
  memset(pad + len, 0, padded - len);
  const int r = vc_crypto_voice(pad, pad, static_cast<int>(padded), key, VM_KEY_LEN, seed, seq, direction);
  if (r == 0) memcpy(out, pad, len);
  else if (in != out) memcpy(out, in, len);
  return r;
}

// len bytes in pieces, the counter incremented before each piece and used as its
// sequence; report(err, seq, piece length) prints a failed piece.
template <typename Report>
void crypt_pieces(const u8* in, u8* out, u32 len, u32 seed, u32& counter, int direction, Report report) {
  for (u32 at = 0; at < len; at += VM_CRYPT_PIECE) {
    const u32 n = len - at < VM_CRYPT_PIECE ? len - at : VM_CRYPT_PIECE;
    ++counter;
    if (const int r = crypt_unit(in + at, out + at, n, seed, counter, direction); r != 0)
      report(r, counter, n);
  }
}

// The folder of a board path ("" for a bare name).
void folder_of(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  const int n = slash == nullptr ? 0 : static_cast<int>(slash - path);
  snprintf(out, size, "%.*s", n, path);
}

// path followed by suffix; false when it does not fit.
bool suffixed(char* out, size_t size, const char* path, const char* suffix) {
  const int n = snprintf(out, size, "%s%s", path, suffix);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The copy's board path on partition id; kind 3 carries the channel, so that downloads
// on different channels never share a copy.
void copy_path(char* out, size_t size, int kind, int ch, int id) {
  char name[24];
  if (kind == 3) snprintf(name, sizeof name, "%s%d.dec", kCopyNames[3], ch);
  else snprintf(name, sizeof name, "%s", kCopyNames[kind]);
  vsf_part_file(out, size, id, name);
}

}  // namespace

// ---- key and mode ---------------------------------------------------------------------------

void get_vm_enc_key(void) {
  memcpy(g_VmCryptDefaultKey, VM_CRYPT_DEFAULT_KEY, sizeof g_VmCryptDefaultKey);
  memset(g_VmCryptKey, 0, sizeof g_VmCryptKey);

  u8 rec[VM_KEY_RECORD_SIZE] = {};
  char path[48] = {};
  bool found = false;
  int ids[VSF_USER_PARTS];
  const int parts = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
  for (int i = 0; i < parts; ++i) {
    vsf_part_file(path, sizeof path, ids[i], VM_KEY_RECORD_NAME);
    struct stat st;
    if (host_stat(path, &st) != 0) continue;
    found = true;
    const int fd = VmFileOpen(path, O_RDONLY);
    const int n = fd >= 0 ? VmFileRead(fd, sizeof rec, rec) : -1;
    if (fd >= 0) VmFileClose(fd);
    if (st.st_size != static_cast<off_t>(sizeof rec) || n != static_cast<int>(sizeof rec)) {
      // Used as read, never rewritten: the messages enciphered under it depend on it.
      mt_printf("[VSF] %s: %ld bytes read of %ld, %u expected\r\n", path, static_cast<long>(n < 0 ? 0 : n),
                static_cast<long>(st.st_size), VM_KEY_RECORD_SIZE);
    }
    break;
  }
  if (!found) {
    memcpy(rec, VM_CRYPT_RECORD_TEXT, VM_KEY_RECORD_MAC);
    memcpy(rec + VM_KEY_RECORD_MAC, g_macaddr, 6);
    // Under the last name tried, whole or not at all: a record cut short would be read at
    // the next start, and kept for good (see above).
    const int r = VmFilePutWhole(path, rec, sizeof rec);
    if (r == -1) mt_printf("[VSF] %s: cannot be written\r\n", path);
    else if (r < 0) mt_printf("[VSF] %s: may not last, a sync failed\r\n", path);
  }

  const u32 seed = get_be32(rec + VM_KEY_RECORD_SEED);
  u8 input[VM_KEY_LEN];
  memcpy(input, g_VmCryptDefaultKey, sizeof input);
  memcpy(input + VM_KEY_MAC_AT, rec + VM_KEY_RECORD_MAC, 6);
  const auto* dkey = reinterpret_cast<const u8*>(g_VmCryptDefaultKey);
  if (const int r = vc_crypto_voice(input, g_VmCryptKey, VM_KEY_LEN, dkey, VM_KEY_LEN, seed, 0, 1); r != 0) {
    memset(g_VmCryptKey, 0, sizeof g_VmCryptKey);
    mt_printf("get_vm_enc_key[err:%d]\r\n", r);
  }
}

void set_vm_enc_key(void) {}

u8 rdCryptMode(void) { return g_ucVmCrypt; }
void wrCryptMode(u8 mode) { g_ucVmCrypt = mode; }
int is_VmFileProcess(void) { return g_ucVmFileProcess; }

void startVmFileProcess(void) {
  g_ucVmFileProcess = 1;
  mt_printf("[startVmFileProcess] g_ucVmFileProcess: %d \r\n", g_ucVmFileProcess.load());
}

void endVmFileProcess(void) {
  g_ucVmFileProcess = 0;
  mt_printf("[endVmFileProcess] g_ucVmFileProcess: %d \r\n", g_ucVmFileProcess.load());
}

// ---- the header ---------------------------------------------------------------------------

int file_read_vm_header(int ch, int fd, u8* hdr) {
  if (VmFileSeek(fd, 0, SEEK_SET) != 0) return -1;
  const int n = VmFileRead(fd, VM_HEADER_SIZE, hdr);
  if (n != static_cast<int>(VM_HEADER_SIZE) || hdr[VM_CRYPT_PLAIN_AT] == 0) return n;
  u8 plain[VM_CRYPT_PLAIN_LEN];
  memcpy(plain, hdr + VM_CRYPT_PLAIN_AT, sizeof plain);
  const u32 seed = get_le32(hdr + offsetof(vm_message_header, crypt_seed1));
  if (const int r = crypt_unit(hdr, hdr, VM_CRYPT_HDR_LEN, seed, 0, 0); r != 0)
    mt_printf("file_read_old_vm_header[err:%d] > ch=%d, crypt_len=%d \r\n", r, ch, VM_CRYPT_HDR_LEN);
  memcpy(hdr + VM_CRYPT_PLAIN_AT, plain, sizeof plain);
  return n;
}

int file_write_vm_header(int ch, int fd, const u8* hdr) {
  if (VmFileSeek(fd, 0, SEEK_SET) != 0) return -1;
  if (hdr[VM_CRYPT_PLAIN_AT] == 0) return VmFileWrite(fd, VM_HEADER_SIZE, hdr);
  u8 out[VM_HEADER_SIZE];
  memcpy(out, hdr, sizeof out);  // 128-131 stay plain
  const u32 seed = get_le32(hdr + offsetof(vm_message_header, crypt_seed1));
  if (const int r = crypt_unit(hdr, out, VM_CRYPT_HDR_LEN, seed, 0, 1); r != 0)
    mt_printf("file_write_old_vm_header[err:%d] > ch=%d, crypt_len=%d \r\n", r, ch, VM_CRYPT_HDR_LEN);
  // A reader takes the crypt flag and the seed from these, so they go plain.
  memcpy(out + VM_CRYPT_PLAIN_AT, hdr + VM_CRYPT_PLAIN_AT, VM_CRYPT_PLAIN_LEN);
  return VmFileWrite(fd, VM_HEADER_SIZE, out);
}

// ---- voice of a channel -----------------------------------------------------------------------

namespace {

bool enciphered(const vsf_chan_info& c) { return c.mtype == MSG_TYPE_USER && c.crypt != 0; }

}  // namespace

int file_read_vm_message(int ch, int fd, u32 count, u8* buffer) {
  if (!valid_ch(ch)) {
    mt_printf("file_read_vm_message >>> channel ERROR!!! \r\n");
    return 0;
  }
  if (buffer == nullptr) return -1;
  const int n = VmFileRead(fd, count, buffer);
  const vsf_chan_info& c = vsf_chan[ch];
  if (n > 0 && enciphered(c)) {
    crypt_pieces(buffer, buffer, static_cast<u32>(n), c.crypt_seed1, g_vm_crypt_seq[ch], 0, [&](int r, u32 seq, u32 len) {
      mt_printf("file_read_vm_message[err:%d] > ch=%d, seq=%u, block_len=%u \r\n", r, ch, seq, len);
    });
  }
  return n;
}

int file_write_vm_message(int ch, int fd, u32 count, const u8* buffer) {
  if (!valid_ch(ch)) {
    mt_printf("file_write_vm_message >>> channel ERROR!!! \r\n");
    return 0;
  }
  if (buffer == nullptr) return -1;
  const vsf_chan_info& c = vsf_chan[ch];
  if (!enciphered(c)) return VmFileWrite(fd, count, buffer);
  u8* out = g_vm_cipher_out[ch];
  u32 done = 0;
  while (done < count) {
    const u32 n = count - done < VM_CRYPT_CHUNK ? count - done : VM_CRYPT_CHUNK;
    crypt_pieces(buffer + done, out, n, c.crypt_seed1, g_vm_crypt_seq[ch], 1, [&](int r, u32 seq, u32 len) {
      mt_printf("file_write_vm_message[err:%d] > ch=%d, seq=%u, block_len=%u \r\n", r, ch, seq, len);
    });
    const int w = VmFileWrite(fd, n, out);
    if (w != static_cast<int>(n)) return w;
    done += n;
  }
  return static_cast<int>(done);
}

void set_vm_crypt_sequence(int slot, int fd, u32 pos) {
  if (!valid_slot(slot)) return;
  if (pos == 0) {
    g_vm_crypt_seq[slot] = 0;
    return;
  }
  // Only a channel has a record that says whether its file is enciphered and where its
  // voice starts; the export slots are only ever reset.
  if (!valid_ch(slot) || vsf_chan[slot].crypt == 0) return;
  const u32 start = vsf_chan[slot].preamble_on == 1 ? 0 : VM_HEADER_SIZE;
  if (pos <= start) {
    g_vm_crypt_seq[slot] = 0;
    if (pos < start) VmFileSeek(fd, start, SEEK_SET);
    return;
  }
  const u32 piece = (pos - start) / VM_CRYPT_PIECE;
  g_vm_crypt_seq[slot] = piece;
  VmFileSeek(fd, static_cast<long>(start + piece * VM_CRYPT_PIECE), SEEK_SET);
}

u32 get_file_size(int fd, int is_msg) {
  if (fd < 0) return 0;
  const off_t size = file_size(fd);
  if (size < 0) return 0;
  if (is_msg == 1) {
    VmFileSeek(fd, VM_HEADER_SIZE, SEEK_SET);
    // A message that is only its header has no voice yet.
    return size > static_cast<off_t>(VM_HEADER_SIZE) ? static_cast<u32>(size - VM_HEADER_SIZE) : 0;
  }
  VmFileSeek(fd, 0, SEEK_SET);
  return static_cast<u32>(size);
}

// ---- plain copies ---------------------------------------------------------------------------

int decrypt_vm_data(int slot, int fd, u32 seed, int len, u8* buf) {
  if (!valid_slot(slot) || buf == nullptr || len < 0) return -1;
  const int n = VmFileRead(fd, static_cast<unsigned>(len), buf);
  if (n > 0) {
    crypt_pieces(buf, buf, static_cast<u32>(n), seed, g_vm_crypt_seq[slot], 0, [&](int r, u32 seq, u32 piece) {
      mt_printf("decrypt_vm_data[err:%d] > ch=%d, seq=%u, block_len=%u \r\n", r, slot, seq, piece);
    });
  }
  return n;
}

void del_decrypt_vm(int kind, int ch) {
  if (kind < 1 || kind > 3 || (kind == 3 && !valid_ch(ch))) return;
  int ids[VSF_USER_PARTS];
  const int n = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
  for (int i = 0; i < n; ++i) {
    char path[48];
    copy_path(path, sizeof path, kind, ch, ids[i]);
    if (VmFileRemove(path) == 0) mt_printf("[decrypt_vm] delete file: %s \r\n", path);
  }
}

int decrypt_vm2file(int kind, int fd, int len, int pre, u8* hdr, int ch) {
  if (fd < 0 || hdr == nullptr || kind < 1 || kind > 3 || (kind == 3 && !valid_ch(ch))) return fd < 0 ? fd : -1;
  const bool preamble = pre == 1;
  const u32 start = preamble ? 0 : VM_HEADER_SIZE;
  const int slot = kind == 3 ? VM_SEQ_VVM + ch : VM_SEQ_MAIL;
  if (!preamble && file_read_vm_header(0, fd, hdr) != static_cast<int>(VM_HEADER_SIZE)) {
    // No whole header: nothing to decipher, and no voice behind it either.
    memset(hdr, 0, VM_HEADER_SIZE);
    VmFileSeek(fd, start, SEEK_SET);
    return fd;
  }
  if (hdr[VM_CRYPT_PLAIN_AT] == 0) {
    VmFileSeek(fd, start, SEEK_SET);
    return fd;
  }
  // From here on a failure hands the enciphered file back only as a failure, never as plain.
  const auto no_copy = [&] {
    VmFileSeek(fd, start, SEEK_SET);
    return -1;
  };
  del_decrypt_vm(kind, ch);
  const int id = find_highestfreenand();
  if (id == 0) return no_copy();
  char path[48];
  copy_path(path, sizeof path, kind, ch, id);
  std::unique_ptr<u8[]> buf(new (std::nothrow) u8[VM_CRYPT_CHUNK]);
  if (!buf) {
    mt_printf("_vm_rdbuff malloc error !!\r\n");
    return no_copy();
  }
  const int out = VmFileOpen(path, O_RDWR | O_CREAT);
  if (out < 0) {
    mt_printf(preamble ? "[decrypt_vm2file] dec_fd open fail!!! : %s \r\n" : "[decrypt_vm] dec_fd open fail!!! : %s \r\n",
              path);
    return no_copy();
  }
  const auto failed = [&] {
    VmFileClose(out);
    VmFileRemove(path);
    return no_copy();
  };
  if (!preamble) {
    u8 plain[VM_HEADER_SIZE];
    memcpy(plain, hdr, sizeof plain);
    plain[VM_CRYPT_PLAIN_AT] = 0;
    if (file_write_vm_header(0, out, plain) != static_cast<int>(VM_HEADER_SIZE)) return failed();
  }
  const u32 seed = get_le32(hdr + offsetof(vm_message_header, crypt_seed1));
  g_vm_crypt_seq[slot] = 0;
  VmFileSeek(fd, start, SEEK_SET);
  for (int left = len; left > 0;) {
    constexpr int kChunk = static_cast<int>(VM_CRYPT_CHUNK);
    const int n = decrypt_vm_data(slot, fd, seed, left < kChunk ? left : kChunk, buf.get());
    if (n <= 0) break;
    if (VmFileWrite(out, static_cast<unsigned>(n), buf.get()) != n) return failed();
    left -= n;
  }
  if (host_fsync(out) != 0) return failed();
  VmFileClose(out);
  const int copy = VmFileOpen(path, O_RDONLY);
  if (copy < 0) {
    VmFileRemove(path);
    return no_copy();
  }
  VmFileClose(fd);
  VmFileSeek(copy, start, SEEK_SET);
  return copy;
}

// ---- the whole store ------------------------------------------------------------------------
//
// A message is never rewritten where it lies: its new version is written beside it under
// its name and the unfinished mark, synced, renamed over it and its folder synced, so that
// a power loss leaves it whole in its old mode or its new one, as its header says. A
// preamble has no header to say its mode: its new version waits beside it under its name
// and the mode it is in (VM_PRE_NEXT_SUFFIX), lasting before its message is put in place,
// and is put in place itself after. A cut between the two leaves the message new and the
// preamble's new version waiting; the start (vm_crypt_settle_preambles) and the next pass
// put a waiting version in place when its message is in its mode and it was made from the
// preamble in place, and remove it otherwise (its message never got there, or the
// preamble was deleted or recorded anew since). What it was made from is checked against
// the files as they are, not a mark of the pass's: the preamble in place, transformed with
// the message's seed 1, is the waiting version byte for byte. The roads that delete or
// record a message or its preamble also remove its waiting versions; the check holds where
// a cut undid that removal. The start's sweep of unfinished names takes the message's
// copy only, never a waiting preamble: it cannot part the two.

namespace {

// Reads up to want bytes, more than one read where the file gives less: the bytes read
// (short only at the file's end), or -1.
int read_full(int fd, u32 want, u8* buf) {
  u32 got = 0;
  while (got < want) {
    const int n = VmFileRead(fd, want - got, buf + got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<u32>(n);
  }
  return static_cast<int>(got);
}

}  // namespace

int vmFileDataCrypt(int fd, u32 length, u32 seed, int direction, int pre, int out) {
  const u32 start = pre ? 0 : VM_HEADER_SIZE;
  if (length <= start) return 0;
  if (VmFileSeek(fd, start, SEEK_SET) != static_cast<off_t>(start) ||
      VmFileSeek(out, start, SEEK_SET) != static_cast<off_t>(start))
    return -1;
  u32 counter = 0;
  int errors = 0;
  for (u32 at = start; at < length;) {
    const u32 want = length - at < VM_CRYPT_CHUNK ? length - at : VM_CRYPT_CHUNK;
    // Whole chunks keep the pieces where the counter expects them; a file shorter than
    // its length gives no copy of a part of it.
    if (read_full(fd, want, g_rdbuff) != static_cast<int>(want)) return -1;
    crypt_pieces(g_rdbuff, g_rdbuff, want, seed, counter, direction, [&](int r, u32 seq, u32 len) {
      ++errors;
      mt_printf("vmFileDataCrypt[err:%d] > seq=%u, block_len=%u \r\n", r, seq, len);
    });
    if (VmFileWrite(out, want, g_rdbuff) != static_cast<int>(want)) return -1;
    at += want;
  }
  // A piece the cipher left as it was would mix the two modes in one file.
  return errors == 0 ? 0 : -1;
}

namespace {

// A channel that has message num or the file at path open (playing, recording, sending).
bool in_use(u16 num, const char* path) {
  for (const vsf_chan_info& c : vsf_chan) {
    if (c.fd < 0 && c.state == VSF_CH_IDLE) continue;
    if ((c.mtype == MSG_TYPE_USER && c.num == num) || strncmp(c.fname, path, sizeof c.fname) == 0) return true;
  }
  return false;
}

off_t size_of(const char* path) {
  struct stat st;
  return host_stat(path, &st) == 0 ? st.st_size : -1;
}

constexpr size_t kTempMax = VSF_PATH_MAX + sizeof VM_UNFINISHED_SUFFIX;

// Where preamble pre's new version waits in the mode of crypt flag `flag`.
bool next_path(char* out, size_t size, const char* pre, u8 flag) {
  return suffixed(out, size, pre, VM_PRE_NEXT_SUFFIX[flag != 0 ? 1 : 0]);
}

// The waiting version's chunks, beside the preamble's in g_rdbuff (main thread).
u8 g_waiting_buf[VM_CRYPT_CHUNK];

// Whether next, a waiting version in the mode of crypt flag `flag`, was made from
// preamble pre as it stands: pre transformed with the seed, byte for byte. 1 yes, 0 no
// (another preamble, or none), -1 not known (a read or the cipher failed). A preamble
// recorded or re-recorded since the pass is never the one it was made from, whatever
// mode it was recorded in.
int made_from(const char* next, const char* pre, u32 seed, u8 flag) {
  const off_t size = size_of(pre);
  if (size < 0 || size != size_of(next)) return 0;
  const int pfd = VmFileOpen(pre, O_RDONLY);
  const int nfd = pfd >= 0 ? VmFileOpen(next, O_RDONLY) : -1;
  int same = pfd >= 0 && nfd >= 0 ? 1 : -1;
  u32 counter = 0;
  for (off_t at = 0; same == 1 && at < size;) {
    const u32 want = size - at < static_cast<off_t>(VM_CRYPT_CHUNK) ? static_cast<u32>(size - at) : VM_CRYPT_CHUNK;
    if (read_full(pfd, want, g_rdbuff) != static_cast<int>(want) || read_full(nfd, want, g_waiting_buf) != static_cast<int>(want)) {
      same = -1;
      break;
    }
    int errors = 0;
    crypt_pieces(g_rdbuff, g_rdbuff, want, seed, counter, flag != 0 ? 1 : 0, [&](int, u32, u32) { ++errors; });
    if (errors != 0) same = -1;
    else if (memcmp(g_rdbuff, g_waiting_buf, want) != 0) same = 0;
    at += want;
  }
  if (nfd >= 0) VmFileClose(nfd);
  if (pfd >= 0) VmFileClose(pfd);
  return same;
}

// What a cut pass left of preamble pre, whose message has crypt flag `flag` and seed 1
// `seed`: its waiting version in that mode is put in place when it was made from pre as
// it stands; one made from another preamble, or in the other mode, is removed. One that
// cannot be compared waits for the next start or pass.
void settle_preamble(const char* pre, u8 flag, u32 seed) {
  for (u8 m = 0; m <= 1; ++m) {
    char next[kTempMax];
    if (!next_path(next, sizeof next, pre, m) || size_of(next) < 0) continue;
    if (m != (flag != 0 ? 1 : 0)) {
      VmFileRemove(next);
      continue;
    }
    const int from = made_from(next, pre, seed, m);
    if (from < 0) {
      mt_printf("[VM_CRYPT] %s left waiting: it cannot be compared with %s\r\n", next, pre);
    } else if (from == 0) {
      VmFileRemove(next);
      mt_printf("[VM_CRYPT] %s removed: it was not made from %s\r\n", next, pre);
    } else if (VmFileRename(next, pre) == 0 && VmFileSyncDirOf(pre) == 0) {
      mt_printf("[VM_CRYPT] %s put in place as %s\r\n", next, pre);
    } else {
      mt_printf("[VM_CRYPT] %s cannot be put in place as %s\r\n", next, pre);
    }
  }
}

long long kb_of(off_t bytes) { return (static_cast<long long>(bytes) + 1023) / 1024; }

// Room for the copies of a message (size bytes at path) and of its preamble (pre_size
// bytes at pre, or no preamble), each on its own partition.
bool room_for(const char* path, off_t size, const char* pre, off_t pre_size) {
  char dir[VSF_PATH_MAX], pre_dir[VSF_PATH_MAX];
  folder_of(path, dir, sizeof dir);
  long long need = kb_of(size);
  if (pre != nullptr) {
    folder_of(pre, pre_dir, sizeof pre_dir);
    if (strcmp(dir, pre_dir) == 0) need += kb_of(pre_size);
    else if (SORN_DiskFreeSize(pre_dir) < kb_of(pre_size)) return false;
  }
  return SORN_DiskFreeSize(dir) >= need;
}

// src (length bytes) transformed into the new file dst and synced: the header hdr first
// when it is a message (hdr not null), then the voice. False, and dst removed, when a read,
// a write, the cipher or the sync failed.
bool crypt_copy(int src, u32 length, const char* dst, const u8* hdr, u32 seed, int direction) {
  const int out = VmFileOpen(dst, O_RDWR | O_CREAT);
  if (out < 0) return false;
  bool ok = hdr == nullptr || file_write_vm_header(0, out, hdr) == static_cast<int>(VM_HEADER_SIZE);
  ok = ok && vmFileDataCrypt(src, length, seed, direction, hdr == nullptr ? 1 : 0, out) == 0;
  ok = ok && host_fsync(out) == 0;
  ok = VmFileClose(out) == 0 && ok;
  if (!ok) VmFileRemove(dst);
  return ok;
}

// One message (and its preamble) to the mode; the file is known to exist.
void crypt_message(u8 mode, u16 num, const char* path) {
  const char* what = mode != 0 ? "encrypt" : "decrypt";
  const off_t size = size_of(path);
  if (in_use(num, path)) return;  // before the size: a message being recorded is still small
  if (size < static_cast<off_t>(VM_CRYPT_MIN_FILE)) {
    VmFileRemove(path);
    return;
  }
  const auto not_done = [&](const char* why) { mt_printf("%s all messages : %s left as it was, %s\r\n", what, path, why); };
  const int fd = VmFileOpen(path, O_RDONLY);
  if (fd < 0) {
    not_done("it cannot be opened");
    return;
  }
  vm_message_header h{};
  u8* raw = reinterpret_cast<u8*>(&h);
  const bool whole = file_read_vm_header(0, fd, raw) == static_cast<int>(VM_HEADER_SIZE);
  char pre[VSF_PATH_MAX] = {};
  const bool named = whole && vm_preamble_path(h, pre, sizeof pre);
  const bool todo = whole && (mode == 0 ? h.crypt != 0 : h.crypt == 0);
  if (named && in_use(num, pre)) {
    VmFileClose(fd);
    return;
  }
  if (named) settle_preamble(pre, h.crypt, h.crypt_seed1);
  if (!todo) {
    VmFileClose(fd);
    return;
  }
  const off_t pre_size = named ? size_of(pre) : -1;
  const bool has_pre = pre_size >= 0;
  if (mode != 0) {
    h.crypt_seed1 = static_cast<u32>(h.rec_day) << 24 | static_cast<u32>(h.rec_hour) << 16 |
                    static_cast<u32>(h.rec_sec) << 8 | h.rec_min;
    h.crypt = 1;
  } else {
    h.crypt = 0;  // the seeds stay: the copy is deciphered with them
  }
  const u32 seed = h.crypt_seed1;
  const int direction = mode != 0 ? 1 : 0;

  char temp[kTempMax], next[kTempMax], dir[VSF_PATH_MAX], pre_dir[VSF_PATH_MAX];
  folder_of(path, dir, sizeof dir);
  folder_of(pre, pre_dir, sizeof pre_dir);
  if (!suffixed(temp, sizeof temp, path, VM_UNFINISHED_SUFFIX) || (has_pre && !next_path(next, sizeof next, pre, h.crypt))) {
    VmFileClose(fd);
    not_done("its name is too long for a copy");
    return;
  }
  if (!room_for(path, size, has_pre ? pre : nullptr, pre_size)) {
    VmFileClose(fd);
    not_done("no room for its copy");
    return;
  }
  if (has_pre) {
    const int pfd = VmFileOpen(pre, O_RDONLY);
    const bool ok = pfd >= 0 && crypt_copy(pfd, static_cast<u32>(pre_size), next, nullptr, seed, direction);
    if (pfd >= 0) VmFileClose(pfd);
    if (!ok) {
      VmFileClose(fd);
      not_done("its preamble's copy failed");
      return;
    }
  }
  const bool ok = crypt_copy(fd, static_cast<u32>(size), temp, raw, seed, direction);
  VmFileClose(fd);
  const auto undo = [&](const char* why) {
    VmFileRemove(temp);
    if (has_pre) VmFileRemove(next);
    not_done(why);
  };
  if (!ok) return undo("its copy failed");
  // Once the message is new after a power loss, its preamble's new version must be there.
  if (has_pre && strcmp(pre_dir, dir) != 0 && VmFileSyncDir(pre_dir) != 0) return undo("a sync failed");
  if (VmFileRename(temp, path) != 0) return undo("it cannot be replaced");
  if (VmFileSyncDir(dir) != 0) {
    // Whether the message lasts new is not known: its preamble's new version waits, and
    // the next start settles the two by what the message then is.
    mt_printf("%s all messages : %s may not last, a sync failed\r\n", what, path);
    return;
  }
  if (has_pre && (VmFileRename(next, pre) != 0 || VmFileSyncDir(pre_dir) != 0))
    mt_printf("%s all messages : %s waits as %s for the next start\r\n", what, pre, next);
}

}  // namespace

u8 vmFileCrypt(u8 mode) {
  const char* what = mode != 0 ? "encrypt" : "decrypt";
  watchdog_disable();
  mt_printf("%s all messages : start\r\n", what);
  startVmFileProcess();
  const u16 last = g_MaxUsrMsg;
  for (u32 num = 1; num <= last; ++num) {
    int ids[VSF_USER_PARTS];
    const int n = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
    for (int i = 0; i < n; ++i) {
      char path[48];
      if (vsf_path(path, sizeof path, VSF_USR, ids[i], num) != 0) continue;
      if (size_of(path) < 0) continue;
      crypt_message(mode, static_cast<u16>(num), path);
    }
  }
  mt_printf("%s all messages : end\r\n", what);
  endVmFileProcess();
  watchdog_enable();
  return mode;
}

namespace {

// A pass's waiting version in a folder: its name and the message number of its "<n>.pre".
struct Waiting {
  std::string name;
  u16 num;
};

// The waiting versions in folder dir (a board path, "/" at its end or not). A name that
// only ends like one ("vm_usr.dec", an exporter's copy) is not among them.
std::vector<Waiting> waiting_in(const char* dir) {
  std::vector<Waiting> out;
  DIR* d = host_opendir(dir);
  if (d == nullptr) return out;
  while (dirent* e = host_readdir(d)) {
    const std::string name = e->d_name;
    for (const char* s : VM_PRE_NEXT_SUFFIX) {
      if (name.size() <= strlen(s) || !name.ends_with(s)) continue;
      const size_t cut = name.size() - strlen(s);
      char base[24];
      const unsigned long num = strtoul(name.c_str(), nullptr, 10);
      if (num >= 1 && num <= 0xFFFF && vsf_base_name(base, sizeof base, VSF_PRE, static_cast<u32>(num)) == 0 &&
          name.compare(0, cut, base) == 0)
        out.push_back({name, static_cast<u16>(num)});
    }
  }
  host_closedir(d);
  return out;
}

void drop(const char* next) {
  if (VmFileRemove(next) == 0) mt_printf("[VM_CRYPT] %s removed with the preamble it was made from\r\n", next);
}

}  // namespace

void vm_crypt_drop_waiting(const char* pre) {
  if (pre == nullptr) return;
  for (u8 m = 0; m <= 1; ++m) {
    char next[kTempMax];
    if (next_path(next, sizeof next, pre, m)) drop(next);
  }
}

void vm_crypt_drop_waiting_num(u16 num) {
  for (int id : VSF_USER_IDS) {
    char pre[VSF_PATH_MAX];
    if (vsf_path(pre, sizeof pre, VSF_PRE, id, num) == 0) vm_crypt_drop_waiting(pre);
  }
}

void vm_crypt_drop_waiting_in(const char* dir) {
  if (dir == nullptr) return;
  const size_t len = strlen(dir);
  const char* slash = len > 0 && dir[len - 1] == '/' ? "" : "/";
  for (const Waiting& w : waiting_in(dir)) {
    char next[kTempMax];
    const int n = snprintf(next, sizeof next, "%s%s%s", dir, slash, w.name.c_str());
    if (n > 0 && static_cast<size_t>(n) < sizeof next) drop(next);
  }
}

void vm_crypt_settle_preambles(void) {
  for (int id : VSF_USER_IDS) {
    for (const Waiting& w : waiting_in(vsf_nand_dir(id))) {
      // Message n's preamble, when its memo names it.
      char next[kTempMax], pre[VSF_PATH_MAX];
      if (vsf_part_file(next, sizeof next, id, w.name.c_str()) != 0 || vsf_path(pre, sizeof pre, VSF_PRE, id, w.num) != 0)
        continue;
      VsfMessage m;
      char memo[VSF_PATH_MAX] = {};
      const bool mine = vsf_open_message(VSF_SCAN_ALL, w.num, O_RDONLY, &m) && m.whole &&
                        vm_preamble_path(m.hdr, memo, sizeof memo) && strcmp(memo, pre) == 0;
      vsf_close_message(&m);
      if (mine) settle_preamble(pre, m.hdr.crypt, m.hdr.crypt_seed1);
      else VmFileRemove(next);  // of no message: a pass's left-over
    }
  }
}
