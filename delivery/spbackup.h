// The backup FTP client: command 170 pushes one station's stored messages to a
// voice-processing server by FTP, one file per message ("<msg>_<board slot>.pcm": the
// 132-byte header, the preamble, then the voice, in mu-law). Up to four servers at once,
// one transfer slot each.
//
// Threads: the command handler runs in the main thread and fills an idle slot, setting
// its cState last; from then on only the client thread (a pass every 10 ms over the four
// slots) touches the slot, until its clear sets cState to 0 again. The client thread blocks
// for up to 10 s per connection attempt and per stalled send; the other slots wait.
//
// Limits: 2000 files per request (a line says how many were left out), 512-byte control
// lines, reads of 16384 bytes per pass (16000 for an enciphered message, whole cipher
// pieces), a 1024-byte data send buffer, 10 s for a connection and for a send without
// progress. A slot waiting for a reply on a live control connection has no time-out.
#pragma once

#include <atomic>
#include <netinet/in.h>

#include "delivery/ftpreply.h"
#include "platform/types.h"

constexpr int SP_FTP_SESSIONS = 4;
constexpr int SP_FILE_LIST_MAX = 2000;
constexpr int SP_FILE_NAME = 10;
constexpr u32 SP_DATA_BUF = 16384;
constexpr u16 SP_LOCAL_PORT = 6780;  // + slot

enum : i32 { FTPCLI_C_IDLE = 0, FTPCLI_C_CONNECT = 1, FTPCLI_C_CONTROL = 2 };
enum : u32 { FTPCLI_D_IDLE = 0, FTPCLI_D_SEND = 1 };

struct FTPCliSock {
  u8 list_type;            // IE 6 byte 1: 1 = one station's user messages
  u8 list_sub;             // IE 6 byte 2, kept and echoed
  u8 retry;                // failed control-connection attempts
  i32 ctrl_sock;           // -1 closed
  i32 data_sock;           // -1 closed
  // FTPCLI_C_*; the handler's last write hands the slot to the client thread, the
  // thread's clear hands it back. Read by the link layer's busy check.
  std::atomic<i32> cState;
  u32 dState;              // FTPCLI_D_*
  i32 step;                // row of FtpCli_Cmds whose reply is awaited; -1 after a clear
  u32 stamp;               // last activity, 10 ms units
  char ctrl_buf[FTP_LINE_MAX + 1];  // the command line to send
  FtpReplyReader reply;    // control lines received, split into replies
  u8 data_buf[SP_DATA_BUF];  // data to send
  u32 server_ip;           // host order
  sockaddr_in local_addr;  // the control socket's own address
  sockaddr_in server_addr; // the server's control port
  sockaddr_in data_addr;   // the server's passive data port
  u16 port;                // control port from the command; then each PASV reply's port
  u32 file_idx;            // files sent so far
  u32 file_cnt;            // files in the list
  char file_list[SP_FILE_LIST_MAX][SP_FILE_NAME];  // message file names without ".usr"
  i32 file_fd;             // the file being sent, -1 none
  u8 hdr_sent;             // the current file's header went out
  u8 pre_pending;          // the current message has a preamble still to send
  char pre_path[40];       // preamble path from the header's memo; "empty" means none
  char file_path[42];      // the current .usr file
  u8 crypt;                // the current message is enciphered: its voice is deciphered
  u32 crypt_seed;          // its cipher seed
};
extern FTPCliSock gsFTPCliSock[SP_FTP_SESSIONS];

extern std::atomic<u8> g_bSpBackupFtpClientRunning;
extern std::atomic<u8> gbFtpCliWorking;  // run flag of the client loop

// Start-up (main): the client thread, unless it runs; returns the running flag.
int SpBackupFtpClientStart(void);
// Tests: ends the client thread (after its current pass) and waits for it.
void SpBackupFtpClientStop(void);
// Start-up values: the four slots idle, no sockets, counters 0.
void Initialize_SpBackup_FtpCli(void);

// Command 170 (main thread); cmd points at the code byte. Answers with event 168.
int sorn_send_msg_to_vp(int ch, const u8* cmd);
// A free slot for server_ip (host order): 0-3, or -1 when that server is already being
// served or every slot is busy.
int FindEmptyPlace(u32 server_ip);
// Lists the station's messages into the slot: the count listed.
int sorn_get_usr_file_list(int slot, const char* station);
int sorn_get_sp_file_list(void);

// The client thread's operations on one slot.
void SpBackup_CmdProcess(int slot);
void SpBackup_DataControl(int slot);
int DataFileCheck(int slot);                  // 1 found, 0 not
int SpBackup_InitDataSocket(int slot, u16 port);  // 0 connected, 1 failed
int FTPHeaderDataRead(int slot);              // bytes
int FtpCliDataRead(int slot);                 // bytes, or < 0
int Send_CtrlMsg_NonBlock(int slot, int* result);  // 1 sent, 0 failed
int Send_Data_NonBlock(int slot, int length);      // 1, 0
// The port of a "227" reply, or 0 when the reply does not hold one.
u16 SpBackup_GetPasvDataPort(const char* reply);
void Clear_SpBackup_FtpCli(int slot);

// 10 ms units of the board's time of day.
void SpBackup_Set_CurrnetTime(u32* out);
// 1 when now is later than start + span (10 ms units), across the counter's wrap.
int CheckTimeOut(u32 start, u32 span);
void Sleep_1us_Base(int n);  // 10 ms whatever n is
