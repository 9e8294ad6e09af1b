// USB backup of the stored user messages (see usbbackup.h).
//
// The stick is mounted and unmounted through the board's shell; every path is absolute,
// so the working directory is left as it is. The thread reads message files that the
// engine may be recording at the same time without a lock: it only warns about one that a
// channel has open, and copies the length it measured at the start.
#include "delivery/usbbackup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "console/mtprint.h"
#include "delivery/delivery.h"
#include "delivery/wavhdr.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/threadname.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

pthread_t g_USBThread;
std::atomic<u8> g_bUsbBackupRunning{0};

namespace {

constexpr size_t kStack = 64 * 1024;
constexpr int kSchedParam = 20;
constexpr u32 kCryptPiece = 1600;  // deciphering keeps to the cipher's pieces
constexpr const char* kUsbDir = "/mnt/usb";
constexpr unsigned kUmountWaitUsec = 1000000;

void send_result(u8 result) { send_event_to_kebo(0, USB_BACKUP_EVENT, 1, &result); }

// '*' cannot stand in a FAT name (the copy would stop there); '#' can.
void fat_name(char* s) {
  for (; *s; ++s)
    if (*s == '*') *s = 'x';
}

// Opens the file of the kind on the first user partition present that has it, read-only;
// its path in path. The descriptor, or -1.
int open_user_file(u32 n, VsfKind kind, char* path, size_t size) {
  return vsf_open(VSF_SCAN_PRESENT, kind, n, 0, O_RDONLY, path, size);
}

long file_size(int fd) {
  const off_t n = VmFileSeek(fd, 0, SEEK_END);
  return n < 0 ? -1 : static_cast<long>(n);
}

void close_if(int& fd) {
  if (fd >= 0) VmFileClose(fd);
  fd = -1;
}

// One message: 1 copied, 0 nothing to copy, -1 the backup stops.
int backup_message(u32 n) {
  char usr[48];
  int fd = open_user_file(n, VSF_USR, usr, sizeof usr);
  if (fd < 0) return 0;
  for (const vsf_chan_info& c : vsf_chan)
    if (strncmp(c.fname, usr, sizeof c.fname) == 0) mt_printf("notice!!! %s is now being recorded\n", usr);

  const long size = file_size(fd);
  vm_message_header hdr{};
  char wav[128];
  if (size < static_cast<long>(VM_HEADER_SIZE) || make_DirnFile(fd, wav, sizeof wav, &hdr) != 0) {
    // Not even a header: there is no message to make a WAV of.
    mt_printf("%u.usr has no message header (%ld bytes): skipped\r\n", n, size);
    close_if(fd);
    return 0;
  }
  const u32 voice = static_cast<u32>(size) - VM_HEADER_SIZE;

  // Where the first boards kept preambles, then the user partitions.
  char pre[48], name[24];
  vsf_base_name(name, sizeof name, VSF_PRE, n);
  int pfd = vsf_old_file(pre, sizeof pre, 0, name) == 0 ? VmFileOpen(pre, O_RDONLY) : -1;
  if (pfd < 0) pfd = open_user_file(n, VSF_PRE, pre, sizeof pre);
  u32 pre_len = 0;
  if (pfd >= 0) {
    const long p = file_size(pfd);
    pre_len = p > 0 ? static_cast<u32>(p) : 0;
  }
  const u32 total = voice + pre_len;
  if (pfd >= 0) mt_printf("%u.usr message has %u.pre wave size(%x).... !!\r\n", n, n, total);

  int result = -1;
  int wfd = -1;
  // The stick's copy, made with its header, takes its voice behind it: the message stays
  // on the board, and the next export makes the copy again.
  host_safe_writer safe("the USB export's copy on the stick");
  if (sorn_make_usbwav_header(wav, total) == 0) {
    wfd = VmFileOpen(wav, O_RDWR);
    if (wfd < 0) {
      mt_printf("file open error on %s  %d!!!\r\n", wav, wfd);
    } else {
      const u32 seed = hdr.crypt_seed1;
      const u32* cipher = hdr.crypt != 0 ? &seed : nullptr;
      bool ok = true;
      if (pfd >= 0) ok = copy_data(pfd, wfd, WAV_HEADER_SIZE, 1, pre_len, cipher) == 1;
      if (ok) ok = copy_data(fd, wfd, WAV_HEADER_SIZE + pre_len, 0, voice, cipher) == 1;
      result = ok ? 1 : -1;
    }
  }
  close_if(fd);
  close_if(pfd);
  close_if(wfd);
  return result;
}

}  // namespace

int make_DirnFile(int fd, char* path, size_t size, vm_message_header* hdr) {
  if (file_read_vm_header(0, fd, hdr) != static_cast<int>(VM_HEADER_SIZE)) return -1;
  char callee[12], caller[12];
  change_logical_to_string(hdr->callee, callee);
  change_logical_to_string(hdr->caller, caller);
  fat_name(callee);
  fat_name(caller);
  char dir[32];
  snprintf(dir, sizeof dir, "%s/%s", kUsbDir, callee);
  struct stat st {};
  if (host_stat(dir, &st) != 0) host_mkdir(dir, 0777);
  const int year = hdr->rec_year > 89 ? 1900 + hdr->rec_year : 2000 + hdr->rec_year;
  snprintf(path, size, "%s/%s/%4d%02d%02d_%02d%02d%02d_%s.wav", kUsbDir, callee, year, hdr->rec_month,
           hdr->rec_day, hdr->rec_hour, hdr->rec_min, hdr->rec_sec, caller);
  return 0;
}

int sorn_make_usbwav_header(const char* path, u32 len) {
  const int fd = VmFileOpen(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    mt_printf("sorn_make_usbwav_header :: file creation error(%d) on %s\r\n", fd, path);
    return -1;
  }
  u8 h[WAV_HEADER_SIZE + 1];
  sorn_make_wav_header(h, len);
  const int w = VmFileWrite(fd, WAV_HEADER_SIZE, h);
  VmFileClose(fd);
  if (w != WAV_HEADER_SIZE) {
    mt_printf("sorn_make_usbwav_header :: file creation error(%d) on %s\r\n", w, path);
    return -1;
  }
  mt_printf("File backup to USB :: %s\r\n", path);
  return 0;
}

int copy_data(int src, int dst, u32 offset, int from_start, u32 len, const u32* seed) {
  VmFileSeek(src, from_start ? 0 : static_cast<long>(VM_HEADER_SIZE), SEEK_SET);
  VmFileSeek(dst, static_cast<long>(offset), SEEK_SET);
  if (seed != nullptr) set_vm_crypt_sequence(USB_CRYPT_SLOT, src, 0);  // each file from its first piece
  const u32 piece = seed != nullptr ? kCryptPiece : USB_COPY_PIECE;
  u8 buf[kCryptPiece];
  bool ended = false;
  for (u32 done = 0; done < len;) {
    const u32 want = std::min(piece, len - done);
    int n = 0;
    if (!ended) {
      n = seed != nullptr ? decrypt_vm_data(USB_CRYPT_SLOT, src, *seed, static_cast<int>(want), buf)
                          : VmFileRead(src, want, buf);
      if (n < 0) return n;
      ended = n == 0;
    }
    // The header announced len bytes: a source that shrank is made up with silence.
    if (n == 0) {
      memset(buf, NULL_DATA, want);
      n = static_cast<int>(want);
    }
    const int w = VmFileWrite(dst, static_cast<unsigned>(n), buf);
    if (w != n) return w > 0 ? 0 : w;
    done += static_cast<u32>(n);
  }
  return 1;
}

void* UsbBackupThread(void*) {
  setthreadname("UsbBackupThread");
  mt_printf("\r\n\r\nStart voice message backup to USB memory\r\n");
  u8 result = 0;
  // Whole-disk sticks and sticks with a partition table.
  host_system("mount -t vfat /dev/sda /mnt/usb");
  host_system("mount -t vfat /dev/sda1 /mnt/usb");
  if (check_usb_mount() != 1) {
    mt_printf("\n\nUSB mount fail :: insert USB memory to the USB port or check USB memory with FAT filesystem\r\n");
    result = 1;
  } else {
    mt_printf("\n\n1. current Directory : %s\r\n", "/");
    int count = 0;
    const u32 last = g_MaxUsrMsg;
    for (u32 n = 1; g_oboard_type == 1 && n <= last; ++n) {
      const int r = backup_message(n);
      if (r < 0) break;
      count += r;
    }
    host_sync();
    host_sync();
    mt_printf("%d files were copyed to USB memory\r\n\r\n", count);
    mt_printf("umount start !!!\r\n");
    host_system("umount /mnt/usb");
    host_sleep_usec(kUmountWaitUsec);
    check_usb_mount();
    mt_printf("\n\nFinished voice message backup to USB memory\r\n\r\n\r\n");
  }
  delthreadname(0);
  // Free before the result leaves: the module may send the next backup as soon as it has it.
  g_bUsbBackupRunning = 0;
  send_result(result);
  return nullptr;
}

int sorn_usb_backup(void) {
  u8 idle = 0;
  if (!g_bUsbBackupRunning.compare_exchange_strong(idle, 1)) {
    mt_printf("USB backup is already running: command ignored\r\n");
    return 0;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  sched_param sp{};
  sp.sched_priority = kSchedParam;
  pthread_attr_setschedparam(&attr, &sp);  // no policy: the default one decides
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int rc = host_thread_create(&g_USBThread, &attr, UsbBackupThread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    mt_printf("UsbBackupThread create fail(%d)\r\n", rc);
    g_bUsbBackupRunning = 0;
    return 0;
  }
  return 1;
}
