// The file-set readers: any bytes as a web page set and as a prompt set. A refused set
// writes nothing; an accepted one only plain files in its own folder.
//
// Input: byte 0 picks the reader (even: web pages, odd: prompts); the rest is the set.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/support/stored.h"
#include "web/mergefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 70000) return 0;
  const std::string root = host_root();
  const std::string out = root + ((data[0] & 1) ? stored::ppt_slot(1) : "/home/http");
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(root + "/tmp");
  {
    std::ofstream f(root + "/tmp/set.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const int r = (data[0] & 1) ? VSFPromptProcess(1, "/tmp/set.bin") : _HttpCommonHtmlProcess("/tmp/set.bin");
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
    if (!e.is_regular_file() || e.path().parent_path() != out) abort();  // nothing beside or below
    ++files;
  }
  if (r == 0 && files != 0) abort();  // a refused set writes nothing
  return 0;
}
