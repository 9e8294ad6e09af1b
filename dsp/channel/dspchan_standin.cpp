// Stand-in for the voice-channel connections and the pass-through senders until the DSP
// side is built: connections are only bookkept, nothing reaches a DSP, and every call is
// noted in the stand-ins' log. The SYNCEOF sender answers at once and keeps what each
// channel's rows carried (dspchan_standin.h); the play start runs the engine's starter.
#include "dsp/channel/dspchan.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "dsp/channel/dspchan_standin.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/standin.h"

std::atomic<i32> g_uiConId[DSP_CONID_COUNT] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

// Rows are zero here; only the words the voice-mail engine patches matter until the DSP
// side brings the real table.
PassThruCmd g_stPassThruCmds[PASSTHRU_ROWS];
u16 g_wPacket_Mode_Fifo4[8];
u16 g_wPacket_Mode_Fifo5[8];
PassThruCmd g_stSyncEofPassThruCmds[8];

namespace {

bool valid(int ch) { return ch >= 0 && ch < DSP_CONID_COUNT; }

std::atomic<const DspPlayHooks*> g_pstPlayHooks{nullptr};

constexpr size_t kPayloadKept = 8u << 20;
std::mutex g_mtxSynEof;
SynEofStandinRecord g_synEof[8];

u16 get_le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

}  // namespace

void dsp_set_play_hooks(const DspPlayHooks* hooks) { g_pstPlayHooks.store(hooks); }

int Set_PassThru_CmdSynEof(int ch, int type) {
  const int id = ch >= 0 && ch < 8 ? g_uiConId[ch].load() : -1;
  const DspPlayHooks* h = g_pstPlayHooks.load();
  if (id < 0 || h == nullptr || h->vsf_play_fd(ch) < 0) {
    printf("%02d Set_PassThru_CmdSynEof Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  // The row as the DSP would take it: the payload size at bytes 18-19, the voice from 20.
  const PassThruCmd& row = g_stSyncEofPassThruCmds[ch];
  const u16 n = get_le16(row.block + 18);
  std::lock_guard<std::mutex> lock(g_mtxSynEof);
  SynEofStandinRecord& r = g_synEof[ch];
  ++r.frames;
  if (n <= sizeof row.block - 20 && r.payload.size() + n <= kPayloadKept)
    r.payload.insert(r.payload.end(), row.block + 20, row.block + 20 + n);
  return 0;
}

SynEofStandinRecord synceof_standin_record(int ch) {
  std::lock_guard<std::mutex> lock(g_mtxSynEof);
  return ch >= 0 && ch < 8 ? g_synEof[ch] : SynEofStandinRecord{};
}

void synceof_standin_clear(void) {
  std::lock_guard<std::mutex> lock(g_mtxSynEof);
  for (SynEofStandinRecord& r : g_synEof) r = SynEofStandinRecord{};
}

int set_channel_playback(int ch) {
  const DspPlayHooks* h = g_pstPlayHooks.load();
  if (ch < 0 || ch > 7 || h == nullptr) return 255;
  PassThruCmd& row = g_stSyncEofPassThruCmds[ch];
  memset(row.block + 8, 0, 4);
  h->vsf_frame_cnt(ch) = 0;
  const bool mu = g_nation == 0x1FFF;
  g_wPacket_Mode_Fifo5[ch] = mu ? 0x0410 : 0x0510;
  g_wPacket_Mode_Fifo4[ch] = mu ? 0x0402 : 0x0502;
  standin_note("set_channel_playback %d", ch);
  int (*const start[8])(int) = {h->mm_fcdTX_Init1, h->mm_fcdTX_Init2, h->mm_fcdTX_Init3, h->mm_fcdTX_Init4,
                                h->mm_fcdTX_Init5, h->mm_fcdTX_Init6, h->mm_fcdTX_Init7, h->mm_fcdTX_Init8};
  Set_PassThru_Cmd(ch, 40);
  return start[ch](ch);
}

int initPthrAttr(pthread_attr_t* attr, int priority) {
  if (attr == nullptr) return -1;
  pthread_attr_init(attr);
  if (priority >= 0) {
    if (int r = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED)) return r;
    if (int r = pthread_attr_setschedpolicy(attr, SCHED_FIFO)) return r;
    sched_param p{};
    p.sched_priority = priority;
    if (int r = pthread_attr_setschedparam(attr, &p)) return r;
  }
  return pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
}

int tc_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
  if (attr != nullptr) return host_thread_create(thread, attr, routine, arg);
  pthread_attr_t own;
  pthread_attr_init(&own);
  pthread_attr_setdetachstate(&own, PTHREAD_CREATE_DETACHED);
  const int r = host_thread_create(thread, &own, routine, arg);
  pthread_attr_destroy(&own);
  return r;
}

int Dapi_Create_Channel(int ch) {
  standin_note("Dapi_Create_Channel %d", ch);
  if (!valid(ch)) return -1;
  g_uiConId[ch] = ch;
  return 0;
}

int Dapi_Destroy_Channel(int ch) {
  standin_note("Dapi_Destroy_Channel %d", ch);
  if (!valid(ch)) return -1;
  g_uiConId[ch] = -1;
  return 0;
}

int Set_PassThru_Cmd(int ch, int type) {
  const int id = valid(ch) ? g_uiConId[ch].load() : -1;
  if (id < 0) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  standin_note("Set_PassThru_Cmd %d %d", ch, type);
  return 0;
}

int Set_PassThru_Cmd_ind(int ch, int type) {
  const int id = valid(ch) ? g_uiConId[ch].load() : -1;
  if (id < 0) {
    printf("%d Set_PassThru_Cmd Fail : %d, type : %d \r\n", ch, id, type);
    return -1;
  }
  standin_note("Set_PassThru_Cmd_ind %d %d", ch, type);
  return 0;
}

int Set_PassThru_TxGain(int ch, int level, int mode) {
  standin_note("Set_PassThru_TxGain %d %d %d", ch, level, mode);
  return valid(ch) && g_uiConId[ch] >= 0 ? 0 : -1;
}

// The redirect rows are the pass-through table's, not built yet.
void set_command_for_ud_trace(u32 address, const u8* mac) {
  standin_note("set_command_for_ud_trace %08x %02x%02x%02x%02x%02x%02x %u", address, mac[0], mac[1], mac[2], mac[3],
               mac[4], mac[5], static_cast<unsigned>(g_ud_dir.load()));
}
