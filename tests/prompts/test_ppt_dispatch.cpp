// Reading a play-prompt command, the choice of a set by nation id, the generic entries
// every set shares, and which prompt numbers reach a builder in each set.
#include "tests/prompts/ppt_run.h"

#include <algorithm>
#include <set>
#include <string>

#include "prompts/pptcompact.h"
#include "voicemail/vsf.h"

using namespace ppt_test;

TEST(PromptCommand, LengthsAreReadWithinTheCommand) {
  PptArgs a;
  // L below 2 carries no prompt number; a command shorter than its header neither.
  EXPECT_FALSE(ppt_read_cmd(Bytes{160, 0, 0}, &a));
  EXPECT_FALSE(ppt_read_cmd(Bytes{160, 0, 1, 0}, &a));
  EXPECT_FALSE(ppt_read_cmd(Bytes{160, 0}, &a));
  // L 2: N only; its low byte stands where the slot byte would be; no data.
  ASSERT_TRUE(ppt_read_cmd(Bytes{160, 0, 2, 0, 241}, &a));
  EXPECT_EQ(a.ppt, 241);
  EXPECT_EQ(a.nparam, 0);
  EXPECT_EQ(a.slot, 241);
  EXPECT_EQ(a.d(), 0u);
  // L 3: the slot byte and no data.
  ASSERT_TRUE(ppt_read_cmd(Bytes{160, 0, 3, 0, 131, 4}, &a));
  EXPECT_EQ(a.nparam, 1);
  EXPECT_EQ(a.slot, 4);
  EXPECT_EQ(a.d(), 0u);
  // An L beyond the bytes that came is cut to them: the last byte is the slot.
  const Bytes cut{160, 0, 40, 0, 131, 9, 30, 2};  // the data stays a view into the command
  ASSERT_TRUE(ppt_read_cmd(cut, &a));
  EXPECT_EQ(a.nparam, 3);
  EXPECT_EQ(a.slot, 2);
  EXPECT_EQ(a.at(0), 9);
  EXPECT_EQ(a.at(1), 30);
  EXPECT_EQ(a.at(2), 0);  // absent bytes read as 0
  // Bytes after L are not the command's.
  const Bytes trailing{160, 0, 4, 1, 44, 7, 3, 99, 99};
  ASSERT_TRUE(ppt_read_cmd(trailing, &a));
  EXPECT_EQ(a.ppt, 300);
  EXPECT_EQ(a.slot, 3);
  ASSERT_EQ(a.d(), 1u);
  EXPECT_EQ(a.word(0), 7 << 8);
}

TEST(PromptCommand, TheNationIdChoosesTheSet) {
  const std::pair<u8, PptDispatch> own[] = {
      {1, process_ppt_US},  {3, process_ppt_AS},  {8, process_ppt_BZ},  {13, process_ppt_CH},
      {19, process_ppt_DM}, {26, process_ppt_FR}, {28, process_ppt_GM}, {30, process_ppt_GR},
      {42, process_ppt_IS}, {43, process_ppt_IT}, {44, process_ppt_JP}, {45, process_ppt_JD},
      {47, process_ppt_KR}, {60, process_ppt_NW}, {68, process_ppt_PL}, {69, process_ppt_PT},
      {76, process_ppt_SP}, {79, process_ppt_SW}, {81, process_ppt_TH}, {83, process_ppt_TK},
      {89, process_ppt_CIS}, {90, process_ppt_HL},
  };
  for (int id = 0; id <= 255; ++id) {
    PptDispatch want = process_ppt_US;
    for (const auto& [n, set] : own)
      if (n == id) want = set;
    EXPECT_EQ(ppt_set_of_nation(static_cast<u8>(id)), want) << id;
  }
}

namespace {

const std::pair<const char*, PptDispatch> kSets[] = {
    {"US", process_ppt_US}, {"CH", process_ppt_CH}, {"GR", process_ppt_GR}, {"IS", process_ppt_IS},
    {"AS", process_ppt_AS}, {"DM", process_ppt_DM}, {"FR", process_ppt_FR}, {"GM", process_ppt_GM},
    {"IT", process_ppt_IT}, {"NW", process_ppt_NW}, {"SW", process_ppt_SW}, {"PL", process_ppt_PL},
    {"SP", process_ppt_SP}, {"TK", process_ppt_TK}, {"TH", process_ppt_TH}, {"CIS", process_ppt_CIS},
};

// Sets whose 241 with parameters or 600 differ from the generic entries.
const std::pair<const char*, PptDispatch> kOwnTableSets[] = {
    {"JP", process_ppt_JP}, {"KR", process_ppt_KR}, {"JD", process_ppt_JD},
    {"PT", process_ppt_PT}, {"BZ", process_ppt_BZ},
};

}  // namespace

TEST(PromptCommand, GenericEntriesComeFirstInEverySet) {
  const struct {
    Bytes cmd;
    PptAction act;
    List list;
  } rows[] = {
      {{160, 0, 2, 0, 241}, PPT_ACT_PLAY_ALL, {}},
      {command(241, {5}), PPT_ACT_LIST, {241}},
      {command(241, {}), PPT_ACT_LIST, {241}},
      {command(255, {}), PPT_ACT_ENTER_PWD, {}},
      {command(255, {1, 2}), PPT_ACT_ENTER_PWD, {}},
      {command(600, {}), PPT_ACT_GREETING_NUM, {}},
      {command(7, {1, 2, 3}), PPT_ACT_LIST, {7}},
      {command(999, {}), PPT_ACT_LIST, {999}},
  };
  for (const auto& [name, set] : kSets) {
    for (const auto& r : rows) {
      const Outcome o = run_cmd(set, r.cmd);
      EXPECT_EQ(o.act, r.act) << name << " " << r.cmd[4];
      EXPECT_EQ(o.list, r.list) << name << " " << r.cmd[4];
    }
  }
}

TEST(PromptCommand, CounterAndPortugueseSetsHaveTheirOwn241And600) {
  for (const auto& [name, set] : kOwnTableSets) {
    const std::string s = name;
    const bool counter = s == "JP" || s == "KR" || s == "JD";
    // 241 plays every prompt without parameters; with them it is the call-from phrase in
    // the counter-based sets and the prompt alone elsewhere.
    EXPECT_EQ(run_cmd(set, Bytes{160, 0, 2, 0, 241}).act, PPT_ACT_PLAY_ALL) << s;
    EXPECT_EQ(run(set, 241, {0x12}), (counter ? List{85, 86, 241} : List{241})) << s;
    EXPECT_EQ(run(set, 241, {}), (counter ? List{3} : List{241})) << s;
    EXPECT_EQ(run_cmd(set, command(255, {})).act, PPT_ACT_ENTER_PWD) << s;
    EXPECT_EQ(run(set, 7, {1, 2}), List{7}) << s;
    // 600 is the greeting-number prompt only in the Japanese and Korean sets.
    const bool greeting = s == "JP" || s == "KR";
    const Outcome o = run_cmd(set, command(600, {}));
    EXPECT_EQ(o.act, greeting ? PPT_ACT_GREETING_NUM : PPT_ACT_LIST) << s;
    if (!greeting) {
      EXPECT_EQ(o.list, List{600}) << s;
    }
  }
}

TEST(PromptCommand, TheEmptySetAnswersNothing) {
  for (const Bytes& cmd : {command(131, {9, 30}), command(255, {}), command(600, {}), command(7, {}),
                           Bytes{160, 0, 2, 0, 241}}) {
    const Outcome o = run_cmd(process_ppt_HL, cmd);
    EXPECT_EQ(o.act, PPT_ACT_NONE);
    EXPECT_TRUE(o.list.empty());
  }
}

TEST(PromptCommand, EveryNumberOfASetsTableReachesItsBuilder) {
  // With these data bytes every builder says more than its own number; every other number
  // plays alone.
  const Bytes data{1, 2};
  const std::set<u16> english = {19,  27,  29,  30,  31,  33,  62,  63,  131, 132, 133, 177, 209, 210, 211,
                                 213, 214, 215, 216, 218, 219, 220, 264, 269, 271, 292, 297, 309, 318};
  std::set<u16> greek = english;
  for (u16 n : {264, 269, 271, 292, 297, 309, 318}) greek.erase(n);
  std::set<u16> chinese = greek;
  chinese.insert({9, 14, 15, 35, 44, 46, 147, 175, 212, 217, 221, 222});
  std::set<u16> hebrew = english;
  hebrew.erase(297);
  hebrew.erase(309);
  hebrew.insert({230, 231, 232, 245});
  std::set<u16> compact;
  for (const PptRow& r : kPptCompactRows)
    if (r.op != PPT_OP_241 && r.op != PPT_OP_ENTER_PWD && r.op != PPT_OP_GREETING_NUM) compact.insert(r.ppt);
  EXPECT_EQ(compact, english);  // the compact table names the English numbers

  std::set<u16> counter = compact;
  counter.insert({212, 217, 221, 222, 236, 242});
  std::set<u16> japanese = counter;
  japanese.erase(210);  // its ICR builder says 210 alone

  const std::pair<PptDispatch, const std::set<u16>*> sets[] = {
      {process_ppt_US, &english}, {process_ppt_GR, &greek},    {process_ppt_CH, &chinese},
      {process_ppt_IS, &hebrew},  {process_ppt_AS, &compact},  {process_ppt_DM, &compact},
      {process_ppt_FR, &compact}, {process_ppt_GM, &compact},  {process_ppt_IT, &compact},
      {process_ppt_NW, &compact}, {process_ppt_SW, &compact},  {process_ppt_PL, &compact},
      {process_ppt_SP, &compact}, {process_ppt_TK, &compact},  {process_ppt_TH, &compact},
      {process_ppt_PT, &compact}, {process_ppt_BZ, &compact},  {process_ppt_CIS, &compact},
      {process_ppt_JP, &japanese}, {process_ppt_KR, &counter}, {process_ppt_JD, &counter},
  };
  for (const auto& [set, named] : sets) {
    for (u16 n = 1; n < 1000; ++n) {
      if (n == 241 || n == 255 || n == 600) continue;
      const List got = run(set, n, data);
      EXPECT_EQ(got != List{n}, named->count(n) > 0) << n;
    }
  }
}

TEST(PromptCommand, AListIsCopiedIntoTheChannelRecord) {
  PptList l;
  l.add({131, 93, 105, 126});
  ppt_write_list(3, l);
  EXPECT_EQ(vsf_chan[3].ppt_cnt, 4);
  EXPECT_EQ(List(vsf_chan[3].ppt_list, vsf_chan[3].ppt_list + 4), (List{131, 93, 105, 126}));
  ppt_write_list(8, l);  // no such channel
  ppt_write_list(-1, l);
}
