// The body of a record command into the element reader: every element is read within the
// body, taken only at its own length, and the caller id always ends in a NUL.
//
// Input: the command body (at most 1024 bytes), behind the code byte and its length.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_root.h"
#include "voicemail/vsf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size > 1024) return 0;
  // Exactly the bytes received: a read past them is caught by the sanitizers.
  std::vector<u8> cmd(3 + size);
  cmd[0] = 0xA1;
  cmd[1] = static_cast<u8>(size >> 8);
  cmd[2] = static_cast<u8>(size);
  std::copy(data, data + size, cmd.begin() + 3);
  init_channel_flags(0);
  set_channel_record_info(0, cmd.data());
  const vsf_chan_info& c = vsf_chan[0];
  if (c.cli_info[sizeof c.cli_info - 1] != 0) abort();
  if (c.callee_str[sizeof c.callee_str - 1] != 0 || c.caller_str[sizeof c.caller_str - 1] != 0) abort();
  return 0;
}
