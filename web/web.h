// The web server as start-up and the console see it.
#pragma once

#include <atomic>

#include "platform/types.h"

extern std::atomic<u16> g_usWebServerPortNo;  // web server port in use
extern std::atomic<u8> g_bAuthenticationOn;   // web authentication flag

u16 ReadWebServerPortNo(void);
void HttpWebserverStart(void);
