// The DSP receive thread's hooks into the voice-mail engine: recorded voice finds the
// channel holding the connection, a failed voice-frame answer is printed and slows the
// thread, and the memory-full alarm ends every play.
#include <chrono>
#include <gtest/gtest.h>

#include "dsp/channel/dspchan.h"
#include "tests/support/test_console.h"
#include "voicemail/vsf.h"

namespace {

TEST(FcdHooks, VoiceAcknowledgementsAndMemoryFull) {
  console_open();
  // Recorded voice: the channel whose connection it is (not recording: not taken); 7 when
  // none holds it.
  uint8_t block[180] = {180, 0, 3, 2, 0x02, 0x94};
  DtlMessage m{3, 180, 5, 0, 180, block};
  g_uiConId[5] = 5;
  EXPECT_EQ(mm_fcdRxHandle(5, &m), 0);
  EXPECT_EQ(mm_fcdRxHandle(9, &m), 7);
  g_uiConId[5] = -1;

  const auto t0 = std::chrono::steady_clock::now();
  mm_fcdHandleAck(5, 1);
  EXPECT_EQ(console_output(), "");
  mm_fcdHandleAck(5, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(console_output(), "mm_fcdHandleAck: Fail \r\n");

  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) {
    vsf_chan[ch].tx_flag = ch == 2 || ch == 6;
    vsf_chan[ch].end_play = 0;
  }
  mm_fcdMemFull();
  for (int ch = 0; ch < VSF_CH_COUNT; ++ch) EXPECT_EQ(vsf_chan[ch].end_play, ch == 2 || ch == 6 ? 1 : 0) << ch;
}

}  // namespace
