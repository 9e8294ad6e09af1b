// The boot loader's environment and the flash sectors, through the boot-environment
// driver "/dev/bootenv" (ioctls 6 and 7 for variables, 100-103 for sectors), and two
// kernel settings that no path of the system uses yet (EMAC registers, IGMP version).
//
// Any thread may call these. They keep their own descriptor, opened on first use and kept
// open; a failed open is tried again at the next call.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Request of ioctls 6 (get) and 7 (set).
struct BootEnvVar {
  i32 index;        // -1: by name; n >= 0: the n-th variable (get only); set passes 0
  char name[256];   // NUL-terminated
  char value[256];  // NUL-terminated; filled by get
};

constexpr unsigned long BOOTENV_GET = 6;
constexpr unsigned long BOOTENV_SET = 7;
constexpr size_t BOOTENV_TEXT = sizeof(BootEnvVar::value);

// value is set to "" first, then to the variable's value cut to size - 1 characters;
// index >= 0 also copies the variable's name back into name, cut the same way. 0; -1 null
// arguments or a size of 0; -ENOENT no device; -ESRCH no such variable (driver failure).
int getbootenv(char* name, char* value, int index, size_t size = BOOTENV_TEXT);
// 0; -1 null arguments or an empty name; -ENOENT no device; -ESRCH driver failure.
int setbootenv(const char* name, const char* value);

// Flash sectors. `sector` is a flash address (the driver's sector field); a request may
// span sectors. -1 when the device cannot be opened.
// The size of the sector that holds the address; -ENOENT on driver failure.
int getflashsectorsize(unsigned sector);
// The address of the boot-environment sector; -ENOENT on driver failure.
int getflashsectorenv(void);
// Reads length bytes from the address into buf: the count the driver reports; -ENOENT.
int getflashsectordata(unsigned sector, unsigned length, void* buf);
// Writes length bytes (the driver erases the sectors it touches first): the count the
// driver reports, or the driver call's non-zero result.
int setflashsectordata(unsigned sector, unsigned length, const void* buf);

// The EMAC registers through ioctl 0x2000 into buf: 0; -1 null; -ENOENT no device;
// -ESRCH driver failure (the host's driver does not serve it).
int getemacreg(void* buf);
// The IGMP version through sysctl {3, 5, 17}: 0, or -ENOENT after printing the error.
int setigmpversion(int ignored, int version);
