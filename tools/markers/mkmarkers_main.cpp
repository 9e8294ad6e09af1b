// mkmarkers: writes a prompt-set slot of marker prompts for automatic tests.
//
//   mkmarkers DIR [--law alaw|ulaw] [--nation XX] [--frames N] [NUMBERS ...]
//
// NUMBERS are prompt numbers or ranges ("1-999", the default). DIR gets N.ppt for each,
// "prompt.ver" whose first two characters are the nation code (QV, English, by default)
// and "codec.info" naming the law (u-law by default).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/markers/markers.h"

namespace {

int usage() {
  fprintf(stderr, "usage: mkmarkers DIR [--law alaw|ulaw] [--nation XX] [--frames N] [NUMBERS ...]\n");
  return 2;
}

// "7" or "1-999" into the numbers it names; false when it is neither.
bool parse_range(const std::string& text, std::vector<uint16_t>& out) {
  size_t dash = text.find('-');
  try {
    size_t used = 0;
    const unsigned long lo = std::stoul(text.substr(0, dash), &used);
    if (used != (dash == std::string::npos ? text.size() : dash)) return false;
    unsigned long hi = lo;
    if (dash != std::string::npos) {
      hi = std::stoul(text.substr(dash + 1), &used);
      if (used != text.size() - dash - 1) return false;
    }
    if (lo == 0 || hi > 9999 || lo > hi) return false;
    for (unsigned long n = lo; n <= hi; ++n) out.push_back(static_cast<uint16_t>(n));
    return true;
  } catch (...) {
    return false;
  }
}

bool write_file(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path dir = argv[1];
  bool alaw = false;
  std::string nation = "QV";
  size_t frames = 2;
  std::vector<uint16_t> numbers;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--law" && i + 1 < argc) {
      const std::string law = argv[++i];
      if (law != "alaw" && law != "ulaw") return usage();
      alaw = law == "alaw";
    } else if (arg == "--nation" && i + 1 < argc) {
      nation = argv[++i];
      if (nation.size() != 2) return usage();
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::strtoul(argv[++i], nullptr, 10);
      if (frames == 0 || frames > 100) return usage();
    } else if (!parse_range(arg, numbers)) {
      return usage();
    }
  }
  if (numbers.empty()) parse_range("1-999", numbers);

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    fprintf(stderr, "mkmarkers: %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  for (uint16_t n : numbers) {
    const std::vector<uint8_t> marker = markers::make(n, frames);
    if (!write_file(dir / (std::to_string(n) + ".ppt"), marker.data(), marker.size())) {
      fprintf(stderr, "mkmarkers: cannot write prompt %u in %s\n", n, dir.c_str());
      return 1;
    }
  }
  // Character 5 of the version is shown as '-'; the board reports characters 6-9.
  const std::string ver = nation + "MRK-0100";
  const std::string codec = alaw ? "CODEC_ALAW" : "CODEC_ULAW";
  if (!write_file(dir / "prompt.ver", ver.data(), ver.size()) ||
      !write_file(dir / "codec.info", codec.data(), codec.size())) {
    fprintf(stderr, "mkmarkers: cannot write the version files in %s\n", dir.c_str());
    return 1;
  }
  printf("mkmarkers: %zu prompts, %s, %s in %s\n", numbers.size(), ver.c_str(), codec.c_str(), dir.c_str());
  return 0;
}
