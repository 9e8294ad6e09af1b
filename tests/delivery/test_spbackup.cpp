// The backup FTP client against tools/ftppeer at mapped server addresses (192.0.2.4x on
// the instance's loopback), in-process with the link layer's queues: command 170, its
// event 168, the files that reach the server, the failures that clear a slot, and four
// servers at once while further commands arrive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "delivery/spbackup.h"
#include "dsp/channel/relay.h"
#include "host/host_dev.h"
#include "host/host_net.h"
#include "tests/link/vexil_fixture.h"
#include "tests/support/stored.h"
#include "tests/transfer/ftp_fixture.h"
#include "voicemail/g711.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vsf.h"

namespace {

using ftpt::FtpPeer;
using vexil::Bytes;
using vexil::cat;
using vexil::ie;

constexpr u16 kPort = 2121;
const char* kUser = "user 024e4c420001";  // the board's LAN MAC

// Host byte order: SetUp applies htonl before mapping an address, and request() writes it
// big-endian with be32.
u32 server(int k) { return 0xC0000228u + static_cast<u32>(k); }  // 192.0.2.40 + k

// Builds the raw stored header, and the same call builds the header expected at the server. A
// callee is cut at 5 characters and a memo at 39 bytes; fields not set here are zero.
std::string header(const char* callee, const std::string& memo = "empty", u8 crypt = 0, u8 status = 0,
                   u32 seed = 0) {
  vm_message_header h{};
  memcpy(h.callee_str, callee, strnlen(callee, 5));
  memcpy(h.preamble_memo, memo.data(), std::min<size_t>(memo.size(), 39));
  h.crypt = crypt;
  h.crypt_seed1 = seed;
  h.msg_status = status;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Byte k is k * 7 + seed + k / 251, modulo 256. Without the last term the pattern would repeat
// every 256 bytes and a shifted block could pass: with seed 1, byte 0 is 1 but byte 256 is 2.
std::string voice(size_t n, u8 seed) {
  std::string v(n, '\0');
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<char>((k * 7 + seed + k / 251) & 0xFF);
  return v;
}

// Expected voice goes through the board's own converter, byte for byte, so the tests prove where
// conversion is applied and not whether its table is right. The length stays the same.
std::string to_ulaw(std::string v) {
  for (char& c : v) c = static_cast<char>(ConvertAtoUlaw(static_cast<u8>(c)));
  return v;
}

class SpBackup : public vexil::Vexil {
 protected:
  void SetUp() override {
    vexil::Vexil::SetUp();
    ftpt::ScaledClock::install(20);
    g_oboard_type = 1;
    g_nation = 0x4FFF;  // an A-law board
    g_wslot = 7;
    g_local_ip = host_net_self();
    // Five addresses, one more than the four backups that can run together, so a test can ask for
    // a server when no slot is left. Each maps to the loopback address where serve() starts the
    // peer of the same index.
    for (int k = 0; k < 5; ++k)
      ASSERT_EQ(host_net_add_map(htonl(server(k)), 32, inet_addr(ftpt::loop_addr(7, 40 + k).c_str())), 0);
    for (const char* d : {stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32)})
      std::filesystem::create_directories(test_path(d));
    Initialize_SpBackup_FtpCli();
    tr2_Flag = 1;
    // The descriptor is a global that TearDown leaves open, so later tests in the process reuse
    // it.
    if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
    get_vm_enc_key();
  }
  void TearDown() override {
    // The client stops first, so it is no longer working when the peers and the base fixture are
    // taken down.
    SpBackupFtpClientStop();
    if (HasFailure()) {
      fprintf(stderr, "--- console:\n%s\n", console_output().c_str());
      for (FtpPeer& p : peers_) fprintf(stderr, "--- peer:\n%s%s\n", p.commands().c_str(), p.log().c_str());
    }
    for (FtpPeer& p : peers_) p.stop();
    vexil::Vexil::TearDown();
  }
  // Starts peer k where server(k) is mapped. The reference points into peers_, so it stays valid
  // for the whole test, and a stopped peer can be started again with other switches.
  FtpPeer& serve(int k, std::vector<std::string> switches = {}) {
    peers_[k].start(ftpt::loop_addr(7, 40 + k), kPort, kUser, test_path(("/host/ftp" + std::to_string(k)).c_str()),
                    test_path(("/host/ftp-out" + std::to_string(k)).c_str()), switches);
    return peers_[k];
  }
  static void put(int part, unsigned no, const std::string& content) { test_write(stored::usr(part, no), content); }
  // A message enciphered as the record path writes it (channel 0's crypt fields).
  static void put_enciphered(int part, unsigned no, const std::string& hdr, const std::string& v) {
    const std::string path = stored::usr(part, no);
    // The open below has no O_CREAT, so the file must exist first.
    test_write(path.c_str(), "");
    const int fd = open(test_path(path.c_str()).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    vsf_chan_info& c = vsf_chan[0];
    c.mtype = MSG_TYPE_USER;
    c.crypt = 1;
    c.crypt_seed1 = kSeed;
    ASSERT_EQ(file_write_vm_header(0, fd, reinterpret_cast<const u8*>(hdr.data())), static_cast<int>(stored::kHeader));
    // The header is already written; this sets the cipher's position for the voice, which starts
    // at 0.
    set_vm_crypt_sequence(0, fd, 0);
    // Blocks of 16000 bytes: the 17000 bytes of message 12 take two writes, 16000 and 1000, so the
    // enciphering has to carry on across a block boundary.
    for (size_t at = 0; at < v.size(); at += 16000) {
      const std::string b = v.substr(at, 16000);
      ASSERT_EQ(file_write_vm_message(0, fd, static_cast<u32>(b.size()), reinterpret_cast<const u8*>(b.data())),
                static_cast<int>(b.size()));
    }
    close(fd);
    // Channel 0 only lent its fields; a flag left at 1 would mark it as enciphering for whatever
    // uses it next.
    c.crypt = 0;
  }
  static constexpr u32 kSeed = 0x5eed1234;
  // Command 170 for a station and a server; the result byte of event 168.
  int request(u16 station, int k, u16 count = 3) {
    const u32 ip = server(k);
    command(0xAA, cat({ie(6, {1, 9}), ie(1, {static_cast<u8>(station >> 8), static_cast<u8>(station)}),
                       ie(4, vexil::be32(ip)), ie(5, {kPort >> 8, kPort & 0xFF}),
                       ie(15, {static_cast<u8>(count >> 8), static_cast<u8>(count)})}));
    const auto ev = sent(0xA8);
    // -1 is neither of the two results the tests expect (1 taken, 2 refused), so a missing or
    // repeated event fails the caller's check.
    if (ev.size() != 1) return -1;
    const Bytes b = ev[0].body();
    // The five elements take 4 + 4 + 8 + 4 + 3 = 23 bytes, two of each being its tag and length.
    // The result is the very last byte, index 22.
    const Bytes tail(b.end() - 23, b.end());
    // Element 7 is compared with its own value, so only its place and length are checked here;
    // judging the result is left to the caller.
    EXPECT_EQ(tail, cat({ie(6, {1, 9}), ie(1, {static_cast<u8>(station >> 8), static_cast<u8>(station)}),
                         ie(14, Bytes(vexil::kLanMac, vexil::kLanMac + 6)),
                         ie(15, {static_cast<u8>(count >> 8), static_cast<u8>(count)}), ie(7, {tail[22]})}));
    return tail[22];
  }
  // The state is atomic because the tests poll it while the client is running.
  static bool idle(int slot) { return gsFTPCliSock[slot].cState.load() == FTPCLI_C_IDLE; }
  static bool all_idle() {
    for (int i = 0; i < SP_FTP_SESSIONS; ++i)
      if (!idle(i)) return false;
    return true;
  }

  FtpPeer peers_[5];
};

TEST_F(SpBackup, AStationsMessagesReachTheServerAsMuLaw) {
  // Sizes differ per message, so a file stored under the wrong name cannot match by accident.
  const std::string v5 = voice(40000, 1), v9 = voice(100, 2), v12 = voice(17000, 3), pre = voice(9000, 4);
  put(21, 5, header("201") + v5);
  put(22, 9, header("201", stored::pre(22, 9)) + v9);
  test_write(stored::pre(22, 9), pre);
  put_enciphered(31, 12, header("201", "empty", 1, 0, kSeed), v12);  // goes plain
  // Guards the test itself: had the voice been stored plain, the comparison at the end would prove
  // nothing about deciphering.
  ASSERT_NE(stored::voice_in(test_read(stored::usr(31, 12))).substr(0, 1600), v12.substr(0, 1600));  // truly enciphered
  put(21, 6, header("202") + v5);                // another station
  put(21, 7, header("201", "empty", 0, 1));      // status not 0
  FtpPeer& p = serve(0);
  SpBackupFtpClientStart();
  ASSERT_EQ(request(201, 0), 1);
  ASSERT_TRUE(ftpt::wait_for([&] { return p.has("QUIT TRUE"); }, 30000)) << p.commands();
  ASSERT_TRUE(ftpt::wait_for([] { return all_idle(); }, 5000));
  // Five messages are stored but three go: number 6 belongs to station 202 and number 7 has status
  // 1. A server file is named by the message number and g_wslot, as in 5_7.pcm.
  EXPECT_EQ(p.count("STOR "), 3);
  EXPECT_TRUE(p.has("STOR 5_7.pcm") && p.has("STOR 9_7.pcm") && p.has("STOR 12_7.pcm")) << p.commands();
  // Gives the peer time to finish the file after the QUIT. The result is ignored because the
  // comparison below reports a short file.
  ftpt::wait_for([&] { return p.file("12_7.pcm").size() == stored::kHeader + v12.size(); }, 5000);
  EXPECT_TRUE(p.file("5_7.pcm") == header("201") + to_ulaw(v5));
  // The preamble's 9000 bytes come before the message's 100, both converted. The header goes
  // unconverted and still carries the memo.
  EXPECT_TRUE(p.file("9_7.pcm") == header("201", stored::pre(22, 9)) + to_ulaw(pre) + to_ulaw(v9));
  EXPECT_TRUE(p.file("12_7.pcm") == header("201", "empty", 0, 0, kSeed) + to_ulaw(v12));  // crypt flag cleared
  EXPECT_EQ(p.count("USER user 024e4c420001"), 1);
  EXPECT_TRUE(p.has("PASS marigold") && p.has("TYPE I"));
}

TEST_F(SpBackup, AMuLawBoardSendsItsVoiceUnchanged) {
  // Replaces the A-law nation from SetUp, so the expected voice is the stored bytes without
  // to_ulaw.
  g_nation = 0x1FFF;
  const std::string v = voice(20000, 9);
  put(32, 3, header("300") + v);
  FtpPeer& p = serve(1);
  SpBackupFtpClientStart();
  ASSERT_EQ(request(300, 1), 1);
  ASSERT_TRUE(ftpt::wait_for(
      [&] { return p.has("QUIT TRUE") && p.file("3_7.pcm").size() == stored::kHeader + v.size(); }, 30000));
  EXPECT_TRUE(p.file("3_7.pcm") == header("300") + v);
}

// A memo that names no preamble on a user partition names nothing: the server gets the
// message alone, never the file the memo names.
TEST_F(SpBackup, AForeignMemoSendsNoOtherFile) {
  g_nation = 0x1FFF;
  const std::string v = voice(3000, 10);
  // The file named by the memo really exists, so its absence from the upload cannot come from a
  // failed open.
  test_write("/home/secret.txt", "not voice");
  put(21, 4, header("301", "/home/secret.txt") + v);
  FtpPeer& p = serve(2);
  SpBackupFtpClientStart();
  ASSERT_EQ(request(301, 2), 1);
  ASSERT_TRUE(ftpt::wait_for(
      [&] { return p.has("QUIT TRUE") && p.file("4_7.pcm").size() == stored::kHeader + v.size(); }, 30000))
      << p.commands();
  EXPECT_TRUE(p.file("4_7.pcm") == header("301", "/home/secret.txt") + v);
}

// One way for a backup to fail. The last field counts STOR commands and not whole files: a
// transfer cut halfway still counts.
struct FailCase {
  const char* name;
  std::vector<std::string> switches;
  bool delete_after_listing;
  const char* quit;  // expected QUIT line, "" none
  int stored;        // STOR commands
};

TEST_F(SpBackup, FailuresQuitAndClearTheSlot) {
  const FailCase cases[] = {
      {"530 to PASS", {"--pass-530"}, false, "QUIT FALSE", 0},
      {"data connection refused", {"--dead-pasv"}, false, "", 1},
      {"a message deleted after listing", {}, true, "QUIT FALSE", 1},
      {"server closing mid-file", {"--close-mid-stor", "20000"}, false, "", 2},  // 2 whole, 1 cut
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same two messages, including the one an earlier case deleted.
    std::filesystem::remove_all(test_path(stored::dir(21)));
    // Message 1 is large so that the 20000-byte cut falls inside it, while message 2, listed
    // first, has 1000 bytes of voice and passes whole. That makes two STOR commands.
    put(21, 1, header("205") + voice(3000000, 1));
    put(21, 2, header("205") + voice(1000, 2));
    FtpPeer& p = serve(2, c.switches);
    // The request comes before the client starts. The list is built by then but nothing has been
    // sent, so the deletion below falls between listing and sending.
    ASSERT_EQ(request(205, 2), 1);
    if (c.delete_after_listing) std::filesystem::remove(test_path(stored::usr(21, 2)));  // listed first: 2, 1
    SpBackupFtpClientStart();
    ASSERT_TRUE(ftpt::wait_for([] { return all_idle(); }, 60000));
    SpBackupFtpClientStop();
    // The slot can be idle before the peer has noted the QUIT, hence the short wait. An empty
    // expectation ends it at once.
    ftpt::wait_for([&] { return std::string(c.quit).empty() || p.has(c.quit); }, 3000);
    if (*c.quit) {
      EXPECT_TRUE(p.has(c.quit)) << p.commands();
    }
    EXPECT_FALSE(p.has("QUIT TRUE"));
    EXPECT_EQ(p.count("STOR "), c.stored) << p.commands();
    EXPECT_EQ(gsFTPCliSock[2].step, -1);
    p.stop();
  }
}

TEST_F(SpBackup, RefusedRequestsTakeNoSlotAndDisturbNone) {
  put(21, 1, header("210") + voice(1000, 1));
  // A peer that falls silent after PASS keeps its backup waiting for a reply, so all four slots
  // stay taken while the refusals are tried.
  for (int k = 0; k < 5; ++k) serve(k, {"--silent-after", "PASS"});  // each holds its slot
  SpBackupFtpClientStart();
  for (int k = 0; k < 4; ++k) ASSERT_EQ(request(210, k), 1) << k;
  ASSERT_TRUE(ftpt::wait_for([&] { return peers_[3].has("PASS marigold"); }, 20000));
  // Empties the captured console, so the search below finds only what the duplicate request
  // printed.
  console_output();
  EXPECT_EQ(request(210, 1), 2);  // the same server again
  EXPECT_NE(console_output().find(" **** Server Duplicated ****"), std::string::npos);
  EXPECT_EQ(request(210, 4), 2);  // a fifth server
  // Slot 0 must keep its server and its state: a refused request may not overwrite a running one.
  EXPECT_EQ(gsFTPCliSock[0].server_ip, server(0));
  EXPECT_EQ(gsFTPCliSock[0].cState.load(), FTPCLI_C_CONTROL);
  EXPECT_EQ(peers_[4].commands(), "");
  EXPECT_EQ(request(211, 4), 2);  // no messages (and every slot busy)
  for (int k = 0; k < 4; ++k) peers_[k].stop();  // their close frees the slots
  ASSERT_TRUE(ftpt::wait_for([] { return all_idle(); }, 20000));
  // The slots are free again, so this refusal can only come from the station having no messages.
  EXPECT_EQ(request(211, 4), 2);  // a station without messages
  // Station 210 has a message and the slots are free, which leaves the board type as the reason.
  g_oboard_type = 0;
  EXPECT_EQ(request(210, 4), 2);  // not a voice-mail board
  command(0xAA, cat({ie(6, {1, 0}), ie(1, {0, 210}), ie(4, {192, 0, 2}), ie(5, {kPort >> 8, kPort & 0xFF})}));
  EXPECT_EQ(sent(0xA8).at(0).body().back(), 2);  // an address of the wrong length counts as absent
  EXPECT_TRUE(all_idle());
}

TEST_F(SpBackup, FourServersAtOnceWhileMoreCommandsArrive) {
  for (int k = 0; k < 4; ++k) {
    // Numbers do not overlap between stations: 100 to 102 for station 400, 200 to 202 for 401, and
    // so on.
    for (int m = 0; m < 3; ++m)
      put(21, 100 * (k + 1) + m, header(std::to_string(400 + k).c_str()) + voice(30000, static_cast<u8>(m)));
    serve(k);
  }
  SpBackupFtpClientStart();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(request(static_cast<u16>(400 + k), k), 1);
    // The same server again is a duplicate, result 2. For the first server the backup may already
    // be over and slot 0 idle, and then the repeat is accepted with 1.
    EXPECT_EQ(request(static_cast<u16>(400 + k), k), k == 0 && idle(0) ? 1 : 2);  // while it runs
  }
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(ftpt::wait_for([&] { return peers_[k].count("QUIT TRUE") >= 1; }, 60000)) << k << peers_[k].commands();
  ASSERT_TRUE(ftpt::wait_for([] { return all_idle(); }, 10000));
  // At least three and not exactly three, because an accepted repeat sends its three messages
  // again.
  for (int k = 0; k < 4; ++k) EXPECT_GE(peers_[k].count("STOR "), 3) << k;
}

TEST_F(SpBackup, TheListHoldsAtMost2000Messages) {
  // Odd numbers go to partition 21 (1001 messages) and even ones to 22 (1000), so the limit is
  // passed by exactly one. A header without voice is enough to be listed.
  for (int n = 1; n <= 2001; ++n) put(n % 2 ? 21 : 22, static_cast<unsigned>(n), header("220"));
  console_output();
  EXPECT_EQ(sorn_get_usr_file_list(0, "220"), SP_FILE_LIST_MAX);
  EXPECT_NE(console_output().find("1 messages of station 220 left out"), std::string::npos);
  // Each folder in name order, from its last entry: nand21's odd numbers first.
  EXPECT_STREQ(gsFTPCliSock[0].file_list[0], "999");
  g_oboard_type = 0;
  EXPECT_EQ(sorn_get_usr_file_list(0, "220"), 0);
}

}  // namespace
