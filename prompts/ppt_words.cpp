// Word pieces shared by the language sets, the command reader, the row dispatcher of the
// sets with one builder per prompt number, and the copy of a list into a channel record.
//
// Pure functions but ppt_write_list, which the main thread calls while the channel is
// free. Limits: lists stop at 255 entries; reads stay within the command's data bytes.
#include "prompts/pptwords.h"

#include <algorithm>

#include "link/linkapp.h"
#include "voicemail/vsf.h"

// Turns a raw play-prompt command into PptArgs and supplies the pieces that append prompt numbers
// to a PptList. The command is read first; a dispatcher then picks a builder by prompt number, and
// the builder strings together number, date, time and digit pieces in speaking order. Pieces that
// take a PptNumber or PptPiece let a language set put in its own wording while sharing the rest.
// The arguments only view the command's bytes, so that buffer must outlive them. The finished list
// reaches the shared channel record through ppt_write_list alone.
bool ppt_read_cmd(std::span<const u8> cmd, PptArgs* out) {
  if (cmd.size() < 3 || out == nullptr) return false;
  // L as sent, but never past the bytes that came: the slot byte and the data must lie
  // inside the command.
  const size_t len = std::min<size_t>(static_cast<size_t>(cmd[1] << 8 | cmd[2]), cmd.size() - 3);
  // A length of 2 or more after the cut also proves that bytes 3 and 4 exist, so N can be read
  // below.
  if (len < 2) return false;  // no room for N
  PptArgs a;
  a.ppt = static_cast<u16>(cmd[3] << 8 | cmd[4]);
  // With L = 5, N is in bytes 3 and 4, the data in 5 and 6 and the slot byte in 7, so nparam is 3
  // and two data bytes remain.
  a.nparam = static_cast<u16>(len - 2);
  a.slot = cmd[len + 2];
  // nparam counts the slot byte; 0 or 1 leaves no data bytes (nparam - 1 would wrap).
  a.data = a.nparam > 1 ? cmd.subspan(5, a.nparam - 1) : std::span<const u8>{};
  *out = a;
  return true;
}

void ppt_write_list(int ch, const PptList& list) {
  if (ch < 0 || ch >= VSF_CH_COUNT) return;
  vsf_chan_info& c = vsf_chan[ch];
  // The copy needs no bound of its own because PptList::add stops at PPT_LIST_MAX entries.
  std::copy_n(list.n, list.cnt, c.ppt_list);
  c.ppt_cnt = list.cnt;
}

// ---- numbers -------------------------------------------------------------------------

void ppt_two_digit(PptList& out, unsigned r) {
  // Zero adds nothing, so 300 ends after its hundred word. A caller that must speak a zero adds it
  // itself.
  if (r == 0 || r > 99) return;
  if (r < 20) {
    out.add(static_cast<u16>(84 + r));
    return;
  }
  // 21 becomes 104, 85, while 40 is 106 alone.
  out.add(static_cast<u16>(102 + r / 10));
  if (r % 10 != 0) out.add(static_cast<u16>(84 + r % 10));
}

// Speaks a number digit by digit, without leading zeros: 105 gives 85, 84, 89 and 50 gives 89, 84.
// For 0 nothing is added, and digits above the hundreds are dropped.
void ppt_digit_words(PptList& out, unsigned v) {
  const unsigned h = v / 100 % 10, t = v / 10 % 10, u = v % 10;
  if (h != 0) out.add(static_cast<u16>(84 + h));
  if (t != 0) out.add(static_cast<u16>(84 + t));
  else if (h != 0) out.add(84);
  if (u != 0) out.add(static_cast<u16>(84 + u));
  else if (h != 0 || t != 0) out.add(84);
}

// 215 gives 86, 112 and then the rest, 15, through two_digit, which gets 0 for a round hundred and
// must accept it.
void ppt_hundreds_and_rest(PptList& out, unsigned v, PptNumber two_digit) {
  if (v / 100 != 0) out.add({static_cast<u16>(84 + v / 100), 112});
  two_digit(out, v % 100);
}

// 1234 with ppt_two_digit gives 19, 85, 113, 86, 112, 105, 88.
void ppt_count_words(PptList& out, unsigned n, PptNumber two_digit) {
  out.add(19);
  if (n / 1000 != 0) out.add({static_cast<u16>(84 + n / 1000), 113});
  ppt_hundreds_and_rest(out, n % 1000, two_digit);
}

void vsf_count_message_US(PptList& out, unsigned n) { ppt_count_words(out, n, ppt_two_digit); }

// ---- dates and times -------------------------------------------------------------------

void ppt_month_word(PptList& out, unsigned mo) {
  if (mo == 0) return;  // 113 + 0 would say "thousand"
  out.add(static_cast<u16>(mo > 12 ? 114 : 113 + mo));
}

// 22 gives 104, 149 and 31 gives 105, 148; 20 and 30 have words of their own.
void ppt_ordinal_day(PptList& out, unsigned dd) {
  if (dd == 0 || dd > 31) return;  // 147 is no day word
  if (dd <= 20) out.add(static_cast<u16>(147 + dd));
  else if (dd < 30) out.add({104, static_cast<u16>(127 + dd)});
  else if (dd == 30) out.add(168);
  else out.add({105, 148});
}

// Unlike the ordinal form, day 0 is spoken, as 84; days above 31 add nothing.
void ppt_cardinal_day(PptList& out, unsigned dd) {
  if (dd == 0) out.add(84);
  else if (dd <= 31) ppt_two_digit(out, dd);
}

// Midnight is spoken as twenty-four (104, 88), so an hour word is always added.
void ppt_hour24_words(PptList& out, unsigned h) {
  if (h == 0 || h >= 24) out.add({104, 88});
  else ppt_two_digit(out, h);
}

void ppt_date_US(PptList& out, unsigned mo, unsigned dd) {
  ppt_month_word(out, mo);
  ppt_ordinal_day(out, dd);
}

// d is the number of data bytes that came: none gives twelve AM, one gives the hour alone, and
// more give hour, minute and AM or PM.
void ppt_clock_US(PptList& out, size_t d, unsigned h, unsigned m) {
  if (d == 0) {
    out.add({96, 126});
    return;
  }
  // Noted before h is cleared; with h at 0 the closing word is then AM.
  const bool late = h > 24;
  if (late) h = 0;
  if (d == 1) {  // the hour alone
    // 12 is handled apart because the afternoon formula h + 72 would turn it into 84, the zero
    // word. From 13 on it gives the 12-hour word: 15 becomes 87, "three".
    if (h == 12) out.add({96, 127});
    else if (h >= 13) out.add({static_cast<u16>(h + 72), 127});
    else out.add({static_cast<u16>(84 + h), 126});
    return;
  }
  if (late) out.add(84);
  else out.add(static_cast<u16>(h >= 13 ? h + 72 : 84 + h));
  if (m > 60) m = 0;
  // Minutes 1 to 9 get 84 before them, so 15:05 is 87, 84, 89, 127. Minute 0 adds nothing, and 60
  // is still spoken, as 108.
  if (m >= 1 && m <= 9) out.add({84, static_cast<u16>(84 + m)});
  else ppt_two_digit(out, m);
  out.add(static_cast<u16>(h > 11 ? 127 : 126));
}

void vsf_pptGetHourMinute(PptList& out, std::span<const u8> hm) {
  ppt_clock_US(out, 2, ppt_byte(hm, 0), ppt_byte(hm, 1));
}

void vsf_pptGetMonthDay(PptList& out, std::span<const u8> md) {
  ppt_date_US(out, ppt_byte(md, 0), ppt_byte(md, 1));
}

// ---- digit strings ---------------------------------------------------------------------

bool ppt_bcd_ok(std::span<const u8> bcd) {
  // Nibbles 13 to 15 have no word. An empty string passes, so callers test the length separately.
  return std::none_of(bcd.begin(), bcd.end(), [](u8 b) { return (b >> 4) > 12 || (b & 15) > 12; });
}

void vsf_pptGetExtension(PptList& out, std::span<const u8> bcd) { ppt_bcd_digits(out, bcd, 84); }

// A real zero digit travels as nibble 10 because 0 is only padding: bytes 0x12 0xA0 give 85, 86
// and then the caller's zero word.
void ppt_bcd_digits(PptList& out, std::span<const u8> bcd, u16 zero) {
  for (u8 b : bcd) {
    for (unsigned nib : {unsigned(b >> 4), unsigned(b & 15)}) {
      switch (nib) {
        case 0: break;  // filler
        case 10: out.add(zero); break;
        case 11: out.add(53); break;
        case 12: out.add(56); break;
        default: out.add(static_cast<u16>(84 + nib)); break;
      }
    }
  }
}

void ppt_digit_string(const PptArgs& a, PptList& out, u16 lead, u16 zero30) {
  if (a.d() == 0) {
    if (a.ppt == 269 || a.ppt == 271 || a.ppt == 292) out.add(a.ppt);
    else if (a.ppt == 30) out.add({30, zero30});
    else out.add(3);
    return;
  }
  // Checked before the lead is added, so a bad string yields prompt 3 alone and not half a phrase.
  if (!ppt_bcd_ok(a.data)) {
    out.add(3);
    return;
  }
  out.add(lead);
  vsf_pptGetExtension(out, a.data);
}

// ---- message counts and the listened-to phrase ------------------------------------------

PptCounts ppt_read_counts(const PptArgs& a, bool with_urgent) {
  // 0xFFFF stands for no count and is read as 0.
  auto count = [](u16 v) { return v == 0xFFFF ? u16{0} : v; };
  PptCounts c{};
  c.fresh = count(a.word(0));
  c.saved = count(a.word(2));
  // nparam 7 is three 16-bit counts plus the slot byte; with any other size the urgent count is 0.
  c.urgent = with_urgent && a.nparam == 7 ? count(a.word(4)) : u16{0};
  return c;
}

void ppt_you_have_common(const PptArgs& a, PptList& out, PptNumber count, bool with_urgent,
                         bool zero_with_19, PptKindWords words) {
  const PptCounts c = ppt_read_counts(a, with_urgent);
  if (c.urgent == 0 && c.fresh == 0 && c.saved == 0) {
    if (zero_with_19) out.add(19);
    out.add(135);
    return;
  }
  // The order here is the speaking order, and kinds with a count of 0 are skipped. Two new and one
  // saved in the US count with kind first give 19, 86, 136, 130, 19, 85, 137, 129.
  const struct {
    u16 n;
    u16 kind;
  } parts[] = {{c.urgent, 277}, {c.fresh, 136}, {c.saved, 137}};
  for (const auto& p : parts) {
    if (p.n == 0) continue;
    count(out, p.n);
    const u16 message = p.n == 1 ? 129 : 130;
    switch (words) {
      case PPT_KIND_THEN_MESSAGE: out.add({p.kind, message}); break;
      case PPT_MESSAGE_THEN_KIND: out.add({message, p.kind}); break;
      case PPT_KIND_ONLY: out.add(p.kind); break;
    }
  }
}

void ppt_listened_to(const PptArgs& a, PptList& out, PptPiece hm, PptPiece md) {
  const u16 len = static_cast<u16>(a.d());
  // An element's value: the bytes after its tag and length, which search_ie has found to
  // lie within the data.
  auto value = [&](u8 tag) -> std::span<const u8> {
    const u8* e = search_ie(a.data.data(), tag, len);
    if (e == nullptr) return {};
    return {e + 2, e[1]};
  };
  auto has = [&](u8 tag) { return search_ie(a.data.data(), tag, len) != nullptr; };
  // Tag 1 carries the extension to speak after 296; tag 2 gives 296 without a number and is looked
  // at only when tag 1 is absent.
  if (has(1)) {
    out.add(296);
    vsf_pptGetExtension(out, value(1));
  } else if (has(2)) {
    out.add(296);
  }
  out.add(297);
  // Time comes before date whatever order the elements have in the data, and an absent one is left
  // out.
  if (has(3)) hm(out, value(3));
  if (has(4)) md(out, value(4));
}

// ---- the row dispatcher ----------------------------------------------------------------

PptAction ppt_dispatch_rows(std::span<const PptEntry> rows, const PptArgs& a, PptList& out) {
  // These three are tested before the rows, so a row for 255 or 600 would not be reached. 241 with
  // parameters goes on to the rows.
  if (a.ppt == 241 && a.nparam == 0) return PPT_ACT_PLAY_ALL;
  if (a.ppt == 255) return PPT_ACT_ENTER_PWD;
  if (a.ppt == 600) return PPT_ACT_GREETING_NUM;
  for (const PptEntry& r : rows) {
    if (r.ppt == a.ppt) {
      r.fn(a, out);
      return PPT_ACT_LIST;
    }
  }
  out.add(a.ppt);
  return PPT_ACT_LIST;
}

PptAction ppt_dispatch_over(std::span<const PptEntry> own, std::span<const u16> alone,
                            PptDispatch base, const PptArgs& a, PptList& out) {
  // The set's own rows win over everything, even the special numbers that base may handle. The
  // numbers in alone are then spoken as they are, which keeps base from building a phrase for
  // them.
  for (const PptEntry& r : own) {
    if (r.ppt == a.ppt) {
      r.fn(a, out);
      return PPT_ACT_LIST;
    }
  }
  if (std::find(alone.begin(), alone.end(), a.ppt) != alone.end()) {
    out.add(a.ppt);
    return PPT_ACT_LIST;
  }
  return base(a, out);
}
