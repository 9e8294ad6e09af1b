// A board root for the page tests that run the built program: as the run script makes it,
// port 8080 and the board's own page set, with `keys` stored before the first start; and a
// page of it once the board serves it. For test programs built with NOLB_BOARDPAGES_BIN and
// NOLB_PAGE_SET.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/web/web_support.h"

namespace web {

inline void page_root(const BoardProcess& run, const std::map<std::string, std::string>& keys) {
  ASSERT_EQ(host_start(run.root().c_str(), HOST_PEER), 0);
  ConfigSetParam("WEBSERVERPORT", "1F90");
  for (const auto& [k, v] : keys) ConfigSetParam(k.c_str(), v.c_str());
  ASSERT_EQ(ConfigCommit(), 0);
  const std::string cmd = std::string(NOLB_BOARDPAGES_BIN) + " --root " + run.root() + " " + NOLB_PAGE_SET;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// The page's whole form, once the board serves it (30 s at most); "" when it never came.
inline std::string served_page(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    const Reply r = curl(path);
    if (r.body.find("</form>") != std::string::npos) return r.body;
    usleep(100000);
  }
  return "";
}

}  // namespace web
