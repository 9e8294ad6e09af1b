// The address a door keeps across starts: read back as written, replaced whole, and a record
// found broken (cut, changed, longer, or not the board's own) gives no address. What a
// power cut leaves of its write is in the install power-loss table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/configparam.h"
#include "platform/doormemo.h"
#include "platform/vmfile.h"
#include "tests/support/test_root.h"

namespace {

constexpr const char* kPath = "/home/door.memo";

u32 ip(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

}  // namespace

TEST(DoorMemo, AnAddressKeptIsReadBackAndReplacedWhole) {
  test_root();
  std::filesystem::remove(test_path(kPath));
  u32 got = 1;
  EXPECT_EQ(doormemo_load(kPath, &got), -1);  // none yet
  EXPECT_EQ(got, 0u);
  for (u32 addr : {ip(10, 1, 1, 77), ip(255, 255, 255, 254), ip(192, 168, 0, 1)}) {
    SCOPED_TRACE(addr);
    ASSERT_EQ(doormemo_save(kPath, addr), 0);
    ASSERT_EQ(doormemo_load(kPath, &got), 0);
    EXPECT_EQ(got, addr);
    for (const auto& e : std::filesystem::directory_iterator(test_path("/home")))
      EXPECT_FALSE(e.path().filename().string().ends_with(VM_UNFINISHED_SUFFIX)) << e.path();
  }
  EXPECT_EQ(test_read(kPath), "192.168.0.1 " + test_read(kPath).substr(12, 4) + "\n");
  EXPECT_EQ(doormemo_save(kPath, 0), -1);  // nobody is not kept
  ASSERT_EQ(doormemo_load(kPath, &got), 0);
  EXPECT_EQ(got, ip(192, 168, 0, 1));
}

TEST(DoorMemo, ABrokenRecordGivesNoAddress) {
  test_root();
  ASSERT_EQ(doormemo_save(kPath, ip(10, 1, 1, 77)), 0);
  const std::string whole = test_read(kPath);
  const std::string crc = whole.substr(whole.find(' ') + 1, 4);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"cut before its end", whole.substr(0, whole.size() - 1)},
      {"cut in the address", "10.1.1"},
      {"another address under the check", "10.1.1.78 " + crc + "\n"},
      {"a check that is not the address's", "10.1.1.77 0000\n"},
      {"more after the line", whole + "x"},
      {"a line too long for a record", std::string(40, '1')},
      {"blanks before it", " " + whole},
      {"a number beyond a byte", "10.1.1.777 " + crc + "\n"},
      {"erased flash", std::string(32, '\xFF')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_write(kPath, c.content);
    u32 got = 1;
    EXPECT_EQ(doormemo_load(kPath, &got), -1);
    EXPECT_EQ(got, 0u);
  }
  // A record of address 0, whole in its form, is nobody's either.
  const char zero[] = "0.0.0.0";
  char line[32];
  snprintf(line, sizeof line, "%s %04X\n", zero, EccCrc16(0, reinterpret_cast<const u8*>(zero), 7));
  test_write(kPath, line);
  u32 got = 1;
  EXPECT_EQ(doormemo_load(kPath, &got), -1);
  EXPECT_EQ(got, 0u);
  std::filesystem::remove(test_path(kPath));
  test_write(std::string(kPath) + VM_UNFINISHED_SUFFIX, whole);  // a write a cut left unfinished
  EXPECT_EQ(doormemo_load(kPath, &got), -1);
}
