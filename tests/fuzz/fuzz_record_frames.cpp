// The recording's frame assembly fed arbitrary data indications: whatever they hold, the
// machine reads each only within its length, writes the destination only within its
// room, and frees every frame once. One device and one voice connection with a
// recording in its data phase; no transport runs, so the acknowledgements fail quietly.
//
// Input: a byte choosing the destination (bit 7: a frame handler instead of a buffer;
// bits 0-6: buffer size / 4), then messages, each a length byte and that many bytes of
// command block (multi-command form), the last one cut where the input ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/hostlib/dcore.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dmgr.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

volatile uint32_t g_sink;
DspDevice* g_dev;
std::atomic<DcoreChannel*> g_table[8];

void on_frame(uint32_t, uint8_t, int32_t, uint8_t* frame, uint32_t len, uint32_t) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum += frame[i];
  g_sink = sum;
}

void on_done(uint32_t, uint8_t, int32_t status, void*, uint32_t, uint32_t) { g_sink = static_cast<uint32_t>(status); }

void no_print(const char*) {}
const DcoreBoardHooks kHooks{no_print, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  if (size < 1) return 0;
  auto* params = static_cast<DapiVoipParams*>(malloc(sizeof(DapiVoipParams)));
  *params = stVoipDefaultParams_g;
  DcoreConnTemplate t{103, nullptr, 2, 3, params, 0};
  DcoreChannel* ch = DCORE_InitChannel(g_dev, 3, &t);
  if (ch == nullptr) abort();
  std::vector<uint8_t> buf((data[0] & 0x7F) * 4u);
  auto* p = static_cast<DcoreMediaParams*>(calloc(1, sizeof(DcoreMediaParams)));
  p->pucBuf = buf.empty() ? nullptr : buf.data();
  p->ulBufLen = static_cast<uint32_t>(buf.size());
  if (data[0] & 0x80) p->pfnFrame = on_frame;
  auto* r = static_cast<DcoreRequest*>(calloc(1, sizeof(DcoreRequest)));
  r->ulId = 103;
  r->pfnHandler = DCORE_StartRecording;
  r->pfnCallback = on_done;
  r->pvParams = p;
  r->usState = 3;  // record mode answered: the next message is data
  r->ucInProgress = 1;
  ch->ucMediaState = 1;
  UT_AddToTail(ch->pstReqList, &r->stNode);
  size_t at = 1;
  while (at < size && !UT_IsListEmpty(ch->pstReqList)) {
    const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
    // Each message in a heap buffer of exactly its size.
    std::vector<uint8_t> block(data + at + 1, data + at + 1 + n);
    at += 1 + n;
    DtlMessage m{};
    m.usFlags = DTL_FLAG_MULTI | DTL_FLAG_VALID;
    m.usChannel = 3;
    m.usBlockLen = static_cast<uint16_t>(block.size());
    m.ulLength = static_cast<uint32_t>(block.size());
    m.fifo = block.empty() ? nullptr : block.data();
    DCORE_StartRecording(ch, &m);
  }
  // A recording still running: its frame goes with it, then the channel.
  if (!UT_IsListEmpty(ch->pstReqList)) {
    free(p->stRecv.stFrame.pucBuf);
    p->stRecv.stFrame.pucBuf = nullptr;
  }
  DCORE_CloseChnl(ch);
  return 0;
}
