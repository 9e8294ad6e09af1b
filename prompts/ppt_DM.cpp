// The Danish set, told as its differences from the Australian one: units before tens
// (187-195 "one-and" ... "nine-and"), 126 for a whole count or position of one, a 24-hour
// clock, the day before the month with its own ordinals, and only new and saved counts.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

void ppt_two_digit_DM(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 20) out.add(static_cast<u16>(84 + r));
  else if (r % 10 == 0) out.add(static_cast<u16>(102 + r / 10));
  else out.add({static_cast<u16>(186 + r % 10), static_cast<u16>(102 + r / 10)});
}

void vsf_count_message_DM(PptList& out, unsigned n) {
  if (n == 1) out.add({19, 126});
  else ppt_count_words(out, n, ppt_two_digit_DM);
}

namespace {

// 24-hour clock; hour 0 (and no hour at all) is twenty-four.
void clock_DM(PptList& out, size_t d, unsigned h, unsigned m) {
  if (h >= 24) h = 0;
  if (d == 0 || h == 0) out.add({190, 104});
  else if (h <= 20) out.add(static_cast<u16>(84 + h));
  else out.add({static_cast<u16>(186 + h - 20), 104});
  if (d >= 2 && m < 60) ppt_two_digit_DM(out, m);
}

void date_DM(PptList& out, unsigned mo, unsigned dd) {
  if (dd >= 1 && dd <= 20) out.add(static_cast<u16>(147 + dd));
  else if (dd >= 21 && dd <= 29) out.add(static_cast<u16>(156 + dd));
  else if (dd == 30) out.add(168);
  else if (dd == 31) out.add(186);
  ppt_month_word(out, mo);
}

void hour_minute_DM(PptList& out, std::span<const u8> hm) {
  clock_DM(out, 2, ppt_byte(hm, 0), ppt_byte(hm, 1));
}

void month_day_DM(PptList& out, std::span<const u8> md) {
  date_DM(out, ppt_byte(md, 0), ppt_byte(md, 1));
}

}  // namespace

void vsf_ppt_YOU_HAVE_DM(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_DM, false, true);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_DM(const PptArgs& a, PptList& out) {
  // The Australian position with the Danish words, and 126 for a position of one.
  auto rest = [](PptList& o, unsigned r) {
    if (r == 0) o.add(84);
    else ppt_two_digit_DM(o, r);
  };
  out.add(196);
  if (a.at(0) == 1) out.add(126);
  else ppt_hundreds_and_rest(out, a.at(0), rest);
  out.add(197);
}

void ppt_process_cos_icr_DM(const PptArgs& a, PptList& out) { ppt_cos_icr(a, out, ppt_two_digit_DM); }

void ppt_process_time_DM(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  clock_DM(out, a.d(), a.at(0), a.at(1));
}

void ppt_process_date_DM(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  date_DM(out, a.at(0), a.at(1));
}

void ppt_process_xxx_DM(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 83); }

void ppt_was_listen_to_DM(const PptArgs& a, PptList& out) {
  out.add(297);
  clock_DM(out, 2, a.at(0), a.at(1));
  date_DM(out, a.at(2), a.at(3));
}

void ppt_296_297_DM(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, hour_minute_DM, month_day_DM);
}

namespace {

constexpr PptCompactSet kSetDM = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_DM;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_DM;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_DM;
  s.op[PPT_OP_TIME] = ppt_process_time_DM;
  s.op[PPT_OP_DATE] = ppt_process_date_DM;
  s.op[PPT_OP_XXX] = ppt_process_xxx_DM;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_DM;
  s.op[PPT_OP_296_297] = ppt_296_297_DM;
  return s;
}();

}  // namespace

PptAction process_ppt_DM(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetDM, a, out); }
