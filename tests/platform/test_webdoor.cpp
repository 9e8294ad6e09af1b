// The web server's door on a clock of the test's own: the ranks, whose turn a free slot
// is, whose slot a waiting connection takes over, who makes room in a full table, what
// an address's slot time does to its turns, the login pace; and, over random rounds of
// many addresses (more than every table holds) and patterns, that the technician's
// requests and a new address's login steps reach a slot within their bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/webdoor.h"
#include "tests/support/one_thread.h"

namespace {

constexpr u64 kSec = 1000;
constexpr u64 kT0 = 1000 * kSec;
constexpr u32 kTech = 100;  // the logged-in address
constexpr u32 kLast = 101;  // the address that logged in last, logged out since

WebConn conn(u32 addr, u8 ask, u32 order = 0, u64 since = kT0) { return WebConn{true, addr, ask, order, since}; }

// A door whose last login was kLast's, and a view of the given connections at now.
struct Door {
  WebDoor d;
  std::vector<WebConn> waiting, slots;
  bool guarded = true;
  u32 tech = 0;
  Door() {
    webdoor_init(d);
    webdoor_login_passed(d, kLast);
  }
  WebView view(u64 now) const { return WebView{waiting, slots, guarded, tech, now}; }
};

}  // namespace

TEST(WebDoor, RanksByAddressAndByWhatHasCome) {
  struct Case {
    const char* name;
    bool guarded;
    u32 addr;
    u8 ask;
    int rank;
  } cases[] = {
      {"the logged-in address, a whole request", true, kTech, WEB_ASK_REQUEST, 0},
      {"the logged-in address, a page", true, kTech, WEB_ASK_PAGE, 0},
      {"the last login's address, logged out, its login", true, kLast, WEB_ASK_LOGIN, 0},
      {"the logged-in address, silent", true, kTech, WEB_ASK_NOTHING, 1},
      {"the last login's address, a byte", true, kLast, WEB_ASK_PART, 1},
      {"a new address's login post", true, 7, WEB_ASK_LOGIN, 2},
      {"a new address's request for a guarded page", true, 7, WEB_ASK_PAGE, 3},
      {"a whole request", true, 7, WEB_ASK_REQUEST, 4},
      {"a single byte", true, 7, WEB_ASK_PART, 5},
      {"nothing", true, 7, WEB_ASK_NOTHING, 6},
      {"without a password, a login post is a request", false, 7, WEB_ASK_LOGIN, 4},
      {"without a password, a page is a request", false, 7, WEB_ASK_PAGE, 4},
      {"without a password, nobody is the technician", false, kTech, WEB_ASK_REQUEST, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    door.guarded = c.guarded;
    door.tech = kTech;
    EXPECT_EQ(webdoor_rank(door.d, door.view(kT0), conn(c.addr, c.ask)), c.rank);
  }
}

// Each case: the slots' clients and the waiting connections at kT0 + after; which waiting
// connection gets its turn, in which slot, and whether it takes that slot over.
TEST(WebDoor, WhoseTurnAndWhoseSlot) {
  struct Case {
    const char* name;
    std::vector<WebConn> slots, waiting;
    u64 after;
    WebTurn turn;
  };
  const WebConn free{};
  const std::vector<WebConn> busy = {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), conn(9, WEB_ASK_REQUEST)};
  const Case cases[] = {
      {"the technician before an earlier request", {free}, {conn(7, WEB_ASK_REQUEST, 1), conn(kTech, WEB_ASK_REQUEST, 2)}, 0, {1, 0, false}},
      {"a request before an earlier silent connection", {free}, {conn(7, WEB_ASK_NOTHING, 1), conn(8, WEB_ASK_REQUEST, 2)}, 0, {1, 0, false}},
      {"a request before an earlier single byte", {free}, {conn(7, WEB_ASK_PART, 1), conn(8, WEB_ASK_REQUEST, 2)}, 0, {1, 0, false}},
      {"a login post before an earlier page request", {free}, {conn(7, WEB_ASK_PAGE, 1), conn(8, WEB_ASK_LOGIN, 2)}, 0, {1, 0, false}},
      {"a page request before an earlier request", {free}, {conn(7, WEB_ASK_REQUEST, 1), conn(8, WEB_ASK_PAGE, 2)}, 0, {1, 0, false}},
      {"the first of two requests", {free}, {conn(7, WEB_ASK_REQUEST, 5), conn(8, WEB_ASK_REQUEST, 4)}, 0, {1, 0, false}},
      {"across the order's wrap", {free}, {conn(7, WEB_ASK_REQUEST, 3), conn(8, WEB_ASK_REQUEST, 0xFFFFFFF0u)}, 0, {1, 0, false}},
      {"an address with a slot after one without",
       {conn(7, WEB_ASK_REQUEST), free}, {conn(7, WEB_ASK_REQUEST, 1), conn(8, WEB_ASK_REQUEST, 2)}, 0, {1, 1, false}},
      {"an address at its two slots waits",
       {conn(7, WEB_ASK_REQUEST), conn(7, WEB_ASK_REQUEST), free}, {conn(7, WEB_ASK_LOGIN, 1)}, 0, {-1, -1, false}},
      {"slots full: a request waits its first second", busy, {conn(10, WEB_ASK_REQUEST, 1, kT0 + 600 * kSec - WEBDOOR_AGED_MS + 1)},
       600 * kSec, {-1, -1, false}},
      {"slots full: a request that has waited a second takes one served a step", busy, {conn(10, WEB_ASK_REQUEST, 1)},
       WEBDOOR_TAKEOVER_MS, {0, 0, true}},
      {"slots full: a login step within a step waits", busy, {conn(10, WEB_ASK_LOGIN, 1)}, WEBDOOR_TAKEOVER_MS - 1, {-1, -1, false}},
      {"slots full: a login step takes one served a step", busy, {conn(10, WEB_ASK_LOGIN, 1)}, WEBDOOR_TAKEOVER_MS, {0, 0, true}},
      {"slots full: a page request takes one served a step", busy, {conn(10, WEB_ASK_PAGE, 1)}, WEBDOOR_TAKEOVER_MS, {0, 0, true}},
      {"slots full: the technician takes one served a step", busy, {conn(kTech, WEB_ASK_REQUEST, 1)}, WEBDOOR_TAKEOVER_MS, {0, 0, true}},
      {"slots full: the last login's address, logged out", busy, {conn(kLast, WEB_ASK_LOGIN, 1)}, WEBDOOR_TAKEOVER_MS, {0, 0, true}},
      {"a silent holder gives way at once",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_NOTHING), conn(9, WEB_ASK_PART)}, {conn(10, WEB_ASK_LOGIN, 1)}, 0, {0, 1, true}},
      {"a single byte gives way after a second",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), conn(9, WEB_ASK_PART)}, {conn(10, WEB_ASK_LOGIN, 1)}, WEBDOOR_PART_MS, {0, 2, true}},
      {"a single byte keeps its slot for a second",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), conn(9, WEB_ASK_PART)}, {conn(10, WEB_ASK_LOGIN, 1)}, WEBDOOR_PART_MS - 1, {-1, -1, false}},
      {"a request does not take a silent holder's slot",
       {conn(7, WEB_ASK_NOTHING), conn(8, WEB_ASK_NOTHING), conn(9, WEB_ASK_NOTHING)}, {conn(10, WEB_ASK_REQUEST, 1)}, 0, {-1, -1, false}},
      {"the one served longest gives way",
       {conn(7, WEB_ASK_REQUEST, 0, kT0 + 2), conn(8, WEB_ASK_REQUEST, 0, kT0), conn(9, WEB_ASK_REQUEST, 0, kT0 + 1)},
       {conn(10, WEB_ASK_LOGIN, 1)}, WEBDOOR_TAKEOVER_MS + 2, {0, 1, true}},
      {"the technician's holders never give way",
       {conn(kTech, WEB_ASK_NOTHING), conn(kTech, WEB_ASK_REQUEST), conn(kLast, WEB_ASK_NOTHING)}, {conn(kTech, WEB_ASK_REQUEST, 1), conn(10, WEB_ASK_LOGIN, 2)},
       600 * kSec, {-1, -1, false}},
      {"part of the technician's request takes a silent holder",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), conn(9, WEB_ASK_NOTHING)}, {conn(kTech, WEB_ASK_PART, 1)}, 0, {0, 2, true}},
      // A request that has waited a second goes before every one that came after it.
      {"a request that has waited a second before a later login post",
       {conn(9, WEB_ASK_PAGE), free}, {conn(7, WEB_ASK_REQUEST, 1), conn(8, WEB_ASK_LOGIN, 2, kT0 + WEBDOOR_AGED_MS)}, WEBDOOR_AGED_MS,
       {0, 1, false}},
      {"a page request that has waited a second before later login posts",
       {free}, {conn(8, WEB_ASK_LOGIN, 2, kT0 + 500), conn(7, WEB_ASK_PAGE, 1), conn(9, WEB_ASK_LOGIN, 3, kT0 + 900)}, WEBDOOR_AGED_MS, {1, 0, false}},
      // Short answers keep a slot: first while none has one, then by the turns.
      {"no slot serves a short answer: one goes before an older request",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), free}, {conn(9, WEB_ASK_REQUEST, 1), conn(10, WEB_ASK_PAGE, 2, kT0 + 1)},
       WEBDOOR_AGED_MS + 1, {1, 2, false}},
      {"a slot serves a short answer: the older request first",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_LOGIN), free}, {conn(9, WEB_ASK_REQUEST, 1), conn(10, WEB_ASK_PAGE, 2, kT0 + 1)},
       WEBDOOR_AGED_MS + 1, {0, 2, false}},
      {"a login step takes no long answer's slot while a short one is served",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), conn(9, WEB_ASK_PAGE, 0, kT0 + 1)}, {conn(10, WEB_ASK_LOGIN, 1)},
       WEBDOOR_TAKEOVER_MS, {-1, -1, false}},
      {"a login step takes a short answer's slot served a step",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_REQUEST), conn(9, WEB_ASK_PAGE)}, {conn(10, WEB_ASK_LOGIN, 1)}, WEBDOOR_TAKEOVER_MS,
       {0, 2, true}},
      {"a request that has waited takes no short answer's slot",
       {conn(7, WEB_ASK_LOGIN), conn(8, WEB_ASK_PAGE), conn(9, WEB_ASK_LOGIN)}, {conn(10, WEB_ASK_REQUEST, 1)}, 600 * kSec, {-1, -1, false}},
      {"a younger request takes no silent holder's slot",
       {conn(7, WEB_ASK_NOTHING), conn(8, WEB_ASK_PART), conn(9, WEB_ASK_NOTHING)}, {conn(10, WEB_ASK_REQUEST, 1, kT0 + 1)},
       WEBDOOR_AGED_MS, {-1, -1, false}},
      // A slot that waits for the module's station number is not being served.
      {"the technician takes a slot that waits for a station number at once",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_STATION), conn(9, WEB_ASK_REQUEST)}, {conn(kTech, WEB_ASK_REQUEST, 1)}, 0, {0, 1, true}},
      {"another address's login step waits its step for it",
       {conn(7, WEB_ASK_REQUEST), conn(8, WEB_ASK_STATION), conn(9, WEB_ASK_REQUEST)}, {conn(10, WEB_ASK_LOGIN, 1)}, 0, {-1, -1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    door.tech = kTech;
    door.slots = c.slots;
    door.waiting = c.waiting;
    const WebTurn t = webdoor_next(door.d, door.view(kT0 + c.after));
    EXPECT_EQ(t.waiting, c.turn.waiting);
    EXPECT_EQ(t.slot, c.turn.slot);
    EXPECT_EQ(t.take_over, c.turn.take_over);
  }
  // Without a password there is no technician and no login step: only a request that has
  // waited a second takes a slot over.
  Door open;
  open.guarded = false;
  open.tech = kTech;
  open.slots = {conn(7, WEB_ASK_NOTHING), conn(8, WEB_ASK_NOTHING), conn(9, WEB_ASK_NOTHING)};
  const u64 late = kT0 + 600 * kSec;
  open.waiting = {conn(kTech, WEB_ASK_LOGIN, 1, late), conn(kLast, WEB_ASK_REQUEST, 2, late)};
  EXPECT_EQ(webdoor_next(open.d, open.view(late + WEBDOOR_AGED_MS - 1)).waiting, -1);
  const WebTurn aged = webdoor_next(open.d, open.view(late + WEBDOOR_AGED_MS));
  EXPECT_EQ(aged.waiting, 0);
  EXPECT_TRUE(aged.take_over);
}

// An address that has held slots a step longer than another waits behind it, whoever
// asked first; a login forgives it, and ten minutes off the slots forget it.
TEST(WebDoor, SlotTimeIsRememberedForgivenAndForgotten) {
  Door door;
  webdoor_took(door.d, 7, 0, WEB_ASK_REQUEST, kT0);
  webdoor_left(door.d, 7, 0, 30 * kSec, kT0 + 30 * kSec);
  const u64 now = kT0 + 60 * kSec;
  door.slots = {WebConn{}};
  // Just come: a request that has waited a second goes by its arrival alone.
  door.waiting = {conn(7, WEB_ASK_REQUEST, 1, now), conn(8, WEB_ASK_REQUEST, 2, now)};
  EXPECT_EQ(webdoor_next(door.d, door.view(now)).waiting, 1);
  // Less than a step apart, the first to ask goes first.
  Door near;
  webdoor_took(near.d, 7, 0, WEB_ASK_REQUEST, kT0);
  webdoor_left(near.d, 7, 0, WEBDOOR_HELD_STEP_MS - 1, kT0 + 1);
  near.slots = door.slots;
  near.waiting = door.waiting;
  EXPECT_EQ(webdoor_next(near.d, near.view(now)).waiting, 0);
  const u64 forgotten = kT0 + 30 * kSec + WEBDOOR_FORGET_MS;
  Door later = door;
  later.waiting = {conn(7, WEB_ASK_REQUEST, 1, forgotten), conn(8, WEB_ASK_REQUEST, 2, forgotten)};
  EXPECT_EQ(webdoor_next(later.d, later.view(forgotten)).waiting, 0);
  webdoor_login_passed(door.d, 7);
  door.guarded = false;  // no technician: only the slot time orders them
  EXPECT_EQ(webdoor_next(door.d, door.view(now)).waiting, 0);
  // More addresses than the door remembers: what goes is what weighs least, and a heavy
  // address stays behind a newcomer.
  Door many;
  webdoor_took(many.d, 7, 0, WEB_ASK_REQUEST, kT0);
  webdoor_left(many.d, 7, 0, 30 * kSec, kT0);
  for (u32 a = 1000; a < 1000 + 3 * WEBDOOR_ADDRS; ++a) {
    webdoor_took(many.d, a, 0, WEB_ASK_REQUEST, kT0);
    webdoor_left(many.d, a, 0, 100, kT0);
  }
  many.slots = door.slots;
  many.waiting = {conn(7, WEB_ASK_REQUEST, 1, now), conn(5000, WEB_ASK_REQUEST, 2, now)};
  EXPECT_EQ(webdoor_next(many.d, many.view(now)).waiting, 1);
}

// The table is full (here: of the connections given) and a newcomer comes: who goes.
TEST(WebDoor, WhoMakesRoom) {
  // What the door knows of an address before the newcomer comes.
  struct Before {
    u32 addr;
    enum { asked, lost_room, took, gone, tried } what;
    u64 at = kT0;     // when
    u64 since = kT0;  // lost_room: when its connection came
    u8 ask = WEB_ASK_REQUEST;  // what it had asked
  };
  struct Case {
    const char* name;
    std::vector<WebConn> waiting;
    WebConn newcomer;
    int victim;  // -1: the newcomer
    std::vector<Before> before = {};
  };
  // More than half the table of one kind, from as many addresses as connections.
  const auto many = [](u8 ask, int n) {
    std::vector<WebConn> w;
    for (int i = 0; i < n; ++i) w.push_back(conn(static_cast<u32>(200 + i), ask, static_cast<u32>(i + 1)));
    return w;
  };
  const auto asked = [](u32 addr, int times) { return std::vector<Before>(static_cast<size_t>(times), Before{addr, Before::asked}); };
  constexpr u64 kAgo = kT0 - 3 * kSec;  // an address lost its room then
  const Case cases[] = {
      // What has sent no whole request goes first, the one that has had longest to send it.
      {"a silent one before the requests of the address with most waiting",
       {conn(7, WEB_ASK_REQUEST, 1), conn(8, WEB_ASK_NOTHING, 2), conn(7, WEB_ASK_REQUEST, 3)}, conn(9, WEB_ASK_NOTHING, 4), 1},
      {"of one address's silent ones the oldest, its newcomer's request may be on the way",
       {conn(7, WEB_ASK_NOTHING, 1), conn(7, WEB_ASK_NOTHING, 2)}, conn(7, WEB_ASK_NOTHING, 3), 0},
      {"a silent newcomer goes among whole requests", {conn(7, WEB_ASK_REQUEST, 1), conn(8, WEB_ASK_LOGIN, 2)}, conn(9, WEB_ASK_NOTHING, 3), -1},
      {"a part before a browser's requests", {conn(7, WEB_ASK_PART, 1), conn(9, WEB_ASK_REQUEST, 2), conn(9, WEB_ASK_PAGE, 3)},
       conn(9, WEB_ASK_REQUEST, 4), 0},
      {"its silent one before its newcomer's request", {conn(7, WEB_ASK_NOTHING, 1), conn(7, WEB_ASK_REQUEST, 2)}, conn(7, WEB_ASK_REQUEST, 3), 0},
      {"a login post stays, a silent one goes", {conn(7, WEB_ASK_NOTHING, 1), conn(8, WEB_ASK_REQUEST, 2)}, conn(9, WEB_ASK_LOGIN, 3), 0},
      {"of silent ones the oldest", {conn(7, WEB_ASK_NOTHING, 5), conn(8, WEB_ASK_NOTHING, 2), conn(9, WEB_ASK_NOTHING, 7)}, conn(10, WEB_ASK_LOGIN, 9), 1},
      {"of silent ones, one of an address that has had more taken in, before a browser's older one",
       {conn(7, WEB_ASK_NOTHING, 1), conn(8, WEB_ASK_REQUEST, 2), conn(9, WEB_ASK_NOTHING, 3)}, conn(9, WEB_ASK_NOTHING, 4), 2, asked(9, 2)},
      {"a silent newcomer of an address that has had more taken in goes itself",
       {conn(7, WEB_ASK_NOTHING, 1), conn(8, WEB_ASK_REQUEST, 2)}, conn(9, WEB_ASK_NOTHING, 4), -1, asked(9, 2)},
      {"a part before a whole request", {conn(7, WEB_ASK_REQUEST, 1), conn(8, WEB_ASK_PART, 2)}, conn(10, WEB_ASK_REQUEST, 9), 1},
      {"never the technician's", {conn(kTech, WEB_ASK_NOTHING, 1), conn(kTech, WEB_ASK_NOTHING, 2), conn(8, WEB_ASK_LOGIN, 3)}, conn(kLast, WEB_ASK_NOTHING, 4), 2},
      {"all the technician's: the newcomer", {conn(kTech, WEB_ASK_NOTHING, 1), conn(kLast, WEB_ASK_NOTHING, 2)}, conn(8, WEB_ASK_LOGIN, 3), -1},
      // Each address's first keeps its place against the addresses that came after it,
      // however often they asked.
      {"of firsts, the newcomer's address came last", {conn(7, WEB_ASK_PAGE, 5), conn(8, WEB_ASK_PAGE, 2)}, conn(10, WEB_ASK_PAGE, 9), -1},
      {"a first keeps its place however often its address and others asked",
       {conn(7, WEB_ASK_REQUEST, 1), conn(9, WEB_ASK_REQUEST, 2)}, conn(8, WEB_ASK_REQUEST, 3), -1, [&] {
         auto b = asked(7, 40);
         for (const Before& x : asked(9, 40)) b.push_back(x);
         return b;
       }()},
      {"of firsts the one whose address came last", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)},
       conn(8, WEB_ASK_REQUEST, 3), 1, {{8, Before::lost_room, kT0 - 1500, kAgo}}},
      // A browser's requests at once, its share, keep their places as its first does;
      // beyond its share, an address's newer ones go first.
      {"a browser's style sheet beside its page keeps its place against an address that came after",
       {conn(7, WEB_ASK_REQUEST, 1, kT0 - 9), conn(9, WEB_ASK_PAGE, 2, kT0 - 9), conn(9, WEB_ASK_REQUEST, 3, kT0 - 9)}, conn(8, WEB_ASK_REQUEST, 4), -1},
      {"beyond its share, a browser's newest goes for another address's first", [&] {
         std::vector<WebConn> w;
         for (u32 o = 1; o <= WEBDOOR_SHARE + 1; ++o) w.push_back(conn(9, WEB_ASK_REQUEST, o, kT0 - 9));
         w.push_back(conn(7, WEB_ASK_REQUEST, 20, kT0 - 9));
         return w;
       }(), conn(8, WEB_ASK_REQUEST, 21), WEBDOOR_SHARE},
      {"its page is in its share whatever of its others came before it", [&] {
         std::vector<WebConn> w;
         for (u32 o = 1; o <= WEBDOOR_SHARE; ++o) w.push_back(conn(9, WEB_ASK_REQUEST, o, kT0 - 9));
         return w;
       }(), conn(9, WEB_ASK_PAGE, 21), WEBDOOR_SHARE - 1},
      {"of the shares, the newcomer's address came last", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 9), conn(8, WEB_ASK_REQUEST, 2, kT0 - 9)},
       conn(7, WEB_ASK_REQUEST, 3), -1},
      {"of the shares, a page request before a login post that came after it", {conn(7, WEB_ASK_PAGE, 1, kT0 - 9), conn(8, WEB_ASK_PAGE, 2, kT0 - 9)},
       conn(9, WEB_ASK_LOGIN, 3), 1},
      {"beyond the shares, the address with most waiting's newest", [&] {
         std::vector<WebConn> w;
         for (u32 o = 1; o <= WEBDOOR_SHARE + 1; ++o) w.push_back(conn(7, WEB_ASK_REQUEST, o, kT0 - 9));
         for (u32 o = 20; o < 20 + WEBDOOR_SHARE + 2; ++o) w.push_back(conn(8, WEB_ASK_REQUEST, o, kT0 - 9));
         return w;
       }(), conn(9, WEB_ASK_REQUEST, 40), 2 * WEBDOOR_SHARE + 2},
      // An address whose connection lost its room keeps the time its waiting began while it
      // comes again, until it has a turn or its client leaves a waiting connection.
      {"an address that lost its room comes before one taken in after", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)},
       conn(8, WEB_ASK_REQUEST, 3), 1, {{8, Before::lost_room, kT0 - 1000, kAgo}}},
      {"its claim lapses when it does not come again in time", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)},
       conn(8, WEB_ASK_REQUEST, 3), -1, {{8, Before::lost_room, kT0 - WEBDOOR_CLAIM_MS, kT0 - WEBDOOR_CLAIM_MS}}},
      {"coming again keeps the claim", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)},
       conn(8, WEB_ASK_REQUEST, 3), 1,
       {{8, Before::lost_room, kT0 - WEBDOOR_CLAIM_MS, kT0 - WEBDOOR_CLAIM_MS}, {8, Before::asked, kT0 - 10 * kSec}}},
      {"its turn ends its claim", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)},
       conn(8, WEB_ASK_REQUEST, 3), -1, {{8, Before::lost_room, kT0 - 1000, kAgo}, {8, Before::took, kT0 - 500}}},
      {"a waiting connection its client left ends its claim", {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)},
       conn(8, WEB_ASK_REQUEST, 3), -1, {{8, Before::lost_room, kT0 - 1000, kAgo}, {8, Before::gone, kT0 - 500}}},
      // Of login posts, the address with more tries goes first: the pace answers its post
      // unread meanwhile.
      {"of login posts the address with more tries", {conn(7, WEB_ASK_LOGIN, 1), conn(8, WEB_ASK_LOGIN, 2)}, conn(9, WEB_ASK_LOGIN, 3), 0,
       {{7, Before::tried}, {7, Before::tried}, {8, Before::tried}}},
      {"a guesser's post before a new address's page", {conn(7, WEB_ASK_LOGIN, 1), conn(8, WEB_ASK_PAGE, 2), conn(10, WEB_ASK_LOGIN, 4)},
       conn(9, WEB_ASK_PAGE, 5), 0, {{7, Before::tried}}},
      // A kind past half the table gives before the other.
      {"login posts past half the table give for a request", many(WEB_ASK_LOGIN, WEBDOOR_WAITING / 2 + 1), conn(300, WEB_ASK_REQUEST, 99),
       WEBDOOR_WAITING / 2},
      {"requests past half the table give for a login post", many(WEB_ASK_REQUEST, WEBDOOR_WAITING / 2 + 1), conn(300, WEB_ASK_LOGIN, 99),
       WEBDOOR_WAITING / 2},
      {"a newcomer of the kind past its half goes among its own kind", many(WEB_ASK_REQUEST, WEBDOOR_WAITING / 2 + 1),
       conn(300, WEB_ASK_REQUEST, 99), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    door.tech = kTech;
    door.waiting = c.waiting;
    for (const Before& b : c.before) switch (b.what) {
        case Before::asked: webdoor_asked(door.d, b.addr, b.at); break;
        case Before::lost_room: webdoor_room_lost(door.d, b.addr, b.ask, b.since, b.at); break;
        case Before::took: webdoor_took(door.d, b.addr, 0, b.ask, b.at); break;
        case Before::gone: webdoor_gone(door.d, b.addr, b.ask, b.at); break;
        case Before::tried: webdoor_login_unlooked(door.d, b.addr, b.at); break;
      }
    EXPECT_EQ(webdoor_make_room(door.d, door.view(kT0), c.newcomer), c.victim);
  }
  // A claim is kept among as many addresses as the door remembers, whatever others ask:
  // the door gives up what it remembers of an address that waits for room last.
  Door door;
  webdoor_room_lost(door.d, 8, WEB_ASK_REQUEST, kAgo, kT0 - 100);
  for (u32 a = 2000; a < 2000 + 2 * WEBDOOR_ADDRS; ++a) webdoor_asked(door.d, a, kT0 - 50);
  door.waiting = {conn(7, WEB_ASK_REQUEST, 1, kT0 - 2000), conn(9, WEB_ASK_REQUEST, 2, kT0 - 1000)};
  EXPECT_EQ(webdoor_make_room(door.d, door.view(kT0), conn(8, WEB_ASK_REQUEST, 3)), 1);
}

// The silent newcomers set aside for their first bytes are shared by the room's order: when
// all are taken, the one of the address that has had most connections taken in (more than
// the newcomer's) is weighed in the newcomer's place.
TEST(WebDoor, WhoseMomentAsideIsWeighedFirst) {
  struct Case {
    const char* name;
    std::vector<WebConn> aside;
    WebConn newcomer;
    std::vector<u32> asked;
    int weighed;  // -1: the newcomer
  };
  const Case cases[] = {
      {"one address's many give way to a new address", {conn(7, 0, 0, kT0 - 100), conn(7, 0, 0, kT0 - 50)}, conn(9, 0), {7, 7, 7}, 0},
      {"of many addresses, the one that has asked most", {conn(7, 0, 0, kT0 - 100), conn(8, 0, 0, kT0 - 50)}, conn(9, 0), {7, 8, 8}, 1},
      {"an address that asked as often as the newcomer's keeps it", {conn(7, 0, 0, kT0 - 100)}, conn(9, 0), {7, 9}, -1},
      {"the newcomer of the address that asked most is weighed itself", {conn(7, 0, 0, kT0 - 100)}, conn(9, 0), {7, 9, 9}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    for (u32 a : c.asked) webdoor_asked(door.d, a, kT0 - 200);
    EXPECT_EQ(webdoor_aside(door.d, c.aside, c.newcomer, kT0), c.weighed);
  }
}

// Steps of refused and passed logins from several addresses on the door's clock: whether
// the next login of the address is looked at now.
TEST(WebDoor, TheLoginPace) {
  struct Step {
    u64 after;  // ms the clock moves first
    u32 addr;
    int what;   // 0 refused, 1 passed, 2 only asked
    bool looked;
  };
  const Step steps[] = {
      {0, 7, 0, true},         {0, 8, 0, true},       {0, 9, 2, false},     // two in a row in all, not a third
      {1000, 9, 0, true},      {0, 9, 2, false},      {0, 7, 2, false},     // then one a second, for 7 too
      {0, kLast, 0, true},     {0, kLast, 2, false},  {1000, kLast, 1, true},  // the last login: its own pace only
      {0, 7, 1, true},         {0, 7, 0, true},       {0, 7, 2, false},     // 7 is the last now
      {1000, 7, 0, true},      {1999, 7, 2, false},   {1, 7, 2, true},      // 1 s, then 2 s
  };
  Door door;
  u64 now = kT0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    now += s.after;
    EXPECT_EQ(webdoor_login_wait(door.d, s.addr, 0, now) == 0, s.looked) << "step " << i;
    if (s.looked && s.what == 0) webdoor_login_refused(door.d, s.addr, now);
    if (s.looked && s.what == 1) webdoor_login_passed(door.d, s.addr);
  }
  EXPECT_EQ(webdoor_last_login(door.d), 7u);
}

// Of the login posts waiting, the pace looks first at the address with fewest tries (posts
// answered refused, looked at or not), the first come among equals, and only at an address
// whose own pace has room; that post waits for the pace of all and then goes first, and no
// other address's post is looked at until it has been (or its slot has closed: a try).
TEST(WebDoor, ThePaceLooksFirstAtTheFewestTries) {
  Door door;
  u64 now = kT0;
  for (int i = 0; i < 3; ++i) webdoor_login_unlooked(door.d, 7, now);
  webdoor_login_unlooked(door.d, 8, now);
  door.slots = {WebConn{}, conn(20, WEB_ASK_PAGE), conn(21, WEB_ASK_PAGE)};
  door.waiting = {conn(7, WEB_ASK_LOGIN, 1, now), conn(8, WEB_ASK_LOGIN, 2, now), conn(9, WEB_ASK_LOGIN, 3, now)};
  webdoor_pace(door.d, door.view(now));
  EXPECT_EQ(door.d.pick_addr, 9u) << "no tries";
  EXPECT_GT(webdoor_login_wait(door.d, 7, 1, now), 0u);
  EXPECT_EQ(webdoor_login_wait(door.d, 9, 3, now), 0u);
  EXPECT_EQ(webdoor_next(door.d, door.view(now)).waiting, 2);
  // Its slot: every other post is answered unread until it has been looked at.
  webdoor_took(door.d, 9, 3, WEB_ASK_LOGIN, now);
  door.waiting.pop_back();
  webdoor_pace(door.d, door.view(now));
  EXPECT_EQ(door.d.pick_addr, 0u);
  EXPECT_GT(webdoor_login_wait(door.d, 8, 2, now), 0u);
  EXPECT_EQ(webdoor_login_wait(door.d, 9, 3, now), 0u);
  webdoor_login_refused(door.d, 9, now);
  // Two refusals in a row in all: the next pick, 8, waits for the pace of all and the
  // turn goes by it meanwhile.
  webdoor_login_refused(door.d, 10, now);
  webdoor_pace(door.d, door.view(now));
  EXPECT_EQ(door.d.pick_addr, 8u);
  EXPECT_EQ(webdoor_next(door.d, door.view(now)).waiting, 0);
  now += WEBDOOR_LOGIN_PACE_ALL_MS;
  webdoor_pace(door.d, door.view(now));
  EXPECT_EQ(webdoor_next(door.d, door.view(now)).waiting, 1);
  // A pick whose slot closes without its post: a try, and the pace goes on.
  webdoor_took(door.d, 8, 2, WEB_ASK_LOGIN, now);
  webdoor_left(door.d, 8, 2, 200, now + 200);
  EXPECT_EQ(webdoor_login_wait(door.d, 7, 1, now + 200), 0u);
  door.waiting = {conn(7, WEB_ASK_LOGIN, 1, now), conn(8, WEB_ASK_LOGIN, 4, now)};
  webdoor_pace(door.d, door.view(now + 200));
  EXPECT_EQ(door.d.pick_addr, 8u) << "2 tries against 3";
  // Among equals the first come; an address whose own pace has no room is none.
  door.waiting = {conn(11, WEB_ASK_LOGIN, 6, now), conn(12, WEB_ASK_LOGIN, 5, now), conn(9, WEB_ASK_LOGIN, 4, now)};
  webdoor_pace(door.d, door.view(now + 200));
  EXPECT_EQ(door.d.pick_addr, 12u);
  now += 10 * kSec;
  webdoor_login_refused(door.d, 13, now);
  door.waiting = {conn(13, WEB_ASK_LOGIN, 7, now)};
  webdoor_pace(door.d, door.view(now));
  EXPECT_EQ(door.d.pick_addr, 0u);
  webdoor_pace(door.d, door.view(now + WEBDOOR_LOGIN_PACE_FIRST_MS));
  EXPECT_EQ(door.d.pick_addr, 13u);
  // The address that proved the password last is no pick: it is looked at by its own pace.
  door.waiting = {conn(kLast, WEB_ASK_LOGIN, 1, now)};
  webdoor_pace(door.d, door.view(now + 200));
  EXPECT_EQ(door.d.pick_addr, 0u);
}

// The pick is one connection. Address 7 has two login posts, both accepted and given their
// slots in the same millisecond, the pace's pick the first of them; a guesser's (8) waits
// too. Each case: what happens to them, pass by pass, as the server would do it (a post is
// read and answered, looked at or not; a slot closes); whether each post read is looked
// at; and at the end, the posts of 7 counted as tries and those looked at. The server's
// pass asks the pace again after each step.
TEST(WebDoor, ThePaceLooksAtTheVeryConnectionItChose) {
  enum Who { pick, other, guesser };
  enum Op { took, read, left };
  struct Step {
    Op op;
    Who who;
    bool looked;  // read: the post is looked at
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    u32 tries, refusals;
  } cases[] = {
      {"the other closes first: the pick is still looked at, once",
       {{took, pick}, {took, other}, {left, other}, {took, guesser}, {read, guesser, false}, {read, pick, true}, {left, pick}},
       1, 1},
      {"the other's post is read first: it is not looked at in the pick's place",
       {{took, pick}, {took, other}, {read, other, false}, {read, pick, true}, {left, other}, {left, pick}},
       2, 1},
      {"the other takes a slot while the pick waits for its own",
       {{took, other}, {read, other, false}, {left, other}},
       1, 0},
      {"the pick's slot closes before its post: one try, and the pace goes on",
       {{took, pick}, {took, other}, {left, pick}, {read, other, false}, {left, other}, {took, guesser}, {read, guesser, true}},
       2, 0},
  };
  const WebConn conns[] = {conn(7, WEB_ASK_LOGIN, 1, kT0), conn(7, WEB_ASK_LOGIN, 2, kT0), conn(8, WEB_ASK_LOGIN, 3, kT0)};
  const auto of_7 = [](const WebDoor& d) {
    for (const WebPace& p : d.pace)
      if (p.addr == 7) return p;
    return WebPace{};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Door door;
    u64 now = kT0;
    door.waiting = {conns[0], conns[1], conns[2]};
    webdoor_pace(door.d, door.view(now));
    ASSERT_EQ(door.d.pick_addr, 7u);
    ASSERT_EQ(door.d.pick_order, 1u);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const WebConn& w = conns[s.who];
      if (s.op == took) {
        std::erase_if(door.waiting, [&](const WebConn& x) { return x.order == w.order; });
        webdoor_took(door.d, w.addr, w.order, WEB_ASK_LOGIN, now);  // the pick and the other in the same ms
      } else if (s.op == left) {
        webdoor_left(door.d, w.addr, w.order, now - kT0, now);
      } else if (webdoor_login_wait(door.d, w.addr, w.order, now) == 0) {
        EXPECT_TRUE(s.looked) << "step " << i;
        webdoor_login_refused(door.d, w.addr, now);
      } else {
        EXPECT_FALSE(s.looked) << "step " << i;
        webdoor_login_unlooked(door.d, w.addr, now);
      }
      if (s.op != took) now += 20;
      webdoor_pace(door.d, door.view(now));
    }
    EXPECT_EQ(of_7(door.d).tries, c.tries);
    EXPECT_EQ(of_7(door.d).refusals, c.refusals);
  }
}

namespace {

// ---- random rounds -------------------------------------------------------------------------
//
// A model of the server on the door's clock, a pass every 20 ms: three slots, a waiting
// table, the request step (a slot whose request is not whole after 5 s closes) and the
// waiting bound. Neighbours connect from many addresses with a random pattern each round;
// the technician tries every 3 s. What the server reads of a request is what the model
// says the client sent.

constexpr u64 kPass = 20;
constexpr u64 kStep = 5000;

struct Client {
  u32 addr;
  u8 ask;           // what has come so far
  u8 final_ask;     // what it will have sent
  u64 whole_at;     // when that has come (UINT64_MAX: never)
  u64 serve_ms;     // how long its answer takes once served
  u64 leave_at;     // it closes by itself then (UINT64_MAX: never)
  bool tech;
  u64 asked_at;
  u32 order;
  u64 since;        // accepted, or given its slot
  u64 served_until; // in a slot with a whole request: when its answer is out
};

struct Pattern {
  std::string name;
  int addresses;        // the neighbour's addresses, used in turn
  u64 every_ms;         // one connection from the next address this often
  u8 ask;               // what each sends in the end
  u64 whole_after_ms;   // ... after this long (UINT64_MAX: part of it only, for ever)
  u64 serve_ms;         // its answer takes this long to be taken
  u64 leave_after_ms;   // it closes by itself after this (UINT64_MAX: never)
};

struct Result {
  u64 longest = 0;   // the technician's longest wait for a slot
  int tries = 0;
  int served = 0;
  int bad = 0;       // broken invariants
  std::string why;
};

enum class Tech { logged_in, logged_out, new_address };

Result run_round(const Pattern& p, Tech who, std::mt19937& rng, u64 secs) {
  WebDoor d;
  webdoor_init(d);
  const u32 tech_addr = who == Tech::new_address ? 0x0A000099u : 0x0A000003u;
  if (who != Tech::new_address) webdoor_login_passed(d, tech_addr);
  const u32 logged_in = who == Tech::logged_in ? tech_addr : 0;
  std::vector<Client> waiting, slots(3);
  std::vector<bool> slot_used(3, false);
  u32 accepted = 0;
  Result res;
  u64 now = kT0;
  const u64 end = kT0 + secs * kSec;
  u64 next_attack = kT0, next_tech = kT0 + 2 * kSec + rng() % 1000;
  int next_addr = 0;
  bool tech_waiting = false;
  u64 tech_asked = 0;
  const auto fail = [&](const std::string& why) {
    if (res.bad++ == 0) res.why = why;
  };
  const auto view = [&](std::vector<WebConn>& w, std::vector<WebConn>& s) {
    w.clear();
    s.clear();
    for (const Client& c : waiting) w.push_back(WebConn{true, c.addr, c.ask, c.order, c.since});
    for (int i = 0; i < 3; ++i)
      s.push_back(slot_used[i] ? WebConn{true, slots[i].addr, slots[i].served_until ? u8{WEB_ASK_REQUEST} : slots[i].ask, 0, slots[i].since}
                               : WebConn{});
    return WebView{w, s, true, logged_in, now};
  };
  const auto close_slot = [&](int i) {
    webdoor_left(d, slots[i].addr, slots[i].order, now - slots[i].since, now);
    slot_used[i] = false;
  };
  const auto arrive = [&](Client c) {
    c.order = accepted++;
    c.since = now;
    if (waiting.size() < static_cast<size_t>(WEBDOOR_WAITING)) {
      waiting.push_back(c);
      return;
    }
    std::vector<WebConn> w, s;
    const WebView v = view(w, s);
    const int victim = webdoor_make_room(d, v, WebConn{true, c.addr, c.ask, c.order, now});
    const Client& gone = victim < 0 ? c : waiting[static_cast<size_t>(victim)];
    if (gone.tech) {
      fail("the technician's connection was closed to make room");
      tech_waiting = false;
    }
    if (victim >= 0) {
      waiting.erase(waiting.begin() + victim);
      waiting.push_back(c);
    }
  };
  for (; now < end; now += kPass) {
    // What the clients send and do.
    for (Client& c : waiting)
      if (now >= c.whole_at) c.ask = c.final_ask;
    std::erase_if(waiting, [&](const Client& c) {
      const bool gone = now >= c.leave_at || now - c.since > WEBDOOR_WAITING_MS;
      if (gone && c.tech) {
        fail("the technician's connection waited out");
        tech_waiting = false;
      }
      return gone;
    });
    for (int i = 0; i < 3; ++i) {
      if (!slot_used[i]) continue;
      Client& c = slots[i];
      if (!c.served_until && now >= c.whole_at) {
        c.ask = c.final_ask;
        c.served_until = now + c.serve_ms;
      }
      if (now >= c.leave_at || (!c.served_until && now - c.since > kStep) || (c.served_until && now >= c.served_until))
        close_slot(i);
    }
    // New connections.
    for (int k = 0; now >= next_attack && k < 4; ++k) {
      const u32 addr = 0x0B000000u + static_cast<u32>(next_addr++ % p.addresses);
      const u64 jitter = p.whole_after_ms == UINT64_MAX ? 0 : rng() % (p.whole_after_ms / 4 + 1);
      const u64 whole = p.whole_after_ms == UINT64_MAX ? UINT64_MAX : now + p.whole_after_ms - jitter;
      const u8 first = p.whole_after_ms == 0 ? p.ask : (p.whole_after_ms == UINT64_MAX && p.ask == WEB_ASK_PART ? u8{WEB_ASK_PART} : u8{WEB_ASK_NOTHING});
      arrive(Client{addr, first, p.ask, whole, p.serve_ms, p.leave_after_ms == UINT64_MAX ? UINT64_MAX : now + p.leave_after_ms, false, 0, 0, 0, 0});
      next_attack += p.every_ms;
    }
    if (now >= next_tech && !tech_waiting) {
      tech_asked = now;
      // Its request is whole as it comes: a login post (or a page) from a browser.
      const u8 ask = who == Tech::logged_in ? u8{WEB_ASK_REQUEST} : u8{WEB_ASK_LOGIN};
      arrive(Client{tech_addr, ask, ask, now, kPass, UINT64_MAX, true, now, 0, 0, 0});
      tech_waiting = true;
      ++res.tries;
      next_tech = now + 3 * kSec;
    }
    // Turns.
    for (int turns = 0; turns < WEBDOOR_WAITING; ++turns) {
      std::vector<WebConn> w, s;
      const WebView v = view(w, s);
      const WebTurn t = webdoor_next(d, v);
      if (t.waiting < 0) break;
      Client c = waiting[static_cast<size_t>(t.waiting)];
      waiting.erase(waiting.begin() + t.waiting);
      if (t.take_over) {
        if (!slot_used[t.slot]) fail("a free slot taken over");
        if (slots[t.slot].tech) fail("the technician's slot taken over");
        close_slot(t.slot);
      } else if (slot_used[t.slot]) {
        fail("a slot in use given");
      }
      int mine = 0;
      for (int i = 0; i < 3; ++i) mine += slot_used[i] && slots[i].addr == c.addr;
      if (mine >= WEBDOOR_SLOTS_PER_ADDRESS) fail("an address past its slots");
      c.since = now;
      c.served_until = c.ask >= WEB_ASK_REQUEST ? now + c.serve_ms : 0;
      slots[t.slot] = c;
      slot_used[t.slot] = true;
      webdoor_took(d, c.addr, c.order, c.ask, now);
      if (c.tech) {
        res.longest = std::max(res.longest, now - c.asked_at);
        ++res.served;
        tech_waiting = false;
      }
    }
  }
  // A try still waiting at the end has waited this long so far.
  if (tech_waiting) {
    res.longest = std::max(res.longest, now - tech_asked);
    --res.tries;
  }
  return res;
}

}  // namespace

// Random patterns, each from just above the door's least paces: silent connections, single
// bytes, requests trickled to just inside their step, whole requests read just above the
// answer's least pace, pages that get the password page, and (against the technician's
// address only) login posts; from 1 to 300 addresses (the waiting table holds 64 and the
// slot-time table 64), one connection every 5 ms to every 6 s, some closing first. The
// technician's address, logged in or logged out, has each request in a slot within a step;
// a new address's login step within a step and a second while nobody else posts logins.
TEST(WebDoor, NoPatternKeepsTheTechnicianFromASlot) {
  SKIP_UNDER_THREAD_SANITIZER();
  std::mt19937 rng(20240611);
  const u8 asks[] = {WEB_ASK_NOTHING, WEB_ASK_PART, WEB_ASK_REQUEST, WEB_ASK_PAGE, WEB_ASK_LOGIN};
  const int addresses[] = {1, 2, 6, 12, 40, 65, 130, 300};
  const u64 every[] = {5, 20, 100, 500, 1000, 6000};
  const u64 whole_after[] = {0, 900, 4900, UINT64_MAX};
  const u64 serve[] = {kPass, 2 * kSec, kStep + kPass, 60 * kSec, 360 * kSec};
  const u64 leave[] = {UINT64_MAX, 100, 4000, 29000};
  u64 worst[3] = {0, 0, 0};
  int rounds = 0;
  for (int round = 0; round < 90; ++round) {
    const Tech who = static_cast<Tech>(round % 3);
    Pattern p;
    p.addresses = addresses[rng() % std::size(addresses)];
    p.every_ms = every[rng() % std::size(every)];
    p.ask = asks[rng() % std::size(asks)];
    p.whole_after_ms = whole_after[rng() % std::size(whole_after)];
    // The answers to a login post and to a guarded page (the password page) are small.
    p.serve_ms = p.ask >= WEB_ASK_LOGIN ? kPass : serve[rng() % std::size(serve)];
    p.leave_after_ms = leave[rng() % std::size(leave)];
    // Login posts of others share the pace with a new address: their rounds are the
    // technician's address's.
    if (who == Tech::new_address && p.ask == WEB_ASK_LOGIN) p.ask = WEB_ASK_PAGE;
    p.name = std::to_string(p.addresses) + " addresses, one every " + std::to_string(p.every_ms) + " ms, ask " +
             std::to_string(p.ask) + " whole after " + std::to_string(p.whole_after_ms) + " ms, served " +
             std::to_string(p.serve_ms) + " ms, leaving after " + std::to_string(p.leave_after_ms) + " ms";
    SCOPED_TRACE(p.name + (who == Tech::logged_in ? " / logged in" : who == Tech::logged_out ? " / logged out" : " / new address"));
    const Result r = run_round(p, who, rng, 60);
    EXPECT_EQ(r.bad, 0) << r.why;
    EXPECT_EQ(r.served, r.tries);
    const u64 bound = who == Tech::new_address ? WEBDOOR_TAKEOVER_MS + kSec : WEBDOOR_TAKEOVER_MS + kPass;
    EXPECT_LE(r.longest, bound);
    worst[static_cast<int>(who)] = std::max(worst[static_cast<int>(who)], r.longest);
    ++rounds;
  }
  printf("%d rounds; the longest waits for a slot: logged in %llu ms, logged out %llu ms, new address %llu ms\n", rounds,
         static_cast<unsigned long long>(worst[0]), static_cast<unsigned long long>(worst[1]),
         static_cast<unsigned long long>(worst[2]));
}
