// The English set: the default for every slot whose nation has no set of its own. One
// builder per phrase; several prompt numbers share a builder where they share a phrase.
//
// Pure (see pptbuild.h). Out-of-range values are spoken, never refused: prompt 3 for an
// invalid digit string, class, queue count or press digit; hours above 24 and minutes
// above 60 count as 0; months above 12 as January; days above 31 are left out.
#include <array>

#include "prompts/pptwords.h"

namespace {

// N, then the clock phrase of the data's hour and minute.
void time_phrase(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_clock_US(out, a.d(), a.at(0), a.at(1));
}

// N, then the date phrase of the data's month and day.
void date_phrase(const PptArgs& a, PptList& out) {
  out.add(a.ppt);
  ppt_date_US(out, a.at(0), a.at(1));
}

}  // namespace

void vsf_ppt_YOU_HAVE_US(const PptArgs& a, PptList& out) {
  ppt_you_have_common(a, out, vsf_count_message_US, true, true);
}

void ppt_WAKEUP_TIME_US(const PptArgs& a, PptList& out) { time_phrase(a, out); }
void ppt_TIME_IS_US(const PptArgs& a, PptList& out) { time_phrase(a, out); }
void ppt_PPT_PRESELECTED_02_04_09_US(const PptArgs& a, PptList& out) { time_phrase(a, out); }
void ppt_DATE_IS_US(const PptArgs& a, PptList& out) { date_phrase(a, out); }
void ppt_PPT_PRESELECTED_03_05_US(const PptArgs& a, PptList& out) { date_phrase(a, out); }

void ppt_FWD_STN_US(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 83); }
void ppt_FWD_SPEED_US(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 83); }
void ppt_EXTENSION_IS_US(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, 128, 83); }
void ppt_EXTEND_FWD_US(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 83); }
void ppt_PPT_PRESELECTED_07_08_211_US(const PptArgs& a, PptList& out) {
  ppt_digit_string(a, out, a.ppt, 83);
}
void ppt_VERTICAL_NEW_269(const PptArgs& a, PptList& out) { ppt_digit_string(a, out, a.ppt, 83); }

void ppt_QUEUED_CO_US(const PptArgs& a, PptList& out) {
  const u8 c = a.at(1);
  out.add(31);
  if (c > 200) {
    out.add(3);
    return;
  }
  ppt_digit_words(out, c);
}

void ppt_CLASS_OF_SERVICE_US(const PptArgs& a, PptList& out) {
  const u8 c = a.at(0);
  out.add(33);
  if (c == 0 || c > 64) out.add(3);
  else ppt_two_digit(out, c);
}

void ppt_IP_ADDRESS_US(const PptArgs& a, PptList& out) {
  out.add(62);
  for (size_t i = 0; i < 4; ++i) {
    if (a.at(i) == 0) out.add(84);
    else ppt_digit_words(out, a.at(i));
    if (i < 3) out.add(138);
  }
}

void ppt_MAC_ADDRESS_US(const PptArgs& a, PptList& out) {
  out.add(63);
  for (size_t i = 0; i < 6; ++i) {
    for (unsigned nib : {unsigned(a.at(i) >> 4), unsigned(a.at(i) & 15)})
      out.add(static_cast<u16>(nib < 10 ? 84 + nib : 129 + nib));
  }
}

void ppt_YOUR_CALL_IS_NUMBER_US(const PptArgs& a, PptList& out) {
  out.add(196);
  ppt_hundreds_and_rest(out, a.at(0), ppt_two_digit);
  out.add(197);
}

void ppt_FWD_TO_ICR_US(const PptArgs& a, PptList& out) {
  const u8 digit = a.at(1);
  out.add(210);
  out.add(static_cast<u16>(a.nparam == 3 && digit != 0 ? 84 + digit : 84));
}

void ppt_PRESS_X(const PptArgs& a, PptList& out) {
  const u8 digit = a.at(0);
  out.add(264);
  out.add(static_cast<u16>(digit > 9 ? 3 : 84 + digit));
}

void ppt_VERTICAL_NEW_297(const PptArgs& a, PptList& out) {
  out.add(297);
  ppt_clock_US(out, 2, a.at(0), a.at(1));
  ppt_date_US(out, a.at(2), a.at(3));
}

void ppt_VERTICAL_NEW_309(const PptArgs& a, PptList& out) {
  out.add(309);
  for (u8 s : a.data) {
    if (s >= 19) continue;  // no slot of that number
    out.add({static_cast<u16>(84 + s / 10), static_cast<u16>(84 + s % 10), 314});
  }
}

void ppt_VERTICAL_NEW_318(const PptArgs& a, PptList& out) {
  ppt_listened_to(a, out, vsf_pptGetHourMinute, vsf_pptGetMonthDay);
}

namespace {

constexpr PptEntry kRowsUS[] = {
    {19, vsf_ppt_YOU_HAVE_US},
    {27, ppt_WAKEUP_TIME_US},
    {29, ppt_FWD_STN_US},
    {30, ppt_FWD_SPEED_US},
    {31, ppt_QUEUED_CO_US},
    {33, ppt_CLASS_OF_SERVICE_US},
    {62, ppt_IP_ADDRESS_US},
    {63, ppt_MAC_ADDRESS_US},
    {131, ppt_TIME_IS_US},
    {132, ppt_DATE_IS_US},
    {133, ppt_EXTENSION_IS_US},
    {177, ppt_YOUR_CALL_IS_NUMBER_US},
    {209, ppt_EXTEND_FWD_US},
    {210, ppt_FWD_TO_ICR_US},
    {211, ppt_PPT_PRESELECTED_07_08_211_US},
    {213, ppt_PPT_PRESELECTED_02_04_09_US},
    {214, ppt_PPT_PRESELECTED_03_05_US},
    {215, ppt_PPT_PRESELECTED_02_04_09_US},
    {216, ppt_PPT_PRESELECTED_03_05_US},
    {218, ppt_PPT_PRESELECTED_07_08_211_US},
    {219, ppt_PPT_PRESELECTED_07_08_211_US},
    {220, ppt_PPT_PRESELECTED_02_04_09_US},
    {264, ppt_PRESS_X},
    {269, ppt_VERTICAL_NEW_269},
    {271, ppt_VERTICAL_NEW_269},
    {292, ppt_VERTICAL_NEW_269},
    {297, ppt_VERTICAL_NEW_297},
    {309, ppt_VERTICAL_NEW_309},
    {318, ppt_VERTICAL_NEW_318},
};

}  // namespace

PptAction process_ppt_US(const PptArgs& a, PptList& out) { return ppt_dispatch_rows(kRowsUS, a, out); }
