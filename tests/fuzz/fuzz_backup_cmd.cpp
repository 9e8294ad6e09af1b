// Command 170 (push a station's messages to a voice-processing server) into its element
// reader and the slot picker: every element read stays within the body, a slot is taken
// only for a whole request (server, port, files), and the list stays within its bounds.
//
// Input: byte 0 options (bit 0 board type 1, bit 1 slot 0 already busy), then the body
// (at most 1021 bytes). The root holds messages of stations 201 and 202.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"

#include "delivery/spbackup.h"
#include "platform/board.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/support/stored.h"
#include "voicemail/vmheader.h"

namespace {

void seed_messages() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int n = 1; n <= 3; ++n) {
    vm_message_header h{};
    memcpy(h.callee_str, n == 3 ? "202" : "201", 3);
    memcpy(h.preamble_memo, "empty", 5);
    char path[32];
    snprintf(path, sizeof path, "%s", stored::usr(21, static_cast<unsigned>(n)).c_str());
    host_mkdir(stored::dir(21), 0777);
    host_safe_writer harness("the fuzz input, laid by the harness");
    const int fd = host_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, &h, sizeof h) != sizeof h) abort();
    close(fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  seed_messages();
  if (size < 1 || size > 1 + 1021) return 0;
  Initialize_SpBackup_FtpCli();
  g_oboard_type = data[0] & 1;
  if (data[0] & 2) {
    gsFTPCliSock[0].server_ip = 0xC0000228;
    gsFTPCliSock[0].cState = FTPCLI_C_CONTROL;
  }
  const size_t len = size - 1;
  std::vector<uint8_t> cmd(3 + len);
  cmd[0] = 0xAA;
  cmd[1] = static_cast<uint8_t>(len >> 8);
  cmd[2] = static_cast<uint8_t>(len);
  memcpy(cmd.data() + 3, data + 1, len);
  sorn_send_msg_to_vp(0, cmd.data());
  for (int i = 0; i < SP_FTP_SESSIONS; ++i) {
    const FTPCliSock& s = gsFTPCliSock[i];
    if (s.cState.load() != FTPCLI_C_CONNECT) continue;
    if (s.file_cnt == 0 || s.file_cnt > SP_FILE_LIST_MAX || s.server_ip == 0 || s.port == 0) abort();
    if (i == 0 && (data[0] & 2)) abort();  // a busy slot is never taken over
    for (u32 k = 0; k < s.file_cnt; ++k)
      if (strnlen(s.file_list[k], SP_FILE_NAME) == SP_FILE_NAME) abort();
  }
  Initialize_SpBackup_FtpCli();
  return 0;
}
