// The web server's door (webdoor.h).
#include "platform/webdoor.h"

namespace {

// ---- slot time per address ----------------------------------------------------------------

bool addr_forgotten(const WebAddr& e, u64 now) { return e.on == 0 && now >= e.left_ms && now - e.left_ms >= WEBDOOR_FORGET_MS; }

const WebAddr* addr_find(const WebDoor& d, u32 addr, u64 now) {
  for (const WebAddr& e : d.addrs)
    if (e.used && e.addr == addr && !addr_forgotten(e, now)) return &e;
  return nullptr;
}

// The entry of addr, made when it has none: a free or forgotten one, else the one that
// remembers least of those whose clients hold no slot. Null only when every entry's
// address holds a slot, which three slots never make.
WebAddr* addr_entry(WebDoor& d, u32 addr, u64 now) {
  WebAddr* best = nullptr;
  for (WebAddr& e : d.addrs) {
    if (e.used && addr_forgotten(e, now)) e = WebAddr{};
    if (e.used && e.addr == addr) return &e;
  }
  for (WebAddr& e : d.addrs) {
    if (!e.used) {
      best = &e;
      break;
    }
    if (e.on > 0) continue;
    if (best == nullptr || e.held_ms < best->held_ms || (e.held_ms == best->held_ms && e.left_ms < best->left_ms)) best = &e;
  }
  if (best != nullptr) *best = WebAddr{true, 0, addr, 0, now};
  return best;
}

u64 held_steps(const WebDoor& d, u32 addr, u64 now) {
  const WebAddr* e = addr_find(d, addr, now);
  return e != nullptr ? e->held_ms / WEBDOOR_HELD_STEP_MS : 0;
}

// ---- turns ----------------------------------------------------------------------------------

int slots_of(const WebView& v, u32 addr) {
  int n = 0;
  for (const WebConn& s : v.slots) n += s.used && s.addr == addr;
  return n;
}

// a came before b (accept order, across the counter's wrap).
bool earlier(u32 a, u32 b) { return a != b && b - a < 0x80000000u; }

// The order of waiting connections: lower goes first.
struct TurnKey {
  int rank;
  int slots;    // the address's slots now (ranks 2-6)
  u64 held;     // its slot time in whole steps (ranks 2-6)
  u32 order;
};

TurnKey turn_key(const WebDoor& d, const WebView& v, const WebConn& w) {
  const int r = webdoor_rank(d, v, w);
  if (r < 2) return TurnKey{r, 0, 0, w.order};
  return TurnKey{r, slots_of(v, w.addr), held_steps(d, w.addr, v.now_ms), w.order};
}

bool before(const TurnKey& a, const TurnKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.slots != b.slots) return a.slots < b.slots;
  if (a.held != b.held) return a.held < b.held;
  return earlier(a.order, b.order);
}

// Whether a connection of rank r may take the slot of holder h now.
bool may_take(const WebDoor& d, const WebView& v, int r, const WebConn& h) {
  if (r > 3 || webdoor_known(d, v, h.addr)) return false;
  const u64 held = v.now_ms > h.since_ms ? v.now_ms - h.since_ms : 0;
  switch (h.ask) {
    case WEB_ASK_NOTHING:
      return true;
    case WEB_ASK_PART:
      return held >= WEBDOOR_PART_MS;
    default:
      return held >= WEBDOOR_TAKEOVER_MS;
  }
}

// ---- login pace ------------------------------------------------------------------------------

bool is_last(const WebDoor& d, u32 addr) { return addr != 0 && addr == d.pace_last.addr; }

bool pace_forgotten(const WebPace& p, u64 now) { return p.refusals != 0 && now - p.last_ms > WEBDOOR_LOGIN_PACE_FORGET_MS; }

// The entry that paces addr's logins: the last login's own, its entry in the table, or the
// shared one while the table is full without it. Without one, make takes a free entry for
// it; otherwise null (the address is not paced by itself).
WebPace* pace_of(WebDoor& d, u32 addr, u64 now, bool make) {
  if (pace_forgotten(d.pace_rest, now)) d.pace_rest = WebPace{};
  if (addr == 0) return &d.pace_rest;  // an address that cannot be told
  if (is_last(d, addr)) {
    if (pace_forgotten(d.pace_last, now)) d.pace_last = WebPace{addr, 0, 0, 0};
    return &d.pace_last;
  }
  WebPace* free_entry = nullptr;
  for (WebPace& p : d.pace) {
    if (p.addr != 0 && pace_forgotten(p, now)) p = WebPace{};
    if (p.addr == addr) return &p;
    if (p.addr == 0 && free_entry == nullptr) free_entry = &p;
  }
  if (free_entry == nullptr) return &d.pace_rest;
  if (!make) return nullptr;
  *free_entry = WebPace{addr, 0, 0, 0};
  return free_entry;
}

}  // namespace

void webdoor_init(WebDoor& d) { d = WebDoor{}; }

bool webdoor_known(const WebDoor& d, const WebView& v, u32 addr) {
  return v.guarded && addr != 0 && (addr == v.tech || addr == d.pace_last.addr);
}

int webdoor_rank(const WebDoor& d, const WebView& v, const WebConn& c) {
  const bool whole = c.ask >= WEB_ASK_REQUEST;
  if (webdoor_known(d, v, c.addr)) return whole ? 0 : 1;
  if (v.guarded && c.ask == WEB_ASK_LOGIN) return 2;
  if (v.guarded && c.ask == WEB_ASK_PAGE) return 3;
  if (whole) return 4;
  return c.ask == WEB_ASK_PART ? 5 : 6;
}

WebTurn webdoor_next(const WebDoor& d, const WebView& v) {
  // The best waiting connection of an address below its slots; those after it have no
  // more right to a slot than it has.
  int best = -1;
  TurnKey best_key{};
  for (int i = 0; i < static_cast<int>(v.waiting.size()); ++i) {
    const WebConn& w = v.waiting[static_cast<size_t>(i)];
    if (!w.used || slots_of(v, w.addr) >= WEBDOOR_SLOTS_PER_ADDRESS) continue;
    const TurnKey k = turn_key(d, v, w);
    if (best < 0 || before(k, best_key)) {
      best = i;
      best_key = k;
    }
  }
  if (best < 0) return WebTurn{-1, -1, false};
  for (int s = 0; s < static_cast<int>(v.slots.size()); ++s)
    if (!v.slots[static_cast<size_t>(s)].used) return WebTurn{best, s, false};
  // No slot free: one that has sent nothing first, then part of a request, then the one
  // served longest.
  int take = -1;
  for (int s = 0; s < static_cast<int>(v.slots.size()); ++s) {
    const WebConn& h = v.slots[static_cast<size_t>(s)];
    if (!may_take(d, v, best_key.rank, h)) continue;
    if (take >= 0) {
      const WebConn& t = v.slots[static_cast<size_t>(take)];
      const int ha = h.ask < WEB_ASK_REQUEST ? int{h.ask} : int{WEB_ASK_REQUEST};
      const int ta = t.ask < WEB_ASK_REQUEST ? int{t.ask} : int{WEB_ASK_REQUEST};
      if (ha > ta || (ha == ta && h.since_ms >= t.since_ms)) continue;
    }
    take = s;
  }
  if (take < 0) return WebTurn{-1, -1, false};
  return WebTurn{best, take, true};
}

int webdoor_make_room(const WebDoor& d, const WebView& v, const WebConn& newcomer) {
  const int n = static_cast<int>(v.waiting.size());
  const auto conn = [&](int i) -> const WebConn& { return i < 0 ? newcomer : v.waiting[static_cast<size_t>(i)]; };
  const auto candidate = [&](int i) { return (i < 0 || conn(i).used) && !webdoor_known(d, v, conn(i).addr); };
  const auto count = [&](u32 addr) {
    int c = newcomer.addr == addr;
    for (const WebConn& w : v.waiting) c += w.used && w.addr == addr;
    return c;
  };
  // Older is worse for what cannot be acted on yet, newer for what can.
  const auto age_worse = [&](int a, int b, int rank) {
    const u32 oa = newcomer.order - conn(a).order, ob = newcomer.order - conn(b).order;
    return rank >= 5 ? oa > ob : oa < ob;
  };
  // The address that gives: most connections waiting, then the worst rank, then age.
  int worst = -2, worst_count = 0, worst_rank = 0;
  for (int i = -1; i < n; ++i) {
    if (!candidate(i)) continue;
    const int c = count(conn(i).addr), r = webdoor_rank(d, v, conn(i));
    if (worst == -2 || c > worst_count || (c == worst_count && (r > worst_rank || (r == worst_rank && age_worse(i, worst, r))))) {
      worst = i;
      worst_count = c;
      worst_rank = r;
    }
  }
  if (worst == -2) return -1;  // every connection is the technician's: the newcomer goes
  // Within that address: its worst rank, the newcomer first, then by age.
  const u32 addr = conn(worst).addr;
  int rank = 0;
  for (int i = -1; i < n; ++i)
    if (candidate(i) && conn(i).addr == addr && webdoor_rank(d, v, conn(i)) > rank) rank = webdoor_rank(d, v, conn(i));
  if (newcomer.addr == addr && webdoor_rank(d, v, newcomer) == rank) return -1;
  int victim = -1;
  for (int i = 0; i < n; ++i) {
    if (!candidate(i) || conn(i).addr != addr || webdoor_rank(d, v, conn(i)) != rank) continue;
    if (victim < 0 || age_worse(i, victim, rank)) victim = i;
  }
  return victim;
}

void webdoor_took(WebDoor& d, u32 addr, u64 now) {
  if (addr == 0) return;
  WebAddr* e = addr_entry(d, addr, now);
  if (e != nullptr && e->on < UINT8_MAX) ++e->on;
}

void webdoor_left(WebDoor& d, u32 addr, u64 held_ms, u64 now) {
  if (addr == 0) return;
  WebAddr* e = addr_entry(d, addr, now);
  if (e == nullptr) return;
  if (e->on > 0) --e->on;
  e->held_ms = e->held_ms + held_ms < e->held_ms ? UINT64_MAX : e->held_ms + held_ms;
  e->left_ms = now;
}

u64 webdoor_login_wait(WebDoor& d, u32 addr, u64 now) {
  const WebPace* p = pace_of(d, addr, now, false);
  u64 left = p != nullptr && p->open_ms > now ? p->open_ms - now : 0;
  if (!is_last(d, addr)) {
    const u64 burst = u64{WEBDOOR_LOGIN_PACE_BURST - 1} * WEBDOOR_LOGIN_PACE_ALL_MS;
    const u64 from = d.pace_all_ms > burst ? d.pace_all_ms - burst : 0;
    if (from > now && from - now > left) left = from - now;
  }
  return left;
}

void webdoor_login_refused(WebDoor& d, u32 addr, u64 now) {
  WebPace* p = pace_of(d, addr, now, true);
  if (p->refusals < 31) ++p->refusals;
  const u64 doubled = WEBDOOR_LOGIN_PACE_FIRST_MS << (p->refusals - 1);
  p->last_ms = now;
  p->open_ms = now + (doubled < WEBDOOR_LOGIN_PACE_MAX_MS ? doubled : WEBDOOR_LOGIN_PACE_MAX_MS);
  if (!is_last(d, addr)) d.pace_all_ms = (d.pace_all_ms > now ? d.pace_all_ms : now) + WEBDOOR_LOGIN_PACE_ALL_MS;
}

void webdoor_login_passed(WebDoor& d, u32 addr) {
  for (WebPace& p : d.pace)
    if (p.addr == addr) p = WebPace{};
  d.pace_last = WebPace{addr, 0, 0, 0};
  for (WebAddr& e : d.addrs)
    if (e.used && e.addr == addr) e.held_ms = 0;
}

u32 webdoor_last_login(const WebDoor& d) { return d.pace_last.addr; }
