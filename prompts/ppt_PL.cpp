// The Polish set: 400 for the value two, hundreds words of their own (425-432), one
// thousands word for 2000-9999 (433), ordinals for queue positions and days (with 167-174
// for the tens), hour words 401-424, and a minute always spoken (83 83 for none).
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

void ppt_two_digit_PL(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r == 2) {
    out.add(400);
    return;
  }
  if (r <= 20) {
    out.add(static_cast<u16>(84 + r));
    return;
  }
  out.add(static_cast<u16>(102 + r / 10));
  if (r % 10 == 2) out.add(400);
  else if (r % 10 != 0) out.add(static_cast<u16>(84 + r % 10));
}

namespace {

// Ordinal of r 1-99: 148-167 to 20, then the ordinal tens word (167 + tens - 2) and the
// ordinal unit; nothing for 0.
void ordinal_PL(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 20) {
    out.add(static_cast<u16>(147 + r));
    return;
  }
  out.add(static_cast<u16>(167 + (r - 20) / 10));
  if (r % 10 != 0) out.add(static_cast<u16>(147 + r % 10));
}

void day_PL(PptList& out, unsigned dd) {
  if (dd <= 31) ordinal_PL(out, dd);
}

// 401-423 for hours 1-23; 424 for 0, 24 and any other hour.
u16 hour_PL(unsigned h) { return static_cast<u16>(h >= 1 && h <= 23 ? 400 + h : 424); }

// The minute: 83 83 for 0 and above 60, 83 before 1-9, nothing for 60.
void minute_PL(PptList& out, unsigned m) {
  if (m == 0 || m > 60) out.add({83, 83});
  else if (m < 10) {
    out.add(83);
    ppt_two_digit_PL(out, m);
  } else if (m < 60) {
    ppt_two_digit_PL(out, m);
  }
}

void vsf_pptGetHourMinute_PL(PptList& out, std::span<const u8> hm) {
  out.add(hour_PL(ppt_byte(hm, 0)));
  minute_PL(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_PL(PptList& out, std::span<const u8> md) {
  ppt_month_word(out, ppt_byte(md, 0));
  day_PL(out, ppt_byte(md, 1));
}

}  // namespace

void vsf_count_message_PL(PptList& out, unsigned n) {
  const unsigned t = n / 1000, h = n % 1000 / 100;
  out.add(19);
  if (t == 1) out.add(113);
  else if (t >= 10) {
    ppt_two_digit_PL(out, t);
    out.add(433);
  } else if (t != 0) {
    out.add(433);  // no thousands digit before it
  }
  if (h == 1) out.add(112);
  else if (h != 0) out.add(static_cast<u16>(423 + h));
  ppt_two_digit_PL(out, n % 100);
}

void vsf_ppt_YOU_HAVE_PL(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_PL, true, false);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_PL(const PptArgs& a, PptList& out) {
  const unsigned q = a.at(0), h = q / 100;
  out.add(196);
  if (h > 1) out.add(static_cast<u16>(84 + h));
  if (h != 0) out.add(112);
  ordinal_PL(out, q % 100);
  out.add(197);
}

void ppt_process_cos_icr_PL(const PptArgs& a, PptList& out) { ppt_cos_icr_words(a, out, ppt_two_digit_PL); }

void ppt_process_time_PL(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  const u8 h = a.d() == 0 ? 0 : a.at(0);
  out.add(hour_PL(h));
  if (a.d() < 2) out.add({83, 83});
  else minute_PL(out, a.at(1));
}

void ppt_process_date_PL(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_month_word(out, a.at(0));
  day_PL(out, a.at(1));
}

void ppt_was_listen_to_PL(const PptArgs& a, PptList& out) {
  out.add(297);
  out.add(hour_PL(a.at(0)));
  minute_PL(out, a.at(1));
  ppt_month_word(out, a.at(2));
  day_PL(out, a.at(3));
}

void ppt_296_297_PL(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_PL, vsf_pptGetMonthDay_PL);
}

namespace {

constexpr PptCompactSet kSetPL = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_PL;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_PL;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_PL;
  s.op[PPT_OP_TIME] = ppt_process_time_PL;
  s.op[PPT_OP_DATE] = ppt_process_date_PL;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_PL;
  s.op[PPT_OP_296_297] = ppt_296_297_PL;
  return s;
}();

}  // namespace

PptAction process_ppt_PL(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetPL, a, out); }
