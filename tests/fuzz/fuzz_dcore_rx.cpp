// Messages from the DSP to the request engine: whatever a message holds, the read
// callback, the response matching, the status checks, the event processing, the voice
// hooks, the frame assembly and the connection machines read it only within its length,
// and whatever it makes of a waiting request, each record is freed once. One device, one
// voice connection; each input starts from both channels fresh, with requests waiting on
// them by its mode:
//   0  a test request on each channel; its handler checks every answer against the block
//      it sent, reads it back as pass-through parameters and as a recorded frame;
//   1  a create that waits on the device for its new DSP channel (any w5, any status);
//   2  a destroy whose device half waits for the destroy-channel answer;
//   3  a destroy that waits on the connection for its voice path to close.
// No transport runs, so a command a machine sends next fails and completes its request.
//
// Input: a flag byte (bits 0-1 the message flags: bit 0 multi-command form, bit 1 valid;
// bits 2-3 the DSP channel: 3 the connection, 0xFFFF the device, 0, or 9 none; bits 4-5
// the mode), then the command block, exactly as long as the rest of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dmgr.h"
#include "dsp/hostlib/dspcmds.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

volatile uint32_t g_sink;
DspDevice* g_dev;
DcoreChannel* g_conn;
std::atomic<DcoreChannel*> g_table[8];
DcoreFrameState g_frame;

// What each waiting request sent: a block of two commands and the engine's tail.
uint8_t g_sentBlock[] = {10, 1, 0, 2, 0x05, 0x80, 0, 0, 0, 0, 0, 0,  //
                         14, 1, 0, 2, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
DtlMessage g_sent{DTL_FLAG_MULTI | DTL_FLAG_VALID, sizeof g_sentBlock, 3, 0, sizeof g_sentBlock, g_sentBlock};

int rx_handle(int32_t, DtlMessage* m) {
  // The engine's record path reads n voice bytes from byte 20 (the hook trusts the check).
  const uint32_t n = static_cast<uint32_t>(m->fifo[18] | m->fifo[19] << 8);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += m->fifo[20 + i];
  g_sink = sum;
  return 0;
}

void ignore_ack(uint32_t, uint8_t) {}
void ignore_link(uint8_t) {}
void ignore(void) {}
void no_print(const char*) {}
uint16_t no_tag(void) { return 0xFFFF; }
uint8_t no_prio(void) { return 0; }

const DcoreBoardHooks kHooks{no_print, ignore_link, rx_handle, ignore_ack, ignore, no_tag, no_prio};

void on_event(uint32_t code, void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  uint32_t sum = code;
  for (size_t i = 0; i < DCORE_EVENT_BYTES; ++i) sum += b[i];
  g_sink = sum;
}

int32_t handler(DcoreChannel* ch, DtlMessage* msg) {
  uint16_t state;
  DcoreRequest* r = DCORE_FrontRequestStep(ch, "fuzz", &state);
  if (r == nullptr) return DCORE_ERR_STATE;
  if (state == 1) return 0;  // its command went earlier: waiting
  if (msg == nullptr) return DCORE_Complete(ch, r, DCORE_ERR_BAD_ARG);
  g_sent.usChannel = ch->usDspChnl;
  const int32_t st = DCORE_CheckStatusMulti(ch, &g_sent, msg);
  DCORE_ExtractVoIPParams(ch, msg);
  DCORE_HandleFrame(msg, &g_frame);
  free(g_frame.pucBuf);
  g_frame = DcoreFrameState{};
  return DCORE_Complete(ch, r, st);
}

void on_done(uint32_t, uint8_t, int32_t status, void*, uint32_t, uint32_t) { g_sink = static_cast<uint32_t>(status); }

void keep_waiting(DcoreChannel* ch) {
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  r->pfnHandler = handler;
  r->pfnCallback = on_done;
  DCORE_ProcessRequest(ch, r);
}

// A request of a connection machine that has sent the command of step `state` and waits
// for its answer on `ch`.
void waiting(DcoreChannel* ch, DcoreHandler h, uint16_t state, void* params, uint32_t id) {
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  r->ulId = id;
  r->pfnHandler = h;
  r->pfnCallback = on_done;
  r->pvParams = params;
  r->usState = state;
  r->ucInProgress = 1;
  UT_SemWait(ch->pstReqSem, UT_WAIT_FOREVER);
  UT_AddToTail(ch->pstReqList, &r->stNode);
  UT_SemPost(ch->pstReqSem);
  if (h == DCORE_DestroyConnection) static_cast<DcoreDestroyParams*>(params)->pstQueued = r;
}

DcoreChannel* new_connection() {
  auto* params = static_cast<DapiVoipParams*>(malloc(sizeof(DapiVoipParams)));
  *params = stVoipDefaultParams_g;
  params->ulVoiceOpen = 1;
  DcoreConnTemplate t{103, on_event, 2, 3, params, 0};
  DcoreChannel* ch = DCORE_InitChannel(g_dev, 3, &t);
  if (ch == nullptr) abort();
  return ch;
}

// Both channels fresh (whatever an earlier input left is discarded: the supervisor
// channel first, as a device closes), with the requests of the input's mode waiting.
void prepare(int mode) {
  DCORE_CloseChnl(&g_dev->stSupervisor);
  for (auto& place : g_table)
    if (DcoreChannel* ch = place.load()) DCORE_CloseChnl(ch);
  if (DCORE_InitChannel(g_dev, DCORE_SUPERVISOR, nullptr) == nullptr) abort();
  DCORE_RegisterEventCallback(0, DCORE_LEVEL_DEVICE, on_event);
  g_conn = new_connection();
  DcoreChannel* sup = &g_dev->stSupervisor;
  switch (mode) {
    case 0:
      keep_waiting(g_conn);
      keep_waiting(sup);
      break;
    case 1: {
      auto* t = static_cast<DcoreConnTemplate*>(calloc(1, sizeof(DcoreConnTemplate)));
      auto* params = static_cast<DapiVoipParams*>(malloc(sizeof(DapiVoipParams)));
      *params = stVoipDefaultParams_g;
      *t = DcoreConnTemplate{200, nullptr, 2, 4, params, 0};
      keep_waiting(g_conn);
      waiting(sup, DCORE_CreateConnection, 3, t, 200);
      break;
    }
    case 2: {
      auto* p = static_cast<DcoreDestroyParams*>(calloc(1, sizeof(DcoreDestroyParams)));
      p->pstConn = g_conn;
      g_conn->ucState = 3;
      waiting(sup, DCORE_DestroyConnection, 3, p, 103);
      p->pstQueued = nullptr;  // its record on the connection is gone in callback mode
      break;
    }
    default: {
      auto* p = static_cast<DcoreDestroyParams*>(calloc(1, sizeof(DcoreDestroyParams)));
      p->pstConn = g_conn;
      g_conn->ucState = 3;
      keep_waiting(sup);
      waiting(g_conn, DCORE_DestroyConnection, 1, p, 103);
      break;
    }
  }
}

void setup() {
  fuzz_root_start();
  UT_SetDebugLevel(0, 8);  // quiet
  DCORE_RegisterBoardHooks(&kHooks);
  if (DMGR_Init() != 0 || DCORE_Init() != 0) abort();
  DspDevice rec{};
  rec.ucState = DAPI_DEV_UP;
  rec.usMaxChnls = 8;
  rec.papstChnls = g_table;
  if (DCORE_InitChannel(&rec, DCORE_SUPERVISOR, nullptr) == nullptr || DMGR_AddDevice(&rec) != 0) abort();
  g_dev = DMGR_GetDevice(0);
  // The device has its command blocks and SPU feature: a create needs only its channel.
  g_dev->ucMultiCmd = 1;
  g_dev->ucSpuState = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  prepare(flags >> 4 & 3);
  static constexpr uint16_t kChannels[4] = {3, 0xFFFF, 0, 9};
  // The block in a heap buffer of exactly its size, so that a read past it is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  DtlMessage m{};
  m.usFlags = flags & 3;
  m.usBlockLen = static_cast<uint16_t>(block.size());
  m.ulLength = static_cast<uint32_t>(block.size());
  m.usChannel = kChannels[flags >> 2 & 3];
  m.fifo = block.empty() ? nullptr : block.data();
  DCORE_DTLReadCallback(0, &m);
  return 0;
}
