// Transfer endpoint of the link stack: TCP port 7176, where a peer announces a transfer of
// media or table data, streams it, and is told when the announced amount has arrived. The
// board counts the bytes and drops them: nothing else reads them.
//
// Control messages are 12 bytes, big-endian: u16 marker 0xC0DE, u8 16, u8 type (high
// nibble class: 1 command, 2 answer to a command, 3 request, 4 answer to a request; low
// nibble kind: 2 start, 4 transfer complete, 5 or 6 end), u16 reserved, u8 data type (1
// media, 2 table), u8 result (1 accepted), u32 length. Data are counted in chunks of
// exactly 512 bytes.
//
// Threads: the receive thread's socket loop watches the listening socket and accepts (one
// client at a time, the others closed at once and remembered by address); the client's own
// thread ptVSFRecRcvThread then alone reads and writes the connection, its buffers and its
// state, and ends it when its pace, its life or its turn is over. The start and stop run in
// the main thread while the receive thread does not run.
#pragma once

#include <atomic>
#include <netinet/in.h>
#include <pthread.h>

#include "platform/types.h"

constexpr u16 PT_VSFREC_PORT = 7176;
// Every connection is taken at once and judged, so that the board sees every try; the
// listen queue only bridges the moments between the receive thread's passes.
constexpr int PT_VSFREC_BACKLOG = 64;
constexpr size_t PT_VSFREC_BUF_SIZE = 1020;  // each of the two buffers
constexpr size_t PT_VSFREC_CTL_LEN = 12;
constexpr size_t PT_VSFREC_CHUNK = 512;
constexpr u16 PT_VSFREC_MARKER = 0xC0DE;
constexpr u8 PT_VSFREC_FIXED = 16;         // byte 2 of every message the board sends
constexpr u32 PT_VSFREC_COMPLETE_MS = 1000;  // pause before the completion answer
constexpr u32 PT_VSFREC_END_MS = 5;          // pause between the end answer and the close
// With one client at a time, no client may hold the endpoint for long without moving a
// transfer along, whatever its pace. A client is closed (and the next one served), whether
// or not anybody waits:
//   - after PT_VSFREC_IDLE_MS without a byte from it;
//   - when it falls behind a least pace over its whole connection: it starts with
//     PT_VSFREC_IDLE_MS, each byte while no transfer is under way (the data state) buys
//     PT_VSFREC_CTL_BYTE_MS and each 512 data bytes PT_VSFREC_CHUNK_MS, and it is never more
//     than PT_VSFREC_IDLE_MS ahead (one byte every 9 s is closed within 13 s, a control
//     message typed a byte every 2 s is taken);
//   - after PT_VSFREC_QUIET_MS in all without a transfer under way.
// The board's own pause before a completion is not the client's time.
constexpr u32 PT_VSFREC_IDLE_MS = 10000;
constexpr u32 PT_VSFREC_CTL_BYTE_MS = 3000;
constexpr u32 PT_VSFREC_CHUNK_MS = 1000;
constexpr u32 PT_VSFREC_QUIET_MS = 40000;
// The endpoint stores nothing, so while another address waits (platform/doorguard.h: the
// address that has held the endpoint least first, among equals the one that asked first,
// each keeping its place while it tries again within PT_VSFREC_ASK_MS), the client served
// keeps it for a turn counted from when it was served or when the first of the others began
// to wait, whichever is later: PT_VSFREC_SHARE_MS
// without a transfer under way, PT_VSFREC_TURN_MS in all. A transfer under way that ends
// within the turn is whole; one that would not, at any pace or announced length, is ended.
constexpr u64 PT_VSFREC_SHARE_MS = 10000;
constexpr u64 PT_VSFREC_TURN_MS = 15000;
constexpr u64 PT_VSFREC_ASK_MS = 10000;

// Classes (high nibble of the type) and kinds (low nibble).
enum : u8 {
  PT_VSFREC_CLASS_CMD = 1,
  PT_VSFREC_CLASS_CMD_ANS = 2,
  PT_VSFREC_CLASS_REQ = 3,
  PT_VSFREC_CLASS_REQ_ANS = 4,
};
enum : u8 {
  PT_VSFREC_KIND_START = 2,
  PT_VSFREC_KIND_COMPLETE = 4,
  PT_VSFREC_KIND_END = 5,
  PT_VSFREC_KIND_END2 = 6,
};
enum : u8 {
  PT_VSFREC_DT_MEDIA = 1,
  PT_VSFREC_DT_TABLE = 2,
};
// Connection states.
enum : u8 {
  PT_VSFREC_IDLE = 0,
  PT_VSFREC_CONTROL = 1,
  PT_VSFREC_DATA = 2,
};
constexpr u8 PT_VSFREC_PHASE_RECEIVING = 2;  // an announced transfer is under way

struct VSFRecBuf {
  i32 count;  // bytes held, -1 when empty
  u8* buf;    // PT_VSFREC_BUF_SIZE bytes from the heap while a client is connected
};
struct VSFRecPeerAddr {
  sockaddr_in addr;  // the client (board's view)
  socklen_t len;
};
// The pace of the connection's client, on a clock of milliseconds (host_steady_usec / 1000).
struct VSFRecPace {
  u64 due_ms;         // the client is closed when the clock reaches this
  u64 quiet_ms;       // time without a transfer under way before quiet_from_ms
  u64 quiet_from_ms;  // since when no transfer is under way (meaningless while one is)
  bool under_way;     // a transfer is under way (the data state)
};
void ptVSFRecPaceStart(VSFRecPace* pace, u64 now_ms);
// n bytes have come.
void ptVSFRecPaceBytes(VSFRecPace* pace, u64 n, u64 now_ms);
// A transfer begins (true) or has ended (false).
void ptVSFRecPaceTransfer(VSFRecPace* pace, bool under_way, u64 now_ms);
// The board itself waited ms (its pause before a completion).
void ptVSFRecPacePause(VSFRecPace* pace, u64 ms);
// Time without a transfer under way so far.
u64 ptVSFRecPaceQuiet(const VSFRecPace* pace, u64 now_ms);
// When the client is closed unless a byte comes first.
u64 ptVSFRecPaceEnd(const VSFRecPace* pace, u64 now_ms);
// True when the turn of a client served at served_ms is over: another address waits since
// waiting_ms (0: nobody waits), and the client has no transfer under way past the share or
// has used the whole turn.
bool ptVSFRecTurnOver(u64 served_ms, u64 waiting_ms, bool under_way, u64 now_ms);

struct VSFRecOpInfo {
  std::atomic<u8> state;  // PT_VSFREC_IDLE/CONTROL/DATA; written by the client thread
  u8 phase;               // PT_VSFREC_PHASE_RECEIVING while a transfer is announced
  u32 received;           // bytes counted so far (whole chunks)
  u32 length;             // announced total
  u8 data_type;           // announced data type
};

// Listening socket, -1 while closed. Opened and closed by the receive thread (and the
// start and stop); read by anyone.
extern std::atomic<int> g_siVSFRecServerSocket;
// The one client, -1 when none. Set by the accept before the client thread starts; cleared
// by that thread when it ends.
extern std::atomic<int> g_siVSFRecClientSocket;
extern VSFRecPeerAddr g_strVSFRecPeerAddr;
extern pthread_t g_tVSFRecRcvThreadID;
// Raised by the client thread while it runs and cleared as its very last step; the accept
// takes no client while it is set.
extern std::atomic<u8> g_blVSFRecRcvThreadActive;
// The client thread's alone while it runs.
extern VSFRecBuf g_strVSFRecTxBuf;
extern VSFRecBuf g_strVSFRecRxBuf;
extern VSFRecOpInfo g_strVSFRecOpInfo;

// Clears the state and opens the listening socket; 0 whatever happened (the endpoint
// never fails the stack: without its socket there are no transfers).
int ptVSFRecInitialize(void);
// Ends any client (its thread is stopped and joined), closes the listening socket and
// frees the buffers. 0.
int ptVSFRecTerminate(void);
void ptVSFRecInitVars(void);
void ptVSFRecTermVars(void);
// A listening TCP socket on any address (the board's own) at the port, backlog
// PT_VSFREC_BACKLOG; -1.
int ptVSFRecInitServerSocket(u16 port);
void ptVSFRecTermServerSocket(void);

// The receive thread's wake-up (platform/timebase.h), which a client thread posts as it
// ends, so that a client let in meanwhile is served at once; -1: none.
void ptVSFRecSetWake(int wake);
// Receive thread, each pass: joins a client thread that has ended (then serves a client let
// in while it closed its connection), tells the client served whether another address
// waits, and gives the listening socket to watch (-1: none).
int ptVSFRecGetServerSocket(void);
// Receive thread, when the listening socket is readable: takes the connections waiting
// (up to 8), serves one when the endpoint is free and its address is next (once the thread
// of the client before has ended, when it still closes its connection), and closes the
// others at once, without a word, remembering their addresses' asks. 0.
int ptVSFRecServerProcess(int socket);

// The client thread and its steps. ptVSFRecRcvProcess reads once and handles what the
// buffer holds: 0 to go on, -1 to end the connection.
void* ptVSFRecRcvThread(void* arg);
int ptVSFRecRcvProcess(void);
int ptVSFRecRcvProcessIdleState(void);
int ptVSFRecRcvProcessControlState(void);
int ptVSFRecRcvProcessDataState(void);
int ptVSFRecRcvProcessControlStateCommand(const u8* message);
int ptVSFRecRcvProcessControlStateRequest(const u8* message);
int ptVSFRecRcvProcessDataStateMedia(void);
int ptVSFRecRcvProcessDataStateTable(void);
// The client thread's end: closes the connection, frees the buffers, state idle.
void ptVSFRecTermRcvThread(void);
// A new client on the socket (its buffers allocated): its state, pace and turn begin now.
void ptVSFRecClientBegin(int socket);

// Writes a control message into the transmit buffer (count 12).
void ptVSFRecMakeDefaultCtlMsg(u8 cls, u8 kind, u8 data_type, u8 result, u32 length);
// Sends the transmit buffer to the client without blocking the thread: 0, or -1 without a
// client, with nothing to send, when the client is gone, or when it has not taken the
// answer within its pace, its turn or the stack's stop.
int ptVSFRecSendPkt(void);
// 1, or 0 for a state outside 0-2 (refused).
int ptVSFRecSetState(u8 state);
u8 ptVSFRecGetState(void);
int ptVSFRecAllocTxBuffer(void);  // 0, or -1 without memory
int ptVSFRecAllocRxBuffer(void);
void ptVSFRecFreeTxBuffer(void);
void ptVSFRecFreeRxBuffer(void);
