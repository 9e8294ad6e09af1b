// No neighbour holds the running board's single-client doors: the remote console (TCP 5003)
// and the transfer endpoint (TCP 7176). Each case runs a neighbour's clients, from addresses
// of the instance's loopback range, against a board whose clock runs twice the machine's;
// meanwhile a technician at another address (the one that logged in last, where the case
// says so, else one the board has not seen log in) tries every second of the board's time
// and must be in within the case's limit: a console login at "TCP_PASS : ", or a transfer
// confirmed (by hand, or by the vsfrec program as a peer runs it), also after a power cycle.
// Beside them, what a guesser's refused passwords cost its address however its client ends,
// and a transfer of no bytes confirmed. Times below are the board's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/board_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The board's clock against the machine's. A sanitizer's board on a busy machine is late by
// real time: at 5 times, the 20 s left for it below were 4 s of the machine's, too few.
constexpr int kRate = 2;
constexpr uint8_t kTechnician = 77;  // 127.A.0.77
constexpr uint8_t kNewAddress = 78;  // a technician the board has never seen log in
constexpr uint16_t kConsole = 5003, kEndpoint = 7176;

// Sleeps ms of the board's time.
void board_sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / kRate)); }
int board_ms_since(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count()) * kRate;
}

// Addresses first, first + 1, ..., count of them.
std::vector<uint8_t> addresses(uint8_t first, int count) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

// A connection from 127.A.0.from to the board's port; -1 when refused or not made within
// a second of the machine's time.
int dial(int instance, uint8_t from, uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(instance) << 16) | from);
  sockaddr_in to = me;
  to.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(instance) << 16) | 2u);
  to.sin_port = htons(port);
  int err = 0;
  socklen_t len = sizeof err;
  pollfd p{s, POLLOUT, 0};
  if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) || poll(&p, 1, 1000) != 1 ||
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool put(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until the text has come (true), the board closes or ms of the machine's time pass.
// What came after the text stays in *rest.
bool came(int fd, const std::string& text, int ms, std::string* rest = nullptr) {
  std::string got = rest != nullptr ? *rest : "";
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const size_t at = got.find(text);
    if (at != std::string::npos) {
      if (rest != nullptr) *rest = got.substr(at + text.size());
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
}

// True when the board closes the connection within ms of the machine's time (what it sends
// meanwhile is read away).
bool closes(int fd, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// A control message of the transfer endpoint: class << 4 | kind, data type, length.
std::string ctl(uint8_t type, uint8_t data_type, uint32_t length) {
  const char m[12] = {'\xC0', '\xDE', 16, static_cast<char>(type), 0, 0, static_cast<char>(data_type), 0,
                      static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                      static_cast<char>(length)};
  return std::string(m, sizeof m);
}

struct Neighbour {
  int instance;
  std::atomic<bool>& stop;
  std::atomic<bool>& holding;   // set once one of its clients has held the door
  std::atomic<int>& answered;   // wrong passwords answered in the first 30 s of guessing
  std::atomic<int>& looked;     // addresses of a crowd that have had their first turn
};
using Attack = std::function<void(Neighbour&, uint8_t from)>;

// A console client that holds the line silent for `leave_ms` (or until the board closes
// it), closes it itself and connects again at once; refused, it tries again after retry_ms.
Attack console_holder(int leave_ms, int retry_ms = 50) {
  return [leave_ms, retry_ms](Neighbour& n, uint8_t from) {
    while (!n.stop) {
      const int fd = dial(n.instance, from, kConsole);
      if (fd < 0 || !came(fd, "TCP_PASS : ", 1000)) {
        if (fd >= 0) close(fd);
        board_sleep(retry_ms);
        continue;
      }
      n.holding = true;
      const auto end = Clock::now() + std::chrono::milliseconds(leave_ms / kRate);
      while (!n.stop && Clock::now() < end && !closes(fd, 50)) {
      }
      close(fd);
    }
  };
}

// Addresses first ... first + count - 1 take the line in turn, each holding it silent for
// hold_ms while the next tries every retry_ms from lead_ms before the end of that: the
// tightest retry at the moment the holder's share is used.
Attack console_in_turn(uint8_t first, int count, int hold_ms = 15000, int lead_ms = 200, int retry_ms = 10) {
  struct Turns {
    std::atomic<int> holder{-1};            // the turn whose address holds the line
    std::atomic<int64_t> since_us{0};       // since when (machine clock)
  };
  auto t = std::make_shared<Turns>();
  auto held_ms = [t] {
    const auto since = Clock::time_point(std::chrono::microseconds(t->since_us.load()));
    return board_ms_since(since);
  };
  return [=](Neighbour& n, uint8_t from) {
    for (int turn = from - first; !n.stop; turn += count) {
      while (!n.stop && turn > 0 && !(t->holder == turn - 1 && held_ms() >= hold_ms - lead_ms)) usleep(1000);
      int fd = -1;
      while (!n.stop) {
        fd = dial(n.instance, from, kConsole);
        if (fd >= 0 && came(fd, "TCP_PASS : ", 500)) break;
        if (fd >= 0) close(fd);
        fd = -1;
        board_sleep(retry_ms);
      }
      if (fd < 0) return;
      t->since_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
      t->holder = turn;
      n.holding = true;
      while (!n.stop && held_ms() < hold_ms && !closes(fd, 50)) {
      }
      close(fd);
    }
  };
}

// A console client that gives four wrong passwords, goes and comes back at once; turned
// away, it tries again after retry_ms.
void console_guessing(Neighbour& n, uint8_t from, int retry_ms) {
  Clock::time_point first{};
  while (!n.stop) {
    const int fd = dial(n.instance, from, kConsole);
    if (fd < 0 || !came(fd, "TCP_PASS : ", 1000)) {
      if (fd >= 0) close(fd);
      board_sleep(retry_ms);
      continue;
    }
    if (!n.holding) first = Clock::now();
    n.holding = true;
    std::string rest;
    for (int i = 0; i < 4 && !n.stop; ++i) {
      if (!put(fd, "nope\n") || !came(fd, "TCP_PASS : ", 2000, &rest)) break;
      if (board_ms_since(first) <= 30000) ++n.answered;
    }
    close(fd);
  }
}
void console_guesser(Neighbour& n, uint8_t from) { console_guessing(n, from, 50); }

// A crowd at the console: each address first looks in once (has the prompt and goes), and
// from then on asks all the time, trying again 300 ms after it is turned away: odd ones
// hold the line silent as long as they may, even ones guess four passwords and come back.
void console_crowd(Neighbour& n, uint8_t from) {
  while (!n.stop) {
    const int fd = dial(n.instance, from, kConsole);
    const bool in = fd >= 0 && came(fd, "TCP_PASS : ", 500);
    if (fd >= 0) close(fd);
    if (in) break;
    board_sleep(300);
  }
  ++n.looked;
  if (from % 2 != 0) console_holder(3600000, 300)(n, from);
  else console_guessing(n, from, 300);
}

// A transfer client that sends its announcement a byte every 9 s, and connects again at
// once when the board closes it.
void endpoint_trickle(Neighbour& n, uint8_t from) {
  const std::string announce = ctl(0x32, 1, 512);
  while (!n.stop) {
    const int fd = dial(n.instance, from, kEndpoint);
    if (fd < 0) {
      board_sleep(50);
      continue;
    }
    for (size_t i = 0; !n.stop && put(fd, announce.substr(i % announce.size(), 1)); ++i) {
      n.holding = true;
      if (closes(fd, 9000 / kRate)) break;
    }
    close(fd);
  }
}

// A transfer client at the least pace the endpoint takes, from just above: announces
// `length` bytes, starts and sends 512 bytes every 0.9 s; closed, it connects again at once.
// It never reads the answers.
Attack endpoint_least_pace(uint32_t length) {
  return [length](Neighbour& n, uint8_t from) {
    while (!n.stop) {
      const int fd = dial(n.instance, from, kEndpoint);
      if (fd < 0) {
        board_sleep(50);
        continue;
      }
      bool ok = put(fd, ctl(0x32, 1, length) + ctl(0x12, 1, length));
      while (!n.stop && ok) {
        n.holding = true;
        if (closes(fd, 900 / kRate)) break;
        ok = put(fd, std::string(512, 'd'));
      }
      close(fd);
    }
  };
}

// One address keeps a transfer of `length` going at the least pace while every other one
// looks in once a minute (connects and goes at once): a scan of more addresses than the
// board remembers, whose asks lapse together.
Attack endpoint_scanned(uint8_t holder, uint32_t length) {
  const Attack hold = endpoint_least_pace(length);
  return [=](Neighbour& n, uint8_t from) {
    if (from == holder) return hold(n, from);
    while (!n.stop) {
      const int fd = dial(n.instance, from, kEndpoint);
      if (fd >= 0) close(fd);
      for (int i = 0; i < 600 && !n.stop; ++i) board_sleep(100);
    }
  };
}

// Honest 5120-byte transfers back to back on one connection, 512 bytes every 0.9 s, each
// confirmed before the next is announced; closed, it connects again at once.
void endpoint_back_to_back(Neighbour& n, uint8_t from) {
  const std::string complete("\xC0\xDE\x10\x24\0\0\x01\x01", 8);
  while (!n.stop) {
    const int fd = dial(n.instance, from, kEndpoint);
    if (fd < 0) {
      board_sleep(50);
      continue;
    }
    bool ok = true;
    while (!n.stop && ok) {
      ok = put(fd, ctl(0x32, 1, 5120) + ctl(0x12, 1, 5120));
      for (int i = 0; i < 10 && ok && !n.stop; ++i) {
        n.holding = true;
        ok = !closes(fd, 900 / kRate) && put(fd, std::string(512, 'd'));
      }
      std::string rest;
      ok = ok && came(fd, complete, 3000, &rest);
    }
    close(fd);
  }
}

// A crowd at the endpoint: each address first looks in once (announces a transfer, has the
// answer and goes), and from then on asks all the time, trying again 300 ms after it is
// turned away and at once after a turn: odd ones transfer 5120 bytes back to back (512
// bytes every 0.9 s, each confirmed before the next), even ones hold the endpoint silent.
void endpoint_crowd(Neighbour& n, uint8_t from) {
  const std::string answered("\xC0\xDE\x10\x42", 4), complete("\xC0\xDE\x10\x24\0\0\x01\x01", 8);
  bool looked = false;
  while (!n.stop) {
    const int fd = dial(n.instance, from, kEndpoint);
    // The endpoint answers an announcement only when it serves the connection.
    std::string rest;
    if (fd < 0 || !put(fd, ctl(0x32, 1, 5120)) || !came(fd, answered, 500, &rest)) {
      if (fd >= 0) close(fd);
      board_sleep(300);
      continue;
    }
    n.holding = true;
    if (!looked) {
      looked = true;
      ++n.looked;
    } else if (from % 2 != 0) {
      bool ok = put(fd, ctl(0x12, 1, 5120));
      while (!n.stop && ok) {
        for (int i = 0; i < 10 && ok && !n.stop; ++i) ok = !closes(fd, 900 / kRate) && put(fd, std::string(512, 'd'));
        ok = ok && came(fd, complete, 3000, &rest) && put(fd, ctl(0x32, 1, 5120) + ctl(0x12, 1, 5120));
      }
    } else {
      while (!n.stop && !closes(fd, 50)) {
      }
    }
    close(fd);
  }
}

// The technician's tries.
bool console_login_from(int instance, uint8_t from) {
  const int fd = dial(instance, from, kConsole);
  if (fd < 0) return false;
  bool in = came(fd, "TCP_PASS : ", 2000) && put(fd, "rtolvek\n") && came(fd, "OK! You are accepted!", 3000);
  close(fd);
  return in;
}
bool console_login(int instance) { return console_login_from(instance, kTechnician); }
bool console_login_new(int instance) { return console_login_from(instance, kNewAddress); }

bool transfer(int instance) {
  const int fd = dial(instance, kTechnician, kEndpoint);
  if (fd < 0) return false;
  std::string rest;
  const bool done = put(fd, ctl(0x32, 1, 512) + ctl(0x12, 1, 512) + std::string(512, 'v')) &&
                    came(fd, std::string("\xC0\xDE\x10\x24\0\0\x01\x01", 8), 5000, &rest);
  put(fd, ctl(0x15, 0, 0));
  close(fd);
  return done;
}

// The vsfrec program on the board's root, as a peer runs it: true when it confirms the
// transfer of `bytes`.
std::string g_root;
bool run_vsfrec(const char* bytes, const char* timeout_ms, std::string* said = nullptr) {
  int out[2];
  if (pipe(out) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(out[1], 1);
    dup2(null, 2);
    execl(NOLB_VSFREC_BIN, "vsfrec", "--root", g_root.c_str(), "--bytes", bytes, "--timeout", timeout_ms,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (said != nullptr) said->append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
// A peer's try (a transfer of 512 bytes).
bool vsfrec_transfer(int) { return run_vsfrec("512", "3000"); }

struct Case {
  const char* name;
  Attack attack;
  std::vector<uint8_t> from;        // the neighbour's addresses, one client each
  std::function<bool(int)> try_in;  // the technician's try
  int limit_ms;                     // the technician is in within this (board time)
  bool guesses = false;             // at most 15 wrong passwords answered in 30 s
  bool logged_in_last = false;      // the technician logs in once before the neighbour starts
  bool power_cycle = false;         // ... and then the board loses its power and starts again
  bool after_all = false;           // the technician asks once each address has had a turn
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"ConsoleOneAddressLeavesEvery55s", console_holder(55000), {31}, console_login, 70000},
      // Beyond one address, the limit is the shares of the neighbour's addresses (15 s each at
      // the console, 10 s at the endpoint) and 20 s for a loaded machine.
      {"ConsoleTwoAddressesHoldInTurn", console_holder(3600000), {31, 32}, console_login, 50000},
      {"ConsoleFourAddressesLeaveEvery5s", console_holder(5000), {31, 32, 33, 34}, console_login, 80000},
      {"ConsoleGuesserLeavesAfterFour", console_guesser, {31}, console_login, 30000, true},
      {"EndpointTrickleByteEvery9s", endpoint_trickle, {31}, transfer, 30000},
      {"EndpointThreeAddressesTrickle", endpoint_trickle, {31, 32, 33}, transfer, 50000},
      // The address that logged in last, whatever the others do: at its next try (the limit
      // leaves the rest for a loaded machine). More addresses than the board remembers.
      {"ConsoleFortyFiveAddressesInTurnTechnicianLoggedInLast", console_in_turn(31, 45), addresses(31, 45),
       console_login, 60000, false, true},
      {"ConsoleSeventyAddressesHoldTechnicianLoggedInLast", console_holder(3600000, 500), addresses(100, 70),
       console_login, 60000, false, true},
      // A technician the board has not seen log in: behind at most the one address that
      // asked before it, 15 s each.
      {"ConsoleFortyFiveAddressesInTurnNewTechnician", console_in_turn(31, 45), addresses(31, 45),
       console_login_new, 45000},
      // One other address using the endpoint in any way: the peer within 15 s of its first
      // try and its next one (the limit leaves the rest for a loaded machine).
      {"EndpointFourGigabytesAtTheLeastPace", endpoint_least_pace(0xFFFFFFFF), {31}, vsfrec_transfer, 30000},
      {"EndpointFiveKilobyteTransfersBackToBack", endpoint_back_to_back, {31}, vsfrec_transfer, 30000},
      // Seventy more addresses each asked once before the peer: their asks lapse 10 s after.
      {"EndpointSeventyAddressesLookInWhileOneHolds", endpoint_scanned(100, 0xFFFFFFFF), addresses(100, 71),
       vsfrec_transfer, 30000},
      // A hundred addresses that have each had a turn take turns and ask all the time: a
      // technician the board has not seen log in, and a peer, wait about one turn (15 s),
      // whatever their number (the limit leaves the rest for a loaded machine).
      {"ConsoleHundredAddressesTakeTurnsNewTechnician", console_crowd, addresses(100, 100), console_login_new, 60000,
       false, false, false, true},
      {"EndpointHundredAddressesTakeTurnsPeer", endpoint_crowd, addresses(100, 100), vsfrec_transfer, 60000, false,
       false, false, true},
      // After a power cycle the address that logged in last before it still goes first.
      {"ConsoleHundredAddressesAfterAPowerCycleTechnicianLoggedInLast", console_crowd, addresses(100, 100),
       console_login, 60000, false, true, true},
  };
  return all;
}

class DoorGuardBoard : public testing::TestWithParam<size_t> {};

TEST_P(DoorGuardBoard, TheTechnicianGetsInWithinTheLimit) {
  const Case& c = cases()[GetParam()];
  BoardProcess b("door");
  b.start(kRate);
  g_root = b.root();
  int instance = 0;
  for (int i = 0; i < 500 && instance == 0; ++i) {
    instance = atoi(b.read("/host/instance").c_str());
    if (instance == 0) usleep(10000);
  }
  ASSERT_NE(instance, 0);
  if (c.logged_in_last) {
    bool in = false;
    for (int i = 0; i < 100 && !in; ++i) {
      in = c.try_in(instance);
      if (!in) usleep(100000);
    }
    ASSERT_TRUE(in) << "the technician's first login";
  }
  if (c.power_cycle) {
    // Cut off at once (what is stored stays, as the kernel keeps what was written), then
    // started again on the same root.
    kill(b.pid(), SIGKILL);
    ASSERT_GE(b.wait_exit(5000), 0);
    b.start(kRate);
  }

  std::atomic<bool> stop{false}, holding{false};
  std::atomic<int> answered{0}, looked{0};
  Neighbour n{instance, stop, holding, answered, looked};
  std::vector<std::thread> clients;
  for (uint8_t from : c.from) clients.emplace_back([&, from] { c.attack(n, from); });
  // The neighbour holds the door first (the board's start may be slow on a loaded machine).
  const auto up = Clock::now() + std::chrono::seconds(60);
  while (!holding && Clock::now() < up) usleep(10000);
  // ... and, where the case says so, each of its addresses has had a turn.
  const auto all = Clock::now() + std::chrono::seconds(120);
  while (c.after_all && looked < static_cast<int>(c.from.size()) && Clock::now() < all) usleep(10000);
  EXPECT_TRUE(!c.after_all || looked == static_cast<int>(c.from.size())) << looked << " addresses had a turn";
  bool in = false;
  int waited = 0;
  if (holding) {
    const auto start = Clock::now();
    while (!in && board_ms_since(start) < c.limit_ms + 30000) {
      in = c.try_in(instance);
      if (!in) board_sleep(1000);
    }
    waited = board_ms_since(start);
  }
  stop = true;
  for (auto& t : clients) t.join();
  ASSERT_TRUE(holding) << "the neighbour never held the door";
  EXPECT_TRUE(in) << "the technician never got in";
  EXPECT_LE(waited, c.limit_ms);
  printf("%s: the technician was in after %d ms of the board's time\n", c.name, waited);
  if (c.guesses) {
    printf("%s: %d wrong passwords answered in 30 s\n", c.name, answered.load());
    EXPECT_GE(answered.load(), 4);
    EXPECT_LE(answered.load(), 15);
  }
}

INSTANTIATE_TEST_SUITE_P(Doors, DoorGuardBoard, testing::Range<size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

// What a guesser's refused passwords cost its address, however its client ends: every
// password it sent before it went is judged and counted, 12 s each, also when they come in
// one write with the end of the connection.
TEST(DoorGuardBoard, RefusedPasswordsCountHoweverTheClientEnds) {
  struct Guesser {
    const char* name;
    int guesses;
    bool half;  // half-closes and waits for the board's close; else closes outright
  } guessers[] = {
      {"four in one write and a half-close", 4, true},
      {"four in one write and a close", 4, false},
      {"two in one write and a half-close", 2, true},
  };
  BoardProcess b("door");
  b.start(kRate);
  int instance = 0;
  for (int i = 0; i < 500 && instance == 0; ++i) {
    instance = atoi(b.read("/host/instance").c_str());
    if (instance == 0) usleep(10000);
  }
  ASSERT_NE(instance, 0);
  uint8_t from = 40;
  for (const auto& c : guessers) {
    SCOPED_TRACE(c.name);
    ++from;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {  // the board's start may be slow
      fd = dial(instance, from, kConsole);
      if (fd >= 0 && !came(fd, "TCP_PASS : ", 2000)) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) usleep(100000);
    }
    ASSERT_GE(fd, 0);
    std::string guesses;
    for (int i = 0; i < c.guesses; ++i) guesses += "nope\n";
    ASSERT_TRUE(put(fd, guesses));
    if (c.half) {
      shutdown(fd, SHUT_WR);
      EXPECT_TRUE(closes(fd, 5000));
    }
    close(fd);
    const auto gone = Clock::now();
    // Its address is turned away until its passwords are paid for, then served.
    int waited = -1;
    while (waited < 0 && board_ms_since(gone) < c.guesses * 12000 + 20000) {
      const int again = dial(instance, from, kConsole);
      if (again >= 0 && came(again, "TCP_PASS : ", 1000)) waited = board_ms_since(gone);
      if (again >= 0) close(again);
      if (waited < 0) board_sleep(500);
    }
    printf("%s: served again after %d ms of the board's time\n", c.name, waited);
    EXPECT_GE(waited, c.guesses * 12000 - 1000);
    EXPECT_LE(waited, c.guesses * 12000 + 8000);
  }
}

// A transfer announced as 0 bytes has all its data at its start: vsfrec has the
// announcement's, the start's and, after the board's second, the completion's answer, all
// within the 5 s it waits (the board on the machine's clock).
TEST(TransferBoard, ATransferOfNoBytesIsConfirmedWithinFiveSeconds) {
  BoardProcess b("door");
  b.start();
  g_root = b.root();
  bool done = false;
  int took = 0;
  std::string said;
  // Until the board listens and serves (its start may be slow, and slower for a peer that
  // starts beside it): a try that could not connect, or that was closed unanswered, again.
  for (int i = 0; i < 100 && !done; ++i) {
    said.clear();
    const auto t = Clock::now();
    done = run_vsfrec("0", "5000", &said);
    took = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    if (!done && said.find("announce:") != std::string::npos && said.find("closed without an answer") == std::string::npos)
      break;  // the board answered and the transfer failed
    if (!done) usleep(100000);
  }
  EXPECT_TRUE(done) << "no confirmation:\n" << said;
  EXPECT_GE(took, 1000);  // the board's pause before the completion
  EXPECT_LT(took, 5000);
}

}  // namespace
