// The DSP emulator's recording side: its pattern carries a counter and never a silence
// code of either law, and its record indications reach the board's end in the layout the
// board's record hook reads, with the voice kept per channel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu_rec.h"

namespace {

TEST(DspemuRecord, PatternAndIndicationsAsTheBoardReadsThem) {
  for (uint32_t seq = 0; seq < 70000; seq += 7) {
    const std::vector<uint8_t> v = dspemu::record_pattern(seq);
    ASSERT_EQ(v.size(), 160u);
    EXPECT_EQ((v[0] - 1) << 12 | (v[1] - 1) << 6 | (v[2] - 1), static_cast<int>(seq)) << seq;
    for (uint8_t b : v) ASSERT_TRUE(b != 0xFF && b != 0x7F && b != 0xD5 && b != 0x55) << seq;
  }
  EXPECT_NE(dspemu::record_pattern(1), dspemu::record_pattern(2));

  dspemu::Emu emu;
  dspemu::Options o;
  o.root = test_root();
  ASSERT_EQ(emu.start(o), 0);
  // The board's end of the transport.
  const std::string path = test_root() + "/run/dspe-board";
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  dspemu::RecordSender rec(emu);
  ASSERT_EQ(rec.send_next(3), 0);
  ASSERT_EQ(rec.send_next(3), 0);
  std::vector<uint8_t> voice;
  for (uint32_t k = 0; k < 2; ++k) {
    uint8_t buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    // Command block of the one slot: index, length, class, type, function, count, then
    // the parameters from byte 8.
    const uint8_t* s = buf + dspemu::kHeadLen;
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[2], 2);
    EXPECT_EQ(s[3], 3);
    EXPECT_EQ(s[4] | s[5] << 8, 0x9402);
    uint32_t pos;
    memcpy(&pos, s + 12, 4);
    EXPECT_EQ(pos, k * 160);
    EXPECT_EQ(s[16] | s[17] << 8, 1);
    EXPECT_EQ(s[18] | s[19] << 8, 160);
    voice.insert(voice.end(), s + 20, s + 180);
  }
  EXPECT_EQ(voice, rec.sent(3));
  std::vector<uint8_t> want = dspemu::record_pattern(0), p1 = dspemu::record_pattern(1);
  want.insert(want.end(), p1.begin(), p1.end());
  EXPECT_EQ(voice, want);
  EXPECT_TRUE(rec.sent(4).empty());
  emu.stop();
  close(fd);
}

}  // namespace
