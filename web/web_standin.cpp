// Stand-ins for what the web pages take from code not built yet: an upload callback for
// tests (it records each call and answers what a test asks), the greeting set builders and
// the greeting and prompt transfers the FTP image client hands its files to.
//
// Web server thread, except the test controls.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/standin.h"
#include "web/mergefile.h"
#include "web/web.h"
#include "web/webcb.h"

namespace {

std::mutex g_mtxUploads;
std::vector<WebUploadCall> g_uploads;
int g_uploadResult = 1;
std::atomic<int> g_setResult{0};

}  // namespace

// ---- upload callback ---------------------------------------------------------------------------

int DefaultWebFileUploadCallback(i32 type, i32 subType, char* fileName, u8 flags, u8*, i32 length) {
  std::lock_guard<std::mutex> lock(g_mtxUploads);
  WebUploadCall c{type, subType, {}, flags, length};
  snprintf(c.name, sizeof c.name, "%s", fileName ? fileName : "");
  g_uploads.push_back(c);
  return (flags & (HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT)) ? g_uploadResult : 0;
}

int web_standin_uploads(WebUploadCall* out, int max) {
  std::lock_guard<std::mutex> lock(g_mtxUploads);
  int n = 0;
  for (const WebUploadCall& c : g_uploads)
    if (n < max) out[n++] = c;
  return static_cast<int>(g_uploads.size());
}

void web_standin_upload_clear(void) {
  std::lock_guard<std::mutex> lock(g_mtxUploads);
  g_uploads.clear();
}

void web_standin_upload_result(int result) {
  std::lock_guard<std::mutex> lock(g_mtxUploads);
  g_uploadResult = result;
}

void web_standin_set_result(int result) { g_setResult = result; }

namespace {

int standin_set(const char* name) {
  const int r = g_setResult;
  if (r == 1) {
    char path[160];
    snprintf(path, sizeof path, "/home/http/%s", name);
    const int fd = MergeFileOpen(path, MERGE_OPEN_CREATE);
    if (fd < 0) return 0;
    char text[160];
    const int n = snprintf(text, sizeof text, "set %s\n", name);
    MergeFileWrite(fd, n, text);
    MergeFileClose(fd);
  }
  return r;
}

}  // namespace

int VSF_CDN_DlProcess(const char* name) { return standin_set(name); }
int VSF_UserGreetingDlProcess(const char* name) { return standin_set(name); }
int VSF_SystemGreetingDlProcess(const char* name) { return standin_set(name); }

// ---- stand-ins of what the FTP image client hands its files to, until the greeting and
// prompt transfers are built ----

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
