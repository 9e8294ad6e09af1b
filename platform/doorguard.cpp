// Who gets a single-client door next (doorguard.h).
#include "platform/doorguard.h"

namespace {

bool is_first(const DoorGuard& g, u32 addr) { return g.first_known && g.first.addr == addr; }

bool asking(const DoorAddr& e) { return e.asked_ms != 0; }
bool barred(const DoorAddr& e, u64 now) { return now < e.until_ms; }
bool waits(const DoorAddr& e, u64 now) { return asking(e) && e.on == 0 && !barred(e, now); }

u64 add(u64 a, u64 b) { return a + b < a ? UINT64_MAX : a + b; }

// Asks whose address has not tried again in time lapse; an address that neither waits,
// nor is barred, nor is on the door has its use forgotten in time (at once when it has
// none), and its entry is dropped: the table holds only addresses that matter.
void lapse(DoorGuard& g, u64 now) {
  auto settle = [&](DoorAddr& e) {
    if (asking(e) && now - e.tried_ms >= g.ask_ms) e.asked_ms = 0;
    if (e.on != 0 || barred(e, now) || asking(e)) return false;
    if (now >= add(e.left_ms, DOOR_FORGET_MS)) e.held_ms = 0;
    return e.held_ms == 0;
  };
  if (g.first_known) settle(g.first);
  for (DoorAddr& e : g.addrs)
    if (e.used && settle(e)) e = DoorAddr{};
}

DoorAddr* find(DoorGuard& g, u32 addr) {
  if (is_first(g, addr)) return &g.first;
  for (DoorAddr& e : g.addrs)
    if (e.used && e.addr == addr) return &e;
  return nullptr;
}

// An entry for an address the table does not hold: a free one, else the one that matters
// least (doorguard.h), whose address is forgotten; null when every entry holds the door
// or waits without having held it (ahead of any newcomer).
DoorAddr* room(DoorGuard& g, u64 now) {
  DoorAddr* idle = nullptr;  // neither waits, nor is barred, nor is on the door: least used
  DoorAddr* used = nullptr;  // waits, not barred, has held the door: least used
  DoorAddr* bar = nullptr;   // barred, not on the door: the bar that ends first
  for (DoorAddr& e : g.addrs) {
    if (!e.used) return &e;
    if (e.on != 0) continue;
    if (barred(e, now)) {
      if (bar == nullptr || e.until_ms < bar->until_ms) bar = &e;
    } else if (!asking(e)) {
      if (idle == nullptr || e.held_ms < idle->held_ms) idle = &e;
    } else if (e.held_ms > 0) {
      if (used == nullptr || e.held_ms < used->held_ms) used = &e;
    }
  }
  return idle != nullptr ? idle : used != nullptr ? used : bar;
}

DoorAddr* place(DoorGuard& g, u32 addr, u64 now) {
  DoorAddr* e = room(g, now);
  if (e == nullptr) return nullptr;
  *e = DoorAddr{};
  e->used = true;
  e->addr = addr;
  return e;
}

// a goes before b: less use, then the earlier ask (then the lower address, so that the
// order never depends on where the entries stand).
bool before(const DoorAddr& a, const DoorAddr& b) {
  if (a.held_ms != b.held_ms) return a.held_ms < b.held_ms;
  if (a.asked_ms != b.asked_ms) return a.asked_ms < b.asked_ms;
  return a.addr < b.addr;
}

// The address that is next: the one that logged in last when it waits, else the least
// used of those that wait and are not barred.
const DoorAddr* next(const DoorGuard& g, u64 now) {
  if (g.first_known && waits(g.first, now)) return &g.first;
  const DoorAddr* best = nullptr;
  for (const DoorAddr& e : g.addrs)
    if (e.used && waits(e, now) && (best == nullptr || before(e, *best))) best = &e;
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
  if (found == nullptr) found = place(g, addr, now);
  if (found == nullptr) return DOOR_REFUSE;  // no room: not remembered (doorguard.h)
  DoorAddr& e = *found;
  e.tried_ms = now;
  // An address with a client on the door does not wait for it.
  if (e.on == 0 && !asking(e)) e.asked_ms = now != 0 ? now : 1;
  if (barred(e, now) || e.on > 0) return DOOR_REFUSE;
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
  if (e.on == 0) e.since_ms = now;
  if (e.on < UINT8_MAX) ++e.on;
  e.asked_ms = 0;
  return v;
}

void door_left(DoorGuard& g, u32 addr, u64 anon_ms, u64 penalty_ms, u64 now) {
  DoorAddr* found = find(g, addr);
  if (found == nullptr) return;  // forgotten while on the door: only when it was not
  DoorAddr& e = *found;
  if (e.on > 0) --e.on;
  // The address that logged in last proved the password: its use is not counted.
  if (!is_first(g, addr)) {
    const u64 turn = now > e.since_ms ? now - e.since_ms : 0;
    e.held_ms = add(e.held_ms, turn > DOOR_LEAST_MS ? turn : DOOR_LEAST_MS);
  }
  e.left_ms = now;
  const u64 over = anon_ms > g.free_ms ? anon_ms - g.free_ms : 0;
  const u64 end = add(now, add(over, penalty_ms));
  if (end > e.until_ms) e.until_ms = end;
}

void door_logged_in(DoorGuard& g, u32 addr, u64 now) {
  if (is_first(g, addr)) {
    g.first.until_ms = 0;
    g.first.held_ms = 0;
    return;
  }
  const bool had = g.first_known;
  const DoorAddr old = g.first;
  DoorAddr rec{};
  if (DoorAddr* e = find(g, addr)) {
    rec = *e;
    *e = DoorAddr{};
  } else {  // an address kept from before a start, or one the table had no room for
    rec.used = true;
    rec.addr = addr;
  }
  rec.until_ms = 0;
  rec.asked_ms = 0;
  rec.held_ms = 0;
  g.first = rec;
  g.first_known = true;
  if (!had) return;
  // The address before it becomes one of the others, its bar and its place kept; with no
  // room (every entry on the door or waiting unused) it is forgotten, having proved the
  // password.
  if (DoorAddr* e = room(g, now)) *e = old;
}

u64 door_waiting_since(DoorGuard& g, u64 now) {
  lapse(g, now);
  u64 since = 0;
  auto consider = [&](const DoorAddr& e) {
    if (waits(e, now) && (since == 0 || e.asked_ms < since)) since = e.asked_ms;
  };
  if (g.first_known) consider(g.first);
  for (const DoorAddr& e : g.addrs)
    if (e.used) consider(e);
  return since;
}
