// Commands for the phrase builders' tests: a play-prompt command as the main control
// module sends it, run through the command reader and a set's dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "prompts/pptbuild.h"

namespace ppt_test {

using Bytes = std::vector<u8>;
using List = std::vector<u16>;

// Code 160, L, N, the data bytes and the slot byte (so nparam is data + 1).
inline Bytes command(u16 n, const Bytes& data, u8 slot = 1) {
  const size_t len = 3 + data.size();
  Bytes c;
  c.reserve(len + 3);
  for (u8 b : {u8{160}, static_cast<u8>(len >> 8), static_cast<u8>(len), static_cast<u8>(n >> 8), static_cast<u8>(n)})
    c.push_back(b);
  for (u8 b : data) c.push_back(b);
  c.push_back(slot);
  return c;
}

struct Outcome {
  PptAction act = PPT_ACT_NONE;
  List list;
};

// Runs the command through the reader and the dispatcher.
inline Outcome run_cmd(PptDispatch set, const Bytes& cmd) {
  PptArgs a;
  EXPECT_TRUE(ppt_read_cmd(cmd, &a));
  PptList out;
  Outcome o;
  o.act = set(a, out);
  o.list.assign(out.n, out.n + out.cnt);
  return o;
}

// The list that the set builds for N with these data bytes (a list is expected).
inline List run(PptDispatch set, u16 n, const Bytes& data) {
  const Outcome o = run_cmd(set, command(n, data));
  EXPECT_EQ(o.act, PPT_ACT_LIST);
  return o.list;
}

// The words that a piece appends.
template <typename Fn>
List piece(Fn fn, unsigned v) {
  PptList out;
  fn(out, v);
  return List(out.n, out.n + out.cnt);
}

// One case of a word piece: what it is, the piece, the value and the words.
struct WordRow {
  const char* what;
  void (*fn)(PptList&, unsigned);
  unsigned n;
  List want;
};

inline void check_words(const std::vector<WordRow>& rows) {
  for (const WordRow& r : rows) EXPECT_EQ(piece(r.fn, r.n), r.want) << r.what << " " << r.n;
}

// One worked example: N, its data bytes and the list it speaks.
struct Row {
  const char* what;
  u16 n;
  Bytes data;
  List want;
};

inline void check_rows(PptDispatch set, const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(run(set, r.n, r.data), r.want) << r.what;
}

}  // namespace ppt_test
