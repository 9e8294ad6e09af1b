// The German set, told as its differences from the Australian one: one word for each of
// 21-99 (331-402), 321 "one" before thousand and hundred, 322 for a whole count or slot of
// one, the closing word 403 of positions and slot numbers, a 24-hour clock with the hour
// word 327, day before month, and its own address and press phrases.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

void ppt_two_digit_GM(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 20) out.add(static_cast<u16>(84 + r));
  else if (r % 10 == 0) out.add(static_cast<u16>(102 + r / 10));
  else out.add(static_cast<u16>(331 + 9 * (r / 10 - 2) + (r % 10 - 1)));
}

namespace {

// Thousands or hundreds: 321 for one, else the digit; then the word.
void lead_GM(PptList& out, unsigned v, u16 word) {
  if (v == 0) return;
  out.add({static_cast<u16>(v == 1 ? 321 : 84 + v), word});
}

void clock_GM(PptList& out, size_t d, unsigned h, unsigned m) {
  if (h > 24) h = 0;
  out.add(static_cast<u16>(h <= 20 ? 84 + h : 331 + (h - 21)));
  out.add(327);
  if (d < 2 || m == 0 || m > 60) return;
  if (m == 60) out.add(108);
  else ppt_two_digit_GM(out, m);
}

// The day word of the listened-to phrases, 415-445 for days 1-31, then the month.
void day_month_GM(PptList& out, unsigned mo, unsigned dd) {
  if (dd >= 1 && dd <= 31) out.add(static_cast<u16>(414 + dd));
  ppt_month_word(out, mo);
}

void hour_minute_GM(PptList& out, std::span<const u8> hm) {
  clock_GM(out, 2, ppt_byte(hm, 0), ppt_byte(hm, 1));
}

void month_day_GM(PptList& out, std::span<const u8> md) {
  day_month_GM(out, ppt_byte(md, 0), ppt_byte(md, 1));
}

}  // namespace

void vsf_count_message_GM(PptList& out, unsigned n) {
  out.add(19);
  if (n == 1) {
    out.add(322);
    return;
  }
  lead_GM(out, n / 1000, 113);
  lead_GM(out, n % 1000 / 100, 112);
  ppt_two_digit_GM(out, n % 100);
}

void vsf_ppt_YOU_HAVE_GM(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_GM, true, true);
}

void ppt_QUEUED_CO_GM(const PptArgs& a, PptList& out) {
  if (a.at(1) == 0) out.add({31, 84});
  else ppt_QUEUED_CO_AS(a, out);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_GM(const PptArgs& a, PptList& out) {
  out.add(196);
  ppt_hundreds_and_rest(out, a.at(0), ppt_two_digit_GM);
  out.add({403, 197});
}

void ppt_process_cos_icr_GM(const PptArgs& a, PptList& out) { ppt_cos_icr(a, out, ppt_two_digit_GM); }

void ppt_IP_ADDRESS_GM(const PptArgs& a, PptList& out) {
  out.add(62);
  for (size_t i = 0; i < 4; ++i) {
    const u8 b = a.at(i);
    if (b == 0) out.add(84);
    lead_GM(out, b / 100, 112);
    ppt_two_digit_GM(out, b % 100);
    if (i < 3) out.add(138);
  }
}

void ppt_press_x_GM(const PptArgs& a, PptList& out) {
  const u8 digit = a.at(0);
  out.add({264, 330});
  out.add(static_cast<u16>(digit > 9 ? 3 : 84 + digit));
}

void ppt_process_time_GM(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  clock_GM(out, a.d(), a.at(0), a.at(1));
}

void ppt_process_date_GM(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_ordinal_day(out, a.at(1));
  ppt_month_word(out, a.at(0));
}

void ppt_enter_slot_GM(const PptArgs& a, PptList& out) {
  out.add(309);
  for (size_t i = 0; i < a.d(); ++i) {
    const u8 s = a.data[i];
    if (s >= 19) continue;
    out.add(static_cast<u16>(s == 1 ? 322 : 84 + s));
    // One closing word after the last slot, four between slots.
    const int closing = i + 1 == a.d() ? 1 : 4;
    for (int k = 0; k < closing; ++k) out.add(403);
  }
}

void ppt_was_listen_to_GM(const PptArgs& a, PptList& out) {
  out.add(297);
  clock_GM(out, 2, a.at(0), a.at(1));
  out.add({403, 403, 403});
  day_month_GM(out, a.at(2), a.at(3));
}

void ppt_296_297_GM(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, hour_minute_GM, month_day_GM);
}

namespace {

constexpr PptCompactSet kSetGM = [] {
  PptCompactSet s = ppt_compact_AS();
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_GM;
  s.op[PPT_OP_QUEUED_CO] = ppt_QUEUED_CO_GM;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_GM;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_GM;
  s.op[PPT_OP_IP] = ppt_IP_ADDRESS_GM;
  s.op[PPT_OP_PRESS] = ppt_press_x_GM;
  s.op[PPT_OP_TIME] = ppt_process_time_GM;
  s.op[PPT_OP_DATE] = ppt_process_date_GM;
  s.op[PPT_OP_SLOT] = ppt_enter_slot_GM;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_GM;
  s.op[PPT_OP_296_297] = ppt_296_297_GM;
  return s;
}();

}  // namespace

PptAction process_ppt_GM(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetGM, a, out); }
