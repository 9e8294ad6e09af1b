// The running board enciphers its store: the built program on a fresh root with messages
// placed by hand, registered by the main control module's simulator. The first start makes
// the key record; command 7 with element 91 = 1 enciphers every message and preamble, with
// its start and end lines on the terminal; after a change of "ethaddr" and a restart the
// record is the same, and element 91 = 0 brings the files back byte for byte apart from
// the header's crypt fields, which needs the same key. A message recorded at the console
// survives a kill of the encipher pass at any of its writes. Every wait is bounded; the
// board's log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "app/mainapp.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"
#include "voicemail/vsf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A message header: memo, crypt fields and the date and time the pass takes its seed from.
std::string header(const std::string& memo) {
  vm_message_header h = stored::blank_header(memo);
  memcpy(h.callee_str, "201", 3);
  h.crypt_ch = 2;
  h.crypt_seed1 = 0x44332211;  // seed of the recording, replaced by the pass
  h.rec_day = 12, h.rec_month = 5, h.rec_year = 25, h.rec_wday = 1;
  h.rec_hour = 9, h.rec_min = 30, h.rec_sec = 45, h.msg_status = 0x40;
  return stored::bytes(h);
}

std::string voice(size_t n, unsigned seed) {
  std::string v(n, '\0');
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<char>((k * 13 + seed + k / 97) & 0xFF);
  return v;
}

// Sends element 91 with the mode and waits for the board's result event (code 1).
bool set_crypt(kebosim::Sim& sim, kebosim::Kebo& kebo, uint8_t mode) {
  const size_t from = sim.messages().size();
  const Bytes body{127, 3, 0x5B, 1, mode};
  sim.send_command(0x07, body, kebo.boards()[0].callids[0]);
  const Bytes want{127, 3, 0x5B, 1, mode};
  return kebosim::Sim::wait(
      [&] {
        const auto m = sim.messages();
        for (size_t i = from; i < m.size(); ++i) {
          if (m[i].code() != 0x01) continue;
          auto b = m[i].body();
          if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
          if (Bytes(b.begin(), b.end()) == want) return true;
        }
        return false;
      },
      60000);
}

}  // namespace

TEST(CryptE2e, TheStoreIsEncipheredAndComesBackUnderTheSameKeyAfterAMacChange) {
  BoardProcess run("crypt");
  run.with_terminal();
  const std::string m1 = header(stored::pre(21, 1)) + voice(21000, 1), p1 = voice(3300, 2);
  const std::string m7 = header("empty") + voice(1600, 3);
  run.put(stored::usr(21, 1), m1);
  run.put(stored::pre(21, 1), p1);
  run.put(stored::usr(21, 7), m7);

  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  const auto registered_after = [&](uint64_t since) {
    return kebosim::Sim::wait(
        [&] {
          const auto b = kebo.boards();
          return b.size() == 1 && b[0].registered && b[0].registered_us > since;
        },
        30000);
  };
  ASSERT_TRUE(registered_after(0)) << kebo.list();

  // The key record: the constant's first 12 characters and the board's MAC.
  const std::string record = run.read(stored::file(21, "vmenc.sec"));
  EXPECT_EQ(record, std::string("NOLB.VMSG.KE") + "\x02\x4e\x4c\x42" + std::string(1, '\0') + "\x01");

  ASSERT_TRUE(set_crypt(sim, kebo, 1));
  EXPECT_TRUE(kebosim::Sim::wait(
      [&] {
        const std::string& t = run.terminal();
        const size_t at = t.find("encrypt all messages : start");
        return at != std::string::npos && t.find("encrypt all messages : end", at) != std::string::npos;
      },
      10000))
      << run.terminal();
  for (const auto& [name, plain] : {std::pair{stored::usr(21, 1), &m1}, std::pair{stored::usr(21, 7), &m7}}) {
    SCOPED_TRACE(name);
    const std::string e = run.read(name);
    ASSERT_EQ(e.size(), plain->size());
    const vm_message_header eh = stored::header_in(e), ph = stored::header_in(*plain);
    EXPECT_EQ(eh.crypt, 1);
    EXPECT_EQ(eh.crypt_ch, ph.crypt_ch);
    EXPECT_EQ(eh.crypt_seed1, 0x0c092d1eu);  // 12th, 09:30:45
    EXPECT_EQ(eh.crypt_seed2, ph.crypt_seed2);
    EXPECT_EQ(e.substr(stored::kTimeAt, 4), plain->substr(stored::kTimeAt, 4));  // time and status, plain
    EXPECT_NE(e.substr(0, stored::kCryptAt), plain->substr(0, stored::kCryptAt));
    EXPECT_NE(stored::voice_in(e), stored::voice_in(*plain));
  }
  const std::string e1 = run.read(stored::pre(21, 1));
  EXPECT_EQ(e1.size(), p1.size());
  EXPECT_NE(e1, p1);

  // A new MAC and a restart: the record stays, and with it the key.
  run.stop();
  const uint64_t before = kebo.boards()[0].registered_us;
  std::string env = run.read("/host/bootenv");
  const size_t at = env.find("ethaddr=02:4e:4c:42:00:01");
  ASSERT_NE(at, std::string::npos);
  env.replace(at, 25, "ethaddr=02:4e:4c:42:00:77");
  run.put("/host/bootenv", env);
  run.start();
  ASSERT_TRUE(registered_after(before)) << kebo.list();
  EXPECT_NE(run.log().find("Local MAC Addr : 02 4e 4c 42 00 77"), std::string::npos);
  EXPECT_EQ(run.read(stored::file(21, "vmenc.sec")), record);

  ASSERT_TRUE(set_crypt(sim, kebo, 0));
  for (const auto& [name, plain] : {std::pair{stored::usr(21, 1), &m1}, std::pair{stored::usr(21, 7), &m7}}) {
    SCOPED_TRACE(name);
    const std::string d = run.read(name);
    ASSERT_EQ(d.size(), plain->size());
    EXPECT_EQ(d.substr(0, stored::kCryptAt), plain->substr(0, stored::kCryptAt));
    EXPECT_EQ(stored::header_in(d).crypt, 0);
    EXPECT_TRUE(d.substr(stored::kDateAt) == plain->substr(stored::kDateAt));
  }
  EXPECT_TRUE(run.read(stored::pre(21, 1)) == p1);
  sim.stop();
}

namespace {

// The kill: at the nth write to the message or to its copy beside it, half of that write
// made, the process ends as a kill ends it (what it wrote stays).
std::string g_message;  // host path
int g_killAt = 0, g_writes = 0;
constexpr int kKilled = 7;

ssize_t killing_write(int fd, const void* buf, size_t len) {
  char link[64], target[4096] = {};
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  const std::string file(target, n > 0 ? static_cast<size_t>(n) : 0);
  if ((file == g_message || file == g_message + ".unfinished") && ++g_writes == g_killAt) {
    (void)!write(fd, buf, len / 2);
    _exit(kKilled);
  }
  return write(fd, buf, len);
}

// The board's encipher pass, as command 7 with element 91 = 1 reaches its handler, on the
// stopped board's root in a child of this process, killed at its nth write to message 5.
int encipher_killed_at(const BoardProcess& run, int nth) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    nolb_register_hooks();
    g_oboard_type = 1;  // as the board's start found it: its partitions and its key
    check_NAND_exist();
    get_vm_enc_key();
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) init_channel(ch);
    g_message = run.root() + stored::usr(21, 5);
    g_killAt = nth;
    static const host_io_ops kKill{nullptr, killing_write};
    host_set_io(&kKill);
    const u8 body[] = {127, 3, 0x5B, 1, 1};
    set_board_attributes(body, sizeof body);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool has_event(const kebosim::Sim& sim, size_t from, uint8_t code) {
  const auto m = sim.messages();
  for (size_t i = from; i < m.size(); ++i)
    if (m[i].code() == code) return true;
  return false;
}

// A message and the recording alike but for the crypt flag, channel and seeds.
void same_but_crypt_fields(const std::string& got, const std::string& recording) {
  ASSERT_EQ(got.size(), recording.size());
  EXPECT_TRUE(got.substr(0, stored::kCryptAt) == recording.substr(0, stored::kCryptAt));
  EXPECT_TRUE(got.substr(stored::kDateAt) == recording.substr(stored::kDateAt));
  EXPECT_EQ(stored::header_in(got).crypt, 0);
}

}  // namespace

TEST(CryptE2e, AMessageRecordedAtTheConsoleOutlivesAKillOfTheEncipherPass) {
  BoardProcess run("cryptkill");
  run.with_terminal();
  run.start();
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  uint64_t since = 0;
  const auto registered = [&] {
    const bool up = kebosim::Sim::wait(
        [&] {
          const auto b = kebo.boards();
          return b.size() == 1 && b[0].registered && b[0].registered_us > since;
        },
        30000);
    if (up) since = kebo.boards()[0].registered_us;
    return up;
  };
  ASSERT_TRUE(registered()) << kebo.list();

  // Recorded at the console: long enough for five writes of the pass (a header and 16000
  // voice bytes a write), stored plain.
  run.type("k");
  ASSERT_TRUE(run.shows("Enter Password: "));
  run.type("vexil\r");
  ASSERT_TRUE(run.shows("main> "));
  const size_t from = sim.messages().size();
  run.type("record 0 5\r");
  ASSERT_TRUE(run.shows("valid record cmd : ch=0, msg_no=5")) << run.terminal();
  usleep(7500000);
  run.type("rquen 0\r");
  ASSERT_TRUE(run.shows("valid record_stop cmd : ch=0, msg_no=5")) << run.terminal();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return has_event(sim, from, 0xA2); }, 10000));
  const std::string recording = run.read(stored::usr(21, 5));
  ASSERT_GT(recording.size(), stored::kHeader + 3 * 16000);
  ASSERT_EQ(stored::header_in(recording).crypt, 0);

  for (int nth : {2, 3, 5}) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    run.stop();
    ASSERT_EQ(encipher_killed_at(run, nth), kKilled);
    run.start();
    ASSERT_TRUE(registered()) << kebo.list();
    ASSERT_TRUE(set_crypt(sim, kebo, 0));
    EXPECT_TRUE(run.read(stored::usr(21, 5)) == recording);
    EXPECT_FALSE(run.has(stored::usr(21, 5) + ".unfinished"));
  }

  // Uncut: enciphered, then deciphered back.
  ASSERT_TRUE(set_crypt(sim, kebo, 1));
  const std::string enciphered = run.read(stored::usr(21, 5));
  EXPECT_EQ(stored::header_in(enciphered).crypt, 1);
  EXPECT_NE(stored::voice_in(enciphered), stored::voice_in(recording));
  ASSERT_TRUE(set_crypt(sim, kebo, 0));
  same_but_crypt_fields(run.read(stored::usr(21, 5)), recording);
  sim.stop();
}
