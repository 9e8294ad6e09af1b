// The file-name checks of the upload code: the mask compare against any name and mask, and
// the name check of every upload sub-type. A match never reads past either text, and a
// mask without wildcards matches only names that begin with it (ignoring case).
//
// Input: byte 0 the sub-type, then the name, a NUL, the mask.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/webcb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 600) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string name = rest.substr(0, nul);
  const std::string mask = nul == std::string::npos ? "" : rest.substr(nul + 1);
  const int m = _HttpFileNameCompare(name.c_str(), mask.c_str());
  if (m != 0 && m != 1) abort();
  const char* cm = mask.c_str();
  if (m == 1 && strpbrk(cm, "?*") == nullptr) {
    const size_t n = strlen(cm);
    if (strlen(name.c_str()) < n || strncasecmp(name.c_str(), cm, n) != 0) abort();
  }
  static constexpr int kSubs[] = {0, 1, 6, 11, 16, 31, 36, 41, 46, 151, 152, 155};
  const int sub = data[0] < 12 ? kSubs[data[0]] : data[0];
  const int ok = _HttpCheckVsfFileName(name.c_str(), sub);
  if (ok != 0 && ok != 1) abort();
  // An accepted single greeting or prompt has a number before its first ".".
  if (ok == 1 && ((sub >= 11 && sub <= 16) || (sub >= 41 && sub <= 46)) && name.find('.') == 0) abort();
  return 0;
}
