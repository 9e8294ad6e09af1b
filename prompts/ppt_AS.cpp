// The compact-form dispatcher and the Australian set, the model of every compact set:
// twelve-hour clock without the English "oh" before a minute, prompt N as the lead of every
// digit string (133 too), class of service up to 99, and slot numbers as one word each.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

// Turns a prompt request into the list of prompt numbers to play. The dispatcher takes the first
// row matching the prompt number; its operation either returns an action at once, leaving the list
// untouched, or picks a builder from the set's table to append to it. The helpers that take a
// PptNumber hold the shared phrase order, so a caller supplies only its own number words.
PptAction ppt_dispatch_compact(const PptCompactSet& set, const PptArgs& a, PptList& out) {
  for (const PptRow& r : set.rows) {
    if (r.ppt != a.ppt) continue;
    switch (r.op) {
      case PPT_OP_241:
        if (a.nparam == 0) return PPT_ACT_PLAY_ALL;
        break;
      case PPT_OP_ENTER_PWD: return PPT_ACT_ENTER_PWD;
      case PPT_OP_GREETING_NUM: return PPT_ACT_GREETING_NUM;
      default: break;
    }
    if (r.op < PPT_OP_COUNT && set.op[r.op] != nullptr) {
      set.op[r.op](a, out);
      return PPT_ACT_LIST;
    }
    // A matched row without a builder ends the search here, so the prompt plays alone and later
    // rows with the same number are not tried.
    break;
  }
  out.add(a.ppt);
  return PPT_ACT_LIST;
}

void ppt_clock_AS(PptList& out, size_t d, unsigned h, unsigned m) {
  if (d == 0) {
    out.add({96, 126});
    return;
  }
  if (h >= 24) h = 0;
  // Midnight and noon share 96; the other hours fold onto 85-95, so 13 gives 13 + 72 = 85, the
  // same word as 1.
  if (h == 0 || h == 12) out.add(96);
  else out.add(static_cast<u16>(h < 12 ? 84 + h : h + 72));
  if (d >= 2 && m < 60) ppt_two_digit(out, m);
  out.add(static_cast<u16>(h >= 12 ? 127 : 126));
}

void ppt_cos_icr(const PptArgs& a, PptList& out, PptNumber two_digit) {
  if (a.ppt == 210) {
    ppt_FWD_TO_ICR_US(a, out);
    return;
  }
  const u8 c = a.at(0);
  if (c == 0) {
    out.add(3);
    return;
  }
  out.add(33);
  // A class from 100 to 255 adds no number, leaving 33 alone.
  if (c <= 99) two_digit(out, c);
}

void ppt_cos_icr_words(const PptArgs& a, PptList& out, PptNumber words) {
  if (a.ppt != 210) {
    ppt_cos_icr(a, out, words);
    return;
  }
  // The value counts only with exactly three parameters; otherwise 0 sends it to the English
  // builder below.
  const u8 v = a.nparam == 3 ? a.at(1) : 0;
  if (v == 0 || v > 99) {
    ppt_FWD_TO_ICR_US(a, out);
    return;
  }
  out.add(210);
  words(out, v);
}

void ppt_thousands_and_rest(PptList& out, unsigned n, PptNumber two_digit) {
  if (n / 1000 != 0) {
    two_digit(out, n / 1000);
    out.add(113);
  }
  // For 2345, 345 / 100 = 3 gives 87 112 here, between the thousands and the 45.
  if (n % 1000 / 100 != 0) out.add({static_cast<u16>(84 + n % 1000 / 100), 112});
  two_digit(out, n % 100);
}

void ppt_day_297(PptList& out, unsigned dd) {
  if (dd == 0 || dd > 31) return;  // 147 is no day word
  if (dd <= 20) out.add(static_cast<u16>(147 + dd));
  else ppt_two_digit(out, dd);
}

void vsf_count_message_AS(PptList& out, unsigned n) { vsf_count_message_US(out, n); }

void vsf_ppt_YOU_HAVE_AS(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_AS, true, false);
}

// Position 200 gives 196 86 112 84 197, and position 0 gives 196 84 197.
void ppt_queue_position(const PptArgs& a, PptList& out, PptNumber two_digit) {
  const unsigned q = a.at(0);
  out.add(196);
  if (q / 100 != 0) out.add({static_cast<u16>(84 + q / 100), 112});
  // A position with nothing after its hundreds ends in "oh".
  if (q % 100 == 0) out.add(84);
  else two_digit(out, q % 100);
  out.add(197);
}

void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_AS(const PptArgs& a, PptList& out) {
  ppt_queue_position(a, out, ppt_two_digit);
}

void ppt_process_cos_icr_AS(const PptArgs& a, PptList& out) { ppt_cos_icr(a, out, ppt_two_digit); }

void ppt_process_time_AS(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_clock_AS(out, a.d(), a.at(0), a.at(1));
}

void ppt_process_date_AS(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_date_US(out, a.at(0), a.at(1));
}

void ppt_process_xxx_AS(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 84); }

void vsf_pptGetHourMinute_AS(PptList& out, std::span<const u8> hm) {
  // The fixed 2 makes the clock take both hour and minute, whatever the length of the span.
  ppt_clock_AS(out, 2, ppt_byte(hm, 0), ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay_AS(PptList& out, std::span<const u8> md) { vsf_pptGetMonthDay(out, md); }

void ppt_enter_slot_AS(const PptArgs& a, PptList& out) {
  out.add(309);
  for (u8 s : a.data)
    if (s <= 18) out.add(static_cast<u16>(84 + s));
}

void ppt_was_listen_to_AS(const PptArgs& a, PptList& out) {
  out.add(297);
  ppt_clock_AS(out, 2, a.at(0), a.at(1));
  ppt_date_US(out, a.at(2), a.at(3));
}

void ppt_296_297_AS(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute_AS, vsf_pptGetMonthDay_AS);
}

namespace {

constexpr PptCompactSet kSetAS = ppt_compact_AS();

}  // namespace

PptAction process_ppt_AS(const PptArgs& a, PptList& out) { return ppt_dispatch_compact(kSetAS, a, out); }
