// The Thai set: 158 for a final one after a tens word (21, 31 ...), the hour word 126 after
// the hour and the minute word 127 after the minute (not AM and PM here), day words of
// their own, and the message word before the kind word.
//
// Pure (see pptbuild.h). A time command with more than two data bytes speaks N alone.
#include "prompts/pptcompact.h"

void ppt_two_digit_TH(PptList& out, unsigned r) {
  if (r <= 20 || r > 99) {
    ppt_two_digit(out, r);
    return;
  }
  out.add(static_cast<u16>(102 + r / 10));
  if (r % 10 == 1) out.add(158);
  else if (r % 10 != 0) out.add(static_cast<u16>(84 + r % 10));
}

namespace {

// The hour (above 24 counts as 0, which is twenty-four), then 126.
void hour_TH(PptList& out, unsigned h) {
  if (h == 0 || h > 24) out.add({104, 88});
  else ppt_two_digit_TH(out, h);
  out.add(126);
}

// The minute (above 60 counts as 0, spoken 84; 60 has no number), then 127.
void minute_TH(PptList& out, unsigned m) {
  if (m == 0 || m > 60) out.add(84);
  else if (m < 60) ppt_two_digit_TH(out, m);
  out.add(127);
}

void day_TH(PptList& out, unsigned dd) {
  if (dd <= 10) out.add(static_cast<u16>(147 + dd));
  else if (dd == 11) out.add({157, 158});
  else if (dd < 20) out.add({157, static_cast<u16>(137 + dd)});
  else if (dd == 20) out.add(167);
  else if (dd == 21) out.add({167, 158});
  else if (dd < 30) out.add({104, static_cast<u16>(127 + dd)});
  else if (dd == 30) out.add(168);
  else if (dd == 31) out.add({105, 158});
}

void vsf_pptGetHourMinute_TH(PptList& out, std::span<const u8> hm) {
  hour_TH(out, ppt_byte(hm, 0));
  minute_TH(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_TH(PptList& out, std::span<const u8> md) {
  day_TH(out, ppt_byte(md, 1));
  ppt_month_word(out, ppt_byte(md, 0));
}

}  // namespace

void vsf_count_message_TH(PptList& out, unsigned n) {
  out.add(19);
  ppt_thousands_and_rest(out, n, ppt_two_digit_TH);
}

void vsf_ppt_YOU_HAVE_TH(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_TH, true, false, PPT_MESSAGE_THEN_KIND);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_TH(const PptArgs& a, PptList& out) {
  ppt_queue_position(a, out, ppt_two_digit_TH);
}

void ppt_process_cos_icr_TH(const PptArgs& a, PptList& out) { ppt_cos_icr_words(a, out, ppt_two_digit_TH); }

void ppt_process_time_TH(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  if (a.nparam >= 4) return;
  hour_TH(out, a.d() >= 1 ? a.at(0) : 0);
  minute_TH(out, a.d() >= 2 ? a.at(1) : 0);
}

void ppt_process_date_TH(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  day_TH(out, a.at(1));
  ppt_month_word(out, a.at(0));
}

void ppt_was_listen_to_TH(const PptArgs& a, PptList& out) {
  out.add(297);
  hour_TH(out, a.at(0));
  minute_TH(out, a.at(1));
  day_TH(out, a.at(3));
  ppt_month_word(out, a.at(2));
}

void ppt_296_297_TH(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_TH, vsf_pptGetMonthDay_TH);
}

namespace {

constexpr PptCompactSet kSetTH = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_TH;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_TH;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_TH;
  s.op[PPT_OP_TIME] = ppt_process_time_TH;
  s.op[PPT_OP_DATE] = ppt_process_date_TH;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_TH;
  s.op[PPT_OP_296_297] = ppt_296_297_TH;
  return s;
}();

}  // namespace

PptAction process_ppt_TH(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetTH, a, out); }
