// What the addresses did at one of the board's single-client doors (the remote console, the
// transfer endpoint), so that no neighbour holds a door from a technician.
//
// A door is held "anonymously" while its client has not logged in (the console) or has no
// transfer under way (the endpoint). That time is the address's, whoever ends the
// connection:
//   - an address is not served again for as long as it held the door anonymously, less the
//     door's free time of each connection (a client that looks and goes costs nothing),
//     plus the penalty its door adds (the console: per refused password);
//   - its anonymous time is remembered (DOOR_FORGET_MS after its last client left), and a
//     client from another address that has held the door less takes the door over from an
//     anonymous holder once the holder's address has held it share_ms more than its own.
// So a technician's address, which has held the door little, reaches it within a share
// however many addresses a neighbour cycles through, once each of those has held it; and a
// holder that logged in, or has a transfer under way, is never taken over.
//
// Limits: DOOR_ADDRS addresses per door; when every entry is barred or holds the door, the
// further addresses share one entry. Pure bookkeeping on a clock the caller gives (ms of
// host_steady_usec); each door's table belongs to the one thread that accepts its clients.
#pragma once

#include "platform/types.h"

constexpr int DOOR_ADDRS = 64;
constexpr u64 DOOR_FORGET_MS = 600000;  // an address off the door is forgotten after this

struct DoorAddr {
  bool used;     // the entry remembers an address
  u8 on;         // clients of this address on the door (or being let in)
  u32 addr;      // IPv4, host order
  u64 held_ms;   // anonymous time on the door, remembered
  u64 until_ms;  // not served before this
  u64 left_ms;   // when its last client left
};

struct DoorGuard {
  u64 share_ms;                // what a holder keeps against a fresh address
  u64 free_ms;                 // of each connection's anonymous time, not barred for
  DoorAddr addrs[DOOR_ADDRS];
  DoorAddr rest;               // the addresses beyond the table, together
};

// The door's holder as it stands now.
struct DoorHolder {
  bool present;  // somebody holds the door
  u32 addr;
  bool kept;     // logged in or a transfer under way: never taken over
  u64 anon_ms;   // this connection's anonymous time so far
};

enum DoorVerdict {
  DOOR_REFUSE,     // close the newcomer at once
  DOOR_SERVE,      // the door is free: serve it
  DOOR_TAKE_OVER,  // close the holder (then door_left for it) and serve the newcomer
};

// Forgets everything; the share and the free time as given (UINT64_MAX: time never bars).
void door_init(DoorGuard& g, u64 share_ms, u64 free_ms);
// A newcomer at addr: what to do with it. Served newcomers are marked on the door.
DoorVerdict door_admit(DoorGuard& g, u32 addr, const DoorHolder& holder, u64 now_ms);
// A client of addr has gone (whoever closed): its anonymous time and its penalty.
void door_left(DoorGuard& g, u32 addr, u64 anon_ms, u64 penalty_ms, u64 now_ms);
// The client of addr logged in: what its address held before is forgiven.
void door_logged_in(DoorGuard& g, u32 addr);
// True when some address could take the door over from the holder now (a fresh one).
bool door_open_to_others(const DoorGuard& g, const DoorHolder& holder);
