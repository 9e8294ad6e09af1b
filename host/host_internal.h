// Calls between the files of the host layer; the application never includes this.
#pragma once

struct statfs;
struct host_io_ops;

// The hooks a test installed with host_set_io, or null.
const host_io_ops* host_io_hooks();
// fsync and syncfs of the machine's disk; with NOLB_DISK_SYNC=0 they only check the
// descriptor (0, or -1 with errno) and ask the disk nothing.
int host_disk_fsync(int fd);
int host_disk_syncfs(int fd);

// Binds the instance's lock socket (127.<instance>.255.254), held for the process's life,
// so that two boards never share an instance. 0, or -1 when another process holds it.
int host_net_claim(int instance);
// Claims the first free instance; its number, or 0 when none is free.
int host_net_claim_free();
// Finds a free instance without holding it (for a peer that sets up a root first); or 0.
int host_net_probe_free();
// A peer holds its board's instance while it lives (shared with the board's other peers), so
// that no other board claims it while its own board restarts.
void host_net_hold(int instance);
// The socket that holds it so: its descriptor (the caller's to close), or -1.
int host_net_hold_socket(int instance);
// Loads the address map of the instance (the board's own addresses, the root's netmap).
void host_net_init(int instance);
// Seeds the drivers' persistent files under a fresh root (boot environment, hardware).
void host_dev_seed();
// Removes the process's queues without taking locks (from a signal handler).
void host_msg_cleanup_signal();
// Removes the serial console's link without taking locks (from a signal handler).
void host_tty_cleanup_signal();
// Waits, at most limit_ms, until the serial cable has passed on what the application wrote
// and the far end's reader has taken it; stops early when the reader takes nothing for a
// while (nobody is attached).
void host_tty_drain(unsigned limit_ms);
// fsync of a folder (a board path) through the I/O seam, so that the names in it last; 0
// or -1.
int host_sync_folder(const char* dir);
// The tests' check of stored writes (host_wcheck.cpp, NOLB_WRITE_CHECK=1): whether it is
// on, its exit check (from host_start), and what the file calls tell it. The open is told
// twice: before (whether the file is there) and after (the descriptor).
bool host_wcheck_on();
void host_wcheck_start();
struct host_wcheck_open {
  bool existed;  // a regular file was there before the open
  bool made;     // nothing was there, and the open may create it
  bool linked;   // the path is a symbolic link: the file is named by its descriptor
  long long size;
};
void host_wcheck_before_open(const char* mapped, int flags, host_wcheck_open* w);
void host_wcheck_opened(int fd, const char* mapped, int flags, const host_wcheck_open& w);
// A stream: the file is told before the open; one it makes is then followed by its
// descriptor (host_wcheck_opened with O_CREAT).
void host_wcheck_fopen(const char* mapped, const char* mode, host_wcheck_open* w);
void host_wcheck_write(int fd);
// A truncation of a path (mapped) or, with a null path, of fd.
void host_wcheck_truncate(int fd, const char* mapped, long long length);
void host_wcheck_closed(int fd);
// copy is a duplicate of fd (dup, dup2, fcntl F_DUPFD): its writes are fd's.
void host_wcheck_dup(int fd, int copy);
void host_wcheck_renamed(const char* from, const char* to, bool exchange);
// A file or folder (mapped) was removed: what was made there is gone.
void host_wcheck_removed(const char* mapped);
// The report at a stop signal, from its handler (async-signal-safe; once).
void host_wcheck_stop_signal();
// A sync asked for, whatever its result (a writer answers a failed one): of fd (a folder's
// makes its renames last), or of everything (-1).
void host_wcheck_synced(int fd);
// Appends one line to <root>/host/commands.log, the record of what the board asked of its
// shell and drivers.
void host_commands_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The flash-sector ioctls (100-103) of "/dev/bootenv"; the driver's result.
int host_flash_ioctl(unsigned long request, void* arg);
// "/dev/devNetc" (host_netc.cpp): whether the board has the driver, and its requests.
bool host_netc_present();
int host_netc_ioctl(unsigned long request, void* arg);
// Puts the sizes of <root>/host/diskfree's line for the board path's mount point into st;
// false when no line covers the path.
bool host_diskfree_apply(const char* path, struct statfs* st);
// The USB stick's mount on "/mnt/usb" (the shell's mount and umount): while it is
// mounted, board paths under "/mnt/usb" map into <root>/host/usbstick.
void host_usb_set_mounted(bool mounted);
// A board that starts has no stick mounted: drops a "/mnt/usb" line that the last run
// left in the mount table.
void host_usb_power_on();
