// Visual-voice-mail download: a client fetches one stored user message as a WAV file over
// HTTP.
//
// Command 0x59 (Dru system) prepares a fetch on a channel: a listener on port 8002 + 4 x
// channel and the channel in the data state. One listener thread watches the eight
// channels' listeners, accepts the client and starts a connection thread, which collects
// one GET of a .wav URL, answers with a fixed header, the 58-byte WAV header and the voice
// of the prepared message (whatever number the URL names), then closes. Every fetch that
// was prepared ends with event 0xAA once (served, refused, timed out, lost, or ended by
// command 0x5B); a command that cannot be prepared is answered with event 0xA6.
//
// Ownership: the connection thread owns and closes the accepted socket; the others (the
// main thread's commands, the listener's time-out) only ask it to end by shutting the
// connection down. Every change of a channel's sockets and fetch state happens under that
// channel's mutex (vvm_sock_close), so a socket is closed once and the event goes out once.
// Enciphered messages go out plain: from a plain copy, or deciphered on the fly when no
// copy can be made.
//
// Threads: the commands in the main thread; vvm_download_thread (32 KB stack); one
// vvm_session_thread per connection (0x30000 bytes). Limits: a request of at most 4096
// bytes, complete within 10 s of the connection; a client must come within 10 s of the
// command; 10 s without progress or 3 s for one send end a transfer; voice goes out in
// pieces of 2048 bytes (1600 when deciphered on the fly, the cipher's unit).
#pragma once

#include <cstddef>
#include <pthread.h>

#include "platform/types.h"
#include "voicemail/vmcrypt.h"

constexpr u16 VVM_PORT_BASE = 8002;  // + 4 x channel
constexpr int VVM_CHANNELS = 8;
constexpr int VVM_REQ_MAX = 4096;     // bytes of a request
constexpr u32 VVM_PIECE = 2048;       // voice bytes per send
constexpr int VVM_WAIT_10MS = 1000;   // 10 s: client to come, request, progress
constexpr int VVM_SEND_10MS = 300;    // 3 s for one send
constexpr u8 VVM_EVENT_INVALID = 0xA6;
constexpr u8 VVM_EVENT_END = 0xAA;
constexpr int VVM_CRYPT_SLOT0 = VM_SEQ_VVM;  // deciphering counter of channel ch: this + ch
// VVM_HTTP_Send's results besides a count.
constexpr int VVM_SEND_WOULDBLOCK = -319;
constexpr int VVM_SEND_NOBUFS = -267;

extern pthread_t p_vvm_download_thread;
extern pthread_t vvm_channel_t[VVM_CHANNELS];

// create_thread_for_vvm_data (delivery.h) starts the listener thread once.
void* vvm_download_thread(void* arg);
void* vvm_session_thread(void* arg);

// Ends the channel's fetch: closes its listener, asks its connection thread to end, and
// sends event 0xAA when the channel was in the data state (then idle). Any thread.
void vvm_sock_close(int ch);
int check_valid_nolb_ch(int ch);  // 1 for channels 0-7
// Event 0xA6: type, number high byte, low byte.
void send_invalid_vvm_event_to_tovi(int ch, u8 type, u16 number);

// Waits at most t x 10 ms until fd is readable (or writable): 1, or -1 when it did not
// become ready (time-out or error).
int vvm_select(int fd, bool write, int t);

// One request in buf[0..len): 1 a complete GET (its header's last line feed becomes a NUL
// and *url points at the NUL-terminated URL inside buf), 0 the header has not ended yet,
// -1 no method word, -EIO a method other than GET, -ESRCH no URL.
int vvm_request_parsing(char* buf, int len, char** url);
// 1 when the URL ends in an extension whose first three characters are "wav" in any case.
int vvm_url_is_wav(const char* url);
// The name echoed in Content-Disposition: the URL's characters [A-Za-z0-9._-] only, cut
// to size - 1.
void vvm_safe_name(const char* url, char* out, size_t size);

// The answer's HTTP header for the URL (its name echoed in Content-Disposition) and total
// voice bytes (Content-Length counts the WAV header too): its length.
constexpr size_t VVM_HEADER_MAX = 1024;
int vvm_http_header(char* out, size_t size, const char* url, u32 total);

// One send: the count sent, VVM_SEND_WOULDBLOCK, VVM_SEND_NOBUFS, or -1.
int VVM_HTTP_Send(int sock, const void* buf, int len, int flags);
// Sends all len bytes, retrying a full socket until t x 10 ms have passed: len, or the
// failing negative result; -1 for no buffer or a length of 0 or less.
int VVM_Session_SendDataGuarantee(int sock, const void* buf, int len, int t);
// Reads the next piece of the voice (min(total - *sent, 2048) bytes; with slot >= 0 it is
// deciphered with that counter slot and seed, in 1600-byte pieces), all of which must be
// there, sends it within 3 s and adds it to *sent. 0, or -1.
int VVM_Read_N_Send(int sock, int fd, u8* buf, u32 total, u32* sent, int slot = -1, u32 seed = 0);
// 0 when an error is pending on the socket or the peer has closed it, else 1.
int VVM_Is_Connected(int sock);

// For tests: stops the listener, ends every fetch and waits (5 s at most) for the
// connection threads to end. The board's listener runs for its life.
void vvm_download_thread_stop(void);
int vvm_sessions_running(void);
