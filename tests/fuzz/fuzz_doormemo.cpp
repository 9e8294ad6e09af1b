// The doors' kept-address records (the console's "/home/lastlogin", the web server's
// "/home/weblogin") as the doors read them at start, whatever the files hold: an address
// comes back only from a record that is, byte for byte, the one the board writes for it
// (checked against a formatter and a bitwise CRC of the target's own), and never 0; a
// record refused gives 0.
//
// Input: the record's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console/lmon.h"
#include "host/host_sys.h"
#include "platform/doormemo.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/platform/config_reader.h"

namespace {

// "A.B.C.D XXXX\n": the dotted address and the CRC-16/KERMIT of its text in upper-case hex.
std::string record_of(uint32_t a) {
  char dotted[16], line[32];
  snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  const std::string d(dotted);
  snprintf(line, sizeof line, "%s %04X\n", dotted, crc_kermit(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const char* path : {LM_LAST_LOGIN_PATH, "/home/weblogin"}) {
    fuzz_put_file(path, data, size);
    u32 addr = 7;
    const int rc = doormemo_load(path, &addr);
    if (rc != 0 && (rc != -1 || addr != 0)) abort();
    if (rc == 0 && (addr == 0 || input != record_of(addr))) abort();
  }
  return 0;
}
