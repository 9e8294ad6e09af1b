// The file wrappers against a file system that fails or takes writes in pieces (through
// the host's I/O seam), and the USB mount check through the host's mount table.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_shell.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"

namespace {

int g_calls;       // read or write calls the file system saw
int g_failFirst;   // that many calls fail first
ssize_t g_failWith;
size_t g_piece;    // a write takes at most this many bytes

// The counter goes up on failures too, so g_calls gives the total number of tries. It is compared
// with g_failFirst, so a test that wants new failures has to set it back to 0 first.
ssize_t flaky_read(int fd, void* b, size_t len) {
  if (g_calls++ < g_failFirst) {
    errno = EIO;
    return -1;
  }
  return read(fd, b, len);
}

// A failing call returns g_failWith, which lets a test see whether the wrapper passes on the file
// system's own code or a fixed -1.
ssize_t piecewise_write(int fd, const void* b, size_t len) {
  if (g_calls++ < g_failFirst) {
    errno = EIO;
    return g_failWith;
  }
  return write(fd, b, len < g_piece ? len : g_piece);
}

const host_io_ops kFlaky{flaky_read, piecewise_write, nullptr};

class VmFile : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    g_calls = 0;
    g_failFirst = 0;
    g_failWith = -1;
    // SIZE_MAX puts no limit on a write, so a test that does not set g_piece gets ordinary whole
    // writes.
    g_piece = SIZE_MAX;
    host_set_io(&kFlaky);
  }
  void TearDown() override { host_set_io(nullptr); }
  // The wrappers looked at alone: the files they make here are the tests' own, in place.
  host_safe_writer alone_{"the wrappers looked at alone"};
};

// The structure starts zeroed, so a failed stat gives inode 0, which does not pass for an existing
// file's number.
ino_t inode(const char* path) {
  struct stat st {};
  host_stat(path, &st);
  return st.st_ino;
}

}  // namespace

TEST_F(VmFile, CreateReplacesAnExistingFileAndTruncateKeepsIt) {
  test_write(stored::usr(21, 17), "old message");
  int fd = VmFileOpen(stored::usr(21, 17), O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  VmFileClose(fd);
  // O_CREAT without O_TRUNC still leaves no old content, unlike plain open(), which would keep
  // "old message".
  EXPECT_EQ(test_read(stored::usr(21, 17)), "");
  struct stat st {};
  host_stat(stored::usr(21, 17), &st);
  EXPECT_EQ(st.st_mode & 0777, 0777u);

  test_write(stored::usr(21, 18), "other");
  const ino_t kept = inode(stored::usr(21, 18));
  {
    host_safe_writer harness("the wrapper's truncation in place, looked at on purpose");
    fd = VmFileOpen(stored::usr(21, 18), O_RDWR | O_CREAT | O_TRUNC);
  }
  ASSERT_GE(fd, 0);
  VmFileClose(fd);
  EXPECT_EQ(test_read(stored::usr(21, 18)), "");
  // The same inode shows that O_TRUNC empties the file where it stands instead of putting a new
  // one in its place.
  EXPECT_EQ(inode(stored::usr(21, 18)), kept);

  EXPECT_EQ(VmFileOpen(nullptr, O_RDONLY), -1);
  EXPECT_LT(VmFileOpen(stored::file(21, "missing.usr"), O_RDONLY), 0);  // the existence test
  {
    host_safe_writer harness("the wrapper's rename, looked at alone");
    EXPECT_EQ(VmFileRename(stored::usr(21, 18), stored::usr(21, 19)), 0);
  }
  EXPECT_EQ(VmFileRemove(stored::usr(21, 19)), 0);
  EXPECT_NE(VmFileRemove(stored::usr(21, 19)), 0);
}

TEST_F(VmFile, ReadsAreRetriedWhileTheyFail) {
  test_write(stored::file(1, "f"), "data");
  int fd = VmFileOpen(stored::file(1, "f"), O_RDONLY);
  ASSERT_GE(fd, 0);
  char b[16] = {};
  g_failFirst = 50;  // the 51st call succeeds
  // A short read is a success: 4 of the 16 bytes asked for come back without another try. Just
  // failures are repeated, 50 times at most after the first call.
  EXPECT_EQ(VmFileRead(fd, sizeof b, b), 4);
  EXPECT_STREQ(b, "data");
  g_calls = 0;
  g_failFirst = 0;
  EXPECT_EQ(VmFileRead(fd, sizeof b, b), 0);  // end of file at once
  // Zero bytes at the end of the file is an answer and not a failure, so it costs a single call.
  EXPECT_EQ(g_calls, 1);
  g_calls = 0;
  g_failFirst = 1000;
  EXPECT_EQ(VmFileRead(fd, sizeof b, b), -1);
  EXPECT_EQ(g_calls, 51);
  VmFileClose(fd);
}

TEST_F(VmFile, TheUsbReaderWaits100MsBetweenTries) {
  static uint64_t now = 1'700'000'000'000'000ull, slept;
  // The wait moves the clock on without sleeping, so more than ten seconds of retries pass at
  // once.
  static const host_clock_ops clock{[] { return now; }, [](uint64_t us) {
                                      now += us;
                                      slept += us;
                                    }};
  host_set_clock(&clock);
  test_write("/mnt/usb/f.wav", "wave");
  int fd = VmFileOpen("/mnt/usb/f.wav", O_RDONLY);
  char b[8] = {};
  g_failFirst = 3;
  EXPECT_EQ(VmUmsFileRead(fd, sizeof b, b), 4);
  EXPECT_EQ(slept, 300000u);
  g_calls = 0;
  slept = 0;
  g_failFirst = 1000;
  EXPECT_EQ(VmUmsFileRead(fd, sizeof b, b), -1);
  EXPECT_EQ(g_calls, 101);
  // The wait follows each failed call, the last one included: 101 calls and 101 waits of 100 ms.
  EXPECT_EQ(slept, 101 * 100000u);
  VmFileClose(fd);
  host_set_clock(nullptr);
}

TEST_F(VmFile, WritesGoOnInPiecesForAtMost51Calls) {
  const std::vector<char> block(16000, 'v');
  struct Case {
    const char* name;
    size_t piece;
    int fail_first;
    ssize_t fail_with;
    int result, calls;
  } cases[] = {
      {"whole", SIZE_MAX, 0, -1, 16000, 1},
      {"1000 bytes a call", 1000, 0, -1, 16000, 16},
      {"one byte a call", 1, 0, -1, -1, 51},  // incomplete, though nothing failed
      {"fails, then takes it", SIZE_MAX, 10, -1, 16000, 11},
      {"always fails", SIZE_MAX, 1000, -1, -1, 51},
      {"fails with a code", SIZE_MAX, 1000, -5, -5, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = VmFileOpen(stored::file(21, "w.usr"), O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    // The counters are set after the file is opened, so the count covers the write alone.
    g_calls = 0;
    g_piece = c.piece;
    g_failFirst = c.fail_first;
    g_failWith = c.fail_with;
    EXPECT_EQ(VmFileWrite(fd, static_cast<unsigned>(block.size()), block.data()), c.result);
    EXPECT_EQ(g_calls, c.calls);
    VmFileClose(fd);
    if (c.result > 0) {
      EXPECT_EQ(test_read(stored::file(21, "w.usr")), std::string(block.begin(), block.end()));
    }
  }
}

TEST_F(VmFile, TheLoadIndicatorDarkensLedsAroundAWrite) {
  int fd = VmFileOpen(stored::file(21, "w.usr"), O_RDWR | O_CREAT);
  // The bits are cleared first and the indicator is switched on for this one write, so the value
  // checked below comes from it alone.
  led_bits = 0;
  g_led_function = 1;
  EXPECT_EQ(VmFileWrite(fd, 3, "abc"), 3);
  g_led_function = 0;
  EXPECT_EQ(led_bits.load(), 0x01u);  // 0x5B set, then 0x5A cleared
  VmFileClose(fd);
}

TEST_F(VmFile, TwoThreadsWritingOneRecordEachPutTheirsWhole) {
  host_set_io(nullptr);  // the counting file system is one thread's
  const char* path = stored::file(21, "rec");
  // Different letters and different lengths make a mix visible: a short text over a long one, or a
  // file cut midway, equals neither.
  const std::string texts[] = {std::string(3000, 'a'), std::string(5000, 'b')};
  std::atomic<int> failed{0}, torn{0};
  std::atomic<bool> done{false};
  const auto writer = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i)
      if (VmFilePutWhole(path, text.data(), static_cast<unsigned>(text.size())) != 0) ++failed;
  };
  std::thread reader([&] {
    while (!done) {
      const std::string seen = test_read(path);
      // An empty result is not counted as torn, because the reader may look before the first
      // record has been put in place.
      if (!seen.empty() && seen != texts[0] && seen != texts[1]) ++torn;
    }
  });
  std::thread one(writer, texts[0]), two(writer, texts[1]);
  one.join();
  two.join();
  // The reader runs until both writers have finished, and it is joined before torn is checked, so
  // its last look is counted.
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  const std::string last = test_read(path);
  EXPECT_TRUE(last == texts[0] || last == texts[1]);
  // No unfinished file may be left behind, even after 400 writes that competed for one name.
  for (const auto& e : std::filesystem::directory_iterator(test_path(stored::dir(21))))
    EXPECT_FALSE(e.path().filename().string().ends_with(VM_UNFINISHED_SUFFIX)) << e.path();
}

TEST(UsbMount, AStickShowsInTheMountTable) {
  test_root();
  EXPECT_EQ(check_usb_mount(), 0);
  test_write("/host/usb.inserted", "");
  ASSERT_EQ(host_system("mount -t vfat /dev/sda1 /mnt/usb"), 0);
  EXPECT_EQ(check_usb_mount(), 1);
  struct stat st {};
  EXPECT_NE(host_stat("/tmp/mount.tbl", &st), 0);  // the temporary table is removed

  // The sense is the opposite of check_usb_mount: 1 while /proc/scsi/usb-storage is missing and 0
  // once it exists.
  EXPECT_EQ(check_usb_storage(), 1);
  host_mkdir("/proc/scsi", 0775);
  test_write("/proc/scsi/usb-storage", "");
  EXPECT_EQ(check_usb_storage(), 0);
}
