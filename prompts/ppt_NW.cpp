// The Norwegian set and the Swedish set, which differs only in its date (ordinal day where
// the Norwegian one says the day as a number). Both speak a 24-hour clock, counts without
// the lead 19, and the kind word before each count with no message word after it.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

namespace {

// A minute of 1-59 as a number; 0 and from 60 nothing.
void minute_NW(PptList& out, unsigned m) {
  if (m < 60) ppt_two_digit(out, m);
}

void vsf_pptGetMonthDay_NW(PptList& out, std::span<const u8> md) {
  ppt_ordinal_day(out, ppt_byte(md, 1));
  ppt_month_word(out, ppt_byte(md, 0));
}

}  // namespace

void vsf_count_message_NW(PptList& out, unsigned n) { ppt_thousands_and_rest(out, n, ppt_two_digit); }

void vsf_ppt_YOU_HAVE_NW(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, false);
  if (c.fresh == 0 && c.saved == 0) {
    out.add({19, 135});
    return;
  }
  if (c.fresh != 0) {
    out.add(136);
    vsf_count_message_NW(out, c.fresh);
  }
  if (c.saved != 0) {
    out.add(137);
    vsf_count_message_NW(out, c.saved);
  }
}

void ppt_process_time_NW(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_hour24_words(out, a.d() == 0 ? 0 : a.at(0));
  if (a.nparam == 3) minute_NW(out, a.at(1));
}

void ppt_process_date_NW(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_cardinal_day(out, a.at(1));
  ppt_month_word(out, a.at(0));
}

void ppt_process_date_SW(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_ordinal_day(out, a.at(1));
  ppt_month_word(out, a.at(0));
}

void ppt_process_xxx_NW(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 83); }

void vsf_pptGetHourMinute_NW(PptList& out, std::span<const u8> hm) {
  ppt_hour24_words(out, ppt_byte(hm, 0));
  minute_NW(out, ppt_byte(hm, 1));
}

void ppt_was_listen_to_NW(const PptArgs& a, PptList& out) {
  out.add(297);
  ppt_hour24_words(out, a.at(0));
  minute_NW(out, a.at(1));
  ppt_ordinal_day(out, a.at(3));
  ppt_month_word(out, a.at(2));
}

void ppt_296_297_NW(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_NW, vsf_pptGetMonthDay_NW);
}

namespace {

constexpr PptCompactSet kSetNW = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_NW;
  s.op[PPT_OP_TIME] = ppt_process_time_NW;
  s.op[PPT_OP_DATE] = ppt_process_date_NW;
  s.op[PPT_OP_XXX] = ppt_process_xxx_NW;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_NW;
  s.op[PPT_OP_296_297] = ppt_296_297_NW;
  return s;
}();

constexpr PptCompactSet kSetSW = [] {
  PptCompactSet s = kSetNW;
  s.op[PPT_OP_DATE] = ppt_process_date_SW;
  return s;
}();

}  // namespace

PptAction process_ppt_NW(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetNW, a, out); }
PptAction process_ppt_SW(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetSW, a, out); }
