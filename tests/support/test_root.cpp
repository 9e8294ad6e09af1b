/*
 * Gives a test process one scratch directory to stand for the board's file system, and reads and
 * writes files there by board path. The read and write helpers go through test_path, which calls
 * test_root first, so whichever is used first does the set-up.
 */
#include "tests/support/test_root.h"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "app/mainapp.h"
#include "host/host_sys.h"

namespace {
std::string g_root;

void remove_root() {
  if (g_root.empty()) return;
  // The stored-write check looks at what stands in the root: before it goes.
  const bool unsafe_writes = host_write_check_pending() > 0;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  // Runs inside exit(), so only _exit can still turn a passing run's status into 1.
  if (unsafe_writes) _exit(1);
}
}  // namespace

const std::string& test_root() {
  if (!g_root.empty()) return g_root;
  // Death tests fork without a new exec, so the child works on this same root.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string base = NOLB_TEST_TMP;
  // An existing folder is fine; one that could not be made shows up as a mkdtemp failure.
  mkdir(base.c_str(), 0775);
  std::string tmpl = base + "/root-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) abort();
  g_root = made;
  if (host_start(g_root.c_str(), HOST_BOARD) != 0) abort();
  nolb_register_hooks();
  atexit(remove_root);
  return g_root;
}

std::string test_path(const char* board_path) {
  // Called for its effect: the host layer must be started before host_path maps anything.
  test_root();
  char p[4096];
  host_path(board_path, p, sizeof p);
  return p;
}

std::string test_read(const char* board_path) {
  std::ifstream f(test_path(board_path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void test_write(const char* board_path, const std::string& content) {
  const std::string p = test_path(board_path);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}
