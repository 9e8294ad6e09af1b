// The web server's door: which accepted connection takes one of the three client slots,
// whose slot a waiting connection takes over, which waiting connection makes room when the
// waiting table is full, and the pace of refused logins. The single-client doors (the
// remote console, the transfer endpoint) have theirs in doorguard.h.
//
// Who goes first. A connection is ranked by its address and by what it has sent:
//   0  the technician's address (logged in, or the address that proved the password last
//      and has since logged out or lapsed), with a whole request;
//   1  the technician's address, with nothing or part of a request yet;
//   2  a whole login post of any other address;
//   3  another address's request for a page that the password guards (its answer is the
//      small password page);
//   4  any other whole request;  5  part of a request;  6  nothing sent yet.
// Without a password every connection is anonymous (ranks 4-6). A free slot goes to the
// best rank; within ranks 2-6, first to an address that holds fewer slots now, then to one
// that has held slots less (in whole steps of WEBDOOR_HELD_STEP_MS, remembered per address
// until WEBDOOR_FORGET_MS after its last slot closed; a login forgives it), then to the
// connection that came first. One address holds WEBDOOR_SLOTS_PER_ADDRESS slots at most.
//
// Take-overs. When no slot is free, a connection of rank 0-3 takes the slot of a client
// that is not the technician's: at once when that client has sent nothing, after
// WEBDOOR_PART_MS when it has sent part of a request, after WEBDOOR_TAKEOVER_MS (a step)
// when it is being served. A holder of the technician's address is never taken over, and
// the take-over is decided on the slots as the caller reads them at that moment. Ranks 4-6
// wait for a free slot.
//
// Room. WEBDOOR_WAITING connections wait at most WEBDOOR_WAITING_MS. When the table is
// full, the address with most connections waiting (the newcomer counted) loses its worst
// one: the worst rank, the newcomer before its address's older ones of the same rank,
// then the oldest of those that cannot be acted on yet or the newest of those that can (a
// full table of requests takes no more, as a queue would). Between addresses with as many
// waiting, the one whose worst connection ranks worse gives. The technician's connections
// are never the ones closed while another waits.
//
// So, whatever other addresses do with connections, the technician's address has each
// request in a slot within a step (its login too, which is paced by its own refusals
// only); an address the board has not seen has its login post in a slot within a step as
// long as others post no logins (their login posts go in the order they came, and share
// the pace in all: one looked at a second). Its request for the password page likewise,
// as long as others' page requests do not come faster than the three slots answer them.
// Worst cases: a step (5 s) plus the pass that acts; the kernel drops connection attempts
// faster than the server takes them (see web/http.h), and those are not counted.
//
// Login pace: after a refused login an address's next login is not looked at for
// WEBDOOR_LOGIN_PACE_FIRST_MS, doubled with each refusal up to WEBDOOR_LOGIN_PACE_MAX_MS;
// WEBDOOR_LOGIN_PACE_ADDRESSES addresses are remembered (each until
// WEBDOOR_LOGIN_PACE_FORGET_MS after its last refusal), and while the table is full the
// addresses it does not hold share one more entry. Of all addresses but the one that
// proved the password last, WEBDOOR_LOGIN_PACE_BURST refusals in a row, then one each
// WEBDOOR_LOGIN_PACE_ALL_MS. One password is looked at per post, so each post that is
// looked at is one refusal.
//
// Pure bookkeeping on a clock the caller gives (ms of host_steady_usec, which the board's
// time of day never moves); the web server thread owns its door. Limits: WEBDOOR_ADDRS
// addresses remembered for their slot time (the one that remembers least gives way).
#pragma once

#include <span>

#include "platform/types.h"

constexpr int WEBDOOR_SLOTS_PER_ADDRESS = 2;
constexpr int WEBDOOR_WAITING = 64;
constexpr u64 WEBDOOR_WAITING_MS = 30000;
constexpr u64 WEBDOOR_TAKEOVER_MS = 5000;
// A request in pieces has this long in its slot before a login step takes it: a browser's
// request comes in one piece, a neighbour's single byte no longer holds a slot for a step.
constexpr u64 WEBDOOR_PART_MS = 1000;
constexpr u64 WEBDOOR_HELD_STEP_MS = 5000;
constexpr int WEBDOOR_ADDRS = 64;
constexpr u64 WEBDOOR_FORGET_MS = 600000;
constexpr u64 WEBDOOR_LOGIN_PACE_FIRST_MS = 1000;
constexpr u64 WEBDOOR_LOGIN_PACE_MAX_MS = 60000;
constexpr int WEBDOOR_LOGIN_PACE_ADDRESSES = 32;
constexpr u64 WEBDOOR_LOGIN_PACE_FORGET_MS = 600000;
constexpr u64 WEBDOOR_LOGIN_PACE_ALL_MS = 1000;
constexpr int WEBDOOR_LOGIN_PACE_BURST = 2;

// What a connection has sent, as far as its turn goes.
enum WebAsk : u8 {
  WEB_ASK_NOTHING = 0,  // nothing yet
  WEB_ASK_PART = 1,     // part of a request: nothing the server can act on yet
  WEB_ASK_REQUEST = 2,  // a whole request (or one the server refuses at once); in a slot: being served
  WEB_ASK_LOGIN = 3,    // a whole login post
  WEB_ASK_PAGE = 4,     // a whole request for a page that the password guards
};

// A connection as the door sees it: one that waits, or the client of a slot.
struct WebConn {
  bool used;     // a connection is there
  u32 addr;      // IPv4, host order; 0 unknown
  u8 ask;        // WebAsk
  u32 order;     // accept order (waiting connections; across the counter's wrap)
  u64 since_ms;  // when it was accepted (waiting) or took its slot
};

// The server as it stands, read by the caller just before it asks.
struct WebView {
  std::span<const WebConn> waiting;
  std::span<const WebConn> slots;
  bool guarded;  // a password is set
  u32 tech;      // the logged-in address, 0 none
  u64 now_ms;
};

struct WebAddr {
  bool used;
  u8 on;         // slots its clients hold now
  u32 addr;
  u64 held_ms;   // slot time, remembered
  u64 left_ms;   // when its last slot closed
};

struct WebPace {
  u32 addr;      // host order; 0 a free entry
  u32 refusals;  // looked at since its last success
  u64 last_ms;   // its last refusal
  u64 open_ms;   // its next login is looked at from then on
};

struct WebDoor {
  WebAddr addrs[WEBDOOR_ADDRS];
  WebPace pace[WEBDOOR_LOGIN_PACE_ADDRESSES];
  WebPace pace_rest;  // the addresses a full table does not hold, together
  WebPace pace_last;  // the address that proved the password last (addr; 0 none)
  u64 pace_all_ms;    // when the next refusal of all would be due at one a pace
};

// The next turn: waiting connection `waiting` takes slot `slot`, whose client is closed
// first when take_over is set; waiting -1: nobody's turn now.
struct WebTurn {
  int waiting;
  int slot;
  bool take_over;
};

// Forgets everything (the server thread's start).
void webdoor_init(WebDoor& d);
// The technician's address: with a password set, the logged-in one or the one that proved
// the password last.
bool webdoor_known(const WebDoor& d, const WebView& v, u32 addr);
// The connection's rank (0 first; the head of this file).
int webdoor_rank(const WebDoor& d, const WebView& v, const WebConn& c);
// Whose turn it is now. Asked again after each turn given, on the slots as they then are.
WebTurn webdoor_next(const WebDoor& d, const WebView& v);
// The waiting table is full and newcomer has come: the index of the waiting connection to
// close, or -1 for the newcomer.
int webdoor_make_room(const WebDoor& d, const WebView& v, const WebConn& newcomer);
// A client of addr took a slot; one left it after holding it held_ms.
void webdoor_took(WebDoor& d, u32 addr, u64 now_ms);
void webdoor_left(WebDoor& d, u32 addr, u64 held_ms, u64 now_ms);
// Milliseconds until a login of addr is looked at; 0 now.
u64 webdoor_login_wait(WebDoor& d, u32 addr, u64 now_ms);
// A login of addr was looked at and refused; one passed (addr is now the one that proved
// the password last, its pace and its slot time forgiven).
void webdoor_login_refused(WebDoor& d, u32 addr, u64 now_ms);
void webdoor_login_passed(WebDoor& d, u32 addr);
// The address that proved the password last, 0 none.
u32 webdoor_last_login(const WebDoor& d);
