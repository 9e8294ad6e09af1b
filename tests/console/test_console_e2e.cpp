// The console of the running board, as a person uses it: a terminal on <root>/dev/ttyS0
// and a TCP client on port 5003 of the board's loopback address. Each test starts the
// built program on a fresh root under the build folder and stops it after; every wait is
// bounded. The board's own log must hold no sanitizer report.
#include <gtest/gtest.h>

#include "tools/dspemu/dspemu.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/platform/config_reader.h"
#include "tests/support/uart_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// One byte stream of the board (the terminal or a TCP client) with what came so far: the
// board's text (for the terminal, without the CR that the UART puts before each LF), and
// for the terminal also the line's own bytes.
class Stream {
 public:
  explicit Stream(int fd, bool uart = false) : fd_(fd), uart_(uart) {}
  Stream(const Stream&) = delete;
  ~Stream() { close_now(); }

  void send(const std::string& s) {
    size_t off = 0;
    for (int i = 0; i < 1000 && off < s.size(); ++i) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = write(fd_, s.data() + off, s.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else wait(POLLOUT, 10);
    }
  }
  // Waits for a text; true when it came. What came up to its end is used up.
  bool expect(const std::string& text, int ms = 10000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t at = seen_.find(text);
      if (at != std::string::npos) {
        seen_.erase(0, at + text.size());
        return true;
      }
      if (eof_ || Clock::now() > end) {
        ADD_FAILURE() << "waited for \"" << text << "\"; got \"" << seen_ << "\"";
        return false;
      }
      pull(20);
    }
  }
  // Waits for a text, keeping everything (nothing is used up or dropped meanwhile); true
  // when it came. The lines to drop go afterwards.
  bool saw(const std::string& text, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    keep_ = true;
    while (seen_.find(text) == std::string::npos && !eof_ && Clock::now() < end) pull(20);
    keep_ = false;
    const bool came = seen_.find(text) != std::string::npos;
    drop_link_lines();
    return came;
  }
  // True when the far side closes within ms.
  bool closes(int ms = 10000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!eof_ && Clock::now() < end) pull(20);
    return eof_;
  }
  // Everything that comes within ms (and what was not used up before).
  std::string collect(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!eof_ && Clock::now() < end) pull(20);
    std::string all;
    all.swap(seen_);
    return all;
  }
  // The terminal's bytes as the line carried them since the last call.
  std::string take_wire() {
    std::string all;
    all.swap(wire_);
    return all;
  }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Goes away with a reset instead of an orderly close.
  void reset_now() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close_now();
  }

 private:
  bool wait(short events, int ms) {
    pollfd p{fd_, events, 0};
    return poll(&p, 1, ms) > 0;
  }
  void pull(int ms) {
    if (!wait(POLLIN, ms)) return;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      if (uart_) {
        wire_.append(buf, static_cast<size_t>(n));
        text_.append(seen_, std::string_view(buf, static_cast<size_t>(n)));
      } else {
        seen_.append(buf, static_cast<size_t>(n));
      }
      if (!keep_) drop_link_lines();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      eof_ = true;
    }
  }
  // The board has no main control module here: its registration attempts print lines of
  // their own at any moment (each whole, as one print), between the console's echoes; so
  // do the last steps of a start-up that a loaded machine has slowed.
  void drop_link_lines() {
    for (const char* head : {"PLD version : 0x", "retry_cnt[", "[T:", "-- Read : ", "Http web server", "Checking NAND devices",
                             "--- NAND"}) {
      size_t at;
      while ((at = seen_.find(head)) != std::string::npos) {
        size_t eol = seen_.find('\n', at);
        if (eol == std::string::npos) break;  // the rest of the line is still coming
        // The retry line also begins with a line end of its own.
        if (head[0] == 'r' && at >= 2 && seen_.compare(at - 2, 2, "\r\n") == 0) at -= 2;
        seen_.erase(at, eol + 1 - at);
      }
    }
  }
  int fd_;
  bool uart_;
  std::string seen_;
  std::string wire_;  // the terminal's bytes as they came, until take_wire()
  UartText text_;
  bool eof_ = false;
  bool keep_ = false;  // saw() waits: drop nothing yet
};

// The running board on a fresh root.
class Board {
 public:
  explicit Board(int clock_rate = 1) {
    std::string base = NOLB_TEST_TMP;
    mkdir(base.c_str(), 0775);
    std::string tmpl = base + "/e2e-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    root_ = tmpl;
    log_ = root_ + ".log";
    // The board's DSP, up before the board as on the run command.
    dspemu::Options o;
    o.root = root_;
    o.max_records = 200;
    if (dsp_.start(o) != 0) ADD_FAILURE() << "no DSP emulator";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      if (clock_rate > 1) setenv("NOLB_CLOCK_RATE", std::to_string(clock_rate).c_str(), 1);
      execl(NOLB_BOARD_BIN, "nolb", "--root", root_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The terminal can be opened once the console has set up the UART.
    const std::string link = root_ + "/dev/ttyS0";
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; ++i) {
      fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) usleep(10000);
    }
    if (fd < 0) ADD_FAILURE() << "no terminal at " << link;
    uart_ = std::make_unique<Stream>(fd, true);
    // A loaded machine slows the start-up that goes on after the console is up (the DSP,
    // the link, the prompt sets, the web server): its lines would come between a test's
    // echoes. The NAND check's line is the last one before the main loop; the main loop's
    // first registration request (its slot line in the board's log) says the same, for when
    // the console line is lost (a console that cannot keep up drops what does not fit, and
    // the board runs at the lowest priority).
    if (fd >= 0 && !start_ended(60000)) ADD_FAILURE() << "the board's start-up did not end";
    std::ifstream f(root_ + "/host/instance");
    f >> instance_;
  }

  ~Board() {
    uart_.reset();
    if (pid_ > 0 && !exited(0, nullptr)) {
      kill(pid_, SIGTERM);
      if (!exited(5000, nullptr)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    dsp_.stop();
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string log = ss.str();
    for (const char* bad : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                            "ERROR: LeakSanitizer", "stored-write check:"})
      EXPECT_EQ(log.find(bad), std::string::npos) << log;
    if (testing::Test::HasFailure()) fprintf(stderr, "--- the board's log:\n%s--- end\n", log.c_str());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(log_, ec);
  }

  Stream& uart() { return *uart_; }
  bool start_ended(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (uart_->saw("--- NAND31", 200)) return true;
      std::ifstream f(log_);
      std::stringstream ss;
      ss << f.rdbuf();
      if (ss.str().find("--- slot number") != std::string::npos) return true;
    }
    return false;
  }
  const std::string& root() const { return root_; }
  void signal(int sig) { kill(pid_, sig); }

  // A key's value in the newest valid configuration file, read from the flash files.
  std::string stored(const std::string& key) { return stored_config_value(root_, key); }

  // A TCP client of the remote console; retries while the board is not listening yet.
  // from: the last byte of the client's own loopback address 127.A.0.x (0: the system's
  // choice), so that a test has clients at several addresses.
  std::unique_ptr<Stream> client(uint8_t from = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5003);
    a.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(instance_) << 16) | 2u);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(instance_) << 16) | from);
    for (int i = 0; i < 500; ++i) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (from != 0) bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fcntl(s, F_SETFL, O_NONBLOCK);
        return std::make_unique<Stream>(s);
      }
      ::close(s);
      usleep(10000);
    }
    ADD_FAILURE() << "cannot connect to the remote console";
    return std::make_unique<Stream>(-1);
  }

  // A client that got its password prompt (an earlier client may still count for a pass).
  std::unique_ptr<Stream> prompted_client(uint8_t from = 0) {
    // A refused connection is closed at once; a served one's prompt may come late on a
    // loaded machine.
    for (int i = 0; i < 50; ++i) {
      auto c = client(from);
      if (c->saw("TCP_PASS : ", 2000)) {
        c->collect(0);
        return c;
      }
    }
    ADD_FAILURE() << "no client got the password prompt";
    return client();
  }

  // Logs in at the UART (a key, then the password).
  void uart_login() {
    uart().send("k");
    ASSERT_TRUE(uart().expect("Enter Password: "));
    uart().send("vexil\r");
    ASSERT_TRUE(uart().expect("main> "));
  }

  // True when the program ended within ms; its exit code in *code.
  bool exited(int ms, int* code) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int st;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      }
      if (r < 0 || Clock::now() > end) return r < 0;
      usleep(10000);
    }
  }

 private:
  std::string root_, log_;
  dspemu::Emu dsp_;
  pid_t pid_ = -1;
  int instance_ = 0;
  std::unique_ptr<Stream> uart_;
};

// A technician's own address, beside the one an unbound client gets.
constexpr uint8_t kTechnician = 77;

// Logs into the maintenance shell over an accepted client.
void login_remotely(Stream& c) {
  c.send("k");
  ASSERT_TRUE(c.expect("Enter Password: "));
  c.send("vexil\n");
  ASSERT_TRUE(c.expect("main> "));
}

}  // namespace

TEST(ConsoleUart, LoginCommandsLogoutAndMexit) {
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  u.send("q");
  ASSERT_TRUE(u.expect("#################################################\r\n\r\nEnter Password: "));
  u.send("wrong\r");  // tries are not limited: the banner comes again
  ASSERT_TRUE(u.expect("*****\n"));
  ASSERT_TRUE(u.expect("Enter Password: "));
  u.send("VeXiL\r");  // masked, and compared in lower case
  ASSERT_TRUE(u.expect("*****\n"));
  ASSERT_TRUE(u.expect("\n\rmain> "));

  u.send("foo\r");
  ASSERT_TRUE(u.expect("\a\a\t Bad input!"));
  u.send("tr off\r");
  ASSERT_TRUE(u.expect(" cmd/evt trace disabled\r\n"));
  EXPECT_EQ(b.stored("BTENABLE"), "NO");
  u.send("tr on\r");
  ASSERT_TRUE(u.expect(" cmd/evt trace enabled\r\n"));
  EXPECT_EQ(b.stored("BTENABLE"), "YES");  // committed to flash
  u.send("nr\r");
  ASSERT_TRUE(u.expect(" Web Server Port No.  : 80 (0x0050)\r\n"));
  ASSERT_TRUE(u.expect(" mac address          : 02:4e:4c:42:00:01\r\n"));
  u.send("x\r");
  ASSERT_TRUE(u.expect(" Talix-unknown System, NOLB Maintenance Utility\n\r\t\t\a\a- "));

  b.uart_login();
  u.send("mexit\r");
  ASSERT_TRUE(u.expect("\r\n exit main application\r\n"));
  ASSERT_TRUE(u.expect("exit main app..."));
  int code = -1;
  ASSERT_TRUE(b.exited(10000, &code));
  EXPECT_EQ(code, 0);
}

// The UART sends every LF as CR LF (its output settings), so whatever line end the board
// gives a line, a terminal shows the next line under the start of the last one: LF alone
// (`cs`, `show u`'s first line), LF CR (`ts`, the prompt) and CR LF (the rest of
// `show u`) all reach the line with a CR before the LF, and no LF comes without one, from
// the start-up on.
TEST(ConsoleUart, EveryLineReachesTheTerminalWithACrBeforeItsLf) {
  const struct {
    const char* command;
    const char* on_the_line;  // a line end of the answer as the line carries it
  } cases[] = {
      {"cs", "file=[]\r\nCh 1 :     idle, msg_no:"},          // the board's LF alone
      {"show u", "MB free\r\ndsize21 = "},                   // LF alone
      {"show u", "MB free\r\r\ndsize22 = "},                // CR LF
      {"ts", "*** Thread Information ***\r\n\r[00] pid="},  // LF CR
      {"nr", " Web Server Port No.  : 80 (0x0050)\r\r\n"},  // CR LF
      {"nr", "\r\n\rmain> "},                               // the prompt's LF CR
  };
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  b.uart_login();
  std::string line = u.take_wire();  // the start-up and the login
  for (const auto& c : cases) {
    u.send(std::string(c.command) + "\r");
    ASSERT_TRUE(u.expect("main> ")) << c.command;
    const std::string answer = u.take_wire();
    EXPECT_NE(answer.find(c.on_the_line), std::string::npos) << c.command << ": " << answer;
    line += answer;
  }
  for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && line[at - 1] == '\r') << "a bare LF after: " << line.substr(at < 80 ? 0 : at - 80, 80);
}

TEST(ConsoleUart, FloodsBinaryAndManyWordsLeaveItResponsive) {
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  b.uart_login();
  u.send(std::string(2000, 'a') + "\r");  // past the editor's 1600 and the input queue's 1024
  std::string junk = "\x1b[Z\x1b[1;5C\x01\x02\xff\xfe";
  junk += '\0';
  u.send(junk + "zz\r");
  std::string many;
  for (int i = 0; i < 25; ++i) many += "w" + std::to_string(i) + " ";
  u.send(many + "\r");
  u.send("nr\r");
  ASSERT_TRUE(u.expect(" Subnet Mask          : 255.255.255.0", 60000));
  u.send("x\r");
  ASSERT_TRUE(u.expect("Maintenance Utility"));
}

TEST(ConsoleUart, MemoryWindowsAndDiagnostics) {
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  b.uart_login();
  u.send("mw.2 10000004 0xbeef\r");
  ASSERT_TRUE(u.expect(" Addr(0x10000004) : old(0x0000) ==> new(0xBEEF)"));
  u.send("mr.2 10000004 2\r");
  ASSERT_TRUE(u.expect(" 10000004 beef "));
  u.send("mw 20000000 7\r");  // the DSP's memory
  ASSERT_TRUE(u.expect(" Addr(0x20000000) : old(0x00000000) ==> new(0x00000007)"));
  u.send("dbg 3\r");
  ASSERT_TRUE(u.expect(" set dbg level to [PACKET]"));
  u.send("ud en 2\r");
  ASSERT_TRUE(u.expect("enable ud trace for port 2"));
  // The register window is a file of the root, never the host's memory.
  std::ifstream f(b.root() + "/host/mem/10000000", std::ios::binary);
  char bytes[6] = {};
  f.read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes + 4, 2), "\xef\xbe");
}

TEST(ConsoleRemote, ASecondClientIsRefusedAndFiveWrongPasswordsClose) {
  Board b;
  ASSERT_TRUE(b.uart().expect("Maintenance Utility"));
  auto first = b.client();
  ASSERT_TRUE(first->expect("- Welcome to NOLB, remote maintenance\n\r\n\rTCP_PASS : "));
  auto second = b.client();
  EXPECT_TRUE(second->closes(5000));
  EXPECT_EQ(second->collect(0), "");  // without a word

  for (int i = 0; i < 4; ++i) {
    first->send(i == 2 ? "\n" : "nope\r\n");  // an empty line is a try too
    ASSERT_TRUE(first->expect("\n\r\n\rTCP_PASS : "));
  }
  first->send("rtolve\r\nnope\n");  // one letter short
  ASSERT_TRUE(first->expect("\n\r\a\a\aSorry! You are not permitted. Bye..."));
  EXPECT_TRUE(first->closes(5000));

  auto third = b.prompted_client(kTechnician);  // the refused client no longer counts
}

TEST(ConsoleRemote, SixtySecondsWithoutAKeyClose) {
  Board b(20);  // the board's clock runs 20 times faster: a minute takes 3 s
  auto c = b.prompted_client();
  auto start = Clock::now();
  EXPECT_TRUE(c->closes(30000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(ConsoleRemote, KeysWithoutThePasswordHoldTheLineNoLongerThanAMinute) {
  Board b(20);  // a minute of the board's clock takes 3 s
  auto c = b.prompted_client();
  const auto start = Clock::now();
  // A key every 5 s of the board's time, never the password: closed a minute after it
  // connected all the same.
  bool closed = false;
  while (!closed && Clock::now() - start < std::chrono::seconds(20)) {
    c->send("x");
    closed = c->closes(250);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
  auto next = b.prompted_client(kTechnician);  // the line is free for a technician
  next->send("rtolvek\n");
  EXPECT_TRUE(next->expect("OK! You are accepted!"));
}

TEST(ConsoleRemote, AnAddressClosedWithoutThePasswordWaitsAMinuteWhileOthersGetTheLine) {
  Board b(20);  // a minute of the board's clock takes 3 s
  struct Case {
    const char* name;
    uint8_t from;
    bool tries;  // its tries used up; else its minute runs out
  } cases[] = {{"tries used up", 31, true}, {"a minute without the password", 32, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = b.prompted_client(k.from);
    if (k.tries) {
      for (int i = 0; i < 5; ++i) c->send("nope\r\n");
      ASSERT_TRUE(c->expect("Sorry! You are not permitted. Bye..."));
    }
    ASSERT_TRUE(c->closes(30000));
    const auto closed = Clock::now();
    // The address is closed on its next connection, without a prompt ...
    auto again = b.client(k.from);
    EXPECT_TRUE(again->closes(2000));
    EXPECT_EQ(again->collect(0), "");
    // ... while another address gets the line.
    auto tech = b.prompted_client(kTechnician);
    tech->close_now();  // leaving by itself bars nothing
    // A minute later the address is served again.
    bool served = false;
    while (!served && Clock::now() - closed < std::chrono::seconds(15)) {
      served = b.client(k.from)->saw("TCP_PASS : ", 2000);
      if (!served) usleep(100000);
    }
    EXPECT_TRUE(served);
    EXPECT_GE(Clock::now() - closed, std::chrono::milliseconds(2000));
  }
}

TEST(ConsoleRemote, ATechnicianLogsInWhileOneAddressReconnectsAtOnce) {
  Board b(20);  // a minute of the board's clock takes 3 s
  std::atomic<bool> stop{false}, holding{false};
  std::thread flood([&] {
    // Takes the line whenever it can and holds it without the password (a refused
    // connection is closed at once; a served one gets its prompt, late on a loaded machine).
    while (!stop) {
      auto c = b.client();
      if (c->saw("TCP_PASS : ", 2000)) holding = true;
      for (int i = 0; i < 100 && !stop && !c->closes(100); ++i) {
      }
    }
  });
  for (int i = 0; i < 100 && !holding; ++i) usleep(100000);
  if (!holding) {
    stop = true;
    flood.join();
    FAIL() << "the flood never held the line";
  }
  // The technician tries every few hundred ms: within two minutes of the board's clock
  // (6 s here, with room for a loaded machine) the line is the technician's.
  const auto start = Clock::now();
  bool in = false;
  while (!in && Clock::now() - start < std::chrono::seconds(12)) {
    auto t = b.client(kTechnician);
    if (!t->saw("TCP_PASS : ", 2000)) continue;
    t->send("rtolvek\n");
    in = t->expect("OK! You are accepted!", 3000);
    if (in) login_remotely(*t);
  }
  stop = true;
  flood.join();
  EXPECT_TRUE(in);
  EXPECT_LE(Clock::now() - start, std::chrono::seconds(12));
}

TEST(ConsoleRemote, AcceptanceMovesTheConsoleAndTheStopCodeTakesItBack) {
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  auto c = b.prompted_client();
  c->send("rtolvek\n");
  ASSERT_TRUE(c->expect("*******\n\r\n\r\a\a\aOK! You are accepted!\n\r"));
  ASSERT_TRUE(u.expect("### The maintenance console was changed to remote tcp mode!\n\t"));
  ASSERT_TRUE(u.expect("Enter password to interrupt the remote tcp maintenance...\n\rSVC_PASS : "));

  login_remotely(*c);
  c->send("ver\n");
  ASSERT_TRUE(c->expect(" Application version : "));
  EXPECT_EQ(u.collect(300).find("Application version"), std::string::npos);

  u.send("wrong\r");
  ASSERT_TRUE(u.expect("SVC_PASS : "));
  u.send("RQUEN\r");
  ASSERT_TRUE(u.expect("*****\n\r\n\r\a\a\aOK! TCP maintenance has been halted!"));
  ASSERT_TRUE(c->expect("\n\r\a\a\a!!! WARNNING !!!!\n\r       Supervisor console want to connect! Bye..."));
  EXPECT_TRUE(c->closes(5000));

  u.send("nr\r");  // the session goes on at the UART
  ASSERT_TRUE(u.expect(" Subnet Mask          : 255.255.255.0"));
}

TEST(ConsoleRemote, AClientThatDropsGivesTheConsoleBack) {
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  auto c = b.prompted_client();
  c->send("cauuzyidksww\n");
  ASSERT_TRUE(c->expect("OK! You are accepted!"));
  ASSERT_TRUE(u.expect("SVC_PASS : "));
  c->send("k");
  ASSERT_TRUE(c->expect("Enter Password: "));
  c->send("vexil\r");  // a terminal program's Enter: a bare CR
  ASSERT_TRUE(c->expect("main> "));
  c->close_now();  // without a word

  // The UART is told, and its first Enter reaches the session, not the stop-code prompt.
  ASSERT_TRUE(u.expect("\n\r\a\a\aOK! TCP maintenance has been halted!\n\r"));
  u.send("\r");
  ASSERT_TRUE(u.expect("main> ", 3000));
  u.send("nr\r");
  ASSERT_TRUE(u.expect(" Subnet Mask          : 255.255.255.0"));
  auto again = b.prompted_client();
}

TEST(ConsoleRemote, ClientsThatConnectAndVanishLeaveItServing) {
  Board b;
  ASSERT_TRUE(b.uart().expect("Maintenance Utility"));
  for (int i = 0; i < 20; ++i) {
    auto c = b.client();
    if (i % 2) c->reset_now();
  }
  auto c = b.prompted_client();
  c->send("rtolvek\n");
  ASSERT_TRUE(c->expect("OK! You are accepted!"));
  EXPECT_TRUE(b.uart().expect("SVC_PASS : "));
}

TEST(ConsoleUart, TestCommandsRunInTheMainLoopAndRestartsEndThroughTheReboot) {
  {
    Board b;
    Stream& u = b.uart();
    ASSERT_TRUE(u.expect("Maintenance Utility"));
    b.uart_login();
    u.send("treset\r");
    ASSERT_TRUE(u.expect("(y/n) : "));
    u.send("n");
    ASSERT_TRUE(u.expect("n\r\nOperation is cancelled\r\n"));
    // A voice test goes through the main loop and comes back within its wait.
    u.send("pause 1\r");
    ASSERT_TRUE(u.expect("--> pause cmd entered\r\n"));
    ASSERT_TRUE(u.expect("main> "));
    u.send("web 1f91\r");
    ASSERT_TRUE(u.expect("    To used this Port number, you have to reset the board\r\n"));
    ASSERT_TRUE(u.expect("main> "));
    EXPECT_EQ(b.stored("WEBSERVERPORT"), "1f91");
    u.send("reset\r");
    ASSERT_TRUE(u.expect("\r\n reset ...\r\n\r\n"));
    ASSERT_TRUE(u.expect("\r\n RB_AUTOBOOT\r\n"));
    int code = -1;
    ASSERT_TRUE(b.exited(10000, &code));
    EXPECT_EQ(code, 99);  // the host's reboot
    std::ifstream f(b.root() + "/host/reboot.log");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("reset_gw"), std::string::npos) << ss.str();
  }
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  b.uart_login();
  u.send("treset\r");
  ASSERT_TRUE(u.expect("(y/n) : "));
  u.send("Y");
  ASSERT_TRUE(u.expect("After a few time, system will be restarted...\r\n"));
  int code = -1;
  ASSERT_TRUE(b.exited(10000, &code));
  EXPECT_EQ(code, 99);  // the host's reboot
  std::ifstream f(b.root() + "/host/reboot.log");
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find("watchdog"), std::string::npos) << ss.str();
}

// With every thread asleep and nothing to do, a stop from outside and a reboot still end
// the board within a second: nothing waits out a long sleep on the way.
TEST(ConsoleUart, AnIdleBoardEndsWithinASecondOfSigtermOrOfItsReboot) {
  using std::chrono::milliseconds;
  {
    Board b;
    ASSERT_TRUE(b.uart().expect("Maintenance Utility"));
    std::this_thread::sleep_for(milliseconds(1500));
    const auto t0 = Clock::now();
    b.signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(b.exited(5000, &code));
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_LT(Clock::now() - t0, milliseconds(1000));
  }
  Board b;
  Stream& u = b.uart();
  ASSERT_TRUE(u.expect("Maintenance Utility"));
  b.uart_login();
  std::this_thread::sleep_for(milliseconds(1500));
  u.send("reset\r");
  ASSERT_TRUE(u.expect(" RB_AUTOBOOT\r\n"));
  const auto t0 = Clock::now();
  int code = -1;
  ASSERT_TRUE(b.exited(5000, &code));
  EXPECT_EQ(code, 99);  // the host's reboot
  EXPECT_LT(Clock::now() - t0, milliseconds(1000));
}
