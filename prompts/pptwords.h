// Word pieces that the language sets share (written once here), and the English builders
// that the other sets reuse unchanged.
//
// A piece appends the prompt numbers of one spoken form to a list; a builder writes a
// whole phrase for one command. All are pure (see pptbuild.h). Unless a set says
// otherwise, prompt 84 is the digit 0 ("oh"), 85-93 one to nine, 94-103 ten to nineteen,
// 104-111 twenty to ninety, 112 hundred, 113 thousand, 114-125 January to December.
#pragma once

#include <span>

#include "prompts/pptbuild.h"

// A set's words for a number (two-digit words, count words ...).
using PptNumber = void (*)(PptList& out, unsigned v);
// A set's words for the value bytes of one element of the listened-to phrase (hour and
// minute, or month and day); value bytes it lacks read as 0.
using PptPiece = void (*)(PptList& out, std::span<const u8> value);

// Byte i of a value, 0 when the value is shorter.
inline u8 ppt_byte(std::span<const u8> v, size_t i) { return i < v.size() ? v[i] : 0; }

// Two-digit words of r 0-99: nothing for 0; 84 + r up to 19; tens word, then the unit.
void ppt_two_digit(PptList& out, unsigned r);
// Each decimal digit of v 0-255 as a word: the hundreds digit when not 0; the tens digit,
// or 84 when a hundreds digit stands before it; the units digit, or 84 when any digit
// stands before it. v = 0 gives nothing.
void ppt_digit_words(PptList& out, unsigned v);
// Month word 113 + mo; a month above 12 counts as January; month 0 has no word.
void ppt_month_word(PptList& out, unsigned mo);
// Ordinal day: 148-167 for 1-20, 104 and 148-156 for 21-29, 168 for 30, 105 148 for 31;
// day 0 and days above 31 have no word.
void ppt_ordinal_day(PptList& out, unsigned dd);
// Cardinal day: 84 for day 0, the two-digit words for 1-31 (the cardinal words of the
// sets that speak them), nothing above 31.
void ppt_cardinal_day(PptList& out, unsigned dd);
// 24-hour words: 84 + h for 1-20, 104 and the unit for 21-23, 104 88 (twenty-four) for 0
// and for any hour from 24.
void ppt_hour24_words(PptList& out, unsigned h);
// Month word, then ordinal day.
void ppt_date_US(PptList& out, unsigned mo, unsigned dd);
// The English clock phrase after the lead prompt; d is the number of data bytes (0: no
// hour, 1: hour only, 2 or more: hour and minute).
void ppt_clock_US(PptList& out, size_t d, unsigned h, unsigned m);

// Packed-BCD digit string: high nibble first; 0 is a filler; 1-9 are 85-93, 10 is 84 (oh),
// 11 star (53), 12 pound (56), 13-15 are 97-99.
void vsf_pptGetExtension(PptList& out, std::span<const u8> bcd);
// The same with `zero` for the digit 0 (nibble 10).
void ppt_bcd_digits(PptList& out, std::span<const u8> bcd, u16 zero);
// true when no nibble of the bytes is above 12.
bool ppt_bcd_ok(std::span<const u8> bcd);
// The digit-string phrase: without data, N alone for 269, 271 and 292, 30 then `zero30`
// for 30, else 3; 3 alone when a nibble is above 12; else `lead` and the digits.
void ppt_digit_string(const PptArgs& a, PptList& out, u16 lead, u16 zero30);

// A number below 1000: the hundreds digit and 112 when it is not 0, then `two_digit` of
// the rest.
void ppt_hundreds_and_rest(PptList& out, unsigned v, PptNumber two_digit);
// The shape of the count words: 19, the thousands as one word (84 + n / 1000) and 113 when
// not 0, then the hundreds and the rest.
void ppt_count_words(PptList& out, unsigned n, PptNumber two_digit);
// English count words: the count words with the English two-digit words.
void vsf_count_message_US(PptList& out, unsigned n);
// The clock of an element (hour, minute) and the date of an element (month, day).
void vsf_pptGetHourMinute(PptList& out, std::span<const u8> hm);
void vsf_pptGetMonthDay(PptList& out, std::span<const u8> md);

// Message counts of a you-have command; 65535 counts as 0, and urgent (data bytes 4-5) is
// read only when the set reads it and nparam is 7.
struct PptCounts {
  u16 urgent;
  u16 fresh;  // new messages
  u16 saved;
};
PptCounts ppt_read_counts(const PptArgs& a, bool with_urgent);
// What follows each count of the you-have phrase.
enum PptKindWords : u8 {
  PPT_KIND_THEN_MESSAGE = 0,  // kind word, then 129 (one) or 130
  PPT_MESSAGE_THEN_KIND,      // 129 or 130, then the kind word
  PPT_KIND_ONLY,              // the kind word alone
};
// The common you-have phrase: all counts 0 give 135 (after 19 when `zero_with_19`); else
// for urgent, new and saved, each not 0: count words, then the kind word (277, 136, 137)
// and the message word in the order asked.
void ppt_you_have_common(const PptArgs& a, PptList& out, PptNumber count, bool with_urgent,
                         bool zero_with_19, PptKindWords words = PPT_KIND_THEN_MESSAGE);
// The listened-to phrase of 318 over the command's data bytes: 296 and the digits of
// element 1, or 296 for element 2; 297; `hm` of element 3; `md` of element 4. Elements
// are read only where they lie wholly within the data.
void ppt_listened_to(const PptArgs& a, PptList& out, PptPiece hm, PptPiece md);

// The English builders that the compact sets keep.
void ppt_QUEUED_CO_US(const PptArgs& a, PptList& out);
void ppt_IP_ADDRESS_US(const PptArgs& a, PptList& out);
void ppt_MAC_ADDRESS_US(const PptArgs& a, PptList& out);
void ppt_FWD_TO_ICR_US(const PptArgs& a, PptList& out);
void ppt_PRESS_X(const PptArgs& a, PptList& out);

// One table row of a set whose builders are named per prompt number.
struct PptEntry {
  u16 ppt;
  PptBuilder fn;
};
// The dispatcher of such a set: 241 without parameters, 255 and 600 first, then the rows;
// any other number plays alone.
PptAction ppt_dispatch_rows(std::span<const PptEntry> rows, const PptArgs& a, PptList& out);
// The English numbers that the Chinese and Greek sets play alone.
inline constexpr u16 kPptLongAlone[] = {264, 269, 271, 292, 297, 309, 318};
// A set told as differences from another: its own rows first, then the numbers it plays
// alone, then everything else as `base` does it.
PptAction ppt_dispatch_over(std::span<const PptEntry> own, std::span<const u16> alone,
                            PptDispatch base, const PptArgs& a, PptList& out);

// Count words of the long-form sets whose counts differ from the English ones.
void vsf_count_message_CH(PptList& out, unsigned n);
void vsf_count_message_IS(PptList& out, unsigned n);
