// The message header byte for byte, the station texts, and the
// header rewrites with what each keeps; a short header file and a full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/host_sys.h"
#include "platform/board.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "voicemail/vmheader.h"
#include "voicemail/vsf.h"

namespace {

std::string unhex(const std::string& h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

// The header of a filled record, as the board stores it.
const std::string kGolden = unhex(
    "323031000000785634123130303030004d3c2b1a303331323334353637380000"
    "000000000000000000000000656d707479000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000003d4c3b2a100000000180c1903"
    "173b3a80");

void fill(vsf_chan_info& c) {
  init_channel(1);
  memcpy(c.callee_str, "201", 3);
  c.callee = 0x12345678;
  memcpy(c.caller_str, "10000", 5);
  c.caller = 0x1A2B3C4D;
  memcpy(c.cli_info, "0312345678", 10);
  c.crypt_ch = 3;
  c.crypt_seed1 = 0xA1B2C3D4;
  c.rec_day = 24;
  c.rec_month = 12;
  c.rec_year = 25;
  c.rec_wday = 3;
  c.rec_hour = 23;
  c.rec_min = 59;
  c.rec_sec = 58;
  c.msg_status = 0x80;
}

class Header : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    g_oboard_type = 1;
    nand22_exist = 1;
    nand31_exist = 0;
    // Room on 22 only: new messages go there.
    test_write("/host/diskfree", stored::diskfree({{21, 0, 1000000}, {22, 500000, 1000000}}));
  }
};

}  // namespace

TEST_F(Header, ANewMessageFileStartsWithTheHeaderOfTheRecord) {
  vsf_chan_info& c = vsf_chan[1];
  fill(c);
  c.num = 32768;
  ASSERT_EQ(write_usr_file_info(1), 1);
  EXPECT_STREQ(c.fname, stored::usr(22, 32768));
  EXPECT_EQ(c.nand_id, 22);
  ASSERT_GE(c.fd, 0);
  EXPECT_EQ(lseek(c.fd, 0, SEEK_CUR), 132);  // the voice follows
  EXPECT_EQ(test_read(stored::usr(22, 32768)), kGolden);

  vm_message_header h{};
  EXPECT_EQ(file_read_vm_header(1, c.fd, &h), 132);
  EXPECT_EQ(memcmp(&h, kGolden.data(), 132), 0);
  close(c.fd);

  // No room on any partition: no file.
  test_write("/host/diskfree", stored::diskfree({{21, 0, 1}, {22, 0, 1}}));
  c.num = 5;
  EXPECT_EQ(write_usr_file_info(1), 0);
  EXPECT_EQ(test_read(stored::usr(22, 5)), "");
}

TEST_F(Header, AHeaderThatCannotBeWrittenFailsTheFile) {
  vsf_chan_info& c = vsf_chan[1];
  fill(c);
  c.num = 77;
  static const host_io_ops kFull{nullptr, [](int, const void*, size_t) -> ssize_t {
                                   errno = ENOSPC;
                                   return -1;
                                 },
                                 nullptr};
  host_set_io(&kFull);
  const int rc = write_usr_file_info(1);
  host_set_io(nullptr);
  EXPECT_EQ(rc, 0);  // the record command then reports memory full
  struct stat st;
  EXPECT_NE(host_stat(stored::usr(22, 77), &st), 0);
}

TEST_F(Header, RewritesReplaceOnlyTheirFields) {
  // The stored message lies on 22; the rewrites look on 21 first.
  std::string stored = kGolden;
  stored[114] = 1;  // crypt flag, channel and seeds are kept by both rewrites
  test_write(stored::usr(22, 9), stored + "voice");
  vsf_chan_info& c = vsf_chan[2];
  init_channel(2);
  c.num = 9;
  snprintf(c.preamble_memo, sizeof c.preamble_memo, "%s", stored::pre(22, 9).c_str());
  write_pream_file_name(2);
  EXPECT_STREQ(c.fname, stored::usr(22, 9));
  std::string expect = stored;
  std::string memo = stored::pre(22, 9);
  memo.resize(40, '\0');
  expect.replace(44, 40, memo);
  EXPECT_EQ(test_read(stored::usr(22, 9)), expect + "voice");

  c.chg_num = 9;
  memcpy(c.callee_str, "7\0\0\0\0", 6);
  c.callee = 7;
  memcpy(c.caller_str, "8\0\0\0\0", 6);
  c.caller = 8;
  memcpy(c.cli_info, "x\0", 2);
  c.rec_day = 1;
  c.rec_sec = 2;
  c.msg_status = 3;
  c.crypt_ch = 6;  // not the record's to change
  write_changed_msg_info(2);
  const std::string now = test_read(stored::usr(22, 9));
  EXPECT_EQ(now.substr(0, 6), std::string("7\0\0\0\0\0", 6));
  EXPECT_EQ(now.substr(6, 4), std::string("\7\0\0\0", 4));
  EXPECT_EQ(now.substr(10, 6), std::string("8\0\0\0\0\0", 6));
  EXPECT_EQ(now.substr(20, 24), std::string("x").append(23, '\0'));
  EXPECT_EQ(now.substr(44, 70), expect.substr(44, 70));    // memo and reserved bytes
  EXPECT_EQ(now.substr(114, 10), expect.substr(114, 10));  // crypt flag, channel, seeds
  EXPECT_EQ(now.substr(124), std::string("\1\0\0\0\0\0\2\3voice", 13));
}

// The rewrites find a message as a play does: 31 only when present, 32 whatever the flags.
TEST_F(Header, RewritesLookOn32EvenWhenThe3xPairIsAbsent) {
  vsf_chan_info& c = vsf_chan[2];
  for (int id : {31, 32}) {
    SCOPED_TRACE(id);
    test_write(stored::usr(id, 11), kGolden + "voice");
    init_channel(2);
    c.num = 11;
    snprintf(c.preamble_memo, sizeof c.preamble_memo, "%s", stored::pre(id, 11).c_str());
    write_pream_file_name(2);
    const std::string now = test_read(stored::usr(id, 11));
    EXPECT_EQ(now.substr(44, stored::pre(id, 11).size()) == stored::pre(id, 11), id == 32);
  }
}

TEST_F(Header, AShortOrMissingHeaderIsLeftAlone) {
  test_write(stored::usr(21, 4), kGolden.substr(0, 131));
  vsf_chan_info& c = vsf_chan[0];
  init_channel(0);
  c.num = c.chg_num = 4;
  snprintf(c.preamble_memo, sizeof c.preamble_memo, "%s", stored::pre(21, 4).c_str());
  write_pream_file_name(0);
  write_changed_msg_info(0);
  EXPECT_EQ(test_read(stored::usr(21, 4)), kGolden.substr(0, 131));
  c.num = c.chg_num = 3;  // no such message
  write_pream_file_name(0);
  write_changed_msg_info(0);
  EXPECT_EQ(test_read(stored::usr(21, 3)), "");
  // The auto-attendant board keeps no user messages.
  g_oboard_type = 0;
  c.num = c.chg_num = 4;
  write_pream_file_name(0);
  EXPECT_EQ(test_read(stored::usr(21, 4)), kGolden.substr(0, 131));
}

TEST(StationText, NumbersToText) {
  struct Case {
    u32 n;
    const char* text;
  } physical[] = {{7, "7"}, {10000, "10000"}, {65533, "65533"}, {65534, "unchanged"}, {65535, "unchanged"}};
  for (const Case& c : physical) {
    char t[6] = "unch";  // what was there before
    change_physical_to_string(c.n, t);
    EXPECT_STREQ(t, std::string(c.text) == "unchanged" ? "unch" : c.text) << c.n;
  }
  struct Logical {
    u32 bcd;
    const char* text;
  } logical[] = {{0x1A2BC000, "102*#"}, {0, ""}, {0xFFFFFFFF, ""}, {0x12345678, "12345678"}, {0xD9E1F20A, "9120"}};
  for (const Logical& c : logical) {
    char t[9];
    change_logical_to_string(c.bcd, t, sizeof t);
    EXPECT_STREQ(t, c.text) << std::hex << c.bcd;
  }
  char small[4];
  change_logical_to_string(0x12345678, small, sizeof small);  // cut to the buffer
  EXPECT_STREQ(small, "123");
}

