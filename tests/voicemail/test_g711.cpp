// G.711 law conversion: the silence codes map onto each other, and the round trips keep
// the codes that both laws share.
#include <gtest/gtest.h>

#include "voicemail/g711.h"

static_assert(ConvertAtoUlaw(0xD5) == 0xFE);  // usable in tables built at compile time

TEST(G711, SilenceCodesAndRoundTrips) {
  EXPECT_EQ(ConvertAtoUlaw(0xD5), 0xFE);
  EXPECT_EQ(ConvertUtoAlaw(0xFF), 0xD5);
  EXPECT_EQ(ConvertAtoUlaw(0x55), 0x7E);  // the negative half mirrors the positive one
  EXPECT_EQ(ConvertUtoAlaw(0x7F), 0x55);
  EXPECT_EQ(ConvertAtoUlaw(0x1D5), 0xFE);  // only the low 8 bits count

  int a_back = 0, u_back = 0;
  for (unsigned c = 0; c < 256; ++c) {
    a_back += ConvertUtoAlaw(ConvertAtoUlaw(c)) == c;
    u_back += ConvertAtoUlaw(ConvertUtoAlaw(c)) == c;
    // The sign survives every conversion.
    EXPECT_EQ(ConvertAtoUlaw(c) & 0x80, c & 0x80) << c;
    EXPECT_EQ(ConvertUtoAlaw(c) & 0x80, c & 0x80) << c;
  }
  EXPECT_EQ(a_back, 208);
  EXPECT_EQ(u_back, 208);
}
