// The recording side of the DSP emulator, kept apart from its answering core: the voice
// pattern a recording DSP streams, and a sender of record indications that keeps, per DSP
// channel, the voice it sent, so that a test compares a stored message with it.
//
// A record indication: class 2, type 3, function 0x9402, index 0; parameters 2-3 the u32
// position (block bytes 12-15), parameter 4 1, parameter 5 the voice length (bytes
// 18-19), the voice from byte 20.
//
// Thread-safe; a sender serves one emulator.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "tools/dspemu/dspemu.h"

namespace dspemu {

// n bytes of packet `seq`: the counter (modulo 2^18) in the first three bytes, 6 bits each
// plus 1, highest first, then bytes that step with the counter; no silence code of either law (0xFF, 0x7F, 0xD5, 0x55), so
// trimming silence from a played stream never eats recorded voice.
std::vector<uint8_t> record_pattern(uint32_t seq, size_t n = 160);

class RecordSender {
 public:
  explicit RecordSender(Emu& emu) : emu_(emu) {}
  // One indication of `voice` (at most 1000 bytes) on the DSP channel at its running
  // position; kept only when it went out. 0, or -1 with errno.
  int send(uint16_t channel, std::span<const uint8_t> voice);
  // The channel's next packet of the pattern (160 bytes).
  int send_next(uint16_t channel);
  std::vector<uint8_t> sent(uint16_t channel) const;
  void clear();

 private:
  struct Stream {
    uint32_t seq = 0;
    uint32_t pos = 0;
    std::vector<uint8_t> voice;
  };
  Emu& emu_;
  mutable std::mutex mtx_;
  std::map<uint16_t, Stream> streams_;
};

}  // namespace dspemu
