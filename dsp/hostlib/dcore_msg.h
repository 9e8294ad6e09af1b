// Bounded reads of a DtlMessage, shared by the request engine, the receive side and the
// command builders: every read is checked against the message's length (the bytes the
// block holds), so a short or malformed message from the DSP is never read past.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/hostlib/dtl.h"

namespace dcore_msg {

inline bool multi(const DtlMessage* m) { return (m->usFlags & DTL_FLAG_MULTI) != 0; }
// Whether n bytes from byte `off` lie inside the message.
inline bool has(const DtlMessage* m, uint32_t off, uint32_t n) {
  return m != nullptr && m->fifo != nullptr && off <= m->ulLength && n <= m->ulLength - off;
}
inline uint16_t w16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
// The u16 at byte `off`, or 0 when the message ends before it.
inline uint16_t word_or0(const DtlMessage* m, uint32_t off) { return has(m, off, 2) ? w16(m->fifo + off) : 0; }
// The first command's header fields, in the order the word-order flag gives; the caller
// has checked that the header is there.
inline uint8_t cls_of(const DtlMessage* m) { return multi(m) ? m->fifo[3] : m->fifo[2]; }
inline uint8_t type_of(const DtlMessage* m) { return multi(m) ? m->fifo[2] : m->fifo[3]; }
inline uint8_t index_of(const DtlMessage* m) { return multi(m) ? m->fifo[1] : m->fifo[0]; }
inline uint16_t fcode_of(const DtlMessage* m) { return w16(m->fifo + 4); }
// Bytes of the first command that may be read: its length byte in the multi-command
// form, never past the message.
inline uint32_t cmd_bytes(const DtlMessage* m) {
  if (!has(m, 0, 1)) return 0;
  if (!multi(m)) return m->ulLength;
  return m->fifo[0] < m->ulLength ? m->fifo[0] : m->ulLength;
}
// The u16 at byte `off` of the first command, or 0 when the command ends before it.
inline uint16_t cmd_word_or0(const DtlMessage* m, uint32_t off) {
  return off + 2 <= cmd_bytes(m) ? w16(m->fifo + off) : 0;
}

}  // namespace dcore_msg
