// The first voice road with the running board: the built program on a fresh root with the
// DSP emulator, registered by the main control module's simulator as a Ko system (mu-law,
// plain) or a Dru system (A-law, messages enciphered), records a message for 3 s and plays
// it back. The stored voice is the emulator's recorded stream from the first packet the
// board took to the last (enciphered on the Dru system), the play ends with 164 in the
// voice's time and gives back that stream. A partition that fills during a record ends it
// with 162 and 167 status 2; memory full at the command answers 162 and 167 status 3 and
// keeps the older file. Every wait is bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/stored.h"
#include "tests/voicemail/voice_road.h"

namespace {

using road::Bytes;

Bytes event(const std::vector<kebosim::VoiceEvent>& ev, uint8_t code) {
  for (const auto& e : ev)
    if (e.code == code) return e.body;
  return {};
}

// The 8-byte record end of the Dru system for a file of `bytes`: seconds and tenths.
Bytes dru_end(uint16_t num, size_t bytes) {
  const auto s = static_cast<uint32_t>(bytes / 8000);
  return {1, static_cast<uint8_t>(num >> 8), static_cast<uint8_t>(num), 0, static_cast<uint8_t>(s >> 16),
          static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s), static_cast<uint8_t>(bytes % 8000 / 800)};
}

std::string free_space(int nand21_kb) {
  std::string d =
      stored::diskfree({{1, 900000, 1000000}}) + stored::dir(21) + " " + std::to_string(nand21_kb) + " 1000000\n";
  for (const char* p : {stored::dir(22), stored::dir(31), stored::dir(32)}) d += std::string(p) + " 900000 1000000\n";
  return d;
}

// The recorded stream of the DSP channel that recorded last. A fresh emulator gives out
// the lowest free DSP channels, and the board holds at most 8.
std::string recorded(dspemu::Emu& dsp) {
  std::vector<uint8_t> s;
  for (uint16_t d = 0; d < 8; ++d)
    if (const auto v = dsp.record_stream(d); !v.empty()) s = v;
  return std::string(s.begin(), s.end());
}

// Record indications the emulator sent in all.
uint64_t indications(dspemu::Emu& dsp) {
  uint64_t n = 0;
  for (uint16_t d = 0; d < 8; ++d) n += dsp.recorded_frames(d);
  return n;
}

// Where a stored voice lies in the recorded stream: its first packet's counter (-1 when it
// is not a packet of the pattern).
int64_t first_packet(const std::string& voice) {
  if (voice.size() < road::kFrame) return -1;
  return dspemu::record_pattern_seq({reinterpret_cast<const uint8_t*>(voice.data()), road::kFrame});
}

void run_road(bool dru) {
  road::Board b(dru, "record");
  ASSERT_FALSE(testing::Test::HasFailure());
  b.run.put("/host/diskfree", free_space(900000));
  if (dru) {
    ASSERT_TRUE(b.set_crypt(1));
  }
  const int ch = 1;
  const uint32_t id = b.callid(ch);

  kebosim::RecordInfo info;
  info.callee_station = 101;
  info.callee_bcd = 0x101;
  info.caller_station = 200;
  info.caller_id = "Ann";
  info.day = 12, info.month = 12, info.year = 26, info.hour = 20, info.minute = 30, info.second = 40;
  bool destroyed = false;
  const auto after_record = [&] {
    // The Dru system's record end takes the voice path down: the DSP channel is destroyed.
    // The Ko system keeps it.
    destroyed = dru ? dspemu::Emu::wait([&] { return b.run.dsp().channels().empty(); }, 5000)
                    : b.run.dsp().channels().empty();
    b.run.dsp().clear_payload();
  };
  const kebosim::RecordPlay r = kebosim::record_and_play(b.sim, id, 17, info, 3000, 15000, true, after_record);
  ASSERT_TRUE(r.recorded);
  EXPECT_EQ(destroyed, dru);
  const std::string file = b.run.read(stored::usr(21, 17));
  ASSERT_GE(file.size(), stored::kHeader);
  EXPECT_EQ(event(r.events, 0xA2), dru ? dru_end(17, file.size()) : (Bytes{1, 0, 17}));
  EXPECT_EQ((file.size() - stored::kHeader) % 160, 0u);
  EXPECT_GE(file.size(), stored::kHeader + 2 * 8000) << "3 s less the deferred start";
  const vm_message_header h = stored::header_in(file);
  EXPECT_EQ(h.crypt, dru ? 1 : 0);  // crypt flag, in plain
  if (!dru) {  // the rest of an enciphered header is enciphered
    EXPECT_STREQ(h.callee_str, "101");
    EXPECT_STREQ(reinterpret_cast<const char*>(h.cli_info), "Ann");
    EXPECT_STREQ(h.caller_str, "200");
    EXPECT_STREQ(h.preamble_memo, "empty");
    EXPECT_EQ(h.crypt_ch, ch);  // the recording channel
    EXPECT_EQ(file.substr(stored::kDateAt, 8), std::string("\x0c\x0c\x1a\x00\x14\x1e\x28\x00", 8));  // date, time, status
  }

  // The stored voice is the stream from the first packet taken to the last (enciphered on
  // the Dru system: no packet of the pattern in it).
  const std::string voice = stored::voice_in(file), stream = recorded(b.run.dsp());
  int64_t first = first_packet(voice);
  if (dru) {
    EXPECT_EQ(first, -1);
  } else {
    ASSERT_GE(first, 0);
    EXPECT_TRUE(stream.compare(static_cast<size_t>(first) * 160, voice.size(), voice) == 0);
  }

  // Played back: 164 within the voice's time and a refill slot, and the stream again.
  ASSERT_TRUE(r.played);
  EXPECT_EQ(event(r.events, 0xA4), (Bytes{1, 0, 17}));
  const double voice_s = static_cast<double>(voice.size()) / 8000;
  EXPECT_LT(static_cast<double>(r.events.back().t_us - r.play_us) / 1e6, voice_s + 0.85 + 2.0);
  const std::vector<std::string> runs = road::voice_runs(b.played(), b.silence());
  ASSERT_EQ(runs.size(), 1u);
  if (dru) first = first_packet(runs[0]);
  ASSERT_GE(first, 0);
  EXPECT_EQ(runs[0].size(), voice.size());
  EXPECT_TRUE(stream.compare(static_cast<size_t>(first) * 160, runs[0].size(), runs[0]) == 0);

  // The partition fills during a record: 162, then 167 {1, number, 2} (the others have room).
  const uint64_t sent = indications(b.run.dsp());
  size_t from = b.send(ch, 0xA1, {1, 0, 18, 0});
  ASSERT_TRUE(dspemu::Emu::wait([&] { return indications(b.run.dsp()) >= sent + 20; }, 5000));
  b.run.put("/host/diskfree", free_space(1000));
  ASSERT_TRUE(b.wait_event(ch, 0xA7, from, 5000));
  auto ev = b.events(ch, from);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].code, 0xA2);
  EXPECT_EQ(ev[1].body, (Bytes{1, 0, 18, 2}));
  const std::string part = b.run.read(stored::usr(21, 18));
  ASSERT_GE(part.size(), stored::kHeader + 160);
  EXPECT_EQ((part.size() - stored::kHeader) % 160, 0u);
  if (!dru) {
    const std::string v18 = stored::voice_in(part), s18 = recorded(b.run.dsp());
    first = first_packet(v18);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(s18.compare(static_cast<size_t>(first) * 160, v18.size(), v18) == 0);
  }

  // Memory full at the command: 162, then 167 {1, number, 3}; message 17 stays.
  b.run.put("/host/diskfree",
            stored::diskfree({{21, 1000, 400000}, {22, 1000, 400000}, {31, 1000, 400000}, {32, 1000, 400000}}));
  from = b.send(ch, 0xA1, {1, 0, 17, 0});
  ASSERT_TRUE(b.wait_event(ch, 0xA7, from, 10000));
  ev = b.events(ch, from);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].code, 0xA2);
  EXPECT_EQ(ev[0].body, dru ? dru_end(17, 0) : (Bytes{1, 0, 17}));
  EXPECT_EQ(ev[1].body, (Bytes{1, 0, 17, 3}));
  EXPECT_TRUE(b.run.read(stored::usr(21, 17)) == file);
}

TEST(RecordRoad, KoMuLaw) { run_road(false); }
TEST(RecordRoad, DruALawEnciphered) { run_road(true); }

}  // namespace
