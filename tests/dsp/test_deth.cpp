// The Ethernet adapter's slots: what a message becomes on the socket, what a frame from
// the DSP becomes for the read callback, and the MAC hash. Malformed traffic both ways
// must be dropped or clamped without a read or write past any buffer (run under ASan).
#include <gtest/gtest.h>
#include <optional>

#include "dsp/hostlib/ut_osw.h"
#include "tests/dsp/dsp_fixture.h"

namespace {

// ---- sending -------------------------------------------------------------------------------

struct SlotWant {
  // The slot's own length byte, which holds just the low 8 bits: a command of 260 bytes (0x0104)
  // shows 4 here.
  uint8_t length;
  // Parameter words in the slot. For the rows of flags 3 it follows from the length rounded up to
  // a multiple of four, less 6 header bytes, halved: 10 gives 12 and so 3 words, 180 gives 87. It
  // stops at 750, where 1600 bytes would give 797.
  uint16_t count;
  std::vector<uint16_t> first;  // the first parameters
};

// Each command has its own index (from 1) and function code (from 0x8000), so they stay distinct
// within one block.
std::vector<uint8_t> n_commands(int n) {
  std::vector<uint8_t> all;
  for (int i = 0; i < n; ++i) {
    const auto c = command(8, static_cast<uint8_t>(i + 1), 0, 2, static_cast<uint16_t>(0x8000 + i), {0});
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

// A command grown to n bytes with zeros.
std::vector<uint8_t> sized(std::vector<uint8_t> c, size_t n) {
  // resize would also cut, so n must not be smaller than the command already is.
  c.resize(n, 0);
  return c;
}

// A voice-data command of `size` bytes with its 16-bit total length in place of the
// length and index bytes, as the board's playback rows carry it, and the engine's tail.
std::vector<uint8_t> voice_data(uint16_t size, uint16_t fcode) {
  // The four extra bytes stay zero and form the tail; the loop below stops at size and leaves them
  // alone.
  std::vector<uint8_t> c(size + 4u, 0);
  // For 260 these two bytes are 4 and 1. Read as an ordinary command, byte 1 would be the index
  // and the length would be 4.
  c[0] = static_cast<uint8_t>(size);
  c[1] = static_cast<uint8_t>(size >> 8);
  c[2] = 0;
  c[3] = 2;
  c[4] = static_cast<uint8_t>(fcode);
  c[5] = static_cast<uint8_t>(fcode >> 8);
  // Each payload byte is its own offset, so a shifted copy shows at once: bytes 6 and 7 read as
  // the little-endian word 0x0706, bytes 8 and 9 as 0x0908.
  for (size_t i = 6; i < size; ++i) c[i] = static_cast<uint8_t>(i);
  return c;
}

// One emulator and one open device serve all rows, so state left by a row reaches the next. The
// order matters at the end: the row after the broadcast proves that the destination falls back to
// the device's MAC.
TEST(DethSend, CommandBlocksBecomeSlots) {
  test_root();
  UT_Init();
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(emu_options()), 0);
  ASSERT_EQ(DTL_Init(catch_message), 0);
  ASSERT_EQ(DTL_Open(0), 0);
  // The second command claims 4 bytes, less than the 6 of a header, yet the first must still go
  // out.
  const auto bad_second = cat({command(10, 1, 0x74, 0xC2, 0x0E01, {0, 2}), {4, 2, 0, 2, 0, 0x80, 0, 0}});
  // The second command claims 20 bytes where 8 are left in the block; again only the first is
  // sent.
  const auto past_end = cat({command(8, 1, 0, 2, 0x8000, {0}), {20, 2, 0, 2, 0, 0x80, 0, 0}});
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    uint16_t flags;
    int result;
    std::vector<SlotWant> slots;  // empty: nothing sent
    // Only the mass-assign row overrides this; the others must go to the device's own address.
    dspemu::Mac dst = dspemu::kDspMac;
  } cases[] = {
      {"a pass-through row at its exact length of 10",
       {10, 3, 0x74, 0xC2, 0x01, 0x0E, 0x00, 0x00, 0x22, 0x11}, 3, 0, {{10, 3, {0, 0x1122, 0}}}},
      {"a second command shorter than a header ends the walk", bad_second, 3, 0, {{10, 3, {0, 2, 0}}}},
      {"a command running past the block ends the walk", past_end, 3, 0, {{8, 1, {0}}}},
      {"a first command of length 0 sends nothing", {0, 1, 0, 2, 0, 0x80, 0, 0}, 3, DTL_ERR_ADAPTER, {}},
      {"a block too short for a header sends nothing", {8, 1, 0}, 3, DTL_ERR_ADAPTER, {}},
      {"twelve commands give eleven slots", n_commands(12), 3, 0,
       std::vector<SlotWant>(11, SlotWant{8, 1, {0}})},
      {"an odd length is rounded up", cat({command(7, 1, 0, 2, 0x8000, {0x0107})}), 3, 0, {{7, 1, {0x0107}}}},
      {"a board voice frame of 180 bytes", cat({sized(command(180, 1, 0, 2, 0x9403, {0, 0, 0}), 180), {0, 0, 0, 0}}),
       3, 0, {{180, 87, {0, 0, 0}}}},
      {"voice data of 260 bytes: the low 8 bits in the length byte", voice_data(260, 0x9403), 3, 0,
       {{4, 127, {0x0706, 0x0908}}}},
      {"voice data of 1600 bytes fills one slot and no more", voice_data(1600, 0x9402), 3, 0,
       {{0x40, 750, {0x0706}}}},
      {"the single-command form: words swapped back, mass assign to everyone",
       {5, 0, 4, 0x1B, 0, 0, 0x12, 0x34, 0x56, 0x78}, 2, 0, {{0, 2, {0x1234, 0x5678}}}, dspemu::kBroadcast},
      {"the next send goes to the device again", cat({command(8, 1, 0, 2, 0x8000, {0})}), 3, 0, {{8, 1, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.clear_records();
    // Read after the records are cleared, so the waits below count from here whatever clearing
    // does to the counter.
    const uint64_t before = emu.stats().frames_in;
    Block b(c.block, c.flags, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DTL_Write(0, &b.msg), c.result);
    testing::internal::GetCapturedStdout();
    // That nothing was sent cannot be waited for, so a probe with a code no row uses goes out
    // behind the refused block.
    if (c.slots.empty()) {
      // Something sent after it must be the first to arrive.
      Block probe(command(8, 1, 0, 2, 0x8123, {0}), 3, 3);
      ASSERT_EQ(DTL_Write(0, &probe.msg), 0);
      ASSERT_TRUE(wait_frames_in(emu, before + 1));
      const auto in = frames_in(emu);
      // A leaked frame fails one of these two checks: either there are two frames, or the one that
      // came first is not the probe.
      ASSERT_EQ(in.size(), 1u);
      EXPECT_EQ(in[0].slots[0].fcode, 0x8123);
      continue;
    }
    ASSERT_TRUE(wait_frames_in(emu, before + 1));
    const auto in = frames_in(emu);
    // However many commands the block held, they travel in a single frame: twelve commands still
    // give one frame, with eleven slots.
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].addr.dsp, c.dst);
    EXPECT_EQ(in[0].addr.channel, 3);
    ASSERT_EQ(in[0].slots.size(), c.slots.size());
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const dspemu::Slot& s = in[0].slots[i];
      EXPECT_EQ(s.length, c.slots[i].length) << i;
      EXPECT_EQ(s.count, c.slots[i].count) << i;
      // Must stop the test when it fails, since the loop below indexes the parameters up to the
      // expected number of words.
      ASSERT_GE(s.params.size(), c.slots[i].first.size());
      for (size_t w = 0; w < c.slots[i].first.size(); ++w) EXPECT_EQ(s.params[w], c.slots[i].first[w]) << i << "/" << w;
    }
  }
  DTL_Shutdown();
  emu.stop();
  UT_Close();
}

// ---- receiving -----------------------------------------------------------------------------

dspemu::Slot slot(uint8_t len, uint8_t cls, uint8_t type, uint16_t fcode, uint16_t count,
                  std::vector<uint16_t> params) {
  // The fixed 9 is the command index; it comes back as the second byte of each command in the
  // expected blocks further down.
  return dspemu::Slot{9, len, cls, type, fcode, count, std::move(params)};
}

// Builds a datagram as the DSP would send it. A declared count that differs from the real number
// of slots makes a header that lies, such as 3 with one slot behind it.
std::vector<uint8_t> frame(uint16_t msg_type, std::vector<dspemu::Slot> slots,
                           std::optional<uint32_t> declared = std::nullopt,
                           const dspemu::Mac& from = dspemu::kDspMac, uint16_t channel = 4) {
  dspemu::Frame f;
  f.addr.dsp = from;
  f.addr.host = kEth1Mac;
  f.addr.type = msg_type;
  f.addr.channel = channel;
  // An optional is needed because 0 is a case of its own: a given 0 stays 0, and only a missing
  // value becomes the real slot count.
  f.declared = declared.value_or(static_cast<uint32_t>(slots.size()));
  f.slots = std::move(slots);
  return dspemu::encode_frame(f);
}

TEST(DethReceive, FramesBecomeMessagesOrAreDropped) {
  test_root();
  UT_Init();
  dspemu::Emu emu;
  ASSERT_EQ(emu.start(emu_options()), 0);
  ASSERT_EQ(DTL_Init(catch_message), 0);
  ASSERT_EQ(DTL_Open(0), 0);

  // Eleven slots are encoded normally and a twelfth is added by hand. It gets a valid length of 8,
  // because a length under 6 would have the whole frame dropped and the limit of eleven would go
  // untested.
  auto twelve = frame(1, std::vector<dspemu::Slot>(11, slot(8, 2, 3, 0x9333, 1, {1})));
  twelve.resize(twelve.size() + dspemu::kSlotSize, 0);
  twelve[dspemu::kHeadLen + 11 * dspemu::kSlotSize + 1] = 8;
  // Turns the declared count from 11 into 12 to match the added slot.
  twelve[dspemu::kAddrLen] = 12;
  auto truncated = frame(1, {slot(8, 2, 3, 0x9333, 1, {1})});
  // The 8-byte command would still fit in the 700 bytes kept, but the frame is dropped because its
  // slot is not whole.
  truncated.resize(dspemu::kHeadLen + 700);
  const dspemu::Mac stranger = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};

  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool delivered;
    uint16_t flags = 0;
    // Each command is rounded up to four bytes, and a block of several gets a tail of 4: 10, 6 and
    // 14 give 12 + 8 + 16 + 4 = 40. A lone command has no tail. A boot-ROM answer is 6 + 2 *
    // count, at most 6 + 1500.
    uint32_t block_len = 0;
    // Kept apart from delivered because a datagram shorter than the header is dropped without
    // being counted.
    bool counted = false;  // dropped and counted as bad
    const char* line = nullptr;
  } cases[] = {
      {"three slots of 10, 6 and 14", frame(1, {slot(10, 2, 2, 1, 2, {0, 0}), slot(6, 2, 2, 2, 0, {}),
                                               slot(14, 2, 2, 3, 4, {1, 2, 3, 4})}),
       true, 3, 40},
      {"message type 2", frame(2, {slot(8, 2, 2, 1, 1, {0})}), true, 1, 8},
      {"message type 3", frame(3, {slot(8, 2, 2, 1, 1, {0})}), true, 0, 8},
      {"a boot-ROM answer sized by its count", frame(1, {slot(0, 4, 0x10, 0, 3, {1, 2, 3})}), true, 2, 12},
      {"a boot-ROM answer with count 0xFFFF stays in its slot", frame(1, {slot(0, 4, 0x10, 0, 0xFFFF, {})}), true,
       2, 1506},
      {"twelve slots are read as eleven", twelve, true, 3, 11 * 8 + 4},
      {"a count beyond the datagram", frame(1, {slot(8, 2, 3, 0x9333, 1, {1})}, 3), true, 3, 8},
      {"an odd length rounded up", frame(1, {slot(7, 2, 2, 1, 100, {7, 8})}), true, 3, 8},
      {"a parameter count above the length", frame(1, {slot(8, 2, 2, 1, 700, {7, 8, 9})}), true, 3, 8},
      {"a count of 0", frame(1, {slot(8, 2, 2, 1, 1, {0})}, 0), false, 0, 0, true},
      {"a length under 6", frame(1, {slot(8, 2, 2, 1, 1, {0}), slot(4, 2, 2, 1, 0, {})}), false, 0, 0, true,
       "DETH_RcvHandler : Bad command length 4 in slot 1\r\n"},
      {"a truncated slot", truncated, false, 0, 0, true},
      {"message type 7", frame(7, {slot(8, 2, 2, 1, 1, {0})}), false, 0, 0, true, "Invalid Message from DSP\r\n"},
      {"an unknown MAC", frame(1, {slot(8, 2, 2, 1, 1, {0})}, std::nullopt, stranger), false, 0, 0, true,
       "DETH_RcvHandler : Unable to lookup device MAC \r\n"},
      {"shorter than the header", std::vector<uint8_t>(10, 1), false},
      {"empty", {}, false},
  };
  // One capture spans all rows; the expected lines are looked up in the joined text after the
  // loop.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = caught_count();
    const uint32_t drops = ulDethRxDropped_g.load();
    ASSERT_EQ(emu.send_raw(c.datagram), 0);
    // A good frame behind it: once that is in, the case has been handled.
    ASSERT_EQ(emu.send_raw(frame(3, {slot(8, 2, 3, 0x9333, 1, {0})}, std::nullopt, dspemu::kDspMac, 0x7777)), 0);
    ASSERT_TRUE(dspemu::Emu::wait(
        [&] {
          const auto got = caught();
          // The size check is needed because the previous row's marker is still the last entry and
          // would end the wait at once.
          return !got.empty() && got.back().channel == 0x7777 && got.size() > before;
        },
        3000));
    const auto got = caught();
    // The marker always adds one message and a delivered row adds one before it, so the row's own
    // message sits at index before.
    ASSERT_EQ(got.size(), before + (c.delivered ? 2 : 1));
    EXPECT_EQ(ulDethRxDropped_g.load() - drops, c.counted ? 1u : 0u);
    if (!c.delivered) continue;
    const Caught& m = got[before];
    EXPECT_EQ(m.dev, 0u);
    EXPECT_EQ(m.channel, 4);
    EXPECT_EQ(m.flags, c.flags);
    EXPECT_EQ(m.length, c.block_len);
    EXPECT_EQ(m.block_len, c.block_len);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  for (const Case& c : cases) {
    if (c.line != nullptr) {
      EXPECT_NE(out.find(c.line), std::string::npos) << c.line;
    }
  }

  // The contents of two of them, command by command.
  const auto got = caught();
  // The list is not cleared between rows, so the first row's message is still at its head.
  EXPECT_EQ(got[0].block, cat({command(10, 9, 2, 2, 1, {0, 0}), command(6, 9, 2, 2, 2, {}),
                               command(14, 9, 2, 2, 3, {1, 2, 3, 4}), {0, 0, 0, 0}}));
  // The odd length keeps one word of its claimed hundred.
  const Caught* odd = nullptr;
  // Only the odd row starts with a length byte of 7: the byte keeps the odd value while the block
  // is rounded up to 8. The pointer stays valid because got is a local copy.
  for (const Caught& m : got)
    if (m.length == 8 && m.block[0] == 7) odd = &m;
  ASSERT_NE(odd, nullptr);
  // Eight bytes less the header leave room for (8 - 6) / 2 = 1 word, so the 7 stays and the 8 is
  // lost.
  EXPECT_EQ(odd->block, command(7, 9, 2, 2, 1, {7}));
  DTL_Shutdown();
  emu.stop();
  UT_Close();
}

// ---- the MAC hash ------------------------------------------------------------------------

TEST(DethMacHash, CollidingMacsAreBothFound) {
  test_root();
  // Bytes 2-5 give (0x0001 ^ 0x0002) and (0x0003 ^ 0x0000): bucket 3 both.
  const uint8_t a[6] = {0x00, 0x11, 0x00, 0x01, 0x00, 0x02};
  const uint8_t b[6] = {0x00, 0x22, 0x00, 0x03, 0x00, 0x00};
  // By the same sum this gives 0x0003 ^ 0x0001 = 2, not the bucket of the other two.
  const uint8_t c[6] = {0x00, 0x33, 0x00, 0x03, 0x00, 0x01};
  ASSERT_EQ(add_eth_deviceId(a, 3), 0);
  ASSERT_EQ(add_eth_deviceId(b, 4), 0);
  ASSERT_EQ(add_eth_deviceId(a, 9), 0);  // already there: keeps its id
  uint32_t id = 0;
  // Id 3 and not 9 shows that the second add of this MAC, though it returned 0, changed nothing.
  EXPECT_EQ(eth_deviceId_lookup(a, &id), 0);
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(eth_deviceId_lookup(b, &id), 0);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(eth_deviceId_lookup(c, &id), DETH_ERR_NO_MAC);
  // The table outlives the test, so it is emptied here; the lookup after it proves that the
  // entries are gone.
  rem_all_devices();
  EXPECT_EQ(eth_deviceId_lookup(a, &id), DETH_ERR_NO_MAC);
}

}  // namespace
