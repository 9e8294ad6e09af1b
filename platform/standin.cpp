// The stand-ins' call log (see standin.h).
#include "platform/standin.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr size_t kKept = 256;
std::mutex g_mtxStandin;
// Never destroyed: a detached stand-in thread may still note its call while the process
// ends.
std::deque<std::string>& g_notes = *new std::deque<std::string>;

}  // namespace

void standin_note(const char* format, ...) {
  char text[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_mtxStandin);
  if (g_notes.size() == kKept) g_notes.pop_front();
  g_notes.emplace_back(text);
}

std::vector<std::string> standin_log(void) {
  std::lock_guard<std::mutex> lock(g_mtxStandin);
  return {g_notes.begin(), g_notes.end()};
}

void standin_clear(void) {
  std::lock_guard<std::mutex> lock(g_mtxStandin);
  g_notes.clear();
}
