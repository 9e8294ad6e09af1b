// The whole link stack with its threads, started in-process, against the main control
// module's simulator on loopback. The clock is the machine's, or a faster one for long
// runs (a scale of 10 makes 300 ms pass in 30 ms; the receive thread's 30 ms wait stays
// real, so its timers then have a grain of about 300 ms of that clock).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/ptKTSProt.h"
#include "link/ptMsgQ.h"
#include "link/ptPktCmn.h"
#include "link/ptPktTx.h"
#include "tests/link/link_app.h"
#include "tests/support/test_root.h"
#include "tools/kebosim/kebosim.h"

namespace live {

using Bytes = std::vector<uint8_t>;

inline std::atomic<uint64_t> g_baseUsec{0};
inline std::atomic<unsigned> g_scale{1};
inline uint64_t machine_usec() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}
inline uint64_t scaled_now() { return g_baseUsec + (machine_usec() - g_baseUsec) * g_scale; }
inline void scaled_sleep(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us / g_scale)); }
inline const host_clock_ops kScaledClock{scaled_now, scaled_sleep};

class LinkLive : public testing::Test {
 protected:
  void start(const kebosim::Options& opt = {}, unsigned scale = 1) {
    test_root();
    if (scale > 1) {
      g_baseUsec = machine_usec();
      g_scale = scale;
      host_set_clock(&kScaledClock);
    }
    g_dw2ndLocalIpAddr = htonl(0x0A010103);  // 10.1.1.3, as the boot environment has it
    const u8 mac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
    memcpy(g_o2ndMacAddress, mac, sizeof mac);
    testing::internal::CaptureStdout();
    const int rc = ptKTSProtInitialize(0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    started_ = true;
    app_ = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV, 0);
    tx_ = ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0);
    ASSERT_GE(app_, 0);
    ASSERT_EQ(sim_.start(opt), 0);
  }
  void TearDown() override {
    sim_.stop();
    if (started_) ptKTSProtTerminate(0);
    host_set_clock(nullptr);
  }

  // The link messages posted to APP_MAIN so far.
  std::vector<Bytes> take_app() {
    std::vector<Bytes> out;
    for (AppRecord& r : take_app_records(app_))
      if (r.message == PT_MSG_MPPP_CMD) out.push_back(std::move(r.data));
    return out;
  }
  // Collects APP_MAIN until n link messages have come, or timeout_ms (real) has passed.
  std::vector<Bytes> wait_app(size_t n, unsigned timeout_ms) {
    std::vector<Bytes> all;
    kebosim::Sim::wait(
        [&] {
          for (Bytes& b : take_app()) all.push_back(std::move(b));
          return all.size() >= n;
        },
        timeout_ms);
    return all;
  }
  // A reliable event of the board's application to the main control module.
  int post_event(const Bytes& msg) {
    u8 addr[10] = {2, 4, 0, 0, 0, 0, 7, 2, 0, 0};
    const u32 dst = kebosim::kKeboAddrA;
    const u16 port = kebosim::kLinkPort;
    memcpy(addr + 2, &dst, 4);
    memcpy(addr + 8, &port, 2);
    return ptMsgQSendType3Msg(tx_, APP_MAIN, PT_MSG_MPPP_EVT, 1, addr, sizeof addr, msg.data(), msg.size());
  }

  kebosim::Sim sim_;
  int app_ = -1;
  int tx_ = -1;
  bool started_ = false;
};

}  // namespace live
