// Voice messages by e-mail: the queue vm_q with its sending thread, the SMTP dialogue and
// the mail composition, as the delivery modules and their tests see them.
//
// Threads: the main thread appends to the ring (command 0xAD) and sets the board-wide
// sender (command 0xAE); the e-mail thread vmsg_q_check_thread takes the entry at the head
// and runs its whole dialogue; the console prints the queue ("ums"). One mail is in
// progress at a time, so the dialogue's buffers are single instances.
#pragma once

#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <span>

#include "platform/types.h"

constexpr int VM_Q_SIZE = 1500;    // slots of the ring; it holds at most 1499 mails
constexpr int VMSG_TEXT = 64;      // every text field, its NUL included

// Security types of a mail (console labels "no-security", "SSL", "TLS").
enum : u8 { SEC_NONE = 0, SEC_SSL = 1, SEC_STARTTLS = 2 };

struct vmsg_tls {
  u8 m_type;      // SEC_*
  void* m_ctx;    // TLS context of the session, null when none
  void* m_ssl;    // TLS connection; set, every send and receive goes through it
};
struct vmsg_snd {
  char email[VMSG_TEXT];   // sender address of this mail
  char domain[VMSG_TEXT];  // its part after the first "@"
};
struct vmsg_addr {
  char system[VMSG_TEXT];   // system name for the text part
  char domain[VMSG_TEXT];   // EHLO domain, filled when greeting
  char from[VMSG_TEXT];     // MAIL FROM address, filled when sending it
  char to[VMSG_TEXT];       // the one recipient
  char usr_id[VMSG_TEXT];   // SMTP account; empty: no authentication
  char passwd[VMSG_TEXT];   // SMTP password; empty: no authentication
  char site[VMSG_TEXT];     // site name for the text part
  u32 dns_server;           // IPv4, host order; 0 none
  char email_server_name[VMSG_TEXT];  // looked up when the server address is 0
};
struct vmsg_minfo {
  u16 msg_no;   // user message number
  u8 ch;        // channel the command came on
  u8 attach;    // 1: the message goes as a WAV attachment
  u8 del;       // 1: delete the message after a successful send
  u8 sent;      // 1 once delivered
  u8 inbound;   // 1: the caller called the callee; 0: the callee called out
  u8 cut;       // 1: the attachment came out shorter than announced; the message stays
};
struct vmsg_sta {
  u16 pcallee;  // callee's physical number, echoed in event 0xA9
  u32 callee;   // packed BCD
  u32 caller;   // packed BCD; 0 or 0xFFFFFFFF an outside caller
  char cli[VMSG_TEXT];          // caller-id number
  char caller_name[VMSG_TEXT];  // "(" name ")"
  char callee_name[VMSG_TEXT];  // "(" name ")"
  char cidname[VMSG_TEXT];      // caller-id name
};
struct vmsg_file {
  char name[VMSG_TEXT];  // board path
  i32 fd;                // -1 none
  i32 len;               // voice bytes
};
struct vmsg_mfile {
  vmsg_file usr;   // message (.usr), len without its header
  vmsg_file pre;   // preamble (.pre); name "empty" when none
  i32 total_len;   // WAV header + preamble + message voice
};
struct vmsg_date { u8 day, month, year, wday; };  // year two digits, wday 0 Monday
struct vmsg_time { u8 hour, min, sec, ampm; };    // 24-hour clock; ampm 1: show AM/PM
struct vmsg_gmt {
  char hh[3];    // two digits
  char mm[3];    // two digits
  char sign[2];  // "+" or "-"
};

struct vmsg_entry {
  vmsg_tls tls;
  vmsg_snd snd;
  i32 hSocket;         // TCP socket of the session, -1 none
  sockaddr_in server;  // mail server, port and address in network order
  vmsg_addr addr;
  vmsg_minfo minfo;
  vmsg_sta sta;
  vmsg_mfile mfile;
  vmsg_date date;
  vmsg_time time;
  vmsg_gmt gmt;
  i32 retry;           // retries spent on this entry
};

// The ring. Appenders (the main thread's command, the console's test mails) fill the slot
// at tail and advance tail under g_mtxVmq; the e-mail thread alone writes head (after
// clearing the slot there). Slot contents that the console prints are written under
// g_mtxVmq too: the new slot, the socket, the cleared slot.
struct vm_queue {
  std::atomic<u32> head;
  std::atomic<u32> tail;
  vmsg_entry msg[VM_Q_SIZE];
};
extern vm_queue vm_q;
extern std::mutex g_mtxVmq;

constexpr u32 vm_q_next(u32 i) { return i + 1 >= VM_Q_SIZE ? 0 : i + 1; }

// ---- queue and thread (main thread, e-mail thread, console) ------------------------------

// Copies the entry into the slot at tail and advances tail: 0, or -1 when the ring is full.
int voice_message_queue(const vmsg_entry& entry);
// Empties the ring and zeroes every slot (before the thread starts, or in a test).
void init_vm_q(void);
// Zeroes slot i with no socket and no files.
void init_processed_vmsg_q(int i);
// One pass of the e-mail thread.
void process_email_send(void);
// Delete after send, and its event 0xA9 (5 bytes: 1, message number, physical callee).
void csmtp_check_delete_option(int i);
int csmtp_send_delete_event(int ch, u16 msg_no, u16 pcallee);
void vm_q_print(void);
void vm_q_print_in_detail(int i);
// Sleeps; the e-mail thread's pauses.
void cam_sleep(int ms);
// Stops the e-mail thread and waits for it (tests; the board's thread runs for its life).
void vmsg_q_thread_stop(void);

// ---- SMTP dialogue (e-mail thread) -----------------------------------------------------------

constexpr int SND_BUFFER_SIZE = 31920;
constexpr int RCV_BUFFER_SIZE = 10240;
extern char sndBuffer[SND_BUFFER_SIZE];  // the next text to send, NUL-terminated
extern char rcvBuffer[RCV_BUFFER_SIZE];  // the last reply, every line of it, NUL-terminated
extern int rcvLength;                    // bytes of it
extern u8 m_bConnected;                  // 1 from EHLO until QUIT: a QUIT is owed

// Steps of the dialogue and their time-outs (seconds) and expected replies.
struct smtp_command {
  u32 step;
  u32 send_timeout;
  u32 recv_timeout;
  u32 reply;
};
const smtp_command* FindCommandEntry(u32 step);

int email_send(int i);            // 0 delivered; -2 broken connection (retried); else < 0
int server_connection(int i);     // 1 connected, -1 failed
int process_smtp(int i);          // 0 when QUIT got 221
void server_disconnection(int i);
void clean_broken_pipe(int i);
int SayHello(int i);
int SayQuit(int i);
// Whole NUL-terminated sndBuffer, or its first len bytes: 0; -1 select error or time-out;
// -2 the connection refused the data.
int smtp_SendData(int i, int timeout_s);
int smtp_SendFileDataBlock(int i, int timeout_s, int len);
// One read appended to rcvBuffer: 0, or -1 (error, time-out, closed, no room left).
int ReceiveData(int i, int timeout_s);
// Reads a whole reply into rcvBuffer: 0 when its code is `code`, else -1.
int smtp_Response(int i, int timeout_s, int code);
int IsKeywordSupported(const char* text, const char* keyword);
int talix_strnicmp(const char* a, const char* b, int n);
int Wad_GetIPAddressFromHostName(const char* name, u32* out, int max, int family, u32 dns);
// Wall clock in hundredths of a second, and whether `limit` of them passed since t0.
void set_current_time(i32* t);
int check_timeout(i32 t0, i32 limit);
// "a.b.c.d" of a host-order address in one of 16 buffers used in turn.
const char* vm_inet_htoa(u32 a);
// A trace line of the dialogue, "%06ld smtp-h%04d> " first; only with tr1_Flag.
void smtp_trace(int i, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Waits until fd is readable (or writable) until `limit` hundredths of the board's clock
// have passed since `start`: 1 ready, 0 time-out, -1 error (errno set).
int smtp_wait(int fd, bool write, i32 start, i32 limit);

// TLS transport: set up per mail, then every send and receive goes through tls.m_ssl.
int InitOpenSSL(int i);
int OpenSSLConnect(int i);
int smtp_StartTls(int i);
void CleanupOpenSSL(int i);
int smtp_SendData_SSL(int i, int timeout_s, int len);
int smtp_ReceiveData_SSL(int i, int timeout_s);
int GetSecurityType(int i);

// ---- composition (e-mail thread) -------------------------------------------------------

constexpr const char* MAIL_BOUNDARY = "=Talix_NOLB_WOX";
constexpr int ATTACH_BLOCK = 15960;  // voice bytes per base64 run: 280 lines of 57

// The header block and the text part (with the attachment's part headers) into buf; the
// length written.
int FormatHeader(int i, std::span<char> buf);
int FormatSubHeader(int i, std::span<char> buf);
int smtp_CheckFileData(int i);               // 0, or -1 when the message file is missing
int smtp_SendFileData(int i, int timeout_s); // 0, or a failed send's result
void smtp_CloseFile(int i);
// Base64 of len bytes with CR LF after every 76 characters; the count written (CR LF
// included) and a NUL. dst needs (len + 2) / 3 * 4 + (len / 57 + 1) * 2 + 1 bytes.
int base64_encode(const u8* src, char* dst, int len);
