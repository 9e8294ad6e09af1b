// A DSP that answers every call of the channel glue at once with success, for tests that
// run the link layer or the voice-mail engine without the library: each call is kept in
// the fake's call log ("create 2", "destroy 2", "disable 2", "pt 2 0 8000": id, level and
// function code), and the voice of every SYNCEOF row is kept per connection.
//
// Any thread may call the glue; one mutex guards the log and the voice. Limits: the last
// 256 calls are kept.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/channel/dspchan.h"

namespace glue_fake {

struct Voice {
  size_t frames = 0;
  std::vector<u8> payload;  // payloads back to back (at most 8 MB kept)
};
inline std::mutex g_mtx;
inline Voice g_voice[8];
inline std::deque<std::string> g_calls;  // oldest first

__attribute__((format(printf, 1, 2))) inline void note(const char* format, ...) {
  char text[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_mtx);
  if (g_calls.size() == 256) g_calls.pop_front();
  g_calls.emplace_back(text);
}

inline int32_t create(uint32_t, uint32_t connId, uint16_t, uint16_t, uint8_t, const DapiReqBlock*, uint8_t) {
  note("create %u", connId);
  return 0;
}
inline int32_t destroy(uint32_t connId, const DapiReqBlock*) {
  note("destroy %d", static_cast<int>(connId));
  return static_cast<int32_t>(connId) < 0 ? DAPI_ERR_NO_CONN : 0;
}
inline int32_t disable(uint32_t connId, const DapiReqBlock*) {
  note("disable %d", static_cast<int>(connId));
  return 0;
}
inline int32_t event_cb(uint32_t, uint8_t, DcoreEventCb) { return 0; }
inline int32_t passthru(uint32_t id, uint8_t level, const DtlMessage* m, const DapiReqBlock*, void*, uint32_t*) {
  const u16 fc = static_cast<u16>(m->fifo[4] | m->fifo[5] << 8);
  if (fc == 0x9403 && id < 8 && m->ulLength >= 20) {
    const u16 n = static_cast<u16>(m->fifo[18] | m->fifo[19] << 8);
    std::lock_guard<std::mutex> lock(g_mtx);
    Voice& v = g_voice[id];
    ++v.frames;
    if (20u + n <= m->ulLength && v.payload.size() + n <= (8u << 20))
      v.payload.insert(v.payload.end(), m->fifo + 20, m->fifo + 20 + n);
    return 0;
  }
  note("pt %u %u %04x", id, level, fc);
  return 0;
}
inline constexpr DspGlueCalls kCalls{create, destroy, disable, event_cb, passthru};

inline void install() { dsp_set_glue_calls(&kCalls); }
inline void remove() { dsp_set_glue_calls(nullptr); }
inline Voice voice(int id) {
  std::lock_guard<std::mutex> lock(g_mtx);
  return id >= 0 && id < 8 ? g_voice[id] : Voice{};
}
// The calls kept so far (the voice rows are not among them), oldest first.
inline std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(g_mtx);
  return {g_calls.begin(), g_calls.end()};
}
inline void clear_calls() {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_calls.clear();
}
inline void clear_voice() {
  std::lock_guard<std::mutex> lock(g_mtx);
  for (Voice& v : g_voice) v = Voice{};
}

}  // namespace glue_fake
