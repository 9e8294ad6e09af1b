// The recording side of the DSP emulator (dspemu_rec.h).
#include "tools/dspemu/dspemu_rec.h"

#include <cerrno>

namespace dspemu {

namespace {

// Makes recorded voice and sends it as indications through emu_, keeping for each channel the byte
// position, the next block number and the bytes sent. send_next draws a number, builds its pattern
// and passes it to send; sent returns what went out. One mutex guards these streams.
constexpr uint8_t kClassChannel = 2;
constexpr uint16_t kFcSyncData = 0x9402;
constexpr size_t kMaxVoice = 1000;
constexpr size_t kCounterBytes = 3;

bool silence(uint8_t b) { return b == 0xFF || b == 0x7F || b == 0xD5 || b == 0x55; }

}  // namespace

// Block 70 begins 1, 2, 7, since 70 is 1 * 64 + 6. The 18-bit counter repeats after 262144 blocks.
std::vector<uint8_t> record_pattern(uint32_t seq, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The counter, 6 bits a byte from 1: below every silence code.
    uint8_t b = i < kCounterBytes ? static_cast<uint8_t>(((seq >> (6 * (kCounterBytes - 1 - i))) & 63) + 1)
                                  : static_cast<uint8_t>(seq * 7 + i * 13);
    while (silence(b)) ++b;
    v[i] = b;
  }
  return v;
}

int RecordSender::send(uint16_t channel, std::span<const uint8_t> voice) {
  if (voice.size() > kMaxVoice) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(mtx_);
  Stream& s = streams_[channel];
  // The position goes low word first: 70000 becomes 4464, 1.
  std::vector<uint16_t> p = {0, 0, static_cast<uint16_t>(s.pos), static_cast<uint16_t>(s.pos >> 16), 1,
                             static_cast<uint16_t>(voice.size())};
  // Bytes pair up low first; an odd last byte gets a zero high half.
  for (size_t i = 0; i < voice.size(); i += 2)
    p.push_back(static_cast<uint16_t>(voice[i] | (i + 1 < voice.size() ? voice[i + 1] << 8 : 0)));
  if (emu_.send_indication(channel, kClassChannel, kFcSyncData, p) != 0) return -1;
  // Advanced only after a successful send, so a failed block leaves no gap.
  s.pos += static_cast<uint32_t>(voice.size());
  s.voice.insert(s.voice.end(), voice.begin(), voice.end());
  return 0;
}

int RecordSender::send_next(uint16_t channel) {
  uint32_t seq;
  {
    // Released before send, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mtx_);
    seq = streams_[channel].seq++;
  }
  const std::vector<uint8_t> v = record_pattern(seq);
  return send(channel, v);
}

std::vector<uint8_t> RecordSender::sent(uint16_t channel) const {
  std::lock_guard<std::mutex> lock(mtx_);
  auto it = streams_.find(channel);
  return it == streams_.end() ? std::vector<uint8_t>{} : it->second.voice;
}

void RecordSender::clear() {
  std::lock_guard<std::mutex> lock(mtx_);
  streams_.clear();
}

}  // namespace dspemu
