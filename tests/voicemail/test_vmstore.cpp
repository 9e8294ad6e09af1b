// The store's contract, stated literally: the partitions and which of them each reading
// visits, the name of every kind of file, finding and opening (a message at its voice
// with its header deciphered), creating on the partition with the most room, removing,
// and the free-space figures. Every other test names these files through the store.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "tests/support/test_root.h"
#include "voicemail/vmstore.h"
#include "voicemail/vsf.h"

namespace {

// Device paths go through test_path, so the check looks at the same tree that test_write fills.
bool exists(const char* p) { return std::filesystem::exists(test_path(p)); }

// Builds the 132 header bytes straight from the struct. Whatever is not set here stays zero, so a
// test that compares a whole header knows every byte of it.
std::string header_bytes(const char* memo, u8 crypt = 0, u32 seed = 0) {
  vm_message_header h{};
  memcpy(h.callee_str, "201", 3);
  // At most one byte less than the field is copied, so the zeroed last byte always ends the memo.
  memcpy(h.preamble_memo, memo, strnlen(memo, sizeof h.preamble_memo - 1));
  h.crypt = crypt;
  h.crypt_seed1 = seed;
  h.rec_day = 7;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Each test begins with board type 1, both partition flags set, empty folders and the same
// free-space table. Tests change the flags and the table freely, because SetUp sets them again for
// the next one.
class Store : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    g_oboard_type = 1;
    nand22_exist = 1;
    nand31_exist = 1;
    // The folders are emptied as well as made: a message left by an earlier test would be found
    // first, or counted among the copies removed.
    for (const char* d : {"/mnt/nand1/stg", "/mnt/nand21", "/mnt/nand22", "/mnt/nand31", "/mnt/nand32"}) {
      std::filesystem::remove_all(test_path(d));
      std::filesystem::create_directories(test_path(d));
    }
    // Each line holds the mount point, the free KB and the total KB. 22 and 31 tie at 300000 free,
    // which makes the choice for a new file a test of the tie rule.
    test_write("/host/diskfree",
               "/mnt/nand1 50000 60000\n/mnt/nand21 200000 1000000\n/mnt/nand22 300000 1000000\n"
               "/mnt/nand31 300000 2000000\n/mnt/nand32 100000 1000000\n");
  }
};

}  // namespace

// PRESENT follows both flags, with 31 and 32 sharing one. PLAY asks the flag for 31 but visits 32
// regardless. WEB reaches the 3x pair only when 22 is there too, so flags 0 and 1 leave it with 21
// alone. ALL ignores the flags.
TEST_F(Store, EachReadingVisitsItsPartitions) {
  struct Case {
    u8 n22, n31;
    VsfScan scan;
    std::vector<int> ids;
  } cases[] = {
      {0, 0, VSF_SCAN_PRESENT, {21}},         {1, 0, VSF_SCAN_PRESENT, {21, 22}},
      {0, 1, VSF_SCAN_PRESENT, {21, 31, 32}}, {1, 1, VSF_SCAN_PRESENT, {21, 22, 31, 32}},
      {0, 0, VSF_SCAN_PLAY, {21, 32}},        {1, 0, VSF_SCAN_PLAY, {21, 22, 32}},
      {0, 1, VSF_SCAN_PLAY, {21, 31, 32}},    {0, 1, VSF_SCAN_WEB, {21}},
      {1, 1, VSF_SCAN_WEB, {21, 22, 31, 32}}, {1, 0, VSF_SCAN_WEB, {21, 22}},
      {0, 0, VSF_SCAN_ALL, {21, 22, 31, 32}},
  };
  for (const Case& c : cases) {
    nand22_exist = c.n22;
    nand31_exist = c.n31;
    int ids[VSF_USER_PARTS] = {};
    const int n = vsf_scan_ids(c.scan, ids);
    // Comparing vectors checks the order as well as the members; the order decides which copy a
    // search returns.
    EXPECT_EQ(std::vector<int>(ids, ids + n), c.ids) << int(c.n22) << int(c.n31) << " scan " << int(c.scan);
  }
  for (const auto& [id, dir] : std::vector<std::pair<int, const char*>>{
           {1, "/mnt/nand1/stg"}, {21, "/mnt/nand21"}, {22, "/mnt/nand22"}, {31, "/mnt/nand31"}, {32, "/mnt/nand32"}})
    EXPECT_STREQ(vsf_nand_dir(id), dir);
  // 2 is not a partition number here; the old folder /mnt/nand2 is reached by index 1 of
  // vsf_old_dir instead.
  EXPECT_EQ(vsf_nand_dir(0), nullptr);
  EXPECT_EQ(vsf_nand_dir(2), nullptr);
  EXPECT_STREQ(vsf_old_dir(0), "/mnt/nand1/msg");
  EXPECT_STREQ(vsf_old_dir(1), "/mnt/nand2");
}

// The set lands in a different place for each kind: before the number for type 0 (2_14.sys), as a
// folder for type 17 (4/999.ppt), and after the extension for type 6, where 0 and 1 both give
// plain .ug. A user message on partition 0 or 1 and the unlisted type 2 are refused.
TEST_F(Store, EveryKindHasItsName) {
  struct Case {
    u8 type;
    int part;
    u8 ncode;
    u16 num;
    bool pre;
    const char* name;
  } cases[] = {
      {0, 0, 2, 14, false, "/mnt/nand1/stg/2_14.sys"}, {1, 21, 0, 5, false, "/mnt/nand21/5.usr"},
      {1, 32, 0, 5, true, "/mnt/nand32/5.pre"},        {6, 22, 0, 8, false, "/mnt/nand22/8.ug"},
      {6, 22, 1, 8, false, "/mnt/nand22/8.ug"},        {6, 31, 3, 8, false, "/mnt/nand31/8.ug3"},
      {6, 31, 9, 8, false, "/mnt/nand31/8.ug9"},       {7, 21, 0, 2400, false, "/mnt/nand21/2400.cdn"},
      {17, 0, 4, 999, false, "/mnt/nand1/msg/4/999.ppt"},
      {1, 0, 0, 5, false, nullptr},                    {1, 1, 0, 5, false, nullptr},
      {2, 21, 0, 5, false, nullptr},
  };
  for (const Case& c : cases) {
    char out[40] = {};
    const int rc = vsf_file_name(out, sizeof out, c.type, c.part, c.ncode, c.num, c.pre);
    if (c.name == nullptr) {
      EXPECT_EQ(rc, -1) << int(c.type) << " " << c.part;
    } else {
      EXPECT_EQ(rc, 0) << c.name;
      EXPECT_STREQ(out, c.name);
    }
  }
  // "/mnt/nand21/5.usr" needs 18 bytes with its terminator. A name that does not fit is an error,
  // never a shortened path that could point at another file.
  char tiny[8];
  EXPECT_EQ(vsf_file_name(tiny, sizeof tiny, 1, 21, 0, 5), -1);

  char p[64];
  ASSERT_EQ(vsf_stem_path(p, sizeof p, VSF_SYS, NAND_SYS, "012", 2), 0);  // a number's text as it stands
  EXPECT_STREQ(p, "/mnt/nand1/stg/2_012.sys");
  ASSERT_EQ(vsf_stem_path(p, sizeof p, VSF_PPT, NAND_NONE, "0007", 3), 0);
  EXPECT_STREQ(p, "/mnt/nand1/msg/3/0007.ppt");
  ASSERT_EQ(vsf_base_name(p, sizeof p, VSF_UG, 37, 2), 0);
  EXPECT_STREQ(p, "37.ug2");
  ASSERT_EQ(vsf_part_file(p, sizeof p, 22, "vm_usr.dec"), 0);
  EXPECT_STREQ(p, "/mnt/nand22/vm_usr.dec");
  ASSERT_EQ(vsf_sg_set_file(p, sizeof p, 4, "codec.info"), 0);
  EXPECT_STREQ(p, "/mnt/nand1/stg/4_codec.info");
  // The length 4 takes "3_12" from "3_12.wav"; the old extension is dropped and .sys put in its
  // place.
  ASSERT_EQ(vsf_sg_stem_path(p, sizeof p, "3_12.wav", 4), 0);
  EXPECT_STREQ(p, "/mnt/nand1/stg/3_12.sys");
  ASSERT_EQ(vsf_ppt_file(p, sizeof p, 6, "prompt.ver"), 0);
  EXPECT_STREQ(p, "/mnt/nand1/msg/6/prompt.ver");
  ASSERT_EQ(vsf_ppt_factory_dir(p, sizeof p, 1), 0);
  EXPECT_STREQ(p, "/mnt/nand1/ppt/1");
  ASSERT_EQ(vsf_old_file(p, sizeof p, 1, "5.usr"), 0);
  EXPECT_STREQ(p, "/mnt/nand2/5.usr");
  EXPECT_EQ(vsf_path(p, sizeof p, VSF_USR, 1, 5), -1);  // a message never lies on the greeting partition
  EXPECT_TRUE(vsf_is_message_name("12.usr"));
  EXPECT_FALSE(vsf_is_message_name("12.pre"));
}

// Only "<user partition>/<digits>.pre" within the memo names a preamble.
TEST_F(Store, APreambleIsNamedOnlyByAPreamblePathOnAUserPartition) {
  struct Case {
    const char* memo;
    bool names;
  } cases[] = {
      {"/mnt/nand21/5.pre", true},        {"/mnt/nand32/65535.pre", true}, {"empty", false},
      {"/mnt/nand1/msg/5.pre", false},    {"/mnt/nand2/5.pre", false},     {"/mnt/nand22/../x.pre", false},
      {"/mnt/nand21/5.usr", false},       {"/mnt/nand21/.pre", false},     {"/home/config1", false},
      {"/mnt/nand21/5.pre/x", false},     {"", false},
  };
  for (const Case& c : cases) {
    vm_message_header h{};
    memcpy(h.preamble_memo, c.memo, strnlen(c.memo, sizeof h.preamble_memo - 1));
    // The preset text shows that a refused memo leaves the caller's buffer as it was.
    char path[48] = "untouched";
    EXPECT_EQ(vm_preamble_path(h, path, sizeof path), c.names) << c.memo;
    EXPECT_STREQ(path, c.names ? c.memo : "untouched");
  }
  vm_message_header h{};
  // The digits run to the last byte of the field, so a parser that relied on a terminator would
  // read on into the fields behind it.
  memset(h.preamble_memo, '1', sizeof h.preamble_memo);  // no terminator in the field
  memcpy(h.preamble_memo, "/mnt/nand21/", 12);
  char path[64];
  EXPECT_FALSE(vm_preamble_path(h, path, sizeof path));
}

TEST_F(Store, FindingTakesTheFirstPartitionOfTheReading) {
  test_write("/mnt/nand22/9.usr", "22");
  test_write("/mnt/nand32/9.usr", "32");
  test_write("/mnt/nand31/4.ug3", "ug");
  char path[48];
  EXPECT_EQ(vsf_find(VSF_SCAN_PRESENT, VSF_USR, 9, 0, path, sizeof path), 22);
  EXPECT_STREQ(path, "/mnt/nand22/9.usr");
  // The file on 22 stays where it is; only the flag changes. PRESENT now passes over it to 32, WEB
  // is left with 21 and finds nothing, and ALL still returns 22.
  nand22_exist = 0;
  EXPECT_EQ(vsf_find(VSF_SCAN_PRESENT, VSF_USR, 9, 0, path, sizeof path), 32);
  EXPECT_EQ(vsf_find(VSF_SCAN_WEB, VSF_USR, 9, 0, path, sizeof path), 0);
  EXPECT_STREQ(path, "/mnt/nand21/9.usr");  // the last name tried
  EXPECT_EQ(vsf_find(VSF_SCAN_ALL, VSF_USR, 9, 0, path, sizeof path), 22);
  // On a miss the path holds the name on the last partition visited, which for ALL is 32.
  EXPECT_EQ(vsf_find(VSF_SCAN_ALL, VSF_USR, 10, 0, path, sizeof path), 0);
  EXPECT_STREQ(path, "/mnt/nand32/10.usr");
  EXPECT_EQ(vsf_find_name(VSF_SCAN_PRESENT, "4.ug3", path, sizeof path), 31);

  u8 id = 0;
  // PLAY gets to 31 because its flag is still set, and the partition of the opened file comes back
  // in id.
  const int fd = vsf_open(VSF_SCAN_PLAY, VSF_UG, 4, 3, O_RDONLY, path, sizeof path, &id);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(id, 31);
  char b[4] = {};
  EXPECT_EQ(read(fd, b, 2), 2);
  EXPECT_STREQ(b, "ug");
  close(fd);
}

// A message opens at byte 132 with its header read; an enciphered header is deciphered,
// and a file shorter than a header has none.
TEST_F(Store, AMessageOpensAtItsVoiceWithItsHeaderRead) {
  // The file is 132 + 5 bytes long, so the voice length must come out as 5, with the file position
  // left at its first byte.
  test_write("/mnt/nand31/7.usr", header_bytes("/mnt/nand31/7.pre") + "voice");
  VsfMessage m;
  ASSERT_TRUE(vsf_open_message(VSF_SCAN_PRESENT, 7, O_RDONLY, &m));
  EXPECT_EQ(m.id, 31);
  EXPECT_STREQ(m.path, "/mnt/nand31/7.usr");
  EXPECT_TRUE(m.whole);
  EXPECT_EQ(m.voice, 5u);
  EXPECT_EQ(lseek(m.fd, 0, SEEK_CUR), 132);
  EXPECT_STREQ(m.hdr.preamble_memo, "/mnt/nand31/7.pre");
  vsf_close_message(&m);
  EXPECT_EQ(m.fd, -1);

  // The descriptor is global and may already be open from an earlier test. It is opened ahead of
  // the key fetch.
  if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
  get_vm_enc_key();
  const std::string plain = header_bytes("empty", 1, 0x01020304);
  test_write("/mnt/nand21/8.usr", "");
  // The lambda bounds the life of host_safe_writer: it ends when the open returns, so the header
  // write below runs without it.
  int fd = [] {
    host_safe_writer harness("the test's own message file");
    return host_open("/mnt/nand21/8.usr", O_RDWR);
  }();
  ASSERT_EQ(file_write_vm_header(0, fd, reinterpret_cast<const u8*>(plain.data())), 132);
  close(fd);
  // Only the 114 bytes ahead of the crypt flag are compared. They must differ on disk, or the
  // deciphering check below would pass on a header stored plain.
  ASSERT_NE(test_read("/mnt/nand21/8.usr").substr(0, 114), plain.substr(0, 114));
  ASSERT_TRUE(vsf_open_message_path("/mnt/nand21/8.usr", O_RDONLY, &m));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.hdr), 132), plain);
  EXPECT_EQ(m.voice, 0u);
  vsf_close_message(&m);

  // One byte short of a header. The open still succeeds, but the stored crypt flag of 1 must not
  // show: m held 1 from the message before, and now reads 0.
  test_write("/mnt/nand21/9.usr", plain.substr(0, 131));
  ASSERT_TRUE(vsf_open_message(VSF_SCAN_PRESENT, 9, O_RDONLY, &m));
  EXPECT_FALSE(m.whole);
  EXPECT_EQ(m.hdr.crypt, 0);
  EXPECT_EQ(m.voice, 0u);
  vsf_close_message(&m);
  // A failed open still leaves the last name tried in m.path.
  EXPECT_FALSE(vsf_open_message(VSF_SCAN_PRESENT, 10, O_RDONLY, &m));
  EXPECT_STREQ(m.path, "/mnt/nand32/10.usr");
}

// A new file goes to the partition with the most room (ties to the lower number), none when
// the user partitions together have 102400 KB or less.
TEST_F(Store, ANewFileGoesWhereThereIsMostRoom) {
  // The free space adds up to 900000 KB, well above the limit, and 22 wins its tie with 31.
  char path[48];
  u8 id = 0;
  int fd = vsf_create_user(VSF_UG, 12, 4, path, sizeof path, &id);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(id, 22);
  EXPECT_STREQ(path, "/mnt/nand22/12.ug4");
  close(fd);
  EXPECT_TRUE(exists("/mnt/nand22/12.ug4"));
  EXPECT_EQ(vsf_new_user_path("codec.info", path, sizeof path), 22);
  EXPECT_STREQ(path, "/mnt/nand22/codec.info");

  // 30000 + 30000 + 20000 + 20000 is 100000 KB, under the limit, so no partition is offered and
  // the create fails too.
  test_write("/host/diskfree", "/mnt/nand21 30000 1\n/mnt/nand22 30000 1\n/mnt/nand31 20000 1\n/mnt/nand32 20000 1\n");
  EXPECT_EQ(find_highestfreenand(), 0);
  EXPECT_LT(vsf_create_user(VSF_USR, 3, 0, path, sizeof path, &id), 0);
  // 160000 KB in all passes the limit, and a tie of all four goes to 21.
  test_write("/host/diskfree", "/mnt/nand21 40000 1\n/mnt/nand22 40000 1\n/mnt/nand31 40000 1\n/mnt/nand32 40000 1\n");
  EXPECT_EQ(find_highestfreenand(), 21);
  g_oboard_type = 0;  // the auto-attendant board has no user partitions
  EXPECT_EQ(find_highestfreenand(), 0);
}

TEST_F(Store, RemovingTakesTheFirstOrEveryCopy) {
  for (const char* f : {"/mnt/nand22/4.cdn", "/mnt/nand32/4.cdn", "/mnt/nand21/6.ug2", "/mnt/nand31/6.ug2"})
    test_write(f, "x");
  // Takes 31 and 32 out of PRESENT but not out of ALL, so the same file can be removable by one
  // reading and invisible to the other.
  nand31_exist = 0;
  EXPECT_EQ(vsf_remove_first(VSF_SCAN_ALL, VSF_CDN, 4), 1);
  EXPECT_FALSE(exists("/mnt/nand22/4.cdn"));
  EXPECT_TRUE(exists("/mnt/nand32/4.cdn"));
  EXPECT_EQ(vsf_remove_first(VSF_SCAN_PRESENT, VSF_CDN, 4), 0);  // 32 is not there
  std::vector<std::string> seen;
  // The lambda captures nothing so that it converts to a plain function pointer; the vector
  // travels through the void pointer. The copy on 31 counts although its flag is clear.
  EXPECT_EQ(vsf_remove_each(
                VSF_SCAN_ALL, "6.ug2", [](const char* p, void* a) { static_cast<std::vector<std::string>*>(a)->push_back(p); },
                &seen),
            2);
  EXPECT_EQ(seen, (std::vector<std::string>{"/mnt/nand21/6.ug2", "/mnt/nand31/6.ug2"}));
  EXPECT_EQ(remove_file("/mnt/nand21/6.ug2"), 0);
}

TEST_F(Store, FreeSpaceIsFiguredPerPartition) {
  // The slots of kb stand for 21, 22, 31 and 32 in that order.
  VsfSpace s = vsf_user_space(VSF_SCAN_PRESENT);
  EXPECT_EQ(std::vector<i32>(s.kb, s.kb + 4), (std::vector<i32>{200000, 300000, 300000, 100000}));
  EXPECT_EQ(s.sum, 900000);
  // The second argument switches from free to total KB: 1000000 + 1000000 + 2000000 + 1000000.
  s = vsf_user_space(VSF_SCAN_PRESENT, true);
  EXPECT_EQ(s.sum, 5000000);
  // Absent partitions keep their slots with 0, so an index always means the same partition.
  nand31_exist = 0;
  s = vsf_user_space(VSF_SCAN_PRESENT);
  EXPECT_EQ(std::vector<i32>(s.kb, s.kb + 4), (std::vector<i32>{200000, 300000, 0, 0}));
  EXPECT_EQ(drv_free_memory_size(32), 100000);  // present or not
  EXPECT_EQ(drv_free_memory_size(1), 50000);
  EXPECT_EQ(drv_free_memory_size(2), 0);
  // A folder below a mount point is measured as its partition, here /mnt/nand1.
  EXPECT_EQ(SORN_DiskFreeSize("/mnt/nand1/msg"), 50000);
  EXPECT_EQ(VSF_DiskMaxSize("/mnt/nand31"), 2000000u);
  EXPECT_EQ(SORN_DiskFreeSize("/no/such/folder"), 0);
}

TEST_F(Store, ABlockIsAppendedAsTheChannelRecords) {
  test_write("/mnt/nand21/11.usr", header_bytes("empty"));
  const int fd = host_open("/mnt/nand21/11.usr", O_RDWR);
  // Without the seek the block would be written from byte 0, over the header.
  lseek(fd, 0, SEEK_END);
  init_channel(0);
  vsf_chan[0].mtype = MSG_TYPE_USER;  // plain: crypt 0
  // 16000 bytes is the block size that a reset channel record carries.
  const std::string block(16000, 'v');
  EXPECT_EQ(vsf_append_block(0, fd, reinterpret_cast<const u8*>(block.data()), 16000), 16000);
  close(fd);
  EXPECT_EQ(test_read("/mnt/nand21/11.usr").size(), 132u + 16000u);
}
