// The application link layer in-process, without the stack's threads: the main loop's
// queues are open, the test posts commands as the receive thread would and reads what the
// layer posts to PROT_TX. Sleeps advance a test clock instead of waiting, so reboots,
// tear-downs and time-outs run at once. Console lines are read from print channel 0.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "app/mainapp.h"
#include "console/mtprint.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "host/host_dev.h"
#include "link/linkapp.h"
#include "link/ptMsgQ.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/dsp_glue_fake.h"
#include "tests/support/test_console.h"
#include "tests/support/test_root.h"
#include "voicemail/vsf.h"

namespace vexil {

using Bytes = std::vector<uint8_t>;

// The board of the seeded root: internal MAC and address, LAN values.
constexpr uint8_t kOwnMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
constexpr uint8_t kLanMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01};

// One link message that the layer posted to PROT_TX.
struct Sent {
  uint32_t sub = 0;   // 1 unicast, 3 multicast
  uint32_t to = 0;    // destination, host order
  uint16_t port = 0;
  Bytes msg;          // the whole link message
  uint8_t code() const { return msg.size() > 6 ? msg[6] : 0; }
  Bytes callid() const { return Bytes(msg.begin(), msg.begin() + 4); }
  Bytes body() const { return msg.size() > 9 ? Bytes(msg.begin() + 9, msg.end()) : Bytes{}; }
};

inline Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
// The raw bytes of a call id as the layer holds it.
inline Bytes id_bytes(uint32_t id) {
  Bytes b(4);
  memcpy(b.data(), &id, 4);
  return b;
}
// An element: tag, length, value.
inline Bytes ie(uint8_t tag, const Bytes& v) {
  Bytes b{tag, static_cast<uint8_t>(v.size())};
  b.insert(b.end(), v.begin(), v.end());
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// The value of the first element with the tag in a body, or empty.
inline Bytes value_of(const Bytes& body, uint8_t tag) {
  const u8* e = search_ie(body.data(), tag, static_cast<u16>(body.size()));
  if (e == nullptr || tag > 127) return {};
  return Bytes(e + 2, e + 2 + e[1]);
}

// Instant sleeps: each advances the clock.
struct FastClock {
  static inline std::atomic<uint64_t> now{1700000000ull * 1000000};
  static uint64_t read() { return now.load(); }
  static void sleep(uint64_t us) { now += us; }
  static constexpr host_clock_ops ops{read, sleep};
};

class Vexil : public testing::Test {
 protected:
  void SetUp() override {
    console_open();
    host_set_clock(&FastClock::ops);
    ASSERT_EQ(ptMsgQInitialize(), 0);
    ASSERT_EQ(vexil_msgq_open(), 0);
    tx_ = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV_NB, 0);
    app_ = ptMsgQOpen(APP_MAIN, PT_MSGQ_SND_NB, 0);
    ASSERT_GE(tx_, 0);
    devBootEnv = host_dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
    fd_led = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
    host_dev_ioctl(fd_led, MISC_LED, nullptr);
    fd_wdog = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
    host_dev_ioctl(fd_wdog, MISC_WATCHDOG, nullptr);
    tdm_Init_Highway_Control_Register();
    glue_fake::install();
    memcpy(g_o2ndMacAddress, kOwnMac, 6);
    memcpy(g_macaddr, kLanMac, 6);
    g_dw2ndLocalIpAddr = htonl(0x0A010103);
    g_local_ip = htonl(0xC0A80164);   // 192.168.1.100
    g_router_ip = htonl(0xC0A80101);  // 192.168.1.1
    g_netmask = htonl(0xFFFFFF00);
    for (int ch = 0; ch < VSF_CH_COUNT; ++ch) init_channel(ch);
    tr_bt_Flag = 0;
    g_bremote_mode = 1;  // as the start-up leaves it
    glue_fake::clear_calls();
    console_output();
  }
  void TearDown() override {
    glue_fake::remove();
    host_set_clock(nullptr);
  }
  // A reboot in a death test's child removes the queues it shares with this process: the
  // queues are gone for the rest of the test.

  // Everything posted to PROT_TX since the last call.
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    MsgQMsg rec;
    while (ptMsgQReceive(tx_, &rec, sizeof rec) > 0) {
      Sent s;
      const u8 *addr = nullptr, *data = nullptr;
      u16 a = 0, d = 0;
      if (ptMsgQGetParamType3(&rec, &s.sub, &addr, &a, &data, &d) != 0) continue;
      if (a == 10) {
        memcpy(&s.to, addr + 2, 4);
        memcpy(&s.port, addr + 8, 2);
      }
      s.msg.assign(data, data + d);
      out.push_back(std::move(s));
    }
    return out;
  }
  // The messages of one code among those posted since the last call.
  std::vector<Sent> sent(uint8_t code) {
    std::vector<Sent> out;
    for (Sent& s : sent())
      if (s.code() == code) out.push_back(std::move(s));
    return out;
  }

  // A link message from the Kebo: call id bytes, slot byte, code, body; `len` overrides
  // the body length field when not negative.
  static Bytes link(uint8_t code, const Bytes& body, uint32_t callid = CALLID_ANY, uint8_t slot = 0, int len = -1) {
    const uint16_t n = static_cast<uint16_t>(len < 0 ? static_cast<int>(body.size()) : len);
    Bytes m(9 + body.size());
    memcpy(m.data(), &callid, 4);
    m[4] = slot;
    m[5] = 2;
    m[6] = code;
    m[7] = static_cast<uint8_t>(n >> 8);
    m[8] = static_cast<uint8_t>(n);
    std::copy(body.begin(), body.end(), m.begin() + 9);
    return m;
  }
  // Runs a received link message through the reader and the dispatcher, as the main loop
  // would after taking it from APP_MAIN.
  void command(uint8_t code, const Bytes& body, uint32_t callid = CALLID_ANY, uint8_t slot = 0, int len = -1) {
    deliver(link(code, body, callid, slot, len));
  }
  void deliver(const Bytes& msg) {
    MsgQMsg rec{};
    const int total = ptMsgQWriteParamType3(&rec, 2, nullptr, 0, msg.data(), msg.size());
    ASSERT_GT(total, 0);
    ptMsgQWriteHeaderAll(&rec, PROT_RX, PT_MSG_MPPP_CMD, static_cast<u16>(total - MSGQ_HDR_LEN));
    process_vexil_msg(&rec);
  }
  // Posts it to APP_MAIN for the message service to take.
  void post(uint8_t code, const Bytes& body, uint32_t callid = CALLID_ANY) {
    const Bytes m = link(code, body, callid);
    ASSERT_EQ(ptMsgQSendType3Msg(app_, PROT_RX, PT_MSG_MPPP_CMD, 2, nullptr, 0, m.data(), m.size()), 0);
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      vm_timer_ticks += 1;
      message_service();
    }
  }
  // A key's value in the store as the next start would load it ("" when absent).
  static std::string stored(const char* key) {
    ConfigDropImage();
    char v[128] = {};
    return ConfigGetParam(key, v, sizeof v) == CONFIG_OK ? v : "";
  }
  static std::string key(const char* k) {
    char v[128] = {};
    return ConfigGetParam(k, v, sizeof v) == CONFIG_OK ? v : "";
  }
  // A call of the DSP glue that starts with prefix was made since the set-up.
  static bool noted(const std::string& prefix) {
    for (const std::string& n : glue_fake::calls())
      if (n.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // The registration answer that a Kebo gives: own MAC, call ids base + channel.
  static Bytes answer(uint32_t base = 0x4B000100) {
    Bytes ids;
    for (uint8_t ch = 0; ch < 8; ++ch) ids = cat({ids, {ch}, be32(base + ch)});
    return cat({ie(1, Bytes(kOwnMac, kOwnMac + 6)), ie(3, ids), ie(18, {0x1F, 0xFF}), ie(43, {0x00, 0x07}),
                ie(112, {7})});
  }
  // Accepts a registration answer and the 0x21 that completes it.
  void register_board() {
    command(0x1F, answer(), CALLID_ANY, 0x10);
    uint32_t id0 = g_call_id[0];
    command(0x21, {}, id0);
    ASSERT_TRUE(g_bset_callid && g_bset_cadence);
    sent();
  }

  int tx_ = -1;
  int app_ = -1;
};

}  // namespace vexil
