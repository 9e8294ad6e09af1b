// The name checks of greeting and prompt uploads: the station number of a user greeting
// name, the plain-name rule and the case-blind compare, on any text. The station check
// copies at most 9 digits and returns their value or -1; a plain name never leads out of
// its folder.
//
// Input: the name (cut at its first NUL), then a second text for the compare (cut likewise).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/vsfgreet.h"
#include "web/webcb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 600) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  const std::string name = in.substr(0, nul);
  std::string other = nul == std::string::npos ? "" : in.substr(nul + 1);
  other = other.substr(0, other.find('\0'));  // a C text ends at its NUL
  char digits[11] = {};
  digits[10] = 'X';  // a guard after the caller's 10 bytes
  const int v = get_logicalnumber_check(digits, name.c_str());
  if (digits[10] != 'X' || digits[9] != 0) abort();
  if (v >= 0) {
    const size_t n = strlen(digits);
    if (n == 0 || n > 9 || name.compare(0, n, digits) != 0 || strtol(digits, nullptr, 10) != v) abort();
    if (strcasecmp(name.c_str() + name.size() - 3, "wav") != 0) abort();
  }
  if (vsf_upload_name_ok(name.c_str(), 127)) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == ".." ||
        name.empty() || name.size() > 127)
      abort();
  }
  const int c = vexil_stricmp(name.c_str(), other.c_str());
  if (c != 0 && c != -1) abort();
  if (c == 0 && (name.size() != other.size() || name.empty() || strcasecmp(name.c_str(), other.c_str()) != 0)) abort();
  // An accepted single greeting or prompt name never names another folder.
  for (const int sub : {11, 41})
    if (_HttpCheckVsfFileName(name.c_str(), sub) == 1 && name.find_first_of("/\\") < name.find('.')) abort();
  return 0;
}
