// The Italian set, told as its differences from the Australian one: single words for the
// tens with one and eight (177-192), 225 for a whole count of one, kind words that agree
// with the count, a 24-hour clock whose minute follows 126, day before month, and an ICR
// phrase whose digit is spoken only when one is given.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

void ppt_two_digit_IT(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 20) {
    out.add(static_cast<u16>(84 + r));
    return;
  }
  const unsigned tens = r / 10, u = r % 10;
  if (u == 1) out.add(static_cast<u16>(177 + 2 * (tens - 2)));
  else if (u == 8) out.add(static_cast<u16>(178 + 2 * (tens - 2)));
  else {
    out.add(static_cast<u16>(102 + tens));
    if (u != 0) out.add(static_cast<u16>(84 + u));
  }
}

namespace {

// Hour words: 24 is twenty-four only when the hour comes alone; beyond 24 it is 0.
void hour_IT(PptList& out, size_t d, unsigned h) {
  if (h == 24 && d == 1) out.add({104, 88});
  else if (h == 0 || h >= 24) out.add(84);
  else ppt_two_digit_IT(out, h);
}

// A minute of 1-60: 126, then its words (60 as 108); nothing for 0 or beyond 60.
void minute_IT(PptList& out, unsigned m) {
  if (m == 0 || m > 60) return;
  out.add(126);
  ppt_two_digit_IT(out, m);
}

void clock_IT(PptList& out, size_t d, unsigned h, unsigned m) {
  hour_IT(out, d, h);
  if (d >= 2) minute_IT(out, m);
}

void date_IT(PptList& out, unsigned mo, unsigned dd) {
  if (dd == 1) out.add(148);
  else if (dd == 0) out.add(84);
  else if (dd <= 31) ppt_two_digit_IT(out, dd);
  ppt_month_word(out, mo);
}

void hour_minute_IT(PptList& out, std::span<const u8> hm) {
  clock_IT(out, 2, ppt_byte(hm, 0), ppt_byte(hm, 1));
}

void month_day_IT(PptList& out, std::span<const u8> md) {
  date_IT(out, ppt_byte(md, 0), ppt_byte(md, 1));
}

}  // namespace

void vsf_count_message_IT(PptList& out, unsigned n) {
  if (n == 1) {
    out.add({19, 225});
    return;
  }
  ppt_count_words(out, n, ppt_two_digit_IT);
}

void vsf_ppt_YOU_HAVE_IT(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, true);
  if (c.urgent == 0 && c.fresh == 0 && c.saved == 0) {
    out.add(135);
    return;
  }
  if (c.urgent != 0) {
    vsf_count_message_IT(out, c.urgent);
    out.add({277, static_cast<u16>(c.urgent == 1 ? 129 : 130)});
  }
  if (c.fresh != 0) {
    vsf_count_message_IT(out, c.fresh);
    if (c.fresh == 1) out.add({136, 129});
    else out.add({223, 130});
  }
  if (c.saved != 0) {
    vsf_count_message_IT(out, c.saved);
    if (c.saved == 1) out.add({129, 137});
    else out.add({130, 224});
  }
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_IT(const PptArgs& a, PptList& out) {
  out.add(196);
  ppt_hundreds_and_rest(out, a.at(0), ppt_two_digit_IT);
  out.add(197);
}

void ppt_process_cos_icr_IT(const PptArgs& a, PptList& out) {
  if (a.ppt == 210) {
    out.add(210);
    if (a.nparam == 3 && a.at(1) != 0) out.add(static_cast<u16>(84 + a.at(1)));
    return;
  }
  ppt_cos_icr(a, out, ppt_two_digit_IT);
}

void ppt_process_time_IT(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  clock_IT(out, a.d(), a.at(0), a.at(1));
}

void ppt_process_date_IT(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  date_IT(out, a.at(0), a.at(1));
}

void ppt_was_listen_to_IT(const PptArgs& a, PptList& out) {
  out.add(297);
  clock_IT(out, 2, a.at(0), a.at(1));
  date_IT(out, a.at(2), a.at(3));
}

void ppt_296_297_IT(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, hour_minute_IT, month_day_IT);
}

namespace {

constexpr PptCompactSet kSetIT = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_IT;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_IT;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_IT;
  s.op[PPT_OP_TIME] = ppt_process_time_IT;
  s.op[PPT_OP_DATE] = ppt_process_date_IT;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_IT;
  s.op[PPT_OP_296_297] = ppt_296_297_IT;
  return s;
}();

}  // namespace

PptAction process_ppt_IT(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetIT, a, out); }
