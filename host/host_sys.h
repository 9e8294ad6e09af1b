// The host layer: what stands in for the board's platform on a development machine.
//
// The application calls this layer wherever the board would name a path, an address, a
// device, a queue key, a priority, the clock or the shell, and for every system call on a
// descriptor the layer handed out, so that its fault switches and its confinement see every
// path. Threads, mutexes and stdio on a FILE* from host_fopen are portable and used
// directly. A port to a real board replaces host/ only.
//
// This header: the board root and its paths, the reboot hook, the clock, thread priorities,
// System V message queues with their wake-ups, and event descriptors. Sockets are in
// host_net.h, the board's drivers in host_dev.h, the shell in host_shell.h.
//
// Every function may be called from any thread once host_start has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/select.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>

// Exit code of a board reboot; the run script starts the board again on the same root.
constexpr int HOST_REBOOT_EXIT = 99;

// How a process uses its board root.
enum host_mode {
  HOST_BOARD,  // the board application: owns the root and claims its loopback instance
  HOST_PEER,   // a peer or tool beside a board: reads the instance that the board claimed
};

// ---- start and the board root --------------------------------------------------------

// Sets the root (null: $NOLB_ROOT, else "./board"), creates and seeds it on first start
// (never overwriting what is there), ignores SIGPIPE, and settles the loopback instance.
// 0, or -1 after printing why on stderr (root not creatable, root in use by another board).
int host_start(const char* root, host_mode mode);

// The absolute host path of the board root ("" before host_start).
const char* host_root();

// The loopback instance (1-254): the board and its peers use 127.<instance>.x.y.
int host_instance();

// Maps a board path ("/home/config1", relative paths count from "/") to the host path
// under the root. ".." never climbs above the root. While the USB stick is mounted (see
// host_shell.h), "/mnt/usb" and what lies below it map into <root>/host/usbstick. 0, or
// -1 when out is too small.
int host_path(const char* board_path, char* out, size_t size);

// File calls on board paths: the same results and errno as the libc calls they wrap.
int host_open(const char* path, int flags, mode_t mode = 0);
FILE* host_fopen(const char* path, const char* mode);
DIR* host_opendir(const char* path);
int host_scandir(const char* path, struct dirent*** list, int (*filter)(const struct dirent*),
                 int (*compare)(const struct dirent**, const struct dirent**));
int host_stat(const char* path, struct stat* st);
int host_lstat(const char* path, struct stat* st);
// statfs; for tests, a line "mount-point free-KB total-KB" in <root>/host/diskfree sets
// the sizes reported for every path on that mount point (read at each call).
int host_statfs(const char* path, struct statfs* st);
int host_access(const char* path, int how);
int host_mkdir(const char* path, mode_t mode);
int host_rmdir(const char* path);
int host_unlink(const char* path);
int host_rename(const char* from, const char* to);
// Swaps two existing paths (files or folders) in one step that nothing can cut: 0, or -1
// with errno (EINVAL or ENOSYS where the file system cannot, ENOENT when one is missing).
int host_rename_exchange(const char* a, const char* b);
int host_truncate(const char* path, off_t length);
// A device node cannot be made on the host: a character or block device becomes a plain
// file, and "mknod PATH b|c MAJOR MINOR" is recorded in <root>/host/commands.log.
int host_mknod(const char* path, mode_t mode, dev_t dev);
// Flushes what the root's file system holds to the disk (the board's sync): every file
// and folder written before it lasts. 0, or -1 with errno (EIO when a write-back failed).
// With NOLB_DISK_SYNC=0 in the environment (the tests) it and host_fsync ask the disk
// nothing; hooks installed with host_set_io still see every call.
int host_sync();

// ---- descriptor I/O that tests can fault -------------------------------------------------

// read, write, pwrite and fsync on any descriptor of the host layer's (a file, socket or
// terminal), with the libc calls' results and errno (partial reads and writes included).
// Every such call goes through these, so that a test can fail the Nth write, cut a write
// short, report a full disk or stop the process in the middle of a write (a power cut).
ssize_t host_read(int fd, void* buf, size_t len);
ssize_t host_write(int fd, const void* buf, size_t len);
// Writes at offset, leaving the file position where it was.
ssize_t host_pwrite(int fd, const void* buf, size_t len, off_t offset);
int host_fsync(int fd);

// A hook member left null uses the real call. For tests; install it before the calls it
// should see (not thread-safe against callers). The path hooks take host paths (already
// mapped) and stand for host_rename and host_rename_exchange (flags 0 or
// RENAME_EXCHANGE, as renameat2 takes them) and host_unlink, so that a test can also stop
// the process between two renames; syncfs stands for host_sync and gets a descriptor of
// the root folder. With fsync and syncfs a test can fail a sync, or follow what is
// lasting and drop the rest in a power cut.
struct host_io_ops {
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  int (*syncfs)(int fd);
  ssize_t (*pwrite)(int fd, const void* buf, size_t len, off_t offset);
};
// Installs the hooks (null restores the real calls).
void host_set_io(const host_io_ops* ops);

// ---- the tests' check of stored writes ----------------------------------------------------
//
// With NOLB_WRITE_CHECK=1 in the environment (the tests set it for every test and every
// board they start), a write that a power loss could leave half done is reported: a line
// on stderr that names the file and the thread, also appended to the file that
// NOLB_WRITE_CHECK_REPORT names, if any (read at host_start):
// - at once (abort), a write (host_write, host_pwrite) or truncation that changes a regular
//   file that was there before the open (or that the open made, once a rename put it in
//   place), through a descriptor of host_open or a duplicate of one (host_dup, host_dup2,
//   host_fcntl F_DUPFD); a host_fopen for writing of an existing regular file, even an
//   empty one;
//   and a file made by an open (or a folder holding one) renamed while something written
//   to it since its last sync (host_fsync), or since its open, is not synced;
// - at the process's end, however it ends (exit, quick_exit, SIGTERM, SIGINT or SIGHUP,
//   a reboot; exit code 1 for the first two and a reboot), a rename that no later sync of
//   its folder (host_fsync on it) or of the file system (host_sync) was asked to make
//   lasting (a sync that fails is the writer's to answer; a reboot's own sync does not
//   count), and a file that a host_open or host_fopen made, synced or not, still under
//   that name and closed: it was written under its own name, not put in place whole.
//   Files made in /tmp, /var/run, /proc and /dev are not followed: nothing there lasts.
//   Another thread's unfinished write is waited for (at most 1 s) and reported only
//   when it stays unfinished. At a stop signal, the write whose step the interrupted
//   thread took last is not reported when that step was within the last second: the stop
//   cut that writer between two steps, as a power loss may.
// A path that is a symbolic link is judged by the file it leads to (through links to
// links; a dangling one by the file the open makes at its end), named by that file's path.
// A new file written whole, synced, and then renamed into place, with its folder synced,
// is never reported. Files outside the root (also where a link leads out) and the host's
// stand-ins of the shell and kernel are not seen.
//
// A writer that is power-safe by its own design names itself for the calls its thread
// makes while the object lives (keep the scope to that writer's own calls):
//   host_safe_writer safe("the configuration store: two copies, one whole at any time");
struct host_safe_writer {
  explicit host_safe_writer(const char* why);
  ~host_safe_writer();
  host_safe_writer(const host_safe_writer&) = delete;
  host_safe_writer& operator=(const host_safe_writer&) = delete;
  const char* outer;  // the writer named around this one, if any
};
// Reports (as above) what stands unfinished now (renames, files under the name they were
// made under) and forgets it: the count reported.
int host_write_check_pending();

// chmod on a board path: the libc call's result and errno.
int host_chmod(const char* path, mode_t mode);

// ---- other calls on descriptors and directory streams -----------------------------------

// The libc calls on a descriptor from host_open, host_socket, host_accept or host_tty_open,
// with their results and errno. Each may block as the libc call does (poll and select up
// to their time-out, on the machine's clock).
// close; a socket that a stand-in of the host serves (a packet socket, the DSP transport)
// is forgotten there first, so its number can be reused by another descriptor.
int host_close(int fd);
// fcntl with one integer argument (none for the F_GET commands).
int host_fcntl(int fd, int cmd, long arg = 0);
// dup and dup2 (a descriptor from host_open: the copy writes to the same file, and the
// check of stored writes follows it as the original).
int host_dup(int fd);
int host_dup2(int fd, int copy);
off_t host_lseek(int fd, off_t offset, int whence);
int host_fstat(int fd, struct stat* st);
int host_fchmod(int fd, mode_t mode);
int host_ftruncate(int fd, off_t length);
// ioctl on a kernel descriptor (FIONBIO and the like); the board's drivers answer theirs
// through host_dev_ioctl, the interface requests through host_if_ioctl.
int host_ioctl(int fd, unsigned long request, void* arg);
int host_poll(struct pollfd* fds, nfds_t count, int timeout_ms);
int host_select(int count, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout);
// readdir and closedir on a stream from host_opendir.
struct dirent* host_readdir(DIR* dir);
int host_closedir(DIR* dir);

// ---- reboot ------------------------------------------------------------------------------

// The board's reboot: lets the console's last lines out (the drain below, then the serial
// cable, within about half a second), flushes stdio, syncs, removes the message queues,
// appends a line with the reason to <root>/host/reboot.log and ends the process with
// HOST_REBOOT_EXIT.
[[noreturn]] void host_reboot(const char* why);
// The console's part of a reboot: called by host_reboot with a time limit in ms, it waits
// until what was printed has reached the console lines (a board's UART goes on sending
// while it restarts). Registered by the console at start-up; null removes it.
void host_set_reboot_drain(void (*drain)(unsigned limit_ms));
// For fuzz targets and tests that must outlive a reboot: host_reboot calls the hook with
// the reason instead. The hook must not return; it ends the calling thread (pthread_exit,
// which unwinds that thread's stack). Null restores the board's reboot. Install it before
// the calls it should see.
void host_set_reboot_hook(void (*hook)(const char* why));

// ---- clock -------------------------------------------------------------------------------

// Time of day as the board sees it (the host's clock plus the offset that settimeofday
// left). Tests replace the clock with host_set_clock.
int host_gettimeofday(struct timeval* tv);
// Setting the board's clock only moves the offset; the machine's clock is never changed.
int host_settimeofday(const struct timeval* tv);
// Sleeps; a test clock advances its time instead.
void host_sleep_usec(uint64_t usec);
// Microseconds of a clock that the board's settimeofday never moves (the test or rated
// clock when one is installed, else the machine's monotonic clock); for measuring waits.
uint64_t host_steady_usec();
// Waits until fd is readable or usec of the board's time have passed, whichever is first:
// a wait on the descriptor with the real clock (1/N as long with NOLB_CLOCK_RATE); with a
// test clock, a look, the clock's sleep and another look. 1 readable, 0 not, -1 error.
int host_wait_readable(int fd, uint64_t usec);
// poll on several descriptors for usec of the board's time: the machine's clock (1/N as
// long with NOLB_CLOCK_RATE); with a test clock, looks between sleeps of at most 10 ms of
// its time, so that a descriptor that becomes ready is seen within one of them, until the
// sleeps add up to usec or the clock has passed the end. EINTR restarts the wait. poll's results: the count of ready descriptors, 0, or -1 with errno.
int host_wait_poll(struct pollfd* fds, nfds_t count, uint64_t usec);
// Waits on an unnamed semaphore until host_steady_usec() reaches deadline_usec: on the
// machine's monotonic clock (1/N as long with NOLB_CLOCK_RATE); with a test clock, a look,
// the clock's sleep and another look. 0 when the semaphore was taken, or -1 with errno
// (ETIMEDOUT when the deadline passed, EINTR, EINVAL).
int host_sem_wait_until(sem_t* sem, uint64_t deadline_usec);

struct host_clock_ops {
  uint64_t (*now_usec)();          // microseconds since the epoch
  void (*sleep_usec)(uint64_t us);
};
// Installs a clock (null restores the real one). For tests; not thread-safe against callers.
void host_set_clock(const host_clock_ops* ops);
// NOLB_CLOCK_RATE=N in the environment (N > 1, for tests of the running board): the board's
// time runs N times faster than the machine's and its sleeps are N times shorter, so that
// a time-out of minutes passes in seconds. Called by host_start before any thread starts.
void host_clock_rate_from_env();
// The same rate for a test in one process (1 restores the machine's clock): set it before
// the threads that read the clock start and restore it after they end, as host_set_clock.
void host_set_clock_rate(unsigned rate);
// The kernel's names (uname). 0, or -1 with errno.
int host_uname(struct utsname* names);

// ---- threads and priorities -----------------------------------------------------------

// pthread_create that asks for the attributes' scheduling and, when the host refuses
// (no privilege), logs once and starts the thread with the default scheduling.
int host_thread_create(pthread_t* tid, const pthread_attr_t* attr, void* (*fn)(void*), void* arg);
// For tests: the nth call of host_thread_create from now on (1 = the next one) creates no
// thread and returns err, as a host out of threads or memory would (EAGAIN). Later calls
// create threads again; 0 cancels a pending failure.
void host_thread_fail_nth(int n, int err);
// Threads started by host_thread_create that have not ended yet (returned or exited):
// tests and fuzz targets wait for what an input started before they look at leaks.
int host_threads_live();
// setpriority(PRIO_PROCESS, own pid, prio) and the value read back; a refusal is logged once.
// NOLB_KEEP_PRIORITY=1 (the tests' boards) leaves the priority as it is and reads it back.
int host_setpriority(int prio);

// ---- memory ----------------------------------------------------------------------------

// calloc for the board's buffers whose failure a test must reach: the nth call from now on
// (1 = the next one) gives null, as a host out of memory would; later calls allocate
// again, and 0 cancels a pending failure.
void* host_calloc(size_t count, size_t size);
void host_calloc_fail_nth(int n);

// ---- System V message queues ----------------------------------------------------------

// msgget with the board's key mapped to one of this instance, so that two boards on one
// machine never share a queue. The first creation of a key in a process removes a queue
// left by an earlier run of the same instance. Queues are removed at reboot and exit.
int host_msgget(key_t key, int flags);
int host_msgctl(int id, int cmd, struct msqid_ds* buf);
int host_msgsnd(int id, const void* msg, size_t size, int flags);
ssize_t host_msgrcv(int id, void* msg, size_t size, long type, int flags);
// Removes every queue this process created (called by host_reboot and at exit).
void host_msg_cleanup();
// Names an event descriptor (host_eventfd) that every message host_msgsnd puts on queue
// id from now on posts (adds 1), so that the queue's reader can sleep in a poll on it
// instead of looking every few milliseconds; fd -1 ends that. One descriptor per queue;
// a descriptor may serve several queues. It must stay open while it is named; removing the
// queue (IPC_RMID) ends the naming. 0, or -1 with errno (EINVAL, ENOSPC when the table of
// named queues is full).
int host_msg_notify(int id, int fd);
// The host key behind a board key (for tests and the console's views).
key_t host_msgkey(key_t board_key);

// ---- event descriptors ----------------------------------------------------------------

// eventfd, eventfd_read and eventfd_write: the libc calls' results and errno. A thread that
// waits for work sleeps in a poll on the descriptor; whoever hands it work writes to it.
int host_eventfd(unsigned int initval, int flags);
int host_eventfd_read(int fd, uint64_t* value);
int host_eventfd_write(int fd, uint64_t value);
// For tests: the next n posts (host_eventfd_write, and the queue notifications of
// host_msg_notify) are lost, as a wake-up that never comes would be; they report success.
// n < 0 loses every post until the next call; 0 ends it.
void host_eventfd_lose(int n);

// ---- kernel settings ---------------------------------------------------------------

// The board's sysctl writes (type of service, IGMP version, ...): recorded in
// <root>/host/commands.log and logged, never applied. 0, or -1 for a null name or value.
int host_sysctl_write(const int* name, int nlen, const void* value, size_t len);

// A write into the kernel's "/proc" or "/sys" (a driver's switch): recorded in
// <root>/host/commands.log, never applied. The text's length, or -EINVAL for another path.
int host_proc_write(const char* path, const char* text);

// ---- host log --------------------------------------------------------------------------

// One line on stderr, prefixed "host: ", for what the host layer does in the board's place.
void host_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
