// The Hebrew set, told as its differences from the English one: message counts in three
// parts that are always spoken, a 24-hour clock, the date as day ordinal then the set's
// own month words (233-244), the queue position without its closing word, the
// time-is-at (245), today and yesterday phrases, and the listened-to phrase with 245
// before its time and date. 297 and 309 play alone; the rest is English.
//
// Pure (see pptbuild.h).
#include "prompts/pptwords.h"

namespace {

// Month word 232 + month; above 12 counts as January; month 0 has no word (232 is the
// date-on prompt).
void month_IS(PptList& out, unsigned mo) {
  if (mo == 0) return;
  out.add(static_cast<u16>(mo > 12 ? 233 : 232 + mo));
}

void date_IS(PptList& out, unsigned mo, unsigned dd) {
  out.add(232);
  ppt_ordinal_day(out, dd);
  month_IS(out, mo);
}

}  // namespace

void vsf_count_message_IS(PptList& out, unsigned n) {
  if (n == 1) out.add(19);
  else if (n == 2) out.add({19, 229});
  else vsf_count_message_US(out, n);
}

void ppt_YOU_HAVE_IS(const PptArgs& a, PptList& out) {
  const PptCounts c = ppt_read_counts(a, true);
  // Each part by its count: none (one or two words), one, more; the count words stand
  // before the last two.
  struct Part {
    u16 n;
    u16 none[2];  // 0: no second word
    u16 one, more;
  };
  const Part parts[] = {
      {c.urgent, {329, 325}, 324, 326},
      {c.fresh, {224, 0}, 226, 227},
      {c.saved, {329, 228}, 330, 332},
  };
  for (const Part& p : parts) {
    if (p.n == 0) {
      out.add(p.none[0]);
      if (p.none[1] != 0) out.add(p.none[1]);
      continue;
    }
    vsf_count_message_IS(out, p.n);
    out.add(p.n == 1 ? p.one : p.more);
  }
}

void vsf_get_time_IS(PptList& out, size_t len, std::span<const u8> hm) {
  if (len == 0) {
    out.add({104, 88});
    return;
  }
  unsigned h = ppt_byte(hm, 0);
  if (h > 24) h = 0;
  if (h <= 20) out.add(static_cast<u16>(84 + h));
  else out.add({104, static_cast<u16>(h + 64)});
  if (len < 2) return;
  unsigned m = ppt_byte(hm, 1);
  if (m > 60) m = 0;
  if (m >= 1 && m <= 9) out.add({84, static_cast<u16>(84 + m)});
  else ppt_two_digit(out, m);
}

// N (131, 27, 213, 215, 220), then the clock.
void ppt_TIME_IS_IS(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  vsf_get_time_IS(out, a.d(), a.data);
}

void ppt_WAKEUP_TIME_IS(const PptArgs& a, PptList& out) { ppt_TIME_IS_IS(a, out); }
void ppt_PPT_PRESELECTED_02_04_09_IS(const PptArgs& a, PptList& out) { ppt_TIME_IS_IS(a, out); }

void ppt_TIME_IS_AT_IS(const PptArgs& a, PptList& out) {
  out.add(245);
  vsf_get_time_IS(out, a.d(), a.data);
}

void ppt_TODAY_IS_IS(const PptArgs& a, PptList& out) {
  out.add({230, 245});
  vsf_get_time_IS(out, a.d(), a.data);
}

void ppt_YESTERDAY_IS_IS(const PptArgs& a, PptList& out) {
  out.add({231, 245});
  vsf_get_time_IS(out, a.d(), a.data);
}

void ppt_DATE_IS_IS(const PptArgs& a, PptList& out) { date_IS(out, a.at(0), a.at(1)); }
void ppt_DATE_ON_IS_IS(const PptArgs& a, PptList& out) { date_IS(out, a.at(0), a.at(1)); }

void ppt_YOUR_CALL_IS_NUMBER_IS(const PptArgs& a, PptList& out) {
  out.add(196);
  ppt_hundreds_and_rest(out, a.at(0), ppt_two_digit);
}

void ppt_296_297_IS(const PptArgs& a, PptList& out) {
  auto hm = [](PptList& o, std::span<const u8> v) {
    o.add(245);
    vsf_get_time_IS(o, 2, v);
  };
  auto md = [](PptList& o, std::span<const u8> v) {
    o.add(245);
    ppt_ordinal_day(o, ppt_byte(v, 1));
    month_IS(o, ppt_byte(v, 0));
  };
  ppt_listened_to(a, out, hm, md);
}

namespace {

constexpr PptEntry kOwnIS[] = {
    {19, ppt_YOU_HAVE_IS},
    {27, ppt_WAKEUP_TIME_IS},
    {131, ppt_TIME_IS_IS},
    {132, ppt_DATE_IS_IS},
    {177, ppt_YOUR_CALL_IS_NUMBER_IS},
    {213, ppt_PPT_PRESELECTED_02_04_09_IS},
    {215, ppt_PPT_PRESELECTED_02_04_09_IS},
    {220, ppt_PPT_PRESELECTED_02_04_09_IS},
    {230, ppt_TODAY_IS_IS},
    {231, ppt_YESTERDAY_IS_IS},
    {232, ppt_DATE_ON_IS_IS},
    {245, ppt_TIME_IS_AT_IS},
    {318, ppt_296_297_IS},
};
constexpr u16 kAloneIS[] = {297, 309};

}  // namespace

PptAction process_ppt_IS(const PptArgs& a, PptList& out) {
  return ppt_dispatch_over(kOwnIS, kAloneIS, process_ppt_US, a, out);
}
