// Stops that meet: the stop command, the record-stop thread and the last packets arriving
// at once. Whichever stop clears the record's flag owns it: one partial block, one close,
// 167 at most once, and every stop command still answers 162. Run under the thread
// sanitizer in CI.
#include <thread>

#include "tests/support/stored.h"
#include "tests/voicemail/rec_fixture.h"

using namespace rec;

TEST_F(Rec, AStopCommandTheStopThreadAndTheLastPacketsAtOnce) {
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const int ch = 6;
    connect(ch);
    cmd(ch, 0xA1, usr_record(90));
    ASSERT_EQ(vsf_chan[ch].rx_flag, 1);
    feed(ch, 20);
    std::atomic<bool> go{false};
    std::string offered;
    std::thread dsp([&] {
      while (!go) std::this_thread::yield();
      offered = feed(ch, 120, 20);
    });
    std::thread stopper([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200 && vsf_chan[ch].rx_flag; ++i) {
        record_stop_pass();
        std::this_thread::yield();
      }
    });
    // The partition fills half-way through the packets the DSP thread sends.
    go = true;
    if (round % 2 == 0) disk(kRoom, 1000);
    std::this_thread::yield();
    cmd(ch, 0xA2, {1, 0, 90});
    dsp.join();
    stopper.join();
    const std::vector<vexil::Sent> s = sent();
    int ends = 0, status = 0;
    for (const vexil::Sent& m : s) {
      ends += m.code() == 162;
      status += m.code() == 167;
    }
    EXPECT_LE(status, 1);
    EXPECT_EQ(ends, 1 + status);  // the command's, and the thread's when it owned the stop
    // The file holds a prefix of what was sent, whole packets, written once.
    const std::string voice = stored_voice(stored::usr(21, 90));
    const std::string all = feed_text(0, 20) + offered;
    EXPECT_EQ(voice.size() % 160, 0u);
    EXPECT_EQ(voice, all.substr(0, voice.size()));
    EXPECT_EQ(vsf_chan[ch].fd, -1);
    EXPECT_EQ(vsf_chan[ch].state, VSF_CH_IDLE);
    disk(kRoom, kRoom);
    VmFileRemove(stored::usr(21, 90));
  }
}
