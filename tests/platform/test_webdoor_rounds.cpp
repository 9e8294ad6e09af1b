// Random rounds of neighbours against the web door, on a clock of the test's own: a model
// of the server's pass around the door (three slots, the waiting table and its bounds, the
// request step, the passes a request takes to read and its answer to send, the one station
// query the link keeps, the login pace as the post handler applies it), adversaries of
// every kind from up to several hundred addresses (more than any table holds, 254 among
// them), and honest clients of every kind, a browser's six connections at once among them.
// Each honest client's requests must be in a slot, its login looked at and the browser in,
// within the bounds platform/webdoor.h states, counted from its first ask; and an honest
// request is closed for room only where the door's rule lets it be (nothing in the table
// that has sent no whole request; not within its address's share while the table holds
// what is beyond its address's, or what came after it, of its kind's half), when the
// browser asks for it again at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/webdoor.h"
#include "tests/support/one_thread.h"

namespace {

constexpr u64 kPass = 20;
constexpr u64 kSec = 1000;
constexpr u64 kT0 = 1000 * kSec;
constexpr u64 kNever = UINT64_MAX;
constexpr u64 kStep = 5000;              // a request's step in its slot
constexpr u64 kStationWait = 3000;       // the link gives a query up
constexpr u64 kStationDeadline = 18000;  // a slot's wait for its station number
constexpr u64 kModuleAnswers = 100;      // the module's answer for a station it knows
// A browser opens up to six connections at once: its page, and its style sheet and images
// each on a connection of its own beside it.
constexpr int kBeside = 5;

// The bounds the door states (webdoor.h, the README).
constexpr u64 kTechBound = WEBDOOR_TAKEOVER_MS + 2 * kPass;  // a step and a pass
constexpr u64 kShortBound = 40 * kSec;                       // a short answer, whatever others do
constexpr u64 kWholeBound = WEBDOOR_WHOLE_WAITING_MS;        // any whole request
constexpr u64 kGuessShortBound = 10 * kSec;                  // the password page while others guess
constexpr u64 kGuessInBound = 30 * kSec;                     // a new address in, while others guess
constexpr u64 kRestartInBound = 11 * kSec;  // the last login's address after a start: two steps and their passes
constexpr u64 kInBound = 2 * kShortBound + kTechBound + 5 * kSec;  // a new address in, whatever others do

// What a connection asks for and what its answer is.
enum class Serve { nothing, login_wrong, login_right, page, fetch, station };

struct Conn {
  int client;
  u32 addr;
  u8 final_ask;      // what it has sent once whole_at has come
  u64 first_at;      // its first byte (part of a request) came then
  u64 whole_at;      // its request is whole then (kNever: never)
  int read_passes;   // passes its slot takes to read the request
  Serve serve;
  u64 serve_ms;      // a fetch's answer, at the client's pace
  u64 leave_at;      // the client closes it then
  u32 order = 0;
  u64 since = 0;     // accepted, then given its slot
  // In a slot:
  enum State { receiving, reading, station, sending } state = receiving;
  u8 door_ask = 0;
  int read_left = 0;
  u64 until = 0;     // sending until; station: its deadline
  u64 asked = 0;     // station: when it began to wait (its turn)
  bool queried = false;

  u8 ask(u64 now) const {
    if (now >= whole_at) return final_ask;
    return now >= first_at ? u8{WEB_ASK_PART} : u8{WEB_ASK_NOTHING};
  }
};

// An adversary's pattern: `addresses` addresses, `per` clients at each, each connecting
// again `gap_ms` after its last connection ended.
struct Pattern {
  Serve serve;
  u8 final_ask;
  int addresses, per;
  u64 gap_ms;
  u64 whole_after;  // kNever: never whole; 0: at once
  u64 first_after;  // its first byte (kNever: silent)
  u64 serve_ms;
  u64 leave_after;  // kNever: only the server closes it
  int read_passes;
  std::string name;
};

enum class Who { tech, restarted, browsers, open };

struct Client {
  bool honest = false;
  int pattern = -1;
  u32 addr = 0;
  bool has_conn = false;
  u64 next_at = 0;
  // Honest: the step of its script, when that step asked, and when the script began.
  int step = 0;
  u64 asked_at = 0;
  u64 first_asked = 0;  // ... and when it first asked for it (asked again after losing its room)
  bool again = false;
  u64 began = 0;
  bool side = false;  // the browser's style sheet or an image, beside its page
};

struct Round {
  std::mt19937& rng;
  Who who;
  std::vector<Pattern> patterns;
  bool guard_only;  // every adversary guesses: the tighter bounds hold

  WebDoor d{};
  std::vector<Conn> waiting;
  std::vector<Conn> slots = std::vector<Conn>(3);
  std::vector<bool> used = std::vector<bool>(3, false);
  std::vector<Client> clients;
  u32 accepted = 0;
  u32 logged_in = 0;
  u64 now = kT0;
  u64 query_until = 0;  // the station query that is out ends then ...
  bool query_out = false;
  u32 query_order = 0;  // ... for the connection that came in this order (closed since: nobody)
  int rotate = 0;       // where the clients' connection attempts are taken from this pass
  // What was seen.
  int bad = 0;
  std::string why;
  u64 longest[5] = {0, 0, 0, 0, 0};  // technician, short answer, whole request, in, beside the page
  int honest_tries = 0, honest_in = 0, room_refusals = 0;
  u32 next_browser = 0x0A0000C8u;

  Round(std::mt19937& r, Who w, std::vector<Pattern> p, bool g) : rng(r), who(w), patterns(std::move(p)), guard_only(g) {}

  bool guarded() const { return who != Who::open; }
  // The honest clients come last: the browser's connections beside its page, then the
  // browser (or the technician) itself.
  int first_side() const { return static_cast<int>(clients.size()) - 1 - kBeside; }
  void fail(const std::string& what) {
    if (bad++ == 0) why = what + " at " + std::to_string(now - kT0) + " ms";
  }
  void note(int which, u64 ms, u64 bound, const char* what) {
    longest[which] = std::max(longest[which], ms);
    if (ms > bound) fail(std::string(what) + " took " + std::to_string(ms) + " ms");
  }

  WebConn slot_view(int i) const {
    if (!used[i]) return WebConn{};
    const Conn& c = slots[i];
    u8 ask = c.door_ask >= WEB_ASK_REQUEST ? c.door_ask : u8{WEB_ASK_REQUEST};
    if (c.state == Conn::station) ask = WEB_ASK_STATION;
    if (c.door_ask < WEB_ASK_REQUEST && (c.state == Conn::receiving || c.state == Conn::reading))
      ask = now >= c.first_at ? u8{WEB_ASK_PART} : u8{WEB_ASK_NOTHING};
    return WebConn{true, c.addr, ask, 0, c.since};
  }
  WebView view(std::vector<WebConn>& w, std::vector<WebConn>& s) const {
    w.clear();
    s.clear();
    for (const Conn& c : waiting) w.push_back(WebConn{true, c.addr, c.ask(now), c.order, c.since});
    for (int i = 0; i < 3; ++i) s.push_back(slot_view(i));
    return WebView{w, s, guarded(), logged_in, now};
  }

  // When each address's waiting began, as the README states it: its first request in the
  // table taken in, or before, a connection of it that lost its room, while it comes again
  // within WEBDOOR_CLAIM_MS each time and until one of its requests of that kind (a login
  // post or page request, or another) has a slot; each kind apart.
  struct Claim {
    u64 came[2] = {0, 0};
    u64 seen = 0;
  };
  std::map<u32, Claim> claims;
  static int claim_kind(u8 ask) { return ask == WEB_ASK_LOGIN || ask == WEB_ASK_PAGE ? 0 : 1; }
  u64 claim(u32 addr, u8 ask) const {
    const auto it = claims.find(addr);
    if (it == claims.end() || now - it->second.seen >= WEBDOOR_CLAIM_MS) return 0;
    return it->second.came[claim_kind(ask)];
  }
  u64 came(const Conn& c, bool newcomer) const {
    const u64 since = newcomer ? now : c.since, k = claim(c.addr, c.ask(now));
    return k != 0 && k < since ? k : since;
  }
  void lost_room(const Conn& c, bool newcomer) {
    const u64 since = newcomer ? now : c.since;
    Claim& k = claims[c.addr];
    if (now - k.seen >= WEBDOOR_CLAIM_MS) k = Claim{};
    u64& came = k.came[claim_kind(c.ask(now))];
    came = came != 0 && came < since ? came : since;
    k.seen = now;
  }
  void claim_over(u32 addr, u8 ask) {
    if (ask < WEB_ASK_REQUEST) return;
    const auto it = claims.find(addr);
    if (it != claims.end()) it->second.came[claim_kind(ask)] = 0;
  }

  // The posts answered refused that the pace remembers of a login post's address (its
  // tries), 0 for any other request.
  u32 tries_of(const Conn& c) const {
    if (!guarded() || c.ask(now) != WEB_ASK_LOGIN) return 0;
    if (c.addr == webdoor_last_login(d)) return d.pace_last.tries;
    bool room = false;
    for (const WebPace& p : d.pace) {
      const bool forgotten = (p.refusals != 0 || p.tries != 0) && now - p.last_ms > WEBDOOR_LOGIN_PACE_FORGET_MS;
      if (p.addr == c.addr && !forgotten) return p.tries;
      room = room || p.addr == 0 || forgotten;
    }
    return room ? 0 : d.pace_rest.tries;
  }
  // The kind of a whole request for the shares of the table: 1 a short answer, 2 a long one.
  int kind(const Conn& c) const { return guarded() && (c.ask(now) == WEB_ASK_LOGIN || c.ask(now) == WEB_ASK_PAGE) ? 1 : 2; }
  // Whether the door's rule lets an honest whole request `gone` be closed for room to take
  // in `newcomer` (gone itself, or one of the table): nothing there has sent no whole
  // request (nor has the newcomer); nothing is of a kind past its half while gone's is not;
  // nothing of its kind's standing is a login post whose address has had more tries; and
  // when gone is within its address's share, nothing of the same standing is beyond its
  // address's share, of a worse rank, or of its rank and came after gone.
  bool room_allowed(const Conn& gone, const Conn& newcomer) const {
    std::vector<const Conn*> all;
    for (const Conn& c : waiting)
      if (!known(c.addr)) all.push_back(&c);
    all.push_back(&newcomer);
    int of_kind[3] = {0, 0, 0};
    for (const Conn* c : all) {
      if (c->ask(now) < WEB_ASK_REQUEST) return false;
      ++of_kind[kind(*c)];
    }
    const auto is_new = [&](const Conn& c) { return c.order == newcomer.order && c.client == newcomer.client; };
    // A request's place among its address's: its login post, then its page request, then
    // any, each the one that came first (the newcomer last); an address's share is its
    // first WEBDOOR_SHARE.
    const auto rank = [&](const Conn& c) {
      if (!guarded()) return 4;
      return c.ask(now) == WEB_ASK_LOGIN ? 2 : c.ask(now) == WEB_ASK_PAGE ? 3 : 4;
    };
    const auto place = [&](const Conn& c) {
      int ahead = 0;
      for (const Conn* o : all) {
        if (o == &c || o->addr != c.addr) continue;
        ahead += rank(*o) < rank(c) || (rank(*o) == rank(c) && (is_new(c) || (!is_new(*o) && o->order < c.order)));
      }
      return ahead;
    };
    const auto share = [&](const Conn& c) { return place(c) < WEBDOOR_SHARE; };
    const auto over = [&](const Conn& c) { return of_kind[kind(c)] > WEBDOOR_WAITING / 2; };
    const auto tries = [&](const Conn& c) { return tries_of(c); };
    for (const Conn* x : all) {
      if (is_new(*x) == is_new(gone) && x->order == gone.order) continue;
      if (over(*x) && !over(gone)) return false;
      if (over(*x) != over(gone)) continue;
      if (tries(*x) > tries(gone)) return false;
      if (tries(*x) < tries(gone) || !share(gone)) continue;
      if (!share(*x) || rank(*x) > rank(gone)) return false;
      if (rank(*x) == rank(gone) && came(*x, is_new(*x)) > came(gone, is_new(gone))) return false;
    }
    return true;
  }

  // The connection has ended, answered or not; its client goes on.
  void ended(const Conn& c, bool answered, bool for_room = false) {
    Client& k = clients[static_cast<size_t>(c.client)];
    k.has_conn = false;
    if (!k.honest) {
      const Pattern& p = patterns[static_cast<size_t>(k.pattern)];
      k.next_at = now + p.gap_ms + rng() % (p.gap_ms / 4 + kPass);
      return;
    }
    k.next_at = now;
    if (answered) return;
    // Closed for room where the rule lets it be (arrive() has checked): among addresses that
    // have asked no less, none of which waits with less than a whole request. The browser
    // asks again a second later.
    if (for_room) {
      ++room_refusals;
      k.next_at = now + kSec;
      k.again = true;
      return;
    }
    fail("an honest connection closed unanswered (step " + std::to_string(k.step) + ")");
  }
  void close_slot(int i, bool answered) {
    webdoor_left(d, slots[i].addr, slots[i].order, now - slots[i].since, now);
    used[i] = false;
    ended(slots[i], answered);
  }

  void arrive(Conn c) {
    c.order = accepted;
    c.since = now;
    std::vector<WebConn> w, s;
    bool refused = false;
    if (waiting.size() >= static_cast<size_t>(WEBDOOR_WAITING)) {
      const WebView v = view(w, s);
      const int victim = webdoor_make_room(d, v, WebConn{true, c.addr, c.ask(now), c.order, now});
      const Conn& loser = victim < 0 ? c : waiting[static_cast<size_t>(victim)];
      if (clients[static_cast<size_t>(loser.client)].honest && !room_allowed(loser, c))
        fail("an honest request closed for room while another waits without a whole request or of an address that asked more");
      if (victim < 0) {
        refused = true;
        lost_room(c, true);
        webdoor_room_lost(d, c.addr, c.ask(now), now, now);
      } else {
        const Conn gone = waiting[static_cast<size_t>(victim)];
        waiting.erase(waiting.begin() + victim);
        lost_room(gone, false);
        webdoor_room_lost(d, gone.addr, gone.ask(now), gone.since, now);
        ended(gone, false, true);
      }
    }
    webdoor_asked(d, c.addr, now);
    if (claim(c.addr, WEB_ASK_PAGE) != 0 || claim(c.addr, WEB_ASK_REQUEST) != 0) claims[c.addr].seen = now;
    if (refused) {
      ended(c, false, true);
      return;
    }
    ++accepted;
    waiting.push_back(c);
  }

  Conn make(int client, Serve serve, u8 ask, u64 whole_after, int read_passes) {
    Conn c{};
    c.client = client;
    c.addr = clients[static_cast<size_t>(client)].addr;
    c.final_ask = ask;
    c.first_at = now;
    c.whole_at = whole_after == kNever ? kNever : now + whole_after;
    c.read_passes = read_passes;
    c.serve = serve;
    c.leave_at = kNever;
    return c;
  }

  // Where the honest client's script is: a browser asks for the page (the password page),
  // logs in, and asks for the page again; after a start, the last login's address logs in
  // and asks for the page. With each page a browser asks for its style sheet and images at
  // once, each on a connection of its own (clients of their own at its address).
  int at(const Client& k) const { return who == Who::restarted ? 1 + k.step % 2 : k.step % 3; }

  void honest_next(int i) {
    Client& k = clients[static_cast<size_t>(i)];
    k.asked_at = now;
    if (!k.again) k.first_asked = now;
    k.again = false;
    k.has_conn = true;
    ++honest_tries;
    if (who == Who::tech) {
      // Pages, and now and then its own user greeting (a station the module answers).
      const bool greeting = k.step % 4 == 3;
      arrive(make(i, greeting ? Serve::station : Serve::page, greeting ? WEB_ASK_REQUEST : WEB_ASK_PAGE, 0, 2));
      return;
    }
    if (k.side) {
      arrive(make(i, Serve::fetch, WEB_ASK_REQUEST, 0, 2));
      return;
    }
    const int step = at(k);
    // A page: what it needs beside it is asked for at once (a side still asking goes on).
    if (who == Who::open || (who == Who::browsers && step != 1))
      for (int j = first_side(); j < i; ++j) {
        Client& side = clients[static_cast<size_t>(j)];
        if (side.has_conn) continue;
        side.addr = k.addr;
        side.next_at = now;
      }
    if (who == Who::open) {
      arrive(make(i, Serve::fetch, WEB_ASK_REQUEST, 0, 2));
      return;
    }
    arrive(make(i, step == 1 ? Serve::login_right : Serve::page, step == 1 ? WEB_ASK_LOGIN : WEB_ASK_PAGE, 0, step == 1 ? 3 : 2));
  }

  // The honest client's connection has its slot.
  void honest_slot(const Conn& c) {
    const Client& k = clients[static_cast<size_t>(c.client)];
    const u64 ms = now - k.first_asked;
    if (who == Who::tech || who == Who::restarted || (!k.side && who == Who::browsers && at(k) == 2)) {
      note(0, ms, kTechBound, "the technician's slot");
    } else if (who == Who::browsers && !k.side) {
      note(1, ms, guard_only ? kGuessShortBound : kShortBound, "a short answer's slot");
    } else {
      // Any other whole request: once taken in, within its bound; from its first ask, within
      // the bound of a request that waits, whatever the connections it lost on the way (a
      // browser's beyond its first, or one behind the first requests of addresses that came
      // before it).
      note(k.side ? 4 : 2, ms, kWholeBound, "a whole request's slot from its first ask");
      note(2, now - k.asked_at, guard_only ? kGuessShortBound : kWholeBound, "a whole request's slot once taken in");
      return;
    }
  }

  void answered(int i, const Conn& c) {
    Client& k = clients[static_cast<size_t>(c.client)];
    (void)i;
    if (who == Who::tech) {
      if (c.serve == Serve::station) note(0, now - k.asked_at, WEBDOOR_TAKEOVER_MS, "the technician's user greeting");
      ++k.step;
      k.next_at = now + 1000 + rng() % 2000;
      return;
    }
    if (k.side) {
      k.next_at = kNever;
      return;
    }
    if (who == Who::open) {
      k.next_at = now + 500 + rng() % 2000;
      return;
    }
    const int step = at(k);
    if (step == 1 && logged_in != k.addr) {
      k.next_at = now + kSec;  // refused unread: the technician posts again
      return;
    }
    if (step == 0) k.next_at = now + 3 * kSec + rng() % (3 * kSec);  // the password is typed
    if (step == 2) {
      if (logged_in != k.addr) fail("the page after a login was the password page");
      ++honest_in;
      note(3, now - k.began, who == Who::restarted ? kRestartInBound : (guard_only ? kGuessInBound : kInBound), "in");
      // The next try: a fresh address (or, after a start, the same one logged out).
      logged_in = 0;
      if (who == Who::browsers) k.addr = next_browser++;
      k.began = now + 2000 + rng() % 3000;
      k.next_at = k.began;
    }
    ++k.step;
  }

  // The slot's request is whole and read: what the server does with it.
  void process(int i) {
    Conn& c = slots[i];
    switch (c.serve) {
      case Serve::login_wrong:
      case Serve::login_right:
        if (!guarded()) break;
        if (webdoor_login_wait(d, c.addr, c.order, now) == 0) {
          if (c.serve == Serve::login_right) {
            webdoor_login_passed(d, c.addr);
            logged_in = c.addr;
          } else {
            webdoor_login_refused(d, c.addr, now);
          }
        } else {
          webdoor_login_unlooked(d, c.addr, now);
        }
        c.state = Conn::sending;
        c.until = now + 3 * kPass;
        return;
      case Serve::station:
        c.state = Conn::station;
        c.asked = now;
        c.until = now + kStationDeadline;
        c.queried = false;
        return;
      case Serve::fetch:
        c.state = Conn::sending;
        c.until = now + c.serve_ms;
        return;
      default:
        break;
    }
    c.state = Conn::sending;
    c.until = now + 2 * kPass;
  }

  bool known(u32 addr) const { return guarded() && addr != 0 && (addr == logged_in || addr == webdoor_last_login(d)); }

  // The one station query the link keeps: the technician's slot first, then in order. A
  // query stays out until its answer or its time, whatever became of its slot.
  void station_pass() {
    if (query_out && now >= query_until) {
      query_out = false;
      for (int i = 0; i < 3; ++i) {
        if (!used[i] || slots[i].order != query_order || slots[i].state != Conn::station) continue;
        slots[i].state = Conn::sending;
        slots[i].until = now + 2 * kPass;
        if (clients[static_cast<size_t>(slots[i].client)].honest) answered(i, slots[i]);
      }
    }
    if (query_out) return;
    int next = -1;
    for (int i = 0; i < 3; ++i) {
      if (!used[i] || slots[i].state != Conn::station || slots[i].queried) continue;
      if (next < 0 || (known(slots[i].addr) && !known(slots[next].addr)) ||
          (known(slots[i].addr) == known(slots[next].addr) && slots[i].asked < slots[next].asked))
        next = i;
    }
    if (next < 0) return;
    slots[next].queried = true;
    query_out = true;
    query_order = slots[next].order;
    query_until = now + (known(slots[next].addr) ? kModuleAnswers : kStationWait);
  }

  void pass() {
    // The clients: what leaves, what waits too long.
    std::vector<Conn> gone;
    std::erase_if(waiting, [&](const Conn& c) {
      const u64 limit = c.ask(now) >= WEB_ASK_REQUEST ? WEBDOOR_WHOLE_WAITING_MS : WEBDOOR_WAITING_MS;
      const bool out = now >= c.leave_at || now - c.since > limit;
      if (out) gone.push_back(c);
      return out;
    });
    for (const Conn& c : gone) {
      webdoor_gone(d, c.addr, c.ask(now), now);
      claim_over(c.addr, c.ask(now));
      ended(c, false);
    }
    station_pass();
    for (int i = 0; i < 3; ++i) {
      if (!used[i]) continue;
      Conn& c = slots[i];
      if (now >= c.leave_at) {
        close_slot(i, false);
        continue;
      }
      if (c.state == Conn::receiving && now >= c.whole_at) {
        c.state = Conn::reading;
        c.read_left = c.read_passes;
      }
      if (c.state == Conn::reading && --c.read_left <= 0) process(i);
      if (c.state == Conn::receiving && now - c.since > kStep) {
        close_slot(i, false);
      } else if (c.state == Conn::station && now >= c.until) {
        close_slot(i, false);
      } else if (c.state == Conn::sending && now >= c.until) {
        const bool honest = clients[static_cast<size_t>(c.client)].honest;
        const Conn done = c;
        close_slot(i, true);
        if (honest && done.serve != Serve::station) answered(i, done);
      }
    }
    // New connections: at most 8 a pass, as the server takes them.
    int taken = 0;
    const int count = static_cast<int>(clients.size());
    for (int j = 0; j < count && taken < 8; ++j) {
      const int k = (rotate + j) % count;
      Client& c = clients[static_cast<size_t>(k)];
      if (c.has_conn || now < c.next_at) continue;
      if (c.honest) {
        if (c.step == 0 && c.began == 0 && !c.side) c.began = now;
        honest_next(k);
        ++taken;
        continue;
      }
      const Pattern& p = patterns[static_cast<size_t>(c.pattern)];
      Conn n = make(k, p.serve, p.final_ask, p.whole_after, p.read_passes);
      n.first_at = p.first_after == kNever ? kNever : now + p.first_after;
      n.serve_ms = p.serve_ms;
      n.leave_at = p.leave_after == kNever ? kNever : now + p.leave_after;
      c.has_conn = true;
      arrive(n);
      ++taken;
    }
    rotate = (rotate + 8) % count;
    // Turns.
    {
      std::vector<WebConn> w, s;
      webdoor_pace(d, view(w, s));
    }
    for (int turns = 0; turns < WEBDOOR_WAITING; ++turns) {
      std::vector<WebConn> w, s;
      const WebView v = view(w, s);
      const WebTurn t = webdoor_next(d, v);
      if (t.waiting < 0) break;
      Conn c = waiting[static_cast<size_t>(t.waiting)];
      waiting.erase(waiting.begin() + t.waiting);
      if (t.take_over) {
        if (!used[t.slot]) fail("a free slot taken over");
        if (known(slots[t.slot].addr)) fail("the technician's slot taken over");
        close_slot(t.slot, false);
      } else if (used[t.slot]) {
        fail("a slot in use given");
      }
      int mine = 0;
      for (int i = 0; i < 3; ++i) mine += used[i] && slots[i].addr == c.addr;
      if (mine >= WEBDOOR_SLOTS_PER_ADDRESS) fail("an address past its slots");
      c.door_ask = c.ask(now);
      c.since = now;
      c.state = Conn::receiving;
      if (now >= c.whole_at) {
        c.state = Conn::reading;
        c.read_left = c.read_passes;
      }
      slots[t.slot] = c;
      used[t.slot] = true;
      webdoor_took(d, c.addr, c.order, c.door_ask, now);
      claim_over(c.addr, c.door_ask);
      if (clients[static_cast<size_t>(c.client)].honest) honest_slot(c);
      // The request that came with the connection is read in the same pass.
      if (slots[t.slot].state == Conn::reading && --slots[t.slot].read_left <= 0) process(t.slot);
    }
  }

  void run(u64 secs) {
    webdoor_init(d);
    // Adversaries: addresses 11.x.y.z; honest ones 10.0.0.x.
    for (size_t p = 0; p < patterns.size(); ++p)
      for (int a = 0; a < patterns[p].addresses; ++a)
        for (int k = 0; k < patterns[p].per; ++k) {
          Client c;
          c.pattern = static_cast<int>(p);
          c.addr = 0x0B000000u + (static_cast<u32>(p) << 16) + static_cast<u32>(a);
          c.next_at = now + rng() % 2000;
          clients.push_back(c);
        }
    for (int j = 0; j < kBeside; ++j) {
      Client side;
      side.honest = true;
      side.side = true;
      side.next_at = kNever;
      clients.push_back(side);
    }
    Client h;
    h.honest = true;
    h.addr = next_browser++;
    if (who == Who::tech) logged_in = h.addr;
    if (who == Who::tech || who == Who::restarted) webdoor_set_last_login(d, h.addr);
    // The neighbours' head start: their pace and slot time as a browser would find them.
    h.next_at = now + (15 + rng() % 30) * kSec;
    clients.push_back(h);
    for (const u64 end = now + secs * kSec; now < end; now += kPass) pass();
    // A try still waiting at the end has waited this long so far.
    for (size_t i = static_cast<size_t>(first_side()); i < clients.size(); ++i) {
      const Client& k = clients[i];
      if (!k.has_conn) continue;
      // From its first ask: a whole request within its bound whatever it lost on the way;
      // once taken in, within the tighter bound while the others only guess.
      u64 bound = kWholeBound, taken_in = guard_only ? kGuessShortBound : kWholeBound;
      if (who == Who::tech || who == Who::restarted || (!k.side && who == Who::browsers && at(k) == 2)) bound = taken_in = kTechBound;
      else if (!k.side && who == Who::browsers) bound = taken_in = guard_only ? kGuessShortBound : kShortBound;
      if (now - k.first_asked > bound || now - k.asked_at > taken_in)
        fail("a try still waits " + std::to_string(now - k.first_asked) + " ms (step " + std::to_string(k.step) + ")");
    }
  }
};

// A pattern of at most `most` addresses.
Pattern pattern(std::mt19937& rng, bool guesses_only, int most) {
  static const int kAddresses[] = {1, 3, 6, 20, 40, 65, 130, 254, 300};
  Pattern p{};
  do p.addresses = kAddresses[rng() % std::size(kAddresses)];
  while (p.addresses > most);
  p.per = 1 + static_cast<int>(rng() % 2);
  const int kind = guesses_only ? 0 : static_cast<int>(rng() % 8);
  p.first_after = 0;
  p.whole_after = 0;
  p.leave_after = kNever;
  p.read_passes = 1 + static_cast<int>(rng() % 3);
  p.serve_ms = 2 * kPass;
  static const char* kNames[] = {"guessing", "page requests", "silent", "a byte", "trickled requests", "slow readers",
                                 "station queries", "reconnecting at once"};
  switch (kind) {
    case 0:  // wrong passwords as fast as answered, some of the longest a request may be
      p.serve = Serve::login_wrong;
      p.final_ask = WEB_ASK_LOGIN;
      p.read_passes = 1 + static_cast<int>(rng() % 10);
      break;
    case 1:
      p.serve = Serve::page;
      p.final_ask = WEB_ASK_PAGE;
      break;
    case 2:
      p.serve = Serve::nothing;
      p.final_ask = WEB_ASK_NOTHING;
      p.first_after = kNever;
      p.whole_after = kNever;
      p.leave_after = rng() % 2 ? kNever : 29000;
      break;
    case 3:
      p.serve = Serve::nothing;
      p.final_ask = WEB_ASK_PART;
      p.whole_after = kNever;
      p.leave_after = rng() % 2 ? kNever : 4000;
      break;
    case 4:  // whole just inside the step, then read slowly
      p.serve = Serve::fetch;
      p.final_ask = WEB_ASK_REQUEST;
      p.whole_after = 4900;
      p.serve_ms = rng() % 2 ? 60 * kSec : 2 * kPass;
      break;
    case 5: {  // a greeting set at full pace, or read just above the least pace
      static const u64 kServe[] = {2 * kSec, kStep + kPass, 14 * kSec, 60 * kSec, 360 * kSec};
      p.serve = Serve::fetch;
      p.final_ask = WEB_ASK_REQUEST;
      p.serve_ms = kServe[rng() % std::size(kServe)];
      break;
    }
    case 6:
      p.serve = Serve::station;
      p.final_ask = WEB_ASK_REQUEST;
      break;
    default:  // a connection that is closed at once by its client, again and again
      p.serve = Serve::page;
      p.final_ask = WEB_ASK_PAGE;
      p.leave_after = 100;
      break;
  }
  // The neighbours connect below the rate the server takes (web/http.h): about 150 a second
  // from all of their clients together at most.
  static const u64 kGaps[] = {0, 20, 200, 2000};
  p.gap_ms = std::max<u64>(kGaps[rng() % std::size(kGaps)], static_cast<u64>(p.addresses * p.per) * 7);
  p.name = std::to_string(p.addresses) + "x" + std::to_string(p.per) + " " + kNames[kind] + " every " + std::to_string(p.gap_ms) + " ms";
  return p;
}

}  // namespace

// Rounds of one to three patterns at once; the honest client of each round is the
// logged-in technician (its pages and its own user greeting), the address that proved the
// password last after a start (its login and page), browsers at new addresses one after
// another (the password page, the login, the page; with each page its style sheet and
// images at once, six connections in all), or, without a password, a browser's pages
// with theirs. The neighbours use at most the addresses of one LAN
// segment (254, the tables' reach), or, for the technician, many more.
TEST(WebDoorRounds, EveryHonestClientWithinItsBound) {
  SKIP_UNDER_THREAD_SANITIZER();
  std::mt19937 rng(20250115);
  u64 worst[5] = {0, 0, 0, 0, 0};
  int rounds = 0, tries = 0, ins = 0, refusals = 0;
  for (int round = 0; round < 48; ++round) {
    const Who who = static_cast<Who>(round % 4);
    const bool guesses = round % 3 == 0;
    const bool beyond = (who == Who::tech || who == Who::restarted) && round % 8 >= 4;
    std::vector<Pattern> ps;
    const int n = 1 + static_cast<int>(rng() % 3);
    std::string name;
    int left = 254;
    for (int i = 0; i < n && left > 0; ++i) {
      ps.push_back(pattern(rng, guesses, beyond ? 300 : left));
      left -= ps.back().addresses;
      name += (i ? " + " : "") + ps.back().name;
    }
    if (beyond && left >= 0) {
      ps.push_back(pattern(rng, guesses, 300));
      ps.back().addresses = 300;
      name += " + 300 more";
    }
    static const char* kWho[] = {"the technician", "after a start", "browsers at new addresses", "no password"};
    SCOPED_TRACE(name + " / " + kWho[static_cast<int>(who)]);
    Round r(rng, who, ps, guesses);
    r.run(who == Who::browsers ? 120 : 60);
    EXPECT_EQ(r.bad, 0) << r.why;
    EXPECT_GT(r.honest_tries, 0);
    if (who == Who::browsers || who == Who::restarted) {
      EXPECT_GT(r.honest_in, 0);
    }
    for (int i = 0; i < 5; ++i) worst[i] = std::max(worst[i], r.longest[i]);
    tries += r.honest_tries;
    ins += r.honest_in;
    refusals += r.room_refusals;
    ++rounds;
  }
  printf("%d rounds, %d honest requests (%d closed for room), %d times in; the longest: technician %llu ms, short "
         "answer %llu ms, whole request %llu ms, in %llu ms, beside the page %llu ms\n",
         rounds, tries, refusals, ins, static_cast<unsigned long long>(worst[0]), static_cast<unsigned long long>(worst[1]),
         static_cast<unsigned long long>(worst[2]), static_cast<unsigned long long>(worst[3]),
         static_cast<unsigned long long>(worst[4]));
}
