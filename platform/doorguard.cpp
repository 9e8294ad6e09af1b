// Who gets a single-client door next (doorguard.h).
#include "platform/doorguard.h"

namespace {

bool is_first(const DoorGuard& g, u32 addr) { return g.first_known && g.first.addr == addr; }

// Asks whose address has not tried again in time lapse; an entry with nothing left to
// remember is dropped, so that the table holds only addresses that matter now.
void lapse(DoorGuard& g, u64 now) {
  auto settle = [&](DoorAddr& e) {
    if (e.asked_ms != 0 && now - e.tried_ms >= g.ask_ms) e.asked_ms = 0;
    return e.on == 0 && now >= e.until_ms && e.asked_ms == 0;
  };
  if (g.first_known) settle(g.first);
  for (DoorAddr& e : g.addrs)
    if (e.used && settle(e)) e = DoorAddr{};
  if (settle(g.rest)) g.rest = DoorAddr{};
}

DoorAddr* find(DoorGuard& g, u32 addr) {
  if (is_first(g, addr)) return &g.first;
  for (DoorAddr& e : g.addrs)
    if (e.used && e.addr == addr) return &e;
  return nullptr;
}

DoorAddr* free_entry(DoorGuard& g) {
  for (DoorAddr& e : g.addrs)
    if (!e.used) return &e;
  return nullptr;
}

// The record of an address not in the table: an entry of its own when one is free, else
// the rest's. While a client from beyond the table holds the door it may be this address's,
// so the address stays with the rest until that client has left (door_left finds it there).
DoorAddr& place(DoorGuard& g, u32 addr) {
  DoorAddr* e = g.rest.on == 0 ? free_entry(g) : nullptr;
  if (e == nullptr) return g.rest;
  *e = DoorAddr{};
  e->used = true;
  e->addr = addr;
  return *e;
}

bool waits(const DoorAddr& e, u64 now) { return e.asked_ms != 0 && e.on == 0 && now >= e.until_ms; }

// The address that is next: the one that logged in last when it waits, else the one that
// first asked earliest among those that wait and are not barred.
const DoorAddr* next(const DoorGuard& g, u64 now) {
  if (g.first_known && waits(g.first, now)) return &g.first;
  const DoorAddr* best = nullptr;
  auto consider = [&](const DoorAddr& e) {
    if (waits(e, now) && (best == nullptr || e.asked_ms < best->asked_ms)) best = &e;
  };
  for (const DoorAddr& e : g.addrs)
    if (e.used) consider(e);
  consider(g.rest);
  return best;
}

}  // namespace

void door_init(DoorGuard& g, u64 share_ms, u64 free_ms, u64 ask_ms) {
  g = DoorGuard{};
  g.share_ms = share_ms;
  g.free_ms = free_ms;
  g.ask_ms = ask_ms;
}

DoorVerdict door_admit(DoorGuard& g, u32 addr, const DoorHolder& holder, u64 now) {
  lapse(g, now);
  DoorAddr* found = find(g, addr);
  DoorAddr& e = found != nullptr ? *found : place(g, addr);
  e.tried_ms = now;
  // An address with a client on the door does not wait for it.
  if (e.on == 0 && e.asked_ms == 0) e.asked_ms = now != 0 ? now : 1;
  if (now < e.until_ms || e.on > 0) return DOOR_REFUSE;
  const bool first = is_first(g, addr);
  DoorVerdict v = DOOR_SERVE;
  if (holder.present) {
    if (holder.kept || holder.addr == addr) return DOOR_REFUSE;
    if (!first && (is_first(g, holder.addr) || next(g, now) != &e || holder.anon_ms < g.share_ms))
      return DOOR_REFUSE;
    // The holder's state is settled in the same step as the decision: one that has just
    // logged in stays, and the newcomer keeps its place.
    if (holder.give_way != nullptr && !holder.give_way(holder.ctx)) return DOOR_REFUSE;
    v = DOOR_TAKE_OVER;
  } else if (!first && next(g, now) != &e) {
    return DOOR_REFUSE;
  }
  if (e.on < UINT8_MAX) ++e.on;
  e.asked_ms = 0;
  return v;
}

void door_left(DoorGuard& g, u32 addr, u64 anon_ms, u64 penalty_ms, u64 now) {
  DoorAddr* found = find(g, addr);
  DoorAddr& e = found != nullptr ? *found : g.rest;
  if (e.on > 0) --e.on;
  const u64 over = anon_ms > g.free_ms ? anon_ms - g.free_ms : 0;
  const u64 bar = over + penalty_ms < over ? UINT64_MAX : over + penalty_ms;
  const u64 end = now + bar < now ? UINT64_MAX : now + bar;
  if (end > e.until_ms) e.until_ms = end;
}

void door_logged_in(DoorGuard& g, u32 addr) {
  if (is_first(g, addr)) {
    g.first.until_ms = 0;
    return;
  }
  const bool had = g.first_known;
  const DoorAddr old = g.first;
  DoorAddr rec{};
  if (DoorAddr* e = find(g, addr)) {
    rec = *e;
    *e = DoorAddr{};
  } else {  // its client came in among the rest
    rec.used = true;
    rec.addr = addr;
    if (g.rest.on > 0) {
      --g.rest.on;
      rec.on = 1;
    }
  }
  rec.until_ms = 0;
  rec.asked_ms = 0;
  g.first = rec;
  g.first_known = true;
  if (!had) return;
  // The address before it becomes one of the others, its bar and its place kept.
  if (DoorAddr* e = free_entry(g)) {
    *e = old;
    return;
  }
  if (old.until_ms > g.rest.until_ms) g.rest.until_ms = old.until_ms;
  if (old.asked_ms != 0 && (g.rest.asked_ms == 0 || old.asked_ms < g.rest.asked_ms)) g.rest.asked_ms = old.asked_ms;
  if (old.tried_ms > g.rest.tried_ms) g.rest.tried_ms = old.tried_ms;
  if (old.on > 0 && g.rest.on < UINT8_MAX) ++g.rest.on;
}

u64 door_waiting_since(DoorGuard& g, u64 now) {
  lapse(g, now);
  const DoorAddr* n = next(g, now);  // never the holder's: an address on the door does not wait
  return n != nullptr ? n->asked_ms : 0;
}
