// An upload callback for tests of the web server alone: it records each call and answers
// what the test asks. A test registers it with HttpFileUploadRegister; the board registers
// the upgrade code's callback at start-up instead.
//
// Web server thread, except the test controls. Limits: none (tests keep uploads small).
#pragma once

#include <cstdio>
#include <mutex>
#include <vector>

#include "web/http.h"

namespace upload_recorder {

struct Call {
  i32 type, subType;
  char name[128];
  u8 flags;
  i32 length;
};

inline std::mutex g_mtx;
inline std::vector<Call> g_calls;
inline int g_result = 1;  // for a last (or abort) chunk; 0 for the others

inline int callback(i32 type, i32 subType, char* fileName, u8 flags, u8*, i32 length) {
  std::lock_guard<std::mutex> lock(g_mtx);
  Call c{type, subType, {}, flags, length};
  snprintf(c.name, sizeof c.name, "%s", fileName ? fileName : "");
  g_calls.push_back(c);
  return (flags & (HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT)) ? g_result : 0;
}

inline std::vector<Call> calls() {
  std::lock_guard<std::mutex> lock(g_mtx);
  return g_calls;
}
inline void clear() {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_calls.clear();
}
inline void set_result(int result) {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_result = result;
}

}  // namespace upload_recorder
