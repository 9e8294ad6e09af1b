// Stand-in for the web server until it is built: the port is read, no server starts.
#include "web/web.h"

std::atomic<u16> g_usWebServerPortNo{80};
std::atomic<u8> g_bAuthenticationOn{0};

u16 ReadWebServerPortNo(void) { return 80; }
void HttpWebserverStart(void) {}
