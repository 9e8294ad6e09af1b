// The web server's door: which accepted connection takes one of the three client slots,
// whose slot a waiting connection takes over, which waiting connection makes room when the
// waiting table is full, and the pace of refused logins. The single-client doors (the
// remote console, the transfer endpoint) have theirs in doorguard.h.
//
// What a connection is. A connection is ranked by its address and by what it has sent:
//   0  the technician's address (logged in, or the address that proved the password last
//      and has since logged out or lapsed, across restarts too), with a whole request;
//   1  the technician's address, with nothing or part of a request yet;
//   2  a whole login post of any other address;
//   3  another address's request for a page that the password guards (its answer is the
//      small password page);
//   4  any other whole request;  5  part of a request;  6  nothing sent yet.
// Without a password every connection is anonymous (ranks 4-6). Ranks 2 and 3 are the
// short answers (a refresh page or the password page: a pass or a few of a slot), rank 4
// may be long (a greeting set, read at the client's pace), 5 and 6 are no request yet.
//
// Whose turn. A free slot, or one taken over, goes to the first of:
//   - the technician's connections, rank 0 before 1, then the one that came first;
//   - the login post the pace looks at next (the pace's pick, below), once the pace of all
//     addresses has room for it: until then it waits, and no other login is looked at;
//   - while a password is set and no slot serves a short answer, the short answers that
//     wait (aged ones first, then as below), so that short answers always keep a slot;
//   - whole requests that have waited WEBDOOR_AGED_MS (aged), each address's first before
//     any address's second and so on, then the one that came first: a request that has
//     waited a second goes before every request that came after it, whatever its rank;
//   - younger whole requests by rank (2, 3, 4), then the address that holds fewer slots
//     now, then the one that has held slots less (whole steps of WEBDOOR_HELD_STEP_MS,
//     remembered per address until WEBDOOR_FORGET_MS after its last activity; a login
//     forgives it), then the one that came first;
//   - parts and silent connections likewise (5 before 6).
// A connection whose address holds WEBDOOR_SLOTS_PER_ADDRESS slots waits; so does one
// that may not take the slot the door would give: the next one that may goes instead.
//
// Take-overs. With no slot free, a waiting connection takes the slot of a client that is
// not the technician's: from one that has sent nothing at once, from part of a request
// after WEBDOOR_PART_MS, from one being served after WEBDOOR_TAKEOVER_MS (a step). Who may:
// the technician's connections (and a slot that waits for the main control module's
// station number is theirs at once: it is not being served); another address's short
// answer (the pace's pick too), from a long answer only while no slot serves a short one;
// an aged request of rank 4, from a long answer or from no request. Nobody else, and a
// holder of the technician's address never. So a short answer has a slot (the technician
// apart) at least every step, and long answers keep the other two while short ones come.
//
// Room. A whole request waits at most WEBDOOR_WHOLE_WAITING_MS, a connection without one
// WEBDOOR_WAITING_MS; WEBDOOR_WAITING wait at once. When the table is full and a newcomer
// comes, one connection goes, never the technician's while another waits:
//   - a connection that has sent no whole request: of the address that has had most
//     connections taken in (its asks, remembered as its slot time is), then the one that
//     has had longest to send it (the newcomer last; the server gives a newcomer that has
//     sent nothing a moment for its first bytes before it asks, web/http.h);
//   - else, of the whole requests (the newcomer's among them): one of a kind (short
//     answers, long answers) that fills more than half the table; then a login post of the
//     address with more tries (the pace looks at the fewest first and answers the others
//     unread); then one beyond its address's share (WEBDOOR_SHARE, by its place among its
//     address's: the best rank, then the one that came first), of the address with most
//     waiting, the worse rank, the newer; then of the shares, the worse rank (a page
//     request before a login post, which lets a browser in), the one whose address came
//     last, its later place, the newer (the newcomer among equals).
// An address came when its waiting began: when its request in the table was taken in, or
// when one of its connections lost its room before, while it comes again within
// WEBDOOR_CLAIM_MS each time and until one of its requests of that kind (a login post or
// page request, or any other) has a slot (its turn ends the claim; so does a waiting
// request that its client closes or that waits too long).
// So each address's first request, and what a browser asks with it up to its share, keep
// their places against the addresses that came after them (but for a login post, which
// goes before page requests), however many connections the others open or how often they
// ask again, and a browser's own parallel and repeated requests never make its first one
// go. A kind keeps half the table against the other: a short answer gives for a long
// answer that came after it only while short answers fill more than half the table, and
// the other way round.
// The silent newcomers the server sets aside for their first bytes are shared in the
// room's spirit (webdoor_aside): one of an address that has had more connections taken
// in than the newcomer's is weighed in its place.
//
// Login pace. After a refused login an address's next login is not looked at for
// WEBDOOR_LOGIN_PACE_FIRST_MS, doubled with each refusal up to WEBDOOR_LOGIN_PACE_MAX_MS;
// of all addresses but the one that proved the password last, WEBDOOR_LOGIN_PACE_BURST
// refusals in a row, then one each WEBDOOR_LOGIN_PACE_ALL_MS. One password is looked at
// per post, so each post looked at is one refusal; a post that is not looked at is answered
// as a refused one. Which post the pace of all looks at: the pick, the waiting login post
// whose address has had fewest posts answered refused (looked at or not: its tries) and
// whose own pace has room, the one that came first among equals. The pick waits for the
// pace of all (a second at most after a burst), then goes before the other connections;
// while it or its slot is pending (a step at most), every other post is answered unread,
// its own address's others too. The pick is one connection, known by its accept order in
// each place that grants, lets through or releases it: another connection of its address,
// opened in the same millisecond or not, neither takes its place nor ends its wait. Each
// post counts once: the pick's is looked at, or its slot closes first (one try).
// WEBDOOR_LOGIN_PACE_ADDRESSES addresses are remembered, each until
// WEBDOOR_LOGIN_PACE_FORGET_MS after its last refused answer; while the table is full,
// the addresses it does not hold share one more entry (their tries and pace together).
//
// What that gives, whatever other connections do (a pass is 20 ms plus its work, three
// greeting sets built at most; connection attempts the kernel drops above the rate the
// server takes, see web/http.h, are not counted):
//   - the technician's address has each request in a slot within a step and a pass (its
//     login too, paced by its own refusals only, and after a restart: the server keeps the
//     address that proved the password last), and its station query waits for the one
//     that is out at most;
//   - another address's short answer is in a slot within a second, a step and the short
//     answers of other addresses that came before it (a few passes each): 40 s at worst,
//     10 s while the others only post logins;
//   - any other whole request within WEBDOOR_WHOLE_WAITING_MS of being taken in: aged
//     after a second, then at most one request of each other address that came before it
//     goes first (63 at most, the table), each holding a slot a step at most, on the two
//     slots that long answers keep; 10 s while the others only post logins. It is taken in
//     once the addresses whose requests came before it have had a turn each (it keeps its
//     address's place in line while it asks again), with what a browser asked beside it;
//   - a new address's login is looked at within a few seconds while others guess, as soon
//     as their posts have been answered once, up to the 256 addresses the pace table holds:
//     so it is in within 30 s while others guess, and within 90 s whatever they do.
// Worst cases: among more addresses than the table holds whose requests came before it, a
// request waits a turn for each of them before it is taken in (long answers: a step each
// on two slots). Beyond 256 addresses the tables forget: an address they do not hold has
// no place in line and looks new, and the addresses share one pace entry, whose tries
// grow with every post of any of them, so a new address among more than 256 guessing
// addresses is looked at only when that entry has the fewest. The technician's bounds
// hold whatever the number of addresses.
//
// Pure bookkeeping on a clock the caller gives (ms of host_steady_usec, which the board's
// time of day never moves); the web server thread owns its door.
#pragma once

#include <span>

#include "platform/types.h"

constexpr int WEBDOOR_SLOTS_PER_ADDRESS = 2;
// What a browser opens at once (its page, and the style sheets and images beside it): an
// address's share of places in line.
constexpr int WEBDOOR_SHARE = 6;
constexpr int WEBDOOR_WAITING = 64;
constexpr u64 WEBDOOR_WAITING_MS = 30000;
// A whole request's worst turn (above: a second, and 32 steps of 5 s on two slots, with
// their passes) and some room.
constexpr u64 WEBDOOR_WHOLE_WAITING_MS = 180000;
constexpr u64 WEBDOOR_TAKEOVER_MS = 5000;
// A request in pieces has this long in its slot before a login step takes it: a browser's
// request comes in one piece, a neighbour's single byte no longer holds a slot for a step.
constexpr u64 WEBDOOR_PART_MS = 1000;
// A whole request that has waited this long goes before every one that came after it.
constexpr u64 WEBDOOR_AGED_MS = 1000;
constexpr u64 WEBDOOR_HELD_STEP_MS = 5000;
constexpr int WEBDOOR_ADDRS = 256;
constexpr u64 WEBDOOR_FORGET_MS = 600000;
// An address whose connection lost its room keeps the time its waiting began while it
// comes again within this: a browser asks again at once, or its kernel after 1, 3 and 7 s
// when a full listen queue dropped its attempt.
constexpr u64 WEBDOOR_CLAIM_MS = 15000;
constexpr u64 WEBDOOR_LOGIN_PACE_FIRST_MS = 1000;
constexpr u64 WEBDOOR_LOGIN_PACE_MAX_MS = 60000;
constexpr int WEBDOOR_LOGIN_PACE_ADDRESSES = 256;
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
  WEB_ASK_STATION = 5,  // in a slot: its answer waits for the main control module's station number
};

// A connection as the door sees it: one that waits, or the client of a slot. A client
// being served keeps the ask it had when it took its slot (its answer short or long).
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
  u64 last_ms;   // its last slot closed, or its last connection was taken in
  u32 asks;      // connections taken in
  u64 came_ms[2];  // its waiting began then (a connection that lost its room), for a login
                   // post or page request [0] and any other request [1]; 0 none
  u64 seen_ms;     // ... and it came again then: the claims lapse WEBDOOR_CLAIM_MS after
};

struct WebPace {
  u32 addr;      // host order; 0 a free entry
  u32 refusals;  // looked at since its last success
  u32 tries;     // posts answered refused since its last success, looked at or not
  u64 last_ms;   // its last refused answer
  u64 open_ms;   // its next login is looked at from then on
};

struct WebDoor {
  WebAddr addrs[WEBDOOR_ADDRS];
  WebPace pace[WEBDOOR_LOGIN_PACE_ADDRESSES];
  WebPace pace_rest;  // the addresses a full table does not hold, together
  WebPace pace_last;  // the address that proved the password last (addr; 0 none)
  u64 pace_all_ms;    // when the next refusal of all would be due at one a pace
  u32 pick_addr;      // the waiting login post the pace looks at next: its address (0 none)
  u32 pick_order;     // ... and its accept order
  u32 grant_addr;     // the pick's address once it has its slot (0 none) ...
  u32 grant_order;    // ... and its accept order: the one connection granted ...
  u64 grant_until_ms; // ... until its post is looked at or its slot closes, or this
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
// Which waiting login post the pace looks at next (once a pass, before the turns).
void webdoor_pace(WebDoor& d, const WebView& v);
// A connection of addr was taken into the waiting table, or came to a full one.
void webdoor_asked(WebDoor& d, u32 addr, u64 now_ms);
// A connection of addr that had asked `ask` (WebAsk) and waited since since_ms lost its room
// (the newcomer: since now): its address keeps the time its waiting began while it comes
// again, a login post's or page request's apart from any other's (they wait in their
// kinds' halves).
void webdoor_room_lost(WebDoor& d, u32 addr, u8 ask, u64 since_ms, u64 now_ms);
// A waiting connection of addr with a whole request (`ask`) ended without a slot, closed by
// its client or out of time: its address's waiting for that kind is over.
void webdoor_gone(WebDoor& d, u32 addr, u8 ask, u64 now_ms);
// The silent newcomers the server sets aside for their first bytes are all there and
// another comes: the index of the one to weigh now in its place (its address has had more
// connections taken in than the newcomer's, the most of them, the oldest among equals),
// or -1 for the newcomer.
int webdoor_aside(const WebDoor& d, std::span<const WebConn> aside, const WebConn& newcomer, u64 now_ms);
// The connection of addr accepted in order `order` took a slot with what it had asked
// (WebAsk); one left it after holding it held_ms.
void webdoor_took(WebDoor& d, u32 addr, u32 order, u8 ask, u64 now_ms);
void webdoor_left(WebDoor& d, u32 addr, u32 order, u64 held_ms, u64 now_ms);
// Milliseconds until the login post of addr's connection accepted in order `order` is
// looked at; 0 now. Asked once a post, when it is answered (the pick's grant is spent).
u64 webdoor_login_wait(WebDoor& d, u32 addr, u32 order, u64 now_ms);
// A login of addr was looked at and refused; one was answered refused without being looked
// at; one passed (addr is now the one that proved the password last, its pace and its slot
// time forgiven).
void webdoor_login_refused(WebDoor& d, u32 addr, u64 now_ms);
void webdoor_login_unlooked(WebDoor& d, u32 addr, u64 now_ms);
void webdoor_login_passed(WebDoor& d, u32 addr);
// The address that proved the password last, 0 none; set again at a start from what the
// server kept of it.
u32 webdoor_last_login(const WebDoor& d);
void webdoor_set_last_login(WebDoor& d, u32 addr);
