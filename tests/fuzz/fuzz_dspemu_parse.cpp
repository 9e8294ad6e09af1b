// Datagrams from the board as the DSP emulator parses them: every read within the bytes,
// and what it parses it writes back to the same frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/dspemu/dspemu_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (dspemu::is_registration(bytes)) {
    if (const auto r = dspemu::parse_registration(bytes))
      if (dspemu::parse_registration(dspemu::encode_registration(*r)) != r) abort();
    return 0;
  }
  const dspemu::Parsed p = dspemu::parse_datagram(bytes);
  if (p.verdict != dspemu::Verdict::ok) return 0;
  const dspemu::Parsed again = dspemu::parse_datagram(dspemu::encode_frame(p.frame));
  if (again.verdict != dspemu::Verdict::ok || !(again.frame == p.frame)) abort();
  return 0;
}
