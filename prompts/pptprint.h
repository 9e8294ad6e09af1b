// Console printers of a channel's prompt list with the English text of each prompt number,
// for the Thai and Portuguese sets, and the text tables they read (prompts 0-500).
//
// Nothing on the board calls the printers; a technician's build may. They read the channel
// record without a lock: call them while the channel is not being set up.
#pragma once

#include <array>

constexpr int PPT_TEXT_COUNT = 501;  // prompt numbers 0-500

// "NA" for 0-2, the English wording where the prompt has one, "N/A" elsewhere.
extern const std::array<const char*, PPT_TEXT_COUNT> Vsf_English_Thai_Prompt_messages;
extern const std::array<const char*, PPT_TEXT_COUNT> Vsf_English_Portugal_Prompt_messages;

// Prints "prompt list[count]:", then one line per entry, "[nnn] text" (N/A above 500).
// At most 255 entries; channels outside 0-7 print nothing.
void print_out_thai_prompt_list(int ch);
void print_out_portugal_prompt_list(int ch);
