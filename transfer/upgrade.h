// Downloads and uploads into flash, as the link layer sees them.
#pragma once

#include <atomic>

#include "platform/types.h"

// Set while a download or upload into flash runs; written by the transfer threads and
// the link layer, read by the main loop.
extern std::atomic<u8> g_bDownloading;
