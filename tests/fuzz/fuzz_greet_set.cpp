// The greeting set unpackers, system and user kinds, on a scratch root: any bytes as a set.
// A refused set touches no greeting; an accepted one writes only plain files in its own
// folders, and the set file is always gone afterwards.
//
// Input: byte 0 picks the kind (0 system type 2, 1 user, 2 directory names); the rest is
// the set.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/support/stored.h"
#include "voicemail/vsfmem.h"
#include "web/vsfgreet.h"

namespace {

void write(const std::string& path, const char* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(data, static_cast<std::streamsize>(n));
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (size < 1 || size > 70000) return 0;
  g_oboard_type = 1;
  nand22_exist = 0;
  nand31_exist = 0;
  g_nation = (data[0] & 4) ? 0x1FFF : 0x82FF;
  const std::string root = host_root();
  const std::string room = stored::diskfree({{21, 500000, 1000000}});
  write(root + "/host/diskfree", room.data(), room.size());
  std::error_code ec;
  for (const std::string& d : {stored::sg_dir(), stored::dir(21), stored::Path("/home/http")}) {
    std::filesystem::remove_all(root + d, ec);
    std::filesystem::create_directories(root + d);
  }
  write(root + stored::sys(1, 1), "keep", 4);
  write(root + "/home/http/set.rom", reinterpret_cast<const char*>(data + 1), size - 1);
  const int kind = data[0] % 3;
  const int r = kind == 0 ? VSF_SystemGreetingUpProcess(32, "/home/http/set.rom")
                : kind == 1 ? VSF_UserGreetingUpProcess(152, "/home/http/set.rom")
                            : VSF_CDN_UpProcess(151, "/home/http/set.rom");
  if (r != 0 && r != 1) abort();
  if (std::filesystem::exists(root + "/home/http/set.rom")) abort();
  if (read(root + stored::sys(1, 1)) != "keep") abort();  // another type's greeting
  // New files only in the kind's own folder (and, for a system set, of its type); a
  // refused set none at all.
  const std::string out = root + (kind == 0 ? stored::sg_dir() : stored::dir(21));
  size_t made = 0;
  for (const char* d : {stored::sg_dir(), stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32)}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + d)) {
      if (e.path() == root + stored::sys(1, 1)) continue;
      if (!e.is_regular_file() || e.path().parent_path() != out) abort();
      if (kind == 0 && e.path().filename().string().rfind("2_", 0) != 0) abort();
      ++made;
    }
  }
  if (r == 0 && made != 0) abort();
  return 0;
}
