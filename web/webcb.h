// What the web server takes from the application side of the web pages: the default
// callbacks, the page template loader, the pages built on request (greeting lists, failure
// pages), the greeting counts and set builders, the port key, and the file-name masks of
// the upload code.
//
// All of it runs in the web server thread, except ReadWebServerPortNo (start-up).
#pragma once

#include "platform/types.h"
#include "web/http.h"

int DefaultWebSubstCallback(HttpSubstVar* v);
int DefaultWebPostCallback(HttpSocket* slot, HttpPostVars* vars);
int DefaultWebFileUploadCallback(i32 type, i32 subType, char* fileName, u8 flags, u8* data, i32 length);
// Loads "/home/http/<name>" whole into HttpTempFileBuf: 1, or 0 when it does not open or
// does not fit with a NUL.
int _HttpLoadFile(const char* name);

// Pages of their own; each returns the length written into buf.
int make_sg_file_list(const char* name, char* buf);                     // 20480 bytes
int make_ug_ind_file_list(const char* name, char* buf, const char* station);  // 20480 bytes
int make_sg_merge_err(const char* name, char* buf, int result);         // 1024 bytes
int make_cdn_ug_merge_err(const char* name, char* buf, int result);     // 1024 bytes
// Upload failure pages: each becomes the slot's pucData (iDataLength set); the length.
int make_upload_fail_msg(HttpSocket* slot);
int make_pt_sg_up_filename_fail(HttpSocket* slot);
int make_ind_pt_up_filename_fail(HttpSocket* slot);
int make_ind_sg_up_filename_fail(HttpSocket* slot);
int make_mem_fail_msg(HttpSocket* slot);
int make_wrong_filfmt_msg(HttpSocket* slot);

// Greeting counts, and the greeting sets built into "/home/http/<name>" for a download:
// 1 done, 2 no greeting, 3 not enough space, else failed.
int sorn_count_cdn_msgs(void);
int sorn_count_ug_msgs(void);
int VSF_CDN_DlProcess(const char* name);
int VSF_UserGreetingDlProcess(const char* name);
int VSF_SystemGreetingDlProcess(const char* name);

// The port in "WEBSERVERPORT" (hexadecimal text), else 80.
u16 ReadWebServerPortNo(void);

// File-name masks of the upload code: "?" any character, "*" the rest; only as many
// characters as the mask has are compared, ignoring case. 1 match, 0 not.
int _HttpFileNameCompare(const char* name, const char* mask);

// ---- stand-in controls, for tests until the application side is built ---------------------

struct WebUploadCall {
  i32 type, subType;
  char name[128];
  u8 flags;
  i32 length;
};
// Calls of the upload stand-in so far, and the result it gives for a last (or abort) chunk.
int web_standin_uploads(WebUploadCall* out, int max);
void web_standin_upload_clear(void);
void web_standin_upload_result(int result);
// The result of the greeting set builders' stand-in (1 writes a small set file).
void web_standin_set_result(int result);
