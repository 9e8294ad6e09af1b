// Greeting and prompt uploads through the web server in this process: the answer page of
// each outcome, the free-space rule of each sub-type (the data received and dropped), names
// refused before anything is stored, the station query that lowers only the link's filter,
// a second client refused and a client that leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "tests/web/web_support.h"
#include "transfer/upgrade.h"
#include "voicemail/vsfmem.h"

namespace {

std::string wav(size_t n) { return web::mulaw_wav(n); }
std::string voice_of(const std::string& w) { return w.substr(44); }

std::string body_of(int sub, const std::string& name, const std::string& data) {
  return "--BB\r\nContent-Disposition: form-data; name=\"VSFPT_UPLOAD\"\r\n\r\n" + std::to_string(sub) +
         "\r\n--BB\r\nContent-Disposition: form-data; name=\"uploadfile\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--BB--\r\n";
}
std::string header(size_t length) {
  return "POST /up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=BB\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

bool wait_for(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool exists(const char* p) { return host_access(p, F_OK) == 0; }

class GreetUpload : public web::WebServer {
 protected:
  void before_start() override {
    _UpgradeInit();
    g_nation = 0x1FFF;
    g_oSystem = 9;
    g_oboard_type = 1;
    nand22_exist = 0;
    nand31_exist = 0;
    g_bDownloading = 0;
    std::filesystem::create_directories(test_path(stored::ppt_slot(3)));
    room("");
  }
  void TearDown() override {
    WebServer::TearDown();
    host_unlink("/host/diskfree");
  }
  // Free space: plenty everywhere, then the lines given.
  static void room(const std::string& lines) {
    test_write("/host/diskfree",
               "/home/http 500000 1000000\n" + stored::diskfree({{1, 500000, 1000000}, {21, 500000, 1000000}}) + lines);
  }
  web::Reply send(int sub, const std::string& name, const std::string& data, int src = 2) {
    const std::string b = body_of(sub, name, data);
    return request(header(b.size()) + b, src);
  }
  static bool quiet() { return g_bDownloading == 0 && !download_busy(); }
};

TEST_F(GreetUpload, EachOutcomeHasItsPageAndTheDataIsDroppedWhenItDoesNotFit) {
  const std::string w = wav(3000);
  struct Case {
    const char* what;
    int sub;
    const char* name;
    const char* room;    // more diskfree lines
    const char* page;    // redirect target, or a text of the failure page
    const char* stored;  // the file that holds the voice afterwards, or null
  } cases[] = {
      {"one system greeting", 42, "12.wav", "", "upsuccess_no_reset.htm", stored::sys(2, 12)},
      {"one prompt", 13, "7.wav", "", "upsuccess_no_reset.htm", stored::ppt(3, 7)},
      {"greeting, /home/http full", 42, "12.wav", "/home/http 1 100\n", "Not Enough Space!!", nullptr},
      {"greeting, prompt partition full", 42, "12.wav", stored::kept(stored::diskfree({{1, 2000, 100000}})),
       "Not Enough Space!!", nullptr},
      {"greeting set, /home/http full", 32, "SGTYPE2.rom", "/home/http 1 100\n", "Not Enough Space!!", nullptr},
      {"prompt, /home/http full", 13, "7.wav", "/home/http 1 100\n", "Not Enough Space!!", nullptr},
      {"user set, user partitions full", 152, "UG.rom", stored::kept(stored::diskfree({{21, 1, 100}})),
       "Not Enough Space!!", nullptr},
      {"user greeting, /home/http full", 156, "2013.wav", "/home/http 1 100\n", "Not Enough Space!!", nullptr},
      {"a greeting that is no G.711 WAV", 42, "12.wav", "", "Invalid File Format!!", nullptr},
      {"a greeting name off the rule", 42, "abc.wav", "", "Wrong File Name!!", nullptr},
      {"a sub-type the board does not know", 99, "12.wav", "", "Wrong File Name!!", nullptr},
      // Stored apart from the page (under the unfinished mark), then refused by its number.
      {"a user greeting named like a page", 155, "index.htm", "", "File Upload Fail !!", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    room(c.room);
    test_write("/home/http/index.htm", "the page");
    test_write(stored::sys(2, 12), "old");
    const std::string data = std::string(c.page) == "Invalid File Format!!" ? "RIFF but not a WAV file" : w;
    const web::Reply r = send(c.sub, c.name, data);
    if (std::string(c.page).find(".htm") != std::string::npos) {
      EXPECT_EQ(web::target(r), c.page) << r.body;
    } else {
      EXPECT_NE(r.body.find(c.page), std::string::npos) << r.body;
    }
    if (c.stored) {
      EXPECT_TRUE(test_read(c.stored) == voice_of(w));
      host_unlink(c.stored);
    } else {
      EXPECT_EQ(test_read(stored::sys(2, 12)), "old");
      EXPECT_FALSE(exists(stored::ppt(3, 7)));
    }
    EXPECT_EQ(test_read("/home/http/index.htm"), "the page");
    host_unlink("/home/http/index.htm");
    EXPECT_TRUE(wait_for(quiet));
    // Nothing of the upload is left in "/home/http".
    for (const auto& e : std::filesystem::directory_iterator(test_path("/home/http")))
      EXPECT_EQ(e.path().filename(), ".keep");
  }
}

// While the station is asked for, the link takes commands again, but the download stays
// the upload's: an image download starting then is refused.
TEST_F(GreetUpload, TheStationQueryLowersOnlyTheLinksFilter) {
  std::atomic<bool> stop{false};
  std::atomic<int> flag_seen{-1}, tftp_seen{-1};
  std::thread kebo([&] {
    while (!stop) {
      if (g_bWaitforIndUg) {
        flag_seen = g_bDownloading;
        tftp_seen = _DownloadInitialize("TFTP", "QV55V____,rom");
        g_iPhysicalNum = 37;
        g_bWaitforIndUg = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  test_write(stored::ug(21, 37, 3), "old");
  const std::string w = wav(5000);
  const web::Reply r = send(157, "2013.wav", w);
  stop = true;
  kebo.join();
  EXPECT_EQ(web::target(r), "upsuccess_ug.htm") << r.body;
  EXPECT_TRUE(test_read(stored::ug(21, 37, 3)) == voice_of(w));
  EXPECT_EQ(flag_seen, 0);
  EXPECT_EQ(tftp_seen, 0);
  EXPECT_FALSE(exists("/home/QV55V____,rom"));
  EXPECT_TRUE(wait_for(quiet));
}

TEST_F(GreetUpload, ASecondClientIsRefusedAndTheFirstArrivesWhole) {
  const std::string first = wav(9000), second = wav(2000);
  const std::string body = body_of(42, "12.wav", first);
  web::Client a(kPort, 3);
  a.send(header(body.size()) + body.substr(0, 4000));
  ASSERT_TRUE(wait_for([] { return g_bDownloading == 1; }));

  const web::Reply r = send(43, "5.wav", second);
  EXPECT_NE(r.body.find("File Upload Fail !!"), std::string::npos) << r.body;
  EXPECT_FALSE(exists(stored::sys(3, 5)));

  a.send(body.substr(4000));
  const web::Reply done = web::split(a.read_all(), true);
  EXPECT_EQ(web::target(done), "upsuccess_no_reset.htm") << done.body;
  EXPECT_TRUE(test_read(stored::sys(2, 12)) == voice_of(first));
  EXPECT_TRUE(wait_for(quiet));
}

TEST_F(GreetUpload, AClientThatLeavesAbortsItsUpload) {
  test_write(stored::sys(2, 12), "old");
  const std::string body = body_of(42, "12.wav", wav(9000));
  {
    web::Client a(kPort, 3);
    a.send(header(body.size()) + body.substr(0, 5000));
    ASSERT_TRUE(wait_for([] { return exists("/home/http/12.wav.unfinished"); }));
    a.shut();
    EXPECT_TRUE(wait_for([] { return !exists("/home/http/12.wav.unfinished"); }));
    EXPECT_TRUE(wait_for(quiet));
  }
  EXPECT_EQ(test_read(stored::sys(2, 12)), "old");
  // The download is free again.
  EXPECT_EQ(web::target(send(42, "12.wav", wav(100))), "upsuccess_no_reset.htm");
  EXPECT_TRUE(wait_for(quiet));
}

// What a power loss left of uploads goes at start-up; a file of the upload's own name
// (a page, or what an older board left) refuses nothing and is left alone.
TEST_F(GreetUpload, LeftoversOfAPowerLossGoAndRefuseNothing) {
  test_write("/home/http/12.wav.unfinished", "half a greeting");
  test_write("/home/QV55Vnew.rom.unfinished", "half a container");
  test_write("/home/http/12.wav", "a file of that name");
  test_write("/home/http/index.htm", "the page");
  EXPECT_EQ(upgrade_remove_unfinished(), 2);
  EXPECT_FALSE(exists("/home/http/12.wav.unfinished"));
  EXPECT_FALSE(exists("/home/QV55Vnew.rom.unfinished"));
  EXPECT_EQ(test_read("/home/http/index.htm"), "the page");

  const std::string w = wav(3000);
  EXPECT_EQ(web::target(send(42, "12.wav", w)), "upsuccess_no_reset.htm");
  EXPECT_TRUE(test_read(stored::sys(2, 12)) == voice_of(w));
  EXPECT_EQ(test_read("/home/http/12.wav"), "a file of that name");
  EXPECT_TRUE(wait_for(quiet));
  // A leftover planted while the board runs is written over by the next upload of its name.
  test_write("/home/http/12.wav.unfinished", std::string(50000, 'x'));
  EXPECT_EQ(web::target(send(42, "12.wav", w)), "upsuccess_no_reset.htm");
  EXPECT_TRUE(test_read(stored::sys(2, 12)) == voice_of(w));
  EXPECT_FALSE(exists("/home/http/12.wav.unfinished"));
  EXPECT_TRUE(wait_for(quiet));
}

// Two clients fetch one type's set at once: the second build replaces the file under the
// first client's feet, and each still gets the set whole.
TEST_F(GreetUpload, TwoClientsFetchingOneSetEachGetItWhole) {
  std::string greetings;
  for (int n = 1; n <= 10; ++n) {
    const std::string g = voice_of(wav(20000 + n));
    test_write(stored::sys(2, static_cast<unsigned>(n)), g);
    greetings += g;
  }
  web::Client a(kPort, 3), b(kPort, 4);
  a.send("GET /SGTYPE2.rom HTTP/1.0\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  b.send("GET /SGTYPE2.rom HTTP/1.0\r\n\r\n");
  const web::Reply ra = web::split(a.read_all(20000), true), rb = web::split(b.read_all(20000), true);
  const size_t whole = 2 + 6 + 10 + 19 + 10 * 6 + 9 * 5 + 6 + greetings.size();
  EXPECT_EQ(ra.body.size(), whole);
  EXPECT_EQ(rb.body.size(), whole);
  EXPECT_TRUE(ra.body == rb.body);
  EXPECT_TRUE(wait_for([] { return !exists("/home/http/SGTYPE2.rom"); }));
}

}  // namespace
