// Voice channel connections: one DSP connection per voice channel (its id is the channel
// number) created and destroyed through the library, the diagnostic ("ud") trace commands
// around them, the result bookkeeping of the create, the play preparation and the thread
// routines of the playback threads.
//
// Leaves the DSP exchange to the library and the rows to passthru.cpp. Create, destroy and
// the trace commands run in the main thread; g_uiConId is written only there and read by
// the playback threads and the DSP receive thread. The request ids and the result tree are
// guarded by mutex_g. Limits: channels 0-7.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/mtprint.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/mtlog.h"

std::atomic<i32> g_uiConId[DSP_CONID_COUNT] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};
u8 TimeSlot_tovi[33] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0};
u8 g_ucFlag = 0;
std::atomic<u32> dapi_create_cnt;
std::atomic<u32> dapi_destroy_cnt;
std::atomic<u8> ucTestStatus_g{1};

namespace {

constexpr int kMod = UT_MOD_APP;
constexpr u16 kMuLawNation = 0x1FFF;

bool ok(int32_t r) { return r == 0 || r == DAPI_PENDING; }
bool good_ch(int ch) { return ch >= 0 && ch < PASSTHRU_CH; }

std::atomic<const DspPlayHooks*> g_pstPlayHooks{nullptr};

// What a request is expected to return; kept in pstTree_g under its request id.
struct ResultNode {
  u32 status;      // expected status: 0
  u8 has_cmd;      // 1 when the request carries a command
  u8 index, length, type, cls;
  u16 fcode;
  i16 param1;
  u32 id;          // expected connection id
  u8 level;        // expected command level
};

// Locks mutex_g when there is one: a failed set-up leaves the glue unlocked.
class GlueLock {
 public:
  GlueLock() : m_(mutex_g) {
    if (m_ != nullptr) UT_MutexLock(m_);
  }
  ~GlueLock() {
    if (m_ != nullptr) UT_MutexUnLock(m_);
  }
  GlueLock(const GlueLock&) = delete;
  GlueLock& operator=(const GlueLock&) = delete;

 private:
  UtMutex* m_;
};

void put16(PassThruCmd& r, int param, u16 v) {
  r.block[6 + 2 * param] = static_cast<u8>(v);
  r.block[7 + 2 * param] = static_cast<u8>(v >> 8);
}

void InitRequestStruct(DapiReqBlock* block, DcoreCompletion routine, u8 async) {
  {
    GlueLock lock;
    block->ulReqId = ++uiReqId_g;
  }
  block->pfnCallback = async == 1 ? routine : nullptr;
}

// A result record for the request; null when none could be kept.
ResultNode* AddResultNode(u32 reqId, const u8* cmd) {
  auto* n = static_cast<ResultNode*>(calloc(1, sizeof(ResultNode)));
  if (n == nullptr) {
    UT_LOG(kMod, 7, "TEST AddResultNode:Cannot Allocate Memory to the result node\n");
    CleanUp(nullptr, 1, 1);
    return nullptr;
  }
  if (cmd != nullptr) {
    n->has_cmd = 1;
    n->length = cmd[0];
    n->index = cmd[1];
    n->cls = cmd[3];
    n->type = cmd[2] == 0x74 ? 0x79 : 2;
    n->fcode = static_cast<u16>(cmd[4] | cmd[5] << 8);
  }
  GlueLock lock;
  if (pstTree_g == nullptr || UT_AddToAVLTree(pstTree_g, static_cast<i32>(reqId), n) != 0) {
    free(n);
    return nullptr;
  }
  return n;
}

void AddResNode(u32 id, u8 level, u32 reqId, const u8* cmd) {
  ResultNode* n = AddResultNode(reqId, cmd);
  if (n == nullptr) return;
  GlueLock lock;
  n->id = id;
  n->level = level;
  UT_LOG(kMod, 1, "AddResNode: uiID=%u, ucCmdLevel=%d, uiTag=%u\n", id, level, reqId);
}

// Takes a request's record out of the tree and frees it (a create that failed).
void drop_result(u32 reqId) {
  GlueLock lock;
  if (pstTree_g == nullptr) return;
  void* n = UT_SearchInAVLTree(pstTree_g, static_cast<i32>(reqId));
  if (n == nullptr) return;
  UT_RemFromAVLTree(pstTree_g, static_cast<i32>(reqId));
  free(n);
}

void send_trace_rows(int ch, u16 on) {
  for (int type : {59, 60, 61}) {
    put16(g_stPassThruCmds[type], 1, on);
    Set_PassThru_Cmd(ch, type);
  }
}

// The commands that copy the channel's voice data to the trace destination.
void trace_on(int ch) {
  Set_PassThru_Cmd(ch, 7);
  Set_PassThru_Redirect(g_ud_dir.load());
  Set_PassThru_Cmd(ch, 0);
  Set_PassThru_Cmd(ch, 2);
  UT_LOG(kMod, 1, "UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
  if (g_udSPU[ch] != 0) {
    Set_PassThru_Cmd(ch, 55);
    Set_PassThru_Cmd(ch, 57);
    UT_LOG(kMod, 1, "UD_PACKET_REDIRECT_DSPENCAPS >>> \r\n");
    send_trace_rows(ch, 1);
    g_udSPU[ch] |= 0x80;
  }
  for (int type : {64, 62, 6, 36}) Set_PassThru_Cmd(ch, type);
  g_udsetch[ch] = 1;
}

void trace_off(int ch) {
  g_udsetch[ch] = 0;
  Set_PassThru_Cmd(ch, 1);
  Set_PassThru_Cmd(ch, 3);
  UT_LOG(kMod, 6, "UD_TDM_REDIRECT >>> DISABLE\r\n");
  if (g_udSPU[ch] != 0) {
    Set_PassThru_Cmd(ch, 56);
    Set_PassThru_Cmd(ch, 58);
    UT_LOG(kMod, 1, "UD_PACKET_REDIRECT >>> DISABLE\r\n");
    send_trace_rows(ch, 0);
    g_udSPU[ch] &= 0x0F;
  }
  Set_PassThru_Cmd(ch, 65);
  Set_PassThru_Cmd(ch, 63);
}

}  // namespace

void dsp_set_play_hooks(const DspPlayHooks* hooks) { g_pstPlayHooks.store(hooks); }

const DspPlayHooks* dsp_play_hooks(void) { return g_pstPlayHooks.load(); }

void CheckResult_PEP(u32 id, u8 level, i32 status, void* response, u32 length, u32 reqId) {
  UT_LOG(kMod, 1, "CheckResult_PEP :ENTRY\tTag:%d\n", static_cast<int>(reqId));
  GlueLock lock;
  auto* n = pstTree_g != nullptr ? static_cast<ResultNode*>(UT_SearchInAVLTree(pstTree_g, static_cast<i32>(reqId)))
                                 : nullptr;
  if (n == nullptr) {
    UT_LOG(kMod, 7, "TEST CheckResult_PEP: Unknown response for ReqId %d\nuiConId=%lu\nucCmdLevel=%dResult=%d\npvRetData=%p\n",
           static_cast<int>(reqId), static_cast<unsigned long>(id), level, static_cast<int>(status), response);
    ucTestStatus_g = 0;
    return;
  }
  ++uiCmdRecvd_g;
  bool match = true;
  if (n->id != id || n->level != level) {
    UT_LOG(kMod, 7, "TEST CheckResult_PEP: Unexpected ConId or Cmd Level\n");
    UT_LOG(kMod, 7, "TEST CheckResult_PEP: Exp ConId %u, Exp CmdLevel %u Actual ConId %u Actual Cmd Level %u\n", n->id,
           n->level, id, level);
    match = false;
  }
  if (response != nullptr && n->has_cmd && length >= 10) {
    const u8* r = static_cast<const u8*>(response);
    const i16 p1 = static_cast<i16>(r[8] | r[9] << 8);
    if (r[1] != n->index || r[2] != n->type || r[3] != n->cls || (r[4] | r[5] << 8) != n->fcode ||
        p1 != n->param1) {
      UT_LOG(kMod, 7, "TEST CheckResult_PEP: The returned Fifo doesn't match that expected\nExpected param1 = %hd, Received=%hd\n",
             n->param1, p1);
      match = false;
    }
  }
  if (static_cast<i32>(n->status) != status) {
    UT_LOG(kMod, 7, "TEST CheckResult_PEP: Result mismatch\nExpected=%d, received=%d", static_cast<int>(n->status),
           static_cast<int>(status));
    match = false;
  } else if (match) {
    UT_LOG(kMod, 1, "TEST CheckResult_PEP: Results Matched for Request %u \n", reqId);
  }
  if (!match) ucTestStatus_g = 0;
  UT_RemFromAVLTree(pstTree_g, static_cast<i32>(reqId));
  free(n);
  UT_LOG(kMod, 1, "CheckResult_PEP :EXIT\tTag:%d\n", static_cast<int>(reqId));
}

int CreatePOTSEndPointPort(int ch, u32 devId, u8 async, u16 type) {
  if (!good_ch(ch)) return -1;
  UT_LOG(kMod, 1, "CreatePOTSEndPoint :ENTRY\n");
  DapiReqBlock block{};
  InitRequestStruct(&block, CheckResult_PEP, async);
  AddResNode(static_cast<u32>(ch), 0, block.ulReqId, nullptr);
  UT_LOG(kMod, 1, "Creating uiConId=%u on uiDevId=%u, TimeSlot_tovi[%d]\n", static_cast<unsigned>(ch), devId,
         TimeSlot_tovi[ch]);
  UT_LOG(kMod, 1, "**********ENABLE_REG_EVT_CBK\n");
  const DspGlueCalls& api = dsp_glue_calls();
  auto create = [&] {
    return api.create(devId, static_cast<u32>(ch), type, TimeSlot_tovi[ch], g_TDMCodec.load(), &block, 0);
  };
  int32_t rc = create();
  if (rc == DAPI_ERR_NO_CONN) {
    // The library still holds the connection (an earlier destroy failed): take it down
    // and try once more, so the channel does not stay without a voice path.
    api.destroy(static_cast<u32>(ch), nullptr);
    rc = create();
  }
  if (rc == 0 && async == 0) CheckResult_PEP(static_cast<u32>(ch), 0, rc, nullptr, 0, block.ulReqId);
  if (ok(rc)) {
    UT_LOG(kMod, 1, "CreatePOTSEndPointPort :EXIT with SUCCESS\n");
    return ch;
  }
  drop_result(block.ulReqId);  // no answer will take it out
  UT_LOG(kMod, 7, "CreatePOTSEndPoint : Unable to create connection\n");
  CleanUp(nullptr, 0, 0);
  UT_LOG(kMod, 1, "CreatePOTSEndPoint :EXIT with FAILURE\n");
  return -1;
}

int Dapi_Create_Channel(int ch) {
  if (!good_ch(ch)) return -1;
  const u32 n = ++dapi_create_cnt;
  if (tr1_Flag != 0)
    mt_printf("[%s:%d] entered ... g_uiConId[%d]=%d\r\n", "Dapi_Create_Channel", static_cast<int>(n), ch,
              g_uiConId[ch].load());
  const int id = CreatePOTSEndPointPort(ch, g_uiDevID, g_ucFlag, 2);
  g_uiConId[ch] = id;
  if (id >= 0) {
    UT_LOG(kMod, 1, "Create Connection[%d]=%d\n", ch, id);
    // The board takes no DSP events through callbacks.
    dsp_glue_calls().event_cb(static_cast<u32>(id), DCORE_LEVEL_CONN, nullptr);
  } else {
    UT_LOG(kMod, 7, "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%Unable to Create Connection\n");
  }
  UT_LOG(kMod, 1, "Channels Created[%d]=%d $$$$$$$$$$$$$$$$$$$$$$$$$$\n", ch, id);
  if (g_udtrace[ch] != 0) trace_on(ch);
  if (tr1_Flag != 0)
    mt_printf("[%s:%d] exit ... g_uiConId[%d]=%d\r\n", "Dapi_Create_Channel", static_cast<int>(n), ch,
              g_uiConId[ch].load());
  return id >= 0 ? 0 : -1;
}

int Dapi_Destroy_Channel(int ch) {
  if (!good_ch(ch)) return -1;
  if (g_udtrace[ch] != 0 || g_udsetch[ch] == 1) trace_off(ch);
  const u32 n = ++dapi_destroy_cnt;
  const i32 id = g_uiConId[ch].load();
  if (tr1_Flag != 0)
    mt_printf("[%s:%d] entered ... g_uiConId[%d]=%d\r\n", "Dapi_Destroy_Channel", static_cast<int>(n), ch, id);
  const DspGlueCalls& api = dsp_glue_calls();
  api.disable(static_cast<u32>(id), nullptr);
  const int32_t rc = api.destroy(static_cast<u32>(id), nullptr);
  if (ok(rc)) {
    UT_LOG(kMod, 1, "############################ Port=%d, Connection %d Destroyed \n", ch, id);
    if (tr1_Flag != 0) mt_printf("############################ Port=%d, Connection %d Destroyed \n", ch, id);
  } else {
    UT_LOG(kMod, 7, "Unable to destroy connection\n");
    if (tr1_Flag != 0) mt_printf("Unable to destroy connection\n");
  }
  g_uiConId[ch] = -1;
  if (tr1_Flag != 0)
    mt_printf("[%s:%d] exit ... g_uiConId[%d]=%d\r\n", "Dapi_Destroy_Channel", static_cast<int>(n), ch, -1);
  return rc;
}

void set_command_for_ud_trace(u32 address, const u8* mac) {
  const u8 dir = g_ud_dir.load();
  if (dir > 2 || mac == nullptr) return;
  PassThruCmd& r = Redirect_Cmd[dir];
  memcpy(r.block + 10, mac, 6);
  memcpy(r.block + 16, g_macaddr, 6);
  if (dir == 0) {
    const u32 src = g_local_ip.load();
    memcpy(r.block + 36, &src, 4);      // both in network order, as on the wire
    memcpy(r.block + 40, &address, 4);
    const u8 port[2] = {0x1f, 0x40};  // 8000
    memcpy(r.block + 44, port, 2);
    memcpy(r.block + 46, port, 2);
  }
}

int set_channel_playback(int ch) {
  const DspPlayHooks* h = g_pstPlayHooks.load();
  if (!good_ch(ch) || h == nullptr) return 255;
  memset(g_stSyncEofPassThruCmds[ch].block + 8, 0, 4);
  h->vsf_frame_cnt(ch) = 0;
  const bool mu = g_nation == kMuLawNation;
  g_wPacket_Mode_Fifo5[ch] = mu ? 0x0410 : 0x0510;
  g_wPacket_Mode_Fifo4[ch] = mu ? 0x0402 : 0x0502;
  Set_PassThru_Cmd(ch, 40);
  int (*const start[PASSTHRU_CH])(int) = {h->mm_fcdTX_Init1, h->mm_fcdTX_Init2, h->mm_fcdTX_Init3,
                                          h->mm_fcdTX_Init4, h->mm_fcdTX_Init5, h->mm_fcdTX_Init6,
                                          h->mm_fcdTX_Init7, h->mm_fcdTX_Init8};
  return start[ch](ch);
}

// ---- thread routines --------------------------------------------------------------------------

int initPthrAttr(pthread_attr_t* attr, int priority) {
  if (attr == nullptr) {
    UT_LOG(kMod, 7, "ERROR: pAttr NULL.\n");
    return -1;
  }
  pthread_attr_init(attr);
  if (priority >= 0) {
    if (int r = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED)) {
      UT_LOG(kMod, 7, "ERROR: pthread_attr_setinheritsched returned %d.\n", r);
      return r;
    }
    if (int r = pthread_attr_setschedpolicy(attr, SCHED_FIFO)) {
      UT_LOG(kMod, 7, "ERROR: pthread_attr_setschedpolicy returned %d.\n", r);
      return r;
    }
    sched_param p{};
    p.sched_priority = priority;
    if (int r = pthread_attr_setschedparam(attr, &p)) {
      UT_LOG(kMod, 7, "ERROR: pthread_attr_setschedparam returned %d.\n", r);
      return r;
    }
  }
  return pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
}

int tc_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  // The host layer falls back to the default scheduling, with one log line, where the
  // real-time class is refused.
  if (attr != nullptr) return host_thread_create(thread, attr, routine, arg);
  pthread_attr_t own;
  pthread_attr_init(&own);
  pthread_attr_setdetachstate(&own, PTHREAD_CREATE_DETACHED);
  const int r = host_thread_create(thread, &own, routine, arg);
  pthread_attr_destroy(&own);
  return r;
}

int tc_pthread_mutex_init(pthread_mutex_t* mutex) { return pthread_mutex_init(mutex, nullptr); }
int tc_pthread_mutex_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int tc_pthread_mutex_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }
int tc_sem_init(sem_t* sem, unsigned value) { return sem_init(sem, 0, value); }
int tc_sem_destroy(sem_t* sem) { return sem_destroy(sem); }
void tc_pthread_exit(void* value) { pthread_exit(value); }
int tc_pthread_detach(pthread_t) { return 0; }
