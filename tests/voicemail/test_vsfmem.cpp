// Voice storage: partition detection, the partition for a new file, full checks at their
// boundaries, the memory-full LED, and the memory report and view, with the free space
// injected through the host layer's diskfree file.
#include <gmock/gmock.h>

#include "tests/link/vexil_fixture.h"
#include "tests/support/stored.h"

#include <string>

using namespace vexil;
using testing::HasSubstr;

namespace {

// Free KB of the system partition and of 21, 22, 31, 32; totals alike.
struct Disk {
  long long sys = 0, f21 = 0, f22 = 0, f31 = 0, f32 = 0;
  long long tsys = 0, t21 = 0, t22 = 0, t31 = 0, t32 = 0;
};

void inject(const Disk& d) {
  auto line = [](const char* mp, long long f, long long t) {
    return std::string(mp) + " " + std::to_string(f) + " " + std::to_string(t) + "\n";
  };
  test_write("/host/diskfree", stored::diskfree({{1, d.sys, d.tsys}}) + line(stored::dir(21), d.f21, d.t21) +
                                   line(stored::dir(22), d.f22, d.t22) + line(stored::dir(31), d.f31, d.t31) +
                                   line(stored::dir(32), d.f32, d.t32));
}

// 1, 2 or 4 user partitions.
void partitions(int n) {
  nand22_exist = n >= 2;
  nand31_exist = n >= 4;
}

bool lit(u8 led) { return (host_misc_panel().led_bits & led) == 0; }

class Storage : public Vexil {
 protected:
  void SetUp() override {
    Vexil::SetUp();
    g_oboard_type = 1;
    g_mem_full = 0;
    WriteLED(LED_MEMFULL, 0);
  }
};

}  // namespace

TEST_F(Storage, MountTableTellsWhichPartitionsExist) {
  struct Case {
    const char* mounts;
    u8 n22, n31;
  } cases[] = {
      {"/dev/mtdblock5 " + stored::dir(21) + " yaffs2 rw 0 0\n", 0, 0},
      {"/dev/mtdblock5 " + stored::dir(21) + " yaffs2 rw 0 0\n/dev/mtdblock6 " + stored::dir(22) + " yaffs2 rw 0 0\n",
       1, 0},
      {"/dev/mtdblock7 " + stored::dir(31) + " yaffs2 rw 0 0\n", 0, 1},
      // The scan ends at the first mtdblock7 line: a later mtdblock6 is not seen.
      {"/dev/mtdblock7 " + stored::dir(31) + " yaffs2 rw 0 0\n/dev/mtdblock6 " + stored::dir(22) + " yaffs2 rw 0 0\n",
       0, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    nand22_exist = nand31_exist = 1;
    test_write("/proc/mounts", c.mounts);
    check_NAND_exist();
    EXPECT_EQ(nand22_exist, c.n22) << c.mounts;
    EXPECT_EQ(nand31_exist, c.n31) << c.mounts;
  }
  EXPECT_THAT(console_output(), HasSubstr("Checking NAND devices ...\r\n"));
  // The auto-attendant board has no user partitions to look for.
  g_oboard_type = 0;
  nand22_exist = 1;
  check_NAND_exist();
  EXPECT_EQ(nand22_exist, 1);
  EXPECT_EQ(console_output(), "");
}

TEST_F(Storage, ANewFileGoesWhereMostRoomIsUnlessUserMemoryIsFull) {
  struct Case {
    int parts;
    long long f21, f22, f31, f32;
    int expect;
  } cases[] = {
      {4, 30000, 30000, 20000, 20000, 0},      // 100000 in all: full
      {4, 40000, 40000, 40000, 40000, 21},     // ties go to the lower number
      {4, 40000, 50000, 50000, 10000, 22},
      {4, 30000, 30000, 30000, 60000, 32},
      {4, 0, 200000, 0, 0, 22},                // 21 only with room on it
      {1, 102401, 0, 0, 0, 21},
      {1, 102400, 0, 0, 0, 0},
      {2, 10000, 10000, 500000, 500000, 0},    // 31 and 32 are not there
      {2, 60000, 60001, 0, 0, 22},
  };
  for (const Case& c : cases) {
    partitions(c.parts);
    inject({0, c.f21, c.f22, c.f31, c.f32});
    EXPECT_EQ(find_highestfreenand(), c.expect) << c.parts << " " << c.f21 << " " << c.f22;
  }
  // Board type 0 has no user partitions at all.
  g_oboard_type = 0;
  partitions(4);
  inject({0, 900000, 900000, 900000, 900000});
  EXPECT_EQ(find_highestfreenand(), 0);
}

TEST_F(Storage, EachPartitionIsFullAtItsThreshold) {
  struct Case {
    int parts;
    long long limit;
  } cases[] = {{1, 102400}, {2, 51200}, {4, 25600}};
  for (const Case& c : cases) {
    partitions(c.parts);
    const int ids[] = {21, 22, 31, 32};
    for (int i = 0; i < (c.parts == 1 ? 1 : c.parts); ++i) {
      long long f[4] = {};
      f[i] = c.limit;
      inject({0, f[0], f[1], f[2], f[3]});
      EXPECT_EQ(drv_memory_check(ids[i]), 1) << ids[i] << " at " << c.limit;
      f[i] = c.limit + 1;
      inject({0, f[0], f[1], f[2], f[3]});
      EXPECT_EQ(drv_memory_check(ids[i]), 0) << ids[i] << " above " << c.limit;
    }
  }
  // A partition that is not there is full, however much room its folder has.
  partitions(1);
  inject({0, 900000, 900000, 900000, 900000});
  EXPECT_EQ(drv_memory_check(22), 1);
  EXPECT_EQ(drv_memory_check(31), 1);
  EXPECT_EQ(drv_memory_check(7), 1);
  // The system partition.
  inject({2064});
  EXPECT_EQ(drv_memory_check(1), 1);
  inject({2065});
  EXPECT_EQ(drv_memory_check(1), 0);
  EXPECT_EQ(drv_free_memory_size(1), 2065);
  EXPECT_EQ(drv_free_memory_size(9), 0);
}

TEST_F(Storage, FullChecksDriveTheMemoryLedAndEvent40) {
  partitions(2);
  g_call_id[3] = callid_from_bytes(0x4B, 0, 1, 3);
  // User memory full: the LED goes on and the query answers 1 on the command's channel.
  inject({900000, 51200, 51200});
  command(0x21, {}, g_call_id[3]);
  auto ev = sent(40);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].callid(), id_bytes(g_call_id[3]));
  EXPECT_EQ(ev[0].body(), Bytes{1});
  EXPECT_TRUE(lit(LED_MEMFULL));
  EXPECT_EQ(g_mem_full, 1);

  // A record check that finds room switches it off again; a full one on again.
  inject({900000, 51200, 51201});
  u8 status = 9;
  EXPECT_EQ(memory_check(0, &status, 1), 0);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(lit(LED_MEMFULL));
  EXPECT_EQ(mem_full_check_after_delete(0), 0);
  EXPECT_EQ(sent(40).at(0).body(), Bytes{0});
  inject({900000, 51200, 51200});
  EXPECT_EQ(memory_check(0, &status, 1), 1);
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(lit(LED_MEMFULL));
  EXPECT_THAT(console_output(), HasSubstr("[memory_check] : type=USR, full=full\r\n"));

  // A full system partition never lights the LED.
  turnoff_memfull_led();
  inject({2064, 1000});  // user memory full too
  EXPECT_EQ(memory_check(0, &status, 0), 1);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(lit(LED_MEMFULL));
  g_oboard_type = 0;
  EXPECT_EQ(mem_full_check_after_delete(0), 1);
  EXPECT_FALSE(lit(LED_MEMFULL));
  flash_mem_full_check();
  EXPECT_FALSE(lit(LED_MEMFULL));
  g_oboard_type = 1;
  flash_mem_full_check();
  EXPECT_TRUE(lit(LED_MEMFULL));
}

TEST_F(Storage, MemoryReportInMegabytesLessReservesAndCapped) {
  constexpr long long kMB = 1024;
  struct Case {
    const char* what;
    u8 system;
    int parts;
    Disk d;
    Bytes body;
    const char* sys_line;
  } cases[] = {
      {"Ko: free only", 7, 1, {2032 + 5 * kMB, 102400 + 10 * kMB + 500, 0, 0, 0, 2032 + 100 * kMB, 102400 + 20 * kMB},
       {1, 2, 0, 10}, "SYS Memory : (5) MB free, (15) MB total\r\n"},
      {"Dru: free and total", 9, 2, {2032, 60000, 60000, 0, 0, 2032 + 3 * kMB, 1000000, 1000000},
       {1, 2, 0, 17, 2, 2, 0x07, 0x3D}, "SYS Memory : (0) MB free, (3) MB total\r\n"},
      {"caps", 9, 4, {900000, 1000000, 1000000, 1000000, 1000000, 900000, 2000000, 2000000, 2000000, 2000000},
       {1, 2, 0x0C, 0x80, 2, 2, 0x0C, 0x80}, "SYS Memory : (15) MB free, (15) MB total\r\n"},
      {"below the reserves", 9, 1, {100, 50000, 0, 0, 0, 100, 90000},
       {1, 2, 0, 0, 2, 2, 0, 0}, "SYS Memory : (0) MB free, (0) MB total\r\n"},
  };
  for (const Case& c : cases) {
    g_oSystem = c.system;
    partitions(c.parts);
    inject(c.d);
    command(0x27, {}, g_call_id[0]);
    const auto ev = sent(0x27);
    ASSERT_EQ(ev.size(), 1u) << c.what;
    EXPECT_EQ(ev[0].body(), c.body) << c.what;
    const std::string out = console_output();
    EXPECT_THAT(out, HasSubstr("[Check Memory]\r\n")) << c.what;
    EXPECT_THAT(out, HasSubstr(c.sys_line)) << c.what;
  }
  // The auto-attendant board reports no user memory.
  g_oboard_type = 0;
  g_oSystem = 9;
  inject({900000, 900000, 0, 0, 0, 900000, 900000});
  command(0x27, {}, g_call_id[0]);
  EXPECT_EQ(sent(0x27).at(0).body(), (Bytes{1, 2, 0, 0, 2, 2, 0, 0}));
}

TEST_F(Storage, TheViewShowsEachPartitionLessItsShareOfTheReserve) {
  partitions(2);
  inject({2032 + 7 * 1024, 51200 + 200 * 1024, 51200 - 2048, 999999, 999999});
  display_current_memory();
  EXPECT_EQ(console_output(),
            "dsize1  = 7MB free\n"
            "dsize21 = 200MB free\r\n"
            "dsize22 = -2MB free\r\n"
            "dsize31 = 0MB free\r\n"
            "dsize32 = 0MB free\r\n"
            "[Memory]\r\n"
            "System Greeting : 7 MB free\r\n"
            "User message    : 198 MB free\r\n");
  // A positive sum below one megabyte shows 1.
  partitions(1);
  inject({0, 102400 + 100});
  display_current_memory();
  EXPECT_THAT(console_output(), HasSubstr("User message    : 1 MB free\r\n"));
}

TEST_F(Storage, FreeSpaceIsMeasuredOnThePathWithoutMovingTheWorkingFolder) {
  char before[512];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  inject({5000});
  EXPECT_EQ(SORN_DiskFreeSize(stored::sg_dir()), 5000);  // a folder on the mount point
  EXPECT_EQ(SORN_DiskFreeSize("/mnt/nowhere"), 0);       // cannot be measured
  EXPECT_EQ(VSF_DiskMaxSize("/mnt/nowhere"), 0u);
  EXPECT_GT(SORN_DiskFreeSize("/home"), 0);              // no line: the real file system
  char after[512];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST(MsgCommand, TypeNumberAndSetOfAPlayRecordOrDeleteCommand) {
  const u8 greeting[] = {0xA3, 0, 4, 0, 0x01, 0x02, 3};
  const u8 user[] = {0xA1, 0, 4, 1, 0x80, 0x00, 5};
  u8 type = 0, set = 0;
  EXPECT_EQ(get_msg_type_lang(greeting, &type, &set), 0x0102);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(set, 3);
  EXPECT_EQ(get_msg_type_lang(user, &type, &set), 0x8000);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(set, 0);  // a user message has no set
}
