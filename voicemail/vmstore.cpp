// Where and how stored voice lives (see vmstore.h): partitions, names, finding, opening,
// creating, removing and free space.
//
// Any thread. Every measurement is one statfs on the partition's path; nothing here
// changes the working directory, which all threads share. Existence is one access() or
// open; nothing is cached, so a file another thread removes is simply not found.
#include "voicemail/vmstore.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vsf.h"

// Both flags stay 0 until check_NAND_exist reads the mount table. vsf_scan_ids takes them as the
// presence of 22 and 31, so until then a VSF_SCAN_PLAY scan covers 21 and 32, a VSF_SCAN_ALL scan
// all four, and other scans 21 alone.
std::atomic<u8> nand22_exist{0};
std::atomic<u8> nand31_exist{0};

namespace {

// Parallel to VSF_USER_IDS and to VsfSpace.kb: one index means the same partition in all three,
// and user_slot turns an id into it. Reordering one list alone would send files to the wrong
// folder.
constexpr const char* kUserDirs[VSF_USER_PARTS] = {"/mnt/nand21", "/mnt/nand22", "/mnt/nand31", "/mnt/nand32"};
constexpr const char* kOldDirs[VSF_OLD_DIRS] = {VSF_PPT_DIR, VSF_OLD_USR_DIR};

// snprintf's result as 0 (fits) or -1.
int fits(int n, size_t size) { return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1; }

// The -1 for an id outside VSF_USER_IDS is how vsf_stem_path refuses user files elsewhere and how
// vsf_nand_dir comes to return null.
int user_slot(int id) {
  for (int i = 0; i < VSF_USER_PARTS; ++i)
    if (VSF_USER_IDS[i] == id) return i;
  return -1;
}

bool exists(const char* path) { return host_access(path, F_OK) == 0; }

// Tested by a real open for reading, so a name that exists but cannot be opened counts as missing
// to remove_file.
bool opens(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return false;
  VmFileClose(fd);
  return true;
}

// Free or total KB of the file system that holds path; false when it cannot be measured.
bool measure(const char* path, bool free_space, u64* kb) {
  struct statfs st;
  if (path == nullptr || host_statfs(path, &st) != 0) return false;
  // The product is formed in 64 bits before the division: 65536 blocks of 2048 bytes are 134217728
  // bytes, which gives 131072 KB.
  const u64 blocks = free_space ? st.f_bfree : st.f_blocks;
  *kb = static_cast<u64>(st.f_bsize) * blocks / 1024;
  return true;
}

// Tries the name on each partition of the scan until try_one takes one: its id, else 0;
// path holds the last name tried.
template <typename Try>
int scan_for(VsfScan scan, const char* name, char* path, size_t size, Try try_one) {
  // vsf_part_file refuses a null name before it writes anything; clearing the buffer first leaves
  // the caller a valid empty string in that case.
  if (size > 0) path[0] = '\0';
  int ids[VSF_USER_PARTS];
  const int n = vsf_scan_ids(scan, ids);
  for (int i = 0; i < n; ++i) {
    // A path that does not fit is skipped, because its cut text could name a different file.
    if (vsf_part_file(path, size, ids[i], name) != 0) continue;
    // try_one may act as well as test: it opens or removes the file. Stopping at the first success
    // means one scan opens or removes at most one file.
    if (try_one(path)) return ids[i];
  }
  return NAND_NONE;
}

}  // namespace

// ---- partitions -------------------------------------------------------------------------------

void check_NAND_exist(void) {
  if (g_oboard_type != 1) return;
  mt_printf("Checking NAND devices ...\r\n");
  // Cleared before the table is read, so a partition that is no longer mounted drops out and an
  // unreadable table leaves both marked absent.
  nand22_exist = 0;
  nand31_exist = 0;
  FILE* f = host_fopen("/proc/mounts", "r");
  if (f == nullptr) return;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    // A partition is recognised by its block device in the mount line. 32 has no flag of its own;
    // vsf_scan_ids ties it to 31.
    if (strstr(line, "mtdblock6")) nand22_exist = 1;
    if (strstr(line, "mtdblock7")) {
      nand31_exist = 1;
      break;
    }
  }
  fclose(f);
}

const char* vsf_nand_dir(int id) {
  if (id == NAND_SYS) return VSF_SG_DIR;
  const int i = user_slot(id);
  return i < 0 ? nullptr : kUserDirs[i];
}

bool vsf_user_board(void) { return g_oboard_type == 1; }

// Fills ids in the order of visiting and returns how many, from 1 to 4. Since lookups stop at the
// first hit, this order also decides which copy wins when a name exists on several partitions.
int vsf_scan_ids(VsfScan scan, int ids[VSF_USER_PARTS]) {
  const bool p22 = nand22_exist != 0, p31 = nand31_exist != 0;
  int n = 0;
  ids[n++] = NAND_21;
  if (p22 || scan == VSF_SCAN_ALL) ids[n++] = NAND_22;
  bool p3x = p31;
  // The web scan takes 31 and 32 only when 22 is there too. With 31 mounted and 22 not, it visits
  // 21 alone, while a play scan visits 21, 31 and 32.
  if (scan == VSF_SCAN_WEB) p3x = p22 && p31;
  if (p3x || scan == VSF_SCAN_ALL) ids[n++] = NAND_31;
  // A play scan tries 32 even when 31 is absent; a missing folder there just makes the open fail.
  if (p3x || scan == VSF_SCAN_ALL || scan == VSF_SCAN_PLAY) ids[n++] = NAND_32;
  return n;
}

// ---- names ----------------------------------------------------------------------------------

int vsf_stem_name(char* out, size_t size, VsfKind kind, const char* stem, u8 index) {
  if (out == nullptr || stem == nullptr) return -1;
  int n = -1;
  switch (kind) {
    case VSF_USR:
      n = snprintf(out, size, "%s.usr", stem);
      break;
    case VSF_PRE:
      n = snprintf(out, size, "%s.pre", stem);
      break;
    case VSF_UG:
      // Index 0 and 1 share the name without a number: stem 12 gives 12.ug for both, and 12.ug2
      // for index 2.
      n = index <= 1 ? snprintf(out, size, "%s.ug", stem) : snprintf(out, size, "%s.ug%d", stem, index);
      break;
    case VSF_CDN:
      n = snprintf(out, size, "%s.cdn", stem);
      break;
    case VSF_SYS:
      // Here the index leads the name: stem 12 with index 3 gives 3_12.sys.
      n = snprintf(out, size, "%d_%s.sys", index, stem);
      break;
    case VSF_PPT:
      n = snprintf(out, size, "%s.ppt", stem);
      break;
  }
  // A kind not handled above leaves n at -1, so it fails in the same way as a name that was cut.
  return fits(n, size);
}

int vsf_base_name(char* out, size_t size, VsfKind kind, u32 num, u8 index) {
  // Ten digits of the largest u32 and the NUL take 11 bytes, so the number is never cut.
  char stem[12];
  snprintf(stem, sizeof stem, "%u", num);
  return vsf_stem_name(out, size, kind, stem, index);
}

bool vsf_is_message_name(const char* name) { return name != nullptr && fnmatch("*.usr", name, 0) == 0; }

int vsf_stem_path(char* out, size_t size, VsfKind kind, int id, const char* stem, u8 index) {
  char name[VSF_PATH_MAX];
  if (vsf_stem_name(name, sizeof name, kind, stem, index) != 0) return -1;
  // These two kinds have fixed places, so id is ignored. For VSF_PPT the index picks the slot
  // folder: index 3 and stem 12 give 3/12.ppt under VSF_PPT_DIR.
  if (kind == VSF_SYS) return vsf_part_file(out, size, NAND_SYS, name);
  if (kind == VSF_PPT) return vsf_ppt_file(out, size, index, name);
  // Needed because vsf_part_file also accepts NAND_SYS, which would put a user file among the .sys
  // files.
  if (user_slot(id) < 0) return -1;
  return vsf_part_file(out, size, id, name);
}

int vsf_path(char* out, size_t size, VsfKind kind, int id, u32 num, u8 index) {
  char stem[12];
  snprintf(stem, sizeof stem, "%u", num);
  return vsf_stem_path(out, size, kind, id, stem, index);
}

// On a path that is too long, out holds the cut text and the result is -1, so the result must be
// checked before out is used.
int vsf_part_file(char* out, size_t size, int id, const char* name) {
  const char* dir = vsf_nand_dir(id);
  if (dir == nullptr || name == nullptr) return -1;
  return fits(snprintf(out, size, "%s/%s", dir, name), size);
}

int vsf_sg_stem_path(char* out, size_t size, const char* stem, size_t len) {
  if (stem == nullptr) return -1;
  // The precision stops the copy after len characters, so stem may point into a longer name:
  // 3_12.usr with len 4 gives 3_12.sys.
  return fits(snprintf(out, size, "%s/%.*s.sys", VSF_SG_DIR, static_cast<int>(len), stem), size);
}

int vsf_sg_set_file(char* out, size_t size, int set, const char* name) {
  if (name == nullptr) return -1;
  return fits(snprintf(out, size, "%s/%d_%s", VSF_SG_DIR, set, name), size);
}

int vsf_ppt_slot_dir(char* out, size_t size, int slot) {
  return fits(snprintf(out, size, "%s/%d", VSF_PPT_DIR, slot), size);
}

int vsf_ppt_file(char* out, size_t size, int slot, const char* name) {
  if (name == nullptr) return -1;
  return fits(snprintf(out, size, "%s/%d/%s", VSF_PPT_DIR, slot, name), size);
}

int vsf_ppt_factory_dir(char* out, size_t size, int slot) {
  return fits(snprintf(out, size, "%s/%d", VSF_PPT_FACTORY_DIR, slot), size);
}

const char* vsf_old_dir(int dir) { return dir >= 0 && dir < VSF_OLD_DIRS ? kOldDirs[dir] : nullptr; }

int vsf_old_file(char* out, size_t size, int dir, const char* name) {
  const char* d = vsf_old_dir(dir);
  if (d == nullptr || name == nullptr) return -1;
  return fits(snprintf(out, size, "%s/%s", d, name), size);
}

// Which arguments count depends on mtype: pre matters for user messages alone, nand_id is ignored
// for system greetings and prompts, and ncode is the slot folder of a prompt.
int vsf_file_name(char* out, size_t size, u8 mtype, int nand_id, u8 ncode, u16 num, bool pre) {
  switch (mtype) {
    case MSG_TYPE_SYS_GREETING:
      return vsf_path(out, size, VSF_SYS, NAND_SYS, num, ncode);
    case MSG_TYPE_USER:
      return vsf_path(out, size, pre ? VSF_PRE : VSF_USR, nand_id, num);
    case MSG_TYPE_USER_GREETING:
      return vsf_path(out, size, VSF_UG, nand_id, num, ncode <= 1 ? 0 : ncode);
    case MSG_TYPE_CDN:
      return vsf_path(out, size, VSF_CDN, nand_id, num);
    case MSG_TYPE_PROMPT:
      return vsf_path(out, size, VSF_PPT, NAND_NONE, num, ncode);
    default:
      return -1;
  }
}

// Accepts exactly a user folder, a slash, digits and .pre, so "empty" or a path with further
// folders gives false. path is written only on success.
bool vm_preamble_path(const vm_message_header& h, char* path, size_t size) {
  char memo[sizeof h.preamble_memo + 1] = {};
  memcpy(memo, h.preamble_memo, sizeof h.preamble_memo - 1);  // a text ends within its field
  for (const char* dir : kUserDirs) {
    const size_t d = strlen(dir);
    // The slash test keeps a longer folder name with the same beginning from matching. For
    // /mnt/nand22/12.pre, d is 11, memo[11] is the slash and p starts at 12.pre with two digits.
    if (strncmp(memo, dir, d) != 0 || memo[d] != '/') continue;
    const char* p = memo + d + 1;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') ++digits;
    if (digits == 0 || strcmp(p + digits, ".pre") != 0 || strlen(memo) >= size) return false;
    memcpy(path, memo, strlen(memo) + 1);
    return true;
  }
  return false;
}

// ---- finding and opening ------------------------------------------------------------------------

int vsf_find_name(VsfScan scan, const char* name, char* path, size_t size) {
  return scan_for(scan, name, path, size, [](const char* p) { return exists(p); });
}

int vsf_find(VsfScan scan, VsfKind kind, u32 num, u8 index, char* path, size_t size) {
  char name[VSF_PATH_MAX];
  if (vsf_base_name(name, sizeof name, kind, num, index) != 0) return NAND_NONE;
  return vsf_find_name(scan, name, path, size);
}

int vsf_open_name(VsfScan scan, const char* name, int flags, char* path, size_t size, u8* id) {
  int fd = -1;
  const int found = scan_for(scan, name, path, size, [&](const char* p) {
    // The open is itself the test, so no file can vanish between a check and its use, and one that
    // cannot be opened with these flags is passed over for the next partition.
    fd = VmFileOpen(p, flags);
    return fd >= 0;
  });
  // Set on failure too, to NAND_NONE, unlike vsf_create_user, which then leaves id alone.
  if (id != nullptr) *id = static_cast<u8>(found);
  return fd;
}

int vsf_open(VsfScan scan, VsfKind kind, u32 num, u8 index, int flags, char* path, size_t size, u8* id) {
  char name[VSF_PATH_MAX];
  if (vsf_base_name(name, sizeof name, kind, num, index) != 0) return -1;
  return vsf_open_name(scan, name, flags, path, size, id);
}

namespace {

// The header and size of the open message; the file left at its voice start.
bool read_message(VsfMessage* m, int ch) {
  m->whole = file_read_vm_header(ch, m->fd, &m->hdr) == static_cast<int>(VM_HEADER_SIZE);
  // A partly read header is dropped whole. Zeros read as crypt off and no preamble path, and
  // m->whole tells such a message from a real one.
  if (!m->whole) m->hdr = vm_message_header{};
  const off_t size = VmFileSeek(m->fd, 0, SEEK_END);
  // The comparison guards the unsigned result: 132 bytes or fewer, or a failed seek, give 0 voice
  // bytes, and 1732 bytes give 1600.
  m->voice = size > static_cast<off_t>(VM_HEADER_SIZE) ? static_cast<u32>(size - VM_HEADER_SIZE) : 0;
  VmFileSeek(m->fd, VM_HEADER_SIZE, SEEK_SET);
  // A broken header does not fail the open, so callers that use hdr must check m->whole first.
  return true;
}

}  // namespace

bool vsf_open_message(VsfScan scan, u16 num, int flags, VsfMessage* m, int ch) {
  *m = VsfMessage{};
  m->fd = vsf_open(scan, VSF_USR, num, 0, flags, m->path, sizeof m->path, &m->id);
  // True means the file is open and the caller must end with vsf_close_message.
  return m->fd >= 0 && read_message(m, ch);
}

bool vsf_open_message_path(const char* path, int flags, VsfMessage* m, int ch) {
  *m = VsfMessage{};
  // The path is copied and checked before the open, so an open message never carries a cut name.
  if (path == nullptr || fits(snprintf(m->path, sizeof m->path, "%s", path), sizeof m->path) != 0) return false;
  m->fd = VmFileOpen(path, flags);
  return m->fd >= 0 && read_message(m, ch);
}

void vsf_close_message(VsfMessage* m) {
  if (m->fd >= 0) VmFileClose(m->fd);
  // Makes a second close, or a close after a failed open, do nothing.
  m->fd = -1;
}

// ---- creating, appending, removing --------------------------------------------------------------

int find_highestfreenand(void) {
  // Off the user board every figure is 0, so no partition beats the starting 0 and the result is
  // NAND_NONE.
  const VsfSpace f = vsf_user_board() ? vsf_user_space(VSF_SCAN_PRESENT) : VsfSpace{};
  int best = NAND_NONE;
  long long most = 0;
  // Strictly larger replaces: ties go to the lower number. 21 only with room on it.
  for (int i = 0; i < VSF_USER_PARTS; ++i) {
    if (f.kb[i] > most) {
      best = VSF_USER_IDS[i];
      most = f.kb[i];
    }
  }
  // The limit applies to the sum, not to the chosen partition: with 100, 300, 0 and 200 KB free,
  // 600 is compared with it, and 22 is returned when 600 is larger.
  if (f.sum <= VSF_USR_FULL_KB) return NAND_NONE;
  return best;
}

// Only picks a place and builds the path; no file is made and no room is reserved.
int vsf_new_user_path(const char* name, char* path, size_t size) {
  const int id = find_highestfreenand();
  if (id == NAND_NONE || vsf_part_file(path, size, id, name) != 0) return NAND_NONE;
  return id;
}

int vsf_create_user(VsfKind kind, u32 num, u8 index, char* path, size_t size, u8* id) {
  char name[VSF_PATH_MAX];
  if (vsf_base_name(name, sizeof name, kind, num, index) != 0) return -1;
  const int part = vsf_new_user_path(name, path, size);
  if (part == NAND_NONE) return -1;
  // A recording is written under its own name as the voice arrives, its header first: a
  // power loss leaves the voice up to there.
  host_safe_writer safe("a recording, made under its own name");
  const int fd = VmFileOpen(path, O_RDWR | O_CREAT);
  // Written only once the file is open, although path already holds the chosen name when the open
  // fails. The header is still to be written by the caller, as write_usr_file_info does.
  if (fd >= 0 && id != nullptr) *id = static_cast<u8>(part);
  return fd;
}

int vsf_append_block(int ch, int fd, const u8* buf, u32 len) {
  // A recording grows at its end: what a power loss cuts off is the voice after it, and
  // its header already stands.
  host_safe_writer safe("a recording's voice appended as it arrives");
  // Enciphering follows the channel's piece counter, so the blocks of a recording must be appended
  // in order and under the same ch.
  return file_write_vm_message(ch, fd, len, buf);
}

int remove_file(const char* path) {
  if (path == nullptr || !opens(path)) return 0;
  return VmFileRemove(path) == 0 ? 1 : 0;
}

int vsf_remove_first(VsfScan scan, VsfKind kind, u32 num, u8 index) {
  char name[VSF_PATH_MAX], path[VSF_PATH_MAX];
  if (vsf_base_name(name, sizeof name, kind, num, index) != 0) return 0;
  // Stops at the first copy actually removed: one that cannot be removed is passed over, and
  // copies on later partitions stay. vsf_remove_each is the one that clears them all.
  return scan_for(scan, name, path, sizeof path, [](const char* p) { return remove_file(p) == 1; }) != NAND_NONE ? 1 : 0;
}

int vsf_remove_each(VsfScan scan, const char* name, VsfRemoved report, void* arg, int keep) {
  int ids[VSF_USER_PARTS];
  const int n = vsf_scan_ids(scan, ids);
  int removed = 0;
  for (int i = 0; i < n; ++i) {
    char path[128];
    // The partition in keep is passed over before anything is touched, and absent names are
    // neither counted nor reported.
    if (ids[i] == keep || vsf_part_file(path, sizeof path, ids[i], name) != 0 || !exists(path)) continue;
    if (remove_file(path) == 1) ++removed;
    // Called after the attempt whether or not the removal worked, so the returned count can be
    // lower than the number of reports.
    if (report != nullptr) report(path, arg);
  }
  return removed;
}

int vsf_remove_preambles(u16 num, int keep) {
  char name[VSF_PATH_MAX];
  if (vsf_base_name(name, sizeof name, VSF_PRE, num) != 0) return 0;
  // Each preamble found takes its waiting .dec and .enc versions with it; otherwise a later start
  // could weigh one made from the old voice. The kept partition's versions stay.
  const auto drop = [](const char* path, void*) { vm_crypt_drop_waiting(path); };
  return vsf_remove_each(VSF_SCAN_ALL, name, drop, nullptr, keep);
}

int vsf_remove_messages(u16 num) {
  char name[VSF_PATH_MAX];
  return vsf_base_name(name, sizeof name, VSF_USR, num) == 0 ? vsf_remove_each(VSF_SCAN_ALL, name) : 0;
}

namespace {

// The number of a name that is exactly "<num>.pre" as the store writes it, else 0.
u16 preamble_number(const char* name) {
  if (name[0] < '1' || name[0] > '9') return 0;
  const unsigned long num = strtoul(name, nullptr, 10);
  char want[VSF_PATH_MAX];
  // Rebuilding the name and comparing rejects what strtoul lets through: 12.pre.enc also parses as
  // 12 but differs from 12.pre. The range test comes first, so 70000 is refused rather than
  // wrapped to a valid number.
  if (num > 0xFFFF || vsf_base_name(want, sizeof want, VSF_PRE, static_cast<u32>(num)) != 0 || strcmp(want, name) != 0)
    return 0;
  return static_cast<u16>(num);
}

}  // namespace

// Where several partitions hold the same preamble number, keeps the copy that the message's header
// names and removes the others. Without a readable message that names an existing copy, all of
// them stay.
void vsf_settle_preamble_copies(void) {
  // How many partitions hold each number's preamble: one look at each folder.
  std::vector<u8> copies(0x10000, 0);
  for (int id : VSF_USER_IDS) {
    DIR* d = host_opendir(vsf_nand_dir(id));
    if (d == nullptr) continue;
    // Names that are not preambles give 0 and are skipped. A folder holds a name once, so a count
    // cannot pass 4 and fits a u8.
    while (dirent* e = host_readdir(d))
      if (const u16 num = preamble_number(e->d_name)) ++copies[num];
    host_closedir(d);
  }
  for (u32 num = 1; num < copies.size(); ++num) {
    if (copies[num] < 2) continue;
    VsfMessage m;
    char named[VSF_PATH_MAX] = {};
    // The order matters: the header is looked at only after the open succeeded and the header was
    // read whole.
    const bool has = vsf_open_message(VSF_SCAN_ALL, static_cast<u16>(num), O_RDONLY, &m) && m.whole &&
                     vm_preamble_path(m.hdr, named, sizeof named);
    vsf_close_message(&m);
    int keep = NAND_NONE;
    for (int id : VSF_USER_IDS) {
      char path[VSF_PATH_MAX];
      // The whole path must match and the file must exist, so a header that names another number's
      // preamble, or one that is gone, selects nothing.
      if (has && vsf_path(path, sizeof path, VSF_PRE, id, num) == 0 && strcmp(path, named) == 0 && exists(path))
        keep = id;
    }
    if (keep == NAND_NONE) continue;
    // With copies on 21, 22 and 32 and a header naming the one on 22, this removes two.
    const int removed = vsf_remove_preambles(static_cast<u16>(num), keep);
    mt_printf("[VSF] %d cop%s of %u.pre removed: its message names %s\r\n", removed, removed == 1 ? "y" : "ies", num,
              named);
  }
}

// ---- free space -------------------------------------------------------------------------------

i32 SORN_DiskFreeSize(const char* path) {
  u64 kb = 0;
  // A partition that cannot be measured counts as full, so find_highestfreenand does not choose
  // it.
  if (!measure(path, true, &kb)) return 0;
  // Held at the i32 limit, about 2 TB in KB, since a plain cast could turn a large free space
  // negative.
  return kb > INT32_MAX ? INT32_MAX : static_cast<i32>(kb);
}

u32 VSF_DiskMaxSize(const char* path) {
  u64 kb = 0;
  if (!measure(path, false, &kb)) return 0;
  return kb > UINT32_MAX ? UINT32_MAX : static_cast<u32>(kb);
}

i32 drv_free_memory_size(int id) {
  const char* dir = vsf_nand_dir(id);
  return dir == nullptr ? 0 : SORN_DiskFreeSize(dir);
}

VsfSpace vsf_user_space(VsfScan scan, bool total) {
  VsfSpace s{};
  int ids[VSF_USER_PARTS];
  const int n = vsf_scan_ids(scan, ids);
  for (int i = 0; i < n; ++i) {
    const char* dir = vsf_nand_dir(ids[i]);
    const long long kb = total ? static_cast<long long>(VSF_DiskMaxSize(dir)) : SORN_DiskFreeSize(dir);
    const i32 v = kb > INT32_MAX ? INT32_MAX : static_cast<i32>(kb);
    // Stored by partition, not by scan position: a scan of 21, 31 and 32 fills entries 0, 2 and 3.
    // Entry 1 stays 0, which also keeps an unscanned partition from being chosen for new files.
    s.kb[user_slot(ids[i])] = v;
    s.sum += v;
  }
  return s;
}
