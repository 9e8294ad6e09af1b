// The board's web management server: HTTP/1.0 in one thread of its own, over 4 socket
// slots (slot 0 listens, slots 1-3 serve one request each and close). It serves the files
// of "/home/http" with their $$NAME$$ page variables filled in, the system greetings as
// WAV files, and a few pages of its own; it reads urlencoded and multipart posts and hands
// fields and file data to three callbacks (page variables, posts, uploads). One password
// guards the pages, with one logged-in peer at a time.
//
// Threads: everything, the callbacks included, runs in the server thread `_HttpThread`.
// HttpWebserverStart is called once by start-up, the register calls before it; the console
// clears g_bAuthenticationOn; g_bDownloading is read by the link and e-mail threads.
//
// Limits: a request of at most 9 receives of 200 bytes; 2048-byte send chunks; 512 bytes of
// substitution per page; page variable values under 200 bytes; 50 posted fields; a 2000-
// byte multipart buffer, file data handed on in 1024-byte chunks; 5 seconds per step;
// a login lasts 300 seconds from the peer's last request; one pass every 20 ms at most.
//
// No client holds a slot for long without doing its part, over the connection's whole
// life and not per step: the request line and headers come within one step (5 s from the
// slot's opening), a multipart body keeps a least pace (no gap of 5 s, and on average
// HTTP_BODY_FLOOR_RATE bytes a second after its first 5 s), an answer is taken by its
// client at a least pace too (no chunk waits 5 s, and on average HTTP_ANSWER_FLOOR_RATE
// bytes a second after its first 5 s: the largest answer, a 1.4 MB greeting set, holds its
// slot 6 minutes at most, however slowly it is read), only the announced length is read,
// and with a password set a post of a peer that is not logged in is refused on its
// headers. What a client still sends after its answer is read away as a state of its
// slot, a chunk per pass, at most HTTP_DRAIN_MAX bytes and 5 s (2 s for a post refused on
// its headers), so the client gets its answer and not a reset, and the other slots are
// served meanwhile.
//
// An answer that needs the main control module's station number (a user greeting .wav,
// the user greeting list after a station post) waits for it as a state of its slot: one
// query is out at a time (the link keeps one), the technician's slot asks first and the
// others in the order they came, each query is given up after HTTP_STATION_WAIT_MS, and
// the other slots are served meanwhile. A slot that waits so is not being served: the
// technician's connection takes it at once. So the technician's own user greeting and list
// come within a step (the query that is out, 3 s at most by the link, then its own),
// whatever stations other addresses ask for. Every list request that has a slot is
// answered: a list that loses its slot while it waits (to the technician, to a waiting
// request once the slot has been held a step, or at its deadline) gets the form alone,
// its answer for no station, in one send before the close; a list whose station has come
// goes out in the same pass, before a waiting request may take the slot over. (A user
// greeting that loses its slot so is closed unanswered, as one with no station is.)
//
// Every bound of a client runs on the steady clock (http_now), which the board's time of
// day, set by the main control module, never moves; and no socket of the server blocks: a
// client that does not read only fills its own socket's buffer, and its bounds close it.
//
// The door (platform/webdoor.h has the rule and its worst cases). Every connection is
// accepted as soon as it comes and waits, accepted, in a table of HTTP_WAITING (a whole
// request at most HTTP_WAITING_WHOLE_SECS, any other HTTP_WAITING_SECS) until the door gives
// it a slot; one address holds at most HTTP_SLOTS_PER_ADDRESS of the three. What each
// waiting connection has sent is looked at where the kernel holds it, so a request counts
// only once the server could act on it: a single byte is part of a request, not a request.
// The technician's address (logged in, or the one that proved the password last, after a
// logout, a lapse, a restart or a power loss: the server keeps it) goes first; then the
// login post the pace looks at next; then, while no slot serves one, other addresses'
// short answers (a login post, a page that gets the password page); then every whole
// request that has waited a second, in the order they came; then younger ones by rank,
// slots held, slot time held, and arrival; then parts, then silent connections. A slot is
// taken over from a client that is not the technician's (at once from one that has sent
// nothing, after a second from part of a request, after a step, HTTP_TAKEOVER_MS, from
// one being served) by the technician's connection, by a short answer (from a long answer
// only while no short one has a slot), or by a request that has waited a second. So,
// whatever other addresses do with their connections (within a LAN segment's addresses
// for the last three):
//   - the technician's address has each page within a step (about 6 s), its login first
//     when needed, and after a restart the address that logged in last is in within two;
//   - a new address has its password page and its login post in a slot within 10 s while
//     others guess, 40 s whatever they do;
//   - any other whole request (a style sheet, an image, a download, every request without
//     a password) is in a slot within 10 s while others guess, 3 minutes of being taken in
//     whatever they do (taken in once the addresses whose requests came before it have had
//     a turn each);
//   - a new address is in within 30 s while others guess, 90 s whatever they do.
// When the table is full, a connection that has sent no whole request goes first (of the
// address that has had most connections taken in, the oldest; a newcomer that has sent
// nothing is given HTTP_ROOM_FIRST_BYTES_MS for its first bytes before the door weighs it,
// HTTP_ROOM_PENDING at most, one of an address that has had more connections taken in
// weighed in its place when all are taken; one in the table is looked at again before it
// goes, as its request may have come since the pass's poll), then of the whole requests a
// kind past half the table, a guesser's login post, what is beyond an address's share of
// what a browser asks at once, then the request of the address that came last: each
// address's first requests keep their places against the addresses that came after them
// (platform/webdoor.h). Never the technician's while another waits; the one that goes is
// held a second, unanswered, before it is closed (HTTP_ROOM_HOLD_MS).
//
// The listen backlog stays 3: the kernel holds 4 connections between two passes, and a
// pass takes up to 8; a pass comes every 20 ms plus its work (a greeting set built on
// request holds the thread while it is built, about a quarter of a second for the 1.4 MB
// set: three at most a pass, one a slot, and the bounds above count that time). So about
// 190 connection attempts a second from all addresses together are taken (195 on an idle
// machine, measured with tests/web/web_rate.cpp while the server builds greeting sets for
// slow readers); faster ones, and those beyond the 4 that come while a set is built, the
// kernel drops before the server sees them (the sender tries again after 1 s, then 3, ...),
// and the bounds above hold below that rate.
//
// The password is checked as its CRC-16 (the stored form), so some guess of 65536 always
// passes; refused logins are paced instead (HTTP_LOGIN_PACE_*). Per address: from 1 s,
// doubled up to a minute, which makes guessing from one address take weeks; the table
// keeps HTTP_LOGIN_PACE_ADDRESSES addresses (a LAN segment's) and never forgets one because
// others came: once it is full, the addresses it does not hold share one pace. In all:
// beyond a burst of HTTP_LOGIN_PACE_BURST, one refused login a second (HTTP_LOGIN_PACE_ALL_MS)
// is looked at, from any number of addresses, and a post is looked at for its first
// password only, so covering every CRC value takes 18 hours at best (9 on average). Which
// post that second looks at: the waiting one of the address with fewest posts answered
// refused (its tries, looked at or not), the first come among equals, whose own pace has
// room; it waits for the second and then goes first, and no other post is looked at
// meanwhile, another of its own address's neither: the pick is that one connection, and
// its post is looked at once. So a browser at an address that has not guessed is looked at within a few
// seconds while others guess. The address that logged in last is paced by its own refusals
// only: the technician's login is looked at at once however many addresses guess. A login
// post that is not looked at is answered at once as a refused one is (to its ".REDIRECT",
// else the default page), rather than held in its slot until the pace ends: a held post
// would keep one of the three slots for up to a minute, while the answer at once frees the
// slot within a pass and tells the guesser nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/time.h>

#include "platform/board.h"
#include "platform/types.h"
#include "platform/webdoor.h"

enum HttpSocketState : i32 {
  HTTPSOCKETSTATE_NOTINUSE = 0,
  HTTPSOCKETSTATE_LISTENING = 1,
  HTTPSOCKETSTATE_SENDING = 2,
  HTTPSOCKETSTATE_RECEIVING = 3,
  HTTPSOCKETSTATE_DRAINING = 4,  // the answer is out; the rest of the body is read away
  HTTPSOCKETSTATE_STATION = 5,   // the answer waits for the main control module's station number
};

// What a slot in HTTPSOCKETSTATE_STATION answers once the station number has come.
enum HttpStationWait : i32 {
  HTTP_STATION_NONE = 0,
  HTTP_STATION_UG_WAV = 1,   // "<station>_<n>_ug.wav"
  HTTP_STATION_UG_LIST = 2,  // "ug_ind_down.htm"
};

enum HttpFileType : i32 {
  HTTPFILETYPE_HTML = 0,
  HTTPFILETYPE_GIF = 1,
  HTTPFILETYPE_JPG = 2,
  HTTPFILETYPE_PNG = 3,
  HTTPFILETYPE_JS = 4,
  HTTPFILETYPE_CSS = 5,
  HTTPFILETYPE_WAV = 6,
  HTTPFILETYPE_ROM = 7,
};

constexpr int HTTP_MAX_POST_VARS = 50;
constexpr int HTTP_MULTIPART_BUF = 2000;
constexpr int HTTP_UPLOAD_CHUNK = 1024;
constexpr int HTTPAUTHTIMEOUT = 300;  // seconds a login lasts after the peer's last request
// The least pace of a multipart body, in bytes a second on average after its first step
// (5 s): 8 kbit/s, below any link a technician's browser uses, while a client that
// trickles a byte at a time loses its slot within seconds instead of holding it for hours.
constexpr int HTTP_BODY_FLOOR_RATE = 1024;
// The least pace at which a client takes its answer, in bytes a second on average after
// the answer's first step (5 s): 32 kbit/s, a twelfth of what the server sends a slot
// (2 KB a pass), so the server's own pace never trips it, while a reader that takes a few
// bytes at a time gives its slot up within minutes even for the largest answer.
constexpr int HTTP_ANSWER_FLOOR_RATE = 4096;
// What is read away of a body after its answer: at most this many bytes, and for at most
// one step (5 s); for a post refused on its headers 2 s at most, never past the request's
// own step.
constexpr int HTTP_DRAIN_MAX = 64 * 1024;
// The client slots one address may hold at once.
constexpr int HTTP_SLOTS_PER_ADDRESS = WEBDOOR_SLOTS_PER_ADDRESS;
// Connections accepted that wait for a slot, and how long one waits at most (s): room for
// a silent connection from each of many addresses, so that they wait rather than being
// closed and reconnecting at once, which would fill the listen backlog. A whole request
// waits longer: its worst turn.
constexpr int HTTP_WAITING = WEBDOOR_WAITING;
constexpr u32 HTTP_WAITING_SECS = static_cast<u32>(WEBDOOR_WAITING_MS / 1000);
// A connection closed to make room in a full table is held first, unread, for this long:
// a client that reconnects as soon as it is closed would otherwise refill the listen
// queue within the pass, and another address's attempt that finds it full waits for the
// kernel's retries (1 s, then 3, 7, 15). HTTP_ROOM_HELD are held at most; when all are,
// the one held longest is closed at once.
constexpr u64 HTTP_ROOM_HOLD_MS = 1000;
constexpr int HTTP_ROOM_HELD = HTTP_WAITING;
// A connection taken while the table is full that has sent nothing yet is given this long
// for its first bytes before the door weighs it, aside from the table: a browser's request
// may come a moment after its connection, and what has sent nothing goes first for room.
// One that came into the table's last free place and is chosen to make room within this
// moment is set aside for the rest of it the same way. HTTP_ROOM_PENDING wait so at most;
// beyond, one is weighed at once: of an address that has had more connections taken in
// than the newcomer's, else the newcomer.
constexpr u64 HTTP_ROOM_FIRST_BYTES_MS = 200;
constexpr int HTTP_ROOM_PENDING = 16;
// How long a whole request waits at most: its worst turn (platform/webdoor.h) and room.
constexpr u32 HTTP_WAITING_WHOLE_SECS = static_cast<u32>(WEBDOOR_WHOLE_WAITING_MS / 1000);
// How long an anonymous client holds its slot while being served before a waiting
// connection of the technician, another address's login step, or a request that has
// waited a second, may take it: one step.
constexpr u64 HTTP_TAKEOVER_MS = WEBDOOR_TAKEOVER_MS;
// The server's own bound on the wait for a station number (the link gives up after 3 s).
constexpr int HTTP_STATION_WAIT_MS = 5000;
// The pace of refused logins, per address: after a refused login the address's next login
// post is not looked at for HTTP_LOGIN_PACE_FIRST_MS, doubled with each further refusal up
// to HTTP_LOGIN_PACE_MAX_MS; a login that passes ends it. HTTP_LOGIN_PACE_ADDRESSES are
// remembered, each until HTTP_LOGIN_PACE_FORGET_MS after its last refused answer (slower
// guessing than that is slower than the pace anyway); while the table is full, the
// addresses it does not hold share one more entry. The address that logged in last has an
// entry of its own.
constexpr u64 HTTP_LOGIN_PACE_FIRST_MS = WEBDOOR_LOGIN_PACE_FIRST_MS;
constexpr u64 HTTP_LOGIN_PACE_MAX_MS = WEBDOOR_LOGIN_PACE_MAX_MS;
constexpr int HTTP_LOGIN_PACE_ADDRESSES = WEBDOOR_LOGIN_PACE_ADDRESSES;
constexpr u64 HTTP_LOGIN_PACE_FORGET_MS = WEBDOOR_LOGIN_PACE_FORGET_MS;
// The pace of refused logins in all, of every address but the one that logged in last:
// HTTP_LOGIN_PACE_BURST in a row at most, then one each HTTP_LOGIN_PACE_ALL_MS; a login
// post that comes sooner is not looked at.
constexpr u64 HTTP_LOGIN_PACE_ALL_MS = WEBDOOR_LOGIN_PACE_ALL_MS;
constexpr int HTTP_LOGIN_PACE_BURST = WEBDOOR_LOGIN_PACE_BURST;

// Upload flags: first chunk, last chunk, and the abort call of an upload whose client
// went away (its data is to be discarded).
constexpr u8 HTTP_UPLOAD_FIRST = 1;
constexpr u8 HTTP_UPLOAD_LAST = 2;
constexpr u8 HTTP_UPLOAD_ABORT = 4;

struct HttpPostVars {
  struct {
    char* pchParamName;
    char* pchParamValue;
  } axParam[HTTP_MAX_POST_VARS];
  i32 iNumParams;        // pairs in use
  char achRedirect[200];  // where to go afterwards; empty: "/"
};

struct HttpMultipartInfo {
  char achBoundary[80];   // "--" and the request's boundary
  u8 ucUploadFlags;       // HTTP_UPLOAD_FIRST / _LAST of the next chunk
  i32 iWriteLocation;     // bytes held in the slot's buffer
  HttpPostVars xPostVars; // the form's fields; each name and value allocated
  char* pchUploadName;    // file name of the open file part (a value of xPostVars), or null
  char achResultPage[128];
  i32 iUploadType;        // 1 once a "VSFPT_UPLOAD" field was seen
  i32 iUploadSubType;     // its decimal value
  int64_t llBodyLeft;     // body bytes the client has still to send (Content-Length)
  int64_t llBodyRead;     // body bytes received so far
  u32 dwBodyStart;        // steady clock (s) when the body started: its pace is measured from it
};

struct HttpSocket {
  i32 iSocket;            // descriptor; -1 closed, 0 in a cleared slot
  i32 hssState;           // HttpSocketState
  u32 dwDeadline;         // steady clock (s, http_now) after which the slot is closed
  u8* pucData;            // the request while receiving, the chunk while sending (owned)
  i32 iDataLength;        // bytes held in pucData
  i32 iBufferSize;        // allocated size of pucData
  i32 iExpansionLeft;     // bytes substitution may still add to the page
  i32 iFile;              // file being sent; 0 or negative: none
  i32 iFileType;          // HttpFileType
  u8 bSubst;              // page variables are filled in while sending
  u8 bHeaderSent;
  u8 bRawDataSend;        // the answer is the text in pucData, not a file
  HttpMultipartInfo* pxMultipartInfo;  // while a multipart post is read (owned)
  u8 bDownloading;        // an upload callback of this slot raised g_bDownloading
  u8 bWavHeaderSent;
  i32 iWavDataLength;     // voice bytes behind a .wav answer
  char achTempFile[128];  // a file this request created in "/home/http", removed at close
  int64_t llDrainLeft;    // bytes still to read away once the answer is decided; 0 none
  u32 dwDrainEnd;         // steady clock (s) after which they are no longer waited for
  u32 dwPeer;             // the client's IPv4 address (host order), 0 unknown
  i32 iStationWait;       // HttpStationWait: what waits for the station number
  i32 iStationGreeting;   // greeting 1-4 of a user greeting .wav
  u32 dwStationTurn;      // order of the slots waiting for a station number (lowest asks first)
  char achStation[12];    // the logical station number to ask for
  u64 ullOpenedUs;        // host_steady_usec when the slot took its connection
  u32 dwAnswerStart;      // steady clock (s) when the answer started: its pace is measured from it
  int64_t llAnswerSent;   // answer bytes sent so far
  u8 ucDoorAsk;           // WebAsk its request had when the door gave it the slot
  u32 dwDoorOrder;        // the door's accept order of its connection; 0: not given by the door
};

struct HttpSubstVar {
  const char* pchName;
  char achValue[200];
};

using HttpSubstCb = int (*)(HttpSubstVar*);
using HttpPostCb = int (*)(HttpSocket*, HttpPostVars*);
using HttpUploadCb = int (*)(i32 type, i32 subType, char* fileName, u8 flags, u8* data, i32 length);

// g_bDownloading (platform/board.h, since the link and e-mail threads below read it): a
// download or upload into flash runs; set by an upload callback (this thread) and the
// download threads, cleared when the uploading slot closes.
extern std::atomic<u32> g_bWebserverRunning;
extern std::atomic<u32> g_bKillWebserver;
extern std::atomic<i32> g_nSocketRcvBuf;
// The one logged-in peer (IPv4, host order; 0 none) and when its login ends (steady clock,
// s, http_now: a lapse that the board's time of day could put off would keep another
// address from the technician's place). Written by the server thread; read by tests.
extern std::atomic<u32> g_dwAuthenticatedNode;
extern std::atomic<u32> g_dwAuthenticationExpirationTime;
extern std::atomic<i32> g_iContentLength;  // Content-Length of the last POST less 15
extern char g_chDefaultPage[10];
extern char g_chPasswordPage[13];
extern char HttpTempFileBuf[2048];  // page template of _HttpLoadFile
// The station each address last asked for on the user greeting page (a "UGNUM" or
// "INDUGDELLIST" post), for that address's next list page: one client's station is never
// shown to another, nor taken by another's request. HTTP_UG_STATIONS addresses are
// remembered (a LAN segment); a newcomer beyond them takes the place of the address that
// asked longest ago, which then gets the form alone. Server thread only.
constexpr int HTTP_UG_STATIONS = 256;
struct HttpUgStation {
  bool used;
  u32 addr;         // IPv4, host order (0: a caller that has no peer)
  u32 asked;        // post order: the oldest gives way
  char station[10]; // the station text as posted (at most 9 digits, else "0")
};
extern HttpUgStation g_astUgLogNum[HTTP_UG_STATIONS];
// addr asked for station (its earlier one replaced).
void http_ug_station_set(u32 addr, const char* station);
// The station addr asked for, into out (empty for none), and forgotten.
void http_ug_station_take(u32 addr, char* out, size_t size);

u32 HttpWebserverStart(void);
int HttpWebserverShutdown(void);
HttpSubstCb HttpSubstRegister(HttpSubstCb cb);
HttpPostCb HttpPostRegister(HttpPostCb cb);
HttpUploadCb HttpFileUploadRegister(HttpUploadCb cb);
i32 HttpSetRcvBufSize(i32 size);

// The slot whose upload callback runs in the calling thread, null outside such a call: the
// upload code binds a download to the slot that started it.
HttpSocket* HttpUploadSlot(void);
// The slot whose page the page-variable callback fills in the calling thread, null outside
// such a call: a value meant for one client (a refusal of its own post) is told to it only.
HttpSocket* HttpSubstSlot(void);

// 1 while the peer of a TCP socket is there, else 0: a peer that has only closed its
// sending side is there (it reads); a reset or both sides shut is gone. Any thread (the
// FTP clients too).
int Is_Connected(int socket);
// send, refused with -1 when the peer is gone; never raises SIGPIPE.
int _HttpSafeSend(int socket, const void* data, int length, int flags);
// The file name of a Content-Disposition value: behind the last backslash, without quotes,
// up to the line's end. 1, or 0 for none, an empty one, one without "." or one that does
// not fit out (size bytes).
int _HttpGetFileName(const char* text, char* out, size_t size = 128);

// ---- used by the post reader and the callbacks (server thread only) --------------------

void _HttpCloseSocket(HttpSocket* s);
bool _HttpCheckAuthentication(HttpSocket* s);
void _HttpRedirect(HttpSocket* s, const char* url);
// First match of pat in text[0..len) ignoring case, or null.
const char* _HttpStrStrNoCase(const char* text, size_t len, const char* pat);
// Seconds of the steady clock (host_steady_usec): every bound of the server runs on it,
// never on the board's time of day, which the main control module sets.
u32 http_now(void);
// The post readers (httppost.cpp).
void _HttpProcessPost(HttpSocket* s);
void _HttpProcessMultipartPost(HttpSocket* s, bool readable);
// Fills page variables of data[0..length) in place (room bytes of buffer), adding at most
// budget bytes; more_follows: the text goes on beyond length. Bytes out; *consumed: input
// bytes used (the rest is read again with the next chunk).
int _HttpSubstVariables(char* data, int length, int room, int budget, bool more_follows, int* consumed);
// Decodes a urlencoded value in place.
void _HttpDecodeString(char* text);
// Reads the fields of a urlencoded body at pucData + offset.
void _HttpProcessPostVars(HttpSocket* s, int offset, int length);
// Answers a post: redirect given, or the post callback's result for the fields. A login
// post of an address inside its pace is answered at once as a refused one, unread.
void _HttpNotifyPostVars(HttpSocket* s, HttpPostVars* vars, const char* redirect);
// The slot answers with the HTML text that pucData holds (iDataLength bytes).
void http_send_raw(HttpSocket* s);
// The slot starts sending its answer (set up by the caller): the answer's first step and
// its least pace run from now.
void http_answer_begin(HttpSocket* s);
// An upload still open on the slot gets its abort call (HTTP_UPLOAD_ABORT, no data).
void http_abort_upload(HttpSocket* s);
// Frees the slot's multipart reader and its fields.
void http_free_multipart(HttpSocket* s);
// The rest of the client's body (left bytes, at most HTTP_DRAIN_MAX) is read away while and
// after the answer is sent, until `until` (http_now) at the latest.
void http_drain_after(HttpSocket* s, int64_t left, u32 until);
// One receive of what is to be read away (at most 8192 bytes). False when nothing more is
// to come: the budget is spent, or the client closed its side or failed.
bool _HttpReceiveDummydata(HttpSocket* s);
// The slot's request made this file: removed when the slot closes.
void http_set_temp_file(HttpSocket* s, const char* path);
// The server's door: turns, slot time per address and the login pace (server thread).
WebDoor& http_door(void);
// The technician's address (with a password set: the logged-in one, or the one that
// proved the password last), which goes first at the door and for a station number.
bool http_door_known(u32 addr);
// A login of addr passed: the door's pace and place, and the kept record of the address
// that proved the password last when it changes.
void http_door_login_passed(u32 addr);

// ---- the connections that wait for a slot (httpdoor.cpp; server thread) -----------------

struct HttpWaiting {
  int fd;        // -1: free
  u32 peer;      // IPv4, host order
  u64 since_ms;  // steady clock (ms) when it was accepted
  u32 order;     // accept order
  u8 ask;        // WebAsk: what has come of its request (watched until it is whole)
  int seen;      // bytes it had sent when they were last looked at
};
struct HttpHeld {
  int fd;        // -1: free
  u64 until_ms;  // steady clock (ms) when it is closed
};
struct HttpPending {
  int fd;        // -1: free
  u32 peer;      // IPv4, host order
  u64 since_ms;  // steady clock (ms) when it was accepted
  bool counted = false;  // its address's ask was counted when it came into the table
};
struct HttpWaitTable {
  HttpWaiting w[HTTP_WAITING];
  HttpHeld held[HTTP_ROOM_HELD];  // closed to make room, held until their time (HTTP_ROOM_HOLD_MS)
  HttpPending pending[HTTP_ROOM_PENDING];  // taken into a full table silent: their first bytes awaited
  u32 accepted;                   // the next accept order (never 0: no connection's)
};
// An empty table and a door that remembers nothing (the thread's start).
void http_wait_init(HttpWaitTable& t);
// What the pass's poll watches of each waiting connection: one pollfd each (fd -1: none).
void http_wait_fds(const HttpWaitTable& t, pollfd* fds);
// What the poll saw (the same pollfds): gone clients closed, grown requests looked at
// again, connections that have waited their time closed, and those held after losing
// their room closed once their hold is over.
void http_wait_check(HttpWaitTable& t, const pollfd* fds);
// Takes what the listen queue holds (up to 8) into the table; when it is full, the door
// says which connection goes (held a while before it is closed), a silent newcomer first
// given HTTP_ROOM_FIRST_BYTES_MS for its first bytes.
void http_wait_accept(HttpSocket* listener, HttpWaitTable& t, const HttpSocket* slots);
// Gives the client slots (slots[1..3]) to the waiting connections whose turn the door says
// it is, taking a slot over where it says so; first, the silent newcomers whose first bytes
// have come or whose moment is over are taken into the table (or refused, as the door says).
void http_wait_promote(HttpWaitTable& t, HttpSocket* slots);
int http_wait_count(const HttpWaitTable& t);
void http_wait_close_all(HttpWaitTable& t);
// Accepts one connection from the listening slot, non-blocking: its descriptor and peer,
// or -1 when none is there.
int http_accept(HttpSocket* listener, u32* peer);
// A free slot takes an accepted connection (its accept order, which the door knows it by)
// and reads what has come of its request; ask (WebAsk) is what the door saw of it.
void http_slot_take(HttpSocket* s, int fd, u32 peer, u32 order, u8 ask);
// A broken invariant of the server: logged with its text, and the program stops.
[[noreturn]] void http_assert_fail(const char* text);

// ---- for tests and fuzz targets: one client slot served in the caller's thread ----------

// Takes a connected socket as a client slot would after accept.
void http_slot_open(HttpSocket* s, int fd);
// Passes of the server loop so far (the benchmark's passes per page).
extern std::atomic<u64> g_http_passes;
// Client slots in use, and connections waiting for one, at the end of the last pass
// (tests wait on them for their clients).
extern std::atomic<int> g_http_clients;
extern std::atomic<int> g_http_waiting;
// One pass over the slot: waits at most wait_ms for its socket, does the pass's work and
// the deadline check. False once the slot has closed.
bool http_slot_pass(HttpSocket* s, int wait_ms);
// What a client's bytes so far ask for (a WebAsk), as the door reads a waiting connection
// where the kernel holds it: text[0..len) with a NUL behind it; ended: the client has
// closed its side, so there is no more. A request counts as whole once the server could act
// on it: a GET's path has ended, a urlencoded post's body has come, a multipart post's
// headers have; a login post has a ".PASSWORD" field; a page is one the password guards.
u8 http_request_ask(const char* text, int len, bool ended);

// The callbacks in force (server thread).
extern std::atomic<HttpSubstCb> g_pfnSubst;
extern std::atomic<HttpPostCb> g_pfnPost;
extern std::atomic<HttpUploadCb> g_pfnFileUpload;
