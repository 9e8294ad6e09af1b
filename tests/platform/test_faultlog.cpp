// The kernel's fault log and the symbol map, as the console and the web pages read them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/faultlog.h"
#include "tests/support/test_root.h"

namespace {

// The dump's start and end lines begin with a carriage return, and the PC line stands ahead of the
// dump, so cutting the dump out must leave the lines on both sides of it intact.
const std::string kRecord0 =
    "=== Fault Time : 2020-01-30 17:21:09\n"
    "Unable to handle kernel paging request at virtual address 00000004\n"
    "PC is at c0123456\n"
    "\rSP-dump Start:\n"
    "c7d1fe00: 00000000 c0123456 00000001\n"
    "\rSP-dump End:\n"
    "LR is at c0111111\n";
// A bare marker line is a whole record of 37 bytes. It has no PC line, which gives the PC query a
// record that exists but cannot answer.
const std::string kRecord1 = "=== Fault Time : 2020-01-31 08:00:00\n";
const std::string kRecord2 =
    "=== Fault Time : 2020-02-01 09:00:00\n"
    "PC is at bf000010\n"
    "PC is at bf000020\n";
const std::string kLog = "console text before the first fault\n" + kRecord0 + kRecord1 + kRecord2;

// The buffer is filled with '#' so that the strlen check fails if getfaultlog leaves out the
// terminator or returns a length other than the text's. A negative code comes back as text such as
// "<-3>", which cannot be mistaken for a record.
std::string record(int n, int count, bool dump, size_t size = 4096) {
  std::string buf(size, '#');
  int rc = getfaultlog(n, count, buf.data(), dump, size);
  if (rc < 0) return "<" + std::to_string(rc) + ">";
  EXPECT_EQ(static_cast<size_t>(rc), strlen(buf.c_str()));
  return buf.c_str();
}

// Both ends are included, so numbered(0, 19) makes 20 records. The modulo keeps each PC at eight
// digits once the record number passes 9.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "=== Fault Time : record " + std::to_string(i) + "\nPC is at 0000000" + std::to_string(i % 10) + "\n";
  return s;
}

}  // namespace

TEST(FaultLog, RecordsAreCountedReadAndMeasured) {
  test_root();
  test_write("/fault_log.txt", kLog);
  char pc[16];
  EXPECT_EQ(getfaultlog(-1, 0, nullptr, 0, 0), 3);
  // The size query adds 80 bytes to the length of record 0, which is also the longest record in
  // this log.
  EXPECT_EQ(getfaultlog(-2, 0, nullptr, 0, 0), static_cast<int>(kRecord0.size()) + 80);
  EXPECT_EQ(getfaultlog(-4, 0, pc, 0, sizeof pc), 8);
  EXPECT_STREQ(pc, "c0123456");
  EXPECT_EQ(getfaultlog(-4, 2, pc, 0, sizeof pc), 8);
  EXPECT_STREQ(pc, "bf000020");  // the record's last PC line
  // The codes tell the cases apart: record 1 exists but has no PC line, record 3 is past the end,
  // and a negative record number or an unknown query gives -ENOENT.
  EXPECT_EQ(getfaultlog(-4, 1, pc, 0, sizeof pc), -EINTR);
  EXPECT_EQ(getfaultlog(-4, 3, pc, 0, sizeof pc), -ESRCH);
  EXPECT_EQ(getfaultlog(-4, -1, pc, 0, sizeof pc), -ENOENT);
  EXPECT_EQ(getfaultlog(5, 0, pc, 0, sizeof pc), -ENOENT);
  EXPECT_EQ(getfaultlog(-7, 1, pc, 0, sizeof pc), -ENOENT);

  const std::string without_dump =
      "=== Fault Time : 2020-01-30 17:21:09\n"
      "Unable to handle kernel paging request at virtual address 00000004\n"
      "PC is at c0123456\n"
      "LR is at c0111111\n";
  EXPECT_EQ(record(0, 1, false), without_dump);
  EXPECT_EQ(record(0, 1, true), kRecord0);
  EXPECT_EQ(record(1, 1, true), kRecord1);
  EXPECT_EQ(record(0, 2, true), kRecord0 + kRecord1);
  EXPECT_EQ(record(1, -1, true), kRecord1 + kRecord2);  // to the end
  EXPECT_EQ(record(3, 1, true), "<" + std::to_string(-ESRCH) + ">");

  // A small buffer gets the record cut, never more.
  std::string small(40, '#');
  EXPECT_EQ(getfaultlog(0, 1, small.data(), 1, 20), 19);
  // The size argument counts the terminator: 20 leaves room for 19 characters and a NUL. The
  // comparison covers that NUL too, and the '#' at index 20 shows that nothing was written beyond
  // the limit.
  EXPECT_EQ(small.substr(0, 20), kRecord0.substr(0, 19) + '\0');
  EXPECT_EQ(small[20], '#');
  EXPECT_EQ(getfaultlog(-4, 0, small.data(), 0, 4), 3);
  EXPECT_STREQ(small.c_str(), "c01");
}

TEST(FaultLog, ALogStartingWithARecordAndOneOfOnlyAMarker) {
  test_root();
  test_write("/fault_log.txt", kRecord2);
  EXPECT_EQ(record(0, 1, false), kRecord2);
  test_write("/fault_log.txt", kRecord1);
  EXPECT_EQ(getfaultlog(-1, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(getfaultlog(-2, 0, nullptr, 0, 0), static_cast<int>(kRecord1.size()) + 80);
  test_write("/fault_log.txt", "no faults here\n");
  // With no marker in the file the size query gives plain 0, without the extra 80.
  EXPECT_EQ(getfaultlog(-2, 0, nullptr, 0, 0), 0);
  // A dump that never ends is left out up to the next record.
  test_write("/fault_log.txt", kRecord1 + "SP-dump Start:\nffff\n" + kRecord2);
  EXPECT_EQ(record(0, 2, false), kRecord1 + kRecord2);
}

TEST(FaultLog, ClearDeletesTheLog) {
  test_root();
  test_write("/fault_log.txt", kLog);
  // Clearing returns -1 even when the log was deleted, so the result cannot be used to tell
  // success from failure.
  EXPECT_EQ(getfaultlog(-3, 0, nullptr, 0, 0), -1);
  EXPECT_EQ(test_read("/fault_log.txt"), "");
  EXPECT_EQ(getfaultlog(-1, 0, nullptr, 0, 0), -1);  // no log to open
}

TEST(FaultLog, TrimmingKeepsTheNewestRecords) {
  test_root();
  EXPECT_EQ(resizefaultlog(20), -ENOENT);  // missing
  test_write("/fault_log.txt", "");
  EXPECT_EQ(resizefaultlog(20), -ENOENT);  // empty
  EXPECT_EQ(resizefaultlog(0), -1);

  const std::string twenty = numbered(0, 19);
  test_write("/fault_log.txt", twenty);
  // At exactly the limit the return value is the record count and the file stays as it was. One
  // record more and the log is rewritten, with 0 returned.
  EXPECT_EQ(resizefaultlog(20), 20);
  EXPECT_EQ(test_read("/fault_log.txt"), twenty);

  test_write("/fault_log.txt", "text before\n" + numbered(0, 24));
  EXPECT_EQ(resizefaultlog(20), 0);
  // 25 records less the 20 kept drops records 0 to 4, and the text before the first marker goes
  // with them.
  EXPECT_EQ(test_read("/fault_log.txt"), numbered(5, 24));
  EXPECT_EQ(test_read("/_fault_log.txt"), "");
}

TEST(SymbolMap, AnAddressFindsTheSymbolThatHoldsIt) {
  test_root();
  const std::string map =
      "c0008000 T _start\n"
      "c0008100 t helper\n"
      "c0009000 T main\n"
      "c000a000 A _end\n"
      "\n";
  char out[64];
  EXPECT_EQ(getsymbol("c0008000", out, sizeof out), -1);  // no map yet
  test_write("/etc/_app.map", map);
  struct Case {
    const char* addr;
    int rc;
    const char* line;
  } cases[] = {
      {"c0008000", 17, "c0008000 T _start"}, {"c0008150", 17, "c0008100 t helper"},
      {" c0009004", 15, "c0009000 T main"}, {"c000a000", 15, "c000a000 A _end"},
      {"c0007fff", -EINTR, ""},              {"c000a001", -ESRCH, ""},
      {"0xc0009004", -EINTR, ""},  // "0x" counts in the 8 characters: 0xc00090
      {"zzz", -EINTR, ""},
  };
  for (const Case& c : cases) {
    out[0] = '\0';
    EXPECT_EQ(getsymbol(c.addr, out, sizeof out), c.rc) << c.addr;
    if (c.rc > 0) {
      EXPECT_STREQ(out, c.line) << c.addr;
    }
  }
  EXPECT_EQ(getsymbol("c0008150", out, 7), 6);
  EXPECT_STREQ(out, "c00081");

  test_write("/etc/_app.map", "c0008000 T _start\nc0009000 T main\n");
  // Without the closing _end and blank lines the lookup fails, even for an address that the map
  // lists.
  EXPECT_EQ(getsymbol("c0008000", out, sizeof out), -ENOENT);
}
