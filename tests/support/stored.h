// Stored voice files as the tests name them: every test but the store's own names a
// message, greeting, prompt or partition through these, so that a change of layout is
// made in the store alone. Board paths, as test_write and test_read take them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "voicemail/vmheader.h"
#include "voicemail/vmstore.h"

namespace stored {

// A board path that goes wherever a text or a C string is taken. Its C string is a kept
// copy, valid to the end of the test process: a table of C strings may hold it.
inline const char* kept(const std::string& s) {
  static std::mutex lock;
  static std::set<std::string> pool;  // nodes never move
  std::lock_guard<std::mutex> hold(lock);
  return pool.insert(s).first->c_str();
}
struct Path : std::string {
  explicit Path(const char* p) : std::string(p != nullptr ? p : "") {}
  explicit Path(std::string p) : std::string(std::move(p)) {}
  operator const char*() const { return kept(*this); }
};
// Texts made with a path stay paths, so that they too go where a C string is taken.
inline Path operator+(const Path& a, const char* b) { return Path(static_cast<const std::string&>(a) + b); }
inline Path operator+(const char* a, const Path& b) { return Path(a + static_cast<const std::string&>(b)); }
inline Path operator+(const Path& a, const Path& b) {
  return Path(static_cast<const std::string&>(a) + static_cast<const std::string&>(b));
}
inline Path operator+(const Path& a, char b) { return Path(static_cast<const std::string&>(a) + b); }

// The message header's size: the voice of a message starts here.
constexpr size_t kHeader = VM_HEADER_SIZE;
// Where header fields lie, for tests that look at the stored (enciphered) bytes.
constexpr size_t kMemoAt = offsetof(vm_message_header, preamble_memo);
constexpr size_t kCryptAt = offsetof(vm_message_header, crypt);  // crypt flag, channel, seeds: stored plain
constexpr size_t kSeedAt = offsetof(vm_message_header, crypt_seed1);
constexpr size_t kDateAt = offsetof(vm_message_header, rec_day);
constexpr size_t kTimeAt = offsetof(vm_message_header, rec_hour);  // time and status: stored plain

// A header as stored bytes; the header of stored bytes as they are (zero when shorter);
// the voice after it.
inline std::string bytes(const vm_message_header& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }
inline vm_message_header header_in(const std::string& file) {
  vm_message_header h{};
  if (file.size() >= sizeof h) memcpy(&h, file.data(), sizeof h);
  return h;
}
inline std::string voice_in(const std::string& file) { return file.size() > kHeader ? file.substr(kHeader) : ""; }
// A header with a memo ("empty" when none), the rest zero.
inline vm_message_header blank_header(const std::string& memo = "empty") {
  vm_message_header h{};
  memcpy(h.preamble_memo, memo.data(), std::min(memo.size(), sizeof h.preamble_memo - 1));
  return h;
}

// A partition's directory: 21, 22, 31, 32, or 1 for the system greetings.
inline Path dir(int id) { return Path(vsf_nand_dir(id)); }
// Any name in a partition's directory.
inline Path file(int id, const std::string& name) {
  char p[VSF_PATH_MAX * 4];
  vsf_part_file(p, sizeof p, id, name.c_str());
  return Path(p);
}

inline Path path_of(VsfKind kind, int id, unsigned num, int index = 0) {
  char p[VSF_PATH_MAX];
  vsf_path(p, sizeof p, kind, id, num, static_cast<u8>(index));
  return Path(p);
}
inline Path usr(int id, unsigned n) { return path_of(VSF_USR, id, n); }
inline Path pre(int id, unsigned n) { return path_of(VSF_PRE, id, n); }
// User greeting `index` (0 or 1 the first, 2-4) of station n.
inline Path ug(int id, unsigned n, int index = 0) { return path_of(VSF_UG, id, n, index); }
inline Path cdn(int id, unsigned n) { return path_of(VSF_CDN, id, n); }
// The file name alone ("5.usr", "37.ug2", "2_12.sys").
inline Path name(VsfKind kind, unsigned n, int index = 0) {
  char p[VSF_PATH_MAX];
  vsf_base_name(p, sizeof p, kind, n, static_cast<u8>(index));
  return Path(p);
}

// System greeting n of a set; the greeting partition; a file of a set by name.
inline Path sys(int set, unsigned n) { return path_of(VSF_SYS, NAND_SYS, n, set); }
inline Path sg_dir() { return Path(VSF_SG_DIR); }
inline Path sys_file(int set, const std::string& name) {
  char p[VSF_PATH_MAX * 4];
  vsf_sg_set_file(p, sizeof p, set, name.c_str());
  return Path(p);
}

// Prompt n of a slot; a file of a slot; a slot; all slots; a factory slot.
inline Path ppt(int slot, unsigned n) { return path_of(VSF_PPT, NAND_NONE, n, slot); }
inline Path ppt_file(int slot, const std::string& name) {
  char p[VSF_PATH_MAX * 4];
  vsf_ppt_file(p, sizeof p, slot, name.c_str());
  return Path(p);
}
inline Path ppt_slot(int slot) {
  char p[VSF_PATH_MAX];
  vsf_ppt_slot_dir(p, sizeof p, slot);
  return Path(p);
}
inline Path ppt_root() { return Path(VSF_PPT_DIR); }
inline Path factory(int slot) {
  char p[VSF_PATH_MAX];
  vsf_ppt_factory_dir(p, sizeof p, slot);
  return Path(p);
}

// Where the first boards kept messages: 0 the prompt root, 1 their user partition.
inline Path old_dir(int d) { return Path(vsf_old_dir(d)); }
inline Path old(int d, const std::string& name) { return Path(old_dir(d) + "/" + name); }

// Lines of the host's free-space file ("host/diskfree") for partitions (1: the greeting
// partition and the prompt slots beside it), in KB.
struct Space {
  int id;
  long long free_kb, total_kb;
};
inline std::string diskfree(std::initializer_list<Space> parts) {
  std::string out;
  for (const Space& s : parts) {
    const std::string d = s.id == NAND_SYS ? sg_dir() : dir(s.id);
    char line[128];
    snprintf(line, sizeof line, " %lld %lld\n", s.free_kb, s.total_kb);
    out += d + line;
    if (s.id == NAND_SYS) out += std::string(ppt_root()) + line;
  }
  return out;
}
// Every user partition with room, the first (nand21) the roomiest. On the host the
// partitions are folders of one file system, so the board's choice of the partition with
// most room for a new file would follow whatever else writes or deletes on the machine
// between its measurements; tests that look for a new file on nand21 fix the sizes.
inline std::string nand21_first() {
  return diskfree({{21, 4000000, 8000000}, {22, 3000000, 8000000}, {31, 3000000, 8000000}, {32, 3000000, 8000000}});
}
// The same line for any directory.
inline std::string diskfree_line(const std::string& dir_path, long long free_kb, long long total_kb) {
  char line[64];
  snprintf(line, sizeof line, " %lld %lld\n", free_kb, total_kb);
  return dir_path + line;
}

}  // namespace stored
