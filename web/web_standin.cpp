// Stand-in for the web server until it is built: the port is read, no server starts.
#include "web/web.h"

#include "host/host_sys.h"
#include "platform/standin.h"

std::atomic<u16> g_usWebServerPortNo{80};
std::atomic<u8> g_bAuthenticationOn{0};

u16 ReadWebServerPortNo(void) { return 80; }
void HttpWebserverStart(void) {}

// Stand-in: notes the set and answers 1 when it is there; no page is unpacked yet.
int _HttpCommonHtmlProcess(const char* set_path) {
  if (set_path == nullptr) return 0;
  standin_note("_HttpCommonHtmlProcess %s", set_path);
  return host_access(set_path, 0) == 0 ? 1 : 0;
}
