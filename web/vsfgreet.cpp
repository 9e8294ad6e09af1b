// Greetings and prompts from the browser; see vsfgreet.h.
//
// Three procedures are written once and given their targets and texts: the WAV copy (one
// greeting or prompt), the set unpacker and the set packer (system, user and
// directory-name greetings).
//
// Design: nothing that stands is lost to a bad upload or a power loss. Every greeting or
// prompt is copied into a temporary beside its target (the unfinished mark), synced and
// renamed over the target only when every voice byte arrived, so the stored file is old or
// new, whole, at every moment; copies of the name on other user partitions go only after
// that, and their folders are synced so that they stay gone. A sync or close that fails
// fails the upload. A single upload checks its WAV and the room first. A set is read whole
// (count, headers, names, data inside the file) before anything is written; its records
// then replace their greetings one by one, and a write that fails stops there, the failing
// record's greeting kept. The old greetings of a system type that the set does not bring
// go once the whole set is in.
//
// Threads: the web server thread or the FTP image thread, one transfer at a time (the
// download ownership of the upload code). Limits: pieces of 16384 bytes through one
// buffer, 10 us apart; set names under 100 bytes; greetings 1-202 of types 1-6, stations
// 1-2400; the station query is waited for at most 100 x 50 ms.
#include "web/vsfgreet.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/mtprint.h"
#include "voicemail/g711.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "voicemail/vsf.h"
#include "voicemail/vsfmem.h"
#include "platform/vmfile.h"
#include "web/mergefile.h"
#include "web/webcb.h"

#define VSF_TRACE(...)                    \
  do {                                    \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

namespace {

constexpr int kPiece = 16384;
constexpr int kSetNameMax = 99;   // a set record's name field holds 100 bytes with its NUL
constexpr u32 kCodecData = 19;
constexpr int kMaxSg = 202;
constexpr int kMaxStation = 2400;
constexpr int kStationPolls = 100;  // 50 ms apart: the link ends the query after 3 s
constexpr u32 kStationPoll = 50000;
constexpr const char* kHttpDir = "/home/http";
constexpr const char* kCodecName = "codec.info";
constexpr int LAW_A = 6;
constexpr int LAW_U = 7;

int board_law() { return g_nation == 0x1FFF ? LAW_U : LAW_A; }
const char* law_text(int law) { return law == LAW_U ? "u-law" : "a-law"; }

// Turns n bytes from one law into the other in place; the same law leaves them.
void convert(u8* buf, int n, int from, int to) {
  if (from == LAW_A && to == LAW_U) {
    for (int i = 0; i < n; ++i) buf[i] = ConvertAtoUlaw(buf[i]);
  } else if (from == LAW_U && to == LAW_A) {
    for (int i = 0; i < n; ++i) buf[i] = ConvertUtoAlaw(buf[i]);
  }
}

// ---- user partitions ------------------------------------------------------------------

// Free KB of the user partitions present, each (absent ones 0) and together.
VsfSpace user_free() { return vsf_user_space(VSF_SCAN_PRESENT); }

void log_user_free(const char* op, const char* path, long long length, const VsfSpace& u, bool trace) {
  if (trace && !tr3_Flag) return;
  mt_printf("[%s] %s_size=%d K, mem_free_size=%d K (nand21=%d K, nand22=%d K, nand31=%d K, nand32=%d K)\r\n", op, path, static_cast<int>(length / 1024), static_cast<int>(u.sum), u.kb[0], u.kb[1], u.kb[2], u.kb[3]);
}

bool exists(const char* path) { return host_access(path, F_OK) == 0; }

// ---- the WAV copy ---------------------------------------------------------------------

struct Wav {
  int fd = -1;
  int at = 0;       // offset of the first voice byte
  int size = 0;     // voice bytes the data chunk announces
  int tag = 0;      // 6 A-law, 7 mu-law
  off_t length = 0; // of the whole file
};

// Opens the upload and finds its voice: 1, 0 (it does not open) or 4 (not G.711 WAV).
int wav_open(const char* upload, Wav* w) {
  w->fd = MergeFileOpen(upload, O_RDONLY);
  if (w->fd < 0) {
    VSF_TRACE("FileOpenError[%s]\r\n", upload);
    return 0;
  }
  w->at = GetDataPoint(w->fd, &w->size, &w->tag);
  if (w->at < 0) {
    MergeFileClose(w->fd);
    w->fd = -1;
    return 4;
  }
  w->length = MergeFileSeek(w->fd, 0, SEEK_END);
  VSF_TRACE("FileOpenSuccess[%s]\r\n", upload);
  return 1;
}

void wav_close(Wav* w) {
  if (w->fd >= 0) MergeFileClose(w->fd);
  w->fd = -1;
}

// Copies the voice into target through its temporary, renamed over the target only when
// every byte was copied; convert(buf, n) turns each piece. 1, or 0 with the target as it
// was.
template <class Conv>
int wav_copy(Wav* w, const char* target, Conv convert_piece) {
  char tmp[192];
  const int out = merge_temp_path(tmp, sizeof tmp, target) ? MergeFileOpen(tmp, MERGE_OPEN_CREATE) : -1;
  if (out < 0) {
    wav_close(w);
    VSF_TRACE("dstFileOpenError[%s]\r\n", target);
    return 0;
  }
  VSF_TRACE("dstFileOpenSuccess[%s]\r\n", target);
  VSF_TRACE("iFileSize : %d, ulCkSize : %d \r\n", static_cast<int>(w->length), w->size);
  bool ok = w->size >= 0 && MergeFileSeek(w->fd, w->at, SEEK_SET) == w->at;
  std::unique_ptr<u8[]> buf(new u8[kPiece]);
  for (long long left = w->size; ok && left > 0;) {
    const int n = static_cast<int>(left < kPiece ? left : kPiece);
    // A file shorter than its data chunk says ends the copy: the greeting would be cut.
    if (MergeFileRead(w->fd, n, buf.get()) != n) {
      ok = false;
      break;
    }
    convert_piece(buf.get(), n);
    if (MergeFileWrite(out, n, buf.get()) != n) {
      ok = false;
      break;
    }
    left -= n;
    host_sleep_usec(10);
  }
  if (ok && host_fsync(out) != 0) ok = false;
  if (MergeFileClose(out) != 0) ok = false;
  wav_close(w);
  if (!ok) {
    MergeFileRemove(tmp);
    return 0;
  }
  return merge_put_in_place(tmp, target) == 0 ? 1 : 0;
}

// Greetings are stored in the board's law.
int copy_greeting(Wav* w, const char* target) {
  const int to = board_law();
  const int from = w->tag;
  return wav_copy(w, target, [from, to](u8* b, int n) { convert(b, n, from, to); });
}

bool plain_upload_name(const char* name) { return vsf_upload_name_ok(name, 63); }

// 1 to 8 digits before the first "."; the number text goes into a path as it stands.
bool number_text(const char* text, int* len) {
  *len = static_cast<int>(strcspn(text, "."));
  if (*len == 0 || *len > 8) return false;
  for (int i = 0; i < *len; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// ---- sets -----------------------------------------------------------------------------

// What differs between the three kinds of greeting set.
struct SetKind {
  const char* op;        // operation name in the texts
  const char* word;      // "SG", "CDN", "UG"
  const char* full;      // "System Greeting", "CDN", "User Greeting"
  int default_law;       // the set's law until a codec record says otherwise
  bool user;             // targets on the user partitions
  bool cdn;
};
constexpr SetKind kSgSet{"VSF_SystemGreetingUpProcess", "SG", "System Greeting", LAW_A, false, false};
constexpr SetKind kCdnSet{"VSF_CDN_UpProcess", "CDN", "CDN", LAW_U, true, true};
constexpr SetKind kUgSet{"VSF_UserGreetingUpProcess", "UG", "User Greeting", LAW_U, true, false};

struct SetRec {
  off_t data;      // offset of its data
  u32 length;      // bytes to store
  int law;         // the set's law at this record
  std::string name;
};

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]; }

bool read_at(int fd, off_t pos, void* buf, int n) {
  return MergeFileSeek(fd, pos, SEEK_SET) == pos && MergeFileRead(fd, n, buf) == n;
}

bool codec_is(const u8* data, const char* text) { return memcmp(data, text, 10) == 0; }

// Reads the whole set: false when any record is broken (nothing is then touched). A
// codec record's 19 bytes set the law of the records after it.
bool read_set(int fd, const SetKind& k, std::vector<SetRec>* out) {
  const off_t size = MergeFileSeek(fd, 0, SEEK_END);
  u8 head[6];
  if (size < 2 || !read_at(fd, 0, head, 2)) return false;
  const unsigned count = be16(head);
  int law = k.default_law;
  off_t pos = 2;
  for (unsigned i = 0; i < count; ++i) {
    if (pos + 6 > size || !read_at(fd, pos, head, 6)) return false;
    const u32 l = be16(head);
    if (l < 4 || l - 4 > kSetNameMax) return false;
    const u32 nlen = l - 4;
    char name[kSetNameMax + 1] = {};
    if (pos + 6 + static_cast<off_t>(nlen) > size || (nlen > 0 && !read_at(fd, pos + 6, name, static_cast<int>(nlen))))
      return false;
    if (strlen(name) != nlen || !vsf_upload_name_ok(name, kSetNameMax)) return false;
    SetRec r{pos + 6 + static_cast<off_t>(nlen), be32(head + 2), law, name};
    if (r.name == kCodecName) {
      r.length = kCodecData;
      u8 text[kCodecData];
      if (r.data + static_cast<off_t>(kCodecData) > size || !read_at(fd, r.data, text, kCodecData)) return false;
      if (k.user)
        law = codec_is(text, "CODEC_ALAW") ? LAW_A : LAW_U;
      else
        law = codec_is(text, "CODEC_ULAW") ? LAW_U : LAW_A;
      r.law = law;
    }
    if (r.data + static_cast<off_t>(r.length) > size) return false;
    pos = r.data + static_cast<off_t>(r.length);
    out->push_back(std::move(r));
  }
  return true;
}

// The path of a set record: the type's greeting, or on the user partition with the most
// room now (its id into *id). False when no partition has room.
bool set_target(const SetKind& k, int type, const std::string& name, char* out, size_t size, int* id) {
  *id = NAND_SYS;
  if (!k.user) return vsf_sg_set_file(out, size, type, name.c_str()) == 0;
  *id = vsf_new_user_path(name.c_str(), out, size);
  return *id != NAND_NONE;
}

// Stores one record through its temporary, renamed over the target when whole; false with
// the target as it was.
bool store_record(int fd, const SetKind& k, const SetRec& r, const char* target, u8* buf) {
  char temp[224];
  const int out = merge_temp_path(temp, sizeof temp, target) ? MergeFileOpen(temp, MERGE_OPEN_CREATE) : -1;
  if (out < 0) {
    MergeFile_printf(" VSF %s  %s open error from merge file \r\n", k.word, target);
    return false;
  }
  const int to = board_law();
  // Codec and version records are texts; a user set converts every greeting.
  const bool text = r.name == kCodecName || (!k.user && r.name == "prompt.ver");
  bool ok = MergeFileSeek(fd, r.data, SEEK_SET) == r.data;
  for (u32 left = r.length; ok && left > 0;) {
    const int n = static_cast<int>(left < static_cast<u32>(kPiece) ? left : kPiece);
    ok = MergeFileRead(fd, n, buf) == n;
    if (!ok) break;
    if (!text) convert(buf, n, r.law, to);
    ok = MergeFileWrite(out, n, buf) == n;
    left -= static_cast<u32>(n);
  }
  if (ok && host_fsync(out) != 0) ok = false;
  if (MergeFileClose(out) != 0) ok = false;
  if (!ok) MergeFileRemove(temp);
  // The folder is synced once the set is in: a rename lost with it leaves the old greeting.
  if (ok && MergeFileRename(temp, target) != 0) {
    MergeFileRemove(temp);
    ok = false;
  }
  if (!ok) MergeFile_printf(" VSF %s %s is not extracted from merge file \r\n", k.word, target);
  return ok;
}

// Whether a user partition other than keep holds a file of the name.
bool copy_elsewhere(const char* name, int keep) {
  int ids[VSF_USER_PARTS];
  const int n = vsf_scan_ids(VSF_SCAN_WEB, ids);
  for (int i = 0; i < n; ++i) {
    char path[128];
    if (ids[i] != keep && vsf_part_file(path, sizeof path, ids[i], name) == 0 && exists(path)) return true;
  }
  return false;
}

// The greetings 1-202 of a system type that the set did not bring; the number removed.
int remove_sg_not_in(int type, const std::vector<std::string>& written) {
  int removed = 0;
  for (int n = 1; n <= kMaxSg; ++n) {
    char path[48];
    if (vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, static_cast<u32>(n), static_cast<u8>(type)) != 0 || !exists(path)) continue;
    bool kept = false;
    for (const std::string& w : written) kept = kept || w == path;
    if (kept) continue;
    mt_printf(" remove [%s]\r\n", path);
    if (MergeFileRemove(path) == 0) ++removed;
  }
  return removed;
}

int unpack_set(const SetKind& k, int type, const char* path) {
  if (k.user) {
    MergeFile_printf("[%s] VSF has default codec(0x%x) : %s \r\n", k.op, board_law(), law_text(board_law()));
    if (path == nullptr) return 0;
  } else {
    MergeFile_printf(" VSF_SystemGreetingUpProcess - VSF has default codec(0x%x) : %s \r\n", board_law(), law_text(board_law()));
    if (path == nullptr) {
      check_sg_lang_type(type);
      return 0;
    }
  }
  int result = 1;
  const int fd = MergeFileOpen(path, O_RDONLY);
  std::vector<SetRec> recs;
  if (fd < 0) {
    result = 0;
  } else if (k.user) {
    const off_t length = MergeFileSeek(fd, 0, SEEK_END);
    const VsfSpace u = user_free();
    log_user_free(k.op, path, length, u, false);
    if (u.sum <= length / 1024) result = 0;
  }
  if (result == 1) {
    u8 count[2];
    if (!read_at(fd, 0, count, 2)) {
      MergeFile_printf(" VSF %s File %s V File Num Read error!\r\n", k.full, path);
      result = 0;
    } else if (!read_set(fd, k, &recs)) {
      MergeFile_printf(" VSF %s File %s refused\r\n", k.full, path);
      result = 0;
    }
  }
  // The set is sound: each record replaces its greeting in one step, and a station's
  // copies on the other partitions go once the new one is in place.
  std::unique_ptr<u8[]> buf(new u8[kPiece]);
  std::vector<std::string> written;
  std::vector<int> dirs;  // the partitions written to or removed from, synced at the end
  if (k.user) {
    // A copy removed from another partition must stay removed: every partition is synced.
    int ids[VSF_USER_PARTS];
    dirs.assign(ids, ids + vsf_scan_ids(VSF_SCAN_WEB, ids));
  }
  for (size_t i = 0; result == 1 && i < recs.size(); ++i) {
    const SetRec& r = recs[i];
    if (r.name == kCodecName) {
      if (k.user)
        MergeFile_printf(k.cdn ? "[%s] [%s] has codec(0x%x) : %s \r\n" : "[%s] [%s]  has codec(0x%x) : %s \r\n", k.op, path,
                         r.law, law_text(r.law));
      else
        MergeFile_printf(" VSF_SystemGreetingUpProcess [%s] has codec(0x%x) : %s \r\n", path, r.law, law_text(r.law));
    }
    char target[192];
    int id = NAND_NONE;
    if (!set_target(k, type, r.name, target, sizeof target, &id)) {
      MergeFile_printf(" VSF %s  %s open error from merge file \r\n", k.word, r.name.c_str());
      result = 0;
      break;
    }
    const bool had = exists(target);
    if (!store_record(fd, k, r, target, buf.get())) {
      result = 0;
      break;
    }
    written.emplace_back(target);
    bool seen = false;
    for (int d : dirs) seen = seen || d == id;
    if (!seen) dirs.push_back(id);
    if (k.user && r.name != kCodecName) {
      // The new name lasts before a copy on another partition goes: partitions are file
      // systems of their own, with no order between them.
      if (copy_elsewhere(r.name.c_str(), id) && VmFileSyncDir(vsf_nand_dir(id)) != 0) {
        result = 0;  // the other copy stays: it may be the only one that lasts
        break;
      }
      const int removed = (had ? 1 : 0) + (k.cdn ? remove_cdn_greeting(r.name.c_str(), id) : remove_user_greeting(r.name.c_str(), id));
      MergeFile_printf(k.cdn ? "[%s] old cdn message removed (%d) \r\n" : "[%s] old ug message removed (%d) \r\n", k.op, removed);
    }
    if (r.name != kCodecName) MergeFile_printf(" VSF %s %s is extracted from merge file \r\n", k.word, target);
    host_sleep_usec(2);
  }
  for (int d : dirs)
    if (VmFileSyncDir(vsf_nand_dir(d)) != 0) result = 0;
  if (result == 1 && !k.user) {
    remove_sg_not_in(type, written);
    if (VmFileSyncDir(VSF_SG_DIR) != 0) result = 0;
  }
  if (result == 1) MergeFile_printf(k.user ? " VSF %s File Extract Success!\r\n" : " VSF %s  File Extract Success!\r\n", k.full);
  if (fd >= 0) MergeFileClose(fd);
  MergeFileRemove(path);
  if (!k.user) check_sg_lang_type(type);
  return result;
}

// ---- packing --------------------------------------------------------------------------

struct SetEntry {
  std::string dir, file, set_name;
};

void put_be16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
void put_be32(u8* p, u32 v) {
  put_be16(p, v >> 16);
  put_be16(p + 2, v);
}

// Writes the entries as a set at path; 1, or 0 with the set file removed.
int pack_set(const char* word, const char* full, const std::vector<SetEntry>& list, const char* path) {
  const int out = MergeFileOpen(path, MERGE_OPEN_CREATE);
  if (out < 0) {
    MergeFile_printf(" VSF %s Dnld  open Target file [%s] error \r\n", word, path);
    return 0;
  }
  const bool sg = strcmp(word, "SG") == 0;
  int result = 1;
  u8 head[6];
  put_be16(head, static_cast<u32>(list.size()));
  if (MergeFileWrite(out, 2, head) != 2) {
    MergeFile_printf(" VSF %s Dnld write Target file [%s] error - 1 \r\n", word, path);
    result = 0;
  }
  std::unique_ptr<u8[]> buf(new u8[kPiece]);
  for (const SetEntry& e : list) {
    if (result != 1) break;
    const int nlen = static_cast<int>(e.set_name.size());
    if (e.file == kCodecName) {
      put_be16(head, 14);
      put_be32(head + 2, kCodecData);
      const char* codec = board_law() == LAW_U ? "CODEC_ULAW_RESERVED" : "CODEC_ALAW_RESERVED";
      int step = 0;
      if (MergeFileWrite(out, 2, head) != 2) step = 1;
      else if (MergeFileWrite(out, 4, head + 2) != 4) step = 2;
      else if (MergeFileWrite(out, 10, kCodecName) != 10) step = 3;
      if (step != 0) {
        if (sg) MergeFile_printf(" VSF SG Dnld : Write Codec Header %d error to [%s] \r\n", step, kCodecName);
        else MergeFile_printf(" VSF %s Dnld : Write Codec Header %d to [%s] \r\n", word, step, kCodecName);
        result = 0;
      } else if (MergeFileWrite(out, static_cast<int>(kCodecData), codec) == static_cast<int>(kCodecData)) {
        MergeFile_printf(" VSF %s Dnld : CODEC INFO TO %s [%s], write-%d success \r\n", word,
                         board_law() == LAW_U ? "U_LAW" : "A_LAW", kCodecName, static_cast<int>(kCodecData));
      } else {
        result = 0;
      }
    } else {
      const std::string src = e.dir + "/" + e.file;
      const char* p = src.c_str();
      const int in = MergeFileOpen(p, O_RDONLY);
      if (in < 0) {
        MergeFile_printf(" VSF %s Dnld  open file [%s] error \r\n", word, p);
        result = 0;
        break;
      }
      const off_t size = MergeFileSeek(in, 0, SEEK_END);
      MergeFileSeek(in, 0, SEEK_SET);
      put_be16(head, static_cast<u32>(nlen + 4));
      put_be32(head + 2, static_cast<u32>(size));
      int step = 0;
      if (MergeFileWrite(out, 2, head) != 2) step = 1;
      else if (MergeFileWrite(out, 4, head + 2) != 4) step = 2;
      else if (MergeFileWrite(out, nlen, e.set_name.data()) != nlen) step = 3;
      if (step != 0) {
        MergeFile_printf(" VSF %s Dnld  merge file [%s] error - %d \r\n", word, p, step);
        result = 0;
      }
      for (off_t left = size; result == 1 && left > 0;) {
        const int n = static_cast<int>(left < kPiece ? left : kPiece);
        if (MergeFileRead(in, n, buf.get()) != n) {
          result = 0;
          break;
        }
        const int w = MergeFileWrite(out, n, buf.get());
        if (w != n) {
          MergeFile_printf(" VSF %s Dnld  merge file [%s] error - 5, %d, %d \r\n", word, p, n, w);
          result = 0;
          break;
        }
        left -= n;
        if (tr3_Flag) MergeFile_printf(" VSF %s Dnld  merge file [%s], %d, %d \r\n", word, p, n, static_cast<int>(left));
        host_sleep_usec(10);
      }
      if (result == 1) MergeFile_printf(" VSF %s Dnld  merge file [%s], write-%d success \r\n", word, p, static_cast<int>(size));
      MergeFileClose(in);
    }
    host_sleep_usec(2);
  }
  if (MergeFileClose(out) != 0) result = 0;
  const int count = static_cast<int>(list.size());
  if (result == 1) {
    MergeFile_printf(sg ? "VSF Sytem Greeting Dnld write Target file [%s] filenum [%d] success !\r\n"
                        : strcmp(word, "CDN") == 0 ? "VSF CDN Dnld write Target file [%s] filenum [%d] success !\r\n"
                                                   : "VSF User Greeting Dnld write Target file [%s] filenum [%d] success !\r\n",
                     path, count);
  } else {
    MergeFile_printf("VSF %s Dnld write Target file [%s] filenum [%d fail !\r\n", full, path, count);
    MergeFileRemove(path);
  }
  return result;
}

// The user-partition set of a download: codec entry, then each name in number order from
// the first partition that holds it.
int user_download(bool cdn, const char* name) {
  const char* op = cdn ? "VSF_CDN_DlProcess" : "VSF_UserGreetingDlProcess";
  const char* word = cdn ? "CDN" : "UG";
  MergeFile_printf("[%s] pchFilename=[%s]\r\n", op, name ? name : "");
  if (name == nullptr || strcmp(name, cdn ? "CDN.rom" : "UG.rom") != 0) return 0;
  char path[64];
  snprintf(path, sizeof path, "%s/%s", kHttpDir, name);
  MergeFile_printf("pchFilename : [%s] \r\n", path);
  if ((cdn ? sorn_count_cdn_msgs() : sorn_count_ug_msgs()) <= 0) return 0;
  const long long room = SORN_DiskFreeSize(kHttpDir);
  const long long total = cdn ? sorn_calculate_cdn_total_filesize() : sorn_calculate_ug_total_filesize();
  MergeFile_printf(cdn ? "--- *.cdn : iTotalSgSize [%d K], Http_space[%d K]\r\n" : "--- *.ug* : iTotalSgSize [%d K], H[%d K]\r\n",
                   static_cast<int>(total / 1024), static_cast<int>(room));
  if (total / 1024 >= room) return 0;
  std::vector<SetEntry> list;
  const char* first = vsf_nand_dir(NAND_21);
  list.push_back({first, kCodecName, kCodecName});
  MergeFile_printf(" VSF %s Dnld Add CODEC_INFO [%s, %s, %s] \r\n", word, first, kCodecName, kCodecName);
  for (int n = 1; n <= kMaxStation; ++n) {
    for (u8 g : {0, 2, 3, 4}) {
      if (cdn && g != 0) break;
      char file[24], src[64];
      vsf_base_name(file, sizeof file, cdn ? VSF_CDN : VSF_UG, static_cast<u32>(n), g);
      const int id = vsf_find_name(VSF_SCAN_PRESENT, file, src, sizeof src);
      if (id == NAND_NONE) continue;
      const char* dir = vsf_nand_dir(id);
      list.push_back({dir, file, file});
      if (!cdn || id == NAND_21)
        MergeFile_printf(" VSF %s Dnld Add list [%s/%s] \r\n", word, dir, file);
      else
        MergeFile_printf(" VSF CDN Dnld  Add file [%s/%s] \r\n", dir, file);
    }
  }
  MergeFile_printf(cdn ? "--- *.cdn : File counted = %d\r\n" : "--- *.ug* : File counted = %d\r\n", static_cast<int>(list.size()));
  return pack_set(word, cdn ? "CDN" : "User Greeting", list, path);
}

}  // namespace

// ---- names ----------------------------------------------------------------------------

int vexil_stricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || a[0] == 0 || b[0] == 0 || strlen(a) != strlen(b)) return -1;
  for (size_t i = 0; a[i] != 0; ++i) {
    const int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return -1;
  }
  return 0;
}

bool vsf_upload_name_ok(const char* name, unsigned max_len) {
  if (name == nullptr) return false;
  const size_t len = strlen(name);
  if (!merge_plain_name(name, len, max_len)) return false;
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) return false;
  return true;
}

int get_logicalnumber_check(char* digitsOut, const char* fileName) {
  if (fileName == nullptr) return -1;
  const size_t len = strlen(fileName);
  if (len <= 4) return -1;
  const size_t sep = strcspn(fileName, "._");
  if (sep == len || sep == 0) return -1;
  for (size_t i = 0; i < sep; ++i)
    if (fileName[i] < '0' || fileName[i] > '9') return -1;
  if (vexil_stricmp(fileName + len - 3, "wav") != 0) return -1;
  if (sep > 9) return -1;  // the caller's field holds 9 digits
  int v = 0;
  for (size_t i = 0; i < sep; ++i) {
    digitsOut[i] = fileName[i];
    v = v * 10 + (fileName[i] - '0');
  }
  return v;
}

// ---- system greetings -----------------------------------------------------------------

int VSF_IndSgMsgProcess(int subType, const char* fileName, const char* uploadPath) {
  if (fileName == nullptr || subType < 41 || subType > 46) return 0;
  const int type = subType - 40;
  VSF_TRACE("iTypeValue[%d], pcFileName[%s], pcUpgradeFileName[%s]\r\n", subType, fileName, uploadPath ? uploadPath : "");
  int result;
  const char* num = fileName[0] != 0 && fileName[1] == '_' ? fileName + 2 : fileName;
  int n = 0;
  if (!plain_upload_name(fileName) || !number_text(num, &n)) {
    result = -1;
  } else {
    char number[16], target[128];
    snprintf(number, sizeof number, "%.*s", n, num);
    Wav w;
    result = uploadPath == nullptr ? 0 : wav_open(uploadPath, &w);
    if (result == 1 && vsf_stem_path(target, sizeof target, VSF_SYS, NAND_SYS, number, static_cast<u8>(type)) != 0) {
      wav_close(&w);
      result = 0;
    }
    if (result == 1) result = copy_greeting(&w, target);
  }
  check_sg_lang_type(type);
  return result;
}

int VSF_SystemGreetingUpProcess(int subType, const char* setPath) {
  if (subType < 31 || subType > 36) return 0;
  return unpack_set(kSgSet, subType - 30, setPath);
}

int VSF_SystemGreetingDlProcess(const char* name) {
  int type = 0;
  for (int t = 1; t <= 6; ++t) {
    char want[24];
    snprintf(want, sizeof want, "SGTYPE%d.rom", t);
    if (name != nullptr && strcmp(name, want) == 0) type = t;
  }
  if (type == 0) return 0;
  char path[64];
  snprintf(path, sizeof path, "%s/%s", kHttpDir, name);
  MergeFile_printf("pchFilename : %s, langType : %d \r\n", path, type);
  if (sorn_count_sg_msgs(type) <= 0) return 2;
  const long long room = static_cast<long long>(SORN_DiskFreeSize(kHttpDir)) * 1024;
  const long long total = sorn_calculate_sg_total_filesize(type);
  MergeFile_printf("iTotalSgSize [%d], H[%lld]\r\n", static_cast<int>(total), room);
  if (total >= room) return 3;
  std::vector<SetEntry> list;
  list.push_back({VSF_SG_DIR, kCodecName, kCodecName});
  MergeFile_printf(" VSF SG Dnld Add CODEC_INFO [%s/%s, %s] \r\n", VSF_SG_DIR, kCodecName, kCodecName);
  for (int n = 1; n <= kMaxSg; ++n) {
    char file[24], src[64], set_name[16];
    vsf_base_name(file, sizeof file, VSF_SYS, static_cast<u32>(n), static_cast<u8>(type));
    vsf_part_file(src, sizeof src, NAND_SYS, file);
    if (!exists(src)) continue;
    // A set names its greetings by number alone; unpacking puts the type in front again.
    snprintf(set_name, sizeof set_name, "%d.sys", n);
    list.push_back({VSF_SG_DIR, file, set_name});
    MergeFile_printf(" VSF SG Dnld  Add file [%s/%s] \r\n", VSF_SG_DIR, file);
  }
  return pack_set("SG", "System Greeting", list, path);
}

// ---- user and directory-name greetings ------------------------------------------------

int VSF_UserGreetingIndUpProcess(int subType, const char* fileName, const char* uploadPath) {
  constexpr const char* kOp = "VSF_UserGreetingIndUpProcess";
  int result = 1;
  char digits[10] = {};
  int logical = 0;
  Wav w;
  VsfSpace room{};
  if (fileName == nullptr || subType < 155 || subType > 158) {
    result = 0;
  } else if (!plain_upload_name(fileName)) {
    result = -1;
  } else if ((logical = get_logicalnumber_check(digits, fileName)) <= 0) {
    result = 0;
  } else {
    // The file and the room are checked before the main control module is asked.
    VSF_TRACE("iTypeValue[%d], pcFileName[%s], pcUpgradeFileName[%s]\r\n", subType, fileName, uploadPath ? uploadPath : "");
    result = uploadPath == nullptr ? 0 : wav_open(uploadPath, &w);
    if (result == 1) {
      room = user_free();
      log_user_free(kOp, uploadPath, w.length, room, true);
      if (room.sum <= w.length / 1024) {
        VSF_TRACE("Free disk check failed: dsize[%d], iFileSize[%d]\r\n", static_cast<int>(room.sum), static_cast<int>(w.length));
        result = 0;
      }
    }
  }
  const int dir = result == 1 ? find_highestfreenand() : NAND_NONE;
  if (result == 1 && dir == NAND_NONE) result = 0;  // user memory full
  int phys = 0;
  if (result == 1) {
    // The wait is armed before the query goes out: an answer that comes at once is kept.
    vm_SetCountIndUG();
    vm_SendLogicalNumber(digits);
    VSF_TRACE("IND_UG : LogicalNum = %d, %s\r\n", logical, digits);
    // Bounded of its own: a main loop that no longer ends the query must not hold the
    // web server for ever.
    for (int i = 0; i < kStationPolls && vm_GetStatusIndUg(); ++i) host_sleep_usec(kStationPoll);
    phys = vm_GetPhysicalNumber();
    VSF_TRACE("IND_UG : LogicalNum = %d, PhysicalNum = %d \r\n", logical, phys);
    if (phys <= 0) result = 0;
  }
  if (result == 1) {
    char file[24], target[64];
    vsf_base_name(file, sizeof file, VSF_UG, static_cast<u32>(phys), static_cast<u8>(subType == 155 ? 0 : subType - 154));
    vsf_part_file(target, sizeof target, dir, file);
    result = copy_greeting(&w, target);
    if (result == 1) {
      // Only now do the station's older copies on the other partitions go.
      int ids[VSF_USER_PARTS];
      const int np = vsf_scan_ids(VSF_SCAN_PRESENT, ids);
      int removed = 0;
      for (int i = 0; i < np; ++i) {
        if (ids[i] == dir) continue;
        char old[64];
        vsf_part_file(old, sizeof old, ids[i], file);
        if (!exists(old) || remove_file(old) != 1) continue;
        ++removed;
        // Unsynced, a power loss would bring the older copy back beside the new one.
        if (VmFileSyncDir(vsf_nand_dir(ids[i])) != 0) result = 0;
      }
      MergeFile_printf("[%s] old ug message removed (%d) \r\n", kOp, removed);
    }
  }
  wav_close(&w);
  if (uploadPath != nullptr && exists(uploadPath)) MergeFileRemove(uploadPath);
  return result;
}

int VSF_CDN_UpProcess(int, const char* setPath) { return unpack_set(kCdnSet, 0, setPath); }
int VSF_UserGreetingUpProcess(int, const char* setPath) { return unpack_set(kUgSet, 0, setPath); }
int VSF_CDN_DlProcess(const char* name) { return user_download(true, name); }
int VSF_UserGreetingDlProcess(const char* name) { return user_download(false, name); }

// ---- prompts --------------------------------------------------------------------------

int VSF_IndPptMsgProcess(int subType, const char* fileName, const char* uploadPath) {
  if (fileName == nullptr || subType < 11 || subType > 16) return 0;
  const int slot = subType - 10;
  VSF_TRACE("iTypeValue[%d], pcFileName[%s], pcUpgradeFileName[%s]\r\n", subType, fileName, uploadPath ? uploadPath : "");
  int n = 0;
  if (!plain_upload_name(fileName) || !number_text(fileName, &n)) return -1;
  Wav w;
  const int opened = uploadPath == nullptr ? 0 : wav_open(uploadPath, &w);
  if (opened != 1) return opened;
  char number[16], target[128];
  snprintf(number, sizeof number, "%.*s", n, fileName);
  if (vsf_stem_path(target, sizeof target, VSF_PPT, NAND_NONE, number, static_cast<u8>(slot)) != 0) {
    wav_close(&w);
    return 0;
  }
  const int tag = w.tag;
  const int slot_law = (g_ppt_pcm_type[slot - 1] & 1) ? LAW_A : LAW_U;
  if (g_oSystem != 9) {
    // Other systems store every prompt in A-law, whatever the slot says.
    return wav_copy(&w, target, [tag](u8* b, int len) { convert(b, len, tag, LAW_A); });
  }
  return wav_copy(&w, target, [tag, slot_law](u8* b, int len) {
    const char* file_law = tag == LAW_U ? "u-law" : "A-law";
    const char* ppt_law = slot_law == LAW_A ? "A-law" : "u-law";
    VSF_TRACE("--- file_format(%d,%s) ppt_format: %s\r\n", tag, file_law, ppt_law);
    if (tag == slot_law) return;
    convert(b, len, tag, slot_law);
    VSF_TRACE(tag == LAW_U ? "---[u-->A convert] file_format(%d,%s) ppt_format: %s\r\n"
                           : "---[A-->u convert] file_format(%d,%s) ppt_format: %s\r\n",
              tag, file_law, ppt_law);
  });
}
