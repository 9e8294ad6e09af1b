// Stand-in for the configuration store until it is built: keys live in memory only and a
// commit writes nothing.
#include "platform/configparam.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/board.h"

namespace {
// Each call locks this mutex and then works on one sorted map held in memory, so lookups, changes
// and numbered listing never see a half-made update.
std::mutex g_mtxConfig;
// Built on the first call, so it is ready even during static initialisation; callers hold
// g_mtxConfig while using the reference.
std::map<std::string, std::string>& store() {
  static std::map<std::string, std::string> s;
  return s;
}
}  // namespace

int ConfigGetParam(const char* key, void* buf, u16 size) {
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  auto it = store().find(key);
  if (it == store().end()) return CONFIG_NOT_FOUND;
  // Needs one byte beyond the text and its NUL: with size 8, 6 characters pass (7 < 8) and 7 are
  // refused.
  if (it->second.size() + 1 >= size) return CONFIG_BUFFER_SMALL;
  memcpy(buf, it->second.c_str(), it->second.size() + 1);
  return CONFIG_OK;
}

int ConfigSetParam(const char* key, const char* value) {
  if (strlen(key) > 99 || strlen(value) > 99) return CONFIG_TOO_LONG;
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  // An empty value is never stored; erasing an absent key still returns CONFIG_OK.
  if (*value == '\0') store().erase(key);
  else store()[key] = value;
  return CONFIG_OK;
}

int ConfigCommit(void) {
  // Called even with nothing to write, because the header promises that a commit ends this way.
  watchdog_enable();
  return CONFIG_OK;
}

int ConfigGetParamName(unsigned n, char* dst, u16 size) {
  std::lock_guard<std::mutex> lock(g_mtxConfig);
  if (n == 0 || n > store().size()) return CONFIG_NOT_FOUND;
  auto it = store().begin();
  // Numbers follow the map's key order, so adding or erasing a key shifts those after it.
  std::advance(it, n - 1);
  if (it->first.size() + 1 >= size) return CONFIG_BUFFER_SMALL;
  memcpy(dst, it->first.c_str(), it->first.size() + 1);
  return CONFIG_OK;
}
