// The boot environment (its writes against a failing file system too) and flash sectors
// through the host's boot-environment driver, and the thread-name registry and time
// difference through the Ethernet driver's stand-in.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/host_dev.h"
#include "host/host_eth.h"
#include "host/host_sys.h"
#include "platform/bootenv.h"
#include "platform/threadname.h"
#include "tests/support/test_root.h"

TEST(BootEnv, VariablesAreSetReadAndCutToTheCallersBuffer) {
  test_root();
  char name[256] = "board_name";
  char value[256] = "junk";
  ASSERT_EQ(getbootenv(name, value, -1), 0);
  EXPECT_STREQ(value, "nolb");

  EXPECT_EQ(setbootenv("format", "start"), 0);
  strcpy(name, "format");
  ASSERT_EQ(getbootenv(name, value, -1), 0);
  EXPECT_STREQ(value, "start");

  // A long value reaches a small buffer cut, never past it.
  const std::string longname(200, 'n');
  EXPECT_EQ(setbootenv("board_version", longname.c_str()), 0);
  char small[8 + 4];
  memset(small, '#', sizeof small);
  strcpy(name, "board_version");
  ASSERT_EQ(getbootenv(name, small, -1, 8), 0);
  EXPECT_STREQ(small, "nnnnnnn");
  EXPECT_EQ(small[8], '#');

  // By index the name comes back too; the first variable of the seeded environment.
  char byindex[256] = "";
  ASSERT_EQ(getbootenv(byindex, value, 0), 0);
  EXPECT_STREQ(byindex, "board_name");
  EXPECT_STREQ(value, "nolb");

  strcpy(name, "no_such_variable");
  strcpy(value, "left over");
  EXPECT_EQ(getbootenv(name, value, -1), -ESRCH);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(getbootenv(nullptr, value, -1), -1);
  EXPECT_EQ(setbootenv("", "x"), -1);
  EXPECT_EQ(setbootenv("x", nullptr), -1);
}

namespace {

// A file system whose syncs fail at one count, whose reads fail, or that cannot trade two
// names in one step, through the host's I/O seam.
int g_syncs, g_failSync;
bool g_failReads, g_noExchange;

ssize_t env_read(int fd, void* b, size_t len) {
  if (g_failReads) {
    errno = EIO;
    return -1;
  }
  return read(fd, b, len);
}
int env_fsync(int) {
  if (++g_syncs != g_failSync) return 0;
  errno = EIO;
  return -1;
}
int env_rename(const char* from, const char* to, unsigned flags) {
  if (flags != 0 && g_noExchange) {
    errno = EINVAL;
    return -1;
  }
  return flags == 0 ? rename(from, to) : renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
const host_io_ops kEnvDisk{env_read, nullptr, env_fsync, env_rename, nullptr, nullptr};

}  // namespace

// A write answers as it left the file: done with the new environment in place, or failed
// with the old one, byte for byte, and nothing of the write beside it. Syncs in order:
// traded, the new file's and the folder's; not traded, the new file's, the old one's copy
// and the folder's.
TEST(BootEnv, AWriteThatFailsLeavesTheOldEnvironment) {
  test_root();
  struct Case {
    const char* what;
    bool no_exchange;
    int fail_sync;  // 0: none
    bool fail_reads;
    bool done;
  } cases[] = {
      {"traded", false, 0, false, true},
      {"traded, the new file's sync fails", false, 1, false, false},
      {"traded, the folder's sync fails", false, 2, false, false},
      {"not traded", true, 0, false, true},
      {"not traded, the new file's sync fails", true, 1, false, false},
      {"not traded, the old one's copy's sync fails", true, 2, false, false},
      {"not traded, the folder's sync fails", true, 3, false, false},
      {"the old file cannot be read", false, 0, true, false},
  };
  const std::string old = "board_name=nolb\nipaddr=192.168.1.100\nformat=stop\r\nethaddr=02:4e:4c:42:00:01\n";
  const std::string now = "board_name=nolb\nipaddr=192.168.1.100\nformat=start\nethaddr=02:4e:4c:42:00:01\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_write("/host/bootenv", old);
    g_syncs = 0;
    g_failSync = c.fail_sync;
    g_failReads = c.fail_reads;
    g_noExchange = c.no_exchange;
    host_set_io(&kEnvDisk);
    const int rc = setbootenv("format", "start");
    host_set_io(nullptr);
    EXPECT_EQ(rc, c.done ? 0 : -ESRCH);
    EXPECT_EQ(test_read("/host/bootenv"), c.done ? now : old);
    for (const char* left : {"/host/bootenv.new", "/host/bootenv.old"})
      EXPECT_NE(host_access(left, F_OK), 0) << left;
  }
}

// The file is read by lines whatever their length or end; a value or name that would make a
// line of its own is refused.
TEST(BootEnv, LinesAreKeptWholeAndNoValueMakesALineOfItsOwn) {
  test_root();
  // A reader in pieces of 512 bytes (511 characters and a NUL) would end its first piece
  // just before "ipaddr=" and take the rest as a line of its own.
  const std::string longline = "note=" + std::string(511 - 5, 'x') + "ipaddr=6.6.6.6";
  test_write("/host/bootenv", longline + "\nipaddr=192.168.1.100\r\nlast=no newline");
  char v[64];
  ASSERT_EQ(host_bootenv_get("ipaddr", v, sizeof v), 0);
  EXPECT_STREQ(v, "192.168.1.100");
  EXPECT_EQ(setbootenv("format", "start"), 0);
  EXPECT_EQ(test_read("/host/bootenv"), longline + "\nipaddr=192.168.1.100\r\nlast=no newline\nformat=start\n");
  for (const auto& [name, value] : {std::pair{"format", "x\nipaddr=6.6.6.6"}, std::pair{"a=b", "c"}, std::pair{"a\rb", "c"}})
    EXPECT_EQ(setbootenv(name, value), -ESRCH) << name;
  ASSERT_EQ(host_bootenv_get("ipaddr", v, sizeof v), 0);
  EXPECT_STREQ(v, "192.168.1.100");
  ASSERT_EQ(host_bootenv_get("format", v, sizeof v), 0);
  EXPECT_STREQ(v, "start");
}

TEST(FlashSectors, SectorsPersistAndAWriteErasesWhatItTouches) {
  test_root();
  EXPECT_EQ(getflashsectorenv(), 0x3F2000);
  EXPECT_EQ(getflashsectorsize(0), 0x10000);
  EXPECT_EQ(getflashsectorsize(0x3F2000 - 1), 0x2000);  // the MAC sector before the environment
  EXPECT_EQ(getflashsectorsize(0x400000), -ENOENT);

  std::vector<uint8_t> buf(0x4000, 0);
  EXPECT_EQ(getflashsectordata(0x3F2000, 16, buf.data()), 16);
  EXPECT_EQ(buf[0], 0xFF);  // never written: erased

  // A write across two 8 KiB sectors; then 16 bytes at the second one's start erase it.
  std::vector<uint8_t> data(0x3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(setflashsectordata(0x3F4000, static_cast<unsigned>(data.size()), data.data()), 0x3000);
  EXPECT_EQ(getflashsectordata(0x3F4000, 0x4000, buf.data()), 0x4000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
  EXPECT_EQ(buf[0x3000], 0xFF);
  std::vector<uint8_t> ff(16, 0xFF);
  EXPECT_EQ(setflashsectordata(0x3F6000, 16, ff.data()), 16);
  EXPECT_EQ(getflashsectordata(0x3F6000, 0x2000, buf.data()), 0x2000);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(getflashsectordata(0x3F4000, 4, buf.data()), 4);
  EXPECT_EQ(buf[1], 7);  // the first sector kept its bytes

  // The flash ends at 4 MiB: a read is cut there.
  EXPECT_EQ(getflashsectordata(0x3FFFF0, 64, buf.data()), 16);
  EXPECT_EQ(getflashsectordata(0x400000, 1, buf.data()), -ENOENT);
  EXPECT_EQ(getemacreg(buf.data()), -ESRCH);  // no EMAC registers behind the host's driver
  EXPECT_EQ(getemacreg(nullptr), -1);
}

TEST(FlashSectors, TheIgmpVersionIsOnlyRecorded) {
  test_root();
  EXPECT_EQ(setigmpversion(0, 2), 0);
  EXPECT_NE(test_read("/host/commands.log").find("sysctl {3,5,17} = 2"), std::string::npos);
}

namespace {
uint32_t low32(pthread_t t) {
  uint64_t v = 0;
  memcpy(&v, &t, sizeof t < sizeof v ? sizeof t : sizeof v);
  return static_cast<uint32_t>(v);
}
}  // namespace

TEST(ThreadNames, ThreadsRegisterListAndRemoveTheirNames) {
  test_root();
  ASSERT_EQ(setthreadname("main"), 0);
  const uint32_t self = low32(pthread_self());
  char name[64];
  ASSERT_EQ(host_eth_thread_name(self, name, sizeof name), 0);
  EXPECT_STREQ(name, "main");

  // A thread registers itself; the list shows both in order, then the end.
  pthread_t other{};
  std::thread t([&] {
    other = pthread_self();
    setthreadname("Maint_Task");
  });
  t.join();
  std::vector<std::string> listed;
  for (int n = 0;; ++n) {
    int pid = -(n + 1), len = sizeof name;
    if (getthreadname(&pid, name, &len) != 0) break;
    EXPECT_EQ(len, static_cast<int>(strlen(name)));
    EXPECT_GT(pid, 0);
    listed.emplace_back(name);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"main", "Maint_Task"}));

  // A name is cut to the caller's buffer; the length says how long it is.
  int pid = -2, len = 5;
  ASSERT_EQ(getthreadname(&pid, name, &len), 0);
  EXPECT_STREQ(name, "Main");
  EXPECT_EQ(len, 10);

  // The line monitor removes a thread it ended; a thread removes its own entry with 0.
  EXPECT_EQ(delthreadname(other), 0);
  EXPECT_EQ(host_eth_thread_name(low32(other), name, sizeof name), -1);
  EXPECT_EQ(delthreadname(0), 0);
  EXPECT_EQ(host_eth_thread_name(self, name, sizeof name), -1);
  EXPECT_EQ(delthreadname(0), -ENOENT);
  pid = -1;
  EXPECT_EQ(getthreadname(&pid, name, &len), -ESRCH);
  EXPECT_EQ(getthreadname(&pid, nullptr, &len), -1);
}

// What top -H and ps -L show: the host's name of each thread that registered itself.
TEST(ThreadNames, AThreadsNameReachesTheHost) {
  test_root();
  struct Case {
    const char* registered;
    const char* host;  // at most 15 characters
  } cases[] = {
      {"main", "main"},
      {"Maint_Task", "Maint_Task"},
      {"ptPktRxThread", "ptPktRx"},
      {"_HttpThread", "Http"},
      {"vmsg_q_check_thread", "vmsg_q_check"},
      {"_SpBackupFtpClientThread", "SpBackupFtpClie"},
      {"_FtpClientThread_prompt", "FtpClient_promp"},
      {"Thread", "Thread"},
  };
  for (const Case& c : cases) {
    std::string host;
    std::thread t([&] {
      ASSERT_EQ(setthreadname(c.registered), 0);
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      host = name;
      delthreadname(0);
    });
    t.join();
    EXPECT_EQ(host, c.host) << c.registered;
  }
}

TEST(ThreadNames, LongNamesAndAFullRegistry) {
  test_root();
  const std::string longname(300, 'x');
  ASSERT_EQ(setthreadname(longname.c_str()), 0);
  char name[300];
  ASSERT_EQ(host_eth_thread_name(low32(pthread_self()), name, sizeof name), 0);
  EXPECT_EQ(strlen(name), 255u);
  // Registering again replaces the name; the registry holds 64 threads.
  ASSERT_EQ(setthreadname("again"), 0);
  int registered = 1, refused = 0;
  std::vector<std::thread> threads;
  std::mutex m;
  for (int i = 0; i < 70; ++i) threads.emplace_back([&] {
    int rc = setthreadname("worker");
    std::lock_guard<std::mutex> lock(m);
    (rc == 0 ? registered : refused) += 1;
    if (rc != 0) {
      EXPECT_EQ(rc, -ENOENT);
    }
  });
  for (auto& t : threads) t.join();
  // Threads that ended without removing their names keep their slots.
  EXPECT_EQ(registered, 64);
  EXPECT_EQ(refused, 7);
}

TEST(ThreadNames, RevisionAndTimeDifferenceReachTheDriver) {
  test_root();
  EXPECT_EQ(setrevision("NOLB 1.0.0"), 0);
  char rev[32];
  host_eth_revision(rev, sizeof rev);
  EXPECT_STREQ(rev, "NOLB 1.0.0");
  EXPECT_EQ(settimedifference(-3600), 0);
  EXPECT_EQ(static_cast<int32_t>(host_eth_time_diff()), -3600);
}
