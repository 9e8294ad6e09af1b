// The public interface's tests: the library started with DAPI_Init on the test root and
// device 0 opened against the DSP emulator, the board's hooks caught (dcore_fixture.h),
// and the commands the board sent read back from the emulator's records.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/hostlib/dapi.h"
#include "tests/dsp/dcore_fixture.h"

// One command the board sent, as the emulator took it.
struct Sent {
  uint16_t channel;  // the frame's DSP channel
  uint8_t cls, type, index;
  uint16_t fcode;
  uint8_t length;
  std::vector<uint16_t> params;
  size_t frame;      // which frame it came in (0, 1, ...)
};

// A message of back-to-back commands in the multi-command form, as a caller hands it to
// DAPI_PassThru; the block stays with the record.
struct PassMsg {
  std::vector<uint8_t> block;
  DtlMessage msg{};
  explicit PassMsg(std::vector<uint8_t> b, uint16_t channel = 0) : block(std::move(b)) {
    msg.usFlags = DTL_FLAG_MULTI | DTL_FLAG_VALID;
    msg.usBlockLen = static_cast<uint16_t>(block.size());
    msg.usChannel = channel;
    msg.ulLength = static_cast<uint32_t>(block.size());
    msg.fifo = block.data();
  }
};

constexpr uint8_t kMacSrc[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x05};
constexpr uint8_t kMacDst[6] = {0x00, 0x13, 0x5f, 0xa0, 0x6c, 0x00};
constexpr uint32_t kBoardIp = 0x0501a8c0;  // 192.168.1.5 in stored (network) order

// The board's TDM record: its twelve words.
inline DcoreTdmParams board_tdm() {
  const uint16_t words[12] = {1, 1, 0x0100, 0, 0, 0x0100, 0, 32, 0x0100, 0, 0, 0};
  DcoreTdmParams t{};
  memcpy(&t, words, sizeof words);
  return t;
}

inline DcoreIpAddrInfo board_ip() {
  DcoreIpAddrInfo i{};
  i.ucCount = 1;
  i.ucMode = 0;
  i.aulAddr[0] = kBoardIp;
  i.ucServiceOn = 1;
  i.ucServiceMode = 2;
  return i;
}

struct Dapi {
  dspemu::Emu emu;
  DspDevice* dev = nullptr;

  // The emulator on the root, the library started, device 0 open. `timeout` is the
  // response time-out in seconds.
  void up(uint32_t timeout = 30) {
    test_root();
    {
      std::lock_guard<std::mutex> lock(g_mtxDone);
      g_done.clear();
    }
    {
      std::lock_guard<std::mutex> lock(g_hooks.mtx);
      g_hooks.prints.clear();
      g_hooks.vlan = 0xFFFF;
    }
    g_testTimeout = timeout;
    pfnUsrQueryDapiDefaultsEnumerate = [](DapiConfig* c) {
      c->ulRespTimeout = g_testTimeout;
      return 0;
    };
    DCORE_RegisterBoardHooks(&kTestHooks);
    ASSERT_EQ(emu.start(emu_options()), 0);
    ASSERT_EQ(DAPI_Init(), 0);
    ASSERT_EQ(DAPI_OpenDevice(0, 0), 0);
    dev = DMGR_GetDevice(0);
    ASSERT_NE(dev, nullptr);
  }

  void down() {
    DAPI_Close();
    emu.stop();
    DCORE_RegisterBoardHooks(nullptr);
    pfnUsrQueryDapiDefaultsEnumerate = nullptr;
    dev = nullptr;
  }

  // Every command the board sent since the records were last cleared.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    size_t frame = 0;
    for (const auto& r : emu.records()) {
      if (r.dir != dspemu::Dir::in) continue;
      for (const auto& s : r.frame.slots)
        out.push_back({r.frame.addr.channel, s.cls, s.type, s.index, s.fcode, s.length, s.params, frame});
      ++frame;
    }
    return out;
  }

  std::vector<uint16_t> codes() const {
    std::vector<uint16_t> c;
    for (const Sent& s : sent()) c.push_back(s.fcode);
    return c;
  }

  // Waits until the board has sent n commands in all.
  bool wait_sent(size_t n, unsigned ms = 3000) const {
    return dspemu::Emu::wait([&] { return sent().size() >= n; }, ms);
  }

  // A voice-over-IP connection on time slot `slot`, created through the interface.
  DcoreChannel* voip(uint32_t id, uint16_t slot = 0) {
    EXPECT_EQ(DAPI_CreateConnection(0, id, 2, slot, 1, nullptr, 0), 0);
    return DMGR_GetConnection(id);
  }

  static DapiVoipParams* params(DcoreChannel* ch) { return static_cast<DapiVoipParams*>(ch->pvConnParams); }
};

// Standard output written while f runs.
inline std::string stdout_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// A callback-mode request block whose completions land in g_done.
inline DapiReqBlock block(uint32_t id) { return DapiReqBlock{id, on_done}; }
