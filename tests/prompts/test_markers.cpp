// Marker prompts: the law conversion they rely on, and reading back a channel's played list
// from its voice stream, through the other law, silence between prompts, and pieces of
// any size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/markers/markers.h"

using markers::Law;

TEST(Markers, LawConversionAsTheBoardDoesIt) {
  EXPECT_EQ(markers::a_to_u(0xD5), 0xFE);  // A-law silence
  EXPECT_EQ(markers::u_to_a(0xFF), 0xD5);  // mu-law silence
  int a_back = 0, u_back = 0;
  for (int c = 0; c < 256; ++c) {
    a_back += markers::u_to_a(markers::a_to_u(static_cast<uint8_t>(c))) == c;
    u_back += markers::a_to_u(markers::u_to_a(static_cast<uint8_t>(c))) == c;
  }
  EXPECT_EQ(a_back, 208);
  EXPECT_EQ(u_back, 208);
  // Every code of a marker survives the round trip both ways and is no silence code.
  for (uint8_t b : markers::make(0xFFFF)) {
    EXPECT_EQ(markers::u_to_a(markers::a_to_u(b)), b);
    EXPECT_EQ(markers::a_to_u(markers::u_to_a(b)), b);
    for (uint8_t silence : {0xFF, 0x7F, 0xD5, 0x55}) {
      EXPECT_NE(b, silence);
      EXPECT_NE(markers::a_to_u(b), silence);
      EXPECT_NE(markers::u_to_a(b), silence);
    }
  }
}

TEST(Markers, APlayedListReadsBackInEveryPairOfLaws) {
  const std::vector<uint16_t> played = {131, 93, 105, 126, 84, 84, 1, 999};
  for (Law slot : {Law::ulaw, Law::alaw}) {
    for (Law system : {Law::ulaw, Law::alaw}) {
      const uint8_t silence = system == Law::ulaw ? 0xFF : 0xD5;
      std::vector<uint8_t> stream(markers::kFrame * 3, silence);  // before the play starts
      for (size_t i = 0; i < played.size(); ++i) {
        // The board converts prompt voice to the system's law; silence frames it sends
        // between files are the system's own.
        for (uint8_t b : markers::make(played[i], 1 + i % 3)) {
          if (slot != system) b = system == Law::ulaw ? markers::a_to_u(b) : markers::u_to_a(b);
          stream.push_back(b);
        }
        stream.insert(stream.end(), markers::kFrame * (i % 4), silence);
      }
      // Fed in awkward pieces, as a collector receives frames.
      markers::Decoder d;
      d.slot = slot;
      d.system = system;
      for (size_t at = 0; at < stream.size(); at += 7)
        markers::feed(d, std::span<const uint8_t>(stream).subspan(at, std::min<size_t>(7, stream.size() - at)));
      EXPECT_EQ(d.found, played) << int(slot) << int(system);
    }
  }
}

TEST(Markers, DamagedOrCutMarkersAreNotCounted) {
  std::vector<uint8_t> bad = markers::make(131);
  bad[9] = bad[8] == 0x90 ? 0x91 : 0x90;  // the check no longer fits
  std::vector<uint8_t> cut = markers::make(132);
  cut.resize(6);  // sync and half the number
  std::vector<uint8_t> stream = bad;
  stream.insert(stream.end(), cut.begin(), cut.end());
  const std::vector<uint8_t> good = markers::make(133);
  stream.insert(stream.end(), good.begin(), good.end());
  EXPECT_EQ(markers::decode(stream, Law::alaw, Law::alaw), std::vector<uint16_t>{133});
}
