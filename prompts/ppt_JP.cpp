// The Japanese set: counts that end in a last-digit word (243-252) or, for whole hundreds
// and thousands, in 19; day words 501-531 and minute words 532-591; 126/127 before the hour
// word; closing words after queue and class phrases (235) and after times and dates (173);
// absence phrases with the value first; the press digit before 264.
//
// Pure (see pptbuild.h). A day above 31, a minute above 60 and a received-time month above
// 12 have no word here (the numbers past them are other words), so they are left out.
#include "prompts/pptcompact.h"

namespace {

// Day word 500 + d for 1-31.
void day_JP(PptList& out, unsigned dd) {
  if (dd >= 1 && dd <= 31) out.add(static_cast<u16>(500 + dd));
}

// Minute word 531 + m for 1-60.
void minute_JP(PptList& out, unsigned m) {
  if (m >= 1 && m <= 60) out.add(static_cast<u16>(531 + m));
}

void vsf_pptGetHourMinute_JP(PptList& out, std::span<const u8> hm) {
  const u8 h = ppt_byte(hm, 0);
  ppt_hour_JK(out, h > 23 ? 0 : h);
  minute_JP(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_JP(PptList& out, std::span<const u8> md) {
  ppt_month_word(out, ppt_byte(md, 0));
  day_JP(out, ppt_byte(md, 1));
}

}  // namespace

void vsf_count_message_JP(PptList& out, unsigned n) {
  const unsigned t = n / 1000, h = n % 1000 / 100, r = n % 100;
  if (t != 0) {
    if (t > 1) ppt_two_digit(out, t);
    out.add(113);
    if (n % 1000 == 0) out.add(19);
  }
  if (h != 0) {
    if (h > 1) out.add(static_cast<u16>(84 + h));
    out.add(r != 0 ? u16{112} : u16{19});
  }
  if (r == 0) return;
  if (r < 10) out.add(static_cast<u16>(242 + r));
  else if (r % 10 != 0) out.add({static_cast<u16>(93 + r / 10), static_cast<u16>(242 + r % 10)});
  else {
    if (r / 10 != 1) out.add(static_cast<u16>(84 + r / 10));
    out.add(252);
  }
}

void vsf_ppt_YOU_HAVE_JP(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_JP, true, false, PPT_KIND_ONLY);
}

void ppt_QUEUED_CO_JP(const PptArgs& a, PptList& out) {
  static constexpr u16 kClose[] = {235};
  ppt_queued_co_JK(a, out, kClose);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_JP(const PptArgs& a, PptList& out) {
  out.add(196);
  ppt_hundreds_JK(out, a.at(0) / 100);
  ppt_two_digit(out, a.at(0) % 100);
  out.add(197);
}

void ppt_process_cos_JP(const PptArgs& a, PptList& out) {
  const u8 c = a.at(0);
  if (c == 0) {
    out.add(3);
    return;
  }
  out.add(33);
  if (c > 99) return;  // no words for it: 33 alone
  ppt_two_digit(out, c);
  out.add(235);
}

void ppt_process_icr_JP(const PptArgs&, PptList& out) { out.add(210); }

void ppt_process_time_JP(const PptArgs& a, PptList& out) { ppt_time_JK(a, out, minute_JP); }

void ppt_process_date_JP(const PptArgs& a, PptList& out) { ppt_date_JK(a, out, day_JP); }

void ppt_process_xxx_JP(const PptArgs& a, PptList& out) { ppt_digit_string_JK(a, out, true); }

void ppt_press_x_JP(const PptArgs& a, PptList& out) {
  const u8 digit = a.at(0);
  out.add({static_cast<u16>(digit > 9 ? 3 : 84 + digit), 264});
}

void ppt_was_listen_to_JP(const PptArgs& a, PptList& out) {
  out.add(297);
  ppt_month_word(out, a.at(2));
  day_JP(out, a.at(3));
  ppt_hour_JK(out, a.at(0));  // 0 and above 24: 126 159; 13-24: 127, 135 + h
  minute_JP(out, a.at(1));
}

void ppt_296_297_JP(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_JP, vsf_pptGetMonthDay_JP);
}

void ppt_RECEIVED_TIME_IS_JP(const PptArgs& a, PptList& out) {
  out.add(236);
  if (a.at(0) <= 12) ppt_month_word(out, a.at(0));
  day_JP(out, a.at(1));
  ppt_hour_JK(out, a.at(2));
  minute_JP(out, a.at(3));
  out.add(173);
}

void ppt_CALL_FROM_XXXX_JP(const PptArgs& a, PptList& out) { ppt_call_JK(a, out, true); }
void ppt_CALL_TO_XXXX_JP(const PptArgs& a, PptList& out) { ppt_call_JK(a, out, true); }

namespace {

constexpr PptCompactSet kSetJP = [] {
  PptCompactSet s = ppt_compact_AS();
  s.rows = kPptCounterRows;
  s.op[PPT_OP_COS_ICR] = nullptr;  // split into the two below
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_JP;
  s.op[PPT_OP_QUEUED_CO] = ppt_QUEUED_CO_JP;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_JP;
  s.op[PPT_OP_COS] = ppt_process_cos_JP;
  s.op[PPT_OP_ICR] = ppt_process_icr_JP;
  s.op[PPT_OP_TIME] = ppt_process_time_JP;
  s.op[PPT_OP_DATE] = ppt_process_date_JP;
  s.op[PPT_OP_XXX] = ppt_process_xxx_JP;
  s.op[PPT_OP_PRESS] = ppt_press_x_JP;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_JP;
  s.op[PPT_OP_296_297] = ppt_296_297_JP;
  s.op[PPT_OP_UNAVAILABLE] = ppt_usr_unavailable_JP;
  s.op[PPT_OP_AWAY] = ppt_usr_oof_at_home_branch_JP;
  s.op[PPT_OP_RECEIVED] = ppt_RECEIVED_TIME_IS_JP;
  s.op[PPT_OP_241] = ppt_CALL_FROM_XXXX_JP;
  s.op[PPT_OP_CALL_TO] = ppt_CALL_TO_XXXX_JP;
  return s;
}();

}  // namespace

PptAction process_ppt_JP(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetJP, a, out); }
