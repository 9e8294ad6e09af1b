// The emulator's voice side on its own: WAV files it accepts and refuses, its G.711
// conversions, the recorded stream from a file in either law, and the answer to a trace
// command.
#include <gtest/gtest.h>

#include "tests/dsp/dsp_fixture.h"
#include "tools/dspemu/dspemu_wav.h"

namespace {

using dspemu::Wav;
using dspemu::WavFormat;

// Builds a WAV file in memory from its fields, unchecked, so that a test can also make files the
// parser must refuse. The RIFF size stays 0, which means the parser must accept the usable files
// without relying on it.
std::vector<uint8_t> wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t>& data, bool fmt_first = true) {
  std::vector<uint8_t> fmt = {'f', 'm', 't', ' ', 16, 0, 0, 0};
  auto p16 = [](std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); };
  auto p32 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  };
  p16(fmt, format);
  p16(fmt, channels);
  p32(fmt, rate);
  p32(fmt, rate * bits / 8);
  p16(fmt, static_cast<uint16_t>(bits / 8));
  p16(fmt, bits);
  std::vector<uint8_t> d = {'d', 'a', 't', 'a'};
  // The size is that of the data given here; cutting bytes off the finished file later leaves it
  // too large.
  p32(d, static_cast<uint32_t>(data.size()));
  d.insert(d.end(), data.begin(), data.end());
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const auto& a = fmt_first ? fmt : d;
  const auto& b = fmt_first ? d : fmt;
  w.insert(w.end(), a.begin(), a.end());
  w.insert(w.end(), b.begin(), b.end());
  return w;
}

TEST(DspEmuWav, UsableFilesAreReadAndOthersRefusedWithAReason) {
  std::vector<uint8_t> cut = wav(6, 1, 8000, 8, {1, 2, 3, 4});
  // The data chunk still declares 4 bytes while 2 are left.
  cut.erase(cut.end() - 2, cut.end());  // the data chunk runs past the end
  // The last field is a piece of the expected reason, not its full text, so the wording around it
  // may change.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    const char* why;
  } cases[] = {
      {"A-law", wav(6, 1, 8000, 8, {1, 2, 3}), true, ""},
      {"mu-law", wav(7, 1, 8000, 8, {1, 2, 3}), true, ""},
      {"16-bit linear", wav(1, 1, 8000, 16, {1, 2, 3, 4}), true, ""},
      {"stereo", wav(6, 2, 8000, 8, {1, 2}), false, "not mono"},
      {"16 kHz", wav(6, 1, 16000, 8, {1, 2}), false, "not 8000"},
      {"8-bit linear", wav(1, 1, 8000, 8, {1, 2}), false, "neither G.711"},
      {"no audio", wav(6, 1, 8000, 8, {}), false, "no audio"},
      {"data before fmt", wav(6, 1, 8000, 8, {1}, false), false, "before the fmt"},
      {"a chunk past the end", cut, false, "past the end"},
      {"not a WAV file", {'R', 'I', 'F', 'F'}, false, "not a RIFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wav w;
    std::string why;
    EXPECT_EQ(dspemu::parse_wav(c.bytes, &w, &why), c.ok);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // What the emulator writes, it reads back.
  const std::vector<uint8_t> samples = {0xD5, 0x2A, 0x80, 0x00, 0x7F};
  // Five samples give a data chunk of odd size, so a padding byte, if one is written, must not be
  // read back as a sixth sample.
  Wav w;
  std::string why;
  ASSERT_TRUE(dspemu::parse_wav(dspemu::encode_wav(WavFormat::mulaw, samples), &w, &why)) << why;
  EXPECT_EQ(w.format, WavFormat::mulaw);
  EXPECT_EQ(w.data, samples);
}

TEST(DspEmuWav, EveryG711CodeSurvivesTheLinearRoundTrip) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<uint8_t>(c);
    EXPECT_EQ(dspemu::linear_to_alaw(dspemu::alaw_to_linear(code)), code) << c;
    // mu-law has two zeros (0x7F and 0xFF); both decode to 0, which encodes as 0xFF.
    if (c != 0x7F) {
      EXPECT_EQ(dspemu::linear_to_mulaw(dspemu::mulaw_to_linear(code)), code) << c;
    }
  }
  // A-law has no code for zero; its smallest positive step decodes to 8, while mu-law reaches 0
  // exactly.
  EXPECT_EQ(dspemu::alaw_to_linear(0xD5), 8);
  EXPECT_EQ(dspemu::mulaw_to_linear(0xFF), 0);
  EXPECT_EQ(dspemu::linear_to_alaw(32767), 0xAA);
  // The lowest 16-bit value has no positive counterpart in 16 bits, so an encoder that negates it
  // must work in a wider type.
  EXPECT_EQ(dspemu::linear_to_mulaw(-32768), 0x00);
}

// The slots of the frames the emulator sent, in order.
std::vector<dspemu::Slot> out_slots(const dspemu::Emu& emu) {
  // Joins the answers and indications of all outgoing frames into one list; frame borders and
  // channels are lost, which is enough while a test uses a single channel.
  std::vector<dspemu::Slot> s;
  for (const auto& r : emu.records())
    if (r.dir == dspemu::Dir::out) s.insert(s.end(), r.frame.slots.begin(), r.frame.slots.end());
  return s;
}

TEST(DspEmuVoice, RecordsFromAFileInTheModesLawAndAnswersTraceCommands) {
  test_root();
  UT_Init();
  auto file = std::make_shared<Wav>();
  file->format = WavFormat::linear16;
  // A ramp of 100 samples from -15000 to 14700 in steps of 300, stored low byte first. As 160 is
  // no multiple of 100, successive frames start at different samples, so a restart at each frame
  // would show.
  for (int i = 0; i < 100; ++i) {
    const int16_t v = static_cast<int16_t>(i * 300 - 15000);
    file->data.push_back(static_cast<uint8_t>(v));
    file->data.push_back(static_cast<uint8_t>(v >> 8));
  }
  dspemu::Emu emu;
  dspemu::Options o = emu_options();
  o.record_wav = file;
  ASSERT_EQ(emu.start(o), 0);
  ASSERT_EQ(DTL_Init(catch_message), 0);
  ASSERT_EQ(DTL_Open(0), 0);
  // A trace command gets its 0x79 answer; then record mode, mu-law.
  Block trace(command(12, 7, 0x74, 0xC2, 0x1013, {0, 1, 0}), 3, 3);
  ASSERT_EQ(DTL_Write(0, &trace.msg), 0);
  Block mode(command(16, 8, 0, 2, 0x9400, {0, 0x0401, 0x0401, 0, 0}), 3, 3);
  ASSERT_EQ(DTL_Write(0, &mode.msg), 0);
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.recorded_frames(3) >= 3; }, 3000));
  Block off(command(16, 9, 0, 2, 0x9400, {0, 0x0400, 0x0410, 0, 0}), 3, 3);
  ASSERT_EQ(DTL_Write(0, &off.msg), 0);
  ASSERT_TRUE(dspemu::Emu::wait([&] { return emu.stats().frames_in >= 3; }, 3000));
  // A frame already under way may still be counted after the command arrives. The first pause lets
  // it finish; the second spans about three frames of 20 ms, in which the count must stand still.
  usleep(50000);
  const uint64_t n = emu.recorded_frames(3);
  usleep(60000);
  EXPECT_EQ(emu.recorded_frames(3), n);  // stopped

  const auto slots = out_slots(emu);
  ASSERT_FALSE(slots.empty());
  // The trace command was written before record mode was switched on, so its answer leads the list
  // and repeats index 7.
  EXPECT_EQ(slots[0].cls, 0xC2);
  EXPECT_EQ(slots[0].type, 0x79);
  EXPECT_EQ(slots[0].index, 7);
  uint32_t pos = 0;
  for (const auto& s : slots) {
    if (s.fcode != 0x9402) continue;
    EXPECT_EQ(s.type, 3);
    EXPECT_EQ(s.index, 0);
    // 6 + 2 * 87 = 180: seven leading words and 80 words of voice.
    EXPECT_EQ(s.length, 180);
    ASSERT_GE(s.params.size(), 87u);
    // The stream position is split over two words, low word first, and counts bytes since
    // recording began.
    EXPECT_EQ(s.params[3] | s.params[4] << 16, pos);
    EXPECT_EQ(s.params[5], 1);
    EXPECT_EQ(s.params[6], 160);
    for (uint32_t i = 0; i < 160; ++i) {
      const uint8_t b = static_cast<uint8_t>(s.params[7 + i / 2] >> (8 * (i % 2)));
      // The file repeats every 100 samples: at position 160 the sample is number 60, or 60 * 300 -
      // 15000 = 3000, which must arrive converted to mu-law.
      const auto lin = static_cast<int16_t>(((pos + i) % 100) * 300 - 15000);
      ASSERT_EQ(b, dspemu::linear_to_mulaw(lin)) << pos + i;
    }
    pos += 160;
  }
  // Ties the emulator's own frame count to what was sent: no counted frame is absent from the
  // records.
  EXPECT_EQ(pos, n * 160);
  for (const auto& s : slots) EXPECT_TRUE(s.fcode != 0x800D && s.fcode != 0x805C);
  DTL_Shutdown();
  emu.stop();
  UT_Close();
}

}  // namespace
