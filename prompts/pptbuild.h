// Phrase builders: a play-prompt command (prompt number N and its parameter bytes) becomes
// the list of prompt numbers that speaks the phrase in the slot's language.
//
// Builders and set dispatchers are pure: they read only the command's bytes and write only
// the list they are given, so any thread may call them and tests need no board. What needs
// the prompt files (play everything, the password and greeting-number fallbacks, the
// existence check and the play start) is the player's: a dispatcher only names it.
//
// Limits: a list holds 255 entries and stops there; parameter bytes past the command's data
// read as 0, so no builder reads outside the command.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "platform/types.h"

constexpr u16 PPT_LIST_MAX = 255;  // room of the channel record's ppt_list

// A prompt list being built. Appends past 255 entries are dropped: the channel record has
// no room for them.
struct PptList {
  u16 cnt = 0;               // entries written
  u16 n[PPT_LIST_MAX] = {};  // prompt numbers in playing order
  void add(u16 v) {
    if (cnt < PPT_LIST_MAX) n[cnt++] = v;
  }
  void add(std::initializer_list<u16> vs) {
    for (u16 v : vs) add(v);
  }
  std::span<const u16> view() const { return {n, cnt}; }
};

// A play-prompt command as the builders see it.
struct PptArgs {
  u16 ppt = 0;                // N, the prompt number
  u16 nparam = 0;             // L - 2: the data bytes plus the slot byte (0 when L is 2)
  u8 slot = 0;                // the slot byte (for L = 2, the low byte of N)
  std::span<const u8> data;   // the nparam - 1 data bytes before the slot byte
  // Data byte i, 0 when the command does not carry it.
  u8 at(size_t i) const { return i < data.size() ? data[i] : 0; }
  // Big-endian u16 at data bytes i and i + 1 (missing bytes read as 0).
  u16 word(size_t i) const { return static_cast<u16>(at(i) << 8 | at(i + 1)); }
  size_t d() const { return data.size(); }
};

// Reads a play-prompt command that starts at its code byte: code, u16 big-endian L, u16 N,
// parameters, slot byte at L + 2. L is cut to the bytes `cmd` holds. false when the command
// is too short to carry N (L below 2). The data of `out` points into `cmd`.
bool ppt_read_cmd(std::span<const u8> cmd, PptArgs* out);

// What a set dispatcher decided.
enum PptAction : u8 {
  PPT_ACT_NONE = 0,      // nothing plays and no event is sent (the HL set)
  PPT_ACT_LIST,          // the list built is played after the existence check
  PPT_ACT_PLAY_ALL,      // every prompt file of the slot (N = 241 without parameters)
  PPT_ACT_ENTER_PWD,     // prompt 255, or 10 when the slot lacks 255
  PPT_ACT_GREETING_NUM,  // prompt 600, or 284 when the slot lacks 600
};

using PptBuilder = void (*)(const PptArgs& a, PptList& out);
using PptDispatch = PptAction (*)(const PptArgs& a, PptList& out);

// The set dispatchers: the generic entries, then the set's own table; any other number is
// the one-prompt list [N].
PptAction process_ppt_US(const PptArgs& a, PptList& out);
PptAction process_ppt_CH(const PptArgs& a, PptList& out);
PptAction process_ppt_GR(const PptArgs& a, PptList& out);
PptAction process_ppt_IS(const PptArgs& a, PptList& out);
PptAction process_ppt_HL(const PptArgs& a, PptList& out);
PptAction process_ppt_AS(const PptArgs& a, PptList& out);
PptAction process_ppt_DM(const PptArgs& a, PptList& out);
PptAction process_ppt_FR(const PptArgs& a, PptList& out);
PptAction process_ppt_GM(const PptArgs& a, PptList& out);
PptAction process_ppt_IT(const PptArgs& a, PptList& out);
PptAction process_ppt_JP(const PptArgs& a, PptList& out);
PptAction process_ppt_KR(const PptArgs& a, PptList& out);
PptAction process_ppt_JD(const PptArgs& a, PptList& out);
PptAction process_ppt_NW(const PptArgs& a, PptList& out);
PptAction process_ppt_SW(const PptArgs& a, PptList& out);
PptAction process_ppt_PL(const PptArgs& a, PptList& out);
PptAction process_ppt_SP(const PptArgs& a, PptList& out);
PptAction process_ppt_TK(const PptArgs& a, PptList& out);
PptAction process_ppt_TH(const PptArgs& a, PptList& out);
PptAction process_ppt_PT(const PptArgs& a, PptList& out);
PptAction process_ppt_BZ(const PptArgs& a, PptList& out);
PptAction process_ppt_CIS(const PptArgs& a, PptList& out);

// The dispatcher of a slot's nation id; ids without a set of their own (and 255, no set)
// get the English one.
PptDispatch ppt_set_of_nation(u8 nation_id);

// Copies a built list into channel ch's ppt_list and ppt_cnt (ch 0-7; others do nothing).
// Main thread, while the channel's num is 0.
void ppt_write_list(int ch, const PptList& list);
