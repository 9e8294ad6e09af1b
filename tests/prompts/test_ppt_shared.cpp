// The builders that the later compact sets keep from the Australian set: each command of an
// operation the set keeps speaks the Australian list, and the set's own operations differ
// from it in at least one of the commands.
#include "tests/prompts/ppt_run.h"

#include <string>

#include "prompts/pptcompact.h"

using namespace ppt_test;

TEST(CompactSets, LaterSetsKeepTheAustralianBuildersTheyName) {
  // Operations by letter: Q queue count, P queue position, C class of service and ICR,
  // I IP address, M MAC address, T time, D date, X digit strings, K press, S slot numbers,
  // W listened to (297), L the element frame of 318 (without time and date elements),
  // Y message counts.
  const struct {
    char op;
    u16 n;
    Bytes data;
  } cmds[] = {
      {'Q', 31, {0, 105}},      {'Q', 31, {0, 0}},        {'Q', 31, {0, 201}},
      {'P', 177, {0}},          {'P', 177, {21}},         {'P', 177, {125}},
      {'C', 33, {25}},          {'C', 33, {2}},           {'C', 33, {100}},
      {'C', 210, {0, 1}},       {'C', 210, {0, 21}},      {'I', 62, {192, 168, 0, 15}},
      {'M', 63, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}},    {'T', 131, {9, 30}},
      {'T', 213, {13}},         {'D', 132, {12, 31}},     {'X', 29, {0x12}},
      {'X', 30, {}},            {'X', 133, {0x1A}},       {'X', 269, {}},
      {'K', 264, {3}},          {'K', 264, {0}},          {'S', 309, {12, 25, 0}},
      {'W', 297, {13, 5, 3, 14}}, {'L', 318, {1, 2, 0x12, 0x30}}, {'L', 318, {2, 0}},
      {'Y', 19, {0, 1, 0, 2}},  {'Y', 19, {0, 0, 0, 0}},
  };
  const struct {
    const char* name;
    PptDispatch set;
    std::string keep;  // the operations that are the Australian ones
  } sets[] = {
      {"NW", process_ppt_NW, "QPCIMKSL"}, {"SW", process_ppt_SW, "QPCIMKSL"},
      {"PL", process_ppt_PL, "QIMXKSL"},  {"SP", process_ppt_SP, "QPIMKSL"},
      {"TK", process_ppt_TK, "QCIMXKSL"}, {"TH", process_ppt_TH, "QIMXKSL"},
      {"PT", process_ppt_PT, "QIMKSL"},   {"BZ", process_ppt_BZ, "QIMKSL"},
      {"JP", process_ppt_JP, "IMSL"},     {"KR", process_ppt_KR, "IMKSL"},
      {"JD", process_ppt_JD, "IMKSL"},    {"CIS", process_ppt_CIS, "L"},
  };
  for (const auto& s : sets) {
    std::string differs;  // own operations seen to differ
    for (const auto& c : cmds) {
      const List got = run(s.set, c.n, c.data), as = run(process_ppt_AS, c.n, c.data);
      if (s.keep.find(c.op) != std::string::npos) {
        EXPECT_EQ(got, as) << s.name << " " << c.n;
      } else if (got != as && differs.find(c.op) == std::string::npos) {
        differs += c.op;
      }
    }
    for (char op : std::string("QPCIMTDXKSWLY")) {
      if (s.keep.find(op) == std::string::npos) {
        EXPECT_NE(differs.find(op), std::string::npos) << s.name << " keeps " << op;
      }
    }
  }
}
