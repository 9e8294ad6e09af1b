// Stand-ins for the web pages' application side until it is built: the default callbacks
// (page variables straight from the configuration store; posts that log in, set the
// password, redirect and set keys; an upload callback that records each call and answers
// what a test asks), the template loader, the pages built on request, the greeting counts
// and set builders, and the file-name masks of the upload code. The port key and the
// failure pages are as they will stay.
//
// Web server thread, except ReadWebServerPortNo (start-up), the test controls and the
// file-name masks (also the download threads).
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/standin.h"
#include "web/mergefile.h"
#include "web/web.h"
#include "web/webcb.h"

#define HTTP_TRACE(...)                  \
  do {                                   \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

namespace {

std::mutex g_mtxUploads;
std::vector<WebUploadCall> g_uploads;
int g_uploadResult = 1;
std::atomic<int> g_setResult{0};

const char kHead[] = "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE></TITLE></HEAD><BODY>";
const char kTail[] = "</TR></TD></TABLE></BODY></HTML>";
const char kMsgOpen[] =
    "<TABLE align=center><TR><TD align=middle valign=center><P><FONT color=red size=2><BR><BR><strong>";
const char kMsgClose[] = "</strong></FONT></P>";

// A page of the head, one message, an optional note and the tail into a new slot buffer.
int slot_page(HttpSocket* slot, int size, const char* msg, const char* note) {
  char* buf = static_cast<char*>(calloc(1, static_cast<size_t>(size)));
  if (buf == nullptr) return 0;
  const int n = snprintf(buf, static_cast<size_t>(size), "%s%s%s%s%s%s", kHead, kMsgOpen, msg, kMsgClose, note, kTail);
  free(slot->pucData);
  slot->pucData = reinterpret_cast<u8*>(buf);
  slot->iBufferSize = size;
  slot->iDataLength = n < size ? n : size - 1;
  return slot->iDataLength;
}

}  // namespace

// ---- callbacks ---------------------------------------------------------------------------

int DefaultWebSubstCallback(HttpSubstVar* v) {
  v->achValue[0] = 0;
  if (ConfigGetParam(v->pchName, v->achValue, 199) != CONFIG_OK) v->achValue[0] = 0;
  return 1;
}

int DefaultWebPostCallback(HttpSocket*, HttpPostVars* vars) {
  int result = 0;
  snprintf(vars->achRedirect, sizeof vars->achRedirect, "index.htm");
  for (int i = 0; i < vars->iNumParams; ++i) {
    const char* name = vars->axParam[i].pchParamName;
    const char* value = vars->axParam[i].pchParamValue;
    if (strcmp(name, "REDIRECT") == 0 || strcmp(name, ".REDIRECT") == 0) {
      snprintf(vars->achRedirect, sizeof vars->achRedirect, "%s", value);
    } else if (strcmp(name, "NEWPASSWORD") == 0) {
      if (value[0] == 0) {
        ConfigSetParam("$PWVAL", "");
        ConfigCommit();
        return 4;
      }
      char crc[8];
      snprintf(crc, sizeof crc, "%u", EccCrc16(0, reinterpret_cast<const u8*>(value), static_cast<int>(strlen(value))));
      ConfigSetParam("$PWVAL", crc);
      ConfigCommit();
      return 3;
    } else if (strcmp(name, ".PASSWORD") == 0) {
      char stored[30];
      if (ConfigGetParam("$PWVAL", stored, 29) == CONFIG_OK) {
        const unsigned long want = strtoul(stored, nullptr, 0);
        if (want == EccCrc16(0, reinterpret_cast<const u8*>(value), static_cast<int>(strlen(value))))
          result = 1;
        else
          HTTP_TRACE("password did not match\r\n");
      }
    } else {
      ConfigSetParam(name, value);
    }
  }
  ConfigCommit();
  return result;
}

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

int _HttpLoadFile(const char* name) {
  char path[160];
  snprintf(path, sizeof path, "/home/http/%s", name);
  memset(HttpTempFileBuf, 0, sizeof HttpTempFileBuf);
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) {
    HTTP_TRACE("wad file open error = [%s]\r\n", path);
    return 0;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  if (size < 0 || size >= static_cast<off_t>(sizeof HttpTempFileBuf)) {
    HTTP_TRACE("wad file size too big error = [%s]\r\n", path);
    close(fd);
    return 0;
  }
  const int n = MergeFileRead(fd, static_cast<int>(size), HttpTempFileBuf);
  close(fd);
  if (n != size) {
    HTTP_TRACE("wad file read size error = [%s]\r\n", path);
    return 0;
  }
  HTTP_TRACE("wad file read success = [%s]\r\n", path);
  return 1;
}

// ---- pages ---------------------------------------------------------------------------------

int make_sg_file_list(const char*, char* buf) {
  return snprintf(buf, 20480, "%s<TABLE><TR><TD width=200 align=center>NO SYSTEM GREETINGS</TD></TR></TABLE></BODY></HTML>", kHead);
}

int make_ug_ind_file_list(const char*, char* buf, const char* station) {
  const int n = snprintf(buf, 20480, "%s<TABLE align=center><TR><TD width=200 align=center>%s</TD></TR></TABLE></FORM></BODY></HTML>",
                         kHead, station[0] ? "NO USER GEETINGS" : "");
  g_chUgLogNum[0] = 0;
  return n;
}

int make_sg_merge_err(const char* name, char* buf, int result) {
  char msg[80];
  if (result == 2) {
    int type = 0;
    if (strcmp(name, "SGTYPE1.rom") == 0) type = 1;
    if (strcmp(name, "SGTYPE2.rom") == 0) type = 2;
    if (strcmp(name, "SGTYPE3.rom") == 0) type = 3;
    snprintf(msg, sizeof msg, "TYPE %d] No System Greetings!! ", type);
  } else {
    snprintf(msg, sizeof msg, "%s", result == 3 ? "Not Enough Space!! " : "File Download Fail!! ");
  }
  return snprintf(buf, 1024, "%s%s%s%s%s", kHead, kMsgOpen, msg, kMsgClose, kTail);
}

int make_cdn_ug_merge_err(const char* name, char* buf, int result) {
  char msg[80];
  if (result == 2)
    snprintf(msg, sizeof msg, "No %s File !! ", strcmp(name, "CDN.rom") == 0 ? "Company Directory" : "User Greeting");
  else
    snprintf(msg, sizeof msg, "%s", result == 3 ? "Not Enough Space!! " : "File Download Fail!! ");
  return snprintf(buf, 1024, "%s%s%s%s%s", kHead, kMsgOpen, msg, kMsgClose, kTail);
}

int make_upload_fail_msg(HttpSocket* slot) {
  char* buf = static_cast<char*>(calloc(1, 512));
  if (buf == nullptr) return 0;
  const int n = snprintf(buf, 512, "%s%s",
                         "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE>Upload "
                         "Fail</TITLE></HEAD><BODY><TABLE align=center><TR>",
                         "<TD align=middle valign=center><FONT color=red size=4><BR><BR><strong>File Upload Fail "
                         "!!</strong></FONT></TD></TR></TABLE></BODY></HTML>");
  free(slot->pucData);
  slot->pucData = reinterpret_cast<u8*>(buf);
  slot->iBufferSize = 512;
  slot->iDataLength = n;
  return n;
}

int make_pt_sg_up_filename_fail(HttpSocket* slot) { return slot_page(slot, 1024, "Wrong File Name!!", ""); }

int make_ind_pt_up_filename_fail(HttpSocket* slot) {
  return slot_page(slot, 1024, "Wrong File Name!!",
                   g_oSystem == 9 ? "<P><FONT color=blue size=2><strong> (Valid Range : 1-999) </P><BR>"
                                  : "<P><FONT color=blue size=2><strong> (Valid Range : 1-499) </P><BR>");
}

int make_ind_sg_up_filename_fail(HttpSocket* slot) {
  return slot_page(slot, 1024, "Wrong File Name!!",
                   g_oSystem == 9 ? "<P><FONT color=blue size=2><strong> (Valid Range : 1-202) </P><BR>"
                                  : "<P><FONT color=blue size=2><strong> (Valid Range : 1-72) </P><BR>");
}

int make_mem_fail_msg(HttpSocket* slot) { return slot_page(slot, 1024, "Not Enough Space!!", ""); }

int make_wrong_filfmt_msg(HttpSocket* slot) {
  return slot_page(slot, 1024, "Invalid File Format!!",
                   "<P><FONT color=red size=2><strong> (Valid File Format : G.711 A/u-law wave file) </P><BR>");
}

// ---- greeting counts and sets ------------------------------------------------------------

int sorn_count_cdn_msgs(void) { return g_oboard_type == 1 ? 1 : 0; }
int sorn_count_ug_msgs(void) { return g_oboard_type == 1 ? 1 : 0; }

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

// ---- port and upgrade ----------------------------------------------------------------------

u16 ReadWebServerPortNo(void) {
  char v[100];
  if (ConfigGetParam("WEBSERVERPORT", v, 100) != CONFIG_OK) {
    mt_printf("-- Read : no web server port No. : name : use 80 as default\r\n");
    return 80;
  }
  char* end = nullptr;
  const unsigned long value = strtoul(v, &end, 16);
  // An empty value, or one without a hexadecimal digit, names no port.
  if (v[0] == 0 || end == v) {
    mt_printf("-- Read : no web server port No.: parameter : use 80 as default\r\n");
    return 80;
  }
  const u16 port = static_cast<u16>(value & 0xFFFF);
  mt_printf("-- Read : web server port No.: ulPortNo=%d, g_usWebServerPortNo=%d \r\n", static_cast<int>(value & 0xFFFFFFFF), port);
  return port;
}

// ---- file-name masks (stand-in: the mask compare and delete as the upload code needs them) ----

int _HttpFileNameCompare(const char* name, const char* mask) {
  if (name == nullptr || mask == nullptr || mask[0] == 0) {
    HTTP_TRACE("file compare error 2\r\n");
    return 0;
  }
  if (strlen(name) < strlen(mask)) {
    HTTP_TRACE("file compare error 3\r\n");
    return 0;
  }
  for (size_t i = 0; mask[i] != 0; ++i) {
    if (mask[i] == '*') return 1;
    if (mask[i] != '?' && tolower(static_cast<unsigned char>(mask[i])) != tolower(static_cast<unsigned char>(name[i])))
      return 0;
  }
  return 1;
}

namespace {

// Files no mask may take: the configuration store and the application ROM slots.
bool mask_protected(const char* name) {
  for (const char* keep : {"config1", "config2", "_main_app1.rom", "_main_app2.rom", "autoload"})
    if (strcasecmp(name, keep) == 0) return true;
  return false;
}

// Characters of the mask that must match as they stand (before its "*").
size_t mask_fixed(const char* mask) {
  size_t n = 0;
  for (const char* p = mask; *p != 0 && *p != '*'; ++p)
    if (*p != '?') ++n;
  return n;
}

}  // namespace

int _HttpMaskFileDelete(const char* mask) {
  if (mask == nullptr || mask_fixed(mask) < 3) return 1;  // would match nearly everything
  for (;;) {
    DIR* d = host_opendir("/home");
    if (d == nullptr) return 1;
    char found[300] = "";
    while (dirent* e = readdir(d)) {
      char path[300];
      snprintf(path, sizeof path, "/home/%s", e->d_name);
      struct stat st {};
      if (host_stat(path, &st) != 0 || S_ISDIR(st.st_mode) || mask_protected(e->d_name)) continue;
      if (_HttpFileNameCompare(e->d_name, mask) == 1) {
        snprintf(found, sizeof found, "%s", path);
        break;
      }
    }
    closedir(d);
    if (found[0] == 0 || MergeFileRemove(found) != 0) return 1;
    HTTP_TRACE("remove file [%s]\r\n", found);
  }
}

// ---- stand-ins of what the FTP image client hands its files to, until the upload
// checks and the greeting and prompt transfers are built ----

// Stand-in: accepts a name whose characters before the first "." are digits.
int _HttpCheckVsfFileName(const char* name, int subType) {
  standin_note("_HttpCheckVsfFileName %s %d", name ? name : "", subType);
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return 0;
  for (const char* p = name; *p != '\0' && *p != '.'; ++p)
    if (*p < '0' || *p > '9') return 0;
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
