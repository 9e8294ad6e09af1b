// A fresh board root for one test process, under the build folder, removed at exit.
#pragma once

#include <string>

// Creates the root, starts the host layer on it (as the board), registers the upper
// subsystems' hooks with the lower folders (as start-up does) and returns its path. Later
// calls return the same root.
const std::string& test_root();
// The host path of a board path under the test root.
std::string test_path(const char* board_path);
inline std::string test_path(const std::string& board_path) { return test_path(board_path.c_str()); }
// Whole content of a board file ("" when missing).
std::string test_read(const char* board_path);
inline std::string test_read(const std::string& board_path) { return test_read(board_path.c_str()); }
// Writes a board file, making its folders.
void test_write(const char* board_path, const std::string& content);
inline void test_write(const std::string& board_path, const std::string& content) {
  test_write(board_path.c_str(), content);
}
