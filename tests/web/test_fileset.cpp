// File sets: the web page and prompt set readers refuse a broken set whole and unpack a
// good one; the writer's set reads back, its closing record included. And the WAV chunk
// walk over files written apart from the board's code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "delivery/wavhdr.h"
#include "host/host_sys.h"
#include "prompts/pptstore.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "tests/web/web_support.h"
#include "transfer/upgrade.h"
#include "web/mergefile.h"

namespace {

bool exists(const char* board_path) { return std::filesystem::exists(test_path(board_path)); }

void clear_dir(const char* board_path) {
  std::error_code ec;
  std::filesystem::remove_all(test_path(board_path), ec);
  std::filesystem::create_directories(test_path(board_path));
}

std::string set_path() { return test_path("/tmp/set.bin"); }

struct SetCase {
  const char* what;
  const char* records;
  int result;
  std::vector<std::pair<const char*, size_t>> files;  // unpacked, with their sizes
};

TEST(FileSet, WebPageSetsUnpackOrAreRefusedWhole) {
  test_root();
  const std::string n255(255, 'n');
  const std::string n256(256, 'n');
  const std::string long_ok = "a.htm:5 " + n255 + ":3";
  const std::string long_bad = "a.htm:5 " + n256 + ":3";
  const SetCase cases[] = {
      {"two pages", "a.htm:10 b.gif:3", 1, {{"a.htm", 10}, {"b.gif", 3}}},
      {"closing record first stops", "zHtmlEnd.dat:200 a.htm:10", 1, {{"zHtmlEnd.dat", 200}}},
      {"closing record of 100 bytes at the end", "a.htm:10 zHtmlEnd.dat:100", 1, {{"a.htm", 10}, {"zHtmlEnd.dat", 100}}},
      {"count beyond the records", "count=3 a.htm:10", 0, {}},
      {"size past the end", "a.htm:10 b.htm:5:50", 0, {}},
      {"record length 3", "a.htm:5 b.htm:1::3", 0, {}},
      {"record length 260", long_bad.c_str(), 0, {}},
      {"a name of 255 bytes", long_ok.c_str(), 1, {{"a.htm", 5}}},
      {"a name with a slash", "a.htm:5 x/b.htm:3", 0, {}},
      {"a name of two dots", "a.htm:5 ..:3", 0, {}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    clear_dir("/home/http");
    std::string recs = c.records;
    ASSERT_TRUE(web::fixture("set " + set_path() + " " + recs));
    EXPECT_EQ(_HttpCommonHtmlProcess("/tmp/set.bin"), c.result);
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(test_path("/home/http"))) {
      (void)e;
      ++count;
    }
    EXPECT_EQ(count, c.files.size() + (c.result == 1 && std::string(c.what) == "a name of 255 bytes" ? 1 : 0));
    for (const auto& [name, size] : c.files) {
      const std::string p = std::string("/home/http/") + name;
      ASSERT_TRUE(exists(p.c_str())) << name;
      EXPECT_EQ(test_read(p.c_str()).size(), size) << name;
    }
    EXPECT_TRUE(exists("/tmp/set.bin"));  // left to the caller
  }
}

// A power cut stops the board in the middle of a write: the child process unpacks a new
// page set over the old one and ends for good at its nth write, after half of it. After
// the start-up sweep every page is whole, the old one or the new one, for every n until
// the unpack ends by itself.
int g_cutAt;
int g_writes;
ssize_t cut_write(int fd, const void* buf, size_t len) {
  if (++g_writes == g_cutAt) {
    if (len > 1) (void)write(fd, buf, len / 2);
    _exit(3);
  }
  return write(fd, buf, len);
}

TEST(FileSet, APowerCutDuringAnUnpackLeavesEveryPageWhole) {
  test_root();
  // Record data are the record's index as a letter: the two sets differ in every page.
  const std::string old_set = test_path("/tmp/old.bin"), new_set = test_path("/tmp/new.bin");
  ASSERT_TRUE(web::fixture("set " + old_set + " a.htm:3000 b.htm:40000 c.gif:500 zHtmlEnd.dat:200"));
  ASSERT_TRUE(web::fixture("set " + new_set + " c.gif:700 a.htm:5000 b.htm:33000 zHtmlEnd.dat:200"));
  const std::map<std::string, std::pair<std::string, std::string>> pages = {
      {"a.htm", {std::string(3000, 'A'), std::string(5000, 'B')}},
      {"b.htm", {std::string(40000, 'B'), std::string(33000, 'C')}},
      {"c.gif", {std::string(500, 'C'), std::string(700, 'A')}},
      {"zHtmlEnd.dat", {std::string(200, 'D'), std::string(200, 'D')}},
  };
  bool finished = false;
  for (int n = 1; n <= 60 && !finished; ++n) {
    SCOPED_TRACE("cut at write " + std::to_string(n));
    clear_dir("/home/http");
    ASSERT_EQ(_HttpCommonHtmlProcess("/tmp/old.bin"), 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);
      g_cutAt = n;
      static const host_io_ops ops{nullptr, cut_write, nullptr};
      host_set_io(&ops);
      _exit(_HttpCommonHtmlProcess("/tmp/new.bin") == 1 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_NE(WEXITSTATUS(st), 1);
    finished = WEXITSTATUS(st) == 0;
    upgrade_remove_unfinished();  // the next start's sweep
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(test_path("/home/http"))) names.insert(e.path().filename());
    EXPECT_EQ(names.size(), pages.size());
    for (const auto& [name, versions] : pages) {
      const std::string got = test_read("/home/http/" + name);
      EXPECT_TRUE(got == versions.first || got == versions.second) << name << " has " << got.size() << " bytes";
      if (finished) {
        EXPECT_EQ(got, versions.second) << name;
      }
    }
  }
  EXPECT_TRUE(finished);
}

TEST(FileSet, PromptSetTakesTheCodecRecordByItsNameAndIsAlwaysRemoved) {
  test_root();
  clear_dir(stored::ppt_slot(2));
  // The codec record's size field says 40; its 19 bytes are taken and the next record
  // follows them.
  ASSERT_TRUE(web::fixture("set " + set_path() + " codec.info:19:40 1.ppt:300 prompt.ver:200 2.ppt:4"));
  EXPECT_EQ(VSFPromptProcess(2, "/tmp/set.bin"), 1);
  EXPECT_EQ(test_read(stored::ppt_file(2, "codec.info")), std::string(19, 'A'));
  EXPECT_EQ(test_read(stored::ppt(2, 1)), std::string(300, 'B'));
  EXPECT_EQ(test_read(stored::ppt_file(2, "prompt.ver")).size(), 200u);
  EXPECT_FALSE(exists(stored::ppt(2, 2)));
  EXPECT_FALSE(exists("/tmp/set.bin"));

  // A bad set writes nothing, and goes too.
  clear_dir(stored::ppt_slot(2));
  ASSERT_TRUE(web::fixture("set " + set_path() + " 1.ppt:30 ../x.ppt:3"));
  EXPECT_EQ(VSFPromptProcess(2, "/tmp/set.bin"), 0);
  EXPECT_FALSE(exists(stored::ppt(2, 1)));
  EXPECT_FALSE(exists(stored::old(0, "x.ppt")));
  EXPECT_FALSE(exists("/tmp/set.bin"));
  EXPECT_EQ(VSFPromptProcess(2, "/tmp/none.bin"), 0);
}

// A set replaces a slot while the player and the version report read it: every read finds
// the old set's file or the new one's, whole, never none. A file of the slot's own stays.
TEST(FileSet, AReaderOfASlotFindsOneWholeSetThroughEveryInstall) {
  test_root();
  clear_dir(stored::ppt_slot(4));
  test_write(stored::ppt_file(4, "notes.txt"), "the slot's own");
  // Record data are the record's index as a letter.
  ASSERT_TRUE(web::fixture("set " + test_path("/tmp/a.bin") + " 5.ppt:3000 prompt.ver:200"));
  ASSERT_TRUE(web::fixture("set " + test_path("/tmp/b.bin") + " codec.info:19 5.ppt:5000 prompt.ver:200"));
  const std::string sets[2] = {test_read("/tmp/a.bin"), test_read("/tmp/b.bin")};
  const std::string prompts[2] = {std::string(3000, 'A'), std::string(5000, 'B')};
  test_write("/tmp/set.bin", sets[0]);
  ASSERT_EQ(VSFPromptProcess(4, "/tmp/set.bin"), 1);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done) {
      char text[12];
      get_ppt_version_web(3, text);
      const std::string prompt = test_read(stored::ppt(4, 5));
      if (strcmp(text, "NO PROMPT") == 0 || (prompt != prompts[0] && prompt != prompts[1])) ++bad;
      ++reads;
    }
  });
  for (int i = 1; i <= 30; ++i) {
    test_write("/tmp/set.bin", sets[i % 2]);
    EXPECT_EQ(VSFPromptProcess(4, "/tmp/set.bin"), 1);
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  EXPECT_EQ(test_read(stored::ppt(4, 5)), prompts[0]);
  EXPECT_FALSE(exists(stored::ppt_file(4, "codec.info")));  // it went with the set that brought it
  EXPECT_EQ(test_read(stored::ppt_file(4, "notes.txt")), "the slot's own");
}

TEST(FileSet, TheWritersSetReadsBackWithItsOwnClosingRecord) {
  test_root();
  clear_dir("/tmp/src");
  test_write("/tmp/src/1.ppt", std::string(40000, 'x'));  // more than one copy piece
  test_write("/tmp/src/2.ppt", "yy");
  std::filesystem::create_directories(test_path("/tmp/src/sub"));
  ASSERT_EQ(MakeHtmlMergeFile("/tmp/src", "/tmp/set.bin", 1), 1);
  const std::string set = test_read("/tmp/set.bin");
  ASSERT_EQ(set.size(), 2u + (6 + 5 + 40000) + (6 + 5 + 2) + (6 + 10 + 100));
  EXPECT_EQ(set.substr(0, 2), std::string("\0\2", 2));  // the closing record is not counted
  const std::string closing = set.substr(set.size() - 116);
  EXPECT_EQ(closing.substr(0, 16), std::string("\0\x0e\x64\0\0\0prompt.ver", 16));
  EXPECT_EQ(closing.substr(16, 10), "QV96W ____");
  EXPECT_EQ(closing.substr(26), std::string(90, '\0'));

  clear_dir(stored::ppt_slot(3));
  EXPECT_EQ(VSFPromptProcess(3, "/tmp/set.bin"), 1);
  EXPECT_EQ(test_read(stored::ppt(3, 1)).size(), 40000u);
  EXPECT_EQ(test_read(stored::ppt(3, 2)), "yy");
  EXPECT_FALSE(exists(stored::ppt_file(3, "prompt.ver")));  // beyond the count

  EXPECT_EQ(MakeHtmlMergeFile("/tmp/none", "/tmp/set.bin", 0), 0);
  EXPECT_EQ(MakeHtmlMergeFile(nullptr, "/tmp/set.bin", 0), 0);
}

TEST(FileSet, CopyMovesEveryByte) {
  test_root();
  test_write("/tmp/a.bin", std::string(70000, 'q'));
  // The copy alone, to a name of the test's: a set's install copies into its new folder.
  host_safe_writer harness("the copy looked at alone");
  EXPECT_EQ(MergeFileCopy("/tmp/a.bin", "/tmp/b.bin", 1), 1);
  EXPECT_EQ(test_read("/tmp/b.bin"), std::string(70000, 'q'));
  EXPECT_FALSE(exists("/tmp/a.bin"));
  EXPECT_EQ(MergeFileCopy("/tmp/a.bin", "/tmp/c.bin", 0), 0);
}

struct WavCase {
  const char* what;
  const char* chunks;
  int offset;     // -1: refused
  int data_size;
  int tag;
};

TEST(WavWalk, FindsTheVoiceOfG711FilesOnly) {
  test_root();
  const std::string junk49 = [] {
    std::string s;
    for (int i = 0; i < 49; ++i) s += " LIST:2";
    return s;
  }();
  const std::string fmt_u = "fmt:7:8000:8000:8";
  const std::string steps48 = fmt_u + junk49.substr(7) + " data:10";
  const std::string steps49 = fmt_u + junk49 + " data:10";
  const WavCase cases[] = {
      {"fmt then data", "fmt:7:8000:8000:8 data:100", 12 + 26 + 8, 100, 7},
      {"the board's own header", "fmt:6:8000:8000:8 fact data:100", 58, 100, 6},
      {"fact before fmt", "fact fmt:6:8000:8000:8 data:100", 12 + 12 + 26 + 8, 100, 6},
      {"bext", "bext fmt:7:8000:8000:8 data:9", 12 + 18 + 26 + 8, 9, 7},
      {"odd LIST, padded", "fmt:7:8000:8000:8 LISTPAD:3 data:5", 12 + 26 + 12 + 8, 5, 7},
      {"odd LIST, not padded", "fmt:7:8000:8000:8 LIST:3 data:5", 12 + 26 + 11 + 8, 5, 7},
      {"16 kHz", "fmt:7:16000:16000:8 data:100", -1, 0, 7},
      {"16-bit", "fmt:7:8000:16000:16 data:100", -1, 0, 7},
      {"PCM", "fmt:1:8000:8000:8 data:100", -1, 0, 1},
      {"no data", "fmt:7:8000:8000:8 LIST:4", -1, 0, 7},
      {"no fmt", "fact data:100", -1, 0, 0},
      {"data past the file", "fmt:7:8000:8000:8 dataover:10", 12 + 26 + 8, 110, 7},
      {"data after 49 steps", steps48.c_str(), 12 + 26 + 48 * 10 + 8, 10, 7},
      {"data after 50 steps", steps49.c_str(), -1, 0, 7},
  };
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(web::fixture("wav " + test_path("/tmp/t.wav") + " " + c.chunks));
    const int fd = host_open("/tmp/t.wav", O_RDONLY);
    ASSERT_GE(fd, 0);
    int size = 0;
    int tag = 0;
    EXPECT_EQ(GetDataPoint(fd, &size, &tag), c.offset);
    if (c.offset >= 0) {
      EXPECT_EQ(size, c.data_size);
      EXPECT_EQ(tag, c.tag);
    }
    close(fd);
  }
  // Not a RIFF file at all.
  test_write("/tmp/t.wav", "RIFX....WAVEfmt ");
  const int fd = host_open("/tmp/t.wav", O_RDONLY);
  int size = 0, tag = 0;
  EXPECT_EQ(GetDataPoint(fd, &size, &tag), -1);
  close(fd);
}

}  // namespace
