// The board's drivers on the host: in-process stand-ins with the drivers' contracts.
//
// A device is opened by its board path; the descriptor that comes back belongs to the host
// layer (it is not a kernel descriptor) and is used only with the host_dev_ calls below.
// Results follow the drivers: a count or 0 on success, -1 with errno on failure.
//
// "/dev/nolbmisc", the misc driver: each open descriptor is bound by ioctl(fd, n, 0) to one
// function, then read or written a byte at a time:
//   0 LEDs (write; active-low bits: 1 status, 2 memory full, 4 record, 8 play)
//   1 watchdog (write 1 or 2; a 1 followed by a 2 is one pulse)
//   2 board kind (read one byte)          3 service switch (read one byte)
//   4-9 TDM highway 0-2 start and end (write)
//   10 prompt mute mask (write)           11 PLD and board type (read)
// What a person would watch on the board (LEDs, watchdog pulses, the mute mask) is kept
// and can be read with host_misc_panel; with NOLB_PANEL=1 in the environment each LED
// change is also printed on stderr, and so are the first watchdog pulse and every 100th.
//
// "/dev/bootenv", the boot-environment driver: ioctl 6 gets and 7 sets a variable with a
// host_bootenv_var request (index -1 by name, n >= 0 the n-th variable, whose name is
// copied back); a missing variable fails with ENOENT. Ioctls 0-5 serve the network values
// (below).
// Ioctls 100-103 reach the board's NOR flash by address (see the flash section below).
//
// "/dev/devNetc" (relays and crypto) and "/dev/mem" (file-backed memory windows): see
// their sections below.
//
// Persistent state lives under the root: <root>/host/bootenv (the boot environment, one
// "name=value" per line) and <root>/host/hardware (facts of the board such as its kind).
// Either file larger than 64 KiB reads as unreadable (the board's environment sector
// holds 8 KiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Request of the boot-environment ioctls 6 and 7 (the driver's layout).
struct host_bootenv_var {
  int32_t index;
  char name[256];
  char value[256];
};

int host_dev_open(const char* path, int flags);
int host_dev_close(int fd);
int host_dev_ioctl(int fd, unsigned long request, void* arg);
ssize_t host_dev_read(int fd, void* buf, size_t len);
ssize_t host_dev_write(int fd, const void* buf, size_t len);

// What the front panel shows and what the misc driver was given.
struct host_misc_panel_t {
  uint8_t led_bits;          // last LED byte written (a set bit is a dark LED)
  uint32_t led_writes;       // LED bytes written
  uint32_t wdog_writes;      // watchdog bytes written
  uint32_t wdog_pulses;      // a 1 followed by a 2
  uint8_t wdog_last;         // last watchdog byte
  uint8_t mute_bits;         // last prompt mute mask
  uint8_t highway[6];        // last byte written to each highway function (4-9)
};
host_misc_panel_t host_misc_panel();

// ---- network values of "/dev/bootenv" (ioctls 0-5) --------------------------------------
//
// The board's addresses and MACs as the boot loader keeps them, in the variables "ipaddr",
// "gatewayip", "netmask", "ipaddr2" (internal interface), "ethaddr", "ethaddr2" and
// "serverip". Addresses are 32-bit values in host order (a.b.c.d is 0xaabbccdd).
//   0 read addresses: host_bootenv_addrs out      1 write addresses: host_bootenv_addrs in
//                                                    (the internal address is not written)
//   2 read MACs: 16 bytes out, LAN MAC in 0-5 and internal MAC in 8-13
//   3 write the LAN MAC: 6 bytes in
//   4 read, 5 write the server address: one uint32_t
// A missing or unreadable variable reads as 0 (a MAC as zeros), except that ioctl 0 fails
// with ENOENT without "ipaddr" and ioctl 2 without "ethaddr", as on a board whose boot
// environment was never programmed. Writes fail with EIO when the file cannot be written.
// Each write is one replacement of the environment (ioctl 1's three values together): a
// power cut leaves the old values or the new ones, a write that answers 0 has made the
// new ones last, and one that fails leaves the old ones in place.
constexpr unsigned long HOST_BOOTENV_GET_ADDRS = 0;
constexpr unsigned long HOST_BOOTENV_SET_ADDRS = 1;
constexpr unsigned long HOST_BOOTENV_GET_MACS = 2;
constexpr unsigned long HOST_BOOTENV_SET_MAC = 3;
constexpr unsigned long HOST_BOOTENV_GET_SERVER = 4;
constexpr unsigned long HOST_BOOTENV_SET_SERVER = 5;

struct host_bootenv_addrs {
  uint32_t addr;      // LAN address
  uint32_t gateway;
  uint32_t mask;
  uint32_t internal;  // address of the internal interface (read only)
};

// Boot-environment variables as the driver keeps them. get: 0 and the value cut to size,
// or -1 when the variable is missing. set: 0 once the change lasts (see above), or -1 with
// the old environment in place when the file cannot be read whole or written, or when the
// name is empty or holds '=' or a line break, or the value a line break (either would make
// a line of its own); an empty value removes the variable.
int host_bootenv_get(const char* name, char* out, size_t size);
int host_bootenv_set(const char* name, const char* value);

// ---- flash sectors of "/dev/bootenv" --------------------------------------------------
//
// The board's 4 MiB NOR flash, top boot: 63 sectors of 64 KiB from address 0 (boot loader
// from 0, kernel from 0x80000, ...), then 8 sectors of 8 KiB from 0x3F0000 (MAC, boot
// environment at 0x3F2000 and its backups). Each sector is a file <root>/host/flash/<start
// address in 8 hex digits>; a sector without its file is erased (0xFF). The environment's
// address can be moved with "flash_env" in <root>/host/hardware (an older boot loader's
// layout). The variables of ioctls 6 and 7 are kept apart, in <root>/host/bootenv.
//
//   100 sector size: {address in, size out} of the sector that holds the address
//   101 environment: {address out} of the boot-environment sector
//   102 read, 103 write: {address, length in and count out, buffer}; a request may span
//       sectors and is cut at the end of the flash. A write erases every sector it
//       touches and then programs the bytes given: the rest of those sectors reads 0xFF.
//       Each sector is replaced whole (written beside, then renamed), so a power cut
//       leaves the old or the new sector.
// Failures: -1 with EINVAL (an address beyond the flash, a null buffer), EIO (the sector
// file cannot be written).
constexpr unsigned long HOST_FLASH_SECTOR_SIZE = 100;
constexpr unsigned long HOST_FLASH_ENV_SECTOR = 101;
constexpr unsigned long HOST_FLASH_READ = 102;
constexpr unsigned long HOST_FLASH_WRITE = 103;
constexpr uint32_t HOST_FLASH_SIZE = 0x400000;

struct host_flash_size_req {
  uint32_t sector;  // flash address in
  uint32_t size;    // size of the sector that holds it, out
};
struct host_flash_env_req {
  uint32_t sector;  // address of the environment sector, out
};
// The board's request carries the buffer's address in a u32; a host pointer does not fit
// in 32 bits, so here the field is a native pointer.
struct host_flash_io_req {
  uint32_t sector;  // flash address
  uint32_t length;  // bytes asked for, in; bytes moved, out
  void* buf;
};

// A fact of the board's hardware from <root>/host/hardware ("board_kind", negative for a
// kind that cannot be read; "pld_type"; "flash_env"; the "netc_" and "dsp_" facts below),
// or dflt.
long host_hardware_get(const char* name, long dflt);

// ---- "/dev/devNetc", the relay and crypto driver ----------------------------------------
//
// Requests, each a little-endian record passed by address to host_dev_ioctl:
//   0 relay initialisation (host_netc_relay_init) and 1 relay for a new UDP socket
//     (host_netc_relay_sock): recorded in <root>/host/commands.log and kept for
//     host_netc_relays; no traffic is relayed, nothing is sent to their addresses.
//   17 relay dump: u32 entry, u32 room (in) and text length (out), then the text, one line
//     per registered socket, cut to the room.
//   106 crypto buffer size (host_netc_bufsize): operation 0 reads the current size, 2 the
//     maximum, 1 sets the size (EINVAL for 0 or more than the maximum).
//   107 encrypt or decrypt (host_netc_crypt): AES in counter mode, 128, 192 or 256 bits by
//     the key's length, the 16-byte sequence field as the initial counter (big-endian
//     increments); source and destination may be the same buffer. Refusals, in this order:
//     an operation other than 17 or 18, a mode word other than 0x00100008 or a block size
//     other than 16 (EINVAL); a length above the current buffer size (ENETDOWN); a key
//     length other than 16, 24 or 32 (ENETUNREACH); a length that is not a multiple of 16
//     (ENETRESET); a null buffer (EFAULT).
// Other requests fail with ENOTTY.
//
// Facts from <root>/host/hardware: "netc_absent=1" plays a board without the driver (the
// open fails with ENOENT); "netc_buffer" (default 2048) and "netc_buffer_max" (default
// 65536) are the driver's buffer sizes at start.
constexpr unsigned long HOST_NETC_RELAY_INIT = 0;
constexpr unsigned long HOST_NETC_RELAY_SOCK = 1;
constexpr unsigned long HOST_NETC_RELAY_DUMP = 17;
constexpr unsigned long HOST_NETC_BUFSIZE = 106;
constexpr unsigned long HOST_NETC_CRYPT = 107;

struct host_netc_range {
  uint32_t reserved;  // 0
  uint32_t addr;      // IPv4 address, first octet in the top byte
  uint16_t first;     // first and last port
  uint16_t last;
};
struct host_netc_relay_init {
  uint32_t count;     // 2
  host_netc_range range[2];  // the DSP side, then the board side
};
static_assert(sizeof(host_netc_relay_init) == 28);

struct host_netc_relay_sock {
  int32_t fd;         // the UDP socket
  uint32_t kind;      // 16 RTCP, 0 RTP
  uint32_t addr;      // IPv4 address, first octet in the top byte
  uint16_t port;
  uint16_t reserved;
  uint8_t mac_len;    // 6
  uint8_t mac[6];
  uint8_t reserved2;
};
static_assert(sizeof(host_netc_relay_sock) == 24);

struct host_netc_bufsize {
  uint32_t op;        // 0 read current, 2 read maximum, 1 set
  uint32_t size;      // bytes, out (read) or in (set)
};

// On the board the buffer fields are 32-bit addresses; a host pointer does not fit, so here
// they are native pointers.
struct host_netc_crypt {
  uint32_t op;        // 17 encrypt, 18 decrypt
  uint32_t mode;      // 0x00100008
  const void* src;
  void* dst;
  uint32_t length;    // bytes
  uint8_t key[64];    // the key in its first key_len bytes
  uint32_t key_len;
  uint8_t seq[16];    // first sequence word (LSB first), u32 0, u32 0, second word (LSB first)
  uint8_t unused[16];
  uint32_t block;     // 16
};

// What the driver was given: the last relay initialisation (count 0 before one) and the
// registered sockets in order (at most HOST_NETC_MAX_SOCKS; later ones are refused ENOSPC).
constexpr int HOST_NETC_MAX_SOCKS = 128;
struct host_netc_relays_t {
  host_netc_relay_init init;
  int socks;
  host_netc_relay_sock sock[HOST_NETC_MAX_SOCKS];
};
host_netc_relays_t host_netc_relays();

// ---- "/dev/mem" ---------------------------------------------------------------------------
//
// Physical memory as file-backed windows, never the host's memory: host_dev_mmap maps
// <root>/host/mem/<physical base in 8 hex digits>, made (zero-filled) or grown to the
// length asked, shared, so what one mapping writes the next one reads, across restarts too.
// Windows at different bases are separate files even where their ranges overlap.
// The descriptor comes from host_dev_open("/dev/mem", ...). MAP_FAILED with errno (EBADF
// for a descriptor that is not "/dev/mem", EINVAL for a length of 0, or the file's error).
void* host_dev_mmap(int fd, uint32_t physical, size_t len, int prot);
int host_dev_munmap(void* addr, size_t len);
