// The Portuguese set and the Brazilian set, which is the Portuguese one with its own words
// for one and two (608, 609) in counts, queue positions and class of service. Numbers are
// joined with 606; hundreds followed by more have words of their own (611-619); hours say
// 620 (636 after 608) and minutes 621; 605 stands between day and month. Neither set has a
// row for 600, which plays alone.
//
// Pure (see pptbuild.h). A time command with more than two data bytes speaks N alone.
#include "prompts/pptcompact.h"

void ppt_two_digit_PT(PptList& out, unsigned r) {
  if (r <= 20 || r > 99) {
    ppt_two_digit(out, r);
    return;
  }
  out.add(static_cast<u16>(102 + r / 10));
  if (r % 10 != 0) out.add({606, static_cast<u16>(84 + r % 10)});
}

void ppt_two_digit_BZ(PptList& out, unsigned r) {
  if (r == 1) out.add(608);
  else if (r == 2) out.add(609);
  else ppt_two_digit_PT(out, r);
}

namespace {

// Hundreds digit h of a number whose last two digits are r: 610 + h and 606 when more
// follows, else 112 for one hundred and 610 + h.
void hundreds_PT(PptList& out, unsigned h, unsigned r) {
  if (h == 0) return;
  if (r != 0) out.add({static_cast<u16>(610 + h), 606});
  else out.add(static_cast<u16>(h == 1 ? 112 : 610 + h));
}

void count_PT(PptList& out, unsigned n, PptNumber two_digit) {
  const unsigned t = n / 1000, h = n % 1000 / 100, r = n % 100;
  out.add(19);
  if (t != 0) {
    if (t != 1) ppt_two_digit_PT(out, t);
    out.add(113);
    if (n % 1000 != 0) out.add(606);
  }
  hundreds_PT(out, h, r);
  two_digit(out, r);
}

void you_have_PT(const PptArgs& a, PptList& out, PptNumber count) {
  const PptCounts c = ppt_read_counts(a, true);
  if (c.urgent == 0 && c.fresh == 0 && c.saved == 0) {
    out.add({19, 135});
    return;
  }
  auto word = [](u16 n) { return static_cast<u16>(n == 1 ? 129 : 130); };
  if (c.urgent != 0) {
    count(out, c.urgent);
    out.add({word(c.urgent), 277});
  }
  if (c.fresh == 1) {
    out.add({19, 608, 610, 129});
  } else if (c.fresh != 0) {
    count(out, c.fresh);
    out.add({130, 136});
  }
  if (c.saved != 0) {
    count(out, c.saved);
    out.add({word(c.saved), 137});
  }
}

void position_PT(const PptArgs& a, PptList& out, PptNumber two_digit) {
  const unsigned q = a.at(0), r = q % 100;
  out.add(196);
  hundreds_PT(out, q / 100, r);
  if (r == 0) out.add(84);
  else two_digit(out, r);
  out.add(197);
}

// The hour and its word 620 (636 after 608 for one o'clock); 0 and from 24 are
// twenty-four.
void hour_PT(PptList& out, unsigned h) {
  switch (h) {
    case 1: out.add({608, 636}); return;
    case 2: out.add({609, 620}); return;
    case 21: out.add({104, 606, 608, 620}); return;
    case 22: out.add({104, 606, 609, 620}); return;
    case 23: out.add({104, 606, 87, 620}); return;
    default: break;
  }
  if (h == 0 || h >= 24) out.add({104, 606, 88});
  else out.add(static_cast<u16>(84 + h));
  out.add(620);
}

// 606, the minute and its word 621; nothing for 0 or above 60, no number for 60.
void minute_PT(PptList& out, unsigned m) {
  if (m == 0 || m > 60) return;
  out.add(606);
  if (m < 60) ppt_two_digit_PT(out, m);
  out.add(621);
}

// Day as a number (84 for 0), then 605 and the month word; month 0 has neither.
void day_month_PT(PptList& out, unsigned dd, unsigned mo) {
  if (dd == 0) out.add(84);
  else if (dd <= 31) ppt_two_digit_PT(out, dd);
  if (mo != 0) out.add(605);
  ppt_month_word(out, mo);
}

void vsf_pptGetHourMinute_PT(PptList& out, std::span<const u8> hm) {
  hour_PT(out, ppt_byte(hm, 0));
  minute_PT(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_PT(PptList& out, std::span<const u8> md) {
  day_month_PT(out, ppt_byte(md, 1), ppt_byte(md, 0));
}

}  // namespace

void vsf_count_message_PT(PptList& out, unsigned n) { count_PT(out, n, ppt_two_digit_PT); }
void vsf_count_message_BZ(PptList& out, unsigned n) { count_PT(out, n, ppt_two_digit_BZ); }

void vsf_ppt_YOU_HAVE_PT(const PptArgs& a, PptList& out) { you_have_PT(a, out, vsf_count_message_PT); }
void vsf_ppt_YOU_HAVE_BZ(const PptArgs& a, PptList& out) { you_have_PT(a, out, vsf_count_message_BZ); }

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_PT(const PptArgs& a, PptList& out) {
  position_PT(a, out, ppt_two_digit_PT);
}
void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_BZ(const PptArgs& a, PptList& out) {
  position_PT(a, out, ppt_two_digit_BZ);
}

void ppt_process_cos_icr_PT(const PptArgs& a, PptList& out) { ppt_cos_icr_words(a, out, ppt_two_digit_PT); }
void ppt_process_cos_icr_BZ(const PptArgs& a, PptList& out) { ppt_cos_icr_words(a, out, ppt_two_digit_BZ); }

void ppt_process_time_PT(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  if (a.nparam >= 4) return;
  hour_PT(out, a.d() >= 1 ? a.at(0) : 0);
  if (a.d() >= 2) minute_PT(out, a.at(1));
}

void ppt_process_date_PT(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  day_month_PT(out, a.at(1), a.at(0));
}

void ppt_was_listen_to_PT(const PptArgs& a, PptList& out) {
  out.add(297);
  hour_PT(out, a.at(0));
  minute_PT(out, a.at(1));
  day_month_PT(out, a.at(3), a.at(2));
}

void ppt_296_297_PT(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_PT, vsf_pptGetMonthDay_PT);
}

namespace {

constexpr PptCompactSet kSetPT = [] {
  PptCompactSet s = ppt_compact_AS();
  s.rows = kPptNo600Rows;
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_PT;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_PT;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_PT;
  s.op[PPT_OP_TIME] = ppt_process_time_PT;
  s.op[PPT_OP_DATE] = ppt_process_date_PT;
  s.op[PPT_OP_XXX] = ppt_process_xxx_NW;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_PT;
  s.op[PPT_OP_296_297] = ppt_296_297_PT;
  return s;
}();

constexpr PptCompactSet kSetBZ = [] {
  PptCompactSet s = kSetPT;
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_BZ;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_BZ;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_BZ;
  return s;
}();

}  // namespace

PptAction process_ppt_PT(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetPT, a, out); }
PptAction process_ppt_BZ(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetBZ, a, out); }
