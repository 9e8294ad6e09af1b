// The running board takes new firmware: the built program on a fresh root gets a ROM
// container packed by rompack, once posted by curl as a browser would, once fetched by TFTP
// from tftppeer on the main control module's upgrade command, after which it restarts
// through the host's reboot and comes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/transfer/peers.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

std::string board_addr() { return "127." + std::to_string(host_instance()) + ".0.2"; }

void put(const std::string& host_path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
  std::ofstream(host_path, std::ios::binary) << data;
}

std::string noise(size_t n, u32 seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// What curl prints (head and body) for a command line's URL and options.
std::string curl(const std::string& args) {
  FILE* p = popen(("curl -s -i --max-time 30 " + args).c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// A container in dir/c.rom: a web page set whose index.htm says page, an application ROM
// (gzip) holding rom, and "/etc/board.conf" holding conf.
std::string pack(const std::string& dir, const std::string& page, const std::string& rom, const std::string& conf) {
  put(dir + "/pages/index.htm", page);
  put(dir + "/app", rom);
  put(dir + "/board.conf", conf);
  EXPECT_EQ(rompack({"set", "web", dir + "/pages.set", dir + "/pages"}), 0);
  EXPECT_EQ(rompack({"rom", dir + "/c.rom", "4:0:0001:=" + dir + "/pages.set", "5:1::=" + dir + "/app",
                     "6:0::=" + dir + "/board.conf"}),
            0);
  return dir + "/c.rom";
}

TEST(UpgradeBoard, AContainerPostedByCurlIsInstalled) {
  BoardProcess run;
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  put(run.root() + "/home/http/index.htm", "old page");
  const std::string rom = noise(200000, 1);
  const std::string c = pack(run.root() + ".src", "new page", rom, "conf=1\n");
  run.start();
  const std::string url = "http://" + board_addr() + ":8080/";
  std::string r;
  for (int i = 0; i < 100 && (r = curl(url + "index.htm")).find("old page") == std::string::npos; ++i) usleep(100000);
  ASSERT_NE(r.find("old page"), std::string::npos) << r;
  const std::string config1 = run.read("/home/config1"), config2 = run.read("/home/config2");

  r = curl("-H 'Expect:' -F 'uploadfile=@" + c + ";filename=QV55Vboard.rom' " + url + "upload.htm");
  EXPECT_NE(r.find("URL=upsuccess.htm"), std::string::npos) << r;
  EXPECT_EQ(run.read("/etc/autoload"), "/home/http/_main_app2.rom");  // slot 1 runs
  EXPECT_TRUE(run.read("/home/http/_main_app2.rom") == rom);
  EXPECT_EQ(run.read("/etc/board.conf"), "conf=1\n");
  EXPECT_EQ(run.read("/home/http/index.htm"), "new page");
  EXPECT_FALSE(std::filesystem::exists(run.root() + "/home/QV55Vboard.rom"));
  EXPECT_TRUE(run.read("/home/config1") == config1);
  EXPECT_TRUE(run.read("/home/config2") == config2);
  std::filesystem::remove_all(run.root() + ".src");
}

// A power loss in the middle of a container's upload: the next start removes what was
// written of it (and of a greeting upload cut the same way), and the same upload succeeds.
TEST(UpgradeBoard, APowerLossMidUploadLeavesNothingThatBlocksTheNext) {
  BoardProcess run;
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  put(run.root() + "/home/http/index.htm", "old page");
  put(run.root() + "/home/http/notes.unfinished.htm", "a page, whatever its name holds");
  const std::string rom = noise(300000, 3);
  const std::string c = pack(run.root() + ".src", "new page", rom, "conf=3\n");
  const std::string img = read_file(c);
  run.start();
  const std::string url = "http://" + board_addr() + ":8080/";
  std::string r;
  for (int i = 0; i < 100 && (r = curl(url + "index.htm")).find("old page") == std::string::npos; ++i) usleep(100000);
  ASSERT_NE(r.find("old page"), std::string::npos) << r;

  // Half of the container, then the power goes.
  const std::string body = "--BB\r\nContent-Disposition: form-data; name=\"uploadfile\"; filename=\"QV55Vboard.rom\"\r\n\r\n" +
                           img + "\r\n--BB--\r\n";
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8080);
  inet_pton(AF_INET, board_addr().c_str(), &a.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string head = "POST /upload.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=BB\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const std::string half = head + body.substr(0, body.size() / 2);
  ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  for (int i = 0; i < 500 && !run.has("/home/QV55Vboard.rom.unfinished"); ++i) usleep(10000);
  ASSERT_TRUE(run.has("/home/QV55Vboard.rom.unfinished"));
  kill(run.pid(), SIGKILL);
  EXPECT_EQ(run.wait_exit(5000), 128 + SIGKILL);
  close(fd);
  put(run.root() + "/home/http/12.wav.unfinished", "half a greeting");

  run.start();
  for (int i = 0; i < 100 && (r = curl(url + "index.htm")).find("old page") == std::string::npos; ++i) usleep(100000);
  ASSERT_NE(r.find("old page"), std::string::npos) << r;
  EXPECT_FALSE(run.has("/home/QV55Vboard.rom.unfinished"));
  EXPECT_FALSE(run.has("/home/http/12.wav.unfinished"));
  EXPECT_EQ(run.read("/home/http/notes.unfinished.htm"), "a page, whatever its name holds");

  r = curl("-H 'Expect:' -F 'uploadfile=@" + c + ";filename=QV55Vboard.rom' " + url + "upload.htm");
  EXPECT_NE(r.find("URL=upsuccess.htm"), std::string::npos) << r;
  EXPECT_TRUE(run.read("/home/http/_main_app2.rom") == rom);
  EXPECT_EQ(run.read("/home/http/index.htm"), "new page");
  for (const char* dir : {"/home", "/home/http"})
    for (const auto& e : std::filesystem::directory_iterator(run.root() + dir))
      EXPECT_FALSE(e.path().string().size() > 11 && e.path().string().substr(e.path().string().size() - 11) == ".unfinished")
          << e.path();
  std::filesystem::remove_all(run.root() + ".src");
}

// The start after a power loss that cut installs everywhere: a prompt set's swap cut
// between its two renames is finished before the slots are looked at (slot 1 would else be
// refilled from its factory copy), a half unpacked set beside slot 3 goes, and so does every
// temporary of an install, wherever it was written; the status page shows what the slots
// hold.
TEST(UpgradeBoard, TheStartAfterAPowerLossSettlesEveryInstallItCut) {
  BoardProcess run;
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  ConfigCommit();
  run.put("/home/http/index.htm", "slot 1 [$$PPT_VER0$$] slot 3 [$$PPT_VER2$$]");
  run.start();
  const std::string url = "http://" + board_addr() + ":8080/index.htm";
  std::string r;
  for (int i = 0; i < 100 && (r = curl(url)).find("slot 1 [") == std::string::npos; ++i) usleep(100000);
  ASSERT_NE(r.find("slot 1 ["), std::string::npos) << r;
  run.stop();

  const std::string slot1 = stored::ppt_slot(1), slot3 = stored::ppt_slot(3);
  std::filesystem::remove_all(run.path(slot1));
  run.put(slot1 + ".old.unfinished/prompt.ver", "QV001 old!");
  run.put(slot1 + ".old.unfinished/10.ppt", "old prompt");
  run.put(slot1 + ".unfinished/prompt.ver", "UK002 new!");
  run.put(slot1 + ".unfinished/10.ppt", "new prompt");
  run.put(slot1 + ".unfinished/11.ppt", "new prompt 11");
  run.put(slot3 + "/prompt.ver", "GM003 kept");
  run.put(slot3 + ".unfinished/prompt.ver", "FR004 half");
  const std::vector<std::string> leftovers = {
      stored::sys(1, 5) + ".unfinished", stored::ppt(2, 7) + ".unfinished", stored::ug(21, 5) + ".unfinished",
      "/etc/board.conf.unfinished", "/etc/autoload.unfinished", "/execute.tar.unfinished",
      "/home/http/ptset2.rom.unfinished", "/home/http/bootapp.rom.unfinished", "/home/http/execute.sh"};
  for (const std::string& f : leftovers) run.put(f, "cut");
  run.put(stored::sys(1, 5), "greeting 5");
  // Names that merely end like a temporary of some other program are stored files.
  const std::vector<std::string> kept = {stored::sys(1, 6) + "~", stored::ppt(3, 8) + "~", stored::ug(21, 5) + "~"};
  for (const std::string& f : kept) run.put(f, "stored");

  run.start();
  for (int i = 0; i < 100 && (r = curl(url)).find("slot 1 [") == std::string::npos; ++i) usleep(100000);
  EXPECT_NE(r.find("slot 1 [UK002-new!] slot 3 [GM003-kept]"), std::string::npos) << r;
  EXPECT_EQ(run.read(slot1 + "/10.ppt"), "new prompt");
  EXPECT_EQ(run.read(slot1 + "/11.ppt"), "new prompt 11");
  EXPECT_EQ(run.read(slot3 + "/prompt.ver"), "GM003 kept");
  EXPECT_EQ(run.read(stored::sys(1, 5)), "greeting 5");
  for (const std::string& f : leftovers) EXPECT_FALSE(run.has(f)) << f;
  for (const std::string& f : kept) EXPECT_EQ(run.read(f), "stored") << f;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.root()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".unfinished")) << e.path();
}

TEST(UpgradeBoard, TheUpgradeCommandFetchesByTftpAndTheBoardRestartsIntoIt) {
  if (getuid() != 0) GTEST_SKIP() << "port 69 needs root";
  BoardProcess run;
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ServedDir dir;
  const std::string rom = noise(30000, 2);
  dir.put("img", read_file(pack(run.root() + ".src", "tftp page", rom, "conf=2\n")));
  const std::string log = run.root() + ".tftp.log";
  PeerProcess peer;
  ASSERT_TRUE(peer.start({kPython, tool("tftppeer/tftppeer.py"), "--addr", kebo_loop(1), "--dir", dir.path, "--log",
                          log, "--linger", "10", "--max-seconds", "100", "--transfers", "1"}));
  ASSERT_EQ(peer.first_line(10000), "ready 69");

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_EQ(sim.start({}), 0);
  run.start();
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !kebo.boards().empty() && kebo.boards()[0].registered; }, 60000))
      << kebo.list();
  // TFTP (element 4 = 1), fixed server (3 = 1) 10.1.1.1, file "img".
  const std::vector<uint8_t> body = {1, 4, 10, 1, 1, 1, 2, 3, 'i', 'm', 'g', 4, 1, 1, 3, 1, 1};
  sim.send_command(0x08, body);
  EXPECT_EQ(run.wait_exit(60000), HOST_REBOOT_EXIT);
  EXPECT_TRUE(peer.wait_end(20000));  // it listens 10 s for the done packets, which follow the install
  EXPECT_EQ(count_lines(read_file(log), "rx DONE 0 6 "), 5);
  EXPECT_EQ(run.stored("UPGRADE"), "NO");
  for (const char* k : {"UPGR_METHOD", "UPGR_MODE", "UPGR_SERV", "UPGR_FILENAME"}) EXPECT_EQ(run.stored(k), "(absent)") << k;
  EXPECT_NE(run.read("/host/reboot.log").find("firmware upgrade"), std::string::npos);
  EXPECT_EQ(run.read("/etc/autoload"), "/home/http/_main_app2.rom");
  EXPECT_TRUE(run.read("/home/http/_main_app2.rom") == rom);
  EXPECT_EQ(run.read("/etc/board.conf"), "conf=2\n");

  // As after a power cycle: the board starts again on the same root and registers.
  const size_t before = sim.messages().size();
  run.start();
  EXPECT_TRUE(kebosim::Sim::wait(
      [&] {
        const auto m = sim.messages();
        for (size_t i = before; i < m.size(); ++i)
          if (m[i].code() == 0x1F) return true;
        return false;
      },
      60000));
  EXPECT_EQ(run.read("/etc/autoload"), "/home/http/_main_app2.rom");
  std::filesystem::remove_all(run.root() + ".src");
  std::filesystem::remove(log);
}

}  // namespace
