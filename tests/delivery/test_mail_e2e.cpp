// The running board mails a stored message: the built program on a fresh root, registered
// by the main control module's simulator, gets command 0xAD for a message with a preamble
// and the delete flag; aiosmtpd on loopback receives the mail, Python's email package
// takes it apart, the message's files are gone and event 0xA9 reports it. The same over
// STARTTLS, with the login that the server offers only once TLS runs.
#include "tests/delivery/board_fixture.h"
#include "tests/delivery/mail_fixture.h"

#include <sys/stat.h>

#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

using namespace mail;
using e2e::Board;

// Starts the board and waits until the simulator has registered it.
bool start_registered(Board& board, kebosim::Sim& sim, kebosim::Kebo& kebo) {
  if (sim.start({}) != 0) return false;
  board.start();
  const bool ok = kebosim::Sim::wait(
      [&] {
        const auto b = kebo.boards();
        return b.size() == 1 && b[0].registered;
      },
      60000);
  EXPECT_TRUE(ok) << kebo.list();
  return ok;
}

kebosim::KeboOptions quick_polls() {
  kebosim::KeboOptions opt;
  opt.poll_ms = 400;
  return opt;
}

TEST(MailE2E, RunningBoardMailsAStoredMessageAndDeletesIt) {
  Board board("mail");
  // The peers' side claims the instance first, so the server's mapping can be written
  // before the board reads it.
  ASSERT_EQ(host_start(board.root().c_str(), HOST_PEER), 0);
  board.write("/host/netmap", "192.0.2.25 " + loop_addr(6, 25) + "\n");
  const std::string usr = voice(20000, 3), pre = voice(7000, 4);
  board.write(stored::usr(21, 5), header(stored::pre(21, 5)) + usr);
  board.write(stored::pre(21, 5), pre);
  Peer smtp;
  smtp.start("smtp_peer.py", {"--host", loop_addr(6, 25), "--port", std::to_string(kPort)}, board.root() + ".smtp");

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, quick_polls());
  ASSERT_TRUE(start_registered(board, sim, kebo));

  const Bytes body = cat({{1, 0, 5}, ie(0x08, {192, 0, 2, 25}), ie(0x18, {kPort >> 8, kPort & 0xFF}),
                          ie(0x09, {'b', 'o', 'x', '@', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'}),
                          ie(0x01, {0x00, 0x2A, 0x00, 0x00, 0x21, 0xA0}), ie(0x02, {0, 0, 0x00, 0x00, 0x33, 0xA0}),
                          ie(0x0B, {24, 12, 24, 1}), ie(0x0C, {9, 41, 7}), ie(0x1C, {1}), ie(0x1A, {1})});
  sim.send_command(0xAD, body);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return smtp.has("mail-1.eml"); }, 60000)) << smtp.file("peer.log");
  const Parsed p = parse_mail(smtp.dir() + "/mail-1.eml");
  EXPECT_EQ(p.v.at("Subject"), "'Voice Message: From 330 To 210'");
  EXPECT_EQ(p.v.at("Date"), "'Tue, 24 Dec 2024 09:41:07 +0000'");
  EXPECT_EQ(p.v.at("boundary"), "'=Talix_NOLB_WOX'");
  EXPECT_EQ(p.v.at("part1 type"), "audio/x-wav");
  EXPECT_EQ(p.v.at("filename"), "'202412240941_from_330_to_210.wav'");
  ASSERT_EQ(p.attachment.size(), 58 + pre.size() + usr.size());
  EXPECT_EQ(p.attachment.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<u8>(p.attachment[20]), 7);  // mu-law on nation 0x1FFF
  EXPECT_TRUE(p.attachment.substr(58) == pre + usr);

  ASSERT_TRUE(kebosim::Sim::wait(
      [&] {
        for (const kebosim::Message& m : sim.messages())
          if (m.code() == 0xA9) return true;
        return false;
      },
      20000));
  for (const kebosim::Message& m : sim.messages())
    if (m.code() == 0xA9) {
      const auto b = m.body();  // the board's slot element first, then the event's 5 bytes
      ASSERT_GE(b.size(), 5u);
      EXPECT_EQ(Bytes(b.end() - 5, b.end()), (Bytes{0x01, 0x00, 0x05, 0x00, 0x2A}));
    }
  EXPECT_FALSE(board.exists(stored::usr(21, 5)));
  EXPECT_FALSE(board.exists(stored::pre(21, 5)));
  EXPECT_NE(smtp.file("mail-1.txt").find("tls None\n"), std::string::npos);
  sim.stop();
}

TEST(MailE2E, RunningBoardMailsOverStartTls) {
  Board board("mail");
  ASSERT_EQ(host_start(board.root().c_str(), HOST_PEER), 0);
  board.write("/host/netmap", "192.0.2.25 " + loop_addr(6, 25) + "\n");
  const std::string usr = voice(40000, 6);
  board.write(stored::usr(21, 9), header() + usr);
  const auto [cert, key] = make_cert(board.root() + "/host/tls");
  Peer smtp;
  smtp.start("smtp_peer.py",
             {"--host", loop_addr(6, 25), "--port", std::to_string(kPort), "--auth", "ann:pw", "--tls", "starttls",
              "--cert", cert, "--key", key},
             board.root() + ".smtp");

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, quick_polls());
  ASSERT_TRUE(start_registered(board, sim, kebo));
  const Bytes body = cat({{1, 0, 9}, ie(0x08, {192, 0, 2, 25}), ie(0x18, {kPort >> 8, kPort & 0xFF}),
                          ie(0x09, {'b', 'o', 'x', '@', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'}),
                          ie(0x12, {'a', 'n', 'n'}), ie(0x13, {'p', 'w'}), ie(0x1D, {2})});
  sim.send_command(0xAD, body);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return smtp.has("mail-1.eml"); }, 60000)) << smtp.file("peer.log");
  EXPECT_EQ(smtp.file("auth.log"), "LOGIN b'ann' b'pw' ok\n");
  EXPECT_NE(smtp.file("mail-1.txt").find("tls TLSv1.2 AES128-SHA\n"), std::string::npos) << smtp.file("mail-1.txt");
  const std::string att = parse_mail(smtp.dir() + "/mail-1.eml").attachment;
  ASSERT_EQ(att.size(), 58 + usr.size());
  EXPECT_TRUE(att.substr(58) == usr);
  EXPECT_TRUE(board.exists(stored::usr(21, 9)));  // no delete flag
  sim.stop();
}

}  // namespace
