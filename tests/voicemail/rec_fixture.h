// Recording driven by hand: the link layer in-process (events from its transmit queue),
// voice indications built here and handed to the receive hook as the DSP receive thread
// would, free space set through the host layer's diskfree file, and playback stepped
// frame by frame as in the play tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/stored.h"
#include "tests/voicemail/play_fixture.h"
#include "tools/dspemu/dspemu.h"

namespace rec {

using vexil::Bytes;
using vexil::cat;
using vexil::ie;

// A voice indication of the DSP: function code at 4-5, position at 12-15, 1 at 16-17,
// n at 18-19 and the voice from 20 (little-endian, as the DSP's command blocks).
struct Packet {
  std::vector<u8> block;
  DtlMessage msg{};
  Packet(const std::string& voice, u32 pos = 0, int n = -1, u16 fcode = 0x9402) {
    block.assign(20 + voice.size(), 0);
    const u16 len = static_cast<u16>(n < 0 ? voice.size() : static_cast<size_t>(n));
    block[4] = static_cast<u8>(fcode);
    block[5] = static_cast<u8>(fcode >> 8);
    memcpy(&block[12], &pos, 4);
    block[16] = 1;
    block[18] = static_cast<u8>(len);
    block[19] = static_cast<u8>(len >> 8);
    memcpy(&block[20], voice.data(), voice.size());
    msg = DtlMessage{3, static_cast<u16>(block.size()), 0, 0, static_cast<u32>(block.size()), block.data()};
  }
};

// 160 bytes of packet `seq`, as the DSP emulator streams them while recording.
inline std::string voice_frame(u32 seq) {
  const std::vector<uint8_t> v = dspemu::record_pattern(seq);
  return std::string(v.begin(), v.end());
}

// The voice of packets from..from+count-1, as feed offers it.
inline std::string feed_text(u32 from, u32 count) {
  std::string s;
  for (u32 i = from; i < from + count; ++i) s += voice_frame(i);
  return s;
}

// Free space of the system partition and of each user partition, in KB.
inline void disk(u64 sys, u64 f21, u64 f22 = 0, u64 f31 = 0, u64 f32 = 0) {
  auto line = [](const char* mp, u64 f) { return std::string(mp) + " " + std::to_string(f) + " 4000000\n"; };
  test_write("/host/diskfree", stored::diskfree({{1, static_cast<long long>(sys), 4000000}}) +
                                   line(stored::dir(21), f21) + line(stored::dir(22), f22) +
                                   line(stored::dir(31), f31) + line(stored::dir(32), f32));
}
constexpr u64 kRoom = 900000;  // well above every threshold

// The record command of a user message: type 1, the number, then its elements.
inline Bytes usr_record(u16 num, const Bytes& elements = {0}) {
  return cat({{1, static_cast<u8>(num >> 8), static_cast<u8>(num)}, elements});
}

class Rec : public play::Play {
 public:
  void SetUp() override {
    Play::SetUp();
    g_oSystem = 7;
    disk(kRoom, kRoom);
    wrCryptMode(0);
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) vsf_chan[ch].preamble_on = 0;
  }
  void TearDown() override {
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
      vsf_rec_end(ch, true);
      g_uiConId[ch] = -1;
    }
    test_write("/host/diskfree", "");
    g_oSystem = 7;
    Play::TearDown();
  }
  // Packets of 160 bytes, counted from `from`, into the channel; the voice offered.
  static std::string feed(int ch, u32 count, u32 from = 0) {
    std::string all;
    for (u32 i = from; i < from + count; ++i) {
      const std::string v = voice_frame(i);
      Packet p(v, i * 160);
      if (mm_fcdRxHandle(ch, &p.msg) == 1) all += v;
    }
    return all;
  }
  // The voice of a stored message (after its header).
  static std::string stored_voice(const char* path) {
    const std::string f = test_read(path);
    return f.size() > VM_HEADER_SIZE ? f.substr(VM_HEADER_SIZE) : "";
  }
};

}  // namespace rec
