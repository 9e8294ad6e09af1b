// The DSP transport's tests: the read callback's catch, blocks of exact size, and the
// emulator on the test's board root.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsp/hostlib/deth.h"
#include "dsp/hostlib/dtl.h"
#include "tests/support/test_root.h"
#include "tools/dspemu/dspemu.h"

// What the read callback was given, copied (the message lives only during the call).
struct Caught {
  uint32_t dev = 0;
  uint16_t flags = 0, block_len = 0, channel = 0;
  uint32_t length = 0;
  std::vector<uint8_t> block;
};

inline std::mutex g_mtxCaught;
inline std::condition_variable g_cvCaught;
inline std::vector<Caught> g_caught;

inline void catch_message(uint32_t dev, DtlMessage* m) {
  Caught c;
  c.dev = dev;
  c.flags = m->usFlags;
  c.block_len = m->usBlockLen;
  c.channel = m->usChannel;
  c.length = m->ulLength;
  c.block.assign(m->fifo, m->fifo + m->ulLength);  // reads the whole block: ASan checks it
  std::lock_guard<std::mutex> lock(g_mtxCaught);
  g_caught.push_back(std::move(c));
  g_cvCaught.notify_all();
}

// Waits until n messages were caught in all; false after timeout_ms.
inline bool wait_caught(size_t n, unsigned timeout_ms = 3000) {
  std::unique_lock<std::mutex> lock(g_mtxCaught);
  return g_cvCaught.wait_for(lock, std::chrono::milliseconds(timeout_ms), [n] { return g_caught.size() >= n; });
}

inline std::vector<Caught> caught() {
  std::lock_guard<std::mutex> lock(g_mtxCaught);
  return g_caught;
}

inline size_t caught_count() {
  std::lock_guard<std::mutex> lock(g_mtxCaught);
  return g_caught.size();
}

// A message whose block is a heap buffer of exactly `len` bytes, so that a read past it
// is caught by the address sanitizer.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  DtlMessage msg{};
  Block(const std::vector<uint8_t>& content, uint16_t flags, uint16_t channel) {
    bytes.reset(new uint8_t[content.empty() ? 1 : content.size()]);
    if (!content.empty()) memcpy(bytes.get(), content.data(), content.size());
    msg.usFlags = flags;
    msg.usBlockLen = static_cast<uint16_t>(content.size());
    msg.ulLength = static_cast<uint32_t>(content.size());
    msg.usChannel = channel;
    msg.fifo = bytes.get();
  }
};

// One command in the multi-command form, padded to 4 bytes: length L, index, type, class,
// function code and the parameter words (host order).
inline std::vector<uint8_t> command(uint8_t len, uint8_t index, uint8_t type, uint8_t cls, uint16_t fcode,
                                    const std::vector<uint16_t>& params) {
  std::vector<uint8_t> c = {len, index, type, cls, static_cast<uint8_t>(fcode), static_cast<uint8_t>(fcode >> 8)};
  for (uint16_t p : params) {
    c.push_back(static_cast<uint8_t>(p));
    c.push_back(static_cast<uint8_t>(p >> 8));
  }
  c.resize((c.size() + 3) & ~size_t{3}, 0);
  return c;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr dspemu::Mac kEth1Mac = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x03};  // the host's picture
constexpr dspemu::Mac kDefaultHostMac = {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda};
constexpr uint32_t kEth1Index = 4;

inline dspemu::Options emu_options() {
  dspemu::Options o;
  o.root = test_root();
  return o;
}

// Waits until the emulator has taken n frames from the board in all.
inline bool wait_frames_in(const dspemu::Emu& emu, uint64_t n, unsigned timeout_ms = 3000) {
  return dspemu::Emu::wait([&] { return emu.stats().frames_in >= n; }, timeout_ms);
}

// The frames the emulator took from the board.
inline std::vector<dspemu::Frame> frames_in(const dspemu::Emu& emu) {
  std::vector<dspemu::Frame> f;
  for (const auto& r : emu.records())
    if (r.dir == dspemu::Dir::in) f.push_back(r.frame);
  return f;
}
