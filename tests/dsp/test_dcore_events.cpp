// What the DSP sends unasked reaches the board: recorded voice and voice-frame answers
// go to the voice-mail engine's hooks and never become events, the memory-full alarm and
// the link status to theirs; other indications become numbered events.
#include <thread>

#include "tests/dsp/dcore_fixture.h"

namespace {

struct Event {
  uint32_t code;
  std::vector<uint8_t> data;
};
std::mutex g_mtxEvents;
std::vector<Event> g_events;

void on_event(uint32_t code, void* data) {
  std::lock_guard<std::mutex> lock(g_mtxEvents);
  const auto* b = static_cast<const uint8_t*>(data);
  g_events.push_back({code, std::vector<uint8_t>(b, b + DCORE_EVENT_BYTES)});
}

std::vector<Event> events() {
  std::lock_guard<std::mutex> lock(g_mtxEvents);
  return g_events;
}

template <typename T>
T as(const Event& e) {
  T v;
  memcpy(&v, e.data.data(), sizeof v);
  return v;
}

class DcoreEvents : public testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mtxEvents);
      g_events.clear();
    }
    lib.up();
    conn = lib.connection(3, 103);
    ASSERT_NE(conn, nullptr);
    // Callbacks at every level: none of them may see a voice indication.
    ASSERT_EQ(DCORE_RegisterEventCallback(103, DCORE_LEVEL_CONN, on_event), 0);
    ASSERT_EQ(DCORE_RegisterEventCallback(0, DCORE_LEVEL_DEVICE, on_event), 0);
    ASSERT_EQ(DCORE_RegisterEventCallback(0, DCORE_LEVEL_CONF, on_event), 0);
  }
  void TearDown() override { lib.down(); }

  // Sends an indication and waits until the receive thread has taken it.
  void indicate(uint16_t channel, uint16_t fc, const std::vector<uint16_t>& params) {
    const uint32_t before = DCORE_GetStats().ulRcvd;
    ASSERT_EQ(lib.emu.send_indication(channel, DCORE_CLASS_CHANNEL, fc, params), 0);
    ASSERT_TRUE(dspemu::Emu::wait([&] { return DCORE_GetStats().ulRcvd > before; }, 3000));
    // The receive thread finishes the message after counting it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  Library lib;
  DcoreChannel* conn = nullptr;
};

// A recorded voice indication: position, flag, voice length n at bytes 18-19, voice.
std::vector<uint16_t> voice(uint16_t n, size_t bytes) {
  std::vector<uint16_t> p(bytes / 2, 0x5555);
  p[0] = 0;                  // w3
  if (p.size() > 6) p[6] = n;  // bytes 18-19
  return p;
}

TEST_F(DcoreEvents, RecordedVoiceGoesToItsHookWhenItsLengthFits) {
  struct Case {
    const char* name;
    uint16_t fc;
    uint16_t n;
    size_t params_bytes;  // bytes behind the 6-byte header: L = 6 + this
    bool delivered;
  } cases[] = {
      {"160 bytes of voice, more to come", 0x9402, 160, 174, true},
      {"the end of a block", 0x9403, 160, 174, true},
      {"a voice length one past the command", 0x9402, 161, 174, false},
      {"a command too short for the voice header", 0x9402, 0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t dropped = ulDcoreVoiceDropped_g;
    size_t rx;
    {
      std::lock_guard<std::mutex> lock(g_hooks.mtx);
      rx = g_hooks.rx.size();
    }
    indicate(3, c.fc, voice(c.n, c.params_bytes));
    std::lock_guard<std::mutex> lock(g_hooks.mtx);
    ASSERT_EQ(g_hooks.rx.size(), rx + (c.delivered ? 1 : 0));
    if (c.delivered) {
      EXPECT_EQ(g_hooks.rx.back(), std::make_pair(int32_t{103}, c.fc));
    }
    EXPECT_EQ(ulDcoreVoiceDropped_g, dropped + (c.delivered ? 0 : 1));
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(DcoreEvents, MemoryFullAndLinkStatusReachTheirHooks) {
  const uint32_t rcvd = DCORE_GetStats().ulRcvd;
  ASSERT_EQ(lib.emu.send_mem_full(), 0);
  ASSERT_TRUE(wait_hooks([] { return g_hooks.mem_full == 1; }));
  EXPECT_EQ(DCORE_GetStats().ulRcvd, rcvd);  // not counted as received
  ASSERT_EQ(lib.emu.send_link_status(true), 0);
  ASSERT_EQ(lib.emu.send_link_status(false), 0);
  ASSERT_TRUE(wait_hooks([] { return g_hooks.link.size() == 2; }));
  {
    std::lock_guard<std::mutex> lock(g_hooks.mtx);
    EXPECT_EQ(g_hooks.link, (std::vector<uint8_t>{1, 0}));
    bool printed = false;
    for (const auto& p : g_hooks.prints) printed |= p == "\r\n Error *(((U16*)pstMsg->fifo)+1) == 0xC175 \r\n";
    EXPECT_TRUE(printed);
  }
  // The link status goes on as a generic event of the device.
  ASSERT_TRUE(dspemu::Emu::wait([] { return events().size() == 2; }, 3000));
  const auto g = as<DcoreEvtGeneric>(events()[0]);
  EXPECT_EQ(events()[0].code, DCORE_EVT_GENERIC);
  EXPECT_EQ(g.ucSupervisor, 1);
  EXPECT_EQ(g.ulId, 0u);
  EXPECT_EQ(g.usFCode, DCORE_FC_LINK_STATUS);
  EXPECT_EQ(g.usCount, 3);  // from the message length: the padding word too
  EXPECT_EQ(g.ausParams[1], 1);
}

TEST_F(DcoreEvents, AnswersToVoiceFramesReachTheEngine) {
  // One frame answered with status 5, the next with 0.
  lib.emu.add_fault({dspemu::FaultKind::status, {0x9402, std::nullopt}, 1, 5, 0});
  for (int i = 0; i < 2; ++i) {
    TestParams p;
    p.cls = DCORE_CLASS_CHANNEL;
    p.fc = 0x9402;
    DcoreRequest* r = new_request(p);
    EXPECT_EQ(DCORE_ProcessRequest(conn, r), 0);
    EXPECT_EQ(r->lStatus, i == 0 ? -5 : 0);
    free_request(r);
  }
  std::lock_guard<std::mutex> lock(g_hooks.mtx);
  EXPECT_EQ(g_hooks.acks, (std::vector<std::pair<uint32_t, uint8_t>>{{103, 0}, {103, 1}}));
  bool printed = false;
  for (const auto& p : g_hooks.prints) printed |= p == "response [0005] \r\n ";
  EXPECT_TRUE(printed);
  EXPECT_TRUE(events().empty());
}

TEST_F(DcoreEvents, IndicationsBecomeNumberedEvents) {
  indicate(3, 0x800D, {0, 0x20, 0x1111, 0x2222, 0x33});
  indicate(3, 0x8017, {0, 0x44});
  indicate(3, 0x8017, {0, 0x99});
  indicate(3, 0x805C, {0, 0x2403, 7});
  indicate(3, 0x8020, {0, 1, 2, 3, 4, 5});  // w9 missing: read as 0
  indicate(0xFFFF, 0, {0, 4, 5, 0xFFFE});
  indicate(9, 0x800D, {0, 1});  // a channel that does not exist: nothing
  const auto e = events();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].code, DCORE_EVT_TONE);
  const auto tone = as<DcoreEvtTone>(e[0]);
  EXPECT_EQ(tone.ulConnId, 103u);
  EXPECT_EQ(tone.usW4, 0x20);
  EXPECT_EQ(tone.usW7, 0x33);
  EXPECT_EQ(tone.ulW5W6, 0x22221111u);
  EXPECT_EQ(e[1].code, DCORE_EVT_8017_A);
  EXPECT_EQ(as<DcoreEvtConn>(e[1]).usW4, 0x44);
  EXPECT_EQ(e[2].code, DCORE_EVT_GENERIC);
  EXPECT_EQ(e[3].code, DCORE_EVT_REMDET);
  const auto rem = as<DcoreEvtRemDet>(e[3]);
  EXPECT_EQ(rem.ucW4High, 0x24);
  EXPECT_EQ(rem.ucW4Low, 0x03);
  EXPECT_EQ(rem.usW5, 7);
  EXPECT_EQ(e[4].code, DCORE_EVT_8020);
  const auto e7 = as<DcoreEvt8020>(e[4]);
  EXPECT_EQ(e7.ulW4W5, 0x00010002u);
  EXPECT_EQ(e7.usW6, 3);
  EXPECT_EQ(e7.ulW8W9, 0x00050000u);
  EXPECT_EQ(e7.usW7, 4);
  EXPECT_EQ(e[5].code, DCORE_EVT_FC0);
  const auto f0 = as<DcoreEvtFc0>(e[5]);
  EXPECT_EQ(f0.ucDevice, 1);
  EXPECT_EQ(f0.ulId, 0u);
  EXPECT_EQ(f0.usW4, 4);
}

}  // namespace
