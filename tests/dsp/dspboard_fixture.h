// The board's DSP glue against the emulator: the start-up run on the test root with the
// emulator listening, the board's network identity set as the link start-up leaves it, and
// the commands the DSP took read back from the emulator.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "dsp/hostlib/dapi.h"
#include "dsp/hostlib/dmgr.h"
#include "link/linkapp.h"
#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu.h"

namespace dspboard {

constexpr u8 kBoardMac[6] = {0x00, 0x00, 0x0a, 0x01, 0xb7, 0x0b};
constexpr u16 kDev = 0xFFFF;

// One command as the DSP took it.
struct Cmd {
  u16 channel;
  u8 cls, type;
  u16 fcode;
  std::vector<u16> params;
};

inline u32 g_timeout = 30;

struct Board {
  dspemu::Emu emu;

  // The emulator up (with `opt` beside the root), the start-up run. Its result.
  int up(dspemu::Options opt = {}) {
    test_root();
    opt.root = test_root();
    g_local_ip = htonl(0xC0A80164);  // 192.168.1.100
    memcpy(g_macaddr, kBoardMac, 6);
    g_nation = 0x82FF;
    g_TDMCodec = 0;
    g_lastLanId = -1;
    pfnUsrQueryDapiDefaultsEnumerate = [](DapiConfig* c) {
      c->ulRespTimeout = g_timeout;
      return 0;
    };
    EXPECT_EQ(emu.start(opt), 0);
    testing::internal::CaptureStdout();
    const int rc = Dapi_Init_Dev();
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  void down() {
    for (auto& id : g_uiConId) id = -1;
    DAPI_Close();
    emu.stop();
    pfnUsrQueryDapiDefaultsEnumerate = nullptr;
    g_timeout = 30;
  }
  std::string out;  // standard output of the start-up

  std::vector<Cmd> cmds() const {
    std::vector<Cmd> c;
    for (const auto& r : emu.records())
      if (r.dir == dspemu::Dir::in)
        for (const auto& s : r.frame.slots) c.push_back({r.frame.addr.channel, s.cls, s.type, s.fcode, s.params});
    return c;
  }
  // The function codes the DSP took, from command `from` on.
  std::vector<u16> codes(size_t from = 0) const {
    std::vector<u16> v;
    const auto all = cmds();
    for (size_t i = from; i < all.size(); ++i) v.push_back(all[i].fcode);
    return v;
  }
};

// The first n parameters of a command (0 where it has fewer).
inline std::vector<u16> first(const Cmd& c, size_t n) {
  std::vector<u16> v(n, 0);
  for (size_t i = 0; i < n && i < c.params.size(); ++i) v[i] = c.params[i];
  return v;
}

}  // namespace dspboard
