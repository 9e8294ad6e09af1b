// The urlencoded value decoder: any text decodes in place, never growing and never read
// beyond its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "web/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const size_t before = strlen(text.data());
  _HttpDecodeString(text.data());
  if (strlen(text.data()) > before) abort();
  return 0;
}
