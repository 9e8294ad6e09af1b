// The bookkeeping of a single-client door on a clock of the test's own: what an address
// pays for holding the door without a login, whoever ends the connection; when a newcomer
// takes the door over; and, by simulation, that no neighbour's pattern over several
// addresses keeps a technician from the door for longer than the attack's own shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/doorguard.h"

namespace {

constexpr u64 kShare = 15000;
constexpr u64 kSec = 1000;
constexpr u64 kFree = 2000;
constexpr u64 kNeverBars = UINT64_MAX;
constexpr DoorHolder kNobody{};

DoorHolder holding(u32 addr, u64 anon_ms, bool kept = false) { return DoorHolder{true, addr, kept, anon_ms}; }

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

TEST(DoorGuard, ANewcomerTakesTheDoorOnlyFromAnAnonymousHolderThatHeldItAShareMore) {
  struct Case {
    const char* name;
    u64 holder_before_ms;  // what the holder's address held in earlier connections
    u64 newcomer_before_ms;
    DoorHolder holder;
    DoorVerdict verdict;
  } cases[] = {
      {"within the share", 0, 0, holding(1, kShare - 1), DOOR_REFUSE},
      {"the share used", 0, 0, holding(1, kShare), DOOR_TAKE_OVER},
      {"the share used over several connections", 12 * kSec, 0, holding(1, 3 * kSec), DOOR_TAKE_OVER},
      {"the newcomer held more before", 0, 20 * kSec, holding(1, 30 * kSec), DOOR_REFUSE},
      {"the newcomer held less before", 0, 20 * kSec, holding(1, 35 * kSec), DOOR_TAKE_OVER},
      {"a holder that logged in", 100 * kSec, 0, holding(1, 100 * kSec, true), DOOR_REFUSE},
      {"the holder's own address", 100 * kSec, 100 * kSec, holding(2, 100 * kSec), DOOR_REFUSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorGuard g;
    door_init(g, kShare, kFree);
    u64 now = 1000 * kSec;
    for (auto [addr, before] : {std::pair<u32, u64>{c.holder.addr, c.holder_before_ms}, {2, c.newcomer_before_ms}}) {
      if (before == 0) continue;
      ASSERT_EQ(door_admit(g, addr, kNobody, now), DOOR_SERVE);
      door_left(g, addr, before, 0, now);
      now += 200 * kSec;  // its wait is over, its time remembered
    }
    ASSERT_EQ(door_admit(g, c.holder.addr, kNobody, now), DOOR_SERVE);
    EXPECT_EQ(door_admit(g, 2, c.holder, now + c.holder.anon_ms), c.verdict);
    EXPECT_EQ(door_open_to_others(g, c.holder), !c.holder.kept && c.holder_before_ms + c.holder.anon_ms >= kShare);
  }
}

TEST(DoorGuard, ALoginForgivesAndTenMinutesOffTheDoorForget) {
  DoorGuard g;
  door_init(g, kShare, kFree);
  u64 now = 1000 * kSec;
  ASSERT_EQ(door_admit(g, 1, kNobody, now), DOOR_SERVE);
  door_left(g, 1, 50 * kSec, 0, now);
  now += 60 * kSec;
  // Its 50 s are remembered: a newcomer from it cannot take the door from a fresh holder
  // within 65 s ...
  ASSERT_EQ(door_admit(g, 2, kNobody, now), DOOR_SERVE);
  EXPECT_EQ(door_admit(g, 1, holding(2, 60 * kSec), now), DOOR_REFUSE);
  door_left(g, 2, 0, 0, now);
  // ... until it logs in once.
  ASSERT_EQ(door_admit(g, 1, kNobody, now), DOOR_SERVE);
  door_logged_in(g, 1);
  door_left(g, 1, 0, 0, now);
  ASSERT_EQ(door_admit(g, 2, kNobody, now), DOOR_SERVE);
  EXPECT_EQ(door_admit(g, 1, holding(2, kShare), now + kShare), DOOR_TAKE_OVER);

  // Ten minutes after its last client left, an address is forgotten: barred no more, and
  // its time no longer counts against it.
  DoorGuard f;
  door_init(f, kShare, kFree);
  ASSERT_EQ(door_admit(f, 3, kNobody, now), DOOR_SERVE);
  door_left(f, 3, 50 * kSec, 0, now);
  ASSERT_EQ(door_admit(f, 4, kNobody, now + DOOR_FORGET_MS - 1), DOOR_SERVE);
  EXPECT_EQ(door_admit(f, 3, holding(4, kShare), now + DOOR_FORGET_MS - 1), DOOR_REFUSE);
  EXPECT_EQ(door_admit(f, 3, holding(4, kShare), now + DOOR_FORGET_MS), DOOR_TAKE_OVER);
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
