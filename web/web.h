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

// Removes the files of "/home" that match mask (webapp.cpp, which says what it refuses).
int _HttpMaskFileDelete(const char* mask);
// 1 when an uploaded file's name suits the upload sub-type, else 0.
int _HttpCheckVsfFileName(const char* name, int subType);
// Removes a prompt set, or one system greeting named by an upload file name (weblist.cpp).
void sorn_rm_pt_msgs(int set);
void sorn_rm_ind_sg_msg(int type, const char* fileName);

// The greeting and prompt transfers.
#include "web/vsfgreet.h"
