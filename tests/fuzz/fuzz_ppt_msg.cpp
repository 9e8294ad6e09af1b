// Play-prompt commands of any shape through the prompt player, with the slots set to any
// nation id: no read outside the command (the input is copied to a buffer of its own size,
// its body length cut to it as the link layer does), no list past 255 entries, and a
// channel left free again or marked to play.
//
// Input: byte 0 picks the nation id of every slot; the rest is the command from its code
// byte (code, L, N, parameters, slot byte), at most 2048 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dsp/channel/dspchan.h"
#include "platform/vmfile.h"
#include "prompts/ppt.h"
#include "tests/fuzz/fuzz_root.h"
#include "voicemail/vsf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 2049) return 0;
  const u8 nation = data[0];
  for (auto* id : {&g_ppt_id1, &g_ppt_id2, &g_ppt_id3, &g_ppt_id4, &g_ppt_id5, &g_ppt_id6}) *id = nation;
  const size_t n = size - 1;
  std::unique_ptr<u8[]> cmd(new u8[n > 3 ? n : 3]());
  if (n > 0) memcpy(cmd.get(), data + 1, n);
  // The link layer cuts the body length to the bytes received.
  const size_t body = n >= 3 ? n - 3 : 0;
  if (static_cast<size_t>(cmd[1] << 8 | cmd[2]) > body) {
    cmd[1] = static_cast<u8>(body >> 8);
    cmd[2] = static_cast<u8>(body);
  }
  const int ch = 5;
  init_channel(ch);
  g_uiConId[ch] = 5;
  process_ppt_msg(ch, cmd.get());
  vsf_chan_info& c = vsf_chan[ch];
  if (c.ppt_cnt > 255) abort();
  if (c.num != 0 && c.play_start_pend != 1) abort();
  if (c.fd >= 0) VmFileClose(c.fd);
  c.fd = -1;
  return 0;
}
