// What the web server takes from the application side of the web pages: the default
// callbacks, the password, the fault-log page, the delete forms, the page template loader
// and the file-name utilities of the upload code (webapp.cpp); the pages built on request
// (greeting lists, failure pages), the greeting counts, sizes and removals, and the port
// key (weblist.cpp); and the greeting set builders (vsfgreet.h).
//
// All of it runs in the web server thread, except ReadWebServerPortNo (start-up) and
// WriteWebServerPortNo (the console).
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "web/http.h"

// ---- callbacks and the application's forms (webapp.cpp) --------------------------------

int DefaultWebSubstCallback(HttpSubstVar* v);
int DefaultWebPostCallback(HttpSocket* slot, HttpPostVars* vars);
// 0 for every call: any upload fails with the generic failure page until start-up
// registers the upgrade code's callback.
int DefaultWebFileUploadCallback(i32 type, i32 subType, char* fileName, u8 flags, u8* data, i32 length);

// Log options of the fault-log page.
constexpr u8 STACK_OPT = 1;     // records with their stack dump
constexpr u8 LAST_OPT = 2;      // only the last record
constexpr u8 FILEDUMP_OPT = 4;  // the whole file as it stands

// The fault-log page into "/home/http/logview.tmp", opened as the slot's iFile: 5, or 0
// with achRedirect "log.htm" when the template does not load.
int LogView(HttpSocket* slot, HttpPostVars* vars);
// The log body for the options into fd; work is a 2048-byte buffer that collects the
// output between writes.
void Http_Reset_Log(char* work, u8 options, int fd);
// Fills the log template: the first "%d" with count, then the next three "%s" with the
// marks; any other "%" stays as it stands. Writes the text to fd; the fields filled.
int http_fill_log_template(const char* tmpl, int count, const char* const marks[3], int fd);
// The delete forms of the two list pages; 0.
int sg_del_process(HttpSocket* slot, HttpPostVars* vars);
int ind_ug_del_process(HttpSocket* slot, HttpPostVars* vars);

// Loads "/home/http/<name>" whole into HttpTempFileBuf: 1, or 0 when it does not open or
// does not fit with a NUL.
int _HttpLoadFile(const char* name);
// 1 when name matches mask: "?" any character, "*" the rest; other characters equal
// ignoring case; only the mask's length is compared, and a name shorter than the mask
// never matches.
int _HttpFileNameCompare(const char* name, const char* mask);
// The first plain file of dir that matches mask, copied into out (size bytes): 1, else 0.
int _HttpFileFind(const char* dir, const char* mask, char* out, size_t size = 128);
// Removes the files of "/home" that match mask: 1. 0 (nothing removed) for an empty mask
// or one with fewer than three fixed characters; the configuration files and the
// application ROM are never removed.
int _HttpMaskFileDelete(const char* mask);
// out (size bytes) = "/home/http/<name>".
void _HttpChangeFileName(char* out, const char* name, size_t size = 128);
// 1 when an uploaded file's name suits the upload sub-type, else 0.
int _HttpCheckVsfFileName(const char* name, int subType);

// ---- pages built on request, counts, removals, the port (weblist.cpp) -----------------

// A page that grows as it is written: data is malloc'ed (the slot takes it over), len
// bytes used of size, always NUL-terminated. An allocation that fails leaves the page
// cut where it was and sets failed.
struct HttpPage {
  char* data = nullptr;
  int len = 0;
  int size = 0;
  bool failed = false;
};
void http_page_init(HttpPage* p, int size);
void http_page_add(HttpPage* p, const char* text, int len = -1);
void http_page_addf(HttpPage* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void http_page_free(HttpPage* p);

// The two list pages; each returns the page's length.
int make_sg_file_list(const char* name, HttpPage* page);
// Asks the main control module for the station's physical number and waits for it
// (bounded), then builds the page. The caller has taken the station from its address's
// entry (http_ug_station_take), so it is shown once.
int make_ug_ind_file_list(const char* name, HttpPage* page, const char* station);
// Whether the list of the station text needs its physical number (a valid number).
bool ug_ind_list_asks(const char* station);
// The list with the physical number already known (0 or less: none came).
int make_ug_ind_file_list_for(const char* name, HttpPage* page, const char* station, int phys);
// Set-download error pages, into buf of 1024 bytes; the length.
int make_sg_merge_err(const char* name, char* buf, int result);
int make_cdn_ug_merge_err(const char* name, char* buf, int result);
// Upload failure pages: each becomes the slot's pucData (iDataLength set); the length.
int make_upload_fail_msg(HttpSocket* slot);
int make_pt_sg_up_filename_fail(HttpSocket* slot);
int make_ind_pt_up_filename_fail(HttpSocket* slot);
int make_ind_sg_up_filename_fail(HttpSocket* slot);
int make_mem_fail_msg(HttpSocket* slot);
int make_wrong_filfmt_msg(HttpSocket* slot);

// The greeting state of one system greeting type as event 0x21 to the Kebo.
void check_sg_lang_type(int type);
// Counts and total sizes (bytes) of the greetings; the user partitions are scanned only
// on the voice-mail board.
int sorn_count_sg_msgs(int type);
int sorn_calculate_sg_total_filesize(int type);
int sorn_count_cdn_msgs(void);
int sorn_calculate_cdn_total_filesize(void);
int sorn_count_ug_msgs(void);
int sorn_calculate_ug_total_filesize(void);
// Remove a plain file name from every user partition that has it but `keep` (a partition
// id; NAND_NONE keeps none); the number removed.
int remove_user_greeting(const char* fileName, int keep = 0);
int remove_cdn_greeting(const char* fileName, int keep = 0);
// Removes the system greeting of the type named by an upload file name ("5.wav", "2_5.wav").
void sorn_rm_ind_sg_msg(int type, const char* fileName);
void sorn_rm_pt_msgs(int set);

// The port in "WEBSERVERPORT" (hexadecimal text), else 80.
u16 ReadWebServerPortNo(void);
// Stores the port as four lower-case hexadecimal digits and commits; used at next start.
void WriteWebServerPortNo(u16 port);

// Disk-fill test functions: nothing in the program calls them.
void make_http_virtual_file(void);
void remove_http_virtual_file(void);
void remove_virtual_file(int partition);

// Greeting sets built into "/home/http/<name>" for a download (vsfgreet.h).
#include "web/vsfgreet.h"
