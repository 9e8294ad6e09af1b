// Messages from the DSP to the request engine: whatever a message holds, the read
// callback, the response matching, the status checks, the event processing, the voice
// hooks and the frame assembly read it only within its length. One device, one voice
// connection, and a request waiting on each channel; its handler checks every answer
// against the block it sent, reads it back as pass-through parameters and as a recorded
// frame, and completes.
//
// Input: a flag byte (bits 0-1 the message flags: bit 0 multi-command form, bit 1 valid;
// bits 2-3 the DSP channel: 3 the connection, 0xFFFF the device, 0, or 9 none), then the
// command block, exactly as long as the rest of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/hostlib/dcore.h"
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
  if (!UT_IsListEmpty(ch->pstReqList)) return;
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  r->pfnHandler = handler;
  r->pfnCallback = on_done;
  DCORE_ProcessRequest(ch, r);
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
  auto* params = static_cast<DapiVoipParams*>(malloc(sizeof(DapiVoipParams)));
  *params = stVoipDefaultParams_g;
  DcoreConnTemplate t{103, on_event, 2, 3, params, 0};
  g_conn = DCORE_InitChannel(g_dev, 3, &t);
  if (g_conn == nullptr) abort();
  DCORE_RegisterEventCallback(0, DCORE_LEVEL_DEVICE, on_event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  if (size < 1) return 0;
  keep_waiting(g_conn);
  keep_waiting(&g_dev->stSupervisor);
  static constexpr uint16_t kChannels[4] = {3, 0xFFFF, 0, 9};
  const uint8_t flags = data[0];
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
