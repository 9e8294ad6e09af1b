// Stand-in for the web server until it is built: the port is read, no server starts; and
// the web calls that the FTP clients use (listed in web.h).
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

// ---- stand-ins of the web server's socket calls and of the transfers that the FTP
// image client hands its files to ----

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "host/host_net.h"

// The connection test of the board's kernel: a peer name, and the connection state option.
int Is_Connected(int socket) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (host_getpeername(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0 && errno == ENOTCONN) return 0;
  int state = 0;
  socklen_t sl = sizeof state;
  if (host_getsockopt(socket, SOL_SOCKET, HOST_SO_CONNSTATE, &state, &sl) != 0) return 1;
  return (state & 3) == 0 ? 1 : 0;
}

int _HttpSafeSend(int socket, const void* data, int length, int flags) {
  if (!Is_Connected(socket)) return -1;
  return static_cast<int>(host_send(socket, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

// Stand-in: only notes the mask; nothing is removed.
int _HttpMaskFileDelete(const char* mask) {
  standin_note("_HttpMaskFileDelete %s", mask ? mask : "");
  return 1;
}

// Stand-in: accepts a name whose characters before the first "." are digits.
int _HttpCheckVsfFileName(const char* name, int subType) {
  standin_note("_HttpCheckVsfFileName %s %d", name ? name : "", subType);
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return 0;
  for (const char* p = name; *p != '\0' && *p != '.'; ++p)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

// Stand-in: notes the slot and deletes the set file, as the unpacking does; 1.
int VSFPromptProcess(int slot, const char* set_path) {
  standin_note("VSFPromptProcess %d %s", slot, set_path ? set_path : "");
  if (set_path != nullptr) host_unlink(set_path);
  return 1;
}

int VSF_IndPptMsgProcess(int subType, const char* fileName, const char*) {
  standin_note("VSF_IndPptMsgProcess %d %s", subType, fileName ? fileName : "");
  return 1;
}

int VSF_IndSgMsgProcess(int subType, const char* fileName, const char*) {
  standin_note("VSF_IndSgMsgProcess %d %s", subType, fileName ? fileName : "");
  return 1;
}

int VSF_SystemGreetingUpProcess(int subType, const char*) {
  standin_note("VSF_SystemGreetingUpProcess %d", subType);
  return 1;
}

int sorn_rm_pt_msgs(int set) {
  standin_note("sorn_rm_pt_msgs %d", set);
  return 1;
}

int sorn_rm_ind_sg_msg(int type, const char* fileName) {
  standin_note("sorn_rm_ind_sg_msg %d %s", type, fileName ? fileName : "");
  return 1;
}
