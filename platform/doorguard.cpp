// What the addresses did at a single-client door (doorguard.h).
#include "platform/doorguard.h"

namespace {

bool forgotten(const DoorAddr& e, u64 now) {
  return e.on == 0 && now >= e.until_ms && now >= e.left_ms && now - e.left_ms >= DOOR_FORGET_MS;
}

void forget_old(DoorGuard& g, u64 now) {
  for (DoorAddr& e : g.addrs)
    if (e.used && forgotten(e, now)) e = DoorAddr{};
  if (forgotten(g.rest, now)) g.rest = DoorAddr{};
}

DoorAddr* find(DoorGuard& g, u32 addr) {
  for (DoorAddr& e : g.addrs)
    if (e.used && e.addr == addr) return &e;
  return nullptr;
}

// The entry that keeps an address's record: its own, else the rest's.
DoorAddr& entry(DoorGuard& g, u32 addr) {
  DoorAddr* e = find(g, addr);
  return e != nullptr ? *e : g.rest;
}

u64 held(const DoorGuard& g, u32 addr) {
  for (const DoorAddr& e : g.addrs)
    if (e.used && e.addr == addr) return e.held_ms;
  return g.rest.held_ms;
}

// A new address's own entry: a free one, else the one that remembers least of those that
// neither hold the door nor are barred (what it loses is little); null when none may go.
DoorAddr* make_room(DoorGuard& g, u64 now) {
  DoorAddr* best = nullptr;
  for (DoorAddr& e : g.addrs) {
    if (!e.used) return &e;
    if (e.on > 0 || now < e.until_ms) continue;
    if (best == nullptr || e.held_ms < best->held_ms || (e.held_ms == best->held_ms && e.left_ms < best->left_ms))
      best = &e;
  }
  return best;
}

}  // namespace

void door_init(DoorGuard& g, u64 share_ms, u64 free_ms) {
  g = DoorGuard{};
  g.share_ms = share_ms;
  g.free_ms = free_ms;
}

DoorVerdict door_admit(DoorGuard& g, u32 addr, const DoorHolder& holder, u64 now) {
  forget_old(g, now);
  DoorAddr* e = find(g, addr);
  const DoorAddr& mine = e != nullptr ? *e : g.rest;
  // An address not in the table is judged by the rest's record only when it would share it.
  const bool shares = e == nullptr && make_room(g, now) == nullptr;
  if ((e != nullptr || shares) && now < mine.until_ms) return DOOR_REFUSE;
  DoorVerdict v = DOOR_SERVE;
  if (holder.present) {
    if (holder.kept || holder.addr == addr) return DOOR_REFUSE;
    const u64 own = e != nullptr || shares ? mine.held_ms : 0;
    if (held(g, holder.addr) + holder.anon_ms < g.share_ms + own) return DOOR_REFUSE;
    v = DOOR_TAKE_OVER;
  }
  if (e == nullptr) {
    e = make_room(g, now);
    if (e == nullptr) {
      e = &g.rest;
    } else {
      *e = DoorAddr{};
      e->used = true;
      e->addr = addr;
      e->left_ms = now;
    }
  }
  if (e->on < UINT8_MAX) ++e->on;
  return v;
}

void door_left(DoorGuard& g, u32 addr, u64 anon_ms, u64 penalty_ms, u64 now) {
  DoorAddr& e = entry(g, addr);
  if (e.on > 0) --e.on;
  e.held_ms = e.held_ms + anon_ms < e.held_ms ? UINT64_MAX : e.held_ms + anon_ms;
  const u64 bar = (anon_ms > g.free_ms ? anon_ms - g.free_ms : 0) + penalty_ms;
  if (now + bar > e.until_ms) e.until_ms = now + bar;
  e.left_ms = now;
}

void door_logged_in(DoorGuard& g, u32 addr) {
  DoorAddr* e = find(g, addr);  // the rest's record is others' too: it stays
  if (e == nullptr) return;
  e->held_ms = 0;
  e->until_ms = 0;
}

bool door_open_to_others(const DoorGuard& g, const DoorHolder& holder) {
  return holder.present && !holder.kept && held(g, holder.addr) + holder.anon_ms >= g.share_ms;
}
