// The boot loader's environment and the flash sectors, through the boot-environment
// driver "/dev/bootenv" (ioctls 6 and 7 for variables, 100-103 for sectors).
//
// Any thread may call these. They keep their own descriptor, opened on first use and kept
// open; a failed open is tried again at the next call.
#pragma once

#include "platform/types.h"

// Request of ioctls 6 (get) and 7 (set).
struct BootEnvVar {
  i32 index;        // -1: by name; n >= 0: the n-th variable (get only); set passes 0
  char name[256];   // NUL-terminated
  char value[256];  // NUL-terminated; filled by get
};

constexpr unsigned long BOOTENV_GET = 6;
constexpr unsigned long BOOTENV_SET = 7;

// value must hold 256 bytes (index >= 0 also copies the variable's name back into name,
// which must hold 256 bytes). 0; -1 null arguments; -ENOENT no device; -ESRCH no such variable.
int getbootenv(char* name, char* value, int index);
// 0; -1 null arguments or an empty name; -ENOENT no device; -ESRCH driver failure.
int setbootenv(const char* name, const char* value);
