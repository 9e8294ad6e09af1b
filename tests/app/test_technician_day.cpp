// A technician's whole day with the board, through the run command: tools/run-board.sh
// --fresh on a root under the build folder (with its DSP emulator, which saves each play
// as a WAV, and without its own simulator), the main control module's simulator in this
// process registering the board as a Dru system, aiosmtpd, curl and headless Chromium
// (day_browser.py) started here on the instance's loopback addresses. The technician logs
// in on the console's terminal, tries one command per subsystem, records, plays and mails a
// message, manages greetings from the browser, moves the web port and resets the board,
// which the run command starts again while the technician's terminal stays attached to
// the line. Every wait is bounded; the run command's process
// group, the mail server and the browser are stopped also when a step fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/stored.h"
#include "tests/support/uart_text.h"
#include "tools/dspemu/dspemu.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    usleep(20000);
  }
  return true;
}

// Waits for a child; true when it ended within ms.
bool reaped(pid_t pid, int ms) {
  return wait_for([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, ms);
}

// The run command in a process group of its own, its output in <root>.run; stopped with
// SIGTERM (its own trap stops the board and the emulator), the group killed after 10 s.
class RunCommand {
 public:
  RunCommand() {
    const std::string base = NOLB_TEST_TMP;
    mkdir(base.c_str(), 0775);
    std::string tmpl = base + "/day-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    root_ = tmpl;
    wavs_ = root_ + ".wav";
  }
  ~RunCommand() {
    stop();
    const std::string board = slurp(root_ + "/log/board.log");
    for (const char* bad : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "stored-write check:"})
      EXPECT_EQ(board.find(bad), std::string::npos) << bad;
    if (testing::Test::HasFailure())
      fprintf(stderr, "--- the run command's output:\n%s--- end\n", slurp(root_ + ".run").c_str());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove_all(wavs_, ec);
    std::filesystem::remove_all(root_ + ".smtp", ec);
    std::filesystem::remove(root_ + ".run", ec);
  }

  void start() {
    const std::string script = std::string(NOLB_SOURCE_DIR) + "/tools/run-board.sh";
    const std::string out = root_ + ".run";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int in = open("/dev/null", O_RDONLY);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      execl("/bin/bash", "bash", script.c_str(), "--fresh", "--root", root_.c_str(), "--built", NOLB_BUILD_DIR,
            "--no-kebo", "--no-prompts", "--save-wav", wavs_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reaped(pid_, 10000)) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    kill(-pid_, SIGKILL);  // whatever of the group outlived the script
    pid_ = -1;
  }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string output() const { return slurp(root_ + ".run"); }
  const std::string& root() const { return root_; }
  const std::string& wavs() const { return wavs_; }

 private:
  std::string root_, wavs_;
  pid_t pid_ = -1;
};

// The terminal on <root>/dev/ttyS0, read all the time by a thread of its own; it keeps
// the board's text (uart_text.h).
class Terminal {
 public:
  ~Terminal() { close_now(); }

  bool open_at(const std::string& link) {
    close_now();
    const bool ok = wait_for([&] { return (fd_ = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) >= 0; }, 30000);
    if (!ok) return false;
    stop_ = false;
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) {
          usleep(10000);  // the board has gone: its end hangs up
          continue;
        }
        std::lock_guard<std::mutex> lock(m_);
        text_.append(seen_, std::string_view(buf, static_cast<size_t>(n)));
      }
    });
    return true;
  }
  void close_now() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    seen_.clear();
    text_ = UartText();
  }
  void type(const std::string& keys) {
    size_t off = 0;
    for (int i = 0; i < 500 && off < keys.size(); ++i) {
      const ssize_t n = write(fd_, keys.data() + off, keys.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else usleep(10000);
    }
  }
  // Waits for a text; what came up to its end is used up and returned ("" after ms).
  std::string expect(const std::string& text, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_);
        const size_t at = seen_.find(text);
        if (at != std::string::npos) {
          std::string got = seen_.substr(0, at + text.size());
          seen_.erase(0, at + text.size());
          return got;
        }
        if (Clock::now() > end) {
          ADD_FAILURE() << "waited for \"" << text << "\"; got \"" << seen_ << "\"";
          return "";
        }
      }
      usleep(20000);
    }
  }
  // A command line and its answer up to the next prompt; "" when the prompt did not come.
  std::string command(const std::string& line, int ms = 10000) {
    type(line + "\r");
    return expect("main> ", ms);
  }
  void login() {
    type("k");
    ASSERT_FALSE(expect("Enter Password: ", 30000).empty());
    type("vexil\r");
    ASSERT_FALSE(expect("main> ").empty());
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string seen_;  // under m_
  UartText text_;     // under m_
  std::thread reader_;
};

// aiosmtpd on a loopback address (tools/smtppeer/smtp_peer.py), each mail kept in dir;
// it ends on SIGTERM, when its standard input closes, or after its lifetime.
class MailServer {
 public:
  ~MailServer() { stop(); }
  void start(const std::string& host, int port, const std::string& dir) {
    dir_ = dir;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const std::string script = std::string(NOLB_SOURCE_DIR) + "/tools/smtppeer/smtp_peer.py";
    const std::string log = dir_ + "/peer.log", p = std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[1]);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      execl("/usr/bin/python3", "python3", script.c_str(), "--host", host.c_str(), "--port", p.c_str(), "--out",
            dir_.c_str(), "--lifetime", "300", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
    // A busy machine makes Python's start slow: waited for as long as the peer lives.
    bool ended = false;
    wait_for([&] { return has("ready") || (ended = waitpid(pid_, nullptr, WNOHANG) == pid_); }, 60000);
    if (ended) pid_ = -1;
    ASSERT_TRUE(has("ready")) << (ended ? "the peer ended: " : "") << slurp(log);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reaped(pid_, 3000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdin_);
    pid_ = -1;
  }
  bool has(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }
  // The attachment of mail n, taken apart by Python's email package.
  std::string attachment(int n) const {
    const std::string eml = dir_ + "/mail-" + std::to_string(n) + ".eml", wav = eml + ".wav";
    const std::string cmd = "/usr/bin/python3 " NOLB_SOURCE_DIR "/tools/smtppeer/mail_parts.py '" + eml + "' '" + wav +
                            "' >/dev/null";
    if (system(cmd.c_str()) != 0) return "";
    return slurp(wav);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string dir_;
};

// What a command prints within a timeout, and its exit code.
std::pair<int, std::string> run(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The last 8 bytes of the board's last event `code` on the channel of `callid` (the slot
// element before them), or empty.
Bytes last_event(const kebosim::Sim& sim, uint8_t code, uint32_t callid, size_t tail) {
  Bytes got;
  for (const kebosim::Message& m : sim.messages()) {
    const auto b = m.body();
    if (m.code() == code && kebosim::callid_of(m.payload) == callid && b.size() >= tail) got.assign(b.end() - tail, b.end());
  }
  return got;
}

// The data chunk of a WAV file; "" until the whole chunk is there.
std::string wav_data(const std::string& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t len;
    memcpy(&len, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) return len <= wav.size() - at - 8 ? wav.substr(at + 8, len) : "";
    at += 8 + len + (len & 1);
  }
  return "";
}

// The recorded voice: the emulator's known pattern from its first byte.
bool is_pattern(const std::string& v, size_t from = 0) {
  for (size_t i = 0; i < v.size(); ++i)
    if (static_cast<uint8_t>(v[i]) != dspemu::record_pattern_byte(static_cast<uint32_t>(from + i))) return false;
  return true;
}

// Voice frames the board has sent its DSP, by the emulator's transcript.
size_t played_frames(const std::string& root) {
  const std::string log = slurp(root + "/run/dspemu.log");
  size_t n = 0;
  for (size_t at = 0; (at = log.find(" fc 9403 ", at)) != std::string::npos; ++at) ++n;
  return n;
}

constexpr int kMailPort = 2525;
constexpr uint8_t kSmtpHost[4] = {10, 1, 1, 25};  // on the internal network: no netmap line needed

}  // namespace

TEST(TechnicianDay, ConsoleVoiceMailGreetingsAndRestartThroughTheRunCommand) {
  RunCommand board;
  board.start();
  const std::string& root = board.root();
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(root + "/dev/ttyS0"); }, 60000)) << board.output();
  ASSERT_EQ(host_start(root.c_str(), HOST_PEER), 0);
  {
    std::ofstream room(root + "/host/diskfree");
    room << stored::nand21_first();
  }
  const std::string self = "127." + std::to_string(host_instance()) + ".0.2";

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);  // a Dru system (9) on nation 0x1FFF: mu-law
  kebo.set_station("2013", 37);
  ASSERT_EQ(sim.start({}), 0);
  auto registered = [&](unsigned requests) {
    return kebosim::Sim::wait(
        [&] {
          const auto b = kebo.boards();
          return b.size() == 1 && b[0].registered && b[0].requests >= requests;
        },
        60000);
  };
  ASSERT_TRUE(registered(1)) << kebo.list();
  const auto callids = kebo.boards()[0].callids;

  // 1. Login, then one command per subsystem, each with its real reply.
  std::ofstream(root + "/fault_log.txt") << "=== Fault Time : 2026/12/01 10:00:00\nPC is at 0000beef\n";
  Terminal uart;
  ASSERT_TRUE(uart.open_at(root + "/dev/ttyS0"));
  ASSERT_NO_FATAL_FAILURE(uart.login());
  struct Step {
    std::string line;
    const char* reply;
    int ms = 10000;
  };
  const Step day_start[] = {
      {"ver", " Application version : "},
      {"nr", " Web Server Port No.  : 8080 (0x1f90)"},
      {"tr on", " cmd/evt trace enabled"},
      {"chstat", "Ch 7 :     idle, msg_no:   0"},
      // It looks for each of the 32768 messages on every user partition: seconds under a
      // sanitizer on a loaded machine.
      {"show u", "[USER MESSAGE LISTS : MAX 32768]", 120000},
      {"dir " + stored::dir(21), "vmenc.sec"},
      {"tr ums on", " ums trace enabled"},
      {"ums", "smtp> no messages in vm_q"},
      {"ts", "entry=ptPktRxThread"},
      {"log view last", "PC is at 0000beef"},
  };
  for (const Step& s : day_start) EXPECT_NE(uart.command(s.line, s.ms).find(s.reply), std::string::npos) << s.line;

  // 2. A message recorded from the console holds the emulator's voice; the Kebo hears its
  // end with its length.
  EXPECT_NE(uart.command("record 0 5").find("valid record cmd : ch=0, msg_no=5"), std::string::npos);
  usleep(2500000);
  EXPECT_NE(uart.command("rquen 0").find("valid record_stop cmd : ch=0, msg_no=5"), std::string::npos);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !last_event(sim, 0xA2, callids[0], 8).empty(); }, 10000));
  const std::string msg = slurp(root + stored::usr(21, 5));
  ASSERT_GT(msg.size(), stored::kHeader + 8000u);
  EXPECT_EQ(stored::header_in(msg).crypt, 0);  // stored plain
  const std::string voice = stored::voice_in(msg);
  EXPECT_TRUE(is_pattern(voice));
  const uint32_t bytes = static_cast<uint32_t>(msg.size());
  EXPECT_EQ(last_event(sim, 0xA2, callids[0], 8),
            (Bytes{1, 0, 5, 0, 0, static_cast<uint8_t>(bytes / 8000 >> 8), static_cast<uint8_t>(bytes / 8000),
                   static_cast<uint8_t>(bytes % 8000 / 800)}));

  // 3. Played with a pause: the emulator collects the voice, silence, the rest from where
  // it paused.
  const size_t frames = played_frames(root);
  EXPECT_NE(uart.command("play 0 5").find("[VSF] play cmd : file=[" + stored::usr(21, 5) + "]"), std::string::npos);
  // The play starts at its channel's next turn of the main loop.
  EXPECT_TRUE(wait_for([&] { return played_frames(root) >= frames + 10; }, 5000));
  EXPECT_NE(uart.command("pause 1").find("--> playing ch(0) found"), std::string::npos);
  usleep(1000000);
  EXPECT_NE(uart.command("pause 0").find("--> playing ch(0) found"), std::string::npos);
  usleep(800000);
  EXPECT_NE(uart.command("pstop 0").find("valid play_stop cmd : ch=0, msg_no=5"), std::string::npos);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !last_event(sim, 0xA4, callids[0], 3).empty(); }, 10000));
  std::string stream;  // the one play the emulator saved
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& e : std::filesystem::directory_iterator(board.wavs())) stream = wav_data(slurp(e.path()));
        return !stream.empty();
      },
      10000));
  // Runs of voice and of mu-law silence (0xFF, never in the pattern).
  std::vector<std::pair<bool, std::string>> runs;
  for (char c : stream) {
    const bool silent = static_cast<uint8_t>(c) == 0xFF;
    if (runs.empty() || runs.back().first != silent) runs.push_back({silent, ""});
    runs.back().second += c;
  }
  ASSERT_EQ(runs.size(), 3u) << "runs of voice and silence";
  EXPECT_FALSE(runs[0].first);
  EXPECT_TRUE(runs[1].first);
  EXPECT_GE(runs[1].second.size(), 4000u);  // half a second at least
  EXPECT_TRUE(runs[0].second + runs[2].second == voice.substr(0, runs[0].second.size() + runs[2].second.size()));

  // 4. Mailed by the Kebo's command 173, then twice by "tlst": the voice is the attachment.
  MailServer smtp;
  smtp.start("127." + std::to_string(host_instance()) + ".1.25", kMailPort, root + ".smtp");
  Bytes mail = {1, 0, 5, 0x08, 4, kSmtpHost[0], kSmtpHost[1], kSmtpHost[2], kSmtpHost[3], 0x18, 2, kMailPort >> 8,
                kMailPort & 0xFF, 0x09, 15};
  for (char c : std::string("box@example.org")) mail.push_back(static_cast<uint8_t>(c));
  sim.send_command(0xAD, mail, callids[0]);
  ASSERT_TRUE(wait_for([&] { return smtp.has("mail-1.eml"); }, 30000));
  EXPECT_NE(uart.command("tlst 5 0 1 2 pw").find(">TLS TEST!! security[0], msg[5], attach[1], iter[2]"),
            std::string::npos);
  ASSERT_TRUE(wait_for([&] { return smtp.has("mail-3.eml"); }, 30000));
  for (int n = 1; n <= 3; ++n) {
    const std::string att = smtp.attachment(n);
    ASSERT_EQ(att.size(), 58 + voice.size()) << "mail " << n;
    EXPECT_EQ(att.substr(0, 4), "RIFF");
    EXPECT_TRUE(att.substr(58) == voice) << "mail " << n;
  }
  EXPECT_FALSE(smtp.has("mail-4.eml"));
  smtp.stop();

  // 5. Station 2013 (37 to the Kebo) gets user greeting 1 recorded on channel 1 by command
  // 183; the browser finds it on the station's page, then uploads a system greeting.
  sim.send_command(0xB7, Bytes{6, 0, 37, 1}, callids[1]);
  usleep(1500000);
  sim.send_command(0xB8, Bytes{}, callids[1]);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !last_event(sim, 0xA2, callids[1], 8).empty(); }, 10000));
  EXPECT_EQ(last_event(sim, 0xA2, callids[1], 8)[0], 6);
  const std::string ug = slurp(root + stored::ug(21, 37));
  EXPECT_GT(ug.size(), 4000u);
  EXPECT_TRUE(is_pattern(ug));
  const auto [brc, bout] = run("timeout -k 5 90 /usr/bin/python3 " NOLB_DAY_BROWSER " http://" + self + ":8080");
  EXPECT_EQ(brc, 0) << bout;
  EXPECT_NE(bout.find("browser: done"), std::string::npos) << bout;
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(root + stored::sys(2, 12), ec), 3000u);

  // 6. A new web port, then a reset: the run command starts the board again, which
  // registers and serves its pages on the new port.
  EXPECT_NE(uart.command("web 1f91").find("Web server port changed : 0x1f91(8081)"), std::string::npos);
  const std::filesystem::path line_before = std::filesystem::read_symlink(root + "/dev/ttyS0", ec);
  uart.type("reset\r");
  EXPECT_FALSE(uart.expect(" RB_AUTOBOOT").empty());
  ASSERT_TRUE(wait_for([&] { return board.output().find("run-board: the board rebooted") != std::string::npos; }, 20000))
      << board.output();
  ASSERT_TRUE(registered(2)) << kebo.list();
  EXPECT_NE(slurp(root + "/host/reboot.log").find("reboot: reset_gw"), std::string::npos);
  std::pair<int, std::string> page;
  wait_for(
      [&] {
        page = run("curl -s -i --max-time 5 http://" + self + ":8081/index.htm");
        return page.second.find("HTTP/1.0 200") != std::string::npos;
      },
      20000);
  EXPECT_NE(page.second.find("HTTP/1.0 200"), std::string::npos) << page.second;
  EXPECT_NE(page.second.find("<title>"), std::string::npos);
  EXPECT_NE(run("curl -s -o /dev/null --max-time 5 http://" + self + ":8080/index.htm").first, 0);

  // 7. The terminal attached before the reset stays on the line: a key typed now reaches
  // the new board, which asks for the password. Then the watchdog test, declined: the
  // board goes on.
  EXPECT_EQ(std::filesystem::read_symlink(root + "/dev/ttyS0", ec), line_before);
  ASSERT_NO_FATAL_FAILURE(uart.login());
  uart.type("treset\r");
  EXPECT_FALSE(uart.expect("Do you want to continue this job? (y/n) : ").empty());
  uart.type("n");
  EXPECT_FALSE(uart.expect("Operation is cancelled\r\n").empty());
  EXPECT_FALSE(uart.expect("main> ").empty());
  EXPECT_NE(uart.command("chstat").find("Ch 0 :"), std::string::npos);
  EXPECT_TRUE(board.running());
  const std::string out = board.output();
  EXPECT_EQ(out.find("the board rebooted", out.find("the board rebooted") + 1), std::string::npos);  // once
  sim.stop();
}
