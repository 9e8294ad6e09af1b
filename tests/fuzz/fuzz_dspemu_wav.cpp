// WAV files as the DSP emulator reads them to record from: every read within the bytes,
// and a file it accepts gives samples in either law and writes back to the same audio.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tools/dspemu/dspemu_wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dspemu::Wav w;
  std::string why;
  if (!dspemu::parse_wav(std::span<const uint8_t>(data, size), &w, &why)) {
    if (why.empty()) abort();
    return 0;
  }
  const size_t n = dspemu::wav_samples(w);
  if (n == 0) abort();
  for (size_t i = 0; i < n && i < 64; ++i) {
    dspemu::wav_sample(w, i, dspemu::WavFormat::alaw);
    dspemu::wav_sample(w, i, dspemu::WavFormat::mulaw);
  }
  if (w.format != dspemu::WavFormat::linear16) {
    dspemu::Wav again;
    if (!dspemu::parse_wav(dspemu::encode_wav(w.format, w.data), &again, &why) || again.data != w.data) abort();
  }
  return 0;
}
