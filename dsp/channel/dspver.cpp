// The DSP firmware-version query: one device command sent straight to the transport with
// its own waiter, keyed by (index << 16 | function code), and the version texts it would
// fill. No path of the system calls it, and its receive routine vp_dtlReadCB is never the
// transport's callback, so a query can only time out (2000 ms).
//
// Any thread; the waiter tree has its own lock. Limits: 32 parameters per command; texts
// of at most 63 characters.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "console/mtprint.h"
#include "dsp/channel/dspboard.h"
#include "dsp/hostlib/dtl.h"
#include "dsp/hostlib/ut_cont.h"
#include "host/host_sys.h"

namespace {

constexpr u32 kWaitMs = 2000;
constexpr u32 kSlowMs = 200;
constexpr int kMaxParams = 32;

struct Waiter {
  UtSem* sem;
  u8 answer[256];  // the answering command, from its length byte
  u32 len;
};

UtAvlTree* g_valWaitDtlResp;  // waiters by key; made on the first query
std::atomic<u8> g_ucPtIndex;

u16 get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

}  // namespace

u32 RTC_RetrieveMS(void) {
  timeval tv{};
  host_gettimeofday(&tv);
  return static_cast<u32>(tv.tv_usec / 1000);
}

u32 RTC_GetInterval(u32 start, u32 end, u32 wrap) { return start > end ? wrap - start + end : end - start; }

int dapi_semWaitMS(UtSem* sem, u32 ms) { return UT_SemWait(sem, ms); }

int dapi_getRespondedPara(const u8* answer, int k, u16* out) {
  if (answer == nullptr || out == nullptr || k < 0) return -1;
  const int at = 8 + 2 * k;
  if (at + 2 > answer[0]) return -1;
  *out = get16(answer + at);
  return 0;
}

int dapi_btVersionDelimiter(const char* text, char separator, int n, char* out, size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return 0;
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    p = strchr(p, separator);
    if (p == nullptr) return 0;
    ++p;
  }
  size_t len = 0;
  while (p[len] != '\0' && p[len] != separator && len + 1 < size) ++len;
  memcpy(out, p, len);
  out[len] = '\0';
  return static_cast<int>(len);
}

// The answer to a query, handed to its waiter. Not installed as the transport's callback.
void vp_dtlReadCB(u32, DtlMessage* m) {
  if (m == nullptr || m->fifo == nullptr || m->ulLength < 6 || g_valWaitDtlResp == nullptr) return;
  const i32 key = static_cast<i32>(static_cast<u32>(m->fifo[1]) << 16 | get16(m->fifo + 4));
  auto* w = static_cast<Waiter*>(UT_SearchInAVLTree(g_valWaitDtlResp, key));
  if (w == nullptr) return;
  w->len = m->ulLength < sizeof w->answer ? m->ulLength : sizeof w->answer;
  memcpy(w->answer, m->fifo, w->len);
  UT_SemPost(w->sem);
}

int dapi_sendPassThruData(u32 device, u8 cls, u8 type, u16 channel, u16 fcode, const u16* params, int count,
                          u16 flags, void* result) {
  if (count < 0 || count > kMaxParams || (count > 0 && params == nullptr)) return -1;
  if (g_valWaitDtlResp == nullptr) g_valWaitDtlResp = UT_CreateAVLTree();
  if (g_valWaitDtlResp == nullptr) return -1;
  const u8 index = static_cast<u8>(g_ucPtIndex.fetch_add(1) + 1);
  u8 block[8 + 2 * kMaxParams + 2] = {};
  const int len = 8 + 2 * count;
  block[0] = static_cast<u8>(len);
  block[1] = index;
  block[2] = type;
  block[3] = cls;
  block[4] = static_cast<u8>(fcode);
  block[5] = static_cast<u8>(fcode >> 8);
  for (int i = 0; i < count; ++i) {
    block[8 + 2 * i] = static_cast<u8>(params[i]);
    block[9 + 2 * i] = static_cast<u8>(params[i] >> 8);
  }
  const int sent = len + (count % 2 != 0 ? 2 : 0);  // a zero word keeps the block in 4s
  Waiter w{};
  w.sem = UT_SemInit(0);
  if (w.sem == nullptr) return -1;
  const i32 key = static_cast<i32>(static_cast<u32>(index) << 16 | fcode);
  if (UT_AddToAVLTree(g_valWaitDtlResp, key, &w) != 0) {
    UT_SemDestroy(w.sem);
    return -4;
  }
  DtlMessage m{};
  m.usFlags = flags;
  m.usChannel = channel;
  m.usBlockLen = static_cast<u16>(sent);
  m.ulLength = static_cast<u32>(sent);
  m.fifo = block;
  const u64 t0 = host_steady_usec();
  int rc = 0;
  if (DTL_Write(device, &m) != 0) {
    rc = -3;
  } else if (dapi_semWaitMS(w.sem, kWaitMs) != 0) {
    mt_printf("\n\r#### WARNING : DSP does not respond to command(0x%04x, idx=%02x) for %d ms !!! ####\n\r", fcode,
              index, static_cast<int>(kWaitMs));
    rc = -1;
  }
  UT_RemFromAVLTree(g_valWaitDtlResp, key);
  UT_SemDestroy(w.sem);
  if (rc != 0) return rc;
  const u32 took = static_cast<u32>((host_steady_usec() - t0) / 1000);
  if (took > kSlowMs)
    mt_printf("\n\r#### WARNING : DSP responded to command(0x%04x) with long term %d ms !!! ####\n\r", fcode,
              static_cast<int>(took));
  if (result == nullptr) return 0;
  u16 p = 0;
  switch (fcode) {
    case 0x0010:
    case 0x9310:
    case 0x9312:
      if (dapi_getRespondedPara(w.answer, 0, &p) == 0) *static_cast<i32*>(result) = static_cast<i16>(p);
      break;
    case 0x0410:
      if (w.len >= 8) *static_cast<i32*>(result) = static_cast<i16>(get16(w.answer + 6));
      break;
    case 0x9331:
      if (dapi_getRespondedPara(w.answer, 3, &p) == 0) *static_cast<i32*>(result) = static_cast<i16>(p);
      break;
    case 0x0021:
    case 0x0022: {
      char* text = static_cast<char*>(result);
      size_t n = 0;
      for (int k = 0; dapi_getRespondedPara(w.answer, k, &p) == 0 && n + 2 < 64; ++k) {
        text[n++] = static_cast<char>(p & 0xFF);
        text[n++] = static_cast<char>(p >> 8);
      }
      text[n] = '\0';
      break;
    }
    case 0x0000:
      if (w.len > 6) memcpy(result, w.answer + 6, w.len - 6);
      break;
    default:
      break;
  }
  return 0;
}

int va_veryfySpuCodeVersion(char* text, size_t size) {
  char answer[64] = {};
  if (dapi_sendPassThruData(g_uiDevID, 6, 1, DTL_CHANNEL_DEVICE, 0x0022, nullptr, 0, DTL_FLAG_MULTI | DTL_FLAG_VALID,
                            answer) != 0)
    return 0;
  // The fields after the first three '_' each begin with a non-zero number.
  for (int n = 1; n <= 3; ++n) {
    char field[64];
    if (dapi_btVersionDelimiter(answer, '_', n, field, sizeof field) == 0) return 0;
    unsigned v = 0;
    for (const char* c = field; *c >= '0' && *c <= '9'; ++c) v = v * 10 + static_cast<unsigned>(*c - '0');
    if (v == 0) return 0;
  }
  const size_t len = strnlen(answer, sizeof answer);
  if (text == nullptr || size <= len) return 0;
  memcpy(text, answer, len + 1);
  return static_cast<int>(len);
}
