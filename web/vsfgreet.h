// Greetings and prompts from the browser: one system greeting, user greeting or prompt
// from a WAV file, greeting sets (system greetings of one type, user greetings,
// directory-name greetings) unpacked from and packed into file sets.
//
// Results: 1 done, 0 failed, 2 no greeting (download), 3 not enough space (download),
// 4 not a usable G.711 WAV file, -1 a file name refused.
//
// The web server thread (uploads, downloads) or the FTP image thread; each call blocks
// its caller. A single upload waits up to 5 s for the main control module's station
// answer (the link ends the query after 3 s).
#pragma once

// One system greeting of type subType - 40 (41-46) from a WAV upload: 1, 0, 4 or -1. The
// old greeting is replaced only when the new one arrived whole. Reports the type's greeting
// state (event 0x21) in every case.
int VSF_IndSgMsgProcess(int subType, const char* fileName, const char* uploadPath);
// The greeting set of type subType - 30 (31-36): 1 or 0. The set is checked whole before
// the type's old greetings go; it is removed afterwards. Reports the greeting state.
int VSF_SystemGreetingUpProcess(int subType, const char* setPath);
// "SGTYPE1.rom" .. "SGTYPE6.rom" built into "/home/http": 1, 0, 2 or 3.
int VSF_SystemGreetingDlProcess(const char* name);

// The logical station number of a user greeting upload name ("2013.wav", "2013_x.wav"),
// its digits copied into digitsOut (10 bytes, zero-filled by the caller); -1 when refused.
int get_logicalnumber_check(char* digitsOut, const char* fileName);
// User greeting subType - 154 (155-158) of the station named by fileName: 1, 0, 4 or -1.
// Asks the main control module for the station's physical number; the caller clears
// g_bDownloading first so that the answer gets through. Removes uploadPath.
int VSF_UserGreetingIndUpProcess(int subType, const char* fileName, const char* uploadPath);
// Directory-name and user greeting sets (151, 152): 1 or 0. The set is checked whole
// before anything is removed; it is removed afterwards.
int VSF_CDN_UpProcess(int subType, const char* setPath);
int VSF_UserGreetingUpProcess(int subType, const char* setPath);
// "CDN.rom" and "UG.rom" built into "/home/http": 1 or 0.
int VSF_CDN_DlProcess(const char* name);
int VSF_UserGreetingDlProcess(const char* name);

// One prompt of slot subType - 10 (11-16) from a WAV upload: 1, 0, 4 or -1.
int VSF_IndPptMsgProcess(int subType, const char* fileName, const char* uploadPath);

// 0 when both texts are non-null, non-empty, of one length and equal ignoring case; else -1.
int vexil_stricmp(const char* a, const char* b);
// One plain file name for a path: 1 to max_len bytes, no "/" or "\", not "." or "..", no
// control characters.
bool vsf_upload_name_ok(const char* name, unsigned max_len);
