// An independent reader and writer of the configuration files, written from the file
// layout alone (a bitwise CRC, its own entry walk), so that a misreading in the store's
// code cannot cancel out in the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

struct ConfigFileView {
  enum State { ERASED, VALID, BROKEN } state = ERASED;
  uint16_t crc = 0;         // stored CRC
  uint16_t generation = 0;
  ConfigEntries entries;
  bool tidy = false;  // reserved bytes 0; after the end marker at most three 0, then 0xFF
};

// CRC-16/KERMIT, bit by bit.
inline uint16_t crc_kermit(const uint8_t* p, size_t n, uint16_t crc = 0) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline ConfigFileView read_config_file(const std::string& bytes) {
  ConfigFileView v;
  if (bytes.size() != 8192) return v;
  const auto* f = reinterpret_cast<const uint8_t*>(bytes.data());
  v.crc = static_cast<uint16_t>(f[0] | f[1] << 8);
  v.generation = static_cast<uint16_t>(f[2] | f[3] << 8);
  if (crc_kermit(f + 2, 8190) != v.crc) {
    v.state = v.crc == 0xFFFF ? ConfigFileView::ERASED : ConfigFileView::BROKEN;
    return v;
  }
  if (v.generation < 4 || v.generation > 65278) return v;
  v.state = ConfigFileView::BROKEN;
  size_t at = 4;
  bool reserved_zero = true;
  for (;;) {
    if (at + 4 > 8192) return v;
    if (f[at] == 0) break;
    size_t k = f[at], val = f[at + 1];
    if (k > 100 || val < 2 || val > 100 || at + 4 + k + val > 8192) return v;
    reserved_zero = reserved_zero && f[at + 2] == 0 && f[at + 3] == 0;
    std::string key(reinterpret_cast<const char*>(f + at + 4), k);
    std::string value(reinterpret_cast<const char*>(f + at + 4 + k), val);
    if (key.find('\0') != k - 1 || value.find('\0') != val - 1) return v;
    key.pop_back();
    value.pop_back();
    v.entries.emplace_back(key, value);
    at += 4 + k + val;
  }
  v.state = ConfigFileView::VALID;
  size_t p = at + 1, zeros = 0;
  while (p < 8192 && f[p] == 0 && zeros < 3) ++p, ++zeros;
  bool tail = true;
  for (; p < 8192; ++p) tail = tail && f[p] == 0xFF;
  v.tidy = reserved_zero && tail;
  return v;
}

// A valid file with the entries given (or one with a wrong CRC when crc_ok is false).
inline std::string make_config_file(uint16_t gen, const ConfigEntries& entries, bool crc_ok = true) {
  std::string f(8192, '\xFF');
  auto* b = reinterpret_cast<uint8_t*>(f.data());
  b[2] = static_cast<uint8_t>(gen);
  b[3] = static_cast<uint8_t>(gen >> 8);
  size_t at = 4;
  for (const auto& [k, v] : entries) {
    b[at] = static_cast<uint8_t>(k.size() + 1);
    b[at + 1] = static_cast<uint8_t>(v.size() + 1);
    b[at + 2] = b[at + 3] = 0;
    memcpy(b + at + 4, k.c_str(), k.size() + 1);
    memcpy(b + at + 4 + k.size() + 1, v.c_str(), v.size() + 1);
    at += 4 + k.size() + 1 + v.size() + 1;
  }
  b[at] = 0;
  uint16_t crc = crc_kermit(b + 2, 8190);
  if (!crc_ok) crc ^= 0x5A5A;
  b[0] = static_cast<uint8_t>(crc);
  b[1] = static_cast<uint8_t>(crc >> 8);
  return f;
}

// Recomputes the CRC of a file after a test has changed its bytes.
inline void fix_config_crc(std::string& f) {
  auto* b = reinterpret_cast<uint8_t*>(f.data());
  uint16_t crc = crc_kermit(b + 2, f.size() - 2);
  b[0] = static_cast<uint8_t>(crc);
  b[1] = static_cast<uint8_t>(crc >> 8);
}

// The empty file that a repair or a clear writes: generation 4, bytes 4 and 5 zero.
inline std::string make_empty_config_file() {
  std::string f = make_config_file(4, {});
  f[5] = '\0';
  fix_config_crc(f);
  return f;
}

// A key's value in the newest valid configuration file under a board root, read from its
// flash files; "(absent)" when no valid file holds it.
inline std::string stored_config_value(const std::string& root, const std::string& key) {
  ConfigFileView newest;
  for (const char* name : {"/home/config1", "/home/config2"}) {
    std::ifstream f(root + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    ConfigFileView v = read_config_file(ss.str());
    if (v.state == ConfigFileView::VALID && (newest.state != ConfigFileView::VALID || v.generation > newest.generation))
      newest = v;
  }
  for (const auto& [k, v] : newest.entries)
    if (k == key) return v;
  return "(absent)";
}
