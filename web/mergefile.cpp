// File sets, the WAV chunk walk and the transfer file wrappers; see mergefile.h.
#include "web/mergefile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "prompts/pptstore.h"
#include "voicemail/vmstore.h"

namespace {

constexpr int kPiece = 16384;      // copy piece
constexpr int kNameMax = 255;      // file names in a set
constexpr u32 kClosingData = 200;  // data of "zHtmlEnd.dat" and "prompt.ver"
constexpr u32 kCodecData = 19;     // data of "codec.info"

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]; }
u32 le32(const u8* p) { return static_cast<u32>(p[3]) << 24 | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[1]) << 8 | p[0]; }
u16 le16(const u8* p) { return static_cast<u16>(p[1] << 8 | p[0]); }

void put_be16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
void put_be32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

// Exactly n bytes at pos, or false.
bool read_at(int fd, off_t pos, void* buf, int n) {
  if (MergeFileSeek(fd, pos, SEEK_SET) != pos) return false;
  return MergeFileRead(fd, n, buf) == n;
}

// One record of a set as checked before anything is written.
struct SetRecord {
  off_t data;   // offset of its data
  u32 length;   // data bytes to copy
  std::string name;
};

enum SetKind { SET_WEB, SET_PROMPT };

// Walks the whole set; false when it is broken anywhere (nothing is then written).
bool check_set(int fd, SetKind kind, std::vector<SetRecord>& out) {
  const off_t size = MergeFileSeek(fd, 0, SEEK_END);
  u8 head[6];
  if (size < 2 || !read_at(fd, 0, head, 2)) return false;
  const unsigned count = be16(head);
  off_t pos = 2;
  for (unsigned i = 0; i < count; ++i) {
    if (pos + 6 > size || !read_at(fd, pos, head, 6)) return false;
    const u32 l = be16(head);
    if (l < 5 || l > kNameMax + 4) return false;
    const u32 nlen = l - 4;
    if (pos + 6 + static_cast<off_t>(nlen) > size) return false;
    char name[kNameMax + 1];
    if (!read_at(fd, pos + 6, name, static_cast<int>(nlen))) return false;
    name[nlen] = 0;
    if (!merge_plain_name(name, nlen, kNameMax) || strlen(name) != nlen) return false;
    SetRecord r{pos + 6 + static_cast<off_t>(nlen), be32(head + 2), name};
    const bool closing = kind == SET_WEB ? r.name == "zHtmlEnd.dat" : r.name == "prompt.ver";
    if (closing) {
      r.length = kClosingData;
      // The writer's closing record holds fewer bytes: taken only as the file's last.
      if (r.data + static_cast<off_t>(r.length) > size) r.length = static_cast<u32>(size - r.data);
    } else if (kind == SET_PROMPT && r.name == "codec.info") {
      r.length = kCodecData;
    }
    if (r.data + static_cast<off_t>(r.length) > size) return false;
    pos = r.data + static_cast<off_t>(r.length);
    out.push_back(std::move(r));
    if (closing) break;
  }
  return true;
}

// Copies one record's data into a new file; false after removing a partial output.
bool extract(int in, const SetRecord& r, const char* path, bool sync) {
  const int fd = MergeFileOpen(path, MERGE_OPEN_CREATE);
  if (fd < 0) return false;
  std::unique_ptr<u8[]> buf(new u8[kPiece]);
  bool ok = MergeFileSeek(in, r.data, SEEK_SET) == r.data;
  for (u32 left = r.length; ok && left > 0;) {
    const int n = static_cast<int>(left < static_cast<u32>(kPiece) ? left : kPiece);
    ok = MergeFileRead(in, n, buf.get()) == n && MergeFileWrite(fd, n, buf.get()) == n;
    left -= static_cast<u32>(n);
  }
  if (ok && sync) ok = host_fsync(fd) == 0;
  ok = MergeFileClose(fd) == 0 && ok;
  if (!ok) MergeFileRemove(path);
  return ok;
}

}  // namespace

bool merge_plain_name(const char* name, size_t len, size_t max_len) {
  if (name == nullptr || len == 0 || len > max_len) return false;
  if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) return false;
  for (size_t i = 0; i < len; ++i)
    if (name[i] == '/' || name[i] == '\\' || name[i] == 0) return false;
  // Kept for unfinished uploads: start-up removes such files.
  return !merge_unfinished_name(name, len);
}

bool merge_unfinished_name(const char* name, size_t len) {
  return name != nullptr && len >= MERGE_UNFINISHED_LEN &&
         memcmp(name + len - MERGE_UNFINISHED_LEN, MERGE_UNFINISHED_SUFFIX, MERGE_UNFINISHED_LEN) == 0;
}

int MergeFileRemoveUnfinished(const char* dir) {
  std::vector<std::string> names;
  if (DIR* d = host_opendir(dir)) {
    // Only the mark that no stored name can carry: any other ending may be a stored file.
    while (dirent* e = host_readdir(d))
      if (merge_unfinished_name(e->d_name, strlen(e->d_name))) names.emplace_back(e->d_name);
    host_closedir(d);
  }
  int removed = 0;
  for (const std::string& n : names) {
    const std::string path = std::string(dir) + "/" + n;
    struct stat st;
    if (host_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (MergeFileRemove(path.c_str()) == 0) {
      mt_printf("removed unfinished file [%s]\r\n", path.c_str());
      ++removed;
    }
  }
  return removed;
}

bool merge_temp_path(char* out, size_t size, const char* path) {
  const int n = snprintf(out, size, "%s%s", path, MERGE_UNFINISHED_SUFFIX);
  return n > 0 && static_cast<size_t>(n) < size;
}

int merge_sync_dir_of(const char* path) { return VmFileSyncDirOf(path); }

int merge_put_in_place(const char* temp, const char* path) {
  // An existing file trades places with its temporary, so that a folder sync that fails
  // can trade them back; a new name is removed again. A file system that cannot trade
  // renames over the old file, which such a failure leaves replaced.
  struct stat st;
  const bool was_there = host_lstat(path, &st) == 0;
  const bool traded = was_there && host_rename_exchange(temp, path) == 0;
  if (!traded && MergeFileRename(temp, path) != 0) {
    MergeFileRemove(temp);
    return -1;
  }
  if (merge_sync_dir_of(path) != 0) {
    MergeFile_printf(" MergeFileSync error [%d] [%s]!\r\n", errno, path);
    if (traded) {
      host_rename_exchange(temp, path);  // the old file back; the temporary holds the new
      MergeFileRemove(temp);
    } else if (!was_there) {
      MergeFileRemove(path);
    }
    return -1;
  }
  if (traded) MergeFileRemove(temp);  // the old file
  return 0;
}

int merge_remove_tree(const char* dir) { return VmFileRemoveTree(dir, 4); }

// ---- wrappers ------------------------------------------------------------------------

int MergeFileOpen(const char* path, int flags) {
  if (path == nullptr) return -1;
  if (flags == MERGE_OPEN_CREATE) {
    const int old = host_open(path, O_RDWR);
    if (old >= 0) {
      host_close(old);
      host_unlink(path);
    }
  }
  int fd = host_open(path, flags, 0777);
  if (fd < 0) {
    host_chmod(path, 0777);
    fd = host_open(path, flags, 0777);
  }
  if (fd >= 0) host_fchmod(fd, 0777);
  return fd;
}

int MergeFileRead(int fd, int len, void* buf) {
  ssize_t n = host_read(fd, buf, static_cast<size_t>(len));
  for (int retry = 0; n < 0 && retry < 50; ++retry) {
    MergeFile_printf("DeMerge:: MergeFileRead - Read Error \r\n");
    host_sleep_usec(2);
    n = host_read(fd, buf, static_cast<size_t>(len));
  }
  return static_cast<int>(n);
}

int MergeFileWrite(int fd, int len, const void* buf) {
  const u8* p = static_cast<const u8*>(buf);
  int done = 0;
  ssize_t last = -1;
  for (int call = 0; call < 51 && done < len; ++call) {
    last = host_write(fd, p + done, static_cast<size_t>(len - done));
    if (last > 0) {
      done += static_cast<int>(last);
    } else {
      host_sleep_usec(2);
    }
  }
  if (done == len) return len;
  return last < 0 ? static_cast<int>(last) : -1;
}

off_t MergeFileSeek(int fd, off_t offset, int whence) { return host_lseek(fd, offset, whence); }
int MergeFileClose(int fd) { return host_close(fd); }

int MergeFileRemove(const char* path) {
  host_chmod(path, 0777);
  const int rc = host_unlink(path);
  if (rc != 0) MergeFile_printf(" MergeFileRemove error [%d]!\r\n", errno);
  return rc;
}

int MergeFileRename(const char* from, const char* to) {
  host_chmod(from, 0777);
  const int rc = host_rename(from, to);
  if (rc != 0) MergeFile_printf(" MergeFileRename error [%d]!\r\n", errno);
  return rc;
}

int MergeFileCopy(const char* src, const char* dst, int remove_src) {
  const int in = host_open(src, O_RDONLY);
  if (in < 0) return 0;
  const off_t size = host_lseek(in, 0, SEEK_END);
  host_lseek(in, 0, SEEK_SET);
  const int out = MergeFileOpen(dst, MERGE_OPEN_CREATE);
  if (out < 0) {
    host_close(in);
    return 0;
  }
  std::unique_ptr<u8[]> buf(new u8[kPiece]);
  off_t copied = 0;
  // A read that yields nothing is tried again, but only until the piece counter passes 200.
  for (int piece = 0; copied < size && piece <= 200 + size / kPiece; ++piece) {
    const int n = MergeFileRead(in, kPiece, buf.get());
    if (n <= 0) {
      host_sleep_usec(10);
      continue;
    }
    if (MergeFileWrite(out, n, buf.get()) != n) break;
    copied += n;
    if (piece % 200 == 199 && host_fsync(out) != 0) break;
  }
  // The copy lasts before the caller puts it anywhere; a sync or close that fails is a
  // copy that failed.
  bool ok = copied == size && host_fsync(out) == 0;
  ok = host_close(out) == 0 && ok;
  host_close(in);
  if (!ok) return 0;
  if (remove_src == 1) MergeFileRemove(src);
  return 1;
}

int MergeFile_printf(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n <= 0) return 0;
  return mt_printf("%s", text);
}

u64 MergeGetDirFreeSize(const char* dir) {
  if (dir == nullptr) return 0;
  DIR* d = host_opendir(dir);
  if (d == nullptr) return 0;
  host_closedir(d);
  struct statfs st;
  if (host_statfs(dir, &st) != 0) return 0;
  return static_cast<u64>(st.f_bavail) * static_cast<u64>(st.f_bsize);
}

// ---- readers -------------------------------------------------------------------------

// Each page is written whole under a temporary name, synced, and renamed over the old
// one: a power loss at any moment leaves every page whole, old or new, and at worst a
// temporary, which start-up sweeps with the other unfinished files. The temporary is the
// page's name with MERGE_UNFINISHED_SUFFIX, or a fixed one for a name too long to carry it.
int _HttpCommonHtmlProcess(const char* set_path) {
  const int fd = MergeFileOpen(set_path, O_RDONLY);
  if (fd < 0) return 0;
  std::vector<SetRecord> recs;
  int result = check_set(fd, SET_WEB, recs) ? 1 : 0;
  if (result == 0) MergeFile_printf("DeMerge:: web page set %s refused\r\n", set_path);
  constexpr const char* kDir = "/home/http";
  for (size_t i = 0; result == 1 && i < recs.size(); ++i) {
    char path[300], temp[320];
    snprintf(path, sizeof path, "%s/%s", kDir, recs[i].name.c_str());
    if (recs[i].name.size() + MERGE_UNFINISHED_LEN <= static_cast<size_t>(kNameMax))
      snprintf(temp, sizeof temp, "%s%s", path, MERGE_UNFINISHED_SUFFIX);
    else
      snprintf(temp, sizeof temp, "%s/pageset%s", kDir, MERGE_UNFINISHED_SUFFIX);
    if (!extract(fd, recs[i], temp, true)) {
      result = 0;  // the partial temporary is gone with it; the old page stays
    } else if (MergeFileRename(temp, path) != 0) {
      MergeFileRemove(temp);
      result = 0;
    }
    host_sleep_usec(2);
  }
  MergeFileClose(fd);
  // The new names are made lasting together; pages already renamed stay (a set replaces
  // pages one by one), and the set counts as failed.
  if (VmFileSyncDir(kDir) != 0) result = 0;
  return result;
}

// A prompt set changes as one: its files and its version belong together, and the player
// and the version report read the slot's folder. The set is unpacked into "<slot>" +
// MERGE_UNFINISHED_SUFFIX beside the slot folder, every file synced, and the two folders
// then trade places in one step; the old set goes afterwards. A reader sees the old set or
// the new one, whole, at every moment (a prompt already open stays readable), and a power
// loss leaves the same, with a folder beside it that start-up removes. Where the file
// system cannot trade two folders, the slot is renamed to "<slot>.old" + the mark and the
// new folder into its place: for the moment between the two renames the slot's folder is
// missing (a prompt or version read then finds none), and a power loss there is finished
// at start-up (merge_recover_slots), which puts the new set in place.
//
// The set replaces what removing the slot's set takes (prompts 1-999, its version and
// codec files); any other file of the slot is copied along into the new folder.
namespace {

struct SlotDirs {
  char slot[VSF_PATH_MAX];           // the slot folder
  char fresh[VSF_PATH_MAX + 16];     // the set being unpacked (the old one after a trade)
  char old[VSF_PATH_MAX + 16];       // the old set while two renames take the place of a trade
};

bool slot_dirs(int slot, SlotDirs* d) {
  if (vsf_ppt_slot_dir(d->slot, sizeof d->slot, slot) != 0) return false;
  const int a = snprintf(d->fresh, sizeof d->fresh, "%s%s", d->slot, MERGE_UNFINISHED_SUFFIX);
  const int b = snprintf(d->old, sizeof d->old, "%s.old%s", d->slot, MERGE_UNFINISHED_SUFFIX);
  return a > 0 && static_cast<size_t>(a) < sizeof d->fresh && b > 0 && static_cast<size_t>(b) < sizeof d->old;
}

bool is_folder(const char* path) {
  struct stat st;
  return host_stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// What removing a slot's set takes: "N.ppt" for N 1-999, "prompt.ver", "codec.info".
bool slot_set_name(const char* n) {
  if (strcmp(n, "prompt.ver") == 0 || strcmp(n, "codec.info") == 0) return true;
  size_t digits = 0;
  while (n[digits] >= '0' && n[digits] <= '9') ++digits;
  return digits >= 1 && digits <= 3 && n[0] != '0' && strcmp(n + digits, ".ppt") == 0;
}

// Copies the slot's other files into the new folder (those the set does not bring).
bool carry_other_files(const SlotDirs& d, const std::vector<SetRecord>& recs) {
  std::vector<std::string> names;
  if (DIR* dir = host_opendir(d.slot)) {
    while (dirent* e = host_readdir(dir)) {
      const char* n = e->d_name;
      if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || slot_set_name(n) || merge_unfinished_name(n, strlen(n))) continue;
      bool in_set = false;
      for (const SetRecord& r : recs) in_set = in_set || r.name == n;
      if (!in_set) names.emplace_back(n);
    }
    host_closedir(dir);
  }
  for (const std::string& n : names) {
    const std::string from = std::string(d.slot) + "/" + n, to = std::string(d.fresh) + "/" + n;
    struct stat st;
    if (host_stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (MergeFileCopy(from.c_str(), to.c_str(), 0) != 1) return false;
  }
  return true;
}

// The new folder takes the slot's place; the folder that holds the old set, or null.
const char* swap_slot(const SlotDirs& d) {
  if (host_rename_exchange(d.fresh, d.slot) == 0) return d.fresh;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return nullptr;
  if (MergeFileRename(d.slot, d.old) != 0) return nullptr;
  if (MergeFileRename(d.fresh, d.slot) != 0) {
    MergeFileRename(d.old, d.slot);
    return nullptr;
  }
  return d.old;
}

int unpack_prompt_set(int in, int slot, const std::vector<SetRecord>& recs) {
  SlotDirs d;
  if (!slot_dirs(slot, &d) || !is_folder(d.slot)) {
    mt_printf(" VSF Prompt %s open error from merge file \r\n", d.slot);
    return 0;
  }
  // What an earlier unpack left goes first (start-up normally took it already).
  merge_remove_tree(d.fresh);
  merge_remove_tree(d.old);
  if (host_mkdir(d.fresh, 0775) != 0) {
    mt_printf(" VSF Prompt %s open error from merge file \r\n", d.fresh);
    return 0;
  }
  int result = 1;
  for (size_t i = 0; result == 1 && i < recs.size(); ++i) {
    const std::string temp = std::string(d.fresh) + "/" + recs[i].name;
    char path[300];
    vsf_ppt_file(path, sizeof path, slot, recs[i].name.c_str());
    if (!extract(in, recs[i], temp.c_str(), true)) {
      mt_printf(" VSF Prompt %s open error from merge file \r\n", path);
      result = 0;
      break;
    }
    mt_printf(" VSF Prompt %s is extracted from merge file \r\n", path);
    host_sleep_usec(2);
  }
  const char* old = nullptr;
  if (result == 1 && carry_other_files(d, recs) && VmFileSyncDir(d.fresh) == 0) old = swap_slot(d);
  if (old == nullptr) {
    merge_remove_tree(d.fresh);  // the slot keeps its set
    return 0;
  }
  if (VmFileSyncDir(VSF_PPT_DIR) != 0) {
    // The trade may not last: the old set goes back, and the install fails.
    if (old == d.fresh) host_rename_exchange(d.fresh, d.slot);
    else if (MergeFileRename(d.slot, d.fresh) == 0) MergeFileRename(d.old, d.slot);
    merge_remove_tree(d.fresh);
    mt_printf(" VSF Prompt %s open error from merge file \r\n", d.slot);
    return 0;
  }
  merge_remove_tree(old);
  mt_printf(" VSF Prompt File Extract Success!\r\n");
  return 1;
}

}  // namespace

int VSFPromptProcess(int slot, const char* set_path) {
  const int fd = MergeFileOpen(set_path, O_RDONLY);
  int result = 0;
  if (fd >= 0) {
    std::vector<SetRecord> recs;
    u8 count[2];
    if (!read_at(fd, 0, count, 2)) {
      mt_printf(" VSF Prompt File %s V File Num Read error!\r\n", set_path);
    } else if (!check_set(fd, SET_PROMPT, recs)) {
      mt_printf(" VSF Prompt File %s refused\r\n", set_path);
    } else {
      result = unpack_prompt_set(fd, slot, recs);
    }
    MergeFileClose(fd);
  }
  MergeFileRemove(set_path);
  return result;
}

int merge_recover_slots(void) {
  int removed = 0;
  for (int s = 1; s <= PPT_SLOTS; ++s) {
    SlotDirs d;
    if (!slot_dirs(s, &d)) continue;
    if (!is_folder(d.slot) && is_folder(d.old)) {
      // Cut between the two renames: the new set was whole before the first of them.
      const char* back = is_folder(d.fresh) ? d.fresh : d.old;
      if (MergeFileRename(back, d.slot) == 0) {
        mt_printf("prompt slot %s restored from [%s]\r\n", d.slot, back);
        VmFileSyncDir(VSF_PPT_DIR);
      }
    }
    for (const char* left : {d.fresh, d.old}) {
      if (!is_folder(left)) continue;
      if (merge_remove_tree(left) == 0) {
        mt_printf("removed unfinished folder [%s]\r\n", left);
        ++removed;
      }
    }
  }
  return removed;
}

// ---- writer --------------------------------------------------------------------------

int MakeHtmlMergeFile(const char* dir, const char* target, int kind) {
  if (dir == nullptr || target == nullptr) {
    MergeFile_printf(" MakeHtmlMergeFile [D:%lx F:%lx] Pointer error !\r\n", reinterpret_cast<unsigned long>(dir),
                     reinterpret_cast<unsigned long>(target));
    return 0;
  }
  MergeFile_printf(" MakeHtmlMergeFile [D:%s F:%s] !\r\n", dir, target);
  const char* closing = kind == 0 ? "zHtmlEnd.dat" : "prompt.ver";
  DIR* d = host_opendir(dir);
  if (d == nullptr) {
    MergeFile_printf(" MakeHtmlMergeFile open dir [%s] error !\r\n", dir);
    return 0;
  }
  std::vector<std::string> files;
  bool has_closing = false;
  while (const dirent* e = host_readdir(d)) {
    std::string path = std::string(dir) + "/" + e->d_name;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = host_stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    }
    if (is_dir) continue;
    MergeFile_printf(" MakeHtmlMergeFile Add file [%s] !\r\n", e->d_name);
    has_closing |= strcmp(e->d_name, closing) == 0;
    files.emplace_back(e->d_name);
  }
  host_closedir(d);
  if (files.size() > 0xFFFF) return 0;

  const int out = MergeFileOpen(target, MERGE_OPEN_CREATE);
  if (out < 0) {
    MergeFile_printf(" MakeHtmlMergeFile open Target file [%s] error !\r\n", target);
    return 0;
  }
  bool ok = true;
  u8 head[6];
  put_be16(head, static_cast<u32>(files.size()));
  if (MergeFileWrite(out, 2, head) != 2) {
    MergeFile_printf(" MakeHtmlMergeFile write Target file [%s] error - 1 !\r\n", target);
    ok = false;
  }
  for (size_t i = 0; ok && i < files.size(); ++i) {
    const std::string path = std::string(dir) + "/" + files[i];
    const char* p = path.c_str();
    const int in = host_open(p, O_RDONLY);
    if (in < 0) {
      MergeFile_printf(" MakeHtmlMergeFile open file [%s] error !\r\n", p);
      ok = false;
      break;
    }
    const off_t size = host_lseek(in, 0, SEEK_END);
    host_lseek(in, 0, SEEK_SET);
    put_be16(head, static_cast<u32>(files[i].size() + 4));
    put_be32(head + 2, static_cast<u32>(size));
    const int nlen = static_cast<int>(files[i].size());
    std::vector<u8> data(static_cast<size_t>(size));
    if (MergeFileWrite(out, 2, head) != 2) {
      MergeFile_printf(" MakeHtmlMergeFile merge file [%s] error - 1 !\r\n", p);
      ok = false;
    } else if (MergeFileWrite(out, 4, head + 2) != 4) {
      MergeFile_printf(" MakeHtmlMergeFile merge file [%s] error - 2 !\r\n", p);
      ok = false;
    } else if (MergeFileWrite(out, nlen, files[i].data()) != nlen) {
      MergeFile_printf(" MakeHtmlMergeFile merge file [%s] error - 3 !\r\n", p);
      ok = false;
    } else if (size > 0 && MergeFileRead(in, static_cast<int>(size), data.data()) != size) {
      MergeFile_printf(" MakeHtmlMergeFile merge file [%s] error - 4 !\r\n", p);
      ok = false;
    } else if (size > 0 && MergeFileWrite(out, static_cast<int>(size), data.data()) != size) {
      MergeFile_printf(" MakeHtmlMergeFile merge file [%s] error - 5 !\r\n", p);
      ok = false;
    } else {
      MergeFile_printf(" MakeHtmlMergeFile merge file [%s], write-%d success !\r\n", p, static_cast<int>(size));
    }
    host_close(in);
    host_sleep_usec(2);
  }
  if (ok && !has_closing) {
    // Outside the count, and its size field little-endian: readers know the name and
    // take the length from it.
    const int nlen = static_cast<int>(strlen(closing));
    put_be16(head, static_cast<u32>(nlen + 4));
    const u8 size_le[4] = {100, 0, 0, 0};
    u8 data[100] = {};
    snprintf(reinterpret_cast<char*>(data), sizeof data, "%s %s", kind == 0 ? "QV95H" : "QV96W", "____");
    if (MergeFileWrite(out, 2, head) != 2) {
      MergeFile_printf(" MakeHtmlMergeFile merge final file error - 6 !\r\n");
      ok = false;
    } else if (MergeFileWrite(out, 4, size_le) != 4) {
      MergeFile_printf(" MakeHtmlMergeFile merge final file error - 7 !\r\n");
      ok = false;
    } else if (MergeFileWrite(out, nlen, closing) != nlen) {
      MergeFile_printf(kind == 0 ? " MakeHtmlMergeFile merge final file error - 9 !\r\n"
                                 : " MakeHtmlMergeFile merge final file error - 8 !\r\n");
      ok = false;
    } else if (MergeFileWrite(out, 100, data) != 100) {
      MergeFile_printf(" MakeHtmlMergeFile merge final file error - 10 !\r\n");
      ok = false;
    }
  }
  if (MergeFileClose(out) != 0) ok = false;
  if (!ok) {
    MergeFileRemove(target);
    return 0;
  }
  MergeFile_printf(" MakeHtmlMergeFile write Target file [%s] success !\r\n", target);
  return 1;
}

// ---- WAV chunk walk --------------------------------------------------------------------

namespace {

bool printable_id(const u8* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

}  // namespace

int GetDataPoint(int fd, int* data_size, int* format_tag) {
  const bool tr = tr3_Flag != 0;
  const off_t fsize = MergeFileSeek(fd, 0, SEEK_END);
  u8 b[8];
  if (fsize < 12 || !read_at(fd, 0, b, 8)) return -1;
  const u32 riff = le32(b + 4);
  if (tr) mt_printf("Chunk ID[%c%c%c%c], FileSize[%d]\r\n", b[0], b[1], b[2], b[3], static_cast<int>(riff));
  if (memcmp(b, "RIFF", 4) != 0) return -1;
  if (!read_at(fd, 8, b, 4)) return -1;
  if (tr) mt_printf("WckID[%c%c%c%c]\r\n", b[0], b[1], b[2], b[3]);
  if (memcmp(b, "WAVE", 4) != 0) return -1;
  long long pos = 12;
  u8 ck[8];
  if (!read_at(fd, pos, ck, 8)) return -1;
  u32 size = le32(ck + 4);
  if (tr) mt_printf("CK ID[%c%c%c%c], CK Size = %d, fdPtr = %d \r\n", ck[0], ck[1], ck[2], ck[3], static_cast<int>(size), static_cast<int>(pos));
  int steps = 0;
  bool fmt = false;
  bool found = false;
  while (pos < static_cast<long long>(riff) && steps < 50) {
    if (memcmp(ck, "fmt ", 4) == 0) {
      u8 f[16];
      if (size < 16 || !read_at(fd, pos + 8, f, 16)) return -1;
      const int tag = le16(f);
      if (format_tag) *format_tag = tag;
      if (tr) mt_printf("wFormatTag[%04x]\r\n", tag);
      if (tag != 7 && tag != 6) return -1;
      if (tr) mt_printf("nSamplesPerSec[%08x]\r\n", le32(f + 4));
      if (le32(f + 4) != 8000) return -1;
      if (tr) mt_printf("nAvgBytesPerSec[%08x]\r\n", le32(f + 8));
      if (le32(f + 8) != 8000) return -1;
      if (tr) mt_printf("wBitsPerSample[%04x]\r\n", le16(f + 14));
      if (le16(f + 14) != 8) return -1;
      fmt = true;
    } else if (memcmp(ck, "data", 4) == 0) {
      found = true;
      break;
    } else if (tr) {
      if (memcmp(ck, "bext", 4) == 0) mt_printf("skip bext chunk\r\n");
      else if (memcmp(ck, "fact", 4) == 0) mt_printf("skip fact chunk\r\n");
      else mt_printf("skip other chunk ===> %.4s\r\n", reinterpret_cast<const char*>(ck));
    }
    long long next = pos + 8 + size;
    // An odd chunk is padded by the rule, but not by every writer: the padded position
    // first, the unpadded one when no chunk id stands there.
    if ((size & 1) != 0 && (!read_at(fd, next + 1, ck, 8) || !printable_id(ck))) {
      if (!read_at(fd, next, ck, 8)) break;
    } else if ((size & 1) != 0) {
      next += 1;
    } else if (!read_at(fd, next, ck, 8)) {
      break;
    }
    pos = next;
    size = le32(ck + 4);
    ++steps;
    if (tr) mt_printf("CK ID[%c%c%c%c], CK Size = %d, fdPtr = %d, siSearchCnt = %d\r\n", ck[0], ck[1], ck[2], ck[3], static_cast<int>(size), static_cast<int>(pos), steps);
    if (data_size) *data_size = static_cast<int>(size);
  }
  if (found) {
    if (!fmt) {
      if (tr) mt_printf("data point without fmt chunk : invalid\r\n");
      return -1;
    }
    // A data chunk longer than the file is found all the same: the copy that reads it
    // stops at the file's end and fails, which is a short upload, not a wrong format.
    if (data_size) *data_size = static_cast<int>(size);
    if (tr) mt_printf("data start point of wav file %d\r\n", static_cast<int>(pos + 8));
    MergeFileSeek(fd, static_cast<off_t>(pos + 8), SEEK_SET);
    return static_cast<int>(pos + 8);
  }
  if (tr) mt_printf("cannot find data start point FileSize[%d], fdPtr[%d], siSearchCnt = %d\r\n", static_cast<int>(riff), static_cast<int>(pos), steps);
  return -1;
}
