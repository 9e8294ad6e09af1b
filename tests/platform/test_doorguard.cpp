// Who gets a single-client door, on a clock of the test's own: what an address pays for
// holding the door without a login, whoever ends the connection; when a newcomer takes the
// door over; the order in which addresses are served; the address that logged in last; and,
// by simulation, that no neighbour's pattern, over more addresses than the table holds,
// keeps a technician from the door or puts an address behind one that asked after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/doorguard.h"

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
      door_logged_in(g, c.first);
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

// The order: an address keeps its place while it tries again within the ask's time, whatever
// the others do; the tightest retry wins nothing.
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

TEST(DoorGuard, TheAddressThatLoggedInLastGoesFirstWhateverTheOthersDo) {
  constexpr u32 kTech = 7;
  DoorGuard g;
  door_init(g, kShare, kFree);
  u64 now = 1000 * kSec;
  ASSERT_EQ(door_admit(g, kTech, kNobody, now), DOOR_SERVE);
  door_logged_in(g, kTech);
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
  door_logged_in(g, kTech);
  ASSERT_EQ(door_admit(g, kTech, kNobody, now + 30 * kSec), DOOR_SERVE);
  door_left(g, kTech, 0, 0, now + 31 * kSec);
  now += 200 * kSec;  // the others' asks have lapsed
  ASSERT_EQ(door_admit(g, 3000, kNobody, now), DOOR_SERVE);
  door_logged_in(g, 3000);
  door_left(g, 3000, 0, 0, now);
  ASSERT_EQ(door_admit(g, 4000, kNobody, now), DOOR_SERVE);
  EXPECT_EQ(door_admit(g, kTech, holding(4000, kSec), now + kSec), DOOR_REFUSE);
  EXPECT_EQ(door_admit(g, 3000, holding(4000, kSec), now + kSec), DOOR_TAKE_OVER);
}

TEST(DoorGuard, AddressesBeyondTheTableShareOneRecord) {
  DoorGuard g;
  door_init(g, kShare, kFree);
  const u64 now = 1000 * kSec;
  // Every entry barred: none may be dropped.
  for (u32 a = 1; a <= DOOR_ADDRS; ++a) {
    ASSERT_EQ(door_admit(g, a, kNobody, now), DOOR_SERVE);
    door_left(g, a, 0, 60 * kSec, now);
  }
  ASSERT_EQ(door_admit(g, 1000, kNobody, now), DOOR_SERVE);  // the rest, clean so far
  door_left(g, 1000, 0, 60 * kSec, now);
  EXPECT_EQ(door_admit(g, 1001, kNobody, now), DOOR_REFUSE);  // shares the bar it left
  // Once the bars are over, new addresses get entries of their own again, and the entry
  // that goes is one that remembers nothing of weight.
  EXPECT_EQ(door_admit(g, 1001, kNobody, now + 60 * kSec), DOOR_SERVE);
  door_left(g, 1001, 0, 0, now + 60 * kSec);
  EXPECT_EQ(door_admit(g, 1002, kNobody, now + 60 * kSec), DOOR_SERVE);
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

// Random rounds over three times as many addresses as the table holds, each trying at its
// own pace (10 ms to 15 s, some never coming back), holding the door for a random time
// without a login, guessing passwords, coming and going; a technician whose address logged
// in last comes now and then. Whatever they do:
//   - the technician gets the door at every try;
//   - an address served never overtakes one in the table that first asked before it and
//     still tries (within the ask's time), is not barred and is not on the door;
//   - with no more addresses than the table holds, one that keeps trying every second
//     gets the door within a share for each address waiting before it (and the holder),
//     one more, and what the technician held meanwhile.
TEST(DoorGuard, RandomRoundsOverMoreAddressesThanTheTableHold) {
  constexpr u32 kTech = 5000, kHonest = 5001;
  constexpr u64 kStep = 50, kRun = 15 * 60 * kSec;
  const u64 paces[] = {50, 100, 500, 1000, 3000, 9000, 15000};
  struct Round {
    u32 addresses;
    bool bounded;  // the honest address's wait is checked
  } rounds[] = {{3 * DOOR_ADDRS, false}, {DOOR_ADDRS - 1, true}, {8, true}};
  for (const auto& round : rounds) {
    for (u32 seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("addresses " + std::to_string(round.addresses) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      auto pick = [&](u64 lo, u64 hi) { return std::uniform_int_distribution<u64>(lo, hi)(rng); };
      struct Who {
        u32 addr;
        u64 pace, hold, penalty;  // tries every pace; holds hold; its refused passwords' cost
        u64 from, until;          // tries between these
        u64 asked = 0, tried = 0, barred = 0;  // the truth the door must agree with
      };
      std::vector<Who> who;
      const u64 t0 = 1000 * kSec;
      for (u32 i = 0; i < round.addresses; ++i) {
        Who w{};
        w.addr = 100 + i;
        w.pace = paces[pick(0, std::size(paces) - 1)];
        w.hold = pick(0, 3) == 0 ? pick(0, 2000) : pick(0, 60 * kSec);
        w.penalty = pick(0, 4) == 0 ? pick(1, 5) * 12 * kSec : 0;
        w.from = t0 + pick(0, kRun / 2);
        w.until = pick(0, 3) == 0 ? w.from + pick(0, 30 * kSec) : t0 + kRun;
        who.push_back(w);
      }
      std::map<u32, size_t> index;
      for (size_t i = 0; i < who.size(); ++i) index[who[i].addr] = i;
      DoorGuard g;
      door_init(g, kShare, kFree);
      ASSERT_EQ(door_admit(g, kTech, kNobody, t0 - kSec), DOOR_SERVE);
      door_logged_in(g, kTech);
      door_left(g, kTech, 0, 0, t0 - kSec);

      u32 holder = 0;  // 0: nobody
      u64 since = 0, leaves = 0;
      bool kept = false;
      u64 tech_comes = t0 + pick(10, 90) * kSec, honest_asked = 0, honest_next = t0 + pick(0, 60) * kSec;
      u64 worst_honest = 0, honest_ahead = 0, tech_meanwhile = 0;
      auto leave = [&](u64 now) {
        const u64 anon = kept ? 0 : now - since;
        u64 penalty = 0;
        if (auto it = index.find(holder); it != index.end()) {
          Who& w = who[it->second];
          penalty = w.penalty;
          const u64 bar = (anon > kFree ? anon - kFree : 0) + penalty;
          w.barred = std::max(w.barred, now + bar);
        }
        door_left(g, holder, anon, penalty, now);
        holder = 0;
        kept = false;
      };
      // One try of addr at now; true when it got the door.
      auto try_door = [&](u32 addr, u64 now) {
        const DoorHolder h = holder != 0 ? holding(holder, now - since, kept) : kNobody;
        const bool in_table = remembers(g, addr);
        const auto before = g;
        const DoorVerdict v = door_admit(g, addr, h, now);
        if (v == DOOR_REFUSE) return false;
        // Nobody overtaken: a table address waiting (by the truth) with an older ask.
        if (addr != kTech && in_table) {
          u64 mine = 0;
          for (const DoorAddr& e : before.addrs)
            if (e.used && e.addr == addr) mine = e.asked_ms;
          for (const DoorAddr& e : before.addrs) {
            auto it = index.find(e.addr);
            if (!e.used || e.addr == addr || e.asked_ms == 0 || it == index.end() || e.addr == holder) continue;
            const Who& y = who[it->second];
            const bool waits = y.tried != 0 && now - y.tried < DOOR_ASK_MS && now >= y.barred;
            EXPECT_FALSE(waits && (mine == 0 || e.asked_ms < mine)) << addr << " overtook " << e.addr << " at " << now - t0;
          }
        }
        if (v == DOOR_TAKE_OVER) leave(now);
        EXPECT_EQ(holder, 0u);
        holder = addr;
        since = now;
        return true;
      };
      for (u64 now = t0; now < t0 + kRun; now += kStep) {
        if (holder != 0 && now >= leaves) leave(now);
        // The technician: every second from when it comes; in, it logs in 3 s later and
        // works 10 s.
        if (holder == kTech && !kept && now >= since + 3 * kSec) {
          kept = true;
          door_logged_in(g, kTech);
        }
        if (now >= tech_comes && holder != kTech && (now - tech_comes) % kSec == 0) {
          ASSERT_TRUE(try_door(kTech, now)) << "the technician refused at " << now - t0;
          leaves = now + 13 * kSec;
          if (honest_asked != 0) tech_meanwhile += 13 * kSec;
          tech_comes = now + pick(30, 120) * kSec;
        }
        // An honest address that never logged in: every second until it gets the door, then
        // 3 s on it.
        if (round.bounded && now >= honest_next && holder != kHonest && (now - honest_next) % kSec == 0) {
          if (honest_asked == 0) {
            // The addresses that wait before it (by the truth), and the holder.
            honest_asked = now;
            tech_meanwhile = 0;
            honest_ahead = holder != 0 ? 1 : 0;
            for (const Who& w : who) honest_ahead += w.asked != 0 && now - w.tried < DOOR_ASK_MS ? 1 : 0;
          }
          if (try_door(kHonest, now)) {
            // A share for each of them and for itself, what the technician held meanwhile,
            // and a second for its own pace.
            EXPECT_LE(now - honest_asked, (honest_ahead + 1) * kShare + tech_meanwhile + kSec)
                << honest_ahead << " before it at " << honest_asked - t0;
            worst_honest = std::max(worst_honest, now - honest_asked);
            honest_asked = 0;
            leaves = now + 3 * kSec;
            honest_next = now + pick(20, 200) * kSec;
          }
        }
        std::shuffle(who.begin(), who.end(), rng);
        for (size_t i = 0; i < who.size(); ++i) index[who[i].addr] = i;
        for (Who& w : who) {
          if (now < w.from || now >= w.until || w.addr == holder || (now - w.from) % w.pace != 0) continue;
          if (w.asked == 0 || now - w.tried >= DOOR_ASK_MS) w.asked = now;
          w.tried = now;
          if (try_door(w.addr, now)) {
            w.asked = 0;
            leaves = now + std::min<u64>(w.hold, 60 * kSec);
          }
        }
      }
      if (round.bounded) {
        printf("%u addresses, seed %u: the honest address waited at most %llu ms\n", round.addresses, seed,
               static_cast<unsigned long long>(worst_honest));
      }
    }
  }
}
