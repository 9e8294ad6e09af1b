// Who gets a single-client door, on a clock of the test's own: what an address pays for
// holding the door without a login, whoever ends the connection; when a newcomer takes the
// door over; the order in which addresses are served (least use, then first ask); the
// address that logged in last; a newcomer when the table is full; and, by simulation of
// both doors, that no crowd's pattern, up to a LAN segment and beyond the table, keeps an
// honest client from the door longer than its stated bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console/lmon.h"
#include "link/ptVSFRec.h"
#include "platform/doorguard.h"
#include "tests/support/one_thread.h"

namespace {

constexpr u64 kShare = 15000;
constexpr u64 kSec = 1000;
constexpr u64 kFree = 2000;
constexpr u64 kNeverBars = UINT64_MAX;
constexpr DoorHolder kNobody{};

DoorHolder holding(u32 addr, u64 anon_ms, bool kept = false) { return DoorHolder{true, addr, kept, anon_ms, nullptr, nullptr}; }

bool refuse_way(void*) { return false; }

bool remembers(const DoorGuard& g, u32 addr) {
  for (const DoorAddr& e : g.addrs)
    if (e.used && e.addr == addr) return true;
  return false;
}

}  // namespace

TEST(DoorGuard, AnAddressWaitsForWhatItHeldWhoeverClosedAndForItsPenalty) {
  struct Case {
    const char* name;
    u64 free_ms, anon_ms, penalty_ms;
    u64 wait_ms;  // refused until this long after it left
  } cases[] = {
      {"looked and went", kFree, 1500, 0, 0},
      {"held two seconds", kFree, 2000, 0, 0},
      {"held 55 s and left by itself", kFree, 55 * kSec, 0, 53 * kSec},
      {"closed after a minute", kFree, 60 * kSec, 0, 58 * kSec},
      {"four refused passwords in half a second", kFree, 500, 48 * kSec, 48 * kSec},
      {"a door whose time never bars", kNeverBars, 60 * kSec, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorGuard g;
    door_init(g, kShare, c.free_ms);
    const u64 t0 = 1000 * kSec;
    ASSERT_EQ(door_admit(g, 7, kNobody, t0), DOOR_SERVE);
    const u64 left = t0 + c.anon_ms;
    door_left(g, 7, c.anon_ms, c.penalty_ms, left);
    if (c.wait_ms > 0) {
      EXPECT_EQ(door_admit(g, 7, kNobody, left + c.wait_ms - 1), DOOR_REFUSE);
    }
    EXPECT_EQ(door_admit(g, 7, kNobody, left + c.wait_ms), DOOR_SERVE);
    // Another address is not held back by it.
    door_left(g, 7, 0, 0, left + c.wait_ms);
    EXPECT_EQ(door_admit(g, 8, kNobody, left + c.wait_ms), DOOR_SERVE);
  }
}

TEST(DoorGuard, ANewcomerTakesTheDoorFromAHolderWithoutALoginOnlyWhenItIsNextAndTheShareIsUsed) {
  constexpr u32 kHolder = 1, kNewcomer = 2, kOther = 3;
  struct Case {
    const char* name;
    u32 first;          // the address that logged in last (0: none)
    bool other;         // kOther asked before the newcomer ...
    bool other_stops;   // ... and stopped trying at once
    u64 anon_ms;        // the holder's time on its connection when the newcomer tries
    bool kept;          // the holder logged in
    bool gives_way;     // what the holder answers when it is to give way
    DoorVerdict verdict;
  } cases[] = {
      {"within the share", 0, false, false, kShare - 1, false, true, DOOR_REFUSE},
      {"the share used", 0, false, false, kShare, false, true, DOOR_TAKE_OVER},
      {"another asked first and still tries", 0, true, false, 20 * kSec, false, true, DOOR_REFUSE},
      {"another asked first and stopped trying", 0, true, true, 20 * kSec, false, true, DOOR_TAKE_OVER},
      {"a holder that logged in", 0, false, false, 100 * kSec, true, true, DOOR_REFUSE},
      {"the holder has just logged in", 0, false, false, 20 * kSec, false, false, DOOR_REFUSE},
      {"the holder's address logged in last", kHolder, false, false, 50 * kSec, false, true, DOOR_REFUSE},
      {"the newcomer's address logged in last", kNewcomer, true, false, 1 * kSec, false, true, DOOR_TAKE_OVER},
      {"... and the holder has just logged in", kNewcomer, true, false, 1 * kSec, false, false, DOOR_REFUSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorGuard g;
    door_init(g, kShare, kFree);
    const u64 t0 = 1000 * kSec;
    if (c.first != 0) {
      ASSERT_EQ(door_admit(g, c.first, kNobody, t0 - 10 * kSec), DOOR_SERVE);
      door_logged_in(g, c.first, t0 - 10 * kSec);
      door_left(g, c.first, 0, 0, t0 - 5 * kSec);
    }
    ASSERT_EQ(door_admit(g, kHolder, kNobody, t0), DOOR_SERVE);
    const u64 at = t0 + c.anon_ms;
    DoorHolder h = holding(kHolder, c.anon_ms, c.kept);
    if (!c.gives_way) h.give_way = refuse_way;
    // Within the holder's share, kOther asks at once and, unless it stops, every second;
    // the newcomer asks 100 ms after it (the newcomer that logged in last takes the door at
    // its first try, below).
    for (u64 t = t0; t < at && t - t0 < kShare; t += kSec) {
      h.anon_ms = t - t0;
      if (c.other && (t == t0 || !c.other_stops)) {
        ASSERT_EQ(door_admit(g, kOther, h, t), DOOR_REFUSE);
      }
      h.anon_ms = t + 100 - t0;
      if (c.first != kNewcomer && t + 100 < at && h.anon_ms < kShare) {
        ASSERT_EQ(door_admit(g, kNewcomer, h, t + 100), DOOR_REFUSE);
      }
    }
    h.anon_ms = c.anon_ms;
    EXPECT_EQ(door_admit(g, kNewcomer, h, at), c.verdict);
    const bool other_waits = c.other && !c.other_stops;
    EXPECT_EQ(door_waiting_since(g, at) != 0, c.verdict == DOOR_REFUSE || other_waits);
  }
}

// The order among addresses that have not held the door: an address keeps its place while
// it tries again within the ask's time, whatever the others do; the tightest retry wins
// nothing.
TEST(DoorGuard, EveryOtherAddressIsServedInTheOrderItFirstAsked) {
  struct Case {
    const char* name;
    u64 a_stops_ms;  // address 10 stops trying this long after it asked (0: never)
    std::vector<u32> order;
  } cases[] = {
      {"all keep trying", 0, {10, 11, 12}},
      {"the first stops trying and loses its place", 3 * kSec, {11, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorGuard g;
    door_init(g, kShare, kFree);
    const u64 t0 = 1000 * kSec;
    struct Client {
      u32 addr;
      u64 asks_at, every;
    } clients[] = {{10, t0 + 1 * kSec, 2 * kSec}, {11, t0 + 2 * kSec, 5 * kSec}, {12, t0 + 3 * kSec, 10}};
    ASSERT_EQ(door_admit(g, 1, kNobody, t0), DOOR_SERVE);
    u32 holder = 1;
    u64 since = t0;
    std::vector<u32> served;
    std::vector<u64> at;
    for (u64 t = t0; t < t0 + 120 * kSec; t += 10) {
      for (const Client& k : clients) {
        if (t < k.asks_at || (t - k.asks_at) % k.every != 0 || k.addr == holder) continue;
        if (k.addr == 10 && c.a_stops_ms != 0 && t > k.asks_at + c.a_stops_ms) continue;
        if (std::find(served.begin(), served.end(), k.addr) != served.end()) continue;
        const DoorVerdict v = door_admit(g, k.addr, holding(holder, t - since), t);
        if (v == DOOR_REFUSE) continue;
        ASSERT_EQ(v, DOOR_TAKE_OVER);
        door_left(g, holder, t - since, 0, t);
        holder = k.addr;
        since = t;
        served.push_back(k.addr);
        at.push_back(t);
      }
    }
    EXPECT_EQ(served, c.order);
    // Each within the share of the one before and its own next try, or the lapse of an
    // address that stopped trying.
    u64 prev = t0;
    for (size_t i = 0; i < at.size(); ++i) {
      EXPECT_GE(at[i], prev + kShare);
      EXPECT_LE(at[i], prev + kShare + 5 * kSec);
      prev = at[i];
    }
  }

  // The free door waits for the address that is next, within the ask's time.
  DoorGuard g;
  door_init(g, kShare, kFree);
  const u64 t0 = 1000 * kSec;
  ASSERT_EQ(door_admit(g, 1, kNobody, t0), DOOR_SERVE);
  ASSERT_EQ(door_admit(g, 2, holding(1, 0), t0 + 100), DOOR_REFUSE);
  door_left(g, 1, 500, 0, t0 + 500);
  EXPECT_EQ(door_admit(g, 3, kNobody, t0 + 510), DOOR_REFUSE);
  EXPECT_EQ(door_admit(g, 3, kNobody, t0 + 100 + DOOR_ASK_MS - 1), DOOR_REFUSE);
  EXPECT_EQ(door_admit(g, 3, kNobody, t0 + 100 + DOOR_ASK_MS), DOOR_SERVE);  // 2 went away
}

// Least use: of two addresses that wait, the one that has held the door less goes first,
// whatever their asks; among equals the one that asked first. A turn counts at least
// DOOR_LEAST_MS; a login forgives an address its use; use is forgotten DOOR_FORGET_MS after
// the address's last client left, unless it waits meanwhile.
TEST(DoorGuard, TheAddressThatHasHeldTheDoorLeastGoesNext) {
  constexpr u32 kTech = 7, kA = 10, kB = 11;
  struct Case {
    const char* name;
    u64 a_turn, b_turn;  // each address's one turn on the door (0: none)
    bool a_logs_in;      // A logged in on its turn (another address later)
    u64 away_ms;         // then this long before they ask ...
    bool asking;         // ... asking all the while (behind a holder that logged in)
    bool a_asks_first;
    u32 next;
  } cases[] = {
      {"neither has held it: the first to ask", 0, 0, false, 0, false, true, kA},
      {"the first to ask has held it", 5 * kSec, 0, false, 0, false, true, kB},
      {"less use goes first whatever the asks", 3 * kSec, 8 * kSec, false, 0, false, false, kA},
      {"a turn of a millisecond counts a second", 1, 1500, false, 0, false, false, kA},
      {"turns shorter than a second count alike", 1, 900, false, 0, false, false, kB},
      {"a login forgives the use", 30 * kSec, 0, true, 0, false, true, kA},
      {"use is forgotten ten minutes after the last client left", 30 * kSec, 0, false, DOOR_FORGET_MS, false, true, kA},
      {"but not a moment earlier", 30 * kSec, 0, false, DOOR_FORGET_MS - 1, false, true, kB},
      {"nor while the address waits", 30 * kSec, 0, false, 11 * 60 * kSec, true, true, kB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorGuard g;
    door_init(g, kShare, kFree);
    u64 now = 1000 * kSec;
    auto tech_in = [&] {
      ASSERT_EQ(door_admit(g, kTech, kNobody, now), DOOR_SERVE);
      door_logged_in(g, kTech, now);
    };
    auto turn = [&](u32 addr, u64 ms, bool logs_in) {
      if (ms == 0) return;
      ASSERT_EQ(door_admit(g, addr, kNobody, now), DOOR_SERVE);
      if (logs_in) door_logged_in(g, addr, now);
      now += ms;
      door_left(g, addr, 0, 0, now);
    };
    turn(kA, c.a_turn, c.a_logs_in);
    turn(kB, c.b_turn, false);
    tech_in();  // the address that logged in last, from now on, holds the door
    const DoorHolder tech = holding(kTech, 0, true);
    const u64 back = now + c.away_ms;
    for (; c.asking && now < back; now += 5 * kSec) {
      ASSERT_EQ(door_admit(g, kA, tech, now), DOOR_REFUSE);
      ASSERT_EQ(door_admit(g, kB, tech, now), DOOR_REFUSE);
    }
    now = std::max(now, back);
    const u32 first = c.a_asks_first ? kA : kB, second = c.a_asks_first ? kB : kA;
    ASSERT_EQ(door_admit(g, first, tech, now), DOOR_REFUSE);
    ASSERT_EQ(door_admit(g, second, tech, now + 100), DOOR_REFUSE);
    now += 200;
    door_left(g, kTech, 0, 0, now);
    // The door is kept for the next: the other is turned away, even trying first.
    const u32 other = c.next == kA ? kB : kA;
    EXPECT_EQ(door_admit(g, other, kNobody, now), DOOR_REFUSE);
    EXPECT_EQ(door_admit(g, c.next, kNobody, now), DOOR_SERVE);
  }
}

TEST(DoorGuard, TheAddressThatLoggedInLastGoesFirstWhateverTheOthersDo) {
  constexpr u32 kTech = 7;
  DoorGuard g;
  door_init(g, kShare, kFree);
  u64 now = 1000 * kSec;
  ASSERT_EQ(door_admit(g, kTech, kNobody, now), DOOR_SERVE);
  door_logged_in(g, kTech, now);
  door_left(g, kTech, 0, 0, now);
  // A holder, and more addresses than the table holds waiting behind it.
  ASSERT_EQ(door_admit(g, 1000, kNobody, now), DOOR_SERVE);
  for (u32 a = 1; a <= 2 * DOOR_ADDRS; ++a) ASSERT_EQ(door_admit(g, 2000 + a, holding(1000, 0), now), DOOR_REFUSE);
  now += kSec;
  EXPECT_EQ(door_admit(g, kTech, holding(1000, kSec), now), DOOR_TAKE_OVER);
  door_left(g, 1000, kSec, 0, now);
  // Nobody takes the door from it, not even past the share.
  for (u32 a = 1; a <= 2 * DOOR_ADDRS; ++a)
    ASSERT_EQ(door_admit(g, 2000 + a, holding(kTech, 50 * kSec), now + 50 * kSec), DOOR_REFUSE);
  // What it held without logging in bars it too (30 s less 2), and the next address that
  // waits gets the door meanwhile.
  now += 30 * kSec;
  door_left(g, kTech, 30 * kSec, 0, now);
  EXPECT_EQ(door_admit(g, kTech, kNobody, now + 28 * kSec - 1), DOOR_REFUSE);
  EXPECT_EQ(door_admit(g, 2001, kNobody, now + kSec), DOOR_SERVE);
  EXPECT_EQ(door_admit(g, kTech, holding(2001, kSec), now + 28 * kSec), DOOR_TAKE_OVER);
  door_left(g, 2001, kSec, 0, now + 28 * kSec);
  // A login lifts its bar; another address's login makes that one first, and the technician
  // waits its turn like any other.
  door_left(g, kTech, 40 * kSec, 0, now + 30 * kSec);
  ASSERT_EQ(door_admit(g, kTech, kNobody, now + 30 * kSec), DOOR_REFUSE);
  door_logged_in(g, kTech, now + 30 * kSec);
  ASSERT_EQ(door_admit(g, kTech, kNobody, now + 30 * kSec), DOOR_SERVE);
  door_left(g, kTech, 0, 0, now + 31 * kSec);
  now += 200 * kSec;  // the others' asks have lapsed
  ASSERT_EQ(door_admit(g, 3000, kNobody, now), DOOR_SERVE);
  door_logged_in(g, 3000, now);
  door_left(g, 3000, 0, 0, now);
  ASSERT_EQ(door_admit(g, 4000, kNobody, now), DOOR_SERVE);
  EXPECT_EQ(door_admit(g, kTech, holding(4000, kSec), now + kSec), DOOR_REFUSE);
  EXPECT_EQ(door_admit(g, 3000, holding(4000, kSec), now + kSec), DOOR_TAKE_OVER);
}

// More addresses than the table holds: a newcomer takes the entry that matters least, and
// only that address is forgotten; with every entry on the door or waiting without having
// held it (all of them ahead of the newcomer), the newcomer is turned away unremembered.
TEST(DoorGuard, ANewcomerBeyondTheTableTakesTheEntryThatMattersLeast) {
  enum Fill { IDLE, WAITING, BARRED, WAITING_UNUSED };
  struct Case {
    const char* name;
    Fill fill;
    bool remembered;  // the newcomer has an entry of its own (address 1's, the least)
  } cases[] = {
      {"addresses that have held the door and gone", IDLE, true},
      {"addresses that wait and have held the door", WAITING, true},
      {"barred addresses: the bar that ends first goes", BARRED, true},
      {"addresses that wait and have not held the door", WAITING_UNUSED, false},
  };
  constexpr u32 kTech = 7000, kNew = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorGuard g;
    door_init(g, kShare, kFree);
    u64 now = 1000 * kSec;
    // The address that logged in last holds the door while the table fills.
    ASSERT_EQ(door_admit(g, kTech, kNobody, now), DOOR_SERVE);
    door_logged_in(g, kTech, now);
    const DoorHolder tech = holding(kTech, 0, true);
    for (u32 a = 1; a <= DOOR_ADDRS && c.fill != WAITING_UNUSED; ++a) {
      // Each holds the door a little longer than the one before, and barred ones are
      // barred a little longer.
      door_left(g, kTech, 0, 0, now);
      ASSERT_EQ(door_admit(g, a, kNobody, now), DOOR_SERVE) << a;
      now += kSec + a;
      door_left(g, a, 0, c.fill == BARRED ? 3600 * kSec + a : 0, now);
      ASSERT_EQ(door_admit(g, kTech, kNobody, now), DOOR_SERVE);
    }
    for (u32 a = 1; a <= DOOR_ADDRS && (c.fill == WAITING || c.fill == WAITING_UNUSED); ++a) {
      ASSERT_EQ(door_admit(g, a, tech, ++now), DOOR_REFUSE);
    }
    for (u32 a = 1; a <= DOOR_ADDRS; ++a) ASSERT_TRUE(remembers(g, a)) << a;
    EXPECT_EQ(door_admit(g, kNew, tech, ++now), DOOR_REFUSE);  // the holder logged in
    EXPECT_EQ(remembers(g, kNew), c.remembered);
    EXPECT_NE(remembers(g, 1), c.remembered) << "address 1 went";
    for (u32 a = 2; a <= DOOR_ADDRS; ++a) ASSERT_TRUE(remembers(g, a)) << a;
    now += 100;
    door_left(g, kTech, 0, 0, now);
    if (c.fill == BARRED) {
      // The other bars stand; the newcomer is next.
      EXPECT_EQ(door_admit(g, 2, kNobody, now), DOOR_REFUSE);
      EXPECT_EQ(door_admit(g, kNew, kNobody, now), DOOR_SERVE);
    } else if (c.fill == WAITING) {
      // Address 1 comes back as new, behind the newcomer that asked before it, and takes
      // the least used waiting entry, address 2's.
      EXPECT_EQ(door_admit(g, 1, kNobody, now), DOOR_REFUSE);
      EXPECT_TRUE(remembers(g, 1));
      EXPECT_FALSE(remembers(g, 2));
      EXPECT_EQ(door_admit(g, kNew, kNobody, now), DOOR_SERVE);
    } else if (c.fill == WAITING_UNUSED) {
      // They go first, in the order they asked; the newcomer finds room once one of them
      // has held the door and gone.
      EXPECT_EQ(door_admit(g, 2, kNobody, now), DOOR_REFUSE);
      EXPECT_EQ(door_admit(g, 1, kNobody, now), DOOR_SERVE);
      EXPECT_EQ(door_admit(g, kNew, holding(1, 0), now), DOOR_REFUSE);
      EXPECT_FALSE(remembers(g, kNew));
      door_left(g, 1, 0, 0, now + 500);
      EXPECT_EQ(door_admit(g, kNew, kNobody, now + 500), DOOR_REFUSE);  // address 2 is next
      EXPECT_TRUE(remembers(g, kNew));
      EXPECT_FALSE(remembers(g, 1));
    } else {
      EXPECT_EQ(door_admit(g, kNew, kNobody, now), DOOR_SERVE);
    }
  }
}

// A neighbour at k addresses that tries every one of them every 100 ms, in the worst order
// for the technician, with one pattern; the technician tries every second from the start.
// Once each of the neighbour's addresses has held the door its share, the technician gets
// it at the next try, and keeps it while typing the password. Both kinds of door: one whose
// addresses wait for their time (the console's) and one where time is only remembered.
TEST(DoorGuard, NoPatternOverSeveralAddressesKeepsATechnicianFromTheDoor) {
  struct Pattern {
    const char* name;
    u64 leaves_after_ms;  // the neighbour's client leaves by itself after this
    u64 penalty_ms;       // what each of its connections costs besides its time
  } patterns[] = {
      {"holds until the door closes it after a minute", 60 * kSec, 0},
      {"leaves every 55 s", 55 * kSec, 0},
      {"leaves every 5 s", 5 * kSec, 0},
      {"leaves every 1.9 s", 1900, 0},
      {"guesses four passwords and leaves", 500, 48 * kSec},
  };
  struct Door {
    const char* name;
    u64 share_ms, free_ms;
  } doors[] = {{"waits", kShare, kFree}, {"remembers", 10 * kSec, kNeverBars}};
  constexpr u32 kTech = 100;
  constexpr u64 kStep = 100, kTyping = 5 * kSec;
  for (const auto& d : doors) {
    for (const auto& p : patterns) {
      for (u32 k : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(std::string(d.name) + ", " + p.name + ", addresses: " + std::to_string(k));
        DoorGuard g;
        door_init(g, d.share_ms, d.free_ms);
        const u64 t0 = 1000 * kSec;
        DoorHolder h{};
        u64 since = 0;
        auto leave = [&](u64 now) {
          door_left(g, h.addr, now - since, h.addr == kTech ? 0 : p.penalty_ms, now);
          h = DoorHolder{};
        };
        u64 in_at = 0;
        const u64 limit = k * d.share_ms + 2 * kSec;
        for (u64 now = t0; in_at == 0 && now < t0 + limit + 60 * kSec; now += kStep) {
          if (h.present && now - since >= p.leaves_after_ms) leave(now);
          if (h.present) h.anon_ms = now - since;
          for (u32 a = 1; a <= k; ++a) {
            const DoorVerdict v = door_admit(g, a, h, now);
            if (v == DOOR_REFUSE) continue;
            if (v == DOOR_TAKE_OVER) leave(now);
            h = holding(a, 0);
            since = now;
          }
          if ((now - t0) % kSec != 0) continue;
          const DoorVerdict v = door_admit(g, kTech, h, now);
          if (v == DOOR_REFUSE) continue;
          if (v == DOOR_TAKE_OVER) leave(now);
          in_at = now;
          // While the technician types, no address of the neighbour takes the door.
          for (u64 t = now; t < now + kTyping; t += kStep)
            for (u32 a = 1; a <= k; ++a) ASSERT_EQ(door_admit(g, a, holding(kTech, t - now), t), DOOR_REFUSE) << a;
        }
        ASSERT_NE(in_at, 0u) << "the technician never got the door";
        EXPECT_LE(in_at - t0, limit);
      }
    }
  }
}

// However many addresses take turns (holding the door as long as they may, guessing,
// transferring back to back, reconnecting at once, each trying every 100 ms), once each has
// held the door a new address that asks after them waits about one turn: the holder's.
// Both doors: the console takes a holder without the password over once it has held its
// share; at the endpoint the holder ends its own turn.
TEST(DoorGuard, ANewAddressWaitsAboutOneTurnHoweverManyAddressesTakeTurns) {
  SKIP_UNDER_THREAD_SANITIZER();
  enum Pattern { HOLD, GUESS, TRANSFER, RECONNECT };
  struct Case {
    const char* name;
    bool console;
    Pattern pattern;
  } cases[] = {
      {"console, holding as long as they may", true, HOLD},
      {"console, guessing four and coming back", true, GUESS},
      {"console, reconnecting at once", true, RECONNECT},
      {"endpoint, transferring back to back", false, TRANSFER},
      {"endpoint, holding silent", false, HOLD},
      {"endpoint, reconnecting at once", false, RECONNECT},
  };
  constexpr u32 kNew = 9000;
  constexpr u64 kStep = 100;
  for (const auto& c : cases) {
    for (u32 crowd : {100u, 254u}) {
      SCOPED_TRACE(std::string(c.name) + ", addresses: " + std::to_string(crowd));
      DoorGuard g;
      const u64 share = c.console ? kShare : PT_VSFREC_SHARE_MS;
      door_init(g, share, c.console ? kFree : kNeverBars);
      u64 now = 1000 * kSec;
      // Each has held the door once, for a second.
      for (u32 a = 1; a <= crowd; ++a, now += kSec) {
        ASSERT_EQ(door_admit(g, a, kNobody, now), DOOR_SERVE);
        door_left(g, a, 0, 0, now + kSec);
      }
      u32 holder = 0;
      u64 since = 0;
      auto leave = [&](u64 t) {
        door_left(g, holder, t - since, c.pattern == GUESS ? 4 * LM_WRONG_MS : 0, t);
        holder = 0;
      };
      const u64 asks = now + 60 * kSec;
      u64 in = 0;
      for (; in == 0 && now < asks + 120 * kSec; now += kStep) {
        if (holder != 0) {
          const u64 held = now - since;
          const bool ends = c.pattern == RECONNECT || (c.pattern == GUESS && held >= 500) ||
                            (!c.console && (ptVSFRecTurnOver(since, door_waiting_since(g, now), c.pattern == TRANSFER, now) ||
                                            (c.pattern == HOLD && held >= PT_VSFREC_IDLE_MS)));
          if (ends) leave(now);
        }
        for (u32 a = 1; a <= crowd; ++a) {
          if (a == holder) continue;
          const DoorHolder h = holder != 0 ? holding(holder, now - since, !c.console) : kNobody;
          const DoorVerdict v = door_admit(g, a, h, now);
          if (v == DOOR_REFUSE) continue;
          if (v == DOOR_TAKE_OVER) leave(now);
          holder = a;
          since = now;
        }
        if (now < asks || (now - asks) % kSec != 0) continue;
        const DoorHolder h = holder != 0 ? holding(holder, now - since, !c.console) : kNobody;
        const DoorVerdict v = door_admit(g, kNew, h, now);
        if (v == DOOR_REFUSE) continue;
        if (v == DOOR_TAKE_OVER) leave(now);
        in = now;
      }
      ASSERT_NE(in, 0u) << "the new address never got the door";
      EXPECT_LE(in - asks, (c.console ? kShare : PT_VSFREC_TURN_MS) + kSec);
    }
  }
}

// ---- random rounds ----------------------------------------------------------------------
//
// Each door as the board drives it, on the test clock, over a crowd of addresses of every
// kind, each trying at its own pace (50 ms to 15 s), from a random moment, some for good and
// some for a while; the board restarts now and then (the table is in memory; the console
// keeps the address that logged in last, as its start gives it back). The honest clients:
//   - the console: the technician whose address logged in last comes now and then, and must
//     have the line at every try (its own clients log in, so nothing bars it), after a
//     restart too; a technician at a new address tries every second until it has the line,
//     then logs in (its address is the one that logged in last from then on);
//   - the endpoint: a peer at a new address tries every second until it is served, then
//     transfers for 2 s.
// A new address must be served within the bound the README states: the holder's turn,
// a turn and an ask's time for each address ahead of it (one that asked before it and has
// not held the door either), what the address that logged in last held meanwhile, and its
// own second. With no more addresses than the table holds, the ahead come from the
// clients' own record (the truth) and the door's order is checked against it: nobody
// served while an address that waits has used the door less, or as little and asked
// first. Beyond the table the bound counts from the try that gave the new address an entry,
// with those ahead as the table held them then.
enum Kind { SILENT, GUESSING, HOLDING, TRANSFERRING, RECONNECTING, HONEST };

struct Crowd {
  const char* name;
  bool console;       // the console (take-overs, bars, logins), else the endpoint
  u32 addresses;      // the crowd's
  bool by_truth;      // no more than the table holds: the order is checked
};

struct Client {
  u32 addr = 0;
  Kind kind = SILENT;
  u64 pace = 0, hold = 0;  // tries every pace; holds hold (HOLDING, TRANSFERRING)
  u32 guesses = 0;         // GUESSING: wrong passwords per connection
  u64 from = 0, until = 0;  // tries between these
  // The truth the door's order must agree with.
  u64 asked = 0, tried = 0, barred = 0, held = 0, left = 0;
};

void PrintTo(const Crowd& c, std::ostream* os) { *os << c.name; }

class DoorRounds : public testing::TestWithParam<Crowd> {};

TEST_P(DoorRounds, EveryHonestClientIsServedWithinItsBound) {
  SKIP_UNDER_THREAD_SANITIZER();
  const Crowd& crowd = GetParam();
  const bool console = crowd.console;
  const u64 share = console ? kShare : PT_VSFREC_SHARE_MS;
  const u64 turn = console ? kShare : PT_VSFREC_TURN_MS;
  const u64 free_ms = console ? kFree : kNeverBars;
  constexpr u64 kStep = 50, kRun = 20 * 60 * kSec, kLoginAfter = 3 * kSec, kWork = 10 * kSec;
  constexpr u32 kFirstTech = 9000, kNewBase = 10000;
  const u64 paces[] = {50, 100, 500, 1000, 3000, 9000, 15000};
  for (u32 seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(std::string(crowd.name) + ", seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](u64 lo, u64 hi) { return std::uniform_int_distribution<u64>(lo, hi)(rng); };
    const u64 t0 = 1000 * kSec;
    std::vector<Client> who;
    for (u32 i = 0; i < crowd.addresses; ++i) {
      Client w;
      w.addr = 100 + i;
      w.kind = static_cast<Kind>(pick(0, HONEST - 1));
      w.pace = paces[pick(0, std::size(paces) - 1)];
      w.hold = w.kind == TRANSFERRING ? pick(5, 120) * kSec : pick(0, 60 * kSec);
      w.guesses = static_cast<u32>(pick(1, LM_MAX_TRIES));
      w.from = t0 + pick(0, kRun / 4 / kStep) * kStep;
      w.until = pick(0, 3) == 0 ? w.from + pick(0, 30 * kSec) : t0 + kRun;
      who.push_back(w);
    }
    std::vector<size_t> order(who.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    Client honest;  // the new address of the moment
    honest.kind = HONEST;
    auto record = [&](u32 addr) -> Client* {
      if (addr == honest.addr) return &honest;
      return addr >= 100 && addr < 100 + who.size() ? &who[addr - 100] : nullptr;
    };

    DoorGuard g;
    u32 first = console ? kFirstTech : 0;  // the address that logged in last
    auto start = [&](u64 now) {
      door_init(g, share, free_ms, console ? LM_ASK_MS : PT_VSFREC_ASK_MS);
      if (first != 0) door_logged_in(g, first, now);  // kept across the start
    };
    start(t0);

    struct Holder {
      u32 addr = 0;  // 0: nobody
      u64 since = 0, leaves = 0;
      bool kept = false;   // logged in
      bool under_way = false;
      u64 penalty = 0;
    } h;
    auto leave = [&](u64 now) {
      const u64 anon = h.kept ? 0 : now - h.since;
      door_left(g, h.addr, anon, h.penalty, now);
      if (Client* w = record(h.addr); w != nullptr && h.addr != first) {
        w->held += std::max(now - h.since, DOOR_LEAST_MS);
        w->left = now;
        const u64 over = free_ms == kNeverBars || anon <= free_ms ? 0 : anon - free_ms;
        w->barred = std::max(w->barred, now + over + h.penalty);
      }
      h = Holder{};
    };
    auto waits = [&](const Client& w, u64 now) {
      return w.asked != 0 && now - w.tried < g.ask_ms && now >= w.barred && w.addr != h.addr;
    };
    auto before = [](const Client& a, const Client& b) {
      if (a.held != b.held) return a.held < b.held;
      if (a.asked != b.asked) return a.asked < b.asked;
      return a.addr < b.addr;
    };
    // One try of addr at now; true when it has the door. The holder's own leaving time is
    // set by the caller.
    auto try_door = [&](u32 addr, u64 now) {
      Client* w = record(addr);
      if (w != nullptr) {
        if (w->asked == 0 || now - w->tried >= g.ask_ms) w->asked = now;
        w->tried = now;
      }
      DoorHolder dh{};
      if (h.addr != 0) dh = holding(h.addr, h.kept ? 0 : now - h.since, h.kept || !console);
      const DoorVerdict v = door_admit(g, addr, dh, now);
      if (v == DOOR_REFUSE) return false;
      if (crowd.by_truth && addr != first && w != nullptr) {
        auto passed = [&](const Client& y) {
          EXPECT_FALSE(y.addr != addr && y.addr != 0 && waits(y, now) && before(y, *w))
              << addr << " went before " << y.addr << " at " << now - t0;
        };
        passed(honest);
        for (const Client& y : who) passed(y);
      }
      if (v == DOOR_TAKE_OVER) leave(now);
      EXPECT_EQ(h.addr, 0u);
      h = Holder{addr, now, now, false, false, 0};
      if (w != nullptr) w->asked = 0;
      return true;
    };

    u64 restart_at = t0 + pick(60, kRun / kSec - 60) * kSec;
    u64 tech_comes = t0 + pick(10, 90) * kSec;
    u64 honest_next = t0 + pick(0, 60) * kSec, honest_from = 0, bound = 0, meanwhile = 0;
    u32 visits = 0, served = 0;
    u64 worst = 0;
    bool counting = false;  // the new address asked this step: those ahead are counted at its end
    // Those ahead of the new address, as the truth or the table has them at the end of the
    // step in which it asked (an address that asks in the same moment goes before it by
    // its lower number).
    auto set_bound = [&](u64 now) {
      u64 ahead = 0;
      if (crowd.by_truth) {
        for (const Client& y : who) ahead += waits(y, now) && y.held == 0 && before(y, honest) ? 1 : 0;
      } else {
        u64 mine = 0;
        for (const DoorAddr& e : g.addrs)
          if (e.used && e.addr == honest.addr) mine = e.asked_ms;
        for (const DoorAddr& e : g.addrs)
          ahead += e.used && e.addr != honest.addr && e.asked_ms != 0 && e.on == 0 && now >= e.until_ms &&
                           e.held_ms == 0 && e.asked_ms <= mine
                       ? 1
                       : 0;
      }
      meanwhile = 0;
      bound = turn + ahead * (turn + g.ask_ms) + kSec + kStep;
    };

    for (u64 now = t0; now < t0 + kRun; now += kStep) {
      // What the truth forgets, as the README says.
      for (Client& w : who) {
        if (w.asked != 0 && now - w.tried >= g.ask_ms) w.asked = 0;
        if (w.addr != h.addr && w.asked == 0 && now >= w.barred && now >= w.left + DOOR_FORGET_MS) w.held = 0;
      }
      if (now >= restart_at) {
        // The process goes with its connections; what the table held goes with it.
        restart_at = UINT64_MAX;
        h = Holder{};
        start(now);
        for (Client& w : who) w.asked = w.barred = w.held = 0;
        honest.asked = honest.held = honest.barred = 0;
        if (honest_from != 0) honest_from = 0;  // its wait starts again at its next try
        if (console) tech_comes = now + pick(1, 30) * kSec;
      }
      // The holder: logs in, leaves, or is closed by the board.
      if (h.addr != 0 && console && !h.kept && (h.addr == first || h.addr == honest.addr) && now >= h.since + kLoginAfter) {
        h.kept = true;
        door_logged_in(g, h.addr, now);
        first = h.addr;
        if (Client* w = record(h.addr)) w->held = w->barred = 0;
      }
      if (h.addr != 0 && !console && ptVSFRecTurnOver(h.since, door_waiting_since(g, now), h.under_way, now)) leave(now);
      if (h.addr != 0 && now >= h.leaves) leave(now);
      if (h.addr != 0 && h.addr == first && honest_from != 0) meanwhile += kStep;
      // The technician whose address logged in last.
      if (console && now >= tech_comes && h.addr != first) {
        EXPECT_TRUE(try_door(first, now)) << "the technician who logged in last was refused at " << now - t0;
        if (h.addr == first) {
          h.leaves = now + kLoginAfter + kWork;
          if (honest_from != 0) meanwhile += kSec;
        }
        tech_comes = now + pick(30, 120) * kSec;
      }
      // A new address, every second until it is served.
      if (now >= honest_next && h.addr != honest.addr && (now - honest_next) % kSec == 0) {
        if (honest.addr == 0) honest.addr = kNewBase + visits++;
        const bool in = try_door(honest.addr, now);
        const bool entered = crowd.by_truth || remembers(g, honest.addr) || (in && h.addr == honest.addr);
        if (honest_from == 0 && entered && !in) {
          honest_from = now;
          counting = true;
        }
        if (in) {
          if (honest_from != 0) {
            EXPECT_LE(now - honest_from, bound + meanwhile) << "new address " << honest.addr << " at " << honest_from - t0;
            worst = std::max(worst, now - honest_from);
          }
          ++served;
          h.leaves = now + (console ? kLoginAfter + kWork : 2 * kSec);
          h.under_way = !console;
          honest_from = 0;
          honest_next = now + kLoginAfter + kWork + pick(10, 120) * kSec;
        }
      }
      if (honest.addr != 0 && honest_next > now && h.addr != honest.addr && honest_from == 0 && honest.asked == 0)
        honest = Client{};  // a visit over: the next comes from another address
      // The crowd, in an order of its own each step.
      std::shuffle(order.begin(), order.end(), rng);
      for (size_t i : order) {
        Client& w = who[i];
        if (now < w.from || now >= w.until || w.addr == h.addr || (now - w.from) % w.pace != 0) continue;
        if (!try_door(w.addr, now)) continue;
        switch (w.kind) {
          case SILENT: h.leaves = now + (console ? 60 * kSec : PT_VSFREC_IDLE_MS); break;
          case GUESSING:
            h.leaves = now + (console ? 500 : 100);
            h.penalty = console ? w.guesses * LM_WRONG_MS : 0;
            break;
          case HOLDING: h.leaves = now + std::min<u64>(w.hold, console ? 60 * kSec : 13 * kSec); break;
          case TRANSFERRING:
            h.leaves = now + (console ? std::min<u64>(w.hold, 60 * kSec) : w.hold);
            h.under_way = !console;
            break;
          default: h.leaves = now; break;
        }
      }
      if (counting) set_bound(now);
      counting = false;
      // A new address still waiting at the end has waited no longer than its bound.
      if (honest_from != 0) {
        ASSERT_LE(now - honest_from, bound + meanwhile) << "new address " << honest.addr << " still waits, since " << honest_from - t0;
      }
    }
    EXPECT_GT(served, 0u);
    printf("%s, seed %u: %u new addresses served, the longest wait %llu ms\n", crowd.name, seed, served,
           static_cast<unsigned long long>(worst));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomRounds, DoorRounds,
    testing::Values(Crowd{"ConsoleFewAddresses", true, 16, true}, Crowd{"ConsoleALanSegment", true, 254, true},
                    Crowd{"ConsoleBeyondTheTable", true, DOOR_ADDRS + 64, false},
                    Crowd{"EndpointFewAddresses", false, 16, true}, Crowd{"EndpointALanSegment", false, 254, true},
                    Crowd{"EndpointBeyondTheTable", false, DOOR_ADDRS + 64, false}),
    [](const testing::TestParamInfo<Crowd>& i) { return std::string(i.param.name); });
