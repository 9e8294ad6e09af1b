// The merged ROM container: reader, writer and the application ROM slots.
//
// Every file an entry replaces is written beside it under the unfinished mark, synced and
// renamed over it, so that a power loss leaves it old or new, whole, never cut; start-up
// removes the temporaries. A sync or close that fails fails the entry and the install,
// with nothing put in place. The image "/etc/autoload" names is the one the board starts
// from: it is never removed or written in place (a second container in one run replaces
// it by a rename), and autoload itself is replaced by a rename, so that it names a whole
// image at every moment. Raw flash (boot loader, kernel) is written where it stands.
//
// The reader trusts nothing in the container beyond its CRC: an entry whose size runs past
// the file, whose magic is wrong or whose file name is not one plain name fails the install
// before anything of it is written, since the header that follows could not be found.
// A gzip entry may not take bytes beyond its declared size. The boot loader and kernel go
// to raw flash through the boot-environment driver; files go through the VmFile wrappers.
// Output lines go to the console log as "DeMerge::" lines.
//
// Caller's thread (web server or download thread); one install at a time. Buffers: 16384
// bytes on the stack, one flash sector on the heap.
#include "transfer/romfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "console/mtprint.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "platform/bootenv.h"
#include "platform/vmfile.h"
#include "web/mergefile.h"
#include "web/web.h"

int giActiveWorkingRomDir = -1;

namespace {

constexpr size_t kPiece = 16384;
constexpr int kFsyncEvery = 200;       // pieces between fsyncs, so NAND is not flooded
constexpr int kEmptyReadsStored = 300; // empty reads before a stored copy gives up
constexpr int kEmptyReadsCrc = 50;
constexpr int kOpenCreate = O_RDWR | O_CREAT;
constexpr u32 kEnvSector = 0x3F2000;   // where the new boot loader keeps its environment
constexpr u32 kMacSector = 0x3F0000;
constexpr u32 kEnvBackup1 = 0x3F4000;
constexpr u32 kEnvBackup2 = 0x3F6000;
constexpr u32 kBootFlash = 0;
constexpr u32 kKernelFlash = 0x80000;
constexpr unsigned kMoveSize = 8192;
constexpr const char* kAutoload = "/etc/autoload";
constexpr const char* kSlot1 = "/home/_main_app1.rom";
constexpr const char* kSlot2 = "/home/http/_main_app2.rom";
constexpr const char* kTar = "/execute.tar";
constexpr char kMagic[8] = {'T', 'a', 'l', 'i', 'x', 'R', 'O', 'M'};
constexpr char kEntryMagic[4] = {'A', 'L', 'Y', 'H'};

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 |
         static_cast<u32>(p[2]) << 8 | p[3];
}
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (24 - 8 * i));
}

void pause_usec(unsigned us) { host_sleep_usec(us); }

// Free bytes of the file system holding dir (free blocks x block size); 0 when unknown.
unsigned long long dir_free(const char* dir) {
  struct statfs st {};
  if (host_statfs(dir, &st) != 0) return 0;
  return static_cast<unsigned long long>(st.f_bfree) * static_cast<unsigned long long>(st.f_bsize);
}

// One plain file name: not empty, no "/", not "." or "..", no control characters.
bool plain_name(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  return std::none_of(n.begin(), n.end(),
                      [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

// The name field's text: up to its first NUL, at most the whole field.
std::string field_name(const u8* field) {
  const char* t = reinterpret_cast<const char*>(field);
  return std::string(t, strnlen(t, MERGE_NAME_SIZE));
}

// Writes size bytes of the container, one flash sector at a time from base. The bytes
// written; the caller compares them with size.
long write_flash(int fd, u32 base, u32 size, const char* what) {
  std::vector<u8> buf;
  u32 addr = base;
  long done = 0;
  while (static_cast<u32>(done) < size) {
    int sector = getflashsectorsize(addr);
    if (sector < 1) break;
    u32 piece = std::min<u32>(static_cast<u32>(sector), size - static_cast<u32>(done));
    buf.resize(static_cast<size_t>(sector));
    if (VmFileRead(fd, piece, buf.data()) != static_cast<int>(piece)) break;
    // A sector the driver did not take ends the update: what follows would not boot.
    if (setflashsectordata(addr, piece, buf.data()) != static_cast<int>(piece)) break;
    mt_printf("DeMerge:: %s [0x%08x] size %ld \r\n", what, addr, static_cast<long>(piece));
    pause_usec(50);
    addr += piece;
    done += piece;
  }
  return done;
}

// Copies `len` bytes of flash from `from` to each destination in turn.
bool copy_flash(u32 from, unsigned len, const u32* to, int count, u8* buf, int* written) {
  if (getflashsectordata(from, len, buf) != static_cast<int>(len)) return false;
  *written = 0;
  for (int i = 0; i < count; ++i) {
    int w = setflashsectordata(to[i], kMoveSize, buf + i * kMoveSize);
    if (w != static_cast<int>(kMoveSize)) return false;
    *written += w;
  }
  return true;
}

// Moves the MAC sector, the environment and its backup from an older boot loader's
// places to those the new one expects, then points it at the DSP boot.
bool move_boot_sectors(int env) {
  static u8 buf[2 * kMoveSize];
  bool ok = env > 0;
  int w = 0;
  u32 e = static_cast<u32>(env);
  if (ok) {
    int before = getflashsectorsize(e - 1);
    const u32 to[] = {kMacSector};
    ok = before > 0 && copy_flash(e - static_cast<u32>(before), kMoveSize, to, 1, buf, &w);
  }
  if (ok) mt_printf("DeMerge:: Armboot Update MAC Write success [%d]!! \r\n", w);
  else mt_printf("DeMerge:: Armboot Update MAC Write Fail!! \r\n");

  if (ok) {
    const u32 to[] = {kEnvSector};
    ok = copy_flash(e, kMoveSize, to, 1, buf, &w);
  }
  if (ok) mt_printf("DeMerge:: Armboot Update Config Write success [%d]!! \r\n", w);
  else mt_printf("DeMerge:: Armboot Update Config Write Fail!! \r\n");

  u32 backup = 0;
  if (ok) {
    int sz = getflashsectorsize(e);
    backup = e + static_cast<u32>(sz);
    const u32 to[] = {kEnvBackup1, kEnvBackup2};
    ok = sz > 0 && copy_flash(backup, 2 * kMoveSize, to, 2, buf, &w);
  }
  if (ok) mt_printf("DeMerge:: Armboot Update Config backup Write success [%d]!! \r\n", w);
  else mt_printf("DeMerge:: Armboot Update Config backup Write Fail!! \r\n");

  if (ok) {
    setbootenv("bootcmd", "bootdsp i");
    memset(buf, 0xFF, sizeof buf);
    w = setflashsectordata(backup, 16, buf);
    mt_printf("DeMerge:: Erase old env backup sector [0x%08x:%d]!! \r\n", backup, w);
  }
  return ok;
}

bool install_bootloader(int fd, u32 size) {
  int env = getflashsectorenv();
  mt_printf("DeMerge:: Armboot Get Env Addr [0x%08x] \r\n", static_cast<unsigned>(env));
  if (env != static_cast<int>(kEnvSector) && !move_boot_sectors(env)) return false;
  long done = write_flash(fd, kBootFlash, size, "ARM Boot write");
  if (done == static_cast<long>(size)) {
    mt_printf("DeMerge:: ARM Boot Update Success!! \r\n");
    return true;
  }
  mt_printf("DeMerge:: ARM Boot Update Fail!! [%ld <==> %ld] \r\n", done, static_cast<long>(size));
  return false;
}

bool install_kernel(int fd, u32 size) {
  long done = write_flash(fd, kKernelFlash, size, "Kernel Flash write");
  if (done == static_cast<long>(size)) {
    mt_printf("DeMerge:: Kernel Flash Update Success!! \r\n");
    return true;
  }
  mt_printf("DeMerge::Kernel Flash Update Fail!! [%ld <==> %ld] \r\n", done, static_cast<long>(size));
  return false;
}

// The text of "/etc/autoload" (empty when it is missing).
void read_autoload(char* text, size_t size) {
  text[0] = '\0';
  int fd = VmFileOpen(kAutoload, O_RDONLY);
  if (fd < 0) return;
  int n = VmFileRead(fd, static_cast<unsigned>(size - 1), text);
  text[n > 0 ? n : 0] = '\0';
  VmFileClose(fd);
}

// "/etc/autoload" names the slot: written beside and put in place, so a cut never leaves
// the board without one. False when it could not be, with autoload as it was. One that
// names the slot already is left as it is: its image was just replaced in one step, and a
// rewrite that failed would report as failed an install the board then starts from.
bool write_autoload(const char* slot) {
  char named[64];
  read_autoload(named, sizeof named);
  char temp[64];
  const bool same = strcmp(named, slot) == 0;
  const bool made = !same && merge_temp_path(temp, sizeof temp, kAutoload);
  int fd = made ? VmFileOpen(temp, kOpenCreate) : -1;
  bool ok = same || fd >= 0;
  if (fd >= 0) {
    const int len = static_cast<int>(strlen(slot));
    ok = VmFileWrite(fd, static_cast<unsigned>(len), slot) == len && host_fsync(fd) == 0;
    ok = VmFileClose(fd) == 0 && ok;
    if (!ok) VmFileRemove(temp);
    ok = ok && merge_put_in_place(temp, kAutoload) == 0;
  }
  if (ok) mt_printf("DeMerge:: new executable rom is the %s \r\n", slot);
  else mt_printf("DeMerge:: Autoload Config file open error! \r\n");
  host_chmod(kAutoload, 0777);
  return ok;
}

// Extracts an entry into its temporary and renames it over path when whole; false with
// the old file as it was.
bool extract_in_place(int* fd, const std::string& path, u32 size, u16 code, const char* container,
                      const u8* name) {
  char temp[160];
  if (!merge_temp_path(temp, sizeof temp, path.c_str())) {
    mt_printf("DeMerge:: ExtractFromMergedFile - [%s] file open error \r\n", path.c_str());
    return false;
  }
  // A failed extraction removes its output, the temporary.
  return ExtractFromMergedFile(fd, temp, size, code, container, name) == 1 &&
         merge_put_in_place(temp, path.c_str()) == 0;
}

bool install_approm(int* fd, const char* dir, const char* container, u32 size, u16 code,
                    const u8* name) {
  const bool slot1_active = GetActiveWorkingRomDir() == 1;
  const char* target = slot1_active ? kSlot2 : kSlot1;
  const char* target_dir = slot1_active ? "/home/http" : "/home";
  if (host_access(target, F_OK) != 0 && dir_free(target_dir) <= size) {
    mt_printf("DeMerge:: [APPROM] Not enought free size [%ld <==> %ld] \r\n",
              static_cast<long>(size), static_cast<long>(dir_free(dir)));
    return false;
  }
  pause_usec(10);
  // An image autoload does not name makes room first; the one it names stays until the new
  // one takes its place.
  char named[64];
  read_autoload(named, sizeof named);
  if (strcmp(named, target) != 0) VmFileRemove(target);
  if (!extract_in_place(fd, target, size, code, container, name)) {
    mt_printf("DeMerge:: Merged File [%s] extract error \r\n", target);
    return false;
  }
  mt_printf("DeMerge:: Merged File [%s] extract success \r\n", target);
  host_chmod(target, 0777);
  // The new image stays where autoload does not name it; the board starts from the old.
  return write_autoload(target);
}

// Device node /dev/<name><suffix> from two bytes of the name field; a failure is only
// reported.
void make_node(const std::string& stem, char suffix, mode_t kind, const u8* num,
               const char* what) {
  std::string node = "/dev/" + stem + suffix;
  host_unlink(node.c_str());
  const dev_t dev = static_cast<dev_t>(num[0]) * 256 + num[1];
  if (host_mknod(node.c_str(), kind | 0777, dev) == 0)
    mt_printf("DeMerge:: Make %s Device [%s] success\r\n", what, node.c_str());
  else
    mt_printf("DeMerge:: Make %s Device [%s] error \r\n", what, node.c_str());
}

bool extract_to(int* fd, const std::string& path, u32 size, u16 code, const char* container,
                const u8* name) {
  if (!extract_in_place(fd, path, size, code, container, name)) return false;
  mt_printf("DeMerge:: Merged File [%s] extract success \r\n", path.c_str());
  return true;
}

// A web page set's tag: four characters that make one plain file name.
bool plain_tag(const u8* tag) {
  return std::all_of(tag, tag + 4, [](u8 c) { return c > 0x20 && c < 0x7F && c != '/'; });
}

struct InstallState {
  bool boot = false;    // the boot loader was written
  bool kernel = false;  // the kernel was written
};

// One entry whose header has been read and checked; the container stands at its data.
bool install_entry(int* fd, const char* dir, const char* container, const u8* h,
                   std::string& dest, InstallState& st) {
  const u16 type = be16(h + 4);
  const u16 code = be16(h + 6);
  const u8* tag = h + 8;
  const u8* name = h + 12;
  const u32 size = be32(h + 32);
  switch (type) {
    case MERGE_BOOTLOADER:
      st.boot = install_bootloader(*fd, size) || st.boot;
      return st.boot;
    case MERGE_KERNEL:
      st.kernel = install_kernel(*fd, size) || st.kernel;
      return st.kernel;
    case MERGE_BOOTAPP:
      dest += "bootapp.rom";
      return extract_to(fd, dest, size, code, container, name);
    case MERGE_DSP:
      mt_printf("DeMerge:: Currently doesnot support DSP upgrade \r\n");
      return false;
    case MERGE_CSP:
      mt_printf("DeMerge:: Currently doesnot support CSP upgrade \r\n");
      return false;
    case MERGE_WEBSET: {
      if (!plain_tag(tag)) {
        mt_printf("DeMerge:: Merged File [%s] extract fail \r\n", dest.c_str());
        return false;
      }
      // Unpacked from a file under the unfinished mark: a power loss leaves nothing that
      // start-up does not remove.
      dest += "QV95H" + std::string(reinterpret_cast<const char*>(tag), 4) + ".rom" + MERGE_UNFINISHED_SUFFIX;
      if (ExtractFromMergedFile(fd, dest.c_str(), size, code, container, name) != 1) return false;
      // A set that does not unpack leaves the old pages; it does not fail the install.
      if (_HttpCommonHtmlProcess(dest.c_str()) == 1)
        mt_printf("DeMerge:: Merged File [%s] extract success \r\n", dest.c_str());
      else
        mt_printf("DeMerge:: Merged File [%s] extract fail \r\n", dest.c_str());
      VmFileRemove(dest.c_str());
      return true;
    }
    case MERGE_APPROM:
      return install_approm(fd, dir, container, size, code, name);
    case MERGE_CONFIG:
    case MERGE_DRIVER: {
      const std::string n = field_name(name);
      // A name under the unfinished mark would be taken for a temporary at start-up.
      if (!plain_name(n) || merge_unfinished_name(n.c_str(), n.size())) {
        mt_printf("DeMerge:: Merged File [%s] extract fail \r\n", dest.c_str());
        return false;
      }
      dest = (type == MERGE_CONFIG ? "/etc/" : "/home/") + n;
      if (!extract_to(fd, dest, size, code, container, name)) return false;
      if (type == MERGE_DRIVER) {
        std::string stem = n.substr(0, n.find(".ko"));
        if (name[16] != 0) make_node(stem, 'b', S_IFBLK, name + 16, "Block");
        if (name[18] != 0) make_node(stem, 'c', S_IFCHR, name + 18, "Character");
      }
      return true;
    }
    case MERGE_SCRIPT:
      dest = MERGE_SCRIPT_PATH;
      if (!extract_to(fd, dest, size, code, container, name)) {
        mt_printf("DeMerge:: Shell Script [%s] Write Fail!!!!  \r\n", dest.c_str());
        return false;
      }
      // The board's shell runs it line by line; nothing reaches the host's shell.
      host_system((std::string("sh ") + MERGE_SCRIPT_PATH).c_str());
      VmFileRemove(dest.c_str());
      mt_printf("DeMerge:: Shell Script [%s] Write success  \r\n", dest.c_str());
      return true;
    case MERGE_TAR:
      dest = kTar;
      if (!extract_to(fd, dest, size, code, container, name)) {
        mt_printf("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", dest.c_str());
        return false;
      }
      mt_printf("DeMerge:: TAR [%s] Write success  \r\n", dest.c_str());
      return true;
    default:
      // A type this board does not know: skipped by its size, which has been checked.
      return host_lseek(*fd, static_cast<off_t>(size), SEEK_CUR) >= 0;
  }
}

}  // namespace

u32 GetFileCRC32(int fd, long offset, long* size) {
  u8 buf[kPiece];
  const off_t end = host_lseek(fd, 0, SEEK_END);
  long total = end < 0 || end < offset ? -1 : static_cast<long>(end - offset);
  uLong crc = crc32(0L, Z_NULL, 0);
  if (total > 0 && host_lseek(fd, offset, SEEK_SET) == offset) {
    long left = total;
    int good = 0, empty = 0;
    while (left > 0) {
      int n = VmFileRead(fd, static_cast<unsigned>(std::min<long>(left, kPiece)), buf);
      pause_usec(10);
      if (n > 0) {
        crc = crc32(crc, buf, static_cast<uInt>(n));
        left -= n;
        empty = 0;
        if (++good % kFsyncEvery == 0) host_fsync(fd);
        continue;
      }
      host_fsync(fd);
      if (++empty >= kEmptyReadsCrc) {
        total = -1;
        break;
      }
    }
  }
  host_lseek(fd, 0, SEEK_SET);
  if (size != nullptr) *size = total;
  return static_cast<u32>(crc);
}

int ExtractFromMergedFile(int* container_fd, const char* out_path, u32 size, u16 code,
                          const char* container_path, const u8* name_field) {
  if (out_path == nullptr || container_fd == nullptr) {
    mt_printf("DeMerge:: ExtractFromMergedFile - Invalid file name \r\n");
    return 0;
  }
  int out = VmFileOpen(out_path, kOpenCreate);
  if (out < 0) {
    mt_printf("DeMerge:: ExtractFromMergedFile - [%s] file open error \r\n", out_path);
    return 0;
  }
  u8 buf[kPiece];
  u32 want = size;
  u32 done = 0;
  int pieces = 0;
  bool reopen_ok = true;
  // A sync that failed may have lost what it was to write (the kernel need not keep it):
  // the output is not whole, whatever later syncs report.
  bool synced = true;
  auto sync_out = [&] {
    if (host_fsync(out) == 0) return true;
    if (synced) mt_printf("DeMerge:: ExtractFromMergedFile - [%s] file sync error [%d] \r\n", out_path, errno);
    synced = false;
    return false;
  };
  auto write_piece = [&](int n) {
    int w = VmFileWrite(out, static_cast<unsigned>(n), buf);
    if (w != n) {
      mt_printf("DeMerge:: ExtractFromMergedFile - [%s] file write error [%d=%d] \r\n", out_path,
                n, w);
      return false;
    }
    done += static_cast<u32>(n);
    return ++pieces % kFsyncEvery != 0 || sync_out();
  };

  if (code == 1) {
    if (container_path == nullptr || name_field == nullptr) {
      VmFileClose(out);
      VmFileRemove(out_path);
      mt_printf("DeMerge:: ExtractFromMergedFile - [%s] Zip Info is not included \r\n", out_path);
      return 0;
    }
    mt_printf("DeMerge:: Uncompress File [%s] \r\n", out_path);
    want = be32(name_field + 16);
    const off_t next = host_lseek(*container_fd, 0, SEEK_CUR) + static_cast<off_t>(size);
    gzFile gz = gzdopen(*container_fd, "rb");
    if (gz == nullptr) {
      VmFileClose(out);
      VmFileRemove(out_path);
      mt_printf("DeMerge:: ExtractFromMergedFile - [%s] Zip file open error \r\n", out_path);
      return 0;
    }
    gzbuffer(gz, kPiece);
    // Data that is not gzip would be copied as it stands; such an entry fails.
    const bool direct = gzdirect(gz) != 0;
    while (!direct && done < want) {
      int n = gzread(gz, buf, static_cast<unsigned>(std::min<u32>(want - done, kPiece)));
      if (n <= 0) break;
      // The stream may not run on into the next entry's bytes.
      if (gzoffset(gz) > next) break;
      if (!write_piece(n)) break;
      pause_usec(10);
    }
    sync_out();
    gzclose(gz);  // closes the container's descriptor
    *container_fd = VmFileOpen(container_path, O_RDONLY);
    if (*container_fd < 0) {
      mt_printf("DeMerge:: After Unzip, File open Fail - [%s] \r\n", container_path);
      reopen_ok = false;
    } else if (host_lseek(*container_fd, next, SEEK_SET) != next) {
      mt_printf("DeMerge:: After Unzip, File seek Fail - [%s] \r\n", container_path);
      reopen_ok = false;
    }
  } else {
    int empty = 0;
    while (done < want) {
      int n = VmFileRead(*container_fd, std::min<u32>(want - done, kPiece), buf);
      if (n > 0) {
        if (!write_piece(n)) break;
      } else if (++empty > kEmptyReadsStored) {
        break;
      }
      pause_usec(10);
    }
  }
  sync_out();
  if (VmFileClose(out) != 0) {
    mt_printf("DeMerge:: ExtractFromMergedFile - [%s] file close error [%d] \r\n", out_path, errno);
    synced = false;
  }
  host_chmod(out_path, 0777);
  if (reopen_ok && synced && done == want) {
    mt_printf("DeMerge:: ExtractFromMergedFile - [%s] [%d]file extraction success \r\n", out_path,
              static_cast<int>(want));
    return 1;
  }
  mt_printf("DeMerge:: ExtractFromMergedFile - [%s] file extraction fail \r\n", out_path);
  VmFileRemove(out_path);
  return 0;
}

int DeMergeFile(const char* dir, const char* container, int remove) {
  if (container == nullptr || dir == nullptr) {
    mt_printf("DeMerge:: DeMergeFile() Arg error \r\n");
    return 0;
  }
  int result = 0;
  InstallState st;
  int fd = VmFileOpen(container, O_RDONLY);
  if (fd < 0) {
    mt_printf("DeMerge:: Merged File open error \r\n");
  } else {
    u8 h[MERGE_HEADER_SIZE];
    long n = 0;
    u32 crc = 0;
    if (VmFileRead(fd, sizeof h, h) != static_cast<int>(sizeof h)) {
      mt_printf("DeMerge:: Merged File read error \r\n");
    } else if (crc = GetFileCRC32(fd, MERGE_HEADER_SIZE, &n); crc != be32(h + 28) ||
               n < 0 || be32(h + 24) != static_cast<u32>(n)) {
      mt_printf("DeMerge:: Merged File CRC error CRC [%08x <> %08x] size [%d <> %d] \r\n", crc,
                be32(h + 28), static_cast<int>(be32(h + 24)), static_cast<int>(n));
    } else {
      const off_t file_end = static_cast<off_t>(MERGE_HEADER_SIZE) + n;
      const int count = be16(h + 16);
      std::string dest = std::string(dir) + "/";
      host_lseek(fd, MERGE_HEADER_SIZE, SEEK_SET);
      int i = 0;
      for (; i < count; ++i) {
        u8 e[MERGE_ENTRY_HEADER_SIZE];
        if (VmFileRead(fd, sizeof e, e) != static_cast<int>(sizeof e)) {
          mt_printf("DeMerge:: Merged File [%s] Header read error \r\n", dest.c_str());
          break;
        }
        dest = std::string(dir) + "/";
        // A wrong magic or a size past the file leaves no way to find the next header.
        if (memcmp(e, kEntryMagic, sizeof kEntryMagic) != 0) {
          mt_printf("DeMerge:: Merged File [%d] MAGIC mismatch error \r\n", be16(e + 4));
          break;
        }
        const off_t pos = host_lseek(fd, 0, SEEK_CUR);
        if (pos < 0 || static_cast<off_t>(be32(e + 32)) > file_end - pos) {
          mt_printf("DeMerge:: Merged File [%d] size error [%u <==> %ld] \r\n", be16(e + 4),
                    be32(e + 32), static_cast<long>(file_end - pos));
          break;
        }
        if (!install_entry(&fd, dir, container, e, dest, st) || fd < 0) break;
        pause_usec(10);
      }
      result = i == count ? 1 : 0;
    }
    if (fd >= 0) VmFileClose(fd);
    if (remove) VmFileRemove(container);
  }
  if (st.boot || st.kernel) {
    printf("DeMergeFile: update, boot=%d, kernel=%d\n\r", st.boot ? 1 : 0, st.kernel ? 1 : 0);
    fflush(stdout);
    setbootenv("CSP_sdram_base", "16");
    setbootenv("CSP_sdram_size", "16");
  }
  return result;
}

int GetWorkingRomDir(void) {
  char text[64];
  read_autoload(text, sizeof text);
  mt_printf("Current Working Image is %s\r\n", text);
  return strcmp(text, kSlot1) == 0 ? 1 : 2;
}

int GetActiveWorkingRomDir(void) {
  if (giActiveWorkingRomDir < 0) giActiveWorkingRomDir = GetWorkingRomDir();
  return giActiveWorkingRomDir;
}

long AddToMergeFile(int out_fd, const char* source_path, u16 type, u16 code, const char* tag,
                    const char* name) {
  if (source_path == nullptr) return -1;
  int src = VmFileOpen(source_path, O_RDONLY);
  if (src < 0) return -1;
  u8 h[MERGE_ENTRY_HEADER_SIZE] = {};
  memcpy(h, kEntryMagic, sizeof kEntryMagic);
  put16(h + 4, type);
  put16(h + 6, code);
  if (tag != nullptr) memcpy(h + 8, tag, strnlen(tag, 4));
  if (name != nullptr) memcpy(h + 12, name, MERGE_NAME_SIZE);
  bool ok = true;
  if (type == MERGE_CONFIG || type == MERGE_DRIVER) {
    // The field carries the file name; bytes past it and its NUL (device numbers) stay.
    const char* slash = strrchr(source_path, '/');
    const char* base = slash != nullptr ? slash + 1 : source_path;
    const size_t len = strlen(base);
    ok = len > 0 && len <= MERGE_NAME_SIZE;
    if (ok) {
      memcpy(h + 12, base, len);
      if (len < MERGE_NAME_SIZE) h[12 + len] = 0;
    }
  }
  const off_t size = host_lseek(src, 0, SEEK_END);
  ok = ok && size >= 0 && size <= 0xFFFFFFFF && host_lseek(src, 0, SEEK_SET) == 0;
  if (ok) {
    put32(h + 32, static_cast<u32>(size));
    ok = VmFileWrite(out_fd, sizeof h, h) == static_cast<int>(sizeof h);
  }
  u8 buf[kPiece];
  off_t left = ok ? size : 0;
  while (ok && left > 0) {
    const int want = static_cast<int>(std::min<off_t>(left, kPiece));
    ok = VmFileRead(src, static_cast<unsigned>(want), buf) == want &&
         VmFileWrite(out_fd, static_cast<unsigned>(want), buf) == want;
    left -= want;
    pause_usec(10);
  }
  VmFileClose(src);
  return ok ? static_cast<long>(size) : -1;
}

int MergeFile(merge_list* list, int count, const char* temp_dir) {
  if (list == nullptr || count < 0 || count > MERGE_LIST_MAX || list->target[0] == '\0') return 0;
  list->target[sizeof list->target - 1] = '\0';
  int out = VmFileOpen(list->target, kOpenCreate);
  if (out < 0) return 0;
  u8 h[MERGE_HEADER_SIZE] = {};
  memcpy(h, kMagic, sizeof kMagic);
  put16(h + 16, static_cast<u16>(count));
  const std::string temp = temp_dir != nullptr ? std::string(temp_dir) + "/MergeTemp.dat"
                                               : std::string("MergeTemp.dat");
  int tmp = VmFileOpen(temp.c_str(), kOpenCreate);
  if (tmp < 0) {
    VmFileClose(out);
    VmFileRemove(list->target);
    return 0;
  }
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    merge_list_entry& e = list->entry[i];
    e.path[sizeof e.path - 1] = '\0';
    ok = AddToMergeFile(tmp, e.path, e.type, e.code, e.tag, e.name) >= 0;
  }
  if (ok) {
    long n = 0;
    const u32 crc = GetFileCRC32(tmp, 0, &n);
    ok = n > 0;
    if (ok) {
      put32(h + 24, static_cast<u32>(n));
      put32(h + 28, crc);
      ok = VmFileWrite(out, sizeof h, h) == static_cast<int>(sizeof h);
    }
    u8 buf[kPiece];
    long copied = 0;
    while (ok && copied < n) {
      int r = VmFileRead(tmp, static_cast<unsigned>(std::min<long>(n - copied, kPiece)), buf);
      ok = r > 0 && VmFileWrite(out, static_cast<unsigned>(r), buf) == r;
      if (ok) copied += r;
      pause_usec(10);
    }
    ok = ok && copied == n;
  }
  VmFileClose(tmp);
  VmFileRemove(temp.c_str());
  ok = host_fsync(out) == 0 && ok;
  VmFileClose(out);
  if (!ok) VmFileRemove(list->target);
  return ok ? 1 : 0;
}
