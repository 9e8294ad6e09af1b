// The engine's side of the prompt sets: the law of each slot, which the playback threads
// use to convert prompts to the system's law, and the console's view of the slots'
// versions. The prompt store (a folder above) writes the laws and registers the reader of
// a slot's version text at start-up.
//
// The view runs in the console task; the laws are written by the main thread and, one
// slot at a time, by the web and console threads.
#include "voicemail/vsf.h"

#include "console/mtprint.h"
#include "link/linkapp.h"

std::atomic<u8> g_ppt_pcm_type[6];

namespace {

std::atomic<vsf_ppt_version_fn> g_pptVersion{nullptr};

const char* law_label(u8 law) {
  switch (law) {
    case 128:
      return "u-law(codec.info)";
    case 129:
      return "A-law(codec.info)";
    case 0:
      return "u-law(Pov prompt)";
    default:
      return "A-law(Ko prompt)";
  }
}

}  // namespace

void vsf_set_ppt_version_reader(vsf_ppt_version_fn fn) { g_pptVersion = fn; }

void sorn_show_prompt_ver(void) {
  const vsf_ppt_version_fn version_of = g_pptVersion;
  if (version_of == nullptr) return;  // no prompt store registered (a test without one)
  char text[6][12] = {};
  if (g_oSystem == 9) {
    for (u8 i = 0; i < 6; ++i) {
      version_of(i, text[i]);
      mt_printf(" #%d Prompt Version : %s (%s)\r\n", i + 1, text[i], law_label(g_ppt_pcm_type[i]));
    }
    return;
  }
  for (u8 i = 0; i < 3; ++i) version_of(i, text[i]);
  mt_printf(" 1st Prompt Version : %s\r\n", text[0]);
  mt_printf(" 2nd Prompt Version : %s\r\n", text[1]);
  mt_printf(" 3rd Prompt Version : %s\r\n\r\n", text[2]);
}
