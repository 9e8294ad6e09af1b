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
  PPT_OP_241,            // 241: every prompt without parameters, else this builder
  PPT_OP_ENTER_PWD,      // 255: the password prompt (generic)
  PPT_OP_GREETING_NUM,   // 600: the greeting-number prompt (generic)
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

// Two-digit and count words of the sets that speak numbers their own way.
void ppt_two_digit_DM(PptList& out, unsigned r);
void ppt_two_digit_FR(PptList& out, unsigned r);
void ppt_two_digit_GM(PptList& out, unsigned r);
void ppt_two_digit_IT(PptList& out, unsigned r);
void vsf_count_message_DM(PptList& out, unsigned n);
void vsf_count_message_FR(PptList& out, unsigned n);
void vsf_count_message_GM(PptList& out, unsigned n);
void vsf_count_message_IT(PptList& out, unsigned n);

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
