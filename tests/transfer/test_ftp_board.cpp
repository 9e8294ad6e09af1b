// The running board on FTP: the built program on a fresh root, its clock 10 times faster,
// registered with the main control module's simulator, against tools/ftppeer. The upgrade
// command fetches a firmware container from 10.1.1.1 (127.A.1.1, port 21: root) in active
// and passive mode, installs it into the inactive slot and restarts through the host, and
// the board comes back on the same root; the prompt option installs a prompt set into its
// slot, reports the versions and restarts; command 170 pushes a station's messages from an
// A-law board to a server at a netmap'd address as mu-law files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/transfer/ftp_fixture.h"
#include "tests/transfer/peers.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"
#include "voicemail/g711.h"
#include "voicemail/vmheader.h"

namespace {

using ftpt::FtpPeer;
using Bytes = std::vector<uint8_t>;

constexpr int kRate = 10;
const char* kImageUser = "user 024e4c420002";   // the internal interface's MAC
const char* kBackupUser = "user 024e4c420001";  // the LAN MAC

void put(const std::string& host_path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
  std::ofstream(host_path, std::ios::binary) << data;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
  return s;
}

// One element: tag, length, value.
void ie(Bytes& b, uint8_t tag, const Bytes& v) {
  b.push_back(tag);
  b.push_back(static_cast<uint8_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}

// The value of an element in a message body, or empty.
Bytes element(std::span<const uint8_t> body, uint8_t tag) {
  for (size_t at = 0; at + 1 < body.size();) {
    if (body[at] > 127) {
      ++at;
      continue;
    }
    const size_t len = body[at + 1];
    if (at + 2 + len > body.size()) break;
    if (body[at] == tag) return Bytes(body.begin() + static_cast<long>(at + 2), body.begin() + static_cast<long>(at + 2 + len));
    at += 2 + len;
  }
  return {};
}

// The board, the simulator playing the Kebo and an FTP peer, on the board's instance.
class FtpBoard : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_start(run_.root().c_str(), HOST_PEER), 0);
    served_ = run_.root() + ".served";
    out_ = run_.root() + ".ftp";
  }
  void TearDown() override {
    sim_.stop();
    if (HasFailure()) fprintf(stderr, "--- peer:\n%s%s\n", peer_.commands().c_str(), peer_.log().c_str());
    peer_.stop();
    std::error_code ec;
    std::filesystem::remove_all(served_, ec);
    std::filesystem::remove_all(out_, ec);
  }
  // Starts the Kebo and the board and waits for the registration.
  void start(kebosim::KeboOptions opt = {}) {
    opt.poll_ms = 2000 / kRate;
    kebo_ = std::make_unique<kebosim::Kebo>(sim_, opt);
    ASSERT_EQ(sim_.start({}), 0);
    run_.start(kRate);
    ASSERT_TRUE(registered(1)) << kebo_->list();
  }
  bool registered(unsigned requests) {
    return kebosim::Sim::wait(
        [&] {
          const auto b = kebo_->boards();
          return b.size() == 1 && b[0].registered && b[0].requests >= requests;
        },
        60000);
  }
  void send(uint8_t code, const Bytes& body) { sim_.send_command(code, body, kebo_->boards()[0].callids[0]); }
  // The upgrade command, FTP method: mode 1 passive; option 0 firmware, 1 prompt.
  void upgrade(uint8_t mode, uint8_t option, const std::string& name = "", uint8_t number = 0) {
    Bytes b;
    ie(b, 1, {10, 1, 1, 1});
    if (!name.empty()) ie(b, 2, Bytes(name.begin(), name.end()));
    ie(b, 4, {2});
    ie(b, 3, {mode});
    ie(b, 6, {option});
    if (option == 1) ie(b, 7, {number});
    send(0x08, b);
  }
  std::vector<kebosim::Message> sent(uint8_t code) const {
    std::vector<kebosim::Message> m;
    for (const kebosim::Message& x : sim_.messages())
      if (x.code() == code) m.push_back(x);
    return m;
  }

  BoardProcess run_;
  kebosim::Sim sim_;
  std::unique_ptr<kebosim::Kebo> kebo_;
  FtpPeer peer_;
  std::string served_, out_;
};

struct ModeCase {
  const char* name;
  uint8_t mode;  // element 3
};

TEST_F(FtpBoard, TheUpgradeCommandInstallsFirmwareAndTheBoardComesBackIntoIt) {
  if (getuid() != 0) GTEST_SKIP() << "port 21 needs root";
  const std::string rom = pattern(150000, 1);
  put(served_ + "/src/app", rom);
  put(served_ + "/src/board.conf", "conf=ftp\n");
  ASSERT_EQ(rompack({"rom", served_ + "/55V", "5:1::=" + served_ + "/src/app", "6:0::=" + served_ + "/src/board.conf"}), 0);
  start();

  for (const ModeCase c : {ModeCase{"active", 0}, ModeCase{"passive", 1}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(run_.root() + "/etc/board.conf");
    peer_.start(kebo_loop(1), 21, kImageUser, served_, out_, {"--masquerade", "10.1.1.1"});
    const size_t before = sim_.messages().size();
    upgrade(c.mode, 0);
    ASSERT_EQ(run_.wait_exit(60000), HOST_REBOOT_EXIT);
    EXPECT_TRUE(peer_.has("USER user 024e4c420002") && peer_.has("PASS marigold") && peer_.has("RETR 55V"));
    EXPECT_TRUE(ftpt::wait_for([&] { return peer_.has("QUIT TRUE"); }, 5000)) << peer_.commands();
    if (c.mode == 1) {
      EXPECT_TRUE(peer_.has("MAC 024e4c420002")) << peer_.commands();
      EXPECT_EQ(peer_.count("PORT"), 0);
    } else {
      EXPECT_EQ(peer_.count("PORT "), 1);
      EXPECT_EQ(peer_.count("PASV"), 0);
    }
    peer_.stop();
    // Installed into the slot that was not running, the keys cleared, restarted by "reboot".
    const std::string slot = c.mode == 0 ? "/home/http/_main_app2.rom" : "/home/_main_app1.rom";
    EXPECT_EQ(run_.read("/etc/autoload"), slot);
    EXPECT_TRUE(run_.read(slot.c_str()) == rom);
    EXPECT_EQ(run_.read("/etc/board.conf"), "conf=ftp\n");
    EXPECT_FALSE(std::filesystem::exists(run_.root() + "/home/QV55Vdown.rom"));
    EXPECT_EQ(run_.stored("UPGRADE"), "NO");
    for (const char* k : {"UPGR_METHOD", "UPGR_MODE", "UPGR_SERV"}) EXPECT_EQ(run_.stored(k), "(absent)") << k;
    EXPECT_NE(run_.read("/host/reboot.log").find("reboot"), std::string::npos);

    // Started again on the same root, as the run command does: it registers again.
    run_.start(kRate);
    EXPECT_TRUE(kebosim::Sim::wait(
        [&] {
          const auto m = sim_.messages();
          return std::any_of(m.begin() + static_cast<long>(before), m.end(), [](const kebosim::Message& x) { return x.code() == 0x1F; });
        },
        60000));
    ASSERT_TRUE(kebosim::Sim::wait([&] { return kebo_->boards()[0].registered; }, 60000)) << kebo_->list();
    EXPECT_EQ(run_.read("/etc/autoload"), slot);  // the next image goes to the other slot
  }
}

TEST_F(FtpBoard, ThePromptOptionInstallsASetIntoItsSlotAndReportsTheVersions) {
  if (getuid() != 0) GTEST_SKIP() << "port 21 needs root";
  const std::string prompt10 = pattern(4000, 2);
  put(served_ + "/set/codec.info", "CODEC_ALAW");
  put(served_ + "/set/prompt.ver", "GM01.01234");
  put(served_ + "/set/10.ppt", prompt10);
  ASSERT_EQ(rompack({"set", "prompt", served_ + "/96W", served_ + "/set"}), 0);
  peer_.start(kebo_loop(1), 21, kImageUser, served_, out_, {"--masquerade", "10.1.1.1"});
  start();

  upgrade(0, 1, "ptset2.rom", 2);
  ASSERT_EQ(run_.wait_exit(60000), HOST_REBOOT_EXIT);
  EXPECT_TRUE(peer_.has("RETR 96W") && peer_.has("QUIT TRUE")) << peer_.commands();
  EXPECT_TRUE(run_.read(stored::ppt(2, 10)) == prompt10);
  EXPECT_FALSE(std::filesystem::exists(run_.root() + "/home/http/ptset2.rom"));
  EXPECT_NE(run_.read("/host/reboot.log").find("prompt image installed"), std::string::npos);
  EXPECT_EQ(run_.stored("UPGRADE"), "NO");
  for (const char* k : {"UPGR_METHOD", "UPGR_SERV", "UPGR_FILENAME"}) EXPECT_EQ(run_.stored(k), "(absent)") << k;

  // The version event: eight bytes a slot, slot 2 naming the new set.
  bool reported = false;
  for (const kebosim::Message& m : sent(0x01)) {
    const Bytes v = element(m.body(), 15);
    if (v.size() >= 16 && std::string(v.begin() + 8, v.begin() + 14) == "GM1234") reported = true;
  }
  EXPECT_TRUE(reported);
}

// A message file: the header for the callee, then the voice.
std::string header(const char* callee, const char* memo = "empty") {
  vm_message_header h{};
  memcpy(h.callee_str, callee, strnlen(callee, 5));
  memcpy(h.preamble_memo, memo, strnlen(memo, 39));
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

std::string to_ulaw(std::string v) {
  for (char& c : v) c = static_cast<char>(ConvertAtoUlaw(static_cast<uint8_t>(c)));
  return v;
}

TEST_F(FtpBoard, CommandBackupPushesAStationsMessagesAsMuLaw) {
  constexpr uint16_t kPort = 2121;
  const std::string server = ftpt::loop_addr(7, 60);
  put(run_.root() + "/host/netmap", "192.0.2.60 " + server + "\n");
  const std::string v5 = pattern(40000, 3), v9 = pattern(700, 4), v12 = pattern(17000, 5), pre = pattern(9000, 6);
  put(run_.root() + stored::usr(21, 5), header("201") + v5);
  put(run_.root() + stored::usr(22, 9), header("201", stored::pre(22, 9)) + v9);
  put(run_.root() + stored::pre(22, 9), pre);
  put(run_.root() + stored::usr(31, 12), header("201") + v12);
  put(run_.root() + stored::usr(21, 6), header("202") + v5);  // another station
  peer_.start(server, kPort, kBackupUser, served_, out_);
  kebosim::KeboOptions opt;
  opt.nation = 0x4FFF;              // an A-law system
  opt.extra = {72, 2, 0, 5};        // the board's slot 5
  start(opt);

  Bytes b;
  ie(b, 6, {1, 9});
  ie(b, 1, {0, 201});
  ie(b, 4, {192, 0, 2, 60});
  ie(b, 5, {kPort >> 8, kPort & 0xFF});
  ie(b, 15, {0, 3});
  send(0xAA, b);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !sent(0xA8).empty(); }, 30000));
  const kebosim::Message ev = sent(0xA8)[0];
  const auto body = ev.body();
  ASSERT_GE(body.size(), 23u);
  const Bytes tail(body.end() - 23, body.end());
  EXPECT_EQ(tail, (Bytes{6, 2, 1, 9, 1, 2, 0, 201, 14, 6, 0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01, 15, 2, 0, 3, 7, 1, 1}));

  ASSERT_TRUE(ftpt::wait_for([&] { return peer_.has("QUIT TRUE"); }, 60000)) << peer_.commands();
  EXPECT_EQ(peer_.count("STOR "), 3);
  // Whole files: the server may still be writing the last one when the QUIT arrives.
  ftpt::wait_for([&] { return peer_.file("12_5.pcm").size() == stored::kHeader + v12.size(); }, 5000);
  EXPECT_TRUE(peer_.file("5_5.pcm") == header("201") + to_ulaw(v5));
  EXPECT_TRUE(peer_.file("9_5.pcm") == header("201", stored::pre(22, 9)) + to_ulaw(pre) + to_ulaw(v9));
  EXPECT_TRUE(peer_.file("12_5.pcm") == header("201") + to_ulaw(v12));
  EXPECT_EQ(run_.wait_exit(200), -1);  // no restart: the board goes on
}

}  // namespace
