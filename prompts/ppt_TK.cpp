// The Turkish set: counts without the lead 19 (84 for none), the kind word, 129 and 19
// after each count, the Polish queue position, a 24-hour clock whose minutes below 10 say
// 83 first, and the day as a number before the month.
//
// Pure (see pptbuild.h).
#include <utility>

#include "prompts/pptcompact.h"

namespace {

// A minute of 1-59: 83 before 1-9; nothing for 0 and from 60.
void minute_TK(PptList& out, unsigned m) {
  if (m == 0 || m >= 60) return;
  if (m < 10) out.add(83);
  ppt_two_digit(out, m);
}

void vsf_pptGetHourMinute_TK(PptList& out, std::span<const u8> hm) {
  ppt_hour24_words(out, ppt_byte(hm, 0));
  minute_TK(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_TK(PptList& out, std::span<const u8> md) {
  ppt_cardinal_day(out, ppt_byte(md, 1));
  ppt_month_word(out, ppt_byte(md, 0));
}

}  // namespace

void vsf_count_message_TK(PptList& out, unsigned n) {
  if (n == 0) out.add(84);
  else ppt_thousands_and_rest(out, n, ppt_two_digit);
}

void vsf_ppt_YOU_HAVE_TK(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, false);
  if (c.fresh == 0 && c.saved == 0) {
    out.add(135);
    return;
  }
  for (const auto& [n, kind] : {std::pair<u16, u16>{c.fresh, 136}, {c.saved, 137}}) {
    if (n == 0) continue;
    vsf_count_message_TK(out, n);
    out.add({kind, 129, 19});
  }
}

void ppt_process_time_TK(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_hour24_words(out, a.d() == 0 ? 0 : a.at(0));
  if (a.d() >= 2) minute_TK(out, a.at(1));
}

void ppt_was_listen_to_TK(const PptArgs& a, PptList& out) {
  out.add(297);
  ppt_hour24_words(out, a.at(0));
  minute_TK(out, a.at(1));
  ppt_day_297(out, a.at(3));
  ppt_month_word(out, a.at(2));
}

void ppt_296_297_TK(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_TK, vsf_pptGetMonthDay_TK);
}

namespace {

constexpr PptCompactSet kSetTK = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_TK;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_PL;
  s.op[PPT_OP_TIME] = ppt_process_time_TK;
  s.op[PPT_OP_DATE] = ppt_process_date_NW;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_TK;
  s.op[PPT_OP_296_297] = ppt_296_297_TK;
  return s;
}();

}  // namespace

PptAction process_ppt_TK(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetTK, a, out); }
