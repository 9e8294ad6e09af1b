// The Spanish set: the Australian counts with only new and saved read, class of service and
// ICR values of 21-99 said units first (186 + u, then the tens word), and the Norwegian
// 24-hour clock and digit strings with the month before the day.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

namespace {

// 1-20 as one word; 21-99 the unit's "and" word (187-195), then the tens word.
void two_digit_SP(PptList& out, unsigned r) {
  if (r <= 20 || r > 99) {
    ppt_two_digit(out, r);
    return;
  }
  if (r % 10 != 0) out.add(static_cast<u16>(186 + r % 10));
  out.add(static_cast<u16>(102 + r / 10));
}

void vsf_pptGetMonthDay_SP(PptList& out, std::span<const u8> md) {
  ppt_month_word(out, ppt_byte(md, 0));
  ppt_ordinal_day(out, ppt_byte(md, 1));
}

}  // namespace

void vsf_ppt_YOU_HAVE_SP(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_AS, false, true);
}

void ppt_process_cos_icr_SP(const PptArgs& a, PptList& out) { ppt_cos_icr_words(a, out, two_digit_SP); }

void ppt_process_date_SP(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_month_word(out, a.at(0));
  ppt_cardinal_day(out, a.at(1));
}

void ppt_was_listen_to_SP(const PptArgs& a, PptList& out) {
  out.add(297);
  const u8 hm[] = {a.at(0), a.at(1)}, md[] = {a.at(2), a.at(3)};
  vsf_pptGetHourMinute_NW(out, hm);
  vsf_pptGetMonthDay_SP(out, md);
}

void ppt_296_297_SP(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_NW, vsf_pptGetMonthDay_SP);
}

namespace {

constexpr PptCompactSet kSetSP = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_SP;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_SP;
  s.op[PPT_OP_TIME] = ppt_process_time_NW;
  s.op[PPT_OP_DATE] = ppt_process_date_SP;
  s.op[PPT_OP_XXX] = ppt_process_xxx_NW;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_SP;
  s.op[PPT_OP_296_297] = ppt_296_297_SP;
  return s;
}();

}  // namespace

PptAction process_ppt_SP(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetSP, a, out); }
