// The FTP image download client: the upgrade command's FTP method fetches a firmware
// container (stem "55V") or a prompt or greeting image (stem "96W") from the main control
// module's FTP server and installs it.
//
// One thread per download (firmware or prompt), one at a time (g_bDownloading). Each makes
// up to 3 attempts 60 s apart; an attempt connects from the board's internal address, port
// 6790, to 10.1.1.1 or 172.31.1.1 port 21 (by g_IPtable), logs in, and fetches the stem on a
// data connection: active (the server connects to port 6789) or passive ("UPGR_MODE"
// "PASV": the board connects to the "227" address and first writes its MAC as 12 hex
// digits). The dialogue follows a table of 10 steps, one expected reply code each.
//
// Limits: replies of 512 bytes a line; 30 s without a reply, data or send progress ends a
// connection, a dialogue or a transfer; received data is staged and written in blocks of
// 65536 bytes; without an announced size at most two blocks arrive ("image too large").
// Every socket is non-blocking; the thread never waits longer than one select (1 s) or one
// pause. A firmware download ends in a restart (the shell's "reboot", or the reboot after
// three failures); a prompt image restarts the board once its thread has ended.
#pragma once

#include <atomic>
#include <netinet/in.h>

#include "delivery/ftpreply.h"
#include "platform/types.h"

constexpr u16 FTP_SERVER_PORT = 21;
constexpr u16 FTP_CONTROL_PORT = 6790;  // the board's end of the control connection
constexpr u16 FTP_DATA_PORT = 6789;     // the board's listen port in active mode
constexpr u32 FTP_STAGING_SIZE = 0x12000;
constexpr u32 FTP_WRITE_BLOCK = 65536;
constexpr size_t FTP_PROMPT_NAME = 32;

// The one connection record, zeroed at each thread start.
struct FtpCliSocket {
  int sock;                    // control, -1 closed
  char buf[FTP_LINE_MAX + 1];  // each command line is built here
  FtpReplyReader reply;        // reply text received and not yet taken
  u32 stamp;                   // last activity, hundredths of a second
  int size;                    // size from the "150" reply, 0 none
  u8 complete;                 // the image was stored and installed
  u8 passive;                  // passive mode
  u8 data_running;             // the data connection is up
  u8 pasv_pending;             // the passive data connection is still to be made
  u8 data_ended;               // the server closed the data connection; all was written
  sockaddr_in server;          // control address (board view)
  int listen_sock;             // active mode, -1 closed
  int data_sock;               // -1 closed
  u8 rx[1024];                 // one data receive
  u8* staging;                 // FTP_STAGING_SIZE bytes
  u32 pending;                 // bytes in staging
  u32 written;                 // bytes written to the file
  int step;                    // row of the command table
  u8 local[6];                 // board address and data port, network order
  u32 pasv_addr;               // from the "227" reply, host order (board view)
  u16 pasv_port;
  int fd;                      // image file, -1 closed
  u32 data_stamp;              // data connection's last activity
};
extern FtpCliSocket strFTPCliSocket;

extern std::atomic<u8> gbFTPClientWorking;  // set while a download thread runs
extern char g_acPromptName[FTP_PROMPT_NAME];  // the prompt image's file name
extern std::atomic<u32> idntest;              // bytes received on data connections

// The upgrade command's starts (main thread): create the thread; 1, or 0 when it could
// not be created.
int FTPClientStart(void);
int FTPClientPromptStart(void);

// Runs the control dialogue of the open connection to its end; the outcome is
// strFTPCliSocket.complete.
void _FTPCLI_ProcessCMD(void);
// One step of the data connection; 0 on failure.
int _FTPCliDataSocketProcess(void);
// Installs the downloaded prompt or greeting image by "UPGR_PROMPT" and "UPGR_PTNUM": the
// processing's result (1 done), 0 when it failed or the kind is not supported.
int UploadPromptImage(void);

// Small operations.
int _SendData_NonBlock(int sock, const char* text, int length, int* sent);  // 1 all sent, 0 not
int _CheckTimeOut(u32 start, u32 limit);   // 1 when now is past start + limit (hundredths)
void _SetCurrnetTime(u32* t);
void _FTPSetServerAddr(const char* text, u16 port);
int _FTPGetIPAddress(u32* address);        // 1
void _FTPGetMACAddress(u8* mac);
int _MakeDataListenSocket(void);           // 1, or 0
int _FTPCliDataSocketAccept(void);         // 1, or 0
// Starts a non-blocking connect and waits up to 30 s for it: 1 connected, 0 not.
int _FTPNonBlockConnect(int sock, u32 address, u16 port);
// The data address (host order) and port of a "227" reply: 1, or 0 when it holds none.
int _FTPGetDataServInfo(const char* reply, u32* address, u16* port);
void _FTPCliSocketClose(void);
void _FTPSleep10msBase(int n);

// The file names that a prompt image may be stored under: not empty, shorter than 32
// characters, no "/", "\", ".." or control characters.
bool ftp_prompt_name_ok(const char* name);
