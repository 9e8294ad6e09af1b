// The address that proved the password last is kept across a start: after the server
// starts again (a restart, a power cycle) that address is the technician's, its login is
// looked at at once while the pace of all addresses is spent, and its pages go first; the
// record is written only when the address differs from the one it holds (a write that
// failed is made again at that address's next login), and a power loss or a kill at any step
// of its writing leaves the old address or the new one, whole, and nothing half done once
// the next start has swept.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/configparam.h"
#include "tests/support/power_cut.h"
#include "tests/web/web_support.h"
#include "transfer/upgrade.h"

namespace {

constexpr int kTech = 3;  // 127.A.0.3
constexpr const char* kRecord = "/home/weblogin";

// The record as the board keeps it: the address and the CRC-16 of its text.
std::string addr_text(int last) {
  const std::string dotted = web::loop_addr(last);
  char crc[8];
  snprintf(crc, sizeof crc, " %04X\n", EccCrc16(0, reinterpret_cast<const u8*>(dotted.data()), static_cast<int>(dotted.size())));
  return dotted + crc;
}
u32 loop_ip(int last) { return 127u << 24 | static_cast<u32>(host_instance()) << 16 | static_cast<u32>(last); }

class HttpLastLogin : public web::WebServer {
 protected:
  void before_start() override { web::guarded_pages(); }
  std::string login(const std::string& pw, int src) { return web::target(post(".PASSWORD=" + pw + "&.REDIRECT=index.htm", src)); }
  std::string page(int src) { return get("/index.htm", src).body.substr(0, 5); }
  void restart() {
    HttpWebserverShutdown();
    g_dwAuthenticatedNode = 0;  // a start logs nobody in
    ASSERT_EQ(HttpWebserverStart(), 1u);
    for (int i = 0; i < 200 && !web::Client(kPort).ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void expect_first(int src);
};

// After the start nobody is logged in, yet the kept address's turn is the technician's:
// with the three slots held by clients being served, its request goes before an earlier
// one of a new address when a slot frees.
TEST_F(HttpLastLogin, TheLastLoginsAddressKeepsItsPlaceAcrossAStart) {
  ASSERT_EQ(login("secret", kTech), "index.htm");
  EXPECT_EQ(test_read(kRecord), addr_text(kTech));
  restart();
  EXPECT_EQ(page(kTech), "passw");
  expect_first(kTech);
}

// The fsync of the record's temporary fails (the flash's write-back fails): the old record
// stands. The next login of that address writes it again, and after a restart it is the
// address that logged in last.
int fail_record_sync(int fd) {
  char link[64], path[256] = {};
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (readlink(link, path, sizeof path - 1) > 0 && strstr(path, "weblogin") != nullptr) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

TEST_F(HttpLastLogin, ARecordThatCouldNotBeWrittenIsWrittenAtTheNextLogin) {
  ASSERT_EQ(login("secret", kTech), "index.htm");
  ASSERT_EQ(test_read(kRecord), addr_text(kTech));
  static constexpr host_io_ops kFailing{nullptr, nullptr, fail_record_sync, nullptr, nullptr, nullptr};
  host_set_io(&kFailing);
  const std::string first = login("secret", 4);
  host_set_io(nullptr);
  ASSERT_EQ(first, "index.htm");
  EXPECT_EQ(test_read(kRecord), addr_text(kTech)) << "the old record stands";
  get("/logout.htm", 4);
  ASSERT_EQ(login("secret", 4), "index.htm");
  EXPECT_EQ(test_read(kRecord), addr_text(4));
  restart();
  expect_first(4);
}

// The kept address's request goes first: with the three slots held by clients being
// served, before an earlier one of a new address, when a slot frees.
void HttpLastLogin::expect_first(int src) {
  std::vector<std::unique_ptr<web::Client>> held;
  for (int holder : {8, 9, 10}) {
    // A client that reads none of its large answer keeps its slot, being served.
    held.push_back(std::make_unique<web::Client>(kPort, holder, 4096));
    held.back()->send("GET /huge.gif HTTP/1.0\r\n\r\n");
    ASSERT_FALSE(held.back()->quiet_for(3000));
  }
  ASSERT_TRUE(web::server_clients(3));
  web::Client other(kPort, 12);
  other.send("GET /index.htm HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(web::server_connections(4));
  web::Client tech(kPort, src);
  tech.send("GET /index.htm HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(web::server_connections(5));
  EXPECT_TRUE(other.quiet_for(300));
  held[0].reset();  // one slot frees
  pollfd p[2] = {{tech.fd(), POLLIN, 0}, {other.fd(), POLLIN, 0}};
  ASSERT_GT(poll(p, 2, 3000), 0);
  EXPECT_TRUE(p[0].revents & POLLIN) << "the kept address's request did not go first";
  bool closed = false;
  EXPECT_EQ(web::split(tech.read_all(3000, &closed), closed).body.substr(0, 8), "password");
}

TEST_F(HttpLastLogin, TheRecordIsWrittenOnlyWhenTheAddressChanges) {
  // A record written anew is a new file put in place of the old one.
  const auto file = [] {
    struct stat st{};
    return stat(test_path(kRecord).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ASSERT_EQ(login("secret", kTech), "index.htm");
  const ino_t first = file();
  ASSERT_NE(first, 0u);
  get("/logout.htm", kTech);
  ASSERT_EQ(login("secret", kTech), "index.htm");
  EXPECT_EQ(file(), first) << "the same address again";
  ASSERT_EQ(login("secret", 4), "index.htm");
  EXPECT_NE(file(), first);
  EXPECT_EQ(test_read(kRecord), addr_text(4));
}

// A child logs in from a new address with the server stopped (the door's record is
// written in the calling thread) and ends at the nth step of the storage, by a kill or a
// power cut; the parent sweeps as the next start does.
TEST(HttpLastLoginCut, APowerLossLeavesTheOldAddressOrTheNewOneWhole) {
  test_root();
  test_write("/home/http/.keep", "");
  http_door_login_passed(loop_ip(kTech));
  ASSERT_EQ(test_read(kRecord), addr_text(kTech));
  const u32 next = loop_ip(5);
  for (const power_cut::Mode mode : {power_cut::KILL, power_cut::POWER}) {
    bool ended = false;
    int cuts = 0;
    for (int at = 1; !ended && at < 20; ++at) {
      SCOPED_TRACE(std::string(mode == power_cut::KILL ? "kill" : "power") + " at step " + std::to_string(at));
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(20);
        power_cut::arm(at, mode);
        http_door_login_passed(next);
        power_cut::disarm();
        _exit(0);
      }
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFEXITED(st));
      ended = WEXITSTATUS(st) == 0;
      if (!ended) {
        ASSERT_EQ(WEXITSTATUS(st), power_cut::kExit);
        ++cuts;
      }
      upgrade_remove_unfinished();
      const std::string kept = test_read(kRecord);
      EXPECT_TRUE(kept == addr_text(kTech) || kept == addr_text(5)) << "\"" << kept << "\"";
      if (ended) {
        EXPECT_EQ(kept, addr_text(5));
      }
      // The temporary a cut left, under a name of its own write's, is swept by its mark.
      for (const auto& e : std::filesystem::directory_iterator(test_path("/home")))
        EXPECT_FALSE(e.path().filename().string().ends_with(".unfinished")) << e.path();
      test_write(kRecord, addr_text(kTech));  // the old one again for the next cut
    }
    EXPECT_TRUE(ended) << "the write never ended";
    EXPECT_GE(cuts, 4) << "a write, its sync, the rename and the folder's sync";
  }
}

}  // namespace
