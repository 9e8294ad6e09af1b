// The configuration store's loader on any file: every file is judged valid, erased or
// broken without a read past its bytes, and a file judged valid loads through the store,
// lists its keys and takes changes without harm.
//
// Input: a mode byte, then the file. Mode bit 0 pads or cuts the file to 8192 bytes with
// 0xFF; bit 2 puts the generation in range; bit 1 writes the matching CRC, so that the
// fuzzer reaches the entries behind it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

void put_file(const char* path, const std::vector<uint8_t>& bytes) {
  fuzz_put_file(path, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  // A buffer of exactly the file's size, so that a read past it is caught.
  std::vector<uint8_t> f(data + 1, data + size);
  if (mode & 1) f.resize(8192, 0xFF);
  if ((mode & 4) && f.size() >= 4) {
    const unsigned gen = 4 + (f[2] | f[3] << 8) % 65275u;
    f[2] = static_cast<uint8_t>(gen);
    f[3] = static_cast<uint8_t>(gen >> 8);
  }
  if ((mode & 2) && f.size() == 8192) {
    const u16 crc = EccCrc16(0, f.data() + 2, 8190);
    f[0] = static_cast<uint8_t>(crc);
    f[1] = static_cast<uint8_t>(crc >> 8);
  }
  const ConfigFileCheck c = ConfigCheckFile(f.data(), f.size());
  if (c.state != CONFIG_FILE_VALID) return 0;

  // Beside an erased file 2 a valid file 1 loads without a repair.
  put_file("/home/config1", f);
  put_file("/home/config2", std::vector<uint8_t>(8192, 0xFF));
  ConfigDropImage();
  char key[128], value[128];
  unsigned n = 1;
  for (; ConfigGetParamName(n, key, sizeof key) == CONFIG_OK; ++n)
    if (ConfigGetParam(key, value, sizeof value) != CONFIG_OK) abort();
  if (n > 1 && ConfigSetParam(key, "") != CONFIG_OK) abort();
  const int rc = ConfigSetParam("FUZZ", "a value of some length");
  if (rc != CONFIG_OK && rc != CONFIG_NO_ROOM) abort();
  if (rc == CONFIG_OK && (ConfigGetParam("FUZZ", value, sizeof value) != CONFIG_OK || strcmp(value, "a value of some length") != 0))
    abort();
  return 0;
}
