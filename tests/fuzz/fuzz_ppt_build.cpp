// Play-prompt commands of any shape through the command reader and the phrase builders of
// every nation id's set: no read outside the command (the input is copied to a buffer of
// its own size), no list past 255 entries, and the action one the player knows.
//
// Input: the command from its code byte (code, L, N, parameters, slot byte), at most 2048
// bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "prompts/pptbuild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  // The command's bytes alone, so that any read past them is caught.
  std::unique_ptr<u8[]> cmd(new u8[size > 0 ? size : 1]);
  if (size > 0) memcpy(cmd.get(), data, size);
  PptArgs a;
  if (!ppt_read_cmd({cmd.get(), size}, &a)) return 0;
  // The data and the slot byte after it lie inside the command.
  if (a.d() > 0 && (a.data.data() != cmd.get() + 5 || 5 + a.d() + 1 > size)) abort();

  PptDispatch seen[256];
  int nseen = 0;
  for (int id = 0; id <= 255; ++id) {
    const PptDispatch set = ppt_set_of_nation(static_cast<u8>(id));
    bool again = false;
    for (int i = 0; i < nseen; ++i) again = again || seen[i] == set;
    if (again) continue;
    seen[nseen++] = set;
    PptList out;
    const PptAction act = set(a, out);
    if (out.cnt > PPT_LIST_MAX || act > PPT_ACT_GREETING_NUM) abort();
    if (act != PPT_ACT_LIST && out.cnt != 0) abort();  // only a list to play is built
    ppt_write_list(static_cast<int>(id % 8), out);
  }
  return 0;
}
