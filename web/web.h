// The web server as start-up and the console see it.
#pragma once

#include <atomic>

#include "platform/types.h"

extern std::atomic<u16> g_usWebServerPortNo;  // web server port in use
extern std::atomic<u8> g_bAuthenticationOn;   // pages need the password; the console clears it

u16 ReadWebServerPortNo(void);
// Starts the server thread once; g_bWebserverRunning.
u32 HttpWebserverStart(void);

// Unpacks a web page set into "/home/http"; 1 or 0. The set file is left to the caller.
int _HttpCommonHtmlProcess(const char* set_path);
