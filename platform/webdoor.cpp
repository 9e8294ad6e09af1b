// The web server's door (webdoor.h).
#include "platform/webdoor.h"

#include <algorithm>

namespace {

// ---- slot time and asks per address ------------------------------------------------------

bool addr_forgotten(const WebAddr& e, u64 now) { return e.on == 0 && now >= e.last_ms && now - e.last_ms >= WEBDOOR_FORGET_MS; }

// Which of an address's claims a request's waiting is: a login post's or page request's,
// or any other's.
int claim_kind(u8 ask) { return ask == WEB_ASK_LOGIN || ask == WEB_ASK_PAGE ? 0 : 1; }

// The time addr's waiting began for requests that asked `ask`, while its claim stands; 0
// none.
u64 claim_of(const WebAddr& e, u8 ask, u64 now) {
  const u64 came = e.came_ms[claim_kind(ask)];
  return came != 0 && (now < e.seen_ms || now - e.seen_ms < WEBDOOR_CLAIM_MS) ? came : 0;
}
bool claims(const WebAddr& e, u64 now) { return claim_of(e, WEB_ASK_PAGE, now) != 0 || claim_of(e, WEB_ASK_REQUEST, now) != 0; }

// The entry of addr, made when it has none: a free or forgotten one, else the one that
// remembers least of those whose clients hold no slot (slot time, then asks, then the
// oldest). Null only when every entry's address holds a slot, which three slots never make.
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
    // An address that waits for room keeps its place in line before anything else.
    const bool waits = claims(e, now), best_waits = best != nullptr && claims(*best, now);
    if (best == nullptr || (!waits && best_waits) ||
        (waits == best_waits &&
         (e.held_ms < best->held_ms ||
          (e.held_ms == best->held_ms && (e.asks < best->asks || (e.asks == best->asks && e.last_ms < best->last_ms))))))
      best = &e;
  }
  if (best != nullptr) *best = WebAddr{true, 0, addr, 0, now, 0, {0, 0}, 0};
  return best;
}

// The entries of many addresses at once (sorted, no two alike), null for one the door does
// not remember: one walk of the table, each entry looked up among them by halves, where a
// lookup for each would walk the table for each.
void addr_find_all(const WebDoor& d, u64 now, const u32* sorted, int n, const WebAddr** out) {
  for (int i = 0; i < n; ++i) out[i] = nullptr;
  for (const WebAddr& e : d.addrs) {
    if (!e.used || addr_forgotten(e, now)) continue;
    const u32* p = std::lower_bound(sorted, sorted + n, e.addr);
    if (p != sorted + n && *p == e.addr) out[p - sorted] = &e;
  }
}

// The sorted addresses, no two alike, of n connections (at most WEBDOOR_WAITING + 1), and
// for each connection the index of its address among them.
int unique_addrs(const u32* addrs, int n, u32* sorted, int* index) {
  for (int i = 0; i < n; ++i) sorted[i] = addrs[i];
  std::sort(sorted, sorted + n);
  const int u = static_cast<int>(std::unique(sorted, sorted + n) - sorted);
  for (int i = 0; i < n; ++i) index[i] = static_cast<int>(std::lower_bound(sorted, sorted + u, addrs[i]) - sorted);
  return u;
}

// ---- login pace ------------------------------------------------------------------------------

bool is_last(const WebDoor& d, u32 addr) { return addr != 0 && addr == d.pace_last.addr; }

bool pace_forgotten(const WebPace& p, u64 now) {
  return (p.refusals != 0 || p.tries != 0) && now - p.last_ms > WEBDOOR_LOGIN_PACE_FORGET_MS;
}

// The entry of addr as it stands: the last login's own, its entry in the table, or the
// shared one while the table is full without it; null when it has none and the table has
// room (an address the pace does not know: no tries, nothing to wait for).
const WebPace* pace_find(const WebDoor& d, u32 addr, u64 now) {
  if (addr == 0) return &d.pace_rest;  // an address that cannot be told
  if (is_last(d, addr)) return &d.pace_last;
  bool room = false;
  for (const WebPace& p : d.pace) {
    if (p.addr == addr && !pace_forgotten(p, now)) return &p;
    room = room || p.addr == 0 || pace_forgotten(p, now);
  }
  return room || pace_forgotten(d.pace_rest, now) ? nullptr : &d.pace_rest;
}

// The entry that paces addr's logins, made when it has none (a free or forgotten entry,
// else the shared one).
WebPace& pace_entry(WebDoor& d, u32 addr, u64 now) {
  if (pace_forgotten(d.pace_rest, now)) d.pace_rest = WebPace{};
  if (addr == 0) return d.pace_rest;
  if (is_last(d, addr)) {
    if (pace_forgotten(d.pace_last, now)) d.pace_last = WebPace{addr, 0, 0, 0, 0};
    return d.pace_last;
  }
  WebPace* free_entry = nullptr;
  for (WebPace& p : d.pace) {
    if (p.addr != 0 && pace_forgotten(p, now)) p = WebPace{};
    if (p.addr == addr) return p;
    if (p.addr == 0 && free_entry == nullptr) free_entry = &p;
  }
  if (free_entry == nullptr) return d.pace_rest;
  *free_entry = WebPace{addr, 0, 0, 0, 0};
  return *free_entry;
}

// The pace entries of many addresses at once (sorted, no two alike), as pace_find gives
// each: one walk of the table.
void pace_find_all(const WebDoor& d, u64 now, const u32* sorted, int n, const WebPace** out) {
  bool room = false;
  for (int i = 0; i < n; ++i) out[i] = nullptr;
  for (const WebPace& p : d.pace) {
    const bool gone = p.addr == 0 || pace_forgotten(p, now);
    room = room || gone;
    if (gone) continue;
    const u32* q = std::lower_bound(sorted, sorted + n, p.addr);
    if (q != sorted + n && *q == p.addr) out[q - sorted] = &p;
  }
  // Without an entry of its own: the shared one while the table is full, else none.
  const WebPace* rest = room || pace_forgotten(d.pace_rest, now) ? nullptr : &d.pace_rest;
  for (int i = 0; i < n; ++i) {
    if (sorted[i] == 0) out[i] = &d.pace_rest;  // an address that cannot be told
    else if (is_last(d, sorted[i])) out[i] = &d.pace_last;
    else if (out[i] == nullptr) out[i] = rest;
  }
}

// Milliseconds until the pace of all has room for one more refusal.
u64 all_wait(const WebDoor& d, u64 now) {
  const u64 burst = u64{WEBDOOR_LOGIN_PACE_BURST - 1} * WEBDOOR_LOGIN_PACE_ALL_MS;
  const u64 from = d.pace_all_ms > burst ? d.pace_all_ms - burst : 0;
  return from > now ? from - now : 0;
}

bool granted(const WebDoor& d, u64 now) { return d.grant_addr != 0 && now < d.grant_until_ms; }

// ---- turns ----------------------------------------------------------------------------------

int slots_of(const WebView& v, u32 addr) {
  int n = 0;
  for (const WebConn& s : v.slots) n += s.used && s.addr == addr;
  return n;
}

// a came before b (accept order, across the counter's wrap).
bool earlier(u32 a, u32 b) { return a != b && b - a < 0x80000000u; }

// What a connection is for the turns and the shares.
enum class Kind { tech, short_answer, long_answer, none };

Kind kind_of(const WebDoor& d, const WebView& v, const WebConn& c) {
  if (webdoor_known(d, v, c.addr)) return Kind::tech;
  if (v.guarded && (c.ask == WEB_ASK_LOGIN || c.ask == WEB_ASK_PAGE)) return Kind::short_answer;
  if (c.ask >= WEB_ASK_REQUEST) return Kind::long_answer;
  return Kind::none;
}

bool aged(const WebView& v, const WebConn& w) {
  return w.ask >= WEB_ASK_REQUEST && v.now_ms >= w.since_ms && v.now_ms - w.since_ms >= WEBDOOR_AGED_MS;
}

// The order of waiting connections: lower goes first.
struct TurnKey {
  int tier;  // technician, the pick, (short answers while none has a slot: aged, younger), aged, younger, no request
  u64 a, b, c;
  u32 order;
};

bool before(const TurnKey& x, const TurnKey& y) {
  if (x.tier != y.tier) return x.tier < y.tier;
  if (x.a != y.a) return x.a < y.a;
  if (x.b != y.b) return x.b < y.b;
  if (x.c != y.c) return x.c < y.c;
  return earlier(x.order, y.order);
}

// What the slots hold, for the shares.
struct Holders {
  int short_answers = 0;
};

Holders holders(const WebDoor& d, const WebView& v) {
  Holders h;
  for (const WebConn& s : v.slots) h.short_answers += s.used && kind_of(d, v, s) == Kind::short_answer;
  return h;
}

bool is_pick(const WebDoor& d, const WebView& v, const WebConn& w) {
  return v.guarded && d.pick_addr != 0 && w.addr == d.pick_addr && w.order == d.pick_order && w.ask == WEB_ASK_LOGIN;
}

// Whether waiting connection w may take the slot of holder h now.
bool may_take(const WebDoor& d, const WebView& v, const WebConn& w, const Holders& hs, const WebConn& h) {
  const Kind wk = kind_of(d, v, w);
  const Kind hk = kind_of(d, v, h);
  if (hk == Kind::tech) return false;
  if (wk == Kind::long_answer && !aged(v, w)) return false;
  if (wk == Kind::none) return false;
  const u64 held = v.now_ms > h.since_ms ? v.now_ms - h.since_ms : 0;
  switch (h.ask) {
    case WEB_ASK_NOTHING:
      return true;
    case WEB_ASK_PART:
      return held >= WEBDOOR_PART_MS;
    case WEB_ASK_STATION:
      if (wk == Kind::tech) return true;  // it waits for the module, nobody serves it
      break;
    default:
      break;
  }
  if (held < WEBDOOR_TAKEOVER_MS) return false;
  switch (wk) {
    case Kind::tech:
      return true;
    case Kind::short_answer:
      // From a long answer only while no slot serves a short one: the long answers keep the
      // other two.
      return hk == Kind::short_answer || hs.short_answers == 0;
    default:
      return hk == Kind::long_answer;
  }
}

// The slot waiting connection w takes now (take: over its client), or -1.
int slot_for(const WebDoor& d, const WebView& v, const WebConn& w, const Holders& hs, bool* take) {
  for (int s = 0; s < static_cast<int>(v.slots.size()); ++s)
    if (!v.slots[static_cast<size_t>(s)].used) {
      *take = false;
      return s;
    }
  // One that has sent nothing first, then part of a request, then the one held longest.
  const auto weight = [](const WebConn& h) { return h.ask < WEB_ASK_REQUEST ? int{h.ask} : int{WEB_ASK_REQUEST}; };
  int best = -1;
  for (int s = 0; s < static_cast<int>(v.slots.size()); ++s) {
    const WebConn& h = v.slots[static_cast<size_t>(s)];
    if (!may_take(d, v, w, hs, h)) continue;
    if (best >= 0) {
      const WebConn& b = v.slots[static_cast<size_t>(best)];
      if (weight(h) > weight(b) || (weight(h) == weight(b) && h.since_ms >= b.since_ms)) continue;
    }
    best = s;
  }
  *take = best >= 0;
  return best;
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
  const int n = static_cast<int>(v.waiting.size());
  const Holders hs = holders(d, v);
  const bool pick_open = granted(d, v.now_ms) ? false : all_wait(d, v.now_ms) == 0;
  // Short answers go first while none has a slot (and one waits that may have one).
  bool short_waits = false;
  if (v.guarded && hs.short_answers == 0)
    for (const WebConn& w : v.waiting)
      short_waits = short_waits || (w.used && kind_of(d, v, w) == Kind::short_answer && !is_pick(d, v, w) &&
                                    slots_of(v, w.addr) < WEBDOOR_SLOTS_PER_ADDRESS);
  // The waiting connections that may have a turn, in their order.
  int idx[WEBDOOR_WAITING];
  TurnKey keys[WEBDOOR_WAITING];
  int m = 0;
  for (int i = 0; i < n && m < WEBDOOR_WAITING; ++i) {
    const WebConn& w = v.waiting[static_cast<size_t>(i)];
    if (!w.used || slots_of(v, w.addr) >= WEBDOOR_SLOTS_PER_ADDRESS) continue;
    const int r = webdoor_rank(d, v, w);
    const Kind k = kind_of(d, v, w);
    TurnKey key{};
    if (k == Kind::tech) {
      key = TurnKey{0, static_cast<u64>(r), 0, 0, w.order};
    } else if (is_pick(d, v, w)) {
      if (!pick_open) continue;  // it waits for the pace of all
      key = TurnKey{1, 0, 0, 0, w.order};
    } else if (k == Kind::none) {
      key = TurnKey{6, static_cast<u64>(r), static_cast<u64>(slots_of(v, w.addr)), 0, w.order};
    } else if (aged(v, w)) {
      // Each address's first before any address's second: its aged requests that came first.
      u64 ahead = 0;
      for (const WebConn& o : v.waiting)
        ahead += o.used && o.addr == w.addr && aged(v, o) && kind_of(d, v, o) != Kind::none && earlier(o.order, w.order);
      key = TurnKey{4, ahead, 0, 0, w.order};
    } else {
      key = TurnKey{5, static_cast<u64>(r), static_cast<u64>(slots_of(v, w.addr)), 0, w.order};
    }
    // Short answers first while none has a slot, in their own order.
    if (short_waits && k == Kind::short_answer) key.tier -= 2;
    idx[m] = i;
    keys[m] = key;
    ++m;
  }
  // The slot time, where it can decide (younger requests, no request).
  bool need = false;
  for (int j = 0; j < m; ++j) need = need || keys[j].tier >= 5 || keys[j].tier == 3;
  if (need) {
    u32 addrs[WEBDOOR_WAITING] = {}, sorted[WEBDOOR_WAITING];
    int at[WEBDOOR_WAITING];
    const WebAddr* found[WEBDOOR_WAITING];
    for (int j = 0; j < m; ++j) addrs[j] = v.waiting[static_cast<size_t>(idx[j])].addr;
    const int u = unique_addrs(addrs, m, sorted, at);
    addr_find_all(d, v.now_ms, sorted, u, found);
    for (int j = 0; j < m; ++j)
      if ((keys[j].tier >= 5 || keys[j].tier == 3) && found[at[j]] != nullptr) keys[j].c = found[at[j]]->held_ms / WEBDOOR_HELD_STEP_MS;
  }
  int order[WEBDOOR_WAITING];
  for (int j = 0; j < m; ++j) order[j] = j;
  std::sort(order, order + m, [&](int a, int b) { return before(keys[a], keys[b]); });
  // The first that may have a slot now: a free one goes to the first, a taken one to the
  // first that may take it (those before it may not take any).
  for (int j = 0; j < m; ++j) {
    const WebConn& w = v.waiting[static_cast<size_t>(idx[order[j]])];
    bool take = false;
    const int s = slot_for(d, v, w, hs, &take);
    if (s >= 0) return WebTurn{idx[order[j]], s, take};
  }
  return WebTurn{-1, -1, false};
}

int webdoor_make_room(const WebDoor& d, const WebView& v, const WebConn& newcomer) {
  // The table holds WEBDOOR_WAITING: a longer view is not the server's.
  const int n = std::min(static_cast<int>(v.waiting.size()), WEBDOOR_WAITING);
  const auto conn = [&](int i) -> const WebConn& { return i < 0 ? newcomer : v.waiting[static_cast<size_t>(i)]; };
  const auto candidate = [&](int i) { return (i < 0 || conn(i).used) && !webdoor_known(d, v, conn(i).addr); };
  const auto age = [&](int i) { return newcomer.order - conn(i).order; };  // the newcomer 0
  // What has sent no whole request goes before any whole request: of an address that has
  // had more connections taken in first (so that an address that keeps connecting silent
  // takes no browser's moment for its first bytes), then the one that has had longest to
  // send it (the newcomer last: the server gives it a moment for its first bytes before it
  // asks, http.h).
  {
    int silent[WEBDOOR_WAITING + 1], m = 0;
    u32 addrs[WEBDOOR_WAITING + 1], sorted[WEBDOOR_WAITING + 1];
    int at[WEBDOOR_WAITING + 1];
    const WebAddr* found[WEBDOOR_WAITING + 1];
    for (int i = -1; i < n; ++i)
      if (candidate(i) && webdoor_rank(d, v, conn(i)) >= 5) {
        silent[m] = i;
        addrs[m++] = conn(i).addr;
      }
    if (m > 0) {
      const int u = unique_addrs(addrs, m, sorted, at);
      addr_find_all(d, v.now_ms, sorted, u, found);
      const auto asks = [&](int j) { return found[at[j]] != nullptr ? found[at[j]]->asks : 0; };
      int best = 0;
      for (int j = 1; j < m; ++j)
        if (asks(j) > asks(best) || (asks(j) == asks(best) && age(silent[j]) > age(silent[best]))) best = j;
      return silent[best];
    }
  }
  // Whole requests. Each connection's kind, its address and what the door remembers of
  // it, how many its address has waiting (the newcomer counted), its place among them,
  // and when its address came.
  int victim = -2;
  Kind kinds[WEBDOOR_WAITING + 1];
  u32 addrs[WEBDOOR_WAITING + 1] = {}, sorted[WEBDOOR_WAITING + 1];
  int at[WEBDOOR_WAITING + 1], per_addr[WEBDOOR_WAITING + 1] = {};
  const WebAddr* found[WEBDOOR_WAITING + 1];
  for (int i = -1; i < n; ++i) {
    kinds[i + 1] = kind_of(d, v, conn(i));
    addrs[i + 1] = conn(i).addr;
  }
  const int u = unique_addrs(addrs, n + 1, sorted, at);
  addr_find_all(d, v.now_ms, sorted, u, found);
  // Each request's place among its address's: the best rank first (a login post, then a
  // page request, then any other), then the one that came first (the newcomer is its
  // address's newest), so that a browser's page is its first whatever of its style sheets
  // and images came before it.
  int ranks[WEBDOOR_WAITING + 1];
  for (int i = -1; i < n; ++i) ranks[i + 1] = webdoor_rank(d, v, conn(i));
  const auto rank = [&](int i) { return ranks[i + 1]; };
  int place[WEBDOOR_WAITING + 1] = {}, order[WEBDOOR_WAITING + 1], m = 0;
  for (int i = -1; i < n; ++i)
    if (candidate(i)) order[m++] = i;
  std::sort(order, order + m, [&](int a, int b) {
    if (at[a + 1] != at[b + 1]) return at[a + 1] < at[b + 1];
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return age(a) > age(b);
  });
  for (int k = 0; k < m; ++k) {
    const int i = order[k];
    const bool same = k > 0 && at[order[k - 1] + 1] == at[i + 1];
    place[i + 1] = same ? place[order[k - 1] + 1] + 1 : 0;
    ++per_addr[at[i + 1]];
  }
  const auto share = [&](int i) { return place[i + 1] < WEBDOOR_SHARE; };
  const auto came = [&](int i) {
    const u64 since = i < 0 ? v.now_ms : conn(i).since_ms;
    const u64 claim = found[at[i + 1]] != nullptr ? claim_of(*found[at[i + 1]], conn(i).ask, v.now_ms) : 0;
    return claim != 0 && claim < since ? claim : since;
  };
  // A login post's tries (posts of its address answered refused): the pace looks at the
  // fewest first, and answers the others unread meanwhile.
  const WebPace* paces[WEBDOOR_WAITING + 1];
  if (v.guarded) pace_find_all(d, v.now_ms, sorted, u, paces);
  const auto tries = [&](int i) -> u32 {
    if (!v.guarded || conn(i).ask != WEB_ASK_LOGIN || paces[at[i + 1]] == nullptr) return 0;
    return paces[at[i + 1]]->tries;
  };
  // Short answers and long ones each have half the table before they give for the other.
  int of_kind[4] = {0, 0, 0, 0};
  for (int i = -1; i < n; ++i)
    if (candidate(i)) ++of_kind[static_cast<int>(kinds[i + 1])];
  const auto over = [&](int i) {
    const Kind k = kinds[i + 1];
    return (k == Kind::short_answer || k == Kind::long_answer) && of_kind[static_cast<int>(k)] > WEBDOOR_WAITING / 2;
  };
  // Whether a should go before b: a kind past its half; then a login post of the address
  // with more tries; then what is beyond its address's share (of the address with most
  // waiting, the worse rank, the newer); then of the shares, the worse rank, the one whose
  // address came later, its address's later one, the newer.
  const auto worse = [&](int a, int b) {
    if (over(a) != over(b)) return over(a);
    if (tries(a) != tries(b)) return tries(a) > tries(b);
    if (share(a) != share(b)) return !share(a);
    if (!share(a)) {
      if (per_addr[at[a + 1]] != per_addr[at[b + 1]]) return per_addr[at[a + 1]] > per_addr[at[b + 1]];
      if (rank(a) != rank(b)) return rank(a) > rank(b);
    } else if (rank(a) != rank(b)) {
      return rank(a) > rank(b);  // a page request before a login post, that lets a browser in
    } else if (came(a) != came(b)) {
      return came(a) > came(b);
    } else if (place[a + 1] != place[b + 1]) {
      return place[a + 1] > place[b + 1];
    }
    return age(a) < age(b);
  };
  for (int i = -1; i < n; ++i)
    if (candidate(i) && (victim == -2 || worse(i, victim))) victim = i;
  // Every connection is the technician's: the newcomer goes.
  return victim == -2 ? -1 : victim;
}

int webdoor_aside(const WebDoor& d, std::span<const WebConn> aside, const WebConn& newcomer, u64 now) {
  u32 addrs[WEBDOOR_WAITING + 1] = {}, sorted[WEBDOOR_WAITING + 1];
  int at[WEBDOOR_WAITING + 1];
  const WebAddr* found[WEBDOOR_WAITING + 1];
  const int n = std::min(static_cast<int>(aside.size()), WEBDOOR_WAITING);
  addrs[0] = newcomer.addr;
  for (int i = 0; i < n; ++i) addrs[i + 1] = aside[static_cast<size_t>(i)].addr;
  const int u = unique_addrs(addrs, n + 1, sorted, at);
  addr_find_all(d, now, sorted, u, found);
  const auto asks = [&](int i) { return found[at[i + 1]] != nullptr ? found[at[i + 1]]->asks : 0; };
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const WebConn& c = aside[static_cast<size_t>(i)];
    if (!c.used || asks(i) <= asks(-1)) continue;
    if (best < 0 || asks(i) > asks(best) || (asks(i) == asks(best) && c.since_ms < aside[static_cast<size_t>(best)].since_ms))
      best = i;
  }
  return best;
}

void webdoor_pace(WebDoor& d, const WebView& v) {
  const u64 now = v.now_ms;
  if (d.grant_addr != 0 && !granted(d, now)) d.grant_addr = 0;  // its post did not come
  d.pick_addr = 0;
  d.pick_order = 0;
  if (!v.guarded || d.grant_addr != 0) return;
  // The waiting login posts and their addresses' entries, found in one walk of the table.
  int posts[WEBDOOR_WAITING];
  u32 addrs[WEBDOOR_WAITING] = {}, sorted[WEBDOOR_WAITING];
  int at[WEBDOOR_WAITING];
  int m = 0;
  for (int i = 0; i < static_cast<int>(v.waiting.size()) && m < WEBDOOR_WAITING; ++i) {
    const WebConn& w = v.waiting[static_cast<size_t>(i)];
    if (!w.used || w.ask != WEB_ASK_LOGIN || webdoor_known(d, v, w.addr)) continue;
    posts[m] = i;
    addrs[m++] = w.addr;
  }
  if (m == 0) return;
  const int u = unique_addrs(addrs, m, sorted, at);
  const WebPace* found[WEBDOOR_WAITING];
  pace_find_all(d, now, sorted, u, found);
  u32 best_tries = 0;
  for (int j = 0; j < m; ++j) {
    const WebConn& w = v.waiting[static_cast<size_t>(posts[j])];
    const WebPace* p = found[at[j]];
    if (p != nullptr && p->open_ms > now) continue;  // its own pace has no room
    const u32 tries = p != nullptr ? p->tries : 0;
    if (d.pick_addr == 0 || tries < best_tries || (tries == best_tries && earlier(w.order, d.pick_order))) {
      d.pick_addr = w.addr;
      d.pick_order = w.order;
      best_tries = tries;
    }
  }
}

void webdoor_asked(WebDoor& d, u32 addr, u64 now) {
  if (addr == 0) return;
  WebAddr* e = addr_entry(d, addr, now);
  if (e == nullptr) return;
  if (e->asks < UINT32_MAX) ++e->asks;
  e->last_ms = now;
  if (claims(*e, now)) e->seen_ms = now;
}

void webdoor_room_lost(WebDoor& d, u32 addr, u8 ask, u64 since, u64 now) {
  if (addr == 0) return;
  WebAddr* e = addr_entry(d, addr, now);
  if (e == nullptr) return;
  // A claim that has lapsed is gone with its kind's.
  for (const u8 a : {u8{WEB_ASK_PAGE}, u8{WEB_ASK_REQUEST}})
    if (claim_of(*e, a, now) == 0) e->came_ms[claim_kind(a)] = 0;
  u64& came = e->came_ms[claim_kind(ask)];
  came = came != 0 && came < since ? came : since;
  e->seen_ms = now;
}

void webdoor_gone(WebDoor& d, u32 addr, u8 ask, u64 now) {
  if (ask < WEB_ASK_REQUEST) return;
  for (WebAddr& e : d.addrs)
    if (e.used && e.addr == addr && !addr_forgotten(e, now)) e.came_ms[claim_kind(ask)] = 0;
}

void webdoor_took(WebDoor& d, u32 addr, u32 order, u8 ask, u64 now) {
  if (addr == 0) return;
  if (ask == WEB_ASK_LOGIN && addr == d.pick_addr && order == d.pick_order) {
    // Its post is the one looked at, when it comes within a step; another post of its
    // address that takes a slot meanwhile is not the pick.
    d.grant_addr = addr;
    d.grant_order = order;
    d.grant_until_ms = now + WEBDOOR_TAKEOVER_MS;
    d.pick_addr = 0;
  }
  WebAddr* e = addr_entry(d, addr, now);
  if (e == nullptr) return;
  if (e->on < UINT8_MAX) ++e->on;
  if (ask >= WEB_ASK_REQUEST) e->came_ms[claim_kind(ask)] = 0;  // its turn: that waiting is over
}

void webdoor_left(WebDoor& d, u32 addr, u32 order, u64 held_ms, u64 now) {
  if (addr == 0) return;
  if (d.grant_addr == addr && d.grant_order == order) {
    // The pick's slot closed before its post was looked at: that counts as a try, so that
    // it is not the pick again and again.
    d.grant_addr = 0;
    webdoor_login_unlooked(d, addr, now);
  }
  WebAddr* e = addr_entry(d, addr, now);
  if (e == nullptr) return;
  if (e->on > 0) --e->on;
  e->held_ms = e->held_ms + held_ms < e->held_ms ? UINT64_MAX : e->held_ms + held_ms;
  e->last_ms = now;
}

u64 webdoor_login_wait(WebDoor& d, u32 addr, u32 order, u64 now) {
  const WebPace* p = pace_find(d, addr, now);
  const u64 left = p != nullptr && p->open_ms > now ? p->open_ms - now : 0;
  if (is_last(d, addr)) return left;
  if (d.grant_addr == addr && d.grant_order == order) {
    // The pick's post is answered now, looked at or not: its grant is spent, so that its
    // slot's end is no second try.
    const bool in_time = granted(d, now);
    d.grant_addr = 0;
    if (in_time) return std::max(left, all_wait(d, now));
  }
  // The pace of all is kept for the post it looks at next, and for that post only.
  if (granted(d, now)) return std::max<u64>(left, d.grant_until_ms - now);
  if (d.pick_addr != 0 && (d.pick_addr != addr || d.pick_order != order)) return std::max<u64>(left, 1);
  return std::max(left, all_wait(d, now));
}

void webdoor_login_refused(WebDoor& d, u32 addr, u64 now) {
  WebPace& p = pace_entry(d, addr, now);
  if (p.refusals < 31) ++p.refusals;
  if (p.tries < UINT32_MAX) ++p.tries;
  const u64 doubled = WEBDOOR_LOGIN_PACE_FIRST_MS << (p.refusals - 1);
  p.last_ms = now;
  p.open_ms = now + (doubled < WEBDOOR_LOGIN_PACE_MAX_MS ? doubled : WEBDOOR_LOGIN_PACE_MAX_MS);
  if (!is_last(d, addr)) d.pace_all_ms = (d.pace_all_ms > now ? d.pace_all_ms : now) + WEBDOOR_LOGIN_PACE_ALL_MS;
}

void webdoor_login_unlooked(WebDoor& d, u32 addr, u64 now) {
  WebPace& p = pace_entry(d, addr, now);
  if (p.tries < UINT32_MAX) ++p.tries;
  p.last_ms = now;
}

void webdoor_login_passed(WebDoor& d, u32 addr) {
  for (WebPace& p : d.pace)
    if (p.addr == addr) p = WebPace{};
  webdoor_set_last_login(d, addr);
  for (WebAddr& e : d.addrs)
    if (e.used && e.addr == addr) {
      e.held_ms = 0;
      e.asks = 0;
    }
}

u32 webdoor_last_login(const WebDoor& d) { return d.pace_last.addr; }

void webdoor_set_last_login(WebDoor& d, u32 addr) { d.pace_last = WebPace{addr, 0, 0, 0, 0}; }
