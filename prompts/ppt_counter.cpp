// Pieces that the counter-based sets (Japanese, Korean and Jordan) share: the hour phrase
// with its 126/127 before the hour word, their digit strings with fixed words around the
// digits, the call-from and call-to phrases, the time and date phrases with the absence
// prompt last, and the queue count.
//
// Pure (see pptbuild.h).
#include "prompts/pptcompact.h"

void ppt_hour_JK(PptList& out, unsigned h) {
  if (h > 24) h = 0;
  if (h == 0) out.add({126, 159});
  else if (h < 12) out.add({126, static_cast<u16>(147 + h)});
  else if (h == 12) out.add({127, 159});
  else out.add({127, static_cast<u16>(135 + h)});
}

void ppt_digits_JK(PptList& out, std::span<const u8> bcd, bool jp) {
  for (u8 b : bcd) {
    for (unsigned nib : {unsigned(b >> 4), unsigned(b & 15)}) {
      switch (nib) {
        case 0: break;  // filler
        case 10: out.add(83); break;
        case 11: out.add(238); break;
        case 12: out.add(239); break;
        case 4: out.add(jp ? 256 : 88); break;
        case 9: out.add(jp ? 257 : 93); break;
        default: out.add(static_cast<u16>(84 + nib)); break;
      }
    }
  }
}

void ppt_digit_string_JK(const PptArgs& a, PptList& out, bool jp) {
  const u16 n = a.ppt;
  if (a.d() == 0) {
    if (n == 30) out.add({50, 83, 30});
    else if (n == 269 || n == 271 || n == 292) out.add(n);
    else out.add(3);
    return;
  }
  if (!ppt_bcd_ok(a.data)) {
    out.add(3);
    return;
  }
  switch (n) {
    case 209: out.add({224, 225}); break;
    case 211: out.add({224, 228}); break;
    case 218: out.add({223, 226, 231}); break;
    case 219: out.add({223, 226, 231, 133}); break;
    case 133: out.add(133); break;
    default: break;
  }
  ppt_digits_JK(out, a.data, jp);
  if (n == 219) out.add(218);
  else if (n != 133) out.add(n);
}

void ppt_call_JK(const PptArgs& a, PptList& out, bool jp) {
  if (a.d() == 0 || !ppt_bcd_ok(a.data)) {
    out.add(3);
    return;
  }
  ppt_digits_JK(out, a.data, jp);
  out.add(a.ppt);
}

void ppt_usr_unavailable_JP(const PptArgs&, PptList& out) { out.add({223, 226, 227, 212}); }

void ppt_usr_oof_at_home_branch_JP(const PptArgs& a, PptList& out) {
  if (a.ppt == 217) out.add({223, 227, 217, 230});
  else out.add({223, 225, a.ppt});
}

namespace {

// Closing of the absence phrases around a time or date: 229, 227 where the phrase has it,
// then N (215 for 216).
void absence_close(PptList& out, u16 ppt, bool with_227) {
  out.add(229);
  if (with_227) out.add(227);
  out.add(ppt == 216 ? u16{215} : ppt);
}

}  // namespace

void ppt_time_JK(const PptArgs& a, PptList& out, PptNumber minute) {
  const bool plain = a.ppt == 27 || a.ppt == 131;
  out.add(plain ? a.ppt : u16{223});
  const u8 h = a.d() == 0 ? 0 : a.at(0);
  ppt_hour_JK(out, h > 23 ? 0 : h);
  if (a.nparam == 3) minute(out, a.at(1));
  if (plain) out.add(173);
  else absence_close(out, a.ppt, a.ppt == 215);
}

void ppt_date_JK(const PptArgs& a, PptList& out, PptNumber day) {
  out.add(a.ppt == 132 ? u16{132} : u16{223});
  ppt_month_word(out, a.at(0));
  day(out, a.at(1));
  if (a.ppt == 132) out.add(173);
  else absence_close(out, a.ppt, true);
}

void ppt_hundreds_JK(PptList& out, unsigned h) {
  if (h == 0) return;
  if (h > 1) out.add(static_cast<u16>(84 + h));
  out.add(112);
}

void ppt_queued_co_JK(const PptArgs& a, PptList& out, std::span<const u16> closing) {
  const unsigned q = a.at(1), tens = q % 100 / 10, u = q % 10;
  out.add(31);
  if (q > 200) {
    out.add(3);
    return;
  }
  ppt_hundreds_JK(out, q / 100);
  if (tens == 1) out.add(94);
  else if (tens != 0) out.add(static_cast<u16>(102 + tens));
  if (u != 0) out.add(static_cast<u16>(84 + u));
  for (u16 w : closing) out.add(w);
}
