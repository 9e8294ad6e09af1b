// The console printers of a channel's prompt list (Thai and Portuguese sets) and their
// English text tables.
//
// Called from the console task, if at all; prints through mt_printf. Limits: the texts
// cover prompts 0-500; a list prints at most 255 entries.
#include "prompts/pptprint.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "console/mtprint.h"
#include "prompts/pptbuild.h"
#include "voicemail/vsf.h"

namespace {

// The English wording of the prompt catalogue; numbers without a prompt say "N/A".
constexpr std::array<const char*, PPT_TEXT_COUNT> english_texts() {
  // The fill gives each slot a text before the runs write theirs, so no entry stays a null pointer
  // that a %s would then read.
  std::array<const char*, PPT_TEXT_COUNT> t{};
  t.fill("N/A");
  t[0] = t[1] = t[2] = "NA";
  // Writes texts to consecutive numbers from first on. A text added or dropped inside a run shifts
  // the ones after it in that run, so a gap in the numbers needs a new run.
  auto run = [&t](int first, std::initializer_list<const char*> texts) {
    for (const char* s : texts) t[first++] = s;
  };
  run(3, {"that number is invalid"});
  run(10, {"enter station number and password"});
  run(19, {"you have"});
  run(27, {"wake-up time "});
  run(29, {"forwarded to station", "forwarded to speed bin number", "queued CO"});
  run(33, {"class of service"});
  run(53, {"star"});
  run(56, {"#(pound)"});
  run(62, {"IP address", "MAC address"});
  // The builders compute numbers from this layout: digit d is 84 + d, tens are 102 + tens and
  // months are 113 + month. So 7 is 91 "seven", 40 is 106 "forty" and March is 116. Number 83 is
  // "zero", while 84 is the "oh" spoken between digits.
  run(83, {"zero", "oh('0')", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
           "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
           "eighteen", "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
           "ninety", "hundred", "thousand", "January", "February", "March", "April", "May", "June",
           "July", "August", "September", "October", "November", "December", "AM", "PM",
           "extension", "message", "messages", "the time is", "the date is", "the extension is"});
  // The hex letters start at 139, so a nibble of 10 to 15 maps to 129 + nibble: 10 gives 139 "A"
  // and 15 gives 144 "F".
  run(135, {"no messages", "new", "save", "dot", "A", "B", "C", "D", "E", "F"});
  // Days 1 to 20 are 147 + day. There is no word for 21 to 29, which are spoken as 104 "twenty"
  // and an ordinal from this run.
  run(148, {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth",
            "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth",
            "seventeenth", "eighteenth", "nineteenth", "twentieth", "thirtieth"});
  run(196, {"your call is number", "in queue"});
  run(209, {"Forwarded to", "Forwarded to ICR", "Forwarded to Hunt Group",
            "The user is not available right now", "The user is at lunch and will return at",
            "The user is on vacation and will return on",
            "The user is out of the office and will return at",
            "The user is out of the office and will return on", "The user is out of the office",
            "Please call", "Please call Station", "The user is in a meeting and will return at",
            "The user is at home.", "The user is at branch office."});
  run(255, {"enter password"});
  run(264, {"press"});
  run(269, {"in location"});
  run(271, {"Message has been forwarded to "});
  run(277, {"urgent"});
  run(284, {"enter system greeting number"});
  run(292, {"Mailbox "});
  run(296, {"message for", "was listened to on"});
  run(309, {"Enter slot number "});
  return t;
}

// Built at compile time, so a run that wrote past the end of the array would stop the build
// instead of corrupting memory.
constexpr std::array<const char*, PPT_TEXT_COUNT> kEnglishTexts = english_texts();
// The runs above line up with their numbers.
static_assert(std::string_view(kEnglishTexts[133]) == "the extension is" &&
              std::string_view(kEnglishTexts[144]) == "F" &&
              std::string_view(kEnglishTexts[168]) == "thirtieth" &&
              std::string_view(kEnglishTexts[222]) == "The user is at branch office.");

void print_list(int ch, const std::array<const char*, PPT_TEXT_COUNT>& texts) {
  if (ch < 0 || ch >= VSF_CH_COUNT) return;
  const vsf_chan_info& c = vsf_chan[ch];
  mt_printf("\r\nprompt list[%d]:\r\n", c.ppt_cnt);
  // The heading shows the stored count as it is, but the loop is capped at the room of ppt_list so
  // that a larger count cannot read past it.
  const unsigned cnt = std::min<unsigned>(c.ppt_cnt, PPT_LIST_MAX);
  for (unsigned i = 0; i < cnt; ++i) {
    const unsigned n = c.ppt_list[i];
    // Prompt numbers can lie above the table, such as 600, so the number is checked before it is
    // used as an index.
    if (n < PPT_TEXT_COUNT) mt_printf("[%03u] %s\r\n", n, texts[n]);
    else mt_printf("[%03u] N/A\r\n", n);
  }
  mt_printf("\r\n");
}

}  // namespace

// Both tables are copies of the same array, so a wording changed in english_texts changes in both
// listings.
const std::array<const char*, PPT_TEXT_COUNT> Vsf_English_Thai_Prompt_messages = kEnglishTexts;
const std::array<const char*, PPT_TEXT_COUNT> Vsf_English_Portugal_Prompt_messages = kEnglishTexts;

void print_out_thai_prompt_list(int ch) { print_list(ch, Vsf_English_Thai_Prompt_messages); }
void print_out_portugal_prompt_list(int ch) { print_list(ch, Vsf_English_Portugal_Prompt_messages); }
