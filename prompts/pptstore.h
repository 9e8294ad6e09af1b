// The prompt-set store: six slots with one file per prompt number, each slot's version
// text, nation and companding law, the factory copies that fill slots 1-3 on first start,
// and the removal of slots. Where the slots lie is the voice store's (voicemail/vmstore.h).
//
// Start-up, the link's status and version events and the prompt player run in the main
// thread; a download thread's version event refreshes the slots too, and the web server
// and the console read versions and names and remove slots. The nation ids, calling codes
// and laws are atomic; the version texts are written and copied under one lock
// (ppt_slot_version), and a refresh publishes each slot's values in one step, so a reader
// never sees a slot without its nation while the files are read again. The laws live with
// the voice-mail engine (g_ppt_pcm_type), whose playback threads read them.
#pragma once

#include <atomic>

#include "platform/types.h"

constexpr int PPT_SLOTS = 6;
constexpr int PPT_NATIONS = 90;
constexpr u8 PPT_NO_NATION = 255;

// One row of the nation table: two-letter code, calling code in BCD (F-padded), nation id.
struct PptNation {
  char code[4];
  u16 ncode;
  u16 id;
};
static_assert(sizeof(PptNation) == 8);
extern const PptNation nation_id[PPT_NATIONS];
// Names of the nations by id; 0 is "N/A".
extern const char tblLang[PPT_NATIONS + 1][15];

// Nation id of each slot (255 none), the calling code of its nation (0xFFFF none) and its
// version text (10 characters and a NUL; "NOXXXX-PPT" without a set). Another thread reads
// a text through ppt_slot_version.
extern std::atomic<u8> g_ppt_id1, g_ppt_id2, g_ppt_id3, g_ppt_id4, g_ppt_id5, g_ppt_id6;
extern std::atomic<u16> g_ppt_ncode1, g_ppt_ncode2, g_ppt_ncode3, g_ppt_ncode4, g_ppt_ncode5, g_ppt_ncode6;
extern char g_str_ppt1[12], g_str_ppt2[12], g_str_ppt3[12], g_str_ppt4[12], g_str_ppt5[12],
    g_str_ppt6[12];
// Slot index+1's (index 0-5) version text and calling code as one refresh left them; any
// thread. Another index gives "" and 0xFFFF.
void ppt_slot_version(int index, char (&text)[12], u16* ncode);

// Start-up: the factory folders, then the slot folders (slots 1-3 filled from the factory
// copies when new), then the copy of prompt 314 to a missing 250. A fill and a copy are
// put in place whole once they last, or not at all (the next start makes them); the 314
// copy may also run in a download thread (the version event).
void check_pptdir(void);
void check_pptdir_2nd(void);
void copy_ppt314_to_ppt250(void);
// Re-reads every slot's version, nation and law, and prints the version report.
void check_ppt_versions(void);
// Slot index+1 (index 0-5): its version text into text (12 bytes), its law into
// g_ppt_pcm_type[index]. Without a version file: "NOXXXX-PPT" ("NO PROMPT" for the web)
// and the law unchanged.
void get_ppt_version(u8 index, char* text);
void get_ppt_version_web(u8 index, char* text);
// Nation id of slot 1-6; 255 for any other slot.
u8 get_nation_id(u8 slot);
// The name of slot index+1's nation (15 bytes; "N/A" without one); other indexes leave
// name as it is.
void get_language_type(u8 index, char* name);
// How far n bytes lie from A-law's and mu-law's silence codes (sign bit ignored).
u16 pcm_level_sum_A(const u8* buf, u8 n);
u16 pcm_level_sum_u(const u8* buf, u8 n);
// Removes the prompts 1-999, the version and the codec file of slot `slot`; the slot's
// nation id becomes 255 at once.
void remove_one_ppt_group(int slot);
void remove_all_ppt(void);
