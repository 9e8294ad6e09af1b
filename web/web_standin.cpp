// A stand-in upload callback for tests of the web server alone: it records each call and
// answers what a test asks. The board registers the upload code's callback at start-up.
//
// Web server thread, except the test controls.
#include <cstdio>
#include <mutex>
#include <vector>

#include "web/web.h"
#include "web/webcb.h"

namespace {

std::mutex g_mtxUploads;
std::vector<WebUploadCall> g_uploads;
int g_uploadResult = 1;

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
