// A firmware image is the caller's input: whatever its header and FAT area hold, the
// parser reads only within the image and gives areas that lie within it, or -68010.
//
// Input: the image.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dsp/hostlib/dcore_req.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy of exactly its size, so that a read past it is caught.
  std::vector<uint8_t> image(data, data + size);
  DcoreBootImage img{};
  const int32_t rc = DCORE_ProcessAifHeader(image.empty() ? nullptr : image.data(),
                                            static_cast<uint32_t>(image.size()), &img);
  if (rc != 0) {
    if (rc != -68010) abort();
    return 0;
  }
  for (const DcoreBootArea& a : img.astArea)
    if (static_cast<uint64_t>(a.ulOffset) + a.ulLength > size) abort();
  return 0;
}
