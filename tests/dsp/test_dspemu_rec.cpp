// The DSP emulator's recording: its pattern carries a counter and never a silence code of
// either law; in record mode its indications reach the board's end in the layout the
// board's record hook reads, the counter restarting with each recording, and the voice of
// the last recording is kept per channel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu.h"

namespace {

TEST(DspemuRecord, ThePatternCarriesItsCounterAndNoSilence) {
  for (uint32_t seq = 0; seq < 70000; seq += 7) {
    const std::vector<uint8_t> v = dspemu::record_pattern(seq);
    ASSERT_EQ(v.size(), 160u);
    EXPECT_EQ((v[0] - 1) << 12 | (v[1] - 1) << 6 | (v[2] - 1), static_cast<int>(seq)) << seq;
    for (uint8_t b : v) ASSERT_TRUE(b != 0xFF && b != 0x7F && b != 0xD5 && b != 0x55) << seq;
    ASSERT_EQ(dspemu::record_pattern_seq(v), seq);
    ASSERT_EQ(dspemu::record_pattern_byte(seq * 160 + 77), v[77]);
  }
  EXPECT_NE(dspemu::record_pattern(1), dspemu::record_pattern(2));
  // Not a packet of the pattern: a byte changed, a short packet, silence.
  std::vector<uint8_t> bent = dspemu::record_pattern(9);
  bent[100] ^= 1;
  EXPECT_EQ(dspemu::record_pattern_seq(bent), -1);
  bent = dspemu::record_pattern(9, 159);
  EXPECT_EQ(dspemu::record_pattern_seq(bent), -1);
  EXPECT_EQ(dspemu::record_pattern_seq(std::vector<uint8_t>(160, 0xD5)), -1);
}

// Record mode (1) or voice mode (0) on DSP channel 3, as the board's pass-through row sends it.
std::vector<uint8_t> mode_command(uint8_t index, uint8_t mode) {
  dspemu::Frame f;
  f.addr.dsp = dspemu::kDspMac;
  f.addr.channel = 3;
  f.declared = 1;
  const auto w = static_cast<uint16_t>(0x0400 | mode);
  f.slots = {dspemu::Slot{index, 16, 2, 0, 0x9400, 5, {0, w, w, 0, 0}}};
  return dspemu::encode_frame(f);
}

TEST(DspemuRecord, RecordModeStreamsThePatternAndKeepsTheLastRecording) {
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
  sockaddr_un dsp{};
  dsp.sun_family = AF_UNIX;
  const std::string dsp_path = test_root() + "/run/dspe-dsp";
  memcpy(dsp.sun_path, dsp_path.c_str(), dsp_path.size());
  auto send = [&](const std::vector<uint8_t>& d) {
    return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&dsp), sizeof dsp) ==
           static_cast<ssize_t>(d.size());
  };

  // Two recordings: the counter and the kept stream start again with the second. Each
  // goes on until the answer to the voice-mode command, after which nothing more comes.
  for (uint8_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto stop_index = static_cast<uint8_t>(2 * round + 2);
    ASSERT_TRUE(send(mode_command(static_cast<uint8_t>(2 * round + 1), 1)));
    std::vector<uint8_t> voice;
    bool stopped = false;
    for (uint32_t k = 0; !stopped;) {
      uint8_t buf[2048];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      // The one slot: index, length, class, type, function, count, then the parameters
      // from byte 8. The board's command block leaves the count word out, so its byte b
      // (from 6 on) is the slot's byte b + 2.
      const uint8_t* s = buf + dspemu::kHeadLen;
      const uint8_t* block = s + 2;
      if (s[3] != 3) {  // an answer to a mode command
        stopped = s[0] == stop_index;
        continue;
      }
      EXPECT_EQ(s[0], 0);
      EXPECT_EQ(s[2], 2);
      EXPECT_EQ(s[4] | s[5] << 8, 0x9402);
      uint32_t pos;
      memcpy(&pos, block + 12, 4);
      EXPECT_EQ(pos, k * 160);
      EXPECT_EQ(block[16] | block[17] << 8, 1);
      EXPECT_EQ(block[18] | block[19] << 8, 160);
      EXPECT_EQ(dspemu::record_pattern_seq({block + 20, 160}), k);
      voice.insert(voice.end(), block + 20, block + 180);
      if (++k == 3) {
        ASSERT_TRUE(send(mode_command(stop_index, 0)));
      }
    }
    EXPECT_EQ(emu.record_stream(3), voice);
  }
  EXPECT_TRUE(emu.record_stream(4).empty());
  emu.stop();
  close(fd);
}

}  // namespace
