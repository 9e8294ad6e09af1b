// Caller-id texts into UTF-8 by nation: the examples of each code page, Hebrew in visual
// order, the stop rules, and every EUC-KR pair against Python's own euc_kr codec (which
// shares no table with the board's iconv).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "delivery/charset.h"
#include "link/linkapp.h"

namespace {

// Converts short byte strings under a given nation and compares the result with UTF-8 that the
// board's own encoder builds from code points. That encoder is therefore tested apart against
// plain numbers. The nation normally travels as an argument; one test goes through the global
// g_nation instead and leaves it at 0x1FFF. The last test walks the Korean table in step with a
// Python process's output.
std::string conv(u16 nation, const std::string& in) {
  char out[UTF8_BUF_SIZE];
  windows_code_to_utf8(nation, reinterpret_cast<const u8*>(in.data()), out, static_cast<int>(in.size()), sizeof out);
  return out;
}

// The encoder's result is used as a length, so pass only code points it accepts; a negative return
// would become a huge size.
std::string utf8(std::initializer_list<u32> cps) {
  std::string s;
  for (u32 cp : cps) {
    u8 b[6];
    const int n = utf8_wctomb(b, cp, 6);
    s.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
  }
  return s;
}

TEST(Charset, CodePagesByNation) {
  // Hebrew input is in reading order and the output in visual order: 12 E0 E1 becomes 5D1 5D0 1 2,
  // the letters reversed while the digits stay together. In the Korean case the second byte is
  // written \x41 because a plain A would be taken into the hex escape before it.
  struct Case {
    const char* name;
    u16 nation;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", 0x1FFF, "", ""},
      {"ascii, then an upper byte: one blank ends it", 0x1FFF, "abc\xB0xyz", "abc "},
      {"korean pair", 0x82FF, "\xB0\xA1", "\xEA\xB0\x80"},
      {"korean lone lead byte ends the text", 0x82FF, "ab\xB0", "ab"},
      {"korean pair with an ascii second byte ends it", 0x82FF, "a\xB0\x41z", "a"},
      {"russian", 0x7FFF, "\xC0\xE0\xA8\xB8", utf8({0x410, 0x430, 0x401, 0x451})},
      {"russian other upper byte: blank and end", 0x7FFF, "\xC0\x99\xC0", utf8({0x410, ' '})},
      {"arabic letter and a blank for the rest", 0x966F, "\xC7\xAC\xC8", utf8({0x627, ' ', 0x628})},
      {"latin-1", 0x49FF, "M\xFC\x6Cler", utf8({'M', 0xFC, 'l', 'l', 'e', 'r'})},
      {"hebrew: letters right to left, digits in order", 0x972F, "12\xE0\xE1", utf8({0x5D1, 0x5D0, '1', '2'})},
      {"hebrew: exchanged final form before the ascii", 0x972F, "AB\xEA", utf8({0x5DB, 'A', 'B'})},
      {"hebrew: runs keep their order", 0x972F, "ab\xE0 cd", utf8({' ', 'c', 'd', 0x5D0, 'a', 'b'})},
      {"hebrew: other upper bytes dropped", 0x972F, "\xE0\xFD\xE1", utf8({0x5D1, 0x5D0})},
  };
  for (const Case& c : cases) EXPECT_EQ(conv(c.nation, c.in), c.out) << c.name;
}

TEST(Charset, SixtyThreeHebrewLettersFit) {
  const std::string in(63, '\xE0');
  EXPECT_EQ(conv(0x972F, in).size(), 126u);
}

TEST(Charset, ResultIsCutWhereACharacterNoLongerFits) {
  // Six bytes, not five: the third letter itself would fit, so the cut shows that room for the NUL
  // is counted.
  char out[6];
  windows_code_to_utf8(0x7FFF, reinterpret_cast<const u8*>("\xC0\xC0\xC0"), out, 3, sizeof out);
  EXPECT_EQ(std::string(out), utf8({0x410, 0x410}));  // a third would need bytes 4-5 and the NUL
}

TEST(Charset, ConversionUsesTheNationInForce) {
  g_nation = 0x7FFF;
  EXPECT_STREQ(conv_str_utf8("\xC0").buf, "\xD0\x90");
  g_nation = 0x1FFF;
  EXPECT_STREQ(conv_str_utf8("\xC0").buf, " ");
}

TEST(Charset, Utf8Lengths) {
  struct {
    u32 cp;
    int n;
  } cases[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4},
               {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6}};
  // The values sit on both sides of each length step. One byte too little room must give -2, while
  // a value above 31 bits gives -1 whatever the room.
  for (const auto& c : cases) {
    u8 b[6];
    EXPECT_EQ(utf8_wctomb(b, c.cp, 6), c.n) << std::hex << c.cp;
    EXPECT_EQ(utf8_wctomb(b, c.cp, c.n - 1), -2) << std::hex << c.cp;
  }
  u8 b[6];
  EXPECT_EQ(utf8_wctomb(b, 0x80000000u, 6), -1);
  EXPECT_EQ(utf8_wctomb(b, 0x7FFFFFFF, 6), 6);
  // The lead byte of six is 0xFC plus bit 30 of the value, here 1.
  EXPECT_EQ(b[0], 0xFD);
}

// The count ends at the first NUL or at the given length, and never passes 255.
TEST(Charset, ByteCount) {
  const u8 s[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(GetCountOfByteBuffer(s, 4), 2);
  EXPECT_EQ(GetCountOfByteBuffer(s, 1), 1);
  EXPECT_EQ(GetCountOfByteBuffer(nullptr, 4), 0);
  const std::string long_text(300, 'x');
  EXPECT_EQ(GetCountOfByteBuffer(reinterpret_cast<const u8*>(long_text.data()), 300), 255);
}

TEST(Charset, EveryEucKrPairAgreesWithPython) {
  // Python's codec prints the code point of each pair that is one character, else 0.
  FILE* f = popen(
      "/usr/bin/python3 -c \""
      "import sys\n"
      "for a in range(0xA1, 0xFF):\n"
      "  for b in range(0xA1, 0xFF):\n"
      "    try: s = bytes([a, b]).decode('euc_kr')\n"
      "    except Exception: s = ''\n"
      "    print(ord(s) if len(s) == 1 else 0)\n"
      "\"",
      "r");
  ASSERT_NE(f, nullptr);
  int assigned = 0, lines = 0;
  // Same order as Python's loops with the high bit off (0xA1 is 0x21 here), since the lines carry
  // no pair of their own.
  for (int a = 0x21; a <= 0x7E; ++a)
    for (int b = 0x21; b <= 0x7E; ++b) {
      unsigned long want = 0;
      // popen succeeds even when Python cannot run; that shows here as a missing line.
      ASSERT_EQ(fscanf(f, "%lu", &want), 1);
      ++lines;
      // Python reads 0xA4D4 alone as the start of a composed syllable; the table has the
      // filler itself. The euro and registered signs came into the standard later.
      if (a == 0x24 && b == 0x54) want = 0x3164;
      if (a == 0x22 && (b == 0x66 || b == 0x67)) want = 0;
      const u8 pair[2] = {static_cast<u8>(a), static_cast<u8>(b)};
      u32 got = 0;
      const int r = ksc5601_mbtowc(&got, pair, 2);
      if (want == 0) {
        EXPECT_EQ(r, -1) << std::hex << a << " " << b << " gave " << got;
      } else {
        EXPECT_EQ(r, 2) << std::hex << a << " " << b;
        EXPECT_EQ(got, want) << std::hex << a << " " << b;
        ++assigned;
      }
    }
  pclose(f);
  EXPECT_EQ(lines, 94 * 94);
  EXPECT_EQ(assigned, 8224);
  u32 cp;
  const u8 pair[2] = {0x30, 0x21};
  // Half a pair is reported as too short (-2), not as unassigned (-1).
  EXPECT_EQ(ksc5601_mbtowc(&cp, pair, 1), -2);
}

}  // namespace
