// The configuration store: the files it writes (checked by an independent reader), the
// set/get rules, generations across the wrap, damaged files at start, a full store, failed
// writes, and threads that set and commit at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/platform/config_child.h"
#include "tests/platform/config_reader.h"
#include "tests/support/test_root.h"

namespace {

const char* path(int n) { return n == 1 ? "/home/config1" : "/home/config2"; }
std::string file(int n) { return test_read(path(n)); }
ConfigFileView view(int n) { return read_config_file(file(n)); }
void put(int n, const std::string& bytes) { test_write(path(n), bytes); }
const std::string kErased(8192, '\xFF');

// Two files' bytes alike; on a difference, its offset rather than 8 KiB of bytes.
testing::AssertionResult same(const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << i;
}

std::string get(const char* key) {
  char v[128];
  int rc = ConfigGetParam(key, v, sizeof v);
  return rc == CONFIG_OK ? std::string(v) : "<" + std::to_string(rc) + ">";
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  char k[128];
  for (unsigned n = 1; ConfigGetParamName(n, k, sizeof k) == CONFIG_OK; ++n) out.emplace_back(k);
  return out;
}

}  // namespace

TEST(ConfigStore, CrcIsKermitAndContinues) {
  const auto* digits = reinterpret_cast<const u8*>("123456789");
  EXPECT_EQ(EccCrc16(0, digits, 9), 0x2189);
  EXPECT_EQ(EccCrc16(EccCrc16(0, digits, 4), digits + 4, 5), 0x2189);
  const std::string empty = make_empty_config_file();
  EXPECT_EQ(EccCrc16(0, reinterpret_cast<const u8*>(empty.data()) + 2, 8190), 0xF620);
}

TEST(ConfigStore, CommitsAlternateBetweenTheFilesWithRisingGenerations) {
  test_root();
  EXPECT_EQ(ConfigSetParam("IF0DHCP", "FIXED"), CONFIG_OK);
  EXPECT_EQ(ConfigSetParam("BTENABLE", "NO"), CONFIG_OK);
  g_watchdog = 0;
  ASSERT_EQ(ConfigCommit(), 0);
  EXPECT_EQ(g_watchdog, 1);  // every commit ends with pulsing on

  // An erased pair counts as loaded from file 2: the first commit writes file 1, gen 5.
  ConfigFileView f1 = view(1);
  ASSERT_EQ(f1.state, ConfigFileView::VALID);
  EXPECT_EQ(f1.generation, 5);
  EXPECT_EQ(f1.entries, (ConfigEntries{{"IF0DHCP", "FIXED"}, {"BTENABLE", "NO"}}));
  EXPECT_TRUE(f1.tidy);
  EXPECT_TRUE(same(file(2), kErased));

  // A changed key moves to the end; the next commit writes the other file.
  ConfigSetParam("IF0DHCP", "DHCP");
  ASSERT_EQ(ConfigCommit(), 0);
  ConfigFileView f2 = view(2);
  ASSERT_EQ(f2.state, ConfigFileView::VALID);
  EXPECT_EQ(f2.generation, 6);
  EXPECT_EQ(f2.entries, (ConfigEntries{{"BTENABLE", "NO"}, {"IF0DHCP", "DHCP"}}));
  EXPECT_TRUE(f2.tidy);
  EXPECT_EQ(view(1).generation, 5);

  // Setting a value the key already has changes nothing: the commit writes no file.
  const std::string before1 = file(1), before2 = file(2);
  ConfigSetParam("BTENABLE", "NO");
  ConfigSetParam("ABSENT", "");
  ASSERT_EQ(ConfigCommit(), 0);
  EXPECT_TRUE(same(file(1), before1));
  EXPECT_TRUE(same(file(2), before2));

  // Deleting the last key still leaves a valid file.
  ConfigSetParam("BTENABLE", "");
  ConfigSetParam("IF0DHCP", "");
  ASSERT_EQ(ConfigCommit(), 0);
  ConfigFileView f3 = view(1);
  ASSERT_EQ(f3.state, ConfigFileView::VALID);
  EXPECT_EQ(f3.generation, 7);
  EXPECT_TRUE(f3.entries.empty());
  EXPECT_TRUE(f3.tidy);
}

TEST(ConfigStore, KeysSurviveARestart) {
  test_root();
  ASSERT_EQ(run_board([] {
              ConfigSetParam("IF0IPADDRESS", "192.168.1.100");
              ConfigSetParam("WEBSERVERPORT", "50");
              return ConfigCommit();
            }),
            0);
  // This process has loaded nothing yet: it is the board after the restart.
  EXPECT_EQ(get("IF0IPADDRESS"), "192.168.1.100");
  EXPECT_EQ(get("WEBSERVERPORT"), "50");
  // Changes that were not committed are gone after a restart.
  ASSERT_EQ(run_board([] {
              ConfigSetParam("WEBSERVERPORT", "8080");
              return 0;
            }),
            0);
  ConfigDropImage();
  EXPECT_EQ(get("WEBSERVERPORT"), "50");
}

TEST(ConfigStore, SetGetAndNamesFollowTheStoreRules) {
  test_root();
  const std::string v99(99, 'v'), v100(100, 'v'), k99(99, 'k'), k100(100, 'k');
  char b[101];
  EXPECT_EQ(ConfigSetParam("K", v99.c_str()), CONFIG_OK);
  EXPECT_EQ(ConfigGetParam("K", b, 100), CONFIG_BUFFER_SMALL);  // 99 characters need 101 bytes
  ASSERT_EQ(ConfigGetParam("K", b, 101), CONFIG_OK);
  EXPECT_EQ(std::string(b), v99);
  EXPECT_EQ(ConfigSetParam("K", v100.c_str()), CONFIG_TOO_LONG);
  EXPECT_EQ(get("K"), v99);  // a refused value leaves the old one
  EXPECT_EQ(ConfigSetParam(k100.c_str(), "x"), CONFIG_TOO_LONG);
  EXPECT_EQ(ConfigSetParam(k99.c_str(), "x"), CONFIG_OK);
  EXPECT_EQ(ConfigSetParam(nullptr, "x"), CONFIG_NOT_FOUND);
  EXPECT_EQ(ConfigGetParam("missing", b, sizeof b), CONFIG_NOT_FOUND);
  EXPECT_EQ(ConfigSetParam("missing", ""), CONFIG_OK);

  ConfigSetParam("Case", "1");
  EXPECT_EQ(get("CASE"), "<2>");  // keys compare with case
  EXPECT_EQ(names(), (std::vector<std::string>{"K", k99, "Case"}));
  ConfigSetParam("K", "new");  // moves to the end
  EXPECT_EQ(names(), (std::vector<std::string>{k99, "Case", "K"}));
  ConfigSetParam("Case", "");  // an empty value deletes
  EXPECT_EQ(names(), (std::vector<std::string>{k99, "K"}));

  EXPECT_EQ(ConfigGetParamName(0, b, sizeof b), CONFIG_NOT_FOUND);
  EXPECT_EQ(ConfigGetParamName(3, b, sizeof b), CONFIG_NOT_FOUND);
  EXPECT_EQ(ConfigGetParamName(2, b, 2), CONFIG_BUFFER_SMALL);
  EXPECT_EQ(ConfigGetParamName(2, b, 3), CONFIG_OK);
  EXPECT_STREQ(b, "K");
}

TEST(ConfigStore, TheNewerGenerationWinsAcrossTheWrap) {
  test_root();
  struct Case {
    uint16_t g1, g2;
    const char* winner;
  } cases[] = {{5, 9, "2"}, {9, 5, "1"}, {7, 7, "1"}, {65278, 4, "2"}, {4, 65278, "1"}, {65278, 5, "1"}};
  for (const Case& c : cases) {
    put(1, make_config_file(c.g1, {{"FROM", "1"}}));
    put(2, make_config_file(c.g2, {{"FROM", "2"}}));
    ConfigDropImage();
    EXPECT_EQ(get("FROM"), c.winner) << c.g1 << " against " << c.g2;
  }
  // A commit from 65278 writes generation 4, which then wins.
  put(1, make_config_file(65278, {{"FROM", "1"}}));
  put(2, kErased);
  ConfigDropImage();
  ConfigSetParam("FROM", "new");
  ASSERT_EQ(ConfigCommit(), 0);
  EXPECT_EQ(view(2).generation, 4);
  ConfigDropImage();
  EXPECT_EQ(get("FROM"), "new");
}

namespace {

// File 2 variants beside a valid file 1 (generation 10, KEY=good).
std::string entries_past_the_end(bool marker) {
  // 40 entries of 204 bytes end at 8164; then one that runs past the file, or one that
  // ends exactly at its end and leaves no room for the end marker.
  ConfigEntries e;
  for (int i = 0; i < 40; ++i) e.emplace_back(std::string(97, 'a') + static_cast<char>('A' + i / 26) + static_cast<char>('A' + i % 26), std::string(99, 'v'));
  std::string f = make_config_file(10, e);
  auto* b = reinterpret_cast<uint8_t*>(f.data());
  size_t at = 4 + 40 * 204;
  b[at] = marker ? 12 : 100;
  b[at + 1] = marker ? 12 : 100;
  b[at + 2] = b[at + 3] = 0;
  if (marker) {  // 4 + 12 + 12 bytes: the entry ends at byte 8192
    memset(b + at + 4, 'x', 11);
    b[at + 4 + 11] = 0;
    memset(b + at + 4 + 12, 'y', 11);
    b[at + 4 + 23] = 0;
  }
  fix_config_crc(f);
  return f;
}

std::string with_byte(std::string f, size_t at, uint8_t v) {
  f[at] = static_cast<char>(v);
  fix_config_crc(f);
  return f;
}

}  // namespace

TEST(ConfigStore, DamagedFilesAreRepairedAndErasedOnesIgnored) {
  test_root();
  const std::string good = make_config_file(10, {{"KEY", "good"}});
  const std::string one = make_config_file(9, {{"OTHER", "x"}});  // entry at 4: K=6, V=2
  struct Case {
    const char* name;
    std::string bytes;
    bool missing, broken;
  } cases[] = {
      {"missing", "", true, false},
      {"short", good.substr(0, 8191), false, false},
      {"long", good + "x", false, false},
      {"all 0x00", std::string(8192, '\0'), false, false},
      {"all 0xFF", kErased, false, false},
      {"generation 3", make_config_file(3, {}), false, false},
      {"generation 65279", make_config_file(65279, {}), false, false},
      {"wrong CRC", make_config_file(11, {{"KEY", "bad"}}, false), false, true},
      {"entry runs past the file", entries_past_the_end(false), false, true},
      {"no room for the end marker", entries_past_the_end(true), false, true},
      {"key size 101", with_byte(one, 4, 101), false, true},
      {"value size 1", with_byte(one, 5, 1), false, true},
      {"key without its NUL", with_byte(one, 4 + 4 + 5, 'r'), false, true},
      {"NUL inside the value", with_byte(one, 4 + 4 + 6, 0), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(1, good);
    if (c.missing) host_unlink(path(2));
    else put(2, c.bytes);
    ConfigDropImage();
    if (!c.broken) {
      // Erased or of the wrong size: file 1 loads and nothing is rewritten.
      EXPECT_EQ(get("KEY"), "good");
      EXPECT_TRUE(same(file(2), c.bytes));
      continue;
    }
    EXPECT_EXIT(get("KEY"), testing::ExitedWithCode(HOST_REBOOT_EXIT), "configuration file repaired");
    // Rewritten empty and older than the valid file, which wins at the next start.
    ConfigFileView v = view(2);
    EXPECT_EQ(v.state, ConfigFileView::VALID);
    EXPECT_TRUE(v.entries.empty());
    EXPECT_EQ(v.generation, 9);
    ConfigDropImage();
    EXPECT_EQ(get("KEY"), "good");
  }
}

TEST(ConfigStore, ARepairedFileNeverWinsAgainstTheValidOne) {
  test_root();
  // A valid file 2 of generation 4 (after a wrap) beside a broken file 1: an empty file 1
  // of generation 4 would win the tie and lose every setting.
  put(1, make_config_file(20, {{"KEY", "old"}}, false));
  put(2, make_config_file(4, {{"KEY", "kept"}}));
  EXPECT_EXIT(get("KEY"), testing::ExitedWithCode(HOST_REBOOT_EXIT), "configuration file repaired");
  EXPECT_EQ(view(1).generation, 65278);
  EXPECT_EQ(get("KEY"), "kept");
}

TEST(ConfigStore, BothFilesBrokenClearsBothAndReboots) {
  test_root();
  put(1, make_config_file(7, {{"KEY", "a"}}, false));
  put(2, make_config_file(8, {{"KEY", "b"}}, false));
  EXPECT_EXIT(get("KEY"), testing::ExitedWithCode(HOST_REBOOT_EXIT), "configuration cleared");
  for (int n : {1, 2}) {
    const std::string f = file(n);
    EXPECT_TRUE(same(f, make_empty_config_file()));
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x20);
    EXPECT_EQ(static_cast<uint8_t>(f[1]), 0xF6);
  }
  EXPECT_EQ(get("KEY"), "<2>");
}

TEST(ConfigStore, BrokenFilesThatCannotBeRewrittenDoNotRebootInALoop) {
  test_root();
  put(1, make_config_file(7, {{"KEY", "a"}}, false));
  put(2, make_config_file(8, {{"KEY", "b"}}, false));
  static const host_io_ops kNoWrites{nullptr, [](int, const void*, size_t) -> ssize_t {
                                       errno = EROFS;
                                       return -1;
                                     },
                                     nullptr};
  host_set_io(&kNoWrites);
  EXPECT_EQ(get("KEY"), "<2>");  // an empty store, and still running
  EXPECT_EQ(ConfigClearAll(), -EROFS);
  host_set_io(nullptr);
}

TEST(ConfigStore, MissingFilesCountAsErased) {
  test_root();
  host_unlink("/home/config1");
  host_unlink("/home/config2");
  EXPECT_EQ(get("KEY"), "<2>");
  ConfigSetParam("KEY", "v");
  ASSERT_EQ(ConfigCommit(), 0);
  EXPECT_EQ(view(1).generation, 5);
  EXPECT_EQ(view(1).entries, (ConfigEntries{{"KEY", "v"}}));
}

TEST(ConfigStore, ACommitNeverReboots) {
  test_root();
  put(1, make_config_file(7, {{"KEY", "a"}}, false));
  put(2, make_config_file(8, {{"KEY", "b"}}, false));
  EXPECT_EQ(ConfigCommit(), 0);  // nothing loaded, nothing changed: the files stay unread

  put(1, make_config_file(7, {{"KEY", "a"}}));
  put(2, kErased);
  ConfigDropImage();
  ConfigSetParam("KEY", "c");
  put(1, std::string(8192, 'x'));  // the loaded file breaks behind the store's back
  EXPECT_EQ(ConfigCommit(), 0);
  EXPECT_EQ(view(2).entries, (ConfigEntries{{"KEY", "c"}}));
}

TEST(ConfigStore, AFullStoreRefusesAndKeepsTheOldValue) {
  test_root();
  ConfigSetParam("GROW", "g");
  const std::string big(99, 'v');
  char key[16];
  int n = 0, rc = CONFIG_OK;
  for (; rc == CONFIG_OK && n < 200; ++n) {
    snprintf(key, sizeof key, "K%04d", n);
    rc = ConfigSetParam(key, big.c_str());
  }
  EXPECT_EQ(rc, CONFIG_NO_ROOM);
  // Fill the rest with the smallest entries.
  for (rc = CONFIG_OK; rc == CONFIG_OK && n < 2000; ++n) {
    snprintf(key, sizeof key, "T%d", n);
    rc = ConfigSetParam(key, "t");
  }
  EXPECT_EQ(rc, CONFIG_NO_ROOM);
  EXPECT_EQ(ConfigSetParam("GROW", big.c_str()), CONFIG_NO_ROOM);
  EXPECT_EQ(get("GROW"), "g");
  EXPECT_EQ(ConfigSetParam("K0001", std::string(99, 'w').c_str()), CONFIG_OK);  // same size fits

  const size_t count = names().size();
  ASSERT_EQ(ConfigCommit(), 0);
  ConfigFileView v = view(1);
  ASSERT_EQ(v.state, ConfigFileView::VALID);
  EXPECT_TRUE(v.tidy);
  EXPECT_EQ(v.entries.size(), count);
  ConfigDropImage();
  EXPECT_EQ(names().size(), count);
  EXPECT_EQ(get("K0001"), std::string(99, 'w'));
}

namespace {
int g_writeCalls;
}  // namespace

TEST(ConfigStore, AFailedCommitIsReportedAndKeptInMemory) {
  test_root();
  ConfigSetParam("KEY", "old");
  ASSERT_EQ(ConfigCommit(), 0);  // file 1, generation 5
  ConfigSetParam("KEY", "new");

  static const host_io_ops kFull{nullptr, [](int, const void*, size_t) -> ssize_t {
                                   errno = ENOSPC;
                                   return -1;
                                 },
                                 nullptr};
  static const host_io_ops kShort{nullptr, [](int fd, const void* b, size_t len) -> ssize_t {
                                    if (g_writeCalls++ == 0) return write(fd, b, len / 2);
                                    errno = EIO;
                                    return -1;
                                  },
                                  nullptr};
  static const host_io_ops kNoSync{nullptr, nullptr, [](int) {
                                     errno = EIO;
                                     return -1;
                                   }};
  struct {
    const host_io_ops* ops;
    int rc;
  } faults[] = {{&kFull, -ENOSPC}, {&kShort, -EIO}, {&kNoSync, -EIO}};
  for (const auto& f : faults) {
    g_watchdog = 0;
    host_set_io(f.ops);
    EXPECT_EQ(ConfigCommit(), f.rc);
    host_set_io(nullptr);
    EXPECT_EQ(g_watchdog, 1);
    EXPECT_EQ(get("KEY"), "new");
    ConfigFileView v1 = view(1);
    EXPECT_EQ(v1.generation, 5);
    EXPECT_EQ(v1.entries, (ConfigEntries{{"KEY", "old"}}));
  }
  // Once the disk takes the write, the same commit goes to file 2 with generation 6.
  ASSERT_EQ(ConfigCommit(), 0);
  EXPECT_EQ(view(2).generation, 6);
  int reboots = 0;
  EXPECT_EQ(board_values({"KEY"}, &reboots), "KEY=new;");
  EXPECT_EQ(reboots, 0);
}

TEST(ConfigStore, ThreadsSettingAndCommittingLoseNothing) {
  test_root();
  constexpr int kThreads = 4, kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      char key[16], value[16];
      for (int i = 0; i < kKeys; ++i) {
        snprintf(key, sizeof key, "T%d_%d", t, i);
        snprintf(value, sizeof value, "%d", i * t);
        ConfigSetParam(key, value);
        if (i % 5 == 4) ConfigCommit();
        char dst[16];
        ConfigGetParamName(1, dst, sizeof dst);
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(ConfigCommit(), 0);
  ConfigDropImage();
  EXPECT_EQ(names().size(), static_cast<size_t>(kThreads * kKeys));
  EXPECT_EQ(get("T3_14"), "42");
}
