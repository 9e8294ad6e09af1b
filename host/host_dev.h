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
// change is also printed on stderr.
//
// "/dev/bootenv", the boot-environment driver: ioctl 6 gets and 7 sets a variable with a
// host_bootenv_var request (index -1 by name, n >= 0 the n-th variable, whose name is
// copied back); a missing variable fails with ENOENT.
//
// Persistent state lives under the root: <root>/host/bootenv (the boot environment, one
// "name=value" per line) and <root>/host/hardware (facts of the board such as its kind).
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

// Boot-environment variables as the driver keeps them. get: 0 and the value cut to size,
// or -1 when the variable is missing. set: 0, or -1 when the file cannot be written; an
// empty value removes the variable.
int host_bootenv_get(const char* name, char* out, size_t size);
int host_bootenv_set(const char* name, const char* value);

// A fact of the board's hardware from <root>/host/hardware ("board_kind"), or dflt.
long host_hardware_get(const char* name, long dflt);
