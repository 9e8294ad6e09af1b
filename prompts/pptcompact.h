// The compact form of a language set: one builder per kind of parameter (all times, all
// dates, all digit strings ...) with the prompt number itself as the lead, chosen through
// one table of prompt numbers shared by the sets. A set is its builder for each operation;
// where a set keeps the Australian builder, its slot holds that one.
//
// Pure (see pptbuild.h). A set whose table differs (other rows, split operations) passes
// its own rows; operations a set lacks are null and play the prompt alone.
#pragma once

#include <array>
#include <span>

#include "prompts/pptwords.h"

// Operations of a compact set, by the prompt numbers they serve.
enum PptOp : u8 {
  PPT_OP_ALONE = 0,      // plays the prompt alone
  PPT_OP_YOU_HAVE,       // 19
  PPT_OP_QUEUED_CO,      // 31
  PPT_OP_QUEUE_POS,      // 177
  PPT_OP_COS_ICR,        // 33, 210
  PPT_OP_IP,             // 62
  PPT_OP_MAC,            // 63
  PPT_OP_TIME,           // 27, 131, 213, 215, 220
  PPT_OP_DATE,           // 132, 214, 216
  PPT_OP_XXX,            // digit strings: 29, 30, 133, 209, 211, 218, 219, 269, 271, 292
  PPT_OP_PRESS,          // 264
  PPT_OP_SLOT,           // 309
  PPT_OP_WAS_LISTEN,     // 297
  PPT_OP_296_297,        // 318
  PPT_OP_241,            // 241: every prompt without parameters, else this builder (call from)
  PPT_OP_ENTER_PWD,      // 255: the password prompt (generic)
  PPT_OP_GREETING_NUM,   // 600: the greeting-number prompt (generic)
  // Sets whose class of service and ICR are two builders, and the counter-based sets'
  // extra phrases.
  PPT_OP_COS,            // 33
  PPT_OP_ICR,            // 210
  PPT_OP_UNAVAILABLE,    // 212
  PPT_OP_AWAY,           // 217, 221, 222
  PPT_OP_RECEIVED,       // 236
  PPT_OP_CALL_TO,        // 242
  PPT_OP_COUNT,
};

struct PptRow {
  u16 ppt;
  PptOp op;
};

// The table that the Australian dispatcher and its siblings share.
inline constexpr PptRow kPptCompactRows[] = {
    {19, PPT_OP_YOU_HAVE},   {27, PPT_OP_TIME},        {29, PPT_OP_XXX},
    {30, PPT_OP_XXX},        {31, PPT_OP_QUEUED_CO},   {33, PPT_OP_COS_ICR},
    {62, PPT_OP_IP},         {63, PPT_OP_MAC},         {131, PPT_OP_TIME},
    {132, PPT_OP_DATE},      {133, PPT_OP_XXX},        {177, PPT_OP_QUEUE_POS},
    {209, PPT_OP_XXX},       {210, PPT_OP_COS_ICR},    {211, PPT_OP_XXX},
    {213, PPT_OP_TIME},      {214, PPT_OP_DATE},       {215, PPT_OP_TIME},
    {216, PPT_OP_DATE},      {218, PPT_OP_XXX},        {219, PPT_OP_XXX},
    {220, PPT_OP_TIME},      {241, PPT_OP_241},        {255, PPT_OP_ENTER_PWD},
    {264, PPT_OP_PRESS},     {269, PPT_OP_XXX},        {271, PPT_OP_XXX},
    {292, PPT_OP_XXX},       {297, PPT_OP_WAS_LISTEN}, {309, PPT_OP_SLOT},
    {318, PPT_OP_296_297},   {600, PPT_OP_GREETING_NUM},
};

// A table made from the compact rows: a row of `own` takes the place of the row with its
// prompt number or follows them, and the row of `drop` is left out. N is checked when the
// table is made.
template <size_t N>
consteval std::array<PptRow, N> ppt_compact_rows(std::span<const PptRow> own, u16 drop = 0) {
  std::array<PptRow, N> t{};
  size_t k = 0;
  auto put = [&](PptRow r) {
    if (k == N) throw "table larger than declared";
    t[k++] = r;
  };
  for (PptRow r : kPptCompactRows) {
    if (r.ppt == drop) continue;
    for (PptRow o : own)
      if (o.ppt == r.ppt) r = o;
    put(r);
  }
  for (PptRow o : own) {
    bool found = false;
    for (PptRow r : kPptCompactRows) found = found || r.ppt == o.ppt;
    if (!found) put(o);
  }
  if (k != N) throw "table smaller than declared";
  return t;
}

// Class of service and ICR as two builders.
inline constexpr PptRow kPptSplitOwn[] = {{33, PPT_OP_COS}, {210, PPT_OP_ICR}};
// The counter-based sets' own rows: the split ones and the extra phrases.
inline constexpr PptRow kPptCounterOwn[] = {
    {33, PPT_OP_COS},   {210, PPT_OP_ICR},      {212, PPT_OP_UNAVAILABLE}, {217, PPT_OP_AWAY},
    {221, PPT_OP_AWAY}, {222, PPT_OP_AWAY},     {236, PPT_OP_RECEIVED},    {242, PPT_OP_CALL_TO},
};
// The Russian set.
inline constexpr auto kPptSplitRows = ppt_compact_rows<32>(kPptSplitOwn);
// The Portuguese and Brazilian sets: no row for 600, which then plays alone.
inline constexpr auto kPptNo600Rows = ppt_compact_rows<31>({}, 600);
// The Japanese and Korean sets.
inline constexpr auto kPptCounterRows = ppt_compact_rows<38>(kPptCounterOwn);
// The Jordan set: the Korean rows without 600.
inline constexpr auto kPptJordanRows = ppt_compact_rows<37>(kPptCounterOwn, 600);

struct PptCompactSet {
  std::span<const PptRow> rows;                  // prompt number -> operation
  std::array<PptBuilder, PPT_OP_COUNT> op;       // builder of each operation; null: alone
};

// Finds N's operation in the set's rows and runs it; numbers without a row play alone.
PptAction ppt_dispatch_compact(const PptCompactSet& set, const PptArgs& a, PptList& out);

// ---- word pieces of the compact sets -------------------------------------------------

// The Australian clock after the lead: twelve-hour words with 126 (AM) or 127 (PM); d is
// the number of data bytes (0: 96 126; 1: hour only).
void ppt_clock_AS(PptList& out, size_t d, unsigned h, unsigned m);
// Class of service (33: 3 for 0, 33 and the set's two-digit words for 1-99, 33 alone from
// 100) and the ICR digit (210, as the English one).
void ppt_cos_icr(const PptArgs& a, PptList& out, PptNumber two_digit);

// The same for the sets that speak the ICR value with their number words too: 210, then
// the value of byte 1 when nparam is 3 (else 0): 84 for 0, `words` for 1-99, and as the
// Australian ICR beyond.
void ppt_cos_icr_words(const PptArgs& a, PptList& out, PptNumber words);
// The Australian queue position with a set's two-digit words: 196, the hundreds digit and
// 112, the rest (84 when it is 0), 197.
void ppt_queue_position(const PptArgs& a, PptList& out, PptNumber two_digit);
// A number to 65535 without a lead: the thousands in `two_digit` words and 113, then the
// hundreds digit (84 + h) and 112, then `two_digit` of the rest; 0 gives nothing.
void ppt_thousands_and_rest(PptList& out, unsigned n, PptNumber two_digit);
// The day of the Korean and Turkish listened-to phrases: ordinal 148-167 for 1-20, then
// cardinal (104 and the unit, 105, 105 85); nothing for 0 or above 31.
void ppt_day_297(PptList& out, unsigned dd);

// Two-digit and count words of the sets that speak numbers their own way.
void ppt_two_digit_DM(PptList& out, unsigned r);
void ppt_two_digit_FR(PptList& out, unsigned r);
void ppt_two_digit_GM(PptList& out, unsigned r);
void ppt_two_digit_IT(PptList& out, unsigned r);
void vsf_count_message_DM(PptList& out, unsigned n);
void vsf_count_message_FR(PptList& out, unsigned n);
void vsf_count_message_GM(PptList& out, unsigned n);
void vsf_count_message_IT(PptList& out, unsigned n);

void ppt_two_digit_KR(PptList& out, unsigned r);
void ppt_two_digit_PL(PptList& out, unsigned r);
void ppt_two_digit_TH(PptList& out, unsigned r);
void ppt_two_digit_PT(PptList& out, unsigned r);
void ppt_two_digit_BZ(PptList& out, unsigned r);
void vsf_count_message_JP(PptList& out, unsigned n);
void vsf_count_message_KR(PptList& out, unsigned n);
void vsf_count_message_NW(PptList& out, unsigned n);
void vsf_count_message_PL(PptList& out, unsigned n);
void vsf_count_message_TK(PptList& out, unsigned n);
void vsf_count_message_TH(PptList& out, unsigned n);
void vsf_count_message_PT(PptList& out, unsigned n);
void vsf_count_message_BZ(PptList& out, unsigned n);
// The Russian count ends in the kind's word, which agrees with the number: kind 1 new,
// 0 saved.
void vsf_count_message_CIS(PptList& out, unsigned n, int kind);

// ---- pieces of the counter-based sets (Japanese, Korean, Jordan) --------------------------

// Hour phrase: 126 before hours 0-11, 127 before 12-24; 148-159 the hour words 1-12
// (135 + h for 13-24). Hours above 24 count as 0.
void ppt_hour_JK(PptList& out, unsigned h);
// A digit string with 83 for zero, 238 star and 239 pound; in the Japanese set also 256 and
// 257 for four and nine.
void ppt_digits_JK(PptList& out, std::span<const u8> bcd, bool jp);
// The digit-string phrase: fixed words before the digits by N, the digits, N (218 for 219,
// nothing for 133) after them; without data 50 83 30 for 30, N for 269, 271 and 292, else 3.
void ppt_digit_string_JK(const PptArgs& a, PptList& out, bool jp);
// Call from (241) and call to (242): the digits, then N; 3 without data or for a bad byte.
void ppt_call_JK(const PptArgs& a, PptList& out, bool jp);
// The absence phrases that carry no value: 212, and 217, 221, 222.
void ppt_usr_unavailable_JP(const PptArgs& a, PptList& out);
void ppt_usr_oof_at_home_branch_JP(const PptArgs& a, PptList& out);
// The time phrase: N (223 for the absence prompts), the hour phrase of byte 0 (hours above
// 23 count as 0; none without data), `minute` of byte 1 when nparam is 3, then 173 or the
// absence closing.
void ppt_time_JK(const PptArgs& a, PptList& out, PptNumber minute);
// The date phrase: 132 (223 for the absence prompts), the month word, `day` of byte 1, then
// 173 or the absence closing.
void ppt_date_JK(const PptArgs& a, PptList& out, PptNumber day);
// The queue count: 31, hundreds, 94 for a tens digit of 1 else the tens word, the unit,
// then the set's closing words; 31 3 above 200.
void ppt_queued_co_JK(const PptArgs& a, PptList& out, std::span<const u16> closing);
// A hundreds digit: nothing for 0, 112 for 1, else 84 + h and 112.
void ppt_hundreds_JK(PptList& out, unsigned h);

// ---- builders that later sets name ----------------------------------------------------

void ppt_process_time_NW(const PptArgs& a, PptList& out);
void ppt_process_date_NW(const PptArgs& a, PptList& out);
void ppt_process_xxx_NW(const PptArgs& a, PptList& out);
void vsf_pptGetHourMinute_NW(PptList& out, std::span<const u8> hm);
void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_PL(const PptArgs& a, PptList& out);

// ---- the Australian set ------------------------------------------------------------------

void vsf_count_message_AS(PptList& out, unsigned n);
void vsf_ppt_YOU_HAVE_AS(const PptArgs& a, PptList& out);
void ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_AS(const PptArgs& a, PptList& out);
void ppt_process_cos_icr_AS(const PptArgs& a, PptList& out);
void ppt_process_time_AS(const PptArgs& a, PptList& out);
void ppt_process_date_AS(const PptArgs& a, PptList& out);
void ppt_process_xxx_AS(const PptArgs& a, PptList& out);
void vsf_pptGetHourMinute_AS(PptList& out, std::span<const u8> hm);
void vsf_pptGetMonthDay_AS(PptList& out, std::span<const u8> md);
void ppt_enter_slot_AS(const PptArgs& a, PptList& out);
void ppt_was_listen_to_AS(const PptArgs& a, PptList& out);
void ppt_296_297_AS(const PptArgs& a, PptList& out);
// The Australian builders that are the English ones.
inline constexpr PptBuilder ppt_QUEUED_CO_AS = ppt_QUEUED_CO_US;
inline constexpr PptBuilder ppt_IP_ADDRESS_AS = ppt_IP_ADDRESS_US;
inline constexpr PptBuilder ppt_MAC_ADDRESS_AS = ppt_MAC_ADDRESS_US;
inline constexpr PptBuilder ppt_press_x_AS = ppt_PRESS_X;

// The Australian set whole; the other compact sets start from it and change what they
// speak differently.
constexpr PptCompactSet ppt_compact_AS() {
  PptCompactSet s{kPptCompactRows, {}};
  s.op[PPT_OP_YOU_HAVE] = vsf_ppt_YOU_HAVE_AS;
  s.op[PPT_OP_QUEUED_CO] = ppt_QUEUED_CO_AS;
  s.op[PPT_OP_QUEUE_POS] = ppt_YOUR_CALL_IS_NUMBER_XXX_IN_Q_AS;
  s.op[PPT_OP_COS_ICR] = ppt_process_cos_icr_AS;
  s.op[PPT_OP_IP] = ppt_IP_ADDRESS_AS;
  s.op[PPT_OP_MAC] = ppt_MAC_ADDRESS_AS;
  s.op[PPT_OP_TIME] = ppt_process_time_AS;
  s.op[PPT_OP_DATE] = ppt_process_date_AS;
  s.op[PPT_OP_XXX] = ppt_process_xxx_AS;
  s.op[PPT_OP_PRESS] = ppt_press_x_AS;
  s.op[PPT_OP_SLOT] = ppt_enter_slot_AS;
  s.op[PPT_OP_WAS_LISTEN] = ppt_was_listen_to_AS;
  s.op[PPT_OP_296_297] = ppt_296_297_AS;
  return s;
}
