// The voice crypto service over the crypto driver: known answers, the refusals in their
// order, the driver's buffer size, and the counter-mode properties that stored messages
// rely on (a piece deciphered alone after a seek, header bytes overwritten in plain).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsp/channel/dspboard.h"
#include "dsp/channel/relay.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"

namespace {

std::vector<u8> hex(const char* text) {
  std::vector<u8> out;
  for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
    out.push_back(static_cast<u8>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  return out;
}

const std::vector<u8> kKey32 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

class Crypto : public testing::Test {
 protected:
  // The driver as the board's start-up opens it, under a root whose hardware facts are given.
  void open_driver(const std::string& hardware = "board_kind=1\n") {
    test_root();
    test_write("/host/hardware", hardware);
    g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR | O_NONBLOCK);
  }
};

}  // namespace

// SP 800-38A, F.5.1, F.5.3 and F.5.5 (CTR-AES128, 192, 256 encrypt), through the driver's
// request itself: its counter block is all the test's.
TEST_F(Crypto, DriverMatchesTheStandardsCounterModeVectors) {
  open_driver();
  const auto plain = hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  for (const Case& c : cases) {
    const auto key = hex(c.key);
    std::vector<u8> buf = plain;  // in place
    host_netc_crypt r{};
    r.op = 17;
    r.mode = 0x00100008;
    r.src = buf.data();
    r.dst = buf.data();
    r.length = static_cast<u32>(buf.size());
    memcpy(r.key, key.data(), key.size());
    r.key_len = static_cast<u32>(key.size());
    memcpy(r.seq, counter.data(), 16);
    r.block = 16;
    ASSERT_EQ(host_dev_ioctl(g_fdIpFilter, HOST_NETC_CRYPT, &r), 0) << key.size();
    EXPECT_EQ(buf, hex(c.cipher)) << key.size();
    r.op = 18;
    ASSERT_EQ(host_dev_ioctl(g_fdIpFilter, HOST_NETC_CRYPT, &r), 0);
    EXPECT_EQ(buf, plain) << key.size();
  }
}

TEST_F(Crypto, SequenceWordsFrameTheCounterLeastSignificantByteFirst) {
  open_driver();
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto plain = hex("6bc1bee22e409f96e93d7e117393172a");
  u8 out[16];
  // Counter f0f1f2f3 00000000 00000000 fcfdfeff.
  ASSERT_EQ(vc_crypto_voice(plain.data(), out, 16, key.data(), 16, 0xf3f2f1f0, 0xfffefdfc, 1), 0);
  EXPECT_EQ(std::vector<u8>(out, out + 16), hex("fe303814786b9455e898db9571dfce4e"));
}

TEST_F(Crypto, RefusalsComeInTheirOrderAndLeaveTheOutputAlone) {
  open_driver("board_kind=1\nnetc_buffer=2048\nnetc_buffer_max=4096\n");
  struct Case {
    int length;
    int key_length;
    int result;
  } cases[] = {
      {32, 16, 0},
      {32, 24, 0},
      {32, 32, 0},
      {32, 20, -ENETUNREACH},
      {40, 32, -ENETRESET},
      {40, 20, -ENETUNREACH},   // the key is looked at first
      {4112, 20, -ENETDOWN},    // and the buffer before the key
      {-16, 32, -ENETRESET},    // never reaches the driver as a huge length
      {0, 32, 0},
  };
  static u8 in[8192], out[8192];
  for (const Case& c : cases) {
    memset(out, 0xA5, sizeof out);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vc_crypto_voice(in, out, c.length, kKey32.data(), c.key_length, 1, 2, 1), c.result)
        << c.length << " " << c.key_length;
    const std::string printed = testing::internal::GetCapturedStdout();
    const char* line = ">>> vc_crypto_voice : DEV buffer size is small than requested! 2048 < 4112\n";
    EXPECT_EQ(printed, c.result == -ENETDOWN ? line : "");
    if (c.result != 0) {
      EXPECT_EQ(out[0], 0xA5) << c.length << " " << c.key_length;
    }
  }
}

TEST_F(Crypto, BufferGrowsToTheLengthWhereTheDriverAllows) {
  open_driver("board_kind=1\nnetc_buffer=2048\nnetc_buffer_max=16384\n");
  EXPECT_EQ(vc_d3_buffer_size(1600), 2048u);
  EXPECT_EQ(vc_d3_buffer_size(16000), 16000u);
  host_netc_bufsize r{0, 0};
  ASSERT_EQ(host_dev_ioctl(g_fdIpFilter, HOST_NETC_BUFSIZE, &r), 0);
  EXPECT_EQ(r.size, 16000u);  // the driver was told
  EXPECT_EQ(vc_d3_buffer_size(20000), 16000u);  // beyond the maximum: the old size
  static u8 buf[16000];
  EXPECT_EQ(vc_crypto_voice(buf, buf, 16000, kKey32.data(), 32, 7, 1, 1), 0);
}

TEST_F(Crypto, WithoutTheDriverEveryCryptFailsAsTooSmall) {
  open_driver("board_kind=1\nnetc_absent=1\n");
  EXPECT_EQ(g_fdIpFilter, -1);
  EXPECT_EQ(errno, ENOENT);
  u8 buf[32] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(vc_crypto_voice(buf, buf, 32, kKey32.data(), 32, 0, 0, 1), -ENETDOWN);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ">>> vc_crypto_voice : DEV buffer size is small than requested! 0 < 32\n");
}

TEST_F(Crypto, DriverRefusesOtherOperationsAndModes) {
  open_driver();
  u8 buf[16] = {};
  struct Case {
    u32 op, mode, block;
  } cases[] = {{19, 0x00100008, 16}, {17, 0x00100004, 16}, {18, 0x00100008, 8}};
  for (const Case& c : cases) {
    host_netc_crypt r{};
    r.op = c.op;
    r.mode = c.mode;
    r.block = c.block;
    r.src = r.dst = buf;
    r.length = 16;
    r.key_len = 16;
    errno = 0;
    EXPECT_EQ(host_dev_ioctl(g_fdIpFilter, HOST_NETC_CRYPT, &r), -1);
    EXPECT_EQ(errno, EINVAL) << c.op << " " << c.mode << " " << c.block;
  }
}

// A message file as the engine stores it: a 128-byte header enciphered with sequence 0 and
// then bytes 114-123 written in plain; voice from byte 132 in 1600-byte pieces, piece k
// with sequence k + 1. Each piece and the header must come back alone.
TEST_F(Crypto, PiecesAndTheHeaderDecipherAlone) {
  open_driver("board_kind=1\nnetc_buffer=2048\n");
  constexpr u32 kSeed = 0x5EED1234;
  constexpr int kPieces = 5, kPiece = 1600, kVoice = stored::kHeader;
  constexpr size_t kPlain = stored::kCryptAt, kPlainLen = stored::kDateAt - stored::kCryptAt;
  std::vector<u8> header(stored::kTimeAt), voice(kPieces * kPiece);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<u8>(i * 7 + 1);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<u8>(i * 13 + i / 256);

  std::vector<u8> file(kVoice + voice.size(), 0);
  ASSERT_EQ(
      vc_crypto_voice(header.data(), file.data(), static_cast<int>(header.size()), kKey32.data(), 32, kSeed, 0, 1), 0);
  memcpy(file.data() + kPlain, header.data() + kPlain, kPlainLen);  // written in plain after enciphering
  memcpy(file.data() + kVoice, voice.data(), voice.size());
  for (int k = 0; k < kPieces; ++k) {
    u8* p = file.data() + kVoice + k * kPiece;
    ASSERT_EQ(vc_crypto_voice(p, p, kPiece, kKey32.data(), 32, kSeed, static_cast<u32>(k + 1), 1), 0);
  }
  ASSERT_NE(memcmp(file.data() + kVoice, voice.data(), kPiece), 0);
  host_safe_writer harness("the test's own message file");
  const int fd = host_open(stored::usr(21, 1), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));

  // Piece 3 alone, after a seek.
  u8 piece[kPiece];
  ASSERT_EQ(lseek(fd, kVoice + 3 * kPiece, SEEK_SET), kVoice + 3 * kPiece);
  ASSERT_EQ(read(fd, piece, kPiece), kPiece);
  ASSERT_EQ(vc_crypto_voice(piece, piece, kPiece, kKey32.data(), 32, kSeed, 4, 0), 0);
  EXPECT_EQ(memcmp(piece, voice.data() + 3 * kPiece, kPiece), 0);

  // The header: every byte but the overwritten ones comes back.
  u8 hdr[stored::kTimeAt];
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(read(fd, hdr, sizeof hdr), static_cast<ssize_t>(sizeof hdr));
  close(fd);
  ASSERT_EQ(vc_crypto_voice(hdr, hdr, sizeof hdr, kKey32.data(), 32, kSeed, 0, 0), 0);
  EXPECT_EQ(memcmp(hdr, header.data(), kPlain), 0);
  EXPECT_EQ(memcmp(hdr + stored::kDateAt, header.data() + stored::kDateAt, sizeof hdr - stored::kDateAt), 0);
}
