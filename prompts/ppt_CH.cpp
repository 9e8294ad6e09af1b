// The Chinese set, told as its differences from the English one: its count words (own
// thousand and hundred words 229 and 230, 83 "zero" for a gap), a 24-hour clock with hour
// and minute words (225, 226), the day as a number with the day word 224, the digit one
// of addresses as 231, and the apology 36 before the absence phrases. Digit strings, the
// queue count, class of service and the ICR digit are the English builders; 264, 269, 271,
// 292, 297, 309 and 318 play alone.
//
// Pure (see pptbuild.h).
#include <utility>

#include "prompts/pptwords.h"

namespace {

// One of a thousands or hundreds digit: its own word for one, else the digit.
u16 lead_digit(unsigned v, u16 one) { return static_cast<u16>(v == 1 ? one : 84 + v); }

// The hundreds and the rest of a number below 1000 as the count words speak them, with
// `gap` set when a digit stands before the hundreds (a zero hundreds digit is then said).
void below_thousand(PptList& out, unsigned v, bool gap) {
  const unsigned h = v / 100, tens = v % 100 / 10, u = v % 10;
  if (h != 0) out.add({lead_digit(h, 112), 230});
  else if (gap && tens != 0) out.add(83);
  if (tens != 0) ppt_two_digit(out, v % 100);
  else if (u != 0) {
    if (gap || h != 0) out.add(83);
    out.add(static_cast<u16>(84 + u));
  }
}

// 24-hour clock: hour, 225, then the minute and 226 when it is not 0.
void clock_CH(PptList& out, size_t d, unsigned h, unsigned m) {
  if (d == 0) {
    out.add({83, 225});
    return;
  }
  if (h >= 24) h = 0;
  if (h <= 20) out.add(static_cast<u16>(84 + h));
  else out.add({104, static_cast<u16>(84 + h - 20)});
  out.add(225);
  if (d < 2) return;
  if (m > 60) m = 0;
  if (m == 0) return;
  if (m < 10) out.add({83, static_cast<u16>(84 + m)});
  else ppt_two_digit(out, m);
  out.add(226);
}

// Month word, then the day as a number and the day word; no day word without a day.
void date_CH(PptList& out, unsigned mo, unsigned dd) {
  ppt_month_word(out, mo);
  if (dd == 0 || dd > 31) return;
  ppt_two_digit(out, dd);
  out.add(224);
}

// A digit of an address: 231 for one.
u16 addr_digit(unsigned v) { return static_cast<u16>(v == 1 ? 231 : 84 + v); }

}  // namespace

void vsf_count_message_CH(PptList& out, unsigned n) {
  out.add(19);
  const unsigned t = n / 1000;
  if (t != 0) out.add({lead_digit(t, 113), 229});
  below_thousand(out, n % 1000, t != 0);
}

void vsf_ppt_YOU_HAVE_CH(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, false);
  if (c.fresh == 0 && c.saved == 0) {
    out.add(135);
    return;
  }
  for (const auto& [n, kind] : {std::pair<u16, u16>{c.fresh, 136}, {c.saved, 137}}) {
    if (n == 0) continue;
    vsf_count_message_CH(out, n);
    out.add({232, kind, 129});
  }
}

void ppt_TIME_IS_CH(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  clock_CH(out, a.d(), a.at(0), a.at(1));
}

void ppt_WAKEUP_TIME_CH(const PptArgs& a, PptList& out) { ppt_TIME_IS_CH(a, out); }

void ppt_DATE_IS_CH(const PptArgs& a, PptList& out) {
  out.add(132);
  date_CH(out, a.at(0), a.at(1));
}

void ppt_IP_ADDRESS_CH(const PptArgs& a, PptList& out) {
  out.add(62);
  for (size_t i = 0; i < 4; ++i) {
    const unsigned b = a.at(i), h = b / 100, t = b / 10 % 10, u = b % 10;
    if (b == 0) out.add(84);
    if (h != 0) out.add(addr_digit(h));
    if (t != 0) out.add(addr_digit(t));
    else if (h != 0) out.add(84);
    if (u != 0) out.add(addr_digit(u));
    else if (h != 0 || t != 0) out.add(84);
    if (i < 3) out.add(138);
  }
}

void ppt_MAC_ADDRESS_CH(const PptArgs& a, PptList& out) {
  out.add(63);
  for (size_t i = 0; i < 6; ++i) {
    for (unsigned nib : {unsigned(a.at(i) >> 4), unsigned(a.at(i) & 15)})
      out.add(static_cast<u16>(nib < 10 ? addr_digit(nib) : 129 + nib));
  }
}

void ppt_YOUR_CALL_IS_NUMBER_CH(const PptArgs& a, PptList& out) {
  out.add(196);
  below_thousand(out, a.at(0), false);
  out.add(197);
}

// 213, 215, 220: the apology, N, the clock.
void ppt_PPT_PRESELECTED_02_04_09_CH(const PptArgs& a, PptList& out) {
  out.add(36);
  ppt_TIME_IS_CH(a, out);
}

// 214, 216: the apology, N, the date words.
void ppt_PPT_PRESELECTED_03_05_CH(const PptArgs& a, PptList& out) {
  out.add({36, a.ppt});
  date_CH(out, a.at(0), a.at(1));
}

void ppt_CHINA_SORRY_ADDED(const PptArgs& a, PptList& out) { out.add({36, a.ppt}); }
void ppt_CHINA_PRESELECTED_9_233(const PptArgs&, PptList& out) { out.add({9, 233}); }

namespace {

constexpr PptEntry kOwnCH[] = {
    {9, ppt_CHINA_PRESELECTED_9_233},
    {14, ppt_CHINA_SORRY_ADDED},
    {15, ppt_CHINA_SORRY_ADDED},
    {19, vsf_ppt_YOU_HAVE_CH},
    {27, ppt_WAKEUP_TIME_CH},
    {35, ppt_CHINA_SORRY_ADDED},
    {44, ppt_CHINA_SORRY_ADDED},
    {46, ppt_CHINA_SORRY_ADDED},
    {62, ppt_IP_ADDRESS_CH},
    {63, ppt_MAC_ADDRESS_CH},
    {131, ppt_TIME_IS_CH},
    {132, ppt_DATE_IS_CH},
    {147, ppt_CHINA_SORRY_ADDED},
    {175, ppt_CHINA_SORRY_ADDED},
    {177, ppt_YOUR_CALL_IS_NUMBER_CH},
    {212, ppt_CHINA_SORRY_ADDED},
    {213, ppt_PPT_PRESELECTED_02_04_09_CH},
    {214, ppt_PPT_PRESELECTED_03_05_CH},
    {215, ppt_PPT_PRESELECTED_02_04_09_CH},
    {216, ppt_PPT_PRESELECTED_03_05_CH},
    {217, ppt_CHINA_SORRY_ADDED},
    {220, ppt_PPT_PRESELECTED_02_04_09_CH},
    {221, ppt_CHINA_SORRY_ADDED},
    {222, ppt_CHINA_SORRY_ADDED},
};

}  // namespace

PptAction process_ppt_CH(const PptArgs& a, PptList& out) {
  return ppt_dispatch_over(kOwnCH, kPptLongAlone, process_ppt_US, a, out);
}
