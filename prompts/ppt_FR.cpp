// The French set, told as its differences from the Australian one: "and one" (256 258)
// in 21-91, bare thousand and hundred words for one, a 24-hour clock with the hour word
// 257 and a minute always spoken (83 for none), the day before the month, and the saved
// count with its message word before the kind.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

void ppt_two_digit_FR(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 20) {
    out.add(static_cast<u16>(84 + r));
    return;
  }
  out.add(static_cast<u16>(102 + r / 10));
  if (r % 10 == 1) out.add({256, 258});
  else if (r % 10 != 0) out.add(static_cast<u16>(84 + r % 10));
}

namespace {

// Thousands and hundreds: the bare word for one, else the digit and the word.
void lead_FR(PptList& out, unsigned v, u16 word) {
  if (v == 0) return;
  if (v != 1) out.add(static_cast<u16>(84 + v));
  out.add(word);
}

void clock_FR(PptList& out, size_t d, unsigned h, unsigned m) {
  if (d == 0) out.add(83);
  else if (h == 0 || h > 24) out.add(84);
  else if (h == 1) out.add(258);
  else if (h == 24) out.add(83);
  else ppt_two_digit_FR(out, h);
  out.add(257);
  if (d < 2 || m == 0 || m > 60) out.add(83);
  else if (m == 1) out.add(258);
  else if (m < 60) ppt_two_digit_FR(out, m);
}

void date_FR(PptList& out, unsigned mo, unsigned dd) {
  if (dd == 1) out.add(148);
  else if (dd <= 20) out.add(static_cast<u16>(84 + dd));
  else if (dd == 21) out.add({104, 256, 85});
  else if (dd == 31) out.add({105, 256, 85});
  else if (dd <= 30) ppt_two_digit_FR(out, dd);
  ppt_month_word(out, mo);
}

void hour_minute_FR(PptList& out, std::span<const u8> hm) {
  clock_FR(out, 2, ppt_byte(hm, 0), ppt_byte(hm, 1));
}

void month_day_FR(PptList& out, std::span<const u8> md) {
  date_FR(out, ppt_byte(md, 0), ppt_byte(md, 1));
}

}  // namespace

void vsf_count_message_FR(PptList& out, unsigned n) {
  out.add(19);
  if (n == 0) {
    out.add(84);
    return;
  }
  lead_FR(out, n / 1000, 113);
  lead_FR(out, n % 1000 / 100, 112);
  ppt_two_digit_FR(out, n % 100);
}

void vsf_ppt_YOU_HAVE_FR(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, true);
  if (c.urgent == 0 && c.fresh == 0 && c.saved == 0) {
    out.add(135);
    return;
  }
  auto number = [](unsigned n) { return static_cast<u16>(n == 1 ? 129 : 130); };
  if (c.urgent != 0) {
    vsf_count_message_FR(out, c.urgent);
    out.add({277, number(c.urgent)});
  }
  if (c.fresh != 0) {
    vsf_count_message_FR(out, c.fresh);
    out.add({136, number(c.fresh)});
  }
  if (c.saved != 0) {
    vsf_count_message_FR(out, c.saved);
    out.add({number(c.saved), 137});
  }
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_FR(const PptArgs& a, PptList& out) {
  const u8 q = a.at(0);
  out.add(196);
  if (q == 0) out.add(84);  // only a position of 0 says zero: 100 is "hundred" alone
  lead_FR(out, q / 100, 112);
  ppt_two_digit_FR(out, q % 100);
  out.add(197);
}

void ppt_process_cos_icr_FR(const PptArgs& a, PptList& out) { ppt_cos_icr(a, out, ppt_two_digit_FR); }

void ppt_process_time_FR(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  clock_FR(out, a.d(), a.at(0), a.at(1));
}

void ppt_process_date_FR(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  date_FR(out, a.at(0), a.at(1));
}

void ppt_was_listen_to_FR(const PptArgs& a, PptList& out) {
  out.add(297);
  clock_FR(out, 2, a.at(0), a.at(1));
  date_FR(out, a.at(2), a.at(3));
}

void ppt_296_297_FR(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, hour_minute_FR, month_day_FR);
}

namespace {

constexpr PptCompactSet kSetFR = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_FR;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_FR;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_FR;
  s.op[PPT_OP_TIME] = ppt_process_time_FR;
  s.op[PPT_OP_DATE] = ppt_process_date_FR;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_FR;
  s.op[PPT_OP_296_297] = ppt_296_297_FR;
  return s;
}();

}  // namespace

PptAction process_ppt_FR(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetFR, a, out); }
