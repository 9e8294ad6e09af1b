// The Russian set: the word after a number (messages, hours, minutes) agrees with its last
// digits, the new and saved words follow the count, days, queue positions and classes are
// ordinals, hundreds have words of their own (244-252), and the clock is a 24-hour one with
// 83 for zero. Class of service and ICR are two builders.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

namespace {

// Ordinal of r 1-99: 148-167 to 20, then the tens word and the ordinal unit; nothing for 0.
void ordinal_CIS(PptList& out, unsigned r) {
  if (r == 0 || r > 99) return;
  if (r <= 20) {
    out.add(static_cast<u16>(147 + r));
    return;
  }
  out.add(static_cast<u16>(102 + r / 10));
  if (r % 10 != 0) out.add(static_cast<u16>(147 + r % 10));
}

// A number below 1000: the hundreds word 243 + h, then the cardinal rest.
void below_thousand_CIS(PptList& out, unsigned v) {
  if (v / 100 != 0) out.add(static_cast<u16>(243 + v / 100));
  ppt_two_digit(out, v % 100);
}

// The hour as a number (83 for 0; above 24 counts as 0), then the hour word that agrees
// with it: 201 after one, 202 after two to four, else 200.
void hour_CIS(PptList& out, unsigned h) {
  if (h > 24) h = 0;
  if (h == 0) out.add(83);
  else ppt_two_digit(out, h);
  const unsigned u = h > 20 ? h % 10 : h;
  out.add(static_cast<u16>(u == 1 ? 201 : u >= 2 && u <= 4 ? 202 : 200));
}

// The minute, then its word: 204 after a final one, 205 after a final two to four, else
// 203; one and two have their own forms (198, 199); 0 and above 60 are 83 203, and 60 has
// nothing at all.
void minute_CIS(PptList& out, unsigned m) {
  if (m == 60) return;
  if (m == 0 || m > 60) {
    out.add({83, 203});
    return;
  }
  const unsigned u = m > 20 ? m % 10 : m;
  if (m > 20) out.add(static_cast<u16>(102 + m / 10));
  if (u == 1) out.add(198);
  else if (u == 2) out.add(199);
  else if (u != 0) out.add(static_cast<u16>(84 + u));
  out.add(static_cast<u16>(u == 1 ? 204 : u >= 2 && u <= 4 ? 205 : 203));
}

// Day words 222 + d for 0-20, 104 and 202 + d for 21-29, 243 for 30, 105 223 for 31.
void day_CIS(PptList& out, unsigned dd) {
  if (dd <= 20) out.add(static_cast<u16>(222 + dd));
  else if (dd < 30) out.add({104, static_cast<u16>(202 + dd)});
  else if (dd == 30) out.add(243);
  else if (dd == 31) out.add({105, 223});
}

void vsf_pptGetHourMinute_CIS(PptList& out, std::span<const u8> hm) {
  hour_CIS(out, ppt_byte(hm, 0));
  minute_CIS(out, ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_CIS(PptList& out, std::span<const u8> md) {
  day_CIS(out, ppt_byte(md, 1));
  ppt_month_word(out, ppt_byte(md, 0));
}

}  // namespace

void vsf_count_message_CIS(PptList& out, unsigned n, int kind) {
  const u16 kind_word = kind != 0 ? 1 : 2;            // genitive plural of new, saved
  const u16 one_word = kind != 0 ? 136 : 137;         // after a final one
  if (n / 1000 != 0) {
    ppt_two_digit(out, n / 1000);
    out.add(113);
  }
  if (n % 1000 / 100 != 0) out.add(static_cast<u16>(243 + n % 1000 / 100));
  const unsigned r = n % 100, u = r < 20 ? r : r % 10;
  if (r >= 20) out.add(static_cast<u16>(102 + r / 10));
  if (u == 1) {
    out.add({253, one_word, 129});
    return;
  }
  if (u != 0) out.add(static_cast<u16>(84 + u));
  out.add({kind_word, static_cast<u16>(u >= 2 && u <= 4 ? 130 : 254)});
}

void vsf_ppt_YOU_HAVE_CIS(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, false);
  if (c.fresh == 0 && c.saved == 0) {
    out.add({19, 135});
    return;
  }
  if (c.fresh != 0) {
    out.add(19);
    vsf_count_message_CIS(out, c.fresh, 1);
  }
  if (c.saved != 0) {
    out.add(c.fresh != 0 ? u16{45} : u16{19});
    vsf_count_message_CIS(out, c.saved, 0);
  }
}

void ppt_QUEUED_CO_CIS(const PptArgs& a, PptList& out) {
  const u8 q = a.at(1);
  out.add(31);
  if (q > 200) out.add(3);
  else if (q == 0) out.add(83);
  else below_thousand_CIS(out, q);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_CIS(const PptArgs& a, PptList& out) {
  const u8 q = a.at(0);
  out.add(196);
  if (q == 0) out.add(134);
  if (q / 100 != 0) out.add(static_cast<u16>(243 + q / 100));
  ordinal_CIS(out, q % 100);
  out.add(197);
}

void ppt_process_cos_CIS(const PptArgs& a, PptList& out) {
  const u8 c = a.at(0);
  if (c == 0 || c > 64) {
    out.add(3);
    return;
  }
  out.add(33);
  ordinal_CIS(out, c);
}

void ppt_process_icr_CIS(const PptArgs& a, PptList& out) {
  const u8 v = a.nparam == 3 ? a.at(1) : 0;
  out.add({210, static_cast<u16>(v != 0 ? 84 + v : 83)});
}

void ppt_IP_ADDRESS_CIS(const PptArgs& a, PptList& out) {
  out.add(62);
  for (size_t i = 0; i < 4; ++i) {
    if (a.at(i) == 0) out.add(83);
    else below_thousand_CIS(out, a.at(i));
    if (i < 3) out.add(138);
  }
}

void ppt_MAC_ADDRESS_CIS(const PptArgs& a, PptList& out) {
  out.add(63);
  for (size_t i = 0; i < 6; ++i) {
    for (unsigned nib : {unsigned(a.at(i) >> 4), unsigned(a.at(i) & 15)})
      out.add(static_cast<u16>(nib == 0 ? 83 : nib < 10 ? 84 + nib : 129 + nib));
    if (i < 5) out.add(45);
  }
}

void ppt_process_time_CIS(const PptArgs& a, PptList& out) {
  if (a.ppt != 131) out.add(a.ppt);
  hour_CIS(out, a.d() == 0 ? 0 : a.at(0));
  if (a.nparam == 3) minute_CIS(out, a.at(1));
}

void ppt_process_date_CIS(const PptArgs& a, PptList& out) {
  if (a.ppt != 132) out.add(a.ppt);
  day_CIS(out, a.at(1));
  ppt_month_word(out, a.at(0));
}

void ppt_process_xxx_CIS(const PptArgs& a, PptList& out) {
  if (a.d() == 0 || !ppt_bcd_ok(a.data)) {
    ppt_digit_string(a, out, a.ppt, 84);
    return;
  }
  out.add(a.ppt);
  ppt_bcd_digits(out, a.data, 83);
}

void ppt_press_x_CIS(const PptArgs& a, PptList& out) {
  const u8 b = a.at(0);
  out.add({264, static_cast<u16>(b == 0 ? 83 : b > 9 ? 3 : 84 + b)});
}

void ppt_enter_slot_CIS(const PptArgs& a, PptList& out) {
  out.add(309);
  for (u8 s : a.data)
    if (s < 19) out.add(static_cast<u16>(s == 0 ? 83 : 84 + s));
}

void ppt_was_listen_to_CIS(const PptArgs& a, PptList& out) {
  out.add(297);
  hour_CIS(out, a.at(0));
  minute_CIS(out, a.at(1));
  day_CIS(out, a.at(3));
  ppt_month_word(out, a.at(2));
}

void ppt_296_297_CIS(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_CIS, vsf_pptGetMonthDay_CIS);
}

namespace {

constexpr PptCompactSet kSetCIS = [] {
  PptCompactSet s = ppt_compact_AS();
  s.rows = kPptSplitRows;
  s.op[PPT_OP_COS_ICR] = nullptr;  // split into the two below
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_CIS;
  s.op[PPT_OP_QUEUED_CO] = ppt_QUEUED_CO_CIS;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_CIS;
  s.op[PPT_OP_COS] = ppt_process_cos_CIS;
  s.op[PPT_OP_ICR] = ppt_process_icr_CIS;
  s.op[PPT_OP_IP] = ppt_IP_ADDRESS_CIS;
  s.op[PPT_OP_MAC] = ppt_MAC_ADDRESS_CIS;
  s.op[PPT_OP_TIME] = ppt_process_time_CIS;
  s.op[PPT_OP_DATE] = ppt_process_date_CIS;
  s.op[PPT_OP_XXX] = ppt_process_xxx_CIS;
  s.op[PPT_OP_PRESS] = ppt_press_x_CIS;
  s.op[PPT_OP_SLOT] = ppt_enter_slot_CIS;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_CIS;
  s.op[PPT_OP_296_297] = ppt_296_297_CIS;
  return s;
}();

}  // namespace

PptAction process_ppt_CIS(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetCIS, a, out); }
