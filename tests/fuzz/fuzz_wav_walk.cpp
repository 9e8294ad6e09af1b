// The WAV chunk walk over any file: the offset it gives lies within the file, and only
// G.711 is taken.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"
#include "web/mergefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size > 20000) return 0;
  {
    std::ofstream f(std::string(host_root()) + "/tmp/t.wav", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int fd = host_open("/tmp/t.wav", O_RDONLY);
  if (fd < 0) abort();
  int len = 0;
  int tag = 0;
  const int at = GetDataPoint(fd, &len, &tag);
  close(fd);
  // The data chunk's length is reported as it stands, even past the file's end: the copy
  // that reads it fails there, as a short upload.
  if (at >= 0 && static_cast<size_t>(at) > size) abort();
  if (at >= 0 && tag != 6 && tag != 7) abort();
  return 0;
}
