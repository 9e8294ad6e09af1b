// The DSP emulator's audio files: reading the 8 kHz mono WAV it records from (G.711 A-law,
// mu-law or 16-bit linear) and writing what a channel played as an 8 kHz G.711 WAV, with
// its own G.711 conversions (nothing comes from the board's code).
//
// Pure functions; any thread. Limits: a file read is at most 64 MiB of audio.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dspemu {

enum class WavFormat : uint16_t { linear16 = 1, alaw = 6, mulaw = 7 };

struct Wav {
  WavFormat format = WavFormat::alaw;
  std::vector<uint8_t> data;  // the data chunk as stored (little-endian samples for linear)
};

// Reads a WAV file's bytes; false with `why` set for anything but 8 kHz mono G.711 (8 bits)
// or 16-bit linear with at least one sample.
bool parse_wav(std::span<const uint8_t> bytes, Wav* out, std::string* why);
bool read_wav(const std::string& path, Wav* out, std::string* why);
// An 8 kHz mono G.711 WAV of `samples` in the given law (alaw or mulaw).
std::vector<uint8_t> encode_wav(WavFormat law, std::span<const uint8_t> samples);
bool write_wav(const std::string& path, WavFormat law, std::span<const uint8_t> samples);

int16_t alaw_to_linear(uint8_t a);
int16_t mulaw_to_linear(uint8_t u);
uint8_t linear_to_alaw(int16_t s);
uint8_t linear_to_mulaw(int16_t s);
// Sample i of the file in the given law (the file loops).
uint8_t wav_sample(const Wav& w, size_t i, WavFormat law);
size_t wav_samples(const Wav& w);

}  // namespace dspemu
