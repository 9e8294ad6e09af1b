// USB backup in-process: the stick behind the host's flag file, the messages of a few
// numbers on the user partitions, and the thread run to its event. The names and contents
// of the WAV files, a stick's absence, a full stick at every write in turn, a second
// command during a backup, a message that grows while it is copied, and the names proved
// legal by a FAT image made with dosfstools and filled with mtools.
#include "tests/delivery/usb_fixture.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>

#include "console/mtprint.h"
#include "delivery/delivery.h"
#include "tests/support/stored.h"

namespace {

using namespace exportfx;

std::string last_line_with(const std::string& text, const std::string& what) {
  const size_t at = text.rfind(what);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at);
  return text.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1) + what.size());
}

bool in_mount_table() { return test_read("/proc/mounts").find("/mnt/usb") != std::string::npos; }

// One backup of a handful of numbers, with gaps, across the partitions: each message
// lands in its callee's folder under the date, time and caller, '*' written 'x' and '#'
// kept; a preamble comes first and is counted in the header.
TEST_F(Export, EveryStoredMessageBecomesAWavNamedByCalleeDateAndCaller) {
  struct Case {
    const char* what;
    u16 num;
    int part;
    Msg m;
    size_t voice, pre;  // voice bytes; preamble bytes (0: none)
    const char* name;   // on the stick; null: not copied
  } cases[] = {
      {"the example", 3, 21, {bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}, 1500, 0,
       "201/20210305_140709_305.wav"},
      {"with a preamble", 4, 21, {bcd("202"), bcd("306"), 31, 12, 99, 23, 59, 58}, 700, 1100,
       "202/19991231_235958_306.wav"},
      {"a star and a hash", 7, 22, {bcd("2*1"), bcd("#5"), 1, 1, 0, 0, 0, 0}, 512, 0,
       "2x1/20000101_000000_#5.wav"},
      {"an outside caller", 9, 22, {bcd("203"), 0xFFFFFFFF, 28, 2, 24, 8, 30, 1}, 1, 0,
       "203/20240228_083001_.wav"},
      {"only a header", 12, 21, {bcd("204"), bcd("1"), 2, 2, 22, 2, 2, 2}, 0, 0, "204/20220202_020202_1.wav"},
      {"an absent partition", 13, 31, {bcd("205"), bcd("1"), 2, 2, 22, 2, 2, 2}, 100, 0, nullptr},
      {"the last number", 40, 21, {bcd("206"), bcd("2"), 2, 2, 22, 2, 2, 2}, 10, 0,
       "206/20220202_020202_2.wav"},
      {"past the last number", 41, 21, {bcd("207"), bcd("2"), 2, 2, 22, 2, 2, 2}, 10, 0, nullptr},
  };
  for (const Case& c : cases) {
    const std::string pre = stored::pre(c.part, c.num);
    test_write(stored::usr(c.part, c.num), header_of(c.m, c.pre ? pre : "empty") + voice(c.voice, c.num));
    if (c.pre) test_write(pre, voice(c.pre, 100 + c.num));
  }
  insert_stick();
  console_output();
  const auto events = backup();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].back(), 0);

  const auto files = stick();
  size_t copied = 0;
  for (const Case& c : cases) {
    if (c.name == nullptr) continue;
    ++copied;
    ASSERT_TRUE(files.count(c.name)) << c.what << ": " << c.name;
    const std::string& wav = files.at(c.name);
    const std::string want = voice(c.pre, 100 + c.num).substr(0, c.pre) + voice(c.voice, c.num);
    expect_wav(wav, static_cast<u32>(want.size()), 7, c.what);
    EXPECT_TRUE(wav.substr(58) == want) << c.what;
  }
  EXPECT_EQ(files.size(), copied);
  const std::string out = console_output();
  EXPECT_NE(out.find(std::to_string(copied) + " files were copyed to USB memory"), std::string::npos) << out;
  EXPECT_NE(out.find("4.usr message has 4.pre wave size(708).... !!"), std::string::npos);  // 700 + 1100
  // Unmounted at the end: the board's own folder again, the stick keeps the files.
  EXPECT_FALSE(in_mount_table());
  struct stat st {};
  EXPECT_NE(host_stat("/mnt/usb/201", &st), 0);
}

TEST_F(Export, TheBoardsLawPicksTheFormatTag) {
  g_nation = 0x0049;  // A-law
  test_write(stored::usr(21, 1), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}) + voice(300, 1));
  insert_stick();
  backup();
  const auto files = stick();
  ASSERT_EQ(files.size(), 1u);
  expect_wav(files.begin()->second, 300, 6, "A-law");
}

TEST_F(Export, WithoutAStickTheBackupReportsOneAndWritesNothing) {
  test_write(stored::usr(21, 1), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}) + voice(300, 1));
  console_output();
  const auto events = backup();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].back(), 1);
  EXPECT_TRUE(stick().empty());
  EXPECT_TRUE(test_read("/mnt/usb/201/20210305_140709_305.wav").empty());  // nor into the board's folder
  EXPECT_NE(console_output().find("USB mount fail :: insert USB memory"), std::string::npos);
}

// A stick that fills up at the Nth write, for every N until a backup completes: the backup
// stops there and still ends as a backup does (unmounted, event 0x30 with 0), and every
// file it counted is whole.
TEST_F(Export, AFullStickStopsTheBackupAtAnyWriteWithWholeFilesCounted) {
  const std::string v1 = voice(1100, 1), v2 = voice(600, 2), p2 = voice(300, 3);
  test_write(stored::usr(21, 1), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}) + v1);
  test_write(stored::usr(21, 2), header_of({bcd("202"), bcd("306"), 5, 3, 21, 14, 7, 9}, stored::pre(21, 2)) + v2);
  test_write(stored::pre(21, 2), p2);
  const std::map<std::string, std::string> whole = {{"201/20210305_140709_305.wav", v1},
                                                    {"202/20210305_140709_306.wav", p2 + v2}};
  insert_stick();
  static std::atomic<int> writes, fail_at;
  static constexpr host_io_ops full{nullptr,
                                    [](int fd, const void* b, size_t n) -> ssize_t {
                                      if (++writes >= fail_at) {
                                        errno = ENOSPC;
                                        return -1;
                                      }
                                      return write(fd, b, n);
                                    },
                                    nullptr};
  bool completed = false;
  for (int n = 1; n < 40 && !completed; ++n) {
    std::filesystem::remove_all(test_path("/host/usbstick"));
    writes = 0;
    fail_at = n;
    host_set_io(&full);
    console_output();
    const auto events = backup();
    host_set_io(nullptr);
    ASSERT_EQ(events.size(), 1u) << "N=" << n;
    EXPECT_EQ(events[0].back(), 0) << "N=" << n;
    EXPECT_FALSE(in_mount_table()) << "N=" << n;
    const std::string out = console_output();
    const std::string line = last_line_with(out, " files were copyed to USB memory");
    ASSERT_FALSE(line.empty()) << "N=" << n;
    const int counted = std::stoi(line);
    int whole_files = 0;
    for (const auto& [name, content] : stick()) {
      const auto w = whole.find(name);
      ASSERT_NE(w, whole.end()) << name;
      if (content.size() == 58 + w->second.size() && content.substr(58) == w->second) ++whole_files;
    }
    EXPECT_EQ(counted, whole_files) << "N=" << n << "\n" << out;
    completed = counted == 2;
  }
  EXPECT_TRUE(completed);
}

// A read that waits for the test: the backup is held in the middle of a copy.
std::atomic<int> g_hold{0};  // 1 the next read waits, 2 one is waiting, 0 released
ssize_t held_read(int fd, void* b, size_t n) {
  int one = 1;
  if (g_hold.compare_exchange_strong(one, 2))
    while (g_hold == 2) usleep(1000);
  return read(fd, b, n);
}

TEST_F(Export, ASecondCommandDuringABackupIsRefusedAndOneEventGoes) {
  test_write(stored::usr(21, 1), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}) + voice(3000, 1));
  insert_stick();
  static constexpr host_io_ops hold{held_read, nullptr, nullptr};
  g_hold = 1;
  host_set_io(&hold);
  console_output();
  ASSERT_EQ(sorn_usb_backup(), 1);
  for (int k = 0; k < 2000 && g_hold != 2; ++k) usleep(1000);
  ASSERT_EQ(g_hold, 2);
  EXPECT_EQ(sorn_usb_backup(), 0);
  command(0x30, {});  // from the Kebo too
  g_hold = 0;
  EXPECT_EQ(wait_backup().size(), 1u);
  EXPECT_NE(console_output().find("USB backup is already running"), std::string::npos);
  EXPECT_EQ(stick().size(), 1u);
}

// A message still being recorded grows during its copy: the WAV holds the bytes its header
// announces, no more.
TEST_F(Export, AMessageBeingRecordedIsCopiedAtTheLengthItsHeaderAnnounces) {
  const std::string v = voice(2000, 5);
  test_write(stored::usr(21, 6), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}) + v);
  snprintf(vsf_chan[2].fname, sizeof vsf_chan[2].fname, "%s", stored::usr(21, 6).c_str());
  static int grow_fd;
  grow_fd = open(test_path(stored::usr(21, 6)).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(grow_fd, 0);
  static std::atomic<int> reads;
  reads = 0;
  static constexpr host_io_ops growing{[](int fd, void* b, size_t n) -> ssize_t {
                                         // After the header: the recorder appends a block.
                                         if (++reads == 2) {
                                           const std::string more(1600, 'x');
                                           if (write(grow_fd, more.data(), more.size()) != 1600) return -1;
                                         }
                                         return read(fd, b, n);
                                       },
                                       nullptr, nullptr};
  host_set_io(&growing);
  insert_stick();
  console_output();
  backup();
  host_set_io(nullptr);
  close(grow_fd);
  const auto files = stick();
  ASSERT_EQ(files.size(), 1u);
  expect_wav(files.begin()->second, 2000, 7, "growing");
  EXPECT_TRUE(files.begin()->second.substr(58) == v);
  EXPECT_NE(console_output().find("notice!!! " + stored::usr(21, 6) + " is now being recorded"), std::string::npos);
}

// An enciphered message and its preamble are copied as plain audio, under the names of
// the deciphered header.
TEST_F(Export, AnEncipheredMessageAndPreambleAreCopiedPlain) {
  const std::string v = voice(5000, 8), p = voice(3300, 9);
  test_write(stored::usr(21, 8), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}, stored::pre(21, 8)) + v);
  test_write(stored::pre(21, 8), p);
  ASSERT_TRUE(encipher_store());
  ASSERT_EQ(stored::header_in(test_read(stored::usr(21, 8))).crypt, 1);
  ASSERT_NE(test_read(stored::pre(21, 8)), p);
  insert_stick();
  backup();
  const auto files = stick();
  ASSERT_EQ(files.count("201/20210305_140709_305.wav"), 1u);
  const std::string& wav = files.at("201/20210305_140709_305.wav");
  expect_wav(wav, static_cast<u32>(p.size() + v.size()), 7, "enciphered");
  EXPECT_TRUE(wav.substr(58) == p + v);
}

// The stick's tree goes into a FAT file system unchanged: every name is legal there.
TEST_F(Export, TheSticksNamesAreLegalOnFat) {
  const Msg ms[] = {{bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9},
                    {bcd("2*1"), bcd("#5"), 1, 1, 0, 0, 0, 0},
                    {bcd("#9"), bcd("**"), 1, 1, 95, 0, 0, 0},
                    {bcd("203"), 0, 28, 2, 24, 8, 30, 1}};
  u16 n = 1;
  for (const Msg& m : ms) test_write(stored::usr(21, n++), header_of(m) + voice(100, 1));
  insert_stick();
  backup();
  std::set<std::string> want;
  for (const auto& [name, content] : stick()) {
    want.insert("::/" + name);
    want.insert("::/" + name.substr(0, name.find('/')) + "/");
  }
  ASSERT_EQ(want.size(), 8u);
  const std::string img = test_path("/host/stick.img");
  std::remove(img.c_str());
  const std::string stick_dir = test_path("/host/usbstick");
  const std::string cmd = "mkfs.vfat -C '" + img + "' 1024 >/dev/null && cd '" + stick_dir + "' && mcopy -s -i '" +
                          img + "' * ::/ </dev/null && mdir -/ -b -i '" + img + "' ::/";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> got;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) got.insert(s);
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  EXPECT_EQ(got, want);
}

}  // namespace
