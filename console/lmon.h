// The line monitor and the remote console.
//
// LMON_Task is the one thread that moves console text between the channels and the lines.
// Beside that it runs the remote console on TCP port 5003: one client at a time, each a
// user line with a login thread ("TCP_PASS : ", 60 s per key, 5 tries, and 60 s from the
// connection in all, so that no client without the password holds the one line by typing
// now and then; both on the steady clock, which the board's time of day never moves). Who
// gets the line when several addresses want it is below. An accepted client takes over all print channels and input channel 0;
// meanwhile a service instance of the login thread watches the UART ("SVC_PASS : "), where
// the stop code brings the console back. A client that goes away brings it back too.
//
// Limits: 5 records, one client; events of 4 bytes on a 24-byte queue. Threads are stopped
// by a flag and joined, never cancelled.
#pragma once

#include <atomic>
#include <pthread.h>

#include "console/pararg.h"
#include "platform/types.h"

constexpr int LM_TCP_PORT = 5003;
// Every connection is taken at once and judged (see below), so that the board sees every
// try; the listen queue only bridges the moments between the monitor's passes.
constexpr int LM_LISTEN_BACKLOG = 64;
constexpr int LM_TCP_LINES = 5;
constexpr int LM_KEY_TIMEOUT = 6000;  // 60 s in 10 ms ticks, per key at "TCP_PASS : "
constexpr int LM_LOGIN_TIMEOUT = 6000;  // 60 s in 10 ms ticks from the connection to the password
constexpr int LM_MAX_TRIES = 5;
// Who gets the line (platform/doorguard.h): the address that logged in last at once, from a
// client without the password (kept across starts in LM_LAST_LOGIN_PATH); every other
// address by least use (the one that has held the line least first, among equals the one
// that asked first), keeping its place while it tries again within LM_ASK_MS, each holder
// without the password giving way to the next once it has held the line LM_SHARE_MS. What a
// client did without the password bars its address afterwards, whoever ended the
// connection: as long as it held the line (less LM_FREE_MS) and LM_WRONG_MS more per
// refused password, so that leaving after four tries and coming back guesses no faster
// than five a minute.
constexpr u64 LM_SHARE_MS = 15000;
constexpr u64 LM_WRONG_MS = 12000;
constexpr u64 LM_FREE_MS = 2000;  // of each connection, not waited for
constexpr u64 LM_ASK_MS = 10000;
constexpr char LM_LAST_LOGIN_PATH[] = "/home/lastlogin";  // board path

// A client's login, as the login thread and LMON_Task settle it between them: the thread
// takes a right password only from LM_LOGIN_WAITING, and LMON_Task ends a client without
// the password only by moving it from there to LM_LOGIN_ENDED, so neither acts on a state
// the other has just left.
enum : u8 {
  LM_LOGIN_WAITING = 0,  // at "TCP_PASS : "
  LM_LOGIN_ACCEPTED = 1, // gave the password
  LM_LOGIN_ENDED = 2,    // being ended without it: a right password is no longer taken
};

// Event codes of qTcpLineEvent (high 16 bits: the client's socket, 0xFFFF for the UART).
enum TcpLineEventCode : u16 {
  LM_EVT_REFUSED = 1,    // 5 wrong tries
  LM_EVT_TIMEOUT = 2,    // 60 s without a key, or without the password since the connection
  LM_EVT_LINE_ERROR = 3,
  LM_EVT_CONSOLE = 10,   // console moved to the line (no sender)
  LM_EVT_PRINT1 = 11,    // print channel 1 moved to the line (no sender)
  LM_EVT_PRINT1B = 12,
  LM_EVT_ACCEPTED = 13,
  LM_EVT_HALTED = 14,    // the stop code typed at the UART
};

// One remote-console line. Changed by LMON_Task only, but for login and wrong, which its
// login thread writes; the thread reads socket, line and stop.
struct TcpLine {
  i32 state = -1;             // -1 free, 0 allocated, 1 thread running
  pthread_t thread{};         // the login thread
  i32 socket = -1;            // the client, -1 for the UART service instance
  i32 connected = 0;          // when the client connected (10 ms ticks of the steady clock)
  u64 since_ms = 0;           // when the client connected (host_steady_usec / 1000)
  u32 peer = 0;               // the client's IPv4 address (host order), 0 unknown
  std::atomic<u8> login{LM_LOGIN_WAITING};  // LM_LOGIN_*; see above
  std::atomic<i32> wrong{0};  // refused passwords; written by the login thread
  i32 comm_line = -1;         // 2-6 for a client, 0 for the service instance
  i32 print_channel = -1;     // print channel moved to this line, or -1
  i32 input_channel = -1;     // input channel moved to this line, or -1
  bool line_closed = false;   // its line was closed on a refusal or time-out
  std::atomic<bool> stop{false};  // set by LMON_Task to end the login thread
  int wake = -1;              // posted with stop: ends the login thread's sleep for a key
};

extern TcpLine g_TcpLine[LM_TCP_LINES];

// Creates the event queues, frees the records and starts LMON_Task. 0.
int LMON_Initialize(void);

TcpLine* lm_AllocTcpLine(void);
void lm_FreeTcpLine(TcpLine* record);
TcpLine* lm_SearchTcpLineByFd(int socket);
TcpLine* lm_SearchTcpLineByLineId(int line);
// Starts the record's login thread; 1, or -1 for null or when the thread cannot start.
int lm_CreateThread(TcpLine* record);
// Stops a running login thread (flag, then join).
void lm_DeleteThread(TcpLine* record);
// A new client socket (non-blocking), or -1: none waiting, or the connection was closed at
// once, without a word (its address barred, not next, or the line kept by its client).
// A client without the password that must give way to the new one (see above) is ended
// first. Counts the client in *count.
int lm_GetClient(int listen_socket, int* count);
// A new user line for the socket, or a negative value when none is free.
int lm_MakeNewLine(int socket);
void lm_CloseLine(int line);
// Brings the console back to the UART from the record's line, and frees the record.
void lm_RecoverToSvc(TcpLine* record);
// The login line reader: 0 a line; -1 the words could not be split (or null arguments);
// -4 the line failed or the thread was told to stop (a client's login thread first takes
// what the client had already sent); -5 60 s without a key (not line 0), or, in a client's
// login thread, 60 s since the client connected. The clock is the steady one.
int lm_GetArguments(int line, int mask, int lower, ParArgs* arguments);
// Time of day in 10 ms units, wrapping in 32 bits.
i32 lm_gettimeby10ms(void);
// 1 when the 10 ms clock is span or more ticks past start (correct across the wrap).
int lm_CheckTimeOut(i32 start, i32 span);
int lm_UpdateLoopCounter(int reset);
int lm_Initialized(void);
int lm_Pid(int store);
// One pass of the line monitor's line check and event handling (LMON_Task runs it).
void lm_CheckLineState(void);

// Present for the board's other builds; nothing calls them.
void lm_procTelnetCommans(int line, int window_ms);
void lm_DisplayRtcMinute(void);
int lm_SendEventPhyLinkCheck(u8 value);
