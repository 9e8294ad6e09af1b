// Who gets one of the board's single-client doors (the remote console, the transfer
// endpoint) next, so that no neighbour keeps a technician or a transfer peer out. The web
// server's door, with its three slots, has its own rule in webdoor.h.
//
// The rule, for every pattern of connections from any number of addresses:
//   - The address that logged in last (door_logged_in: the console's password; kept across
//     a restart by the caller, which gives it again after door_init) goes first: a holder
//     that has not logged in gives way to it at once, and nobody takes the door from its
//     own client. Its record is kept apart and never dropped.
//   - Every other address that asks is served by least use: first the one that has held
//     the door least (each turn counts its time on the door, at least DOOR_LEAST_MS; a
//     login forgives it), among equals the one that first asked earliest. A connection
//     refused starts its address's ask, and the ask keeps its place while the address
//     tries again within ask_ms of its last try. The door, when free, waits for the address
//     that is next (at most ask_ms) rather than go to another; a holder that has not logged
//     in gives way to the next address once it has held the door share_ms on this
//     connection. Retrying moves nobody up, and an address that was served asks anew.
//   - What a client held without logging in, and its door's penalty (the console: per
//     refused password), bar its address afterwards for that time less free_ms, whoever
//     ended the connection; the address that logged in last too, for its own clients.
// So an address that has not held the door (a technician, a peer), and keeps trying, is
// served after the holder's share and, for each address that asked before it and has not
// held the door either, a share and the time that address takes to try again (at most
// ask_ms), plus what the address that logged in last holds meanwhile and its own next try:
// however many addresses that have held the door take turns, it waits about one turn. An
// address that has held the door H waits besides for the others that have held it less,
// each until it has held it about H. Nobody waits for ever: each turn adds to its
// address's use. A door whose holders end their own turn (the endpoint: DoorHolder::kept)
// uses the same order, and door_waiting_since tells its holder since when an address
// waits.
//
// Limits: DOOR_ADDRS addresses besides the one that logged in last. An address's use is
// forgotten DOOR_FORGET_MS after its last client left, when it neither waits nor is barred,
// and at once when there was none. A newcomer that finds the table full takes the entry
// that matters least: one that neither waits, nor is barred, nor is on the door (the one
// that has held least), else one that waits and has held the door (the one that has held
// least), else a barred one (the one whose bar ends first); the address it held comes back
// as new, and may go once before addresses that have held the door. When every entry holds
// the door or waits without having held it, the newcomer is turned away unremembered: worst
// case, while more than DOOR_ADDRS addresses that have not held the door ask, an address
// beyond them is served only at a try that finds room.
// Pure bookkeeping on a clock the caller gives (ms of host_steady_usec); each door's table
// belongs to the one thread that accepts its clients.
#pragma once

#include "platform/types.h"

constexpr int DOOR_ADDRS = 256;     // a LAN segment's addresses
constexpr u64 DOOR_ASK_MS = 10000;  // an ask keeps its place this long after the last try
constexpr u64 DOOR_LEAST_MS = 1000;  // a turn counts at least this much use
constexpr u64 DOOR_FORGET_MS = 600000;

struct DoorAddr {
  bool used;     // the entry remembers an address
  u8 on;         // clients of this address on the door (or being let in)
  u32 addr;      // IPv4, host order
  u64 until_ms;  // not served before this
  u64 asked_ms;  // when it first asked since it was last served, 0 when it does not wait
  u64 tried_ms;  // its last try: the ask lapses ask_ms after it
  u64 held_ms;   // its use: time on the door, each turn at least DOOR_LEAST_MS
  u64 since_ms;  // when its client on the door was served
  u64 left_ms;   // when its last client left
};

struct DoorGuard {
  u64 share_ms;       // a holder that has not logged in keeps the door this long against the next
  u64 free_ms;        // of each connection's anonymous time, not barred for (UINT64_MAX: never)
  u64 ask_ms;         // an ask lapses this long after the address's last try
  bool first_known;   // an address has logged in
  DoorAddr first;     // the address that logged in last
  DoorAddr addrs[DOOR_ADDRS];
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
// A client of addr has gone (whoever closed): its time on the door adds to its address's
// use, and its anonymous time and its penalty bar it.
void door_left(DoorGuard& g, u32 addr, u64 anon_ms, u64 penalty_ms, u64 now_ms);
// The client of addr logged in (or, after a start, the address kept from before): its
// address goes first from now on, its bar is lifted and its use forgiven.
void door_logged_in(DoorGuard& g, u32 addr, u64 now_ms);
// Since when an address waits (the earliest ask among those that wait and are not barred);
// 0 when nobody does (the holder's address never waits).
u64 door_waiting_since(DoorGuard& g, u64 now_ms);
