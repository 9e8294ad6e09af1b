// Who gets one of the board's single-client doors (the remote console, the transfer
// endpoint) next, so that no neighbour keeps a technician or a transfer peer out. The web
// server's door, with its three slots, has its own rule in webdoor.h.
//
// The rule, for every pattern of connections from any number of addresses:
//   - The address that logged in last (door_logged_in: the console's password) goes first:
//     a holder that has not logged in gives way to it at once, and nobody takes the door
//     from its own client. Its record is kept apart and never dropped.
//   - Every other address is served in the order it first asked: a connection refused
//     starts its address's ask, and the ask keeps its place while the address tries again
//     within ask_ms of its last try. The door, when free, waits for the address that is next
//     (at most ask_ms) rather than go to one that asked after it; a holder that has not
//     logged in gives way to the next address once it has held the door share_ms on this
//     connection. Retrying moves nobody up: the tightest retry wins nothing, and an address
//     that was served asks anew, behind those already waiting.
//   - What a client held without logging in, and its door's penalty (the console: per
//     refused password), bar its address afterwards for that time less free_ms, whoever
//     ended the connection; the address that logged in last too, for its own clients.
// So the address that logged in last gets the door at its next try once its own bar is
// over, and another address that keeps trying waits at most the holder's share, and a
// share (or ask_ms for an address that does not come back) for each address that first
// asked before it, plus what the address that logged in last holds meanwhile. A door whose
// holders end their own turn (the endpoint: DoorHolder::kept) uses the same order, and
// door_waiting_since tells its holder since when the next address waits.
//
// Limits: DOOR_ADDRS addresses besides the one that logged in last. An address that finds
// no room (every entry holds the door, is barred or waits) shares one record with the
// others beyond the table: they wait, are barred and are served as one address, so while
// more than DOOR_ADDRS other addresses keep asking, the order among those beyond them is
// the order of their retries. An entry with nothing to remember (no client, no bar, no
// ask) is dropped at once. Pure bookkeeping on a clock the caller gives (ms of
// host_steady_usec); each door's table belongs to the one thread that accepts its clients.
#pragma once

#include "platform/types.h"

constexpr int DOOR_ADDRS = 64;
constexpr u64 DOOR_ASK_MS = 10000;  // an ask keeps its place this long after the last try

struct DoorAddr {
  bool used;     // the entry remembers an address
  u8 on;         // clients of this address on the door (or being let in)
  u32 addr;      // IPv4, host order
  u64 until_ms;  // not served before this
  u64 asked_ms;  // when it first asked since it was last served, 0 when it does not wait
  u64 tried_ms;  // its last try: the ask lapses ask_ms after it
};

struct DoorGuard {
  u64 share_ms;       // a holder that has not logged in keeps the door this long against the next
  u64 free_ms;        // of each connection's anonymous time, not barred for (UINT64_MAX: never)
  u64 ask_ms;         // an ask lapses this long after the address's last try
  bool first_known;   // an address has logged in
  DoorAddr first;     // the address that logged in last
  DoorAddr addrs[DOOR_ADDRS];
  DoorAddr rest;      // the addresses beyond the table, together
};

// The door's holder as it stands now.
struct DoorHolder {
  bool present;  // somebody holds the door
  u32 addr;
  bool kept;     // logged in (or a door that never takes a client over): never taken over
  u64 anon_ms;   // this connection's time without logging in so far
  // Called when the newcomer would take the door over: ends the holder's time without a
  // login in the same step (false when the holder has just logged in, and is kept). Null:
  // the holder stands as given.
  bool (*give_way)(void* ctx);
  void* ctx;
};

enum DoorVerdict {
  DOOR_REFUSE,     // close the newcomer at once (its address's ask is remembered)
  DOOR_SERVE,      // the door is free: serve it
  DOOR_TAKE_OVER,  // close the holder (then door_left for it) and serve the newcomer
};

// Forgets everything; the share, the free time (UINT64_MAX: time never bars) and how long
// an ask keeps its place without a try, as given.
void door_init(DoorGuard& g, u64 share_ms, u64 free_ms, u64 ask_ms = DOOR_ASK_MS);
// A newcomer at addr: what to do with it. Served newcomers are marked on the door.
DoorVerdict door_admit(DoorGuard& g, u32 addr, const DoorHolder& holder, u64 now_ms);
// A client of addr has gone (whoever closed): its anonymous time and its penalty bar it.
void door_left(DoorGuard& g, u32 addr, u64 anon_ms, u64 penalty_ms, u64 now_ms);
// The client of addr logged in: its address goes first from now on, and its bar is lifted.
void door_logged_in(DoorGuard& g, u32 addr);
// When the address that is next first asked; 0 when nobody waits (the holder's address
// never does).
u64 door_waiting_since(DoorGuard& g, u64 now_ms);
