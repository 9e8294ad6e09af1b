// The running board enciphers its store: the built program on a fresh root with messages
// placed by hand, registered by the main control module's simulator. The first start makes
// the key record; command 7 with element 91 = 1 enciphers every message and preamble, with
// its start and end lines on the terminal; after a change of "ethaddr" and a restart the
// record is the same, and element 91 = 0 brings the files back byte for byte apart from
// the header's crypt fields, which needs the same key. Every wait is bounded; the board's
// log must hold no sanitizer report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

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
