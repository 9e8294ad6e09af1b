// Stored messages enciphered: the key record and the key, headers and voice pieces against
// values computed outside this code, positioning after a seek, the whole-store pass both
// ways with what it must leave alone, a message it cannot do and a preamble a cut pass left
// waiting, and the exporters' plain copies and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "dsp/channel/dspboard.h"
#include "dsp/channel/relay.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/support/stored.h"
#include "tests/support/test_console.h"
#include "tests/support/test_root.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vsf.h"

namespace {

std::string unhex(const std::string& h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}
std::string hex(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const u8 b = static_cast<const u8*>(p)[i];
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}
std::string hex(const std::string& s) { return hex(s.data(), s.size()); }

constexpr u8 kMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01};

// Known answers, computed once with Debian's openssl from the layout alone:
//   record = "NOLB.VMSG.KE" + MAC; seed = record bytes 14-17 big-endian = 0x4c420001;
//   input = default key with bytes 20-25 = MAC;
//   key: printf %s "$input" | openssl enc -aes-256-ctr -K <default key hex>
//          -iv 0100424c000000000000000000000000 (seed LSB first, 8 zero bytes, sequence 0)
//   header bytes 0-127 (seed 1 0xa1b2c3d4, sequence 0):
//        openssl enc -aes-256-ctr -K <key> -iv d4c3b2a1000000000000000000000000,
//        then bytes 114-123 put back plain, and 128-131 as they are;
//   piece with sequence 1: -iv d4c3b2a1000000000000000001000000 (crc32 by zlib);
//   100-byte piece with sequence 11: -iv d4c3b2a100000000000000000b000000.
const std::string kRecord = unhex("4e4f4c422e564d53472e4b45024e4c420001");
const std::string kKey = "24012392d936cab1141816364ebafb91fbcee7ea1eb3abe1812f9e72b7d57f5a";
const std::string kPlainHeader = unhex(
    "323031000000785634123130303030004d3c2b1a303331323334353637380000"
    "000000000000000000000000656d707479000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000103d4c3b2a100000000180c1903"
    "173b3a80");
const std::string kStoredHeader = unhex(
    "8b26b6121659ab026c665e53285a2f546f56dbd8dfe43c93fa57807e2e47d508"
    "79cb0403d1ebce438a311452d6fd7cae0bd50ecc33123e112df90683f1f0c9f6"
    "6c141c97a5a9f226ef4798227dad06d767e5f1cbd89a790c8f13d0e247662a5e"
    "d3efd2871748ad0963748971b6fc7393be7a0103d4c3b2a100000000e82f628d"
    "173b3a80");
const std::string kPieceFirst = "e663203dfa42b7d737fdafe39a4a452917d689aa343c6c0f949f61b43bb6cd82";
const std::string kPieceLast = "c185cdf5dfb436c55b348a7dc89f1928cde2193d4efc460d8bcfdcd15fe8d366";
constexpr uLong kPieceCrc = 0x793c58a0;
const std::string kShortPiece =
    "8b11898893d4c7c35be31b980175d5112bda35c2252c68a25ce298e666a5803986d841016ac3aa9b6535c23173def2fec14d3fac722a1b3d"
    "40a6ddde7b04101a41e0981860999353be8e8703c5687179626b30cd56d09e5e26444f457e1d2840d7009996";
constexpr u32 kSeed = 0xa1b2c3d4;

std::string pattern(size_t n, unsigned mul = 7, unsigned add = 3) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * mul + add + k / 251) & 0xFF);
  return s;
}

// The tests' own message files, written through the crypt functions where they stand.
int open_rw(const char* path) {
  host_safe_writer harness("the test's own message files");
  return host_open(path, O_RDWR);
}

// A message whose header carries the date and time the whole-store pass takes its seed from.
std::string header(const std::string& memo, u8 crypt = 0) {
  std::string h = kPlainHeader;
  h.replace(44, 40, memo + std::string(40 - memo.size(), '\0'));
  h[114] = static_cast<char>(crypt);
  return h;
}

class Crypt : public testing::Test {
 protected:
  void SetUp() override {
    console_open();
    g_oboard_type = 1;
    nand22_exist = 0;
    nand31_exist = 0;
    room(true);
    if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
    memcpy(g_macaddr, kMac, 6);
    get_vm_enc_key();
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) init_channel(ch);
    console_output();
  }
  static void room(bool yes) {
    std::string d;
    for (const char* p : {stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32)})
      d += std::string(p) + (yes ? " 500000 1000000\n" : " 0 1000000\n");
    test_write("/host/diskfree", d);
  }
  // Channel ch set up for an enciphered user message or preamble.
  static vsf_chan_info& channel(int ch, u8 preamble = 0) {
    vsf_chan_info& c = vsf_chan[ch];
    c.mtype = MSG_TYPE_USER;
    c.crypt = 1;
    c.crypt_seed1 = kSeed;
    c.preamble_on = preamble;
    return c;
  }
  // Writes a message enciphered through the record path: header, then voice in 16000-byte blocks.
  static void record(const char* path, const std::string& hdr, const std::string& voice, int ch = 0) {
    test_write(path, "");
    const int fd = open_rw(path);
    ASSERT_GE(fd, 0);
    channel(ch);
    ASSERT_EQ(file_write_vm_header(ch, fd, reinterpret_cast<const u8*>(hdr.data())), 132);
    set_vm_crypt_sequence(ch, fd, 0);
    for (size_t at = 0; at < voice.size(); at += 16000) {
      const std::string b = voice.substr(at, 16000);
      ASSERT_EQ(file_write_vm_message(ch, fd, static_cast<u32>(b.size()), reinterpret_cast<const u8*>(b.data())),
                static_cast<int>(b.size()));
    }
    close(fd);
  }
};

}  // namespace

TEST_F(Crypt, KnownAnswersForTheRecordKeyHeaderAndPieces) {
  EXPECT_EQ(test_read(stored::file(21, "vmenc.sec")), kRecord);
  EXPECT_EQ(hex(g_VmCryptKey, 32), kKey);
  EXPECT_EQ(g_VmCryptKey[32], 0);

  test_write(stored::usr(21, 1), "");
  const int fd = open_rw(stored::usr(21, 1));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(file_write_vm_header(0, fd, reinterpret_cast<const u8*>(kPlainHeader.data())), 132);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 132);
  EXPECT_EQ(hex(test_read(stored::usr(21, 1))), hex(kStoredHeader));

  channel(0);
  set_vm_crypt_sequence(0, fd, 0);
  std::string plain(1600, '\0');
  for (size_t k = 0; k < 1600; ++k) plain[k] = static_cast<char>((k * 7 + 3) & 0xFF);
  ASSERT_EQ(file_write_vm_message(0, fd, 1600, reinterpret_cast<const u8*>(plain.data())), 1600);
  std::string stored = test_read(stored::usr(21, 1)).substr(132);
  ASSERT_EQ(stored.size(), 1600u);
  EXPECT_EQ(hex(stored.substr(0, 32)), kPieceFirst);
  EXPECT_EQ(hex(stored.substr(1568)), kPieceLast);
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(stored.data()), 1600), kPieceCrc);

  // The 100-byte tail of a 16100-byte message: piece 11, padded for the cipher only.
  set_vm_crypt_sequence(0, fd, 132 + 16000);
  EXPECT_EQ(g_vm_crypt_seq[0], 10u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 132 + 16000);
  ASSERT_EQ(file_write_vm_message(0, fd, 100, reinterpret_cast<const u8*>(plain.data())), 100);
  close(fd);
  stored = test_read(stored::usr(21, 1));
  ASSERT_EQ(stored.size(), 132u + 16100u);
  EXPECT_EQ(hex(stored.substr(132 + 16000)), kShortPiece);
}

TEST_F(Crypt, TheKeyRecordOutlivesAMacChangeAndIsUsedAsReadWhenDamaged) {
  const std::string key(reinterpret_cast<char*>(g_VmCryptKey), 32);
  memcpy(g_macaddr, "\x02\x99\x98\x97\x96\x95", 6);
  get_vm_enc_key();
  EXPECT_EQ(test_read(stored::file(21, "vmenc.sec")), kRecord);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g_VmCryptKey), 32), key);

  // A record cut short counts its missing bytes 0; a long one gives its first 18. Neither
  // is rewritten, and each is logged.
  const std::string cut = kRecord.substr(0, 15);
  test_write(stored::file(21, "vmenc.sec"), cut + std::string(3, '\0'));
  get_vm_enc_key();
  const std::string padded_key(reinterpret_cast<char*>(g_VmCryptKey), 32);
  EXPECT_NE(padded_key, key);
  console_output();
  for (const std::string& stored : {cut, kRecord + "xyz"}) {
    test_write(stored::file(21, "vmenc.sec"), stored);
    get_vm_enc_key();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g_VmCryptKey), 32), stored == cut ? padded_key : key);
    EXPECT_EQ(test_read(stored::file(21, "vmenc.sec")), stored);
    EXPECT_NE(console_output().find(stored::file(21, "vmenc.sec") + ": "), std::string::npos);
  }
}

TEST_F(Crypt, HeadersReadBackPlainAndRewritesKeepThemEnciphered) {
  // Flag 0: stored and read as they are.
  const std::string plain_hdr = header("empty", 0);
  test_write(stored::usr(21, 2), "");
  int fd = open_rw(stored::usr(21, 2));
  ASSERT_EQ(file_write_vm_header(0, fd, reinterpret_cast<const u8*>(plain_hdr.data())), 132);
  u8 got[132];
  ASSERT_EQ(file_read_vm_header(0, fd, got), 132);
  close(fd);
  EXPECT_EQ(test_read(stored::usr(21, 2)), plain_hdr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 132), plain_hdr);

  // Flag set: bytes 114-123 and 128-131 stored plain, the whole header read back plain.
  const std::string voice = pattern(5000);
  record(stored::usr(21, 3), kPlainHeader, voice);
  const std::string stored = test_read(stored::usr(21, 3));
  EXPECT_EQ(stored.substr(114, 10), kPlainHeader.substr(114, 10));
  EXPECT_EQ(stored.substr(128, 4), kPlainHeader.substr(128, 4));
  EXPECT_NE(stored.substr(0, 114), kPlainHeader.substr(0, 114));
  EXPECT_NE(stored.substr(124, 4), kPlainHeader.substr(124, 4));
  fd = open_rw(stored::usr(21, 3));
  ASSERT_EQ(file_read_vm_header(0, fd, got), 132);
  close(fd);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 132), kPlainHeader);

  // The change command's rewrite of that header: still enciphered, its fields changed, the
  // voice untouched.
  vsf_chan_info& c = vsf_chan[4];
  init_channel(4);
  c.chg_num = 3;
  memcpy(c.caller_str, "555", 3);
  c.msg_status = 0x11;
  write_changed_msg_info(4);
  const std::string after = test_read(stored::usr(21, 3));
  EXPECT_EQ(after.substr(132), stored.substr(132));
  EXPECT_EQ(after[114], 1);
  fd = open_rw(stored::usr(21, 3));
  vm_message_header h{};
  ASSERT_EQ(file_read_vm_header(0, fd, &h), 132);
  close(fd);
  EXPECT_STREQ(h.caller_str, "555");
  EXPECT_EQ(h.msg_status, 0x11);
  EXPECT_EQ(memcmp(h.preamble_memo, "empty", 6), 0);
  EXPECT_EQ(h.crypt_seed1, kSeed);

  // Shorter than a header: a failed read.
  test_write(stored::usr(21, 4), kStoredHeader.substr(0, 131));
  fd = open_rw(stored::usr(21, 4));
  EXPECT_EQ(file_read_vm_header(0, fd, got), 131);
  close(fd);
}

TEST_F(Crypt, PiecesFollowTheFileWhereverReadingStarts) {
  // 16000 + 100 voice bytes: eleven pieces, each deciphering alone with sequence k + 1.
  const std::string voice = pattern(16100);
  record(stored::usr(21, 5), kPlainHeader, voice);
  const std::string stored = test_read(stored::usr(21, 5)).substr(132);
  ASSERT_EQ(stored.size(), 16100u);
  int pieces = 0;
  for (size_t at = 0; at < stored.size(); at += 1600, ++pieces) {
    const size_t n = std::min<size_t>(1600, stored.size() - at);
    u8 buf[1600] = {};
    memcpy(buf, stored.data() + at, n);
    ASSERT_EQ(vc_crypto_voice(buf, buf, 1600, g_VmCryptKey, 32, kSeed, static_cast<u32>(pieces + 1), 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), voice.substr(at, n)) << "piece " << pieces;
  }
  EXPECT_EQ(pieces, 11);

  // Positioning: the counter and where the file is left.
  const int fd = open_rw(stored::usr(21, 5));
  struct Case {
    const char* name;
    int slot;
    u8 preamble, crypt;
    u32 pos;
    u32 counter;   // expected counter
    off_t at;      // expected position (-1: not moved from 77)
  } cases[] = {
      {"start of the file", 0, 0, 1, 0, 0, -1},
      {"inside the header", 0, 0, 1, 131, 0, 132},
      {"the voice start", 0, 0, 1, 132, 0, -1},
      {"mid piece", 0, 0, 1, 132 + 3300, 2, 132 + 3200},
      {"preamble origin", 1, 1, 1, 1700, 1, 1600},
      {"plain message", 2, 0, 0, 5000, 99, -1},
      {"export slot past 0", VM_SEQ_MAIL, 0, 1, 5000, 99, -1},
      {"export slot at 0", VM_SEQ_MAIL, 0, 1, 0, 0, -1},
      {"no such slot", VM_SEQ_SLOTS, 0, 1, 0, 99, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.slot < VSF_CH_COUNT) {
      channel(c.slot, c.preamble);
      vsf_chan[c.slot].crypt = c.crypt;
    }
    if (c.slot < VM_SEQ_SLOTS) g_vm_crypt_seq[c.slot] = 99;
    lseek(fd, 77, SEEK_SET);
    set_vm_crypt_sequence(c.slot, fd, c.pos);
    if (c.slot < VM_SEQ_SLOTS) {
      EXPECT_EQ(g_vm_crypt_seq[c.slot], c.counter);
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.at < 0 ? 77 : c.at);
  }

  // A play that forwards to 132 + 3300 reads on from the start of that piece; one from the
  // start reads the whole voice in blocks.
  channel(3);
  set_vm_crypt_sequence(3, fd, 132 + 3300);
  u8 buf[16000];
  ASSERT_EQ(file_read_vm_message(3, fd, 1600, buf), 1600);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 1600), voice.substr(3200, 1600));
  lseek(fd, 132, SEEK_SET);
  set_vm_crypt_sequence(3, fd, 0);
  std::string all;
  for (int n; (n = file_read_vm_message(3, fd, sizeof buf, buf)) > 0;) all.append(reinterpret_cast<char*>(buf), n);
  EXPECT_TRUE(all == voice);
  close(fd);
}

TEST_F(Crypt, GetFileSizeGivesVoiceBytesAndLeavesTheFileAtThem) {
  struct Case {
    size_t size;
    int is_msg;
    u32 voice;
    off_t at;
  } cases[] = {{1132, 1, 1000, 132}, {132, 1, 0, 132}, {500, 0, 500, 0}};
  for (const Case& c : cases) {
    test_write(stored::usr(21, 6), std::string(c.size, 'v'));
    const int fd = open_rw(stored::usr(21, 6));
    EXPECT_EQ(get_file_size(fd, c.is_msg), c.voice) << c.size;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.at) << c.size;
    close(fd);
  }
  EXPECT_EQ(get_file_size(-1, 1), 0u);
}

namespace {

// Reads during the pass, and how many of them saw the e-mail wait flag down.
std::atomic<int> g_reads{0}, g_readsWithoutFlag{0};
ssize_t watching_read(int fd, void* buf, size_t len) {
  ++g_reads;
  if (!is_VmFileProcess()) ++g_readsWithoutFlag;
  return read(fd, buf, len);
}

}  // namespace

TEST_F(Crypt, TheWholeStoreBothWaysAndWhatItLeavesAlone) {
  nand22_exist = 1;
  const std::string m1 = header(stored::pre(21, 1)) + pattern(20000, 5, 1);
  const std::string p1 = pattern(3000, 3, 9);
  const std::string m2 = header("empty", 1) + pattern(900, 11, 2);  // enciphered already
  const std::string m4 = header(stored::pre(22, 4)) + pattern(2000, 13, 4);
  const std::string p4 = pattern(700, 17, 5);
  test_write(stored::usr(21, 1), m1);
  test_write(stored::pre(21, 1), p1);
  test_write(stored::usr(22, 2), m2);
  test_write(stored::usr(21, 3), std::string(499, 'x'));  // too small to be a message
  test_write(stored::usr(22, 4), m4);
  test_write(stored::pre(22, 4), p4);
  test_write(stored::usr(21, 5), kPlainHeader);  // being recorded: still its header alone
  // Channel 2 plays message 4's preamble, channel 3 records message 5.
  vsf_chan[2].mtype = MSG_TYPE_USER;
  vsf_chan[2].num = 4;
  vsf_chan[2].state = VSF_CH_PLAY;
  snprintf(vsf_chan[2].fname, sizeof vsf_chan[2].fname, "%s", stored::pre(22, 4).c_str());
  vsf_chan[3].state = VSF_CH_RECORD;
  vsf_chan[3].fd = 99;
  snprintf(vsf_chan[3].fname, sizeof vsf_chan[3].fname, "%s", stored::usr(21, 5).c_str());

  static const host_io_ops kWatch{watching_read, nullptr, nullptr};
  host_set_io(&kWatch);
  EXPECT_EQ(vmFileCrypt(1), 1);
  host_set_io(nullptr);
  EXPECT_GT(g_reads, 0);
  EXPECT_EQ(g_readsWithoutFlag, 0);
  EXPECT_EQ(is_VmFileProcess(), 0);
  const std::string out = console_output();
  EXPECT_NE(out.find("encrypt all messages : start\r\n[startVmFileProcess] g_ucVmFileProcess: 1 \r\n"), std::string::npos);
  EXPECT_NE(out.find("encrypt all messages : end\r\n[endVmFileProcess] g_ucVmFileProcess: 0 \r\n"), std::string::npos);

  // Message 1: enciphered with the seed of its date and time, its crypt fields and time
  // plain (the date is enciphered); its preamble too.
  const std::string e1 = test_read(stored::usr(21, 1));
  ASSERT_EQ(e1.size(), m1.size());
  const u32 seed = 0x18u << 24 | 0x17u << 16 | 0x3au << 8 | 0x3bu;  // day 24, 23:59:58
  const std::string fields = unhex("01" "03") + std::string(reinterpret_cast<const char*>(&seed), 4) + m1.substr(120, 4);
  EXPECT_EQ(hex(e1.substr(114, 10)), hex(fields));
  EXPECT_EQ(e1.substr(128, 4), m1.substr(128, 4));
  EXPECT_NE(e1.substr(0, 114), m1.substr(0, 114));
  EXPECT_NE(e1.substr(132, 1600), m1.substr(132, 1600));
  EXPECT_NE(test_read(stored::pre(21, 1)).substr(0, 100), p1.substr(0, 100));
  // ... and the play path deciphers what the pass enciphered, preamble and message alike.
  vsf_chan_info& c = channel(0, 1);
  c.crypt_seed1 = seed;
  int fd = open_rw(stored::pre(21, 1));
  set_vm_crypt_sequence(0, fd, 0);
  u8 buf[16000];
  ASSERT_EQ(file_read_vm_message(0, fd, sizeof buf, buf), 3000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3000), p1);
  close(fd);
  c.preamble_on = 0;
  fd = open_rw(stored::usr(21, 1));
  lseek(fd, 132, SEEK_SET);
  set_vm_crypt_sequence(0, fd, 132 + 16000);
  ASSERT_EQ(file_read_vm_message(0, fd, sizeof buf, buf), 4000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4000), m1.substr(132 + 16000));
  close(fd);

  EXPECT_EQ(test_read(stored::usr(22, 2)), m2);
  EXPECT_EQ(test_read(stored::usr(21, 3)), "");
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::usr(21, 3))));
  EXPECT_EQ(test_read(stored::usr(22, 4)), m4);
  EXPECT_EQ(test_read(stored::pre(22, 4)), p4);
  EXPECT_EQ(test_read(stored::usr(21, 5)), kPlainHeader);

  // Back: byte for byte but for the crypt fields.
  init_channel(2);
  init_channel(3);
  EXPECT_EQ(vmFileCrypt(0), 0);
  EXPECT_NE(console_output().find("decrypt all messages : end\r\n"), std::string::npos);
  const std::string d1 = test_read(stored::usr(21, 1));
  EXPECT_EQ(d1.substr(0, 114), m1.substr(0, 114));
  EXPECT_EQ(d1[114], 0);
  EXPECT_TRUE(d1.substr(124) == m1.substr(124));
  EXPECT_TRUE(test_read(stored::pre(21, 1)) == p1);
  EXPECT_EQ(test_read(stored::usr(22, 4)), m4);
}

TEST_F(Crypt, PlainCopiesForTheExporters) {
  // The exporters' working copies, made anew for each export and removed after it; here
  // some are left for the test to look at.
  host_safe_writer copies("the exporters' plain copies");
  const std::string voice = pattern(33000, 5, 7), pre = pattern(2500, 9, 1);
  const std::string hdr = header(stored::pre(21, 8), 1);
  record(stored::usr(21, 8), hdr, voice);
  test_write(stored::pre(21, 8), "");
  {
    const int fd = open_rw(stored::pre(21, 8));
    channel(1, 1);
    set_vm_crypt_sequence(1, fd, 0);
    ASSERT_EQ(file_write_vm_message(1, fd, 2500, reinterpret_cast<const u8*>(pre.data())), 2500);
    close(fd);
  }
  room(false);
  test_write("/host/diskfree", stored::diskfree({{21, 200000, 1000000}, {22, 500000, 1000000}}));
  nand22_exist = 1;  // the copies go to the partition with the most room

  // The message: a copy with a plain header, returned at its voice; hdr gets the header
  // with its crypt flag as stored.
  int fd = open_rw(stored::usr(21, 8));
  u8 h[132] = {};
  const int usr = decrypt_vm2file(1, fd, static_cast<int>(voice.size()), 0, h);
  ASSERT_GE(usr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 132), hdr);
  EXPECT_EQ(lseek(usr, 0, SEEK_CUR), 132);
  std::string plain_hdr = hdr;
  plain_hdr[114] = 0;
  EXPECT_TRUE(test_read(stored::file(22, "vm_usr.dec")) == plain_hdr + voice);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the enciphered file was handed over and closed

  // Its preamble, with the message's header.
  const int pfd = open_rw(stored::pre(21, 8));
  const int pcopy = decrypt_vm2file(2, pfd, 2500, 1, h);
  ASSERT_GE(pcopy, 0);
  EXPECT_EQ(lseek(pcopy, 0, SEEK_CUR), 0);
  EXPECT_TRUE(test_read(stored::file(22, "vm_pre.dec")) == pre);
  close(usr);
  close(pcopy);

  // Visual voice mail: a copy per download channel; removing one leaves the other.
  for (int ch : {2, 5}) {
    fd = open_rw(stored::usr(21, 8));
    const int v = decrypt_vm2file(3, fd, static_cast<int>(voice.size()), 0, h, ch);
    ASSERT_GE(v, 0);
    close(v);
  }
  EXPECT_TRUE(test_read(stored::file(22, "vm_vvm2.dec")) == plain_hdr + voice);
  EXPECT_TRUE(test_read(stored::file(22, "vm_vvm5.dec")) == plain_hdr + voice);
  del_decrypt_vm(3, 2);
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::file(22, "vm_vvm2.dec"))));
  EXPECT_TRUE(std::filesystem::exists(test_path(stored::file(22, "vm_vvm5.dec"))));
  console_output();
  del_decrypt_vm(1);
  del_decrypt_vm(2);
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::file(22, "vm_usr.dec"))));
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::file(22, "vm_pre.dec"))));
  EXPECT_NE(console_output().find("[decrypt_vm] delete file: " + stored::file(22, "vm_usr.dec") + " \r\n"),
            std::string::npos);

  // Plain files are their own readable form: a message at 132, a preamble at 0.
  test_write(stored::usr(21, 9), header("empty") + voice.substr(0, 300));
  fd = open_rw(stored::usr(21, 9));
  EXPECT_EQ(decrypt_vm2file(1, fd, 300, 0, h), fd);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 132);
  EXPECT_EQ(h[114], 0);
  lseek(fd, 50, SEEK_SET);
  EXPECT_EQ(decrypt_vm2file(2, fd, 300, 1, h), fd);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
}

namespace {

ssize_t full_disk(int fd, const void* buf, size_t len) {
  struct stat st {};
  // Only the copy's voice fails: its header goes through.
  if (fstat(fd, &st) == 0 && st.st_size >= 132) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, buf, len);
}

}  // namespace

TEST_F(Crypt, NoPlainCopyIsAFailureAndTheEncipheredFileStaysWithTheCaller) {
  const std::string voice = pattern(5000);
  record(stored::usr(21, 7), header("empty", 1), voice);
  struct Case {
    const char* name;
    void (*setup)();
    void (*undo)();
  } cases[] = {
      {"no room", [] { room(false); }, [] { room(true); }},
      // A folder in the copy's place that is not empty: no file can take its name.
      {"cannot be created", [] { test_write(stored::file(21, "vm_usr.dec") + "/x", ""); },
       [] { std::filesystem::remove_all(test_path(stored::file(21, "vm_usr.dec"))); }},
      {"disk full while copying",
       [] {
         static const host_io_ops kFull{nullptr, full_disk, nullptr};
         host_set_io(&kFull);
       },
       [] { host_set_io(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open_rw(stored::usr(21, 7));
    u8 h[132] = {};
    c.setup();
    const int r = decrypt_vm2file(1, fd, static_cast<int>(voice.size()), 0, h);
    c.undo();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(h[114], 1);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 132);  // still open, at the voice
    EXPECT_FALSE(std::filesystem::is_regular_file(test_path(stored::file(21, "vm_usr.dec"))));
    // The caller can still decipher it itself.
    u32 seed;
    memcpy(&seed, h + 116, 4);
    set_vm_crypt_sequence(VM_SEQ_MAIL, fd, 0);
    std::string got(voice.size(), '\0');
    EXPECT_EQ(decrypt_vm_data(VM_SEQ_MAIL, fd, seed, static_cast<int>(got.size()), reinterpret_cast<u8*>(got.data())),
              5000);
    EXPECT_TRUE(got == voice);
    close(fd);
  }
}

// ---- the pass replaces whole, and says what it could not do ---------------------------------

namespace {

std::string fd_path(int fd) {
  char link[64], target[4096] = {};
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
}
// What the pass writes beside a file: a message's copy or a preamble's waiting version.
bool beside(int fd) {
  const std::string t = fd_path(fd);
  return t.ends_with(".unfinished") || t.ends_with(".enc") || t.ends_with(".dec");
}
bool is_dir(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
const char* g_failSuffix = "";  // writes to names ending so fail
ssize_t failing_write(int fd, const void* buf, size_t len) {
  if (fd_path(fd).ends_with(g_failSuffix)) {
    errno = EIO;
    return -1;
  }
  return write(fd, buf, len);
}
ssize_t failing_read(int fd, void* buf, size_t len) {
  if (fd_path(fd).ends_with(g_failSuffix)) {
    errno = EIO;
    return -1;
  }
  return read(fd, buf, len);
}
int failing_file_sync(int fd) {
  if (beside(fd)) {
    errno = EIO;
    return -1;
  }
  return 0;
}
int failing_folder_sync(int fd) {
  if (is_dir(fd)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// The names in the user partitions' folders, sorted.
std::vector<std::string> names_in(std::initializer_list<int> ids) {
  std::vector<std::string> out;
  for (int id : ids)
    for (const auto& e : std::filesystem::directory_iterator(test_path(stored::dir(id))))
      out.push_back(std::string(stored::dir(id)) + "/" + e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Empties the user partitions of what earlier tests left.
void clear_parts() {
  for (int id : {21, 22}) {
    std::filesystem::remove_all(test_path(stored::dir(id)));
    std::filesystem::create_directories(test_path(stored::dir(id)));
  }
}

}  // namespace

TEST_F(Crypt, AMessageThePassCannotDoStaysAsItWasAndTheConsoleSaysWhy) {
  nand22_exist = 1;
  clear_parts();
  // Message 1 with its preamble on the other partition; message 2 with none.
  const std::string m1 = header(stored::pre(22, 1)) + pattern(20000, 5, 1), p1 = pattern(3000, 3, 9);
  const std::string m2 = header("empty") + pattern(4000, 7, 7);
  struct Case {
    const char* name;
    host_io_ops io;
    const char* fail_suffix;
    std::string diskfree;  // empty: room everywhere
    const char* why;       // for message 1
    bool m2_done;
  } cases[] = {
      {"no room beside the message", {}, "", stored::diskfree({{21, 3, 1000000}, {22, 500000, 1000000}}),
       "no room for its copy", false},
      {"no room beside its preamble", {}, "", stored::diskfree({{21, 500000, 1000000}, {22, 2, 1000000}}),
       "no room for its copy", true},
      {"a write to the message's copy fails", {nullptr, failing_write}, ".unfinished", "", "its copy failed", false},
      {"a write to the preamble's copy fails", {nullptr, failing_write}, ".enc", "", "its preamble's copy failed", true},
      {"the copies' syncs fail", {nullptr, nullptr, failing_file_sync}, "", "", "its preamble's copy failed", false},
      {"the folder syncs fail", {nullptr, nullptr, failing_folder_sync}, "", "", "a sync failed", true},
  };
  const std::vector<std::string> files = {stored::usr(21, 1), stored::usr(21, 2), stored::pre(22, 1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_write(stored::usr(21, 1), m1);
    test_write(stored::pre(22, 1), p1);
    test_write(stored::usr(21, 2), m2);
    if (!c.diskfree.empty()) test_write("/host/diskfree", c.diskfree);
    g_failSuffix = c.fail_suffix;
    console_output();
    host_set_io(&c.io);
    vmFileCrypt(1);
    host_set_io(nullptr);
    room(true);
    const std::string out = console_output();
    EXPECT_NE(out.find("encrypt all messages : " + stored::usr(21, 1) + " left as it was, " + c.why + "\r\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(test_read(stored::usr(21, 1)) == m1);
    EXPECT_TRUE(test_read(stored::pre(22, 1)) == p1);
    // The pass goes on with the next message; a folder sync that failed after it was put
    // in place is said too.
    EXPECT_EQ(test_read(stored::usr(21, 2))[114], c.m2_done ? 1 : 0);
    if (std::string(c.name) == "the folder syncs fail") {
      EXPECT_NE(out.find(stored::usr(21, 2) + " may not last, a sync failed"), std::string::npos) << out;
    }
    EXPECT_EQ(names_in({21, 22}), files);  // no copy left behind
  }
}

TEST_F(Crypt, APreambleLeftWaitingByACutPassTakesItsMessagesMode) {
  nand22_exist = 1;
  clear_parts();
  // Message 1 and its preamble in both modes, as an uncut pass makes them.
  const std::string m1 = header(stored::pre(22, 1)) + pattern(5000, 5, 1), p1 = pattern(3000, 3, 9);
  test_write(stored::usr(21, 1), m1);
  test_write(stored::pre(22, 1), p1);
  vmFileCrypt(1);
  const std::string e1 = test_read(stored::usr(21, 1)), q1 = test_read(stored::pre(22, 1));
  ASSERT_EQ(e1[114], 1);
  ASSERT_NE(q1, p1);
  // Deciphered, it keeps the seed it was enciphered with.
  std::string d1 = m1;
  d1.replace(116, 4, e1, 116, 4);
  const std::string p2 = pattern(3000, 3, 10);
  const std::string enc = stored::pre(22, 1) + ".enc", dec = stored::pre(22, 1) + ".dec";

  struct Case {
    const char* name;
    std::string message;                 // "" none
    std::string pre;                     // the preamble in place
    std::string waiting, waiting_bytes;  // the version a cut pass left
    std::string pre_after;
  } cases[] = {
      {"the message got enciphered", e1, p1, enc, q1, q1},
      {"the message was not enciphered", m1, p1, enc, q1, p1},
      {"the message got deciphered", d1, q1, dec, p1, p1},
      {"the message was not deciphered", e1, q1, dec, p1, q1},
      {"no message names the preamble", "", p1, enc, q1, p1},
      // Recorded anew after the pass, of the same length: not what the version was made from.
      {"the preamble was recorded after the pass", e1, p2, enc, q1, p2},
      {"the preamble was recorded after the deciphering pass", d1, p2, dec, p1, p2},
  };
  for (const bool at_start : {true, false}) {
    for (const Case& c : cases) {
      if (c.message.empty() && !at_start) continue;  // a pass looks at messages only
      SCOPED_TRACE(std::string(c.name) + (at_start ? ", at the start" : ", by the next pass"));
      std::filesystem::remove(test_path(stored::usr(21, 1)));
      if (!c.message.empty()) test_write(stored::usr(21, 1), c.message);
      test_write(stored::pre(22, 1), c.pre);
      test_write(c.waiting, c.waiting_bytes);
      // The pass in the mode the message is in already: all it does is settle.
      if (at_start) vm_crypt_settle_preambles();
      else vmFileCrypt(static_cast<u8>(c.message[114]));
      EXPECT_TRUE(test_read(stored::pre(22, 1)) == c.pre_after);
      EXPECT_FALSE(std::filesystem::exists(test_path(c.waiting)));
      EXPECT_TRUE(c.message.empty() ? !std::filesystem::exists(test_path(stored::usr(21, 1)))
                                    : test_read(stored::usr(21, 1)) == c.message);
    }
  }
  // One that cannot be read to be compared waits for the next start.
  test_write(stored::usr(21, 1), e1);
  test_write(stored::pre(22, 1), p1);
  test_write(enc, q1);
  static const host_io_ops kFailRead{failing_read};
  g_failSuffix = ".enc";
  host_set_io(&kFailRead);
  vm_crypt_settle_preambles();
  host_set_io(nullptr);
  g_failSuffix = "";
  EXPECT_TRUE(test_read(stored::pre(22, 1)) == p1);
  EXPECT_TRUE(test_read(enc) == q1);
  EXPECT_NE(console_output().find(enc + " left waiting"), std::string::npos);
  vm_crypt_settle_preambles();
  EXPECT_TRUE(test_read(stored::pre(22, 1)) == q1);
  EXPECT_FALSE(std::filesystem::exists(test_path(enc)));

  // A name that only ends like one, an exporter's plain copy, is not the pass's.
  test_write(stored::file(22, "vm_usr.dec"), "a copy being mailed");
  vm_crypt_settle_preambles();
  EXPECT_EQ(test_read(stored::file(22, "vm_usr.dec")), "a copy being mailed");
}
