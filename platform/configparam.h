// The configuration store: text keys and values in two flash files written alternately.
// Set works on the in-memory image; ConfigCommit writes it. Any thread may call these.
#pragma once

#include "platform/types.h"

enum ConfigResult : int {
  CONFIG_OK = 0,
  CONFIG_NOT_FOUND = 2,
  CONFIG_TOO_LONG = 3,      // key or value of 100 characters or more
  CONFIG_BUFFER_SMALL = 4,  // the caller's buffer cannot hold the value and its NUL
};

int ConfigGetParam(const char* key, void* buf, u16 size);
int ConfigSetParam(const char* key, const char* value);
int ConfigCommit(void);
int ConfigGetParamName(unsigned n, char* dst, u16 size);
