// Firmware into flash: the browser upload of a ROM container (the web server's upload
// callback) and the TFTP upgrade thread receive the image into a file under "/home" and
// hand it to DeMergeFile. Greeting and prompt uploads take the other road of the same
// callback (_NormalFileDownloadInit and _NormalFileDownTerminate), which stores the upload
// in "/home/http" and hands it to the greeting and prompt transfers.
//
// One download at a time. It belongs to the web-server slot of the upload that started
// it, or to the thread of a TFTP download: the owner is taken by one atomic exchange, and
// only the owner touches the download state until it gives it back, so pieces of a second
// upload are never appended to the first, and a slot that goes before its last piece (the
// abort call) drops what it sent. g_bDownloading tells the link and the e-mail thread; for
// an upload the web server clears it when the slot closes, the TFTP thread clears its own.
//
// Threads: the web server thread (callback), the TFTP upgrade thread. Limits: a staging
// buffer of 65536 + 2048 bytes per download, pieces of at most 2048 bytes; 10 TFTP tries
// 30 s apart.
#include "transfer/upgrade.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/vmfile.h"
#include "prompts/pptstore.h"
#include "transfer/romfile.h"
#include "transfer/tftp.h"
#include "voicemail/vmstore.h"
#include "voicemail/vsf.h"
#include "voicemail/vsfmem.h"
#include "web/http.h"
#include "web/mergefile.h"
#include "web/vsfgreet.h"
#include "web/web.h"
#include "web/webcb.h"

#define UPG_TRACE(...)                    \
  do {                                    \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

char FTP_ROM_FILENAME[4];
pthread_t g_tidDownThread;
int g_iRawFlashFd = -1;
char acUpgradeFileName[128];
u8* g_poDownloadBuffer;
u8* g_poData;
u32 g_dwTotalBytesRead;
u32 g_dwBytesReadIntoBuffer;
u32 iTest;
u8 g_bMemFull;
u8 g_bInvalidDownFile;
u8 g_bLastDownloadStatus;

namespace {

constexpr const char* kImageDir = "/home";
constexpr const char* kInstallDir = "/home/http";
constexpr int kTftpTries = 10;
constexpr int kTftpPause = 30;  // seconds between tries

// The slot or thread that owns the download; null when none runs.
std::atomic<const void*> g_owner{nullptr};
// Stands for the calling thread when it is not serving an upload.
thread_local char t_thread;
bool g_fileMade;     // the image file was made by this download (only then removed)
bool g_writeFailed;  // a write, sync or close of the image file failed: it is not installed

const void* caller() {
  HttpSocket* slot = HttpUploadSlot();
  return slot != nullptr ? static_cast<const void*>(slot) : &t_thread;
}

// Files an image must never replace: the configuration store, the ROM slots, autoload.
bool protected_name(const char* name) {
  for (const char* keep : {"config1", "config2", "_main_app1.rom", "_main_app2.rom", "autoload"})
    if (strcmp(name, keep) == 0) return true;
  return false;
}

// One plain file name that fits "/home/<name>" with the unfinished mark and replaces
// nothing it must not.
bool image_name_ok(const char* name) {
  const size_t len = strlen(name);
  if (!merge_plain_name(name, len, sizeof acUpgradeFileName - strlen(kImageDir) - 2 - MERGE_UNFINISHED_LEN)) return false;
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) return false;
  return !protected_name(name);
}

void remove_made_file() {
  if (g_fileMade && acUpgradeFileName[0] != 0) VmFileRemove(acUpgradeFileName);
  g_fileMade = false;
}

// A sync or close that fails leaves an image that may not be what was received: it is
// not installed.
void close_image() {
  if (g_iRawFlashFd < 0) return;
  if (host_fsync(g_iRawFlashFd) != 0) g_writeFailed = true;
  host_sleep_usec(100);
  if (VmFileClose(g_iRawFlashFd) != 0) g_writeFailed = true;
  g_iRawFlashFd = -1;
}

void free_buffer() {
  free(g_poDownloadBuffer);
  g_poDownloadBuffer = nullptr;
  g_poData = nullptr;
  g_dwBytesReadIntoBuffer = 0;
}

// The end of every download: the state as it was before the claim.
void forget() {
  acUpgradeFileName[0] = 0;
  g_iRawFlashFd = -1;
  g_bInvalidDownFile = 0;
  g_fileMade = false;
  g_writeFailed = false;
  g_owner.store(nullptr);
}

// One TFTP download into flash; crc selects the variant with its upgrade-done packets.
int tftp_download(u32 server, const char* file, bool crc) {
  if (file == nullptr) return 0;
  char image[128];
  const int n = snprintf(image, sizeof image, "QV%s____,rom", file);
  // The image name must be one plain name before anything is touched.
  if (n < 0 || static_cast<size_t>(n) >= sizeof image || !image_name_ok(image)) {
    UPG_TRACE("TFTP image name refused [%s]\r\n", file);
    return -1;
  }
  if (_DownloadInitialize("TFTP", image) != 1) return 0;
  tftp_context* ctx = TftpOpen(server, file);
  if (ctx == nullptr) {
    download_release(true);
    g_bDownloading = 0;
    return 0;
  }
  int result = 0;
  while (download_owned()) {
    const int got = crc ? TftpReadWithCRC(ctx, g_poData, DOWNLOAD_PIECE) : TftpRead(ctx, g_poData, DOWNLOAD_PIECE);
    if (got > 0) {
      _DownloadProcessChunk(got, 1);  // each block goes to the file as it comes
      continue;
    }
    // A read of 0 ends the transfer; only a transfer that reached its last block is an
    // image, a failed one (server error, time-out) is dropped.
    if (TftpStatus(ctx) >> 16 == TFTP_LAST_BLOCK) {
      result = _DownloadTerminate();
    } else {
      UPG_TRACE("TFTP download failed [%08x]\r\n", TftpStatus(ctx));
      download_release(true);
    }
    break;
  }
  if (result == 1 && crc) {
    u8 tail[DOWNLOAD_PIECE];
    TftpReadWithCRC(ctx, tail, DOWNLOAD_PIECE);
    TftpUpgradeOK(ctx);
  }
  TftpClose(ctx);
  if (result != 1) g_bDownloading = 0;
  return result;
}

// The upgrade keys of a finished upgrade go; the store is committed.
void clear_upgrade_keys() {
  ConfigSetParam("UPGRADE", "NO");
  for (const char* key : {"UPGR_METHOD", "UPGR_MODE", "UPGR_SERV", "UPGR_FILENAME"}) ConfigSetParam(key, "");
  ConfigCommit();
}

// The board restarts into what was installed: the watchdog is armed and no longer
// pulsed, and the host's reboot stands for its firing.
[[noreturn]] void restart_board() {
  watchdog_enable();
  g_watchdog = 0;
  host_reboot("firmware upgrade");
}

// A key's value, "" when it is missing or does not fit.
void key_text(const char* key, char* out, u16 size) {
  if (ConfigGetParam(key, out, size) != CONFIG_OK) out[0] = 0;
}

}  // namespace

// ---- ownership -----------------------------------------------------------------------------

bool download_claim(void) {
  const void* none = nullptr;
  return g_owner.compare_exchange_strong(none, caller());
}

bool download_owned(void) { return g_owner.load() == caller(); }

bool download_busy(void) { return g_owner.load() != nullptr; }

void download_release(bool remove_file) {
  if (g_iRawFlashFd >= 0) {
    VmFileClose(g_iRawFlashFd);
    g_iRawFlashFd = -1;
  }
  if (remove_file) remove_made_file();
  free_buffer();
  forget();
}

// ---- the browser upload ------------------------------------------------------------------

void _UpgradeInit(void) { HttpFileUploadRegister(_UploadCallback); }

int upgrade_remove_unfinished(void) {
  // Prompt slots first: a swap that a power loss cut is settled before anything looks at
  // a slot (the factory copy would fill a slot it finds missing).
  int removed = merge_recover_slots();
  // Every folder an install or the board's own copies write into: uploads and images,
  // configuration files, the container's files in the root, greetings, prompts and the
  // user partitions. Only names under the unfinished mark go, which no stored file has.
  for (const char* dir : {kInstallDir, kImageDir, "/etc", "/", VSF_SG_DIR}) removed += MergeFileRemoveUnfinished(dir);
  for (int slot = 1; slot <= PPT_SLOTS; ++slot) {
    char dir[VSF_PATH_MAX];
    if (vsf_ppt_slot_dir(dir, sizeof dir, slot) == 0) removed += MergeFileRemoveUnfinished(dir);
  }
  for (int id : VSF_USER_IDS) removed += MergeFileRemoveUnfinished(vsf_nand_dir(id));
  // A container's script runs and goes within its install; one that is still there was cut.
  if (host_access(MERGE_SCRIPT_PATH, F_OK) == 0 && VmFileRemove(MERGE_SCRIPT_PATH) == 0) {
    mt_printf("removed unfinished file [%s]\r\n", MERGE_SCRIPT_PATH);
    ++removed;
  }
  return removed;
}

int _UploadCallback(i32 type, i32 subType, char* fileName, u8 flags, u8* data, i32 length) {
  if (fileName == nullptr) {
    UPG_TRACE("pchFilename is NULL\r\n");
    return -1;
  }
  if (data == nullptr) {
    UPG_TRACE("poData is NULL\r\n");
    return -1;
  }
  if (flags & HTTP_UPLOAD_ABORT) {
    if (download_owned()) {
      UPG_TRACE("Download aborted [%s]\r\n", acUpgradeFileName);
      g_bLastDownloadStatus = 0;
      download_release(true);
    }
    return 0;
  }
  char name[128] = "";
  if (_HttpGetFileName(fileName, name, sizeof name) != 1) name[0] = 0;  // refused below as no name
  if (flags & HTTP_UPLOAD_FIRST) {
    // A download of this slot whose end never came is dropped before the new one.
    if (download_owned()) {
      download_release(true);
      g_bDownloading = 0;
    }
    if (!g_bDownloading && g_owner.load() == nullptr) {
      if (type == 1) {
        UPG_TRACE("Normal Download Start %s \r\n", name);
        _NormalFileDownloadInit(name, subType);
      } else {
        UPG_TRACE("Romfile Download Start %s \r\n", name);
        _DownloadInitialize("HTTP", name);
      }
    }
  }
  const bool mine = download_owned();
  const bool last = (flags & HTTP_UPLOAD_LAST) != 0;
  if (mine) {
    if (length < 0 || static_cast<u32>(length) > DOWNLOAD_PIECE) {
      g_writeFailed = true;  // more than the staging buffer takes: the image is incomplete
    } else {
      if (length > 0) memcpy(g_poData, data, static_cast<size_t>(length));
      // The last piece flushes what is pending even when it brings no data.
      if (length > 0 || last) _DownloadProcessChunk(length, last ? 1 : 0);
    }
  }
  if (!last) return mine ? 1 : 0;
  if (!mine) return 0;  // this upload never had the download: its data went nowhere
  UPG_TRACE("Download Result is Success [%d] \r\n", g_bInvalidDownFile);
  iTest = 0;
  g_bLastDownloadStatus = 1;
  if (type == 1) return _NormalFileDownTerminate(1, subType, name);
  return _DownloadTerminate();
}

namespace {

// The download buffer and the target file of an image (upload false) or of a file upload;
// a full or refused download is received to the end and dropped, with no file made. False,
// with the download flag cleared, when either cannot be had.
bool open_target(const char* name, bool upload) {
  g_poDownloadBuffer = static_cast<u8*>(malloc(DOWNLOAD_BUFFER));
  if (g_poDownloadBuffer == nullptr) {
    forget();
    g_bDownloading = 0;
    return false;
  }
  g_poData = g_poDownloadBuffer;
  g_dwTotalBytesRead = 0;
  g_dwBytesReadIntoBuffer = 0;
  iTest = 0;
  g_writeFailed = false;
  if (g_bMemFull || g_bInvalidDownFile) {
    UPG_TRACE(upload ? "Null Download Init [%s]\r\n" : "NULL File Open Sucess for upgrading [%s]\r\n", name);
    return true;
  }
  // A file of that name (what a cut left of an earlier transfer) is removed, not emptied
  // where it stands.
  const int fd = VmFileOpen(acUpgradeFileName, O_RDWR | O_CREAT);
  if (fd < 0) {
    free_buffer();
    forget();
    g_bDownloading = 0;
    return false;
  }
  g_iRawFlashFd = fd;
  g_fileMade = true;
  UPG_TRACE(upload ? "downloadInit\r\n" : "_DownloadInitialize\r\n");
  watchdog_disable();  // a download outlasts the watchdog's period
  UPG_TRACE(upload ? "Normal File Open Sucess for upgrading [%s]\r\n" : "File Open Sucess for upgrading [%s]\r\n",
            acUpgradeFileName);
  return true;
}

}  // namespace

int _DownloadInitialize(const char* tag, const char* name) {
  if (name == nullptr || g_bDownloading) return 0;
  if (!download_claim()) return 0;
  // The flag is taken as the FTP image client takes it, so the two never run at once.
  u8 idle = 0;
  if (g_iRawFlashFd >= 0 || !g_bDownloading.compare_exchange_strong(idle, 1)) {
    g_owner.store(nullptr);
    return 0;
  }
  char stem[4];
  memcpy(stem, FTP_ROM_FILENAME, 3);
  stem[3] = 0;
  char mask[8];
  snprintf(mask, sizeof mask, "??%s*", stem);
  const bool named = image_name_ok(name);
  const int matched = named ? _HttpFileNameCompare(name, mask) : 0;
  g_bInvalidDownFile = matched == 1 ? 0 : 1;
  // Older images of the stem go first; without a stem the mask would take every file.
  if (matched == 1 && stem[0] != 0) _HttpMaskFileDelete(mask);
  UPG_TRACE("Compared File Name [%d][%s][%s]\r\n", matched, name, mask);

  // Written under the unfinished mark: a power loss leaves a file that start-up removes,
  // never one that looks like an image.
  if (named) {
    snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%s/%s%s", kImageDir, name, MERGE_UNFINISHED_SUFFIX);
  } else {
    acUpgradeFileName[0] = 0;
  }
  const long long room = static_cast<long long>(SORN_DiskFreeSize(kInstallDir)) * 1024;
  UPG_TRACE("g_iContentLength[%d], H[%lld]\r\n", g_iContentLength.load(), room);
  // Only an upload announces its size; a TFTP image fails on its first short write.
  g_bMemFull = tag != nullptr && strcmp(tag, "HTTP") == 0 && g_iContentLength.load() >= room ? 1 : 0;
  if (!g_bInvalidDownFile && host_access(acUpgradeFileName, F_OK) == 0) VmFileRemove(acUpgradeFileName);

  if (!open_target(name, false)) return 0;
  UPG_TRACE("BOOL _DownloadInitialize [%d][%d][%s]\r\n", g_iRawFlashFd, static_cast<int>(g_bDownloading), name);
  return 1;
}

int _DownloadProcessChunk(int length, int last) {
  g_dwTotalBytesRead += static_cast<u32>(length);
  g_dwBytesReadIntoBuffer += static_cast<u32>(length);
  g_poData += length;
  if (g_dwTotalBytesRead == 0 || (!last && g_dwBytesReadIntoBuffer < DOWNLOAD_BLOCK)) return 1;
  const u32 n = last ? g_dwBytesReadIntoBuffer : DOWNLOAD_BLOCK;
  if (g_iRawFlashFd >= 0 && !g_bMemFull && !g_writeFailed) {
    if (VmFileWrite(g_iRawFlashFd, n, g_poDownloadBuffer) != static_cast<int>(n)) {
      UPG_TRACE("Download File write fail [%u] \r\n", n);
      g_writeFailed = true;
    }
  }
  g_dwBytesReadIntoBuffer -= n;
  memmove(g_poDownloadBuffer, g_poDownloadBuffer + n, g_dwBytesReadIntoBuffer);
  g_poData = g_poDownloadBuffer + g_dwBytesReadIntoBuffer;
  iTest += n;
  UPG_TRACE("Download File [%u] Write[%u] \r\n", iTest, n);
  return 1;
}

int _DownloadTerminate(void) {
  close_image();
  free_buffer();
  int result;
  if (g_bInvalidDownFile) {
    remove_made_file();
    result = -1;
  } else if (g_bMemFull) {
    result = 3;
  } else if (g_writeFailed) {
    remove_made_file();
    result = 0;
  } else {
    result = DeMergeFile(kInstallDir, acUpgradeFileName, 1);  // removes the image
  }
  forget();
  return result;
}

// ---- the greeting and prompt road ---------------------------------------------------------

namespace {

bool sg_type(int sub) { return (sub >= 31 && sub <= 36) || (sub >= 41 && sub <= 46); }
bool user_set(int sub) { return sub == 151 || sub == 152; }
bool user_greeting(int sub) { return sub >= 155 && sub <= 158; }
// The sub-types the road knows; a prompt set names its slot 1-6.
bool known_sub(int sub) {
  return (sub >= 1 && sub <= 6) || (sub >= 11 && sub <= 16) || sg_type(sub) || user_set(sub) || user_greeting(sub);
}

// Whether an upload of g_iContentLength bytes fits, by its sub-type's rule.
bool upload_fits(int sub) {
  const long long len = g_iContentLength.load();
  const long long h = static_cast<long long>(SORN_DiskFreeSize(kInstallDir)) * 1024;
  if (sg_type(sub)) {
    const long long n1 = static_cast<long long>(SORN_DiskFreeSize(vsf_old_dir(0))) * 1024;
    const long long n2 = static_cast<long long>(SORN_DiskFreeSize(vsf_old_dir(1))) * 1024;
    UPG_TRACE("g_iContentLength[%d], H[%lld], Nf1[%lld], Nf2[%lld]\r\n", static_cast<int>(len), h, n1, n2);
    return len < h && (len + 0x200000 < n1 || len + 0x200000 < n2);
  }
  if (user_set(sub)) {
    const VsfSpace u = vsf_user_space(VSF_SCAN_PRESENT);
    const i32* f = u.kb;
    const long long sum = u.sum;
    printf("[%s] %s_size=%d K, mem_free_size=%d K (nand21=%d K, nand22=%d K, nand31=%d K, nand32=%d K)\r\n",
           "_NormalFileDownloadInit", acUpgradeFileName, static_cast<int>(len / 1024), static_cast<int>(sum),
           static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]), static_cast<int>(f[3]));
    return len / 1024 < sum;
  }
  return len < h;
}

// The stored upload's processing by sub-type; its result.
int process_upload(int sub, const char* name, const char* file) {
  if (sub >= 11 && sub <= 16) {
    UPG_TRACE("VSF_IndPpMsgProcess\r\n");
    return VSF_IndPptMsgProcess(sub, name, file);
  }
  // A set replaces its type's greetings only once it was read whole: the unpacker
  // removes them itself.
  if (sub >= 31 && sub <= 36) return VSF_SystemGreetingUpProcess(sub, file);
  // The new greeting replaces the old one by name when it arrived whole.
  if (sub >= 41 && sub <= 46) {
    UPG_TRACE("VSF_IndSgMsgProcess\r\n");
    return VSF_IndSgMsgProcess(sub, name, file);
  }
  if (sub == 151) return VSF_CDN_UpProcess(sub, file);
  if (sub == 152) return VSF_UserGreetingUpProcess(sub, file);
  if (user_greeting(sub)) {
    // The main loop must take the station answer: only the link's filter is lifted, the
    // download stays owned, so no other download starts meanwhile.
    g_bDownloading = 0;
    UPG_TRACE("VSF_UserGreetingIndUpProcess\r\n");
    return VSF_UserGreetingIndUpProcess(sub, name, file);
  }
  // The set takes the slot's place as a whole once it is unpacked beside it: the old set
  // is not removed first.
  UPG_TRACE("remove all files in /%d Prompt Directory\r\n", sub);
  const int r = VSFPromptProcess(sub, file);
  if (r == 1) send_prompt_version_event();
  return r;
}

}  // namespace

int _NormalFileDownloadInit(const char* name, int subType) {
  if (name == nullptr || g_bDownloading) return 0;
  if (!download_claim()) return 0;
  u8 idle = 0;
  if (g_iRawFlashFd >= 0 || !g_bDownloading.compare_exchange_strong(idle, 1)) {
    g_owner.store(nullptr);
    return 0;
  }
  // The upload is stored in "/home/http" under its own name (one plain name of a known
  // sub-type) with the unfinished mark, which no page has: it never replaces a page, and
  // what a power loss leaves of it is removed at the next start and refuses nothing.
  const bool named = known_sub(subType) &&
                     vsf_upload_name_ok(name, sizeof acUpgradeFileName - strlen(kInstallDir) - 2 - MERGE_UNFINISHED_LEN) &&
                     merge_plain_name(name, strlen(name), sizeof acUpgradeFileName);
  const int checked = named ? _HttpCheckVsfFileName(name, subType) : 0;
  if (named) {
    _HttpChangeFileName(acUpgradeFileName, name, sizeof acUpgradeFileName);
    const size_t at = strlen(acUpgradeFileName);
    snprintf(acUpgradeFileName + at, sizeof acUpgradeFileName - at, "%s", MERGE_UNFINISHED_SUFFIX);
  } else {
    acUpgradeFileName[0] = 0;
  }
  g_bInvalidDownFile = checked == 1 ? 0 : 1;
  UPG_TRACE("Check Vsf File Name [%d][%s][%d]\r\n", checked, name, subType);
  g_bMemFull = g_bInvalidDownFile ? 0 : (upload_fits(subType) ? 0 : 1);
  UPG_TRACE("pcFilename [%s]\r\n", acUpgradeFileName);
  return open_target(name, true) ? 1 : 0;
}

int _NormalFileDownTerminate(int ok, int subType, const char* name) {
  close_image();
  free_buffer();
  int result;
  bool processed = false;
  if (g_bInvalidDownFile) {
    remove_made_file();
    result = -1;
  } else if (ok == 0 || g_writeFailed) {
    UPG_TRACE("Download Fail\r\n");
    remove_made_file();
    UPG_TRACE("remove original file[%s]\r\n", acUpgradeFileName);
    result = 0;
  } else if (g_bMemFull) {
    result = sg_type(subType) ? 2 : 3;
  } else {
    result = process_upload(subType, name, acUpgradeFileName);
    processed = true;
    if (host_access(acUpgradeFileName, F_OK) == 0) VmFileRemove(acUpgradeFileName);
    if (user_set(subType))
      printf("remove original file[%s]\r\n", acUpgradeFileName);
    else
      UPG_TRACE("remove original file[%s]\r\n", acUpgradeFileName);
  }
  // The Kebo hears the greeting state of a type after every upload to it, good or bad.
  if (!processed && sg_type(subType)) check_sg_lang_type(subType % 10);
  forget();
  g_bDownloading = 0;
  return result;
}

u8 _IsValidAppImage(void) { return static_cast<u8>(DeMergeFile(kInstallDir, acUpgradeFileName, 1)); }

// ---- the TFTP upgrade ----------------------------------------------------------------------

int _DownloadImageToFlashWithCRC(u32 server, const char* file_name) { return tftp_download(server, file_name, true); }

int _TftpDownloadImageToFlash(u32 server, const char* file_name) { return tftp_download(server, file_name, false); }

void Secsleep(int seconds) {
  for (int i = 0; i < seconds; ++i) host_sleep_usec(1000000);
}

void* _RomDownFromTovi(void*) {
  char mode[16], server[64], file[132], stem[4];
  memcpy(stem, FTP_ROM_FILENAME, 3);
  stem[3] = 0;
  key_text("UPGR_MODE", mode, sizeof mode);
  key_text("UPGR_SERV", server, sizeof server);
  if (strcmp(mode, "FIXED") == 0 && server[0] != 0) {
    key_text("UPGR_FILENAME", file, sizeof file);
    if (file[0] == 0) snprintf(file, sizeof file, "%s", stem);
  } else {
    key_text("TOVIIPADDRESS", server, sizeof server);
    if (server[0] == 0) snprintf(server, sizeof server, "10.10.10.1");
    snprintf(file, sizeof file, "%s", stem);
  }
  in_addr addr{};
  if (server[0] == 0 || inet_pton(AF_INET, server, &addr) != 1) {
    UPG_TRACE("cannot get tovi address \r\n");
    return nullptr;
  }
  UPG_TRACE("from [TOVI Address is %s] start!! \r\n", server);
  for (int i = 0; i < kTftpTries; ++i) {
    if (_DownloadImageToFlashWithCRC(ntohl(addr.s_addr), file) == 1) {
      clear_upgrade_keys();
      g_bDownloading = 0;
      UPG_TRACE(" Download complete!! %s \r\n", server);
      Secsleep(1);
      host_sleep_usec(1);
      UPG_TRACE("_RomDownFromTovi\r\n");
      restart_board();
    }
    Secsleep(kTftpPause);
  }
  if (!_IsValidAppImage()) return nullptr;  // the keys stay for the next start
  clear_upgrade_keys();
  host_sleep_usec(10);
  UPG_TRACE("if(_IsValidAppImage())\r\n");
  restart_board();
}
