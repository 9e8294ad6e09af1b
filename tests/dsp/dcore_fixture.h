// The request engine's tests: the library's layers on the test root against the DSP
// emulator, device 0 up with its supervisor channel, the board's hooks caught, and test
// requests whose handler follows the engine's handler frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dmgr.h"
#include "dsp/hostlib/dspcmds.h"
#include "host/host_sys.h"
#include "tests/dsp/dsp_fixture.h"

// ---- the board's hooks, caught ------------------------------------------------------------------

struct HookLog {
  std::mutex mtx;
  std::condition_variable cv;
  std::vector<std::string> prints;
  std::vector<uint8_t> link;                      // check_link_status(up)
  std::vector<std::pair<uint32_t, uint8_t>> acks;  // handle_ack(conn, ok)
  std::vector<std::pair<int32_t, uint16_t>> rx;    // rx_handle(conn, function code)
  int mem_full = 0;
  uint16_t vlan = 0xFFFF;
  uint8_t prio = 0;
};
inline HookLog g_hooks;

template <typename F>
void hook_note(F f) {
  std::lock_guard<std::mutex> lock(g_hooks.mtx);
  f();
  g_hooks.cv.notify_all();
}

inline const DcoreBoardHooks kTestHooks{
    .print = [](const char* t) { hook_note([t] { g_hooks.prints.emplace_back(t); }); },
    .check_link_status = [](uint8_t up) { hook_note([up] { g_hooks.link.push_back(up); }); },
    .rx_handle =
        [](int32_t conn, DtlMessage* m) {
          const uint16_t fc = static_cast<uint16_t>(m->fifo[4] | m->fifo[5] << 8);
          hook_note([=] { g_hooks.rx.emplace_back(conn, fc); });
          return 0;
        },
    .handle_ack = [](uint32_t conn, uint8_t ok) { hook_note([=] { g_hooks.acks.emplace_back(conn, ok); }); },
    .mem_full = [] { hook_note([] { ++g_hooks.mem_full; }); },
    .vlan_tag =
        [] {
          std::lock_guard<std::mutex> lock(g_hooks.mtx);
          return g_hooks.vlan;
        },
    .priority_tag =
        [] {
          std::lock_guard<std::mutex> lock(g_hooks.mtx);
          return g_hooks.prio;
        },
};

// Waits until pred() holds under the hooks' lock.
template <typename P>
bool wait_hooks(P pred, unsigned ms = 3000) {
  std::unique_lock<std::mutex> lock(g_hooks.mtx);
  return g_hooks.cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

// ---- test requests ----------------------------------------------------------------------------

// What a test request does: `steps` commands of one class and function code, one per
// step, each checked with the engine's status check before the next; with steps 0 it
// completes at launch with `launch_status`; with `fire_and_forget` it sends its first
// command and completes at once.
struct TestParams {
  uint8_t cls = DCORE_CLASS_DEVICE;
  uint16_t fc = 0x010A;
  uint8_t steps = 1;
  uint8_t fire_and_forget = 0;
  int32_t launch_status = 0;
};

// Sends one 10-byte command of the request's class and code, its step in word 1.
inline int32_t send_test_cmd(DcoreChannel* ch, const TestParams& p, uint16_t step) {
  uint8_t block[12 + DCORE_CMD_TAIL] = {};
  DtlMessage m{};
  m.fifo = block;
  DCORE_SetupCmdMsg(&m, ch->usDspChnl, p.cls, DCORE_TYPE_COMMAND, p.fc, 10);
  memcpy(block + 8, &step, 2);
  return DCORE_SendDSPReq(ch, &m);
}

inline int32_t test_handler(DcoreChannel* ch, DtlMessage* msg) {
  if (ch == nullptr) return DCORE_ERR_BAD_ARG;
  uint16_t state;
  DcoreRequest* r = DCORE_FrontRequestStep(ch, "test_handler", &state);
  if (r == nullptr) return DCORE_ERR_STATE;
  const TestParams p = *static_cast<TestParams*>(r->pvParams);
  if (state > 1 && msg == nullptr) return DCORE_Complete(ch, r, DCORE_ERR_BAD_ARG);
  if (state == 1 && p.steps == 0) {
    // Completed within the first step: the call that queued it returns the result.
    const bool in_call = r->ucStartedByCaller && r->pfnCallback != nullptr && p.launch_status == 0;
    DCORE_Complete(ch, r, p.launch_status);
    return in_call ? DCORE_DONE_IN_CALL : p.launch_status;
  }
  if (state > 1) {
    const int32_t st = DCORE_CheckStatus(msg, ch->usDspChnl, p.cls, DCORE_TYPE_RESPONSE, p.fc);
    if (st != 0 || state > p.steps) return DCORE_Complete(ch, r, st);
  }
  // Nothing of the record is touched once the command went: its answer may be handled
  // in the receive thread before this returns.
  const int32_t rc = send_test_cmd(ch, p, state);
  if (rc != 0 || p.fire_and_forget) return DCORE_Complete(ch, r, rc);
  return 0;
}

// A request record as the public calls allocate it.
inline DcoreRequest* new_request(const TestParams& p, DcoreCompletion cb = nullptr, uint32_t req_id = 0) {
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  auto* params = static_cast<TestParams*>(calloc(1, sizeof(TestParams)));
  *params = p;
  r->pvParams = params;
  r->pfnHandler = test_handler;
  r->pfnCallback = cb;
  r->ulReqId = req_id;
  r->ucLevel = DCORE_LEVEL_DEVICE;
  return r;
}

// A blocking request's record after its call returned: the caller frees it.
inline void free_request(DcoreRequest* r) {
  free(r->pvParams);
  free(r->pvRespData);
  free(r);
}

// Completions of callback-mode requests, in order.
struct Done {
  uint32_t req_id;
  int32_t status;
};
inline std::mutex g_mtxDone;
inline std::condition_variable g_cvDone;
inline std::vector<Done> g_done;

inline void on_done(uint32_t, uint8_t, int32_t status, void*, uint32_t, uint32_t req_id) {
  std::lock_guard<std::mutex> lock(g_mtxDone);
  g_done.push_back({req_id, status});
  g_cvDone.notify_all();
}

inline bool wait_done(size_t n, unsigned ms = 5000) {
  std::unique_lock<std::mutex> lock(g_mtxDone);
  return g_cvDone.wait_for(lock, std::chrono::milliseconds(ms), [n] { return g_done.size() >= n; });
}

inline std::vector<Done> done() {
  std::lock_guard<std::mutex> lock(g_mtxDone);
  return g_done;
}

// ---- the library on the test root ------------------------------------------------------------

inline std::atomic<uint32_t> g_testTimeout{30};  // the response time-out the defaults hook sets

// The board's clock at a rate for one test's scope: set before the library's threads
// start, back to the machine's once they have ended.
struct RatedClock {
  explicit RatedClock(unsigned rate) { host_set_clock_rate(rate); }
  ~RatedClock() { host_set_clock_rate(1); }
  RatedClock(const RatedClock&) = delete;
  RatedClock& operator=(const RatedClock&) = delete;
};

// The requests in a channel's list.
inline size_t queued(DcoreChannel* ch) {
  UT_SemWait(ch->pstReqSem, UT_WAIT_FOREVER);
  size_t n = 0;
  for (UtListNode* at = UT_GetFrontNode(ch->pstReqList); at != nullptr; at = at->pNext) ++n;
  UT_SemPost(ch->pstReqSem);
  return n;
}

struct Library {
  dspemu::Emu emu;
  DspDevice* dev = nullptr;
  DcoreChannel* sup = nullptr;
  std::vector<DcoreChannel*> conns;

  // The layers up, the emulator on the root, device 0 open and up.
  void up(uint32_t timeout = 30, uint16_t chnls = 16) {
    test_root();
    {
      std::lock_guard<std::mutex> lock(g_mtxDone);
      g_done.clear();
    }
    {
      std::lock_guard<std::mutex> lock(g_hooks.mtx);
      g_hooks.prints.clear();
      g_hooks.link.clear();
      g_hooks.acks.clear();
      g_hooks.rx.clear();
      g_hooks.mem_full = 0;
    }
    g_testTimeout = timeout;
    pfnUsrQueryDapiDefaultsEnumerate = [](DapiConfig* c) {
      c->ulRespTimeout = g_testTimeout;
      return 0;
    };
    DCORE_RegisterBoardHooks(&kTestHooks);
    UT_Init();
    ASSERT_EQ(emu.start(emu_options()), 0);
    ASSERT_EQ(DTL_Init(DCORE_DTLReadCallback), 0);
    ASSERT_EQ(DMGR_Init(), 0);
    ASSERT_EQ(DCORE_Init(), 0);
    DCORE_ClearStats();
    ASSERT_EQ(DTL_Open(0), 0);
    DspDevice rec{};
    rec.ulDevId = 0;
    rec.ucState = DAPI_DEV_UP;
    rec.ucItfType = DCORE_ITF_ETH;
    rec.usMaxChnls = chnls;
    rec.papstChnls = new std::atomic<DcoreChannel*>[chnls]();
    memcpy(rec.aucDevMac, dspemu::kDspMac.data(), 6);
    ASSERT_NE(DCORE_InitChannel(&rec, DCORE_SUPERVISOR, nullptr), nullptr);
    ASSERT_EQ(DMGR_AddDevice(&rec), 0);
    dev = DMGR_GetDevice(0);
    ASSERT_NE(dev, nullptr);
    sup = &dev->stSupervisor;
  }

  // A voice-over-IP connection on DSP channel `dsp`, from the VoIP defaults.
  DcoreChannel* connection(uint16_t dsp, uint32_t conn_id) {
    auto* params = static_cast<DapiVoipParams*>(malloc(sizeof(DapiVoipParams)));
    *params = stVoipDefaultParams_g;
    DcoreConnTemplate t{conn_id, nullptr, 2, dsp, params, 0};
    DcoreChannel* ch = DCORE_InitChannel(dev, dsp, &t);
    if (ch == nullptr) free(params);
    else conns.push_back(ch);
    return ch;
  }

  void down() {
    // The receive thread first: nothing may reach a channel while it goes.
    DTL_Close(0);
    DTL_Shutdown();
    for (DcoreChannel* c : conns) DCORE_CloseChnl(c);
    conns.clear();
    if (dev != nullptr) {
      std::atomic<DcoreChannel*>* table = dev->papstChnls;
      DCORE_CloseChnl(sup);
      DMGR_RemoveDevice(0);
      delete[] table;
      dev = nullptr;
      sup = nullptr;
    }
    DMGR_Close();
    DCORE_Close();
    UT_Close();
    emu.stop();
    DCORE_RegisterBoardHooks(nullptr);
    pfnUsrQueryDapiDefaultsEnumerate = nullptr;
  }

  // The slots the board sent, in order.
  std::vector<dspemu::Slot> sent() const {
    std::vector<dspemu::Slot> s;
    for (const auto& r : emu.records())
      if (r.dir == dspemu::Dir::in)
        for (const auto& slot : r.frame.slots) s.push_back(slot);
    return s;
  }
};

// The channel's current sequence index, read under its lock.
inline uint8_t seq_index(DcoreChannel* ch) {
  UT_SemWait(ch->pstSeqSem, UT_WAIT_FOREVER);
  const uint8_t i = ch->ucSeqIndex;
  UT_SemPost(ch->pstSeqSem);
  return i;
}

inline void set_seq_index(DcoreChannel* ch, uint8_t i) {
  UT_SemWait(ch->pstSeqSem, UT_WAIT_FOREVER);
  ch->ucSeqIndex = i;
  UT_SemPost(ch->pstSeqSem);
}
