// The prompt-set slot reader (version, codec and prompt-10 files of any content and
// length) and the message header reader with its two rewrites: no read past what is
// there, results within their contracts, and a rewrite changes only header bytes. An
// enciphered header (crypt flag set) reads back with its plain bytes as stored and is
// written back to the very bytes it was read from. A memo names a preamble only in the
// form "<user partition>/<n>.pre", and deleting the message touches no other file.
// Input: byte 0 and 1 give the lengths of the version and codec files (no codec file when
// bit 7 of byte 1 is set); the rest is prompt 10. The whole input is also a stored message file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "prompts/pptstore.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/support/stored.h"
#include "voicemail/vmheader.h"
#include "voicemail/vsf.h"

namespace {

std::string get_file(const char* path) {
  std::string s;
  int fd = host_open(path, O_RDONLY);
  if (fd < 0) return s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

void slot_reader(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t nver = data[0] % 24, ncodec = data[1] % 24;
  const bool codec = (data[1] & 0x80) == 0;
  data += 2;
  size -= 2;
  const size_t v = nver < size ? nver : size;
  const size_t c = ncodec < size - v ? ncodec : size - v;
  host_mkdir(stored::ppt_slot(1), 0775);
  fuzz_put_file(stored::ppt_file(1, "prompt.ver"), data, v);
  if (codec) fuzz_put_file(stored::ppt_file(1, "codec.info"), data + v, c);
  else host_unlink(stored::ppt_file(1, "codec.info"));
  fuzz_put_file(stored::ppt(1, 10), data + v + c, size - v - c);

  check_ppt_versions();
  if (g_str_ppt1[10] != '\0' || g_str_ppt1[5] != '-') abort();
  const u8 law = g_ppt_pcm_type[0];
  if (law != 0 && law != 1 && law != 128 && law != 129) abort();
  const u8 id = get_nation_id(1);
  if (id != 255 && (id < 1 || id > 90)) abort();
  char name[15];
  memset(name, 'x', sizeof name);
  get_language_type(0, name);
  if (memchr(name, '\0', sizeof name) == nullptr) abort();
  char web[12];
  get_ppt_version_web(0, web);
  if (memchr(web, '\0', sizeof web) == nullptr) abort();
}

void header(const uint8_t* data, size_t size) {
  const char* path = stored::usr(21, 1);
  fuzz_put_file(path, data, size);
  const int fd = host_open(path, O_RDWR);
  if (fd < 0) abort();
  vm_message_header h;
  const int got = file_read_vm_header(0, fd, &h);
  close(fd);
  const bool whole = got == static_cast<int>(VM_HEADER_SIZE);
  if (got > static_cast<int>(VM_HEADER_SIZE)) abort();
  if (whole && data[stored::kCryptAt] == 0 && memcmp(&h, data, VM_HEADER_SIZE) != 0) abort();
  if (whole && data[stored::kCryptAt] != 0) {
    const u8* plain = reinterpret_cast<const u8*>(&h);
    constexpr size_t kPlainLen = stored::kDateAt - stored::kCryptAt, kTailLen = VM_HEADER_SIZE - stored::kTimeAt;
    if (memcmp(plain + stored::kCryptAt, data + stored::kCryptAt, kPlainLen) != 0 ||
        memcmp(plain + stored::kTimeAt, data + stored::kTimeAt, kTailLen) != 0)
      abort();
    const char* copy = stored::usr(21, 2);
    fuzz_put_file(copy, nullptr, 0);
    host_safe_writer harness("a header written where it stands, into the harness's own file");
    const int cfd = host_open(copy, O_RDWR);
    if (cfd < 0 || file_write_vm_header(0, cfd, &h) != static_cast<int>(VM_HEADER_SIZE)) abort();
    close(cfd);
    if (get_file(copy) != std::string(reinterpret_cast<const char*>(data), VM_HEADER_SIZE)) abort();
  }

  init_channel(0);
  vsf_chan[0].num = vsf_chan[0].chg_num = 1;
  memset(vsf_chan[0].preamble_memo, 'm', sizeof vsf_chan[0].preamble_memo);  // no NUL
  write_pream_file_name(0);
  write_changed_msg_info(0);
  const std::string after = get_file(path);
  const std::string before(reinterpret_cast<const char*>(data), size);
  if (after.size() != size) abort();
  if (size < VM_HEADER_SIZE ? after != before : after.compare(VM_HEADER_SIZE, std::string::npos, before, VM_HEADER_SIZE) != 0)
    abort();
  if (whole) {  // the memo stays a text
    const int afd = host_open(path, O_RDONLY);
    if (afd < 0 || file_read_vm_header(0, afd, &h) != static_cast<int>(VM_HEADER_SIZE)) abort();
    close(afd);
    if (h.preamble_memo[39] != '\0') abort();
  }
}

bool exists(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Only a memo of the form "<user partition>/<digits>.pre", terminated within its 40 bytes,
// names a preamble; a station delete of the stored message touches nothing else.
void memo_rule(const uint8_t* data, size_t size) {
  if (size >= VM_HEADER_SIZE) {
    vm_message_header h;
    memcpy(&h, data, sizeof h);
    char pre[64];
    if (vm_preamble_path(h, pre, sizeof pre)) {
      // "<user partition>/<digits>.pre", within the memo.
      const std::string p(pre);
      bool named = false;
      for (int id : VSF_USER_IDS) {
        const std::string d = stored::dir(id) + "/";
        if (p.compare(0, d.size(), d) != 0) continue;
        named = p.size() < sizeof h.preamble_memo && p.size() > d.size() + 4 && p.compare(p.size() - 4, 4, ".pre") == 0 &&
                p.find_first_not_of("0123456789", d.size()) == p.size() - 4;
      }
      if (!named) abort();
    }
  }
  static const char* const kKeep[] = {"/etc/keep.pre", stored::file(21, "keep.pre"), stored::file(22, "keep.usr"),
                                      "/home/keep"};
  for (const char* k : kKeep) fuzz_put_file(k, reinterpret_cast<const uint8_t*>("keep"), 4);
  fuzz_put_file(stored::usr(21, 1), data, size);
  const u16 max = g_MaxUsrMsg;
  g_MaxUsrMsg = 1;
  callee_delete_msg(0, 65534);  // every station
  g_MaxUsrMsg = max;
  for (const char* k : kKeep)
    if (!exists(k)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  if (g_fdIpFilter < 0) {  // the cipher of enciphered headers, and the message key
    g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
    get_vm_enc_key();
  }
  g_oboard_type = 1;
  slot_reader(data, size);
  header(data, size);
  memo_rule(data, size);
  return 0;
}
