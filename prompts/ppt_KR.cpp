// The Korean set and the Jordan set, which is the Korean one under its own dispatcher
// (600 plays alone there). Counts use the native tens (160-168) and units (95-103) and
// close with 19; times speak the minute with its word 170; dates close with the day word
// 172 and 173; the listened-to phrase is a 24-hour clock with the day before the month.
//
// Pure (see pptbuild.h). Days above 31, minutes above 60 and received-time months above
// 12 have no word here and are left out.
#include "prompts/pptcompact.h"

void ppt_two_digit_KR(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 10) out.add(static_cast<u16>(84 + r));
  else if (r < 20) out.add({94, static_cast<u16>(84 + r % 10)});
  else {
    out.add(static_cast<u16>(102 + r / 10));
    if (r % 10 != 0) out.add(static_cast<u16>(84 + r % 10));
  }
}

namespace {

// Minute words 1-59 (60 has none); 10-19 always say their unit, 84 for 0.
void minute_KR(PptList& out, unsigned m) {
  if (m < 10) out.add({83, static_cast<u16>(84 + m)});
  else if (m < 20) out.add({94, static_cast<u16>(84 + m % 10)});
  else if (m < 60) {
    out.add(static_cast<u16>(104 + (m - 20) / 10));
    if (m % 10 != 0) out.add(static_cast<u16>(84 + m % 10));
  }
}

// A minute of 1-60 with its word 170; nothing otherwise.
void minute_word_KR(PptList& out, unsigned m) {
  if (m == 0 || m > 60) return;
  minute_KR(out, m);
  out.add(170);
}

// Day words: `zero` for 0 (84 in dates, nothing in the received time), then the two-digit
// words up to 31.
void day_KR(PptList& out, unsigned dd, bool zero) {
  if (dd == 0) {
    if (zero) out.add(84);
  } else if (dd <= 31) {
    ppt_two_digit_KR(out, dd);
  }
}

void vsf_pptGetHourMinute_KR(PptList& out, std::span<const u8> hm) {
  const u8 h = ppt_byte(hm, 0);
  ppt_hour_JK(out, h > 23 ? 0 : h);
  minute_word_KR(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_KR(PptList& out, std::span<const u8> md) {
  ppt_month_word(out, ppt_byte(md, 0));
  day_KR(out, ppt_byte(md, 1), true);
}

}  // namespace

void vsf_count_message_KR(PptList& out, unsigned n) {
  const unsigned t = n / 1000, h = n % 1000 / 100, r = n % 100;
  if (t != 0) {
    if (t > 1) ppt_two_digit_KR(out, t);
    out.add(113);
  }
  ppt_hundreds_JK(out, h);
  if (r >= 1 && r <= 9) out.add(static_cast<u16>(94 + r));
  else if (r >= 10) {
    out.add(static_cast<u16>(160 + (r - 10) / 10));
    if (r % 10 != 0) out.add(static_cast<u16>(94 + r % 10));
  }
  out.add(19);
}

void vsf_ppt_YOU_HAVE_KR(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_KR, false, false, PPT_KIND_ONLY);
}

void ppt_QUEUED_CO_KR(const PptArgs& a, PptList& out) {
  static constexpr u16 kClose[] = {51, 173};
  ppt_queued_co_JK(a, out, kClose);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_KR(const PptArgs& a, PptList& out) {
  const unsigned q = a.at(0), r = q % 100;
  ppt_hundreds_JK(out, q / 100);
  if (r < 10) out.add(static_cast<u16>(r == 1 ? 196 : 94 + r));
  else {
    out.add(static_cast<u16>(160 + (r - 10) / 10));
    if (r % 10 != 0) out.add(static_cast<u16>(94 + r % 10));
  }
  out.add(197);
}

void ppt_process_cos_KR(const PptArgs& a, PptList& out) {
  const u8 c = a.at(0);
  if (c == 0) {
    out.add(3);
    return;
  }
  out.add(33);
  ppt_two_digit_KR(out, c);  // nothing from 100: 33 alone
}

void ppt_process_icr_KR(const PptArgs&, PptList& out) { out.add({224, 225, 210}); }

void ppt_process_time_KR(const PptArgs& a, PptList& out) { ppt_time_JK(a, out, minute_word_KR); }

void ppt_process_date_KR(const PptArgs& a, PptList& out) {
  // The day words of a date close with the day word 172.
  ppt_date_JK(a, out, [](PptList& o, unsigned dd) {
    day_KR(o, dd, true);
    o.add(172);
  });
}

void ppt_process_xxx_KR(const PptArgs& a, PptList& out) { ppt_digit_string_JK(a, out, false); }

void ppt_was_listen_to_KR(const PptArgs& a, PptList& out) {
  out.add(297);
  ppt_hour24_words(out, a.at(0));
  const u8 m = a.at(1);
  if (m >= 1 && m <= 60) minute_KR(out, m);
  ppt_day_297(out, a.at(3));
  ppt_month_word(out, a.at(2));
}

void ppt_296_297_KR(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_KR, vsf_pptGetMonthDay_KR);
}

void ppt_RECEIVED_TIME_IS_KR(const PptArgs& a, PptList& out) {
  out.add(236);
  if (a.at(0) <= 12) ppt_month_word(out, a.at(0));
  day_KR(out, a.at(1), false);
  out.add(172);
  ppt_hour_JK(out, a.at(2));
  // The minute by its tens digit: the units alone below 10, then 94 or the tens word.
  const u8 m = a.at(3);
  if (m >= 1 && m <= 60) {
    const unsigned tens = m / 10, u = m % 10;
    if (tens == 0) out.add(static_cast<u16>(84 + m));
    else {
      out.add(static_cast<u16>(tens == 1 ? 94 : 102 + tens));
      if (u != 0) out.add(static_cast<u16>(84 + u));
    }
    out.add(170);
  }
  out.add(173);
}

void ppt_CALL_FROM_XXXX_KR(const PptArgs& a, PptList& out) { ppt_call_JK(a, out, false); }
void ppt_CALL_TO_XXXX_KR(const PptArgs& a, PptList& out) { ppt_call_JK(a, out, false); }

namespace {

constexpr PptCompactSet korean(std::span<const PptRow> rows) {
  PptCompactSet s = ppt_compact_AS();
  s.rows = rows;
  s.op[PPT_OP_COS_ICR] = nullptr;  // split into the two below
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_KR;
  s.op[PPT_OP_QUEUED_CO] = ppt_QUEUED_CO_KR;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_KR;
  s.op[PPT_OP_COS] = ppt_process_cos_KR;
  s.op[PPT_OP_ICR] = ppt_process_icr_KR;
  s.op[PPT_OP_TIME] = ppt_process_time_KR;
  s.op[PPT_OP_DATE] = ppt_process_date_KR;
  s.op[PPT_OP_XXX] = ppt_process_xxx_KR;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_KR;
  s.op[PPT_OP_296_297] = ppt_296_297_KR;
  s.op[PPT_OP_UNAVAILABLE] = ppt_usr_unavailable_JP;
  s.op[PPT_OP_AWAY] = ppt_usr_oof_at_home_branch_JP;
  s.op[PPT_OP_RECEIVED] = ppt_RECEIVED_TIME_IS_KR;
  s.op[PPT_OP_241] = ppt_CALL_FROM_XXXX_KR;
  s.op[PPT_OP_CALL_TO] = ppt_CALL_TO_XXXX_KR;
  return s;
}

constexpr PptCompactSet kSetKR = korean(kPptCounterRows);
constexpr PptCompactSet kSetJD = korean(kPptJordanRows);

}  // namespace

PptAction process_ppt_KR(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetKR, a, out); }
PptAction process_ppt_JD(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetJD, a, out); }
