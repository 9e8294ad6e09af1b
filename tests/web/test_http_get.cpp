// GET answers of the server running in this process: pages with their variables and the
// announced length always delivered, images unchanged, greetings behind the WAV header,
// the names that are refused, greeting sets, and the log page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/wavhdr.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/stored.h"
#include "tests/web/web_support.h"

namespace {

using web::Reply;

class HttpGet : public web::WebServer {
 protected:
  void before_start() override {
    ConfigSetParam("COLOR", "blue");
    ConfigCommit();
    test_write("/home/http/index.htm", "<p>$$COLOR$$</p>");
    test_write("/home/http/page.htm", "page");
    test_write("/home/http/pic.gif", std::string("GIF89a$$COLOR$$\0\1\2", 18));
    test_write("/home/http/a/b.htm", "nested");
    test_write("/home/x.htm", "outside");
    test_write(("/home/http/" + std::string(123, 'p') + ".htm").c_str(), "long");
    test_write(("/home/http/" + std::string(124, 'p') + ".htm").c_str(), "longer");
    test_write("/home/http/sg_up.htm", "plain");
    test_write("/home/http/sg_up_Dru800.htm", "dru");
    for (const char* page : {"cdn_down", "cdn_up", "ug_down", "ug_up", "cdn_nosupport", "ug_nosupport"})
      test_write(("/home/http/" + std::string(page) + ".htm").c_str(), page);
    test_write(stored::sys(1, 5), std::string(1000, '\x7f'));
  }
};

TEST_F(HttpGet, ServesPagesImagesAndGreetings) {
  struct Case {
    const char* path;
    const char* body;  // the answer's text before any CR filler; null: closed unanswered
    long length;       // announced
  };
  const std::string p123 = "/" + std::string(123, 'p') + ".htm";
  const std::string p124 = "/" + std::string(124, 'p') + ".htm";
  const Case cases[] = {
      {"/", "<p>blue</p>", 16 + 512},
      {"/page.htm?x=1", "page", 4 + 512},
      {"/PAGE.HTM", nullptr, 0},  // names are exact
      {"/pic.gif", nullptr, 18},  // checked below
      {"/x.exe", nullptr, 0},
      {"/nope.htm", nullptr, 0},
      {p123.c_str(), "long", 4 + 512},
      {p124.c_str(), nullptr, 0},
      {"/../x.htm", nullptr, 0},
      {"/a/b.htm", nullptr, 0},
      {"/a\\b.htm", nullptr, 0},
      {"/..", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = get(c.path);
    EXPECT_TRUE(r.closed);
    if (std::string(c.path) == "/pic.gif") {
      EXPECT_EQ(r.length, 18);
      EXPECT_EQ(r.body, std::string("GIF89a$$COLOR$$\0\1\2", 18));  // unchanged
      EXPECT_NE(r.head.find("Content-type: image/gif\r\n"), std::string::npos);
      continue;
    }
    if (c.body == nullptr) {
      EXPECT_EQ(r.raw, "");
      continue;
    }
    EXPECT_EQ(r.length, c.length);
    ASSERT_EQ(static_cast<long>(r.body.size()), c.length);
    EXPECT_EQ(r.body.substr(0, strlen(c.body)), c.body);
    EXPECT_EQ(r.body.find_first_not_of('\r', strlen(c.body)), std::string::npos);
    EXPECT_EQ(r.head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  }
  EXPECT_EQ(test_read("/home/x.htm"), "outside");

  // A system greeting behind the 58-byte header, announced at its size + 58.
  const Reply w = get("/1_5.wav");
  ASSERT_EQ(w.length, 1058);
  ASSERT_EQ(w.body.size(), 1058u);
  u8 h[WAV_HEADER_SIZE + 1];
  sorn_make_wav_header(h, 1000);
  EXPECT_EQ(w.body.substr(0, 58), std::string(reinterpret_cast<char*>(h), 58));
  EXPECT_EQ(w.body.substr(0, 4), "RIFF");
  EXPECT_EQ(w.body.substr(4, 4), std::string("\x1a\x04\0\0", 4));  // 1000 + 50
  EXPECT_EQ(static_cast<u8>(w.body[20]), g_nation == 0x1FFF ? 7 : 6);
  EXPECT_EQ(w.body.substr(50, 8), std::string("data\xe8\x03\0\0", 8));
  EXPECT_EQ(w.body.substr(58), std::string(1000, '\x7f'));
  EXPECT_EQ(get("/9_9.wav").raw, "");
}

// Pages and images whose ends fall on either side of the send pieces' borders (the first
// piece also carries the header, the last one of a page its filler) arrive whole, in
// order, at exactly the announced length, and the connection closes after them.
TEST_F(HttpGet, EveryFileSizeArrivesWholeAtItsAnnouncedLength) {
  const auto text = [](size_t n) {
    std::string t;
    for (size_t i = 0; t.size() < n; ++i) t += std::to_string(i) + ",";
    t.resize(n);
    return t;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string want;  // a page's text before its filler, or the image
  };
  std::vector<Case> cases;
  for (size_t n : {0, 1, 1024, 1535, 1536, 1537, 2048, 3072, 3073, 4096, 5000})
    cases.push_back({"p.htm", text(n), text(n)});
  for (size_t n : {0, 1, 1896, 1897, 2048, 2049, 4096, 4097}) cases.push_back({"p.gif", text(n), text(n)});
  // A variable that ends a chunk's read, one cut by it, and a "$" that ends the page.
  cases.push_back({"p.htm", text(1527) + "$$COLOR$$", text(1527) + "blue"});
  cases.push_back({"p.htm", text(1530) + "$$COLOR$$" + text(10), text(1530) + "blue" + text(10)});
  cases.push_back({"p.htm", text(3071) + "$", text(3071) + "$"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.file.size()) + " bytes");
    test_write(("/home/http/" + std::string(c.name)).c_str(), c.file);
    const Reply r = get(std::string("/") + c.name);
    EXPECT_TRUE(r.closed);
    const bool page = c.name[2] == 'h';
    ASSERT_EQ(r.length, static_cast<long>(c.file.size()) + (page ? 512 : 0));
    ASSERT_EQ(static_cast<long>(r.body.size()), r.length);
    EXPECT_EQ(r.body.substr(0, c.want.size()), c.want);
    EXPECT_EQ(r.body.find_first_not_of('\r', c.want.size()), std::string::npos);
  }
}

TEST_F(HttpGet, WaitsForTheEndOfThePath) {
  web::Client c(kPort);
  c.send("GET /page.htm");
  EXPECT_TRUE(c.quiet_for(300));
  c.send(" HTTP/1.0\r\n\r\n");
  bool closed = false;
  const Reply r = web::split(c.read_all(5000, &closed), closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(r.body.substr(0, 4), "page");
}

TEST_F(HttpGet, DruSystemsGetTheirOwnPageVariants) {
  const u8 system = g_oSystem;
  g_oSystem = 9;
  EXPECT_EQ(get("/sg_up.htm").body.substr(0, 3), "dru");
  g_oSystem = 7;
  EXPECT_EQ(get("/sg_up.htm").body.substr(0, 5), "plain");
  g_oSystem = system;
}

// The attendant board keeps no directory or user greetings: their pages say so.
TEST_F(HttpGet, TheAttendantBoardShowsNoSupportPages) {
  const u8 board = g_oboard_type;
  for (const char* page : {"cdn_down", "cdn_up", "ug_down", "ug_up"}) {
    const std::string path = "/" + std::string(page) + ".htm";
    g_oboard_type = 0;
    const std::string none = page[0] == 'c' ? "cdn_nosupport" : "ug_nosupport";
    EXPECT_EQ(get(path).body.substr(0, none.size()), none) << page;
    g_oboard_type = 1;
    EXPECT_EQ(get(path).body.substr(0, strlen(page)), page);
  }
  g_oboard_type = board;
}

TEST_F(HttpGet, GreetingSetsAreBuiltOnRequestAndOnlyWhatWasBuiltIsRemoved) {
  // A ROM name that is no greeting set gets the failure page and leaves the file alone.
  test_write("/home/http/_main_app2.rom", "image");
  Reply r = get("/_main_app2.rom");
  EXPECT_NE(r.body.find("File Download Fail!! "), std::string::npos);
  EXPECT_EQ(test_read("/home/http/_main_app2.rom"), "image");

  test_write(stored::sys(1, 5), "greeting five");
  r = get("/SGTYPE1.rom");
  EXPECT_EQ(r.body.substr(0, 2), std::string("\0\x02", 2));  // codec record and one greeting
  EXPECT_NE(r.body.find("5.sys"), std::string::npos);
  EXPECT_NE(r.head.find("Content-type: xxx\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(test_path("/home/http/SGTYPE1.rom")));
  host_unlink(stored::sys(1, 5));
}

TEST_F(HttpGet, LogPageFillsItsTemplateWithoutUsingItAsAFormat) {
  test_write("/fault_log.txt", "=== Fault Time : 1\nx\n=== Fault Time : 2\ny\n");
  test_write("/home/http/log.htm", "<p>%d records %s%s%s %n %s %x 100%</p>");
  const Reply r = get("/log.htm");
  const std::string want = "<p>2 records  %n %s %x 100%</p></form></font></body></html>";
  ASSERT_GE(r.body.size(), want.size());
  EXPECT_EQ(r.body.substr(0, want.size()), want);
  EXPECT_EQ(static_cast<long>(r.body.size()), r.length);
}

// Page variables: the filled page is never longer than announced, whatever the values.
class HttpSubst : public web::WebServer {
 protected:
  static int subst(HttpSubstVar* v) {
    const std::string n = v->pchName;
    if (n == "V") snprintf(v->achValue, sizeof v->achValue, "value");
    else if (n == "SELF") snprintf(v->achValue, sizeof v->achValue, "<$$SELF$$>");
    else if (n == "SAME") snprintf(v->achValue, sizeof v->achValue, "$$SAME$$");
    else if (n == "BIG") snprintf(v->achValue, sizeof v->achValue, "%s", std::string(150, 'b').c_str());
    else return -1;
    return 1;
  }
  void before_start() override { old_ = HttpSubstRegister(subst); }
  void TearDown() override {
    WebServer::TearDown();
    HttpSubstRegister(old_);
  }
  HttpSubstCb old_ = nullptr;
};

TEST_F(HttpSubst, FillsVariablesAndKeepsTheAnnouncedLength) {
  const std::string x1530(1530, 'x');
  std::string big;
  for (int i = 0; i < 6; ++i) big += "$$BIG$$.";
  struct Case {
    const char* what;
    std::string page;
    std::string want;  // before the filler
  };
  const Case cases[] = {
      {"known and unknown", "a $$V$$ b $$NOPE$$ c", "a value b $$NOPE$$ c"},
      {"no closing pair", "a $$V$$ b $$V", "a value b $$V"},
      {"empty name and a lone $", "$$$$ 5$", "$$$$ 5$"},
      {"split across chunks", x1530 + "$$V$$ end", x1530 + "value end"},
      {"a value that holds itself", "[$$SELF$$]", ""},
      {"a value that is itself", "[$$SAME$$]", "[$$SAME$$]"},
      {"growth past 512 stops", big,
       std::string(150, 'b') + "." + std::string(150, 'b') + "." + std::string(150, 'b') + "." + "$$BIG$$.$$BIG$$.$$BIG$$."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_write("/home/http/v.htm", c.page);
    const Reply r = get("/v.htm");
    ASSERT_EQ(r.length, static_cast<long>(c.page.size()) + 512);
    ASSERT_EQ(static_cast<long>(r.body.size()), r.length);
    const std::string text = r.body.substr(0, r.body.find_last_not_of('\r') + 1);
    if (std::string(c.what) == "a value that holds itself") {
      // Filled a few levels deep, then left as it stands.
      EXPECT_EQ(text.substr(0, 2), "[<");
      EXPECT_NE(text.find("$$SELF$$"), std::string::npos);
      EXPECT_EQ(text.back(), ']');
      continue;
    }
    EXPECT_EQ(text, c.want);
  }
}

TEST(HttpSubstUnit, HoldsBackWhatTheNextChunkMayComplete) {
  HttpSubstCb old = HttpSubstRegister([](HttpSubstVar* v) {
    snprintf(v->achValue, sizeof v->achValue, "V");
    return 1;
  });
  struct Case {
    const char* in;
    bool more;
    const char* out;
    int consumed;
  };
  const Case cases[] = {
      {"ab $$NA", true, "ab ", 3},      // the name goes on in the next chunk
      {"ab $$NA", false, "ab $$NA", 7}, // the page ends: plain text
      {"ab $", true, "ab ", 3},         // maybe the first of two marks
      {"$$NA", true, "$$NA", 4},        // nothing before it could be sent
      {"a$$X$$b", true, "aVb", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[64] = {};
    const int len = static_cast<int>(strlen(c.in));
    memcpy(buf, c.in, static_cast<size_t>(len));
    int consumed = -1;
    const int out = _HttpSubstVariables(buf, len, sizeof buf, 512, c.more, &consumed);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(out)), c.out);
    EXPECT_EQ(consumed, c.consumed);
  }
  HttpSubstRegister(old);
}

}  // namespace
