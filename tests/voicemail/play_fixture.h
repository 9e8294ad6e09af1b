// Playing driven by hand: the link layer in-process (events read from its transmit queue),
// the SYNCEOF send replaced by a capture of each frame's row, and a channel's stream
// stepped frame by frame with the main loop's refills where the test puts them, without
// threads or a DSP.
#pragma once

#include <string>
#include <vector>

#include "voicemail/g711.h"
#include "platform/vmfile.h"
#include "tests/link/vexil_fixture.h"

namespace play {

using vexil::Bytes;

// One frame as the DSP would get it.
struct Frame {
  u32 byte_pos = 0;
  u16 flag = 0, size = 0;
  u16 row_total = 0, row_size = 0;  // command-block bytes 0-1 and 18-19
  std::vector<u8> payload;
};
inline std::vector<Frame> g_frames;

inline int capture(int ch, int) {
  const PassThruCmd& row = g_stSyncEofPassThruCmds[ch];
  Frame f;
  memcpy(&f.byte_pos, row.block + 12, 4);
  memcpy(&f.flag, row.block + 16, 2);
  memcpy(&f.size, row.block + 18, 2);
  f.row_total = static_cast<u16>(row.block[0] | row.block[1] << 8);
  f.row_size = f.size;
  f.payload.assign(row.block + 20, row.block + 20 + f.size);
  g_frames.push_back(std::move(f));
  return 0;
}

// Bytes 0-199 in turn from `seed`: never a silence byte (0xD5, 0xFF).
inline std::string pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) % 200);
  return s;
}

// A stored message header with its memo (and crypt flag).
inline std::string header(const char* memo) {
  vm_message_header h{};
  snprintf(h.preamble_memo, sizeof h.preamble_memo, "%s", memo);
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

inline Bytes play_body(u8 type, u16 num, u8 set) { return {type, static_cast<u8>(num >> 8), static_cast<u8>(num), set}; }

class Play : public vexil::Vexil {
 public:
  void SetUp() override {
    Vexil::SetUp();
    register_board();
    g_oboard_type = 1;
    nand22_exist = 0;
    nand31_exist = 0;
    NULL_DATA = 0xD5;
    g_nation = 0x0082;  // an A-law nation
    vsf_set_synceof_send(capture);
    g_frames.clear();
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) init_channel(ch);
    sent();
    console_output();
  }
  void TearDown() override {
    vsf_set_synceof_send(nullptr);
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch)
      if (vsf_chan[ch].fd >= 0) VmFileClose(vsf_chan[ch].fd);
    Vexil::TearDown();
  }
  // The channel with its voice path, as the voice connect leaves it.
  void connect(int ch) {
    command(0x42, {}, g_call_id[ch]);
    sent();
  }
  void cmd(int ch, u8 code, const Bytes& body) { command(code, body, g_call_id[ch]); }
  // The deferred start without its thread: the stream is stepped by the test.
  static void begin(int ch) {
    vsf_chan_info& c = vsf_chan[ch];
    ASSERT_EQ(c.play_start_pend, 1);
    c.play_start_pend = 0;
    nand_read_op_start(ch);
    c.buf_pos = 0;
    c.state = VSF_CH_PLAY;
    c.frame_cnt = 0;
    c.tx_flag = 1;
    process_NAND_read(ch);  // the same slot reads buffer A
  }
  // Frames until the stream ends (the thread would then raise end_play), with a refill
  // every `refill` frames (40: real time, 800 ms of 20 ms frames). The frames sent.
  static int run(int ch, int refill = 40, int max = 100000, int first = 0) {
    for (int i = first; i < max; ++i) {
      if (i % refill == refill - 1) process_NAND_read(ch);
      if (mm_fcdTX(ch) == 0) {
        vsf_chan[ch].end_play = 1;
        return i - first;
      }
    }
    return max - first;
  }
  // The voice of the captured frames: their payloads with the silence left out.
  static std::string voice(size_t from = 0) {
    std::string v;
    for (size_t i = from; i < g_frames.size(); ++i)
      for (u8 b : g_frames[i].payload)
        if (b != NULL_DATA) v += static_cast<char>(b);
    return v;
  }
  // Two voice strings compared without printing them whole: sizes and the first difference.
  static testing::AssertionResult same_voice(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return testing::AssertionFailure() << "voice of " << got.size() << " bytes, expected " << want.size()
                                     << ", first difference at " << i;
}

// The events of a code, each body as a string of bytes.
  std::vector<Bytes> events(u8 code) {
    std::vector<Bytes> out;
    for (const vexil::Sent& s : sent(code)) out.push_back(s.body());
    return out;
  }
};

}  // namespace play
