// The web server as start-up and the console see it.
#pragma once

#include <atomic>

#include "platform/types.h"

extern std::atomic<u16> g_usWebServerPortNo;  // web server port in use
extern std::atomic<u8> g_bAuthenticationOn;   // web authentication flag

u16 ReadWebServerPortNo(void);
void HttpWebserverStart(void);

// Stand-in until the file-set reader is built: unpacks a web page set into "/home/http";
// 1 or 0. The set file is left to the caller.
int _HttpCommonHtmlProcess(const char* set_path);

// ---- stand-ins until the web server, its callbacks and the greeting and prompt transfers
// are built (web_standin.cpp) ----

// 1 while the peer of a TCP socket is there, else 0. Any thread.
int Is_Connected(int socket);
// send, refused with -1 when the peer is gone; never raises SIGPIPE.
int _HttpSafeSend(int socket, const void* data, int length, int flags);
// Removes the files of "/home" that match mask; 1.
int _HttpMaskFileDelete(const char* mask);
// 1 when an uploaded file's name suits the upload sub-type, else 0.
int _HttpCheckVsfFileName(const char* name, int subType);
// Unpacks a prompt set into its slot; 1 or 0; deletes the set file.
int VSFPromptProcess(int slot, const char* set_path);
// One prompt, one system greeting, a system greeting set: 1 done, else 0 (or 4).
int VSF_IndPptMsgProcess(int subType, const char* fileName, const char* uploadPath);
int VSF_IndSgMsgProcess(int subType, const char* fileName, const char* uploadPath);
int VSF_SystemGreetingUpProcess(int subType, const char* setPath);
// Removes a prompt set, or one system greeting named by an upload file name.
int sorn_rm_pt_msgs(int set);
int sorn_rm_ind_sg_msg(int type, const char* fileName);
