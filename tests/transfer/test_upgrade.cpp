// Firmware into flash: the older images that a download removes first, a ROM container
// uploaded through the web server in this process (results, a second client, a client
// that leaves or stalls), and the TFTP upgrade thread against tftppeer (install, keys,
// restart, ten tries, the choice of server and file) and Debian's TFTP server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/test_root.h"
#include "tests/transfer/peers.h"
#include "tests/web/web_support.h"
#include "transfer/romfile.h"
#include "transfer/upgrade.h"

namespace {

constexpr u32 kKebo = 0x0A010101;  // 10.1.1.1

bool exists(const char* board_path) { return host_access(board_path, F_OK) == 0; }

// The bytes depend on the seed and length alone, so a test can call this again with the same
// arguments to get the expected content instead of keeping a copy. The u32 state wraps modulo
// 2^32, and each byte is taken from bits 16 to 23 of it.
std::string noise(size_t n, u32 seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// A container of a configuration file "a.conf" holding conf and an application ROM
// holding rom; its bytes.
std::string container(const std::string& conf, const std::string& rom) {
  test_write("/src/a.conf", conf);
  test_write("/src/app", rom);
  const std::string out = test_path("/src/c.rom");
  // The expectation does not stop the function, since gtest's ASSERT macros cannot be used in one
  // that returns a value. If packing fails, the test goes on with whatever read_file returns.
  EXPECT_EQ(rompack({"rom", out, "6:0::a.conf=" + test_path("/src/a.conf"), "5:0::=" + test_path("/src/app")}), 0);
  return read_file(out);
}

// A parameter that cannot be read and one that is set to nothing both come back as an empty
// string, so a check against "" accepts either.
std::string key(const char* name) {
  char v[200];
  return ConfigGetParam(name, v, sizeof v) == CONFIG_OK ? v : "";
}

// Slot 1 runs, so an application ROM goes to slot 2.
void slot1_runs() {
  // An install changes /etc/autoload to the slot 2 image and leaves that image and /etc/a.conf
  // behind. Tests that install more than once therefore call this again before the next case, or
  // the earlier result would pass for the new one.
  test_write("/etc/autoload", "/home/_main_app1.rom");
  test_write("/home/_main_app1.rom", "running image");
  host_unlink("/home/http/_main_app2.rom");
  host_unlink("/etc/a.conf");
  giActiveWorkingRomDir = -1;
}

// ---- older images --------------------------------------------------------------------------

TEST(UpgradeMask, ADownloadRemovesOnlyOlderImagesOfItsStem) {
  test_root();
  const std::string config1 = test_read("/home/config1");
  const std::vector<std::string> home = {"config1", "config2", "_main_app1.rom", "QV55Vdown.rom", "QV96Wprompt.rom", "drv.ko"};
  struct Case {
    const char* stem;
    const char* gone;  // the one file that goes, or null
  } cases[] = {
      {"", nullptr},                   // no stem: the mask would take everything
      {"55V", "QV55Vdown.rom"},
      {"96W", "QV96Wprompt.rom"},
      {"nfi", nullptr},                // "??nfi*" fits config1 and config2
      {"ain", nullptr},                // "??ain*" fits _main_app1.rom
  };
  for (const Case& c : cases) {
    for (const bool tftp : {false, true}) {
      SCOPED_TRACE(std::string(c.stem) + (tftp ? " tftp" : " upload"));
      // The files are written anew for each stem and each way of downloading, because the pass
      // before may have removed one. config1 and config2 are left as the test root has them, and
      // config1 is compared with the copy read at the start.
      for (const std::string& f : home)
        if (f != "config1" && f != "config2") test_write(("/home/" + f).c_str(), "old " + f);
      snprintf(FTP_ROM_FILENAME, sizeof FTP_ROM_FILENAME, "%s", c.stem);
      if (tftp) {
        // Server 0 cannot be asked: the try ends after its start.
        EXPECT_EQ(_DownloadImageToFlashWithCRC(0, (std::string(c.stem) + "new").c_str()), 0);
      } else {
        std::string name = "QV" + std::string(c.stem) + "new.rom";
        u8 data[1] = {0};
        // A first piece of length 0 is enough to create the file and to remove the older image, so
        // no real container is needed here. The abort that follows returns 0 and takes the
        // unfinished file away.
        EXPECT_EQ(_UploadCallback(0, 0, name.data(), HTTP_UPLOAD_FIRST, data, 0), 1);
        // Written under the unfinished mark until it is whole.
        EXPECT_TRUE(exists(("/home/" + name + ".unfinished").c_str()));
        EXPECT_FALSE(exists(("/home/" + name).c_str()));
        EXPECT_EQ(_UploadCallback(0, 0, name.data(), HTTP_UPLOAD_ABORT, data, 0), 0);
        EXPECT_FALSE(exists(("/home/" + name + ".unfinished").c_str()));
        g_bDownloading = 0;  // the web server's part when the slot closes
      }
      EXPECT_FALSE(download_owned());
      // For the stem "55V" this expects QV55Vdown.rom to be gone and the other five files to be
      // there. With gone null, all six must still exist.
      for (const std::string& f : home)
        EXPECT_EQ(exists(("/home/" + f).c_str()), c.gone == nullptr || f != c.gone) << f;
      EXPECT_EQ(test_read("/home/config1"), config1);
    }
  }
}

// ---- the upload callback -------------------------------------------------------------------

TEST(UploadCallback, AnEmptyLastPieceStillWritesWhatIsPending) {
  test_root();
  slot1_runs();
  FTP_ROM_FILENAME[0] = 0;
  g_iContentLength = 0;
  std::string img = container("conf " + noise(3000, 1), noise(70000, 2));
  char name[] = "QV55Vnew.rom";
  u8 none = 0;
  for (size_t at = 0; at < img.size(); at += 1024) {
    const size_t n = std::min<size_t>(1024, img.size() - at);
    // No call in this loop carries HTTP_UPLOAD_LAST, not even the one with the final bytes. The
    // end is told by the separate call after it with length 0, which must write out what the
    // callback still holds.
    EXPECT_EQ(_UploadCallback(0, 0, name, at == 0 ? HTTP_UPLOAD_FIRST : 0, reinterpret_cast<u8*>(img.data() + at),
                              static_cast<i32>(n)),
              1);
  }
  EXPECT_EQ(_UploadCallback(0, 0, name, HTTP_UPLOAD_LAST, &none, 0), 1);
  EXPECT_EQ(test_read("/home/http/_main_app2.rom"), noise(70000, 2));
  EXPECT_EQ(test_read("/etc/autoload"), "/home/http/_main_app2.rom");
  EXPECT_FALSE(exists("/home/QV55Vnew.rom"));
  g_bDownloading = 0;
}

// Behaves as write(2) does on a full disk: it returns -1 and sets errno to ENOSPC.
ssize_t full_disk_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST(UploadCallback, AWriteThatFailsFailsTheUpload) {
  test_root();
  slot1_runs();
  FTP_ROM_FILENAME[0] = 0;
  g_iContentLength = 0;
  std::string img = container("conf " + noise(3000, 1), noise(140000, 2));
  char name[] = "QV55Vnew.rom";
  // Starts at a value other than the 0 and 1 the callback is expected to return, so the 0 checked
  // below must come from a call. Each piece overwrites it, which means the failure still has to be
  // reported by the call with the last piece.
  int last = -2;
  for (size_t at = 0; at < img.size(); at += 2048) {
    const size_t n = std::min<size_t>(2048, img.size() - at);
    const u8 flags = (at == 0 ? HTTP_UPLOAD_FIRST : 0) | (at + n == img.size() ? HTTP_UPLOAD_LAST : 0);
    // The disk fills after the first block: the second block's write comes back short.
    static constexpr host_io_ops kFull{nullptr, full_disk_write, nullptr};
    // The offset is rounded down to a multiple of the piece size, since at moves in steps of 2048
    // and would never equal 70000. 70000 / 2048 is 34, so the hook goes in before the piece at
    // 69632.
    if (at == 70000 / 2048 * 2048) host_set_io(&kFull);
    last = _UploadCallback(0, 0, name, flags, reinterpret_cast<u8*>(img.data() + at), static_cast<i32>(n));
  }
  // Normal writing has to be back before the checks and for the tests that run after this one.
  host_set_io(nullptr);
  EXPECT_EQ(last, 0);
  EXPECT_FALSE(exists("/home/QV55Vnew.rom"));
  EXPECT_FALSE(exists("/home/http/_main_app2.rom"));
  EXPECT_EQ(test_read("/etc/autoload"), "/home/_main_app1.rom");
  EXPECT_FALSE(download_owned());
  g_bDownloading = 0;
}

// ---- uploads through the web server ----------------------------------------------------------

std::string mp_body(const std::string& name, const std::string& data) {
  // The line break before the closing boundary belongs to the boundary, not to the file, so data
  // arrives without it. The Content-Length given to mp_header must be the size of this whole body,
  // not of data.
  return "--BB\r\nContent-Disposition: form-data; name=\"uploadfile\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--BB--\r\n";
}
std::string mp_header(size_t length) {
  return "POST /up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=BB\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Sleeps in real time, so a clock moved forward by a test does not shorten the wait. 5000 ms gives
// 500 checks 10 ms apart, and one more after the last sleep, so a condition met during that sleep
// still counts.
bool wait_for(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class Upload : public web::WebServer {
 protected:
  void before_start() override {
    _UpgradeInit();
    slot1_runs();
    FTP_ROM_FILENAME[0] = 0;
  }
  web::Reply upload(const std::string& name, const std::string& data, int src = 2) {
    const std::string body = mp_body(name, data);
    return request(mp_header(body.size()) + body, src);
  }
  // The flag can still be 1 when the reply has been read, as the web server clears it when the
  // slot closes. Tests wait for this before the next upload, which would otherwise be refused like
  // a second client's.
  static bool quiet() { return g_bDownloading == 0; }
};

TEST_F(Upload, EachResultHasItsPageAndLeavesNoImage) {
  const std::string good = container("conf good", noise(9000, 3));
  std::string bad_crc = good;
  // One flipped bit keeps the length the same, so this image differs from the good one in content
  // alone.
  bad_crc[100] ^= 1;
  struct Case {
    const char* what;
    const char* stem;
    const char* name;
    const std::string* data;
    const char* diskfree;  // for <root>/host/diskfree, or null
    const char* page;      // the redirect target, or a text of the failure page
    bool installed;
  } cases[] = {
      {"a name of the stem", "55V", "QV55Vboard.rom", &good, nullptr, "upsuccess.htm", true},
      {"a name off the stem", "55V", "QV96Wboard.rom", &good, nullptr, "Wrong File Name!!", false},
      {"the running slot's name", "", "_main_app1.rom", &good, nullptr, "Wrong File Name!!", false},
      {"too large for /home/http", "", "QV55Vboard.rom", &good, "/home/http 4 100\n", "Not Enough Space!!", false},
      {"a wrong CRC", "", "QV55Vboard.rom", &bad_crc, nullptr, "File Upload Fail !!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slot1_runs();
    snprintf(FTP_ROM_FILENAME, sizeof FTP_ROM_FILENAME, "%s", c.stem);
    if (c.diskfree) test_write("/host/diskfree", c.diskfree);
    const web::Reply r = upload(c.name, *c.data);
    // Removed as soon as the reply is in, so that the next case is not refused for lack of space.
    host_unlink("/host/diskfree");
    // A success is answered with a redirect, whose target is compared whole. A refusal is answered
    // with a page, in which the text is searched for.
    if (c.installed) {
      EXPECT_EQ(web::target(r), c.page) << r.body;
    } else {
      EXPECT_NE(r.body.find(c.page), std::string::npos) << r.body;
    }
    EXPECT_EQ(exists("/etc/a.conf"), c.installed);
    // A refused case expects an empty string, which is what test_read gives for the slot 2 file
    // that slot1_runs has removed.
    EXPECT_EQ(test_read("/home/http/_main_app2.rom"), c.installed ? noise(9000, 3) : "");
    EXPECT_EQ(test_read("/home/_main_app1.rom"), "running image");
    // The running slot's own name is left out, because slot1_runs puts that file there and it must
    // survive the refused upload.
    if (std::string(c.name) != "_main_app1.rom") {
      EXPECT_FALSE(exists((std::string("/home/") + c.name).c_str()));
    }
    EXPECT_TRUE(wait_for(quiet));
  }
}

TEST_F(Upload, ASecondClientIsRefusedAndTheFirstArrivesWhole) {
  const std::string first = container("conf first " + noise(6000, 4), noise(4000, 5));
  const std::string second = container("conf second", noise(4000, 6));
  const std::string body = mp_body("QV55Vfirst.rom", first);
  web::Client a(kPort, 3);
  a.send(mp_header(body.size()) + body.substr(0, 4000));
  // The second client may start only when the server has taken up the first one's download.
  // Without this wait either of them could be the one refused. The container is over 10000 bytes,
  // so the 4000 sent so far cannot complete it.
  ASSERT_TRUE(wait_for([] { return g_bDownloading == 1; }));

  const web::Reply r = upload("QV55Vsecond.rom", second);
  EXPECT_NE(r.body.find("File Upload Fail !!"), std::string::npos) << r.body;
  EXPECT_FALSE(exists("/home/QV55Vsecond.rom"));
  // Refusing the second client must not clear the flag, which still stands for the first one's
  // unfinished upload.
  EXPECT_EQ(g_bDownloading, 1);

  a.send(body.substr(4000));
  const web::Reply done = web::split(a.read_all(), true);
  EXPECT_EQ(web::target(done), "upsuccess.htm") << done.body;
  EXPECT_EQ(test_read("/etc/a.conf"), "conf first " + noise(6000, 4));
  EXPECT_TRUE(wait_for(quiet));
}

TEST_F(Upload, AClientThatLeavesOrStallsAbortsItsUpload) {
  const std::string img = container("conf " + noise(8000, 7), noise(3000, 8));
  const std::string body = mp_body("QV55Vboard.rom", img);
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalls" : "leaves");
    {
      // The client lives in a block of its own so that its connection stays open until both waits
      // are over. If it closed earlier, the stalled case would turn into the leaving one.
      web::Client a(kPort, 3);
      a.send(mp_header(body.size()) + body.substr(0, 5000));
      ASSERT_TRUE(wait_for([] { return exists("/home/QV55Vboard.rom.unfinished"); }));
      if (!stall) a.shut();
      // A stalled slot's time for a step runs out (each receive had restarted it).
      EXPECT_TRUE(wait_for([stall] {
        // The condition is checked every 10 ms and each check moves the server's clock on by a
        // second, so about 500 seconds of its time can pass within the 5 real seconds of wait_for.
        if (stall) web::OffsetClock::jump_seconds(1);
        return !exists("/home/QV55Vboard.rom.unfinished");
      }));
      EXPECT_TRUE(wait_for(quiet));
    }
    EXPECT_FALSE(exists("/etc/a.conf"));
    // The download is free again.
    const web::Reply r = upload("QV55Vboard.rom", img);
    EXPECT_EQ(web::target(r), "upsuccess.htm") << r.body;
    EXPECT_TRUE(exists("/etc/a.conf"));
    // The upload just made has installed /etc/a.conf, and the next pass expects that file to be
    // absent after its abort.
    slot1_runs();
    EXPECT_TRUE(wait_for(quiet));
  }
}

// ---- the TFTP upgrade thread ------------------------------------------------------------------

// A clock that runs ahead: each sleep adds its time and waits a little of it, so that a
// peer on loopback still answers within a poll while 30-second pauses pass at once.
struct QuickClock {
  // Atomic because the upgrade thread moves the time on while the test thread may read it. It is
  // not set back between tests, so a test measures differences from its own start.
  static inline std::atomic<uint64_t> now{1700000000ull * 1000000};
  static uint64_t read() { return now.load(); }
  static void sleep(uint64_t us) {
    now += us;
    // A 30-second pause adds 30000000 to the clock but waits 2 ms, while a sleep shorter than 2000
    // microseconds is waited out in full.
    std::this_thread::sleep_for(std::chrono::microseconds(us < 2000 ? us : 2000));
  }
  static constexpr host_clock_ops ops{read, sleep};
};

std::atomic<bool> g_rebooted{false};
std::string g_why;

void reboot_hook(const char* why) {
  // The string needs no lock: it is written before the thread ends and read after run_upgrade has
  // joined it.
  g_why = why;
  g_rebooted = true;
  // Ends the calling thread, so the upgrade code after the restart request does not run, as on a
  // real restart. The hook must therefore be reached on a thread made by run_upgrade, not on the
  // test's own.
  pthread_exit(nullptr);
}

void* run_thread(void*) { return _RomDownFromTovi(nullptr); }

// Runs the upgrade thread to its end; true when it rebooted.
bool run_upgrade() {
  g_rebooted = false;
  pthread_t t;
  if (pthread_create(&t, nullptr, run_thread, nullptr) != 0) return false;
  // The join returns alike for a thread that came back from its function and for one ended by the
  // hook, so g_rebooted is what tells them apart.
  pthread_join(t, nullptr);
  return g_rebooted;
}

class TftpUpgrade : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    if (getuid() != 0) GTEST_SKIP() << "port 69 needs root";
    host_set_clock(&QuickClock::ops);
    host_set_reboot_hook(reboot_hook);
    slot1_runs();
    FTP_ROM_FILENAME[0] = 0;
    // Emptied so that no choice of server or file is left from an earlier test; each test then
    // sets the keys it is about.
    for (const char* k : {"UPGR_MODE", "UPGR_SERV", "UPGR_FILENAME", "TOVIIPADDRESS"}) ConfigSetParam(k, "");
    ConfigSetParam("UPGRADE", "YES");
    ConfigSetParam("UPGR_METHOD", "TFTP");
  }
  // gtest calls this after a skipped SetUp too, where neither hook was set; setting them to null
  // does no harm then.
  void TearDown() override {
    host_set_reboot_hook(nullptr);
    host_set_clock(nullptr);
  }
  // tftppeer on addr serving dir, logging to log.
  bool peer(PeerProcess* p, const std::string& addr, const std::string& dir, const std::vector<std::string>& more = {}) {
    // The log starts empty for each peer, so the line counts belong to one run even when a test
    // starts several.
    unlink(log.c_str());
    std::vector<std::string> argv{kPython, tool("tftppeer/tftppeer.py"), "--addr", addr, "--log", log,
                                  "--resend", "0.3", "--linger", "3", "--max-seconds", "60", "--transfers", "1"};
    if (!dir.empty()) argv.insert(argv.end(), {"--dir", dir});
    // The extra switches come last so that they override the ones above: "--transfers 11" given
    // here replaces "--transfers 1".
    argv.insert(argv.end(), more.begin(), more.end());
    return p->start(argv) && p->first_line(10000) == "ready 69";
  }
  const std::string log = test_path("/tmp/peer.log");
};

TEST_F(TftpUpgrade, InstallsClearsTheKeysAndRestarts) {
  // A stale upload's length says nothing of a TFTP image's size.
  g_iContentLength = 0x7FFFFFFF;
  const size_t odd = container("conf tftp", noise(5000, 9)).size();
  // The second size pads the ROM until the container is a multiple of 512. If odd were 5300, 5300
  // % 512 is 180, so 332 bytes are added and the container becomes 5632, which is 11 blocks. This
  // counts on the container growing byte for byte with the ROM.
  for (const size_t rom : {size_t{5000}, 5000 + (512 - odd % 512) % 512}) {
    SCOPED_TRACE(rom);
    const std::string img = container("conf tftp", noise(rom, 9));
    EXPECT_EQ(img.size() % 512 == 0, rom != 5000);  // then it ends with an empty block
    slot1_runs();
    // All five keys are set in each pass, because the install of the pass before has cleared them
    // and put UPGRADE to NO.
    ConfigSetParam("UPGRADE", "YES");
    ConfigSetParam("UPGR_METHOD", "TFTP");
    ConfigSetParam("UPGR_MODE", "FIXED");
    ConfigSetParam("UPGR_SERV", "10.1.1.1");
    ConfigSetParam("UPGR_FILENAME", "img");
    ServedDir dir;
    dir.put("img", img);
    PeerProcess p;
    ASSERT_TRUE(peer(&p, kebo_loop(1), dir.path));
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(g_why, "firmware upgrade");
    EXPECT_TRUE(p.wait_end(10000));  // the done packets follow the install; it listens 3 s for them
    EXPECT_EQ(count_lines(read_file(log), "rx DONE 0 6 "), 5);
    EXPECT_EQ(test_read("/home/http/_main_app2.rom"), noise(rom, 9));
    EXPECT_EQ(test_read("/etc/a.conf"), "conf tftp");
    EXPECT_EQ(test_read("/etc/autoload"), "/home/http/_main_app2.rom");
    EXPECT_FALSE(exists("/home/QVimg____,rom"));
    EXPECT_EQ(key("UPGRADE"), "NO");
    for (const char* k : {"UPGR_METHOD", "UPGR_MODE", "UPGR_SERV", "UPGR_FILENAME"}) EXPECT_EQ(key(k), "") << k;
    EXPECT_EQ(g_bDownloading, 0);
    EXPECT_EQ(g_watchdog, 0);  // nothing pulses the armed watchdog any more
  }
  g_iContentLength = 0;
}

TEST_F(TftpUpgrade, AMissingImageIsAskedForTenTimesThenLeftAlone) {
  ConfigSetParam("UPGR_MODE", "FIXED");
  ConfigSetParam("UPGR_SERV", "10.1.1.1");
  ConfigSetParam("UPGR_FILENAME", "img");
  PeerProcess p;
  // The peer would serve one transfer more than the ten expected, so an eleventh request would be
  // answered and logged, and the count below would show it.
  ASSERT_TRUE(peer(&p, kebo_loop(1), "", {"--error1", "--transfers", "11"}));
  const uint64_t start = QuickClock::now;
  EXPECT_FALSE(run_upgrade());
  // Ten pauses of 30 s make 300000000 microseconds. It is a lower bound because the client's
  // shorter sleeps while it waits for answers move the same clock.
  EXPECT_GE(QuickClock::now - start, 10u * 30 * 1000000);  // 30 s after each try
  // The peer is still waiting for an eleventh transfer, so it is stopped rather than waited for.
  p.stop();
  EXPECT_EQ(count_lines(read_file(log), "rx RRQ "), 10);
  EXPECT_FALSE(exists("/home/QVimg____,rom"));
  EXPECT_EQ(key("UPGRADE"), "YES");
  EXPECT_EQ(key("UPGR_FILENAME"), "img");
  EXPECT_EQ(g_bDownloading, 0);
}

TEST_F(TftpUpgrade, TheServerAndFileComeFromTheKeysOrTheDefaults) {
  const std::string img = container("conf choice", "rom");
  char loop[32];
  snprintf(loop, sizeof loop, "127.%d.3.1", host_instance());
  in_addr l{};
  inet_pton(AF_INET, loop, &l);
  // Both addresses are passed in network byte order: inet_pton has left l that way, and the
  // constant is turned by htonl.
  ASSERT_EQ(host_net_add_map(htonl(0x0A0A0A01), 32, l.s_addr), 0);  // 10.10.10.1
  struct Case {
    const char* what;
    const char* mode;
    const char* serv;
    const char* tovi;
    const char* stem;
    std::string addr;  // where the peer listens
    const char* file;  // the one file it has
  } cases[] = {
      {"fixed server and file", "FIXED", "10.1.1.7", "10.1.1.8", "", kebo_loop(7), "given"},
      {"fixed without a server", "FIXED", "", "10.1.1.8", "55V", kebo_loop(8), "55V"},
      {"not fixed", "", "10.1.1.7", "10.1.1.8", "55V", kebo_loop(8), "55V"},
      {"no main control module address", "", "", "", "55V", loop, "55V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slot1_runs();
    ConfigSetParam("UPGR_MODE", c.mode);
    ConfigSetParam("UPGR_SERV", c.serv);
    ConfigSetParam("TOVIIPADDRESS", c.tovi);
    ConfigSetParam("UPGR_FILENAME", "given");  // taken only with a fixed server
    snprintf(FTP_ROM_FILENAME, sizeof FTP_ROM_FILENAME, "%s", c.stem);
    ServedDir dir;
    dir.put(c.file, img);
    PeerProcess p;
    ASSERT_TRUE(peer(&p, c.addr, dir.path));
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(test_read("/etc/a.conf"), "conf choice");
  }
}

TEST_F(TftpUpgrade, ThePlainTwinInstallsFromDebiansServer) {
  ServedDir dir;
  dir.put("plain", container("conf plain", noise(2000, 10)));
  host_set_clock(nullptr);  // in.tftpd's own pace
  PeerProcess server;
  ASSERT_TRUE(server.start({"/usr/sbin/in.tftpd", "-L", "-a", kebo_loop(1) + ":69", "-s", dir.path}));
  // This server is not asked for a ready line as tftppeer is, so its port is polled instead, for
  // up to 500 times 10 ms, or 5 s.
  for (int i = 0; i < 500 && !udp_bound(kebo_loop(1), 69); ++i) usleep(10000);
  ASSERT_TRUE(udp_bound(kebo_loop(1), 69));
  // Called directly on the test's thread, so no upgrade thread or restart is involved. The three
  // calls show the three results: 1 for an install, 0 for a transfer that failed, and -1 for a
  // name that is refused.
  EXPECT_EQ(_TftpDownloadImageToFlash(kKebo, "plain"), 1);
  EXPECT_EQ(test_read("/etc/a.conf"), "conf plain");
  EXPECT_EQ(_TftpDownloadImageToFlash(kKebo, "missing"), 0);
  EXPECT_FALSE(exists("/home/QVmissing____,rom"));
  EXPECT_EQ(_TftpDownloadImageToFlash(kKebo, "../x"), -1);  // no image name can be made of it
  g_bDownloading = 0;
}

}  // namespace
