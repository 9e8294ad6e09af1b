// Runs one console line through the maintenance command table as the command loop does,
// in the caller's thread, and gives what the command printed on print channel 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/maint.h"
#include "console/pararg.h"
#include "tests/support/test_console.h"

// What the line printed; the handler's result into *rc (-1 when no command has the line's
// first word, which fails the test).
inline std::string mnt_run(const std::string& text, int* rc = nullptr) {
  static ParArgs a;
  memset(&a, 0, sizeof a);
  snprintf(a.line, sizeof a.line, "%s", text.c_str());
  par_parse(&a);
  const MntCommand* c = mnt_FindCommand(a.argv[0]);
  EXPECT_NE(c, nullptr) << text;
  const int r = c != nullptr ? c->handler(&a) : -1;
  if (rc != nullptr) *rc = r;
  return console_output();
}
