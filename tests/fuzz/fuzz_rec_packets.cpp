// Voice indications of the DSP into the record hook of a recording channel: any
// connection id, function code, n and data length; the block buffer is never overrun and
// the file holds whole blocks only.
//
// Input: records of [connection id][function code, 2][n, 2][data length][data], the data
// cut to what is left. Channel 2 records into a file on the fuzz root; its last block is
// written when the input ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "dsp/channel/dspchan.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "tests/fuzz/fuzz_root.h"
#include "tests/support/stored.h"
#include "voicemail/vsf.h"

namespace {

constexpr int kCh = 2;
const stored::Path kPath = stored::usr(21, 7);

void write_text(const char* board_path, const char* text) {
  const int fd = VmFileOpen(board_path, O_RDWR | O_CREAT);
  if (fd < 0) abort();
  VmFileWrite(fd, static_cast<unsigned>(strlen(text)), text);
  VmFileClose(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_root_start();
  static const bool once = [] {
    g_oboard_type = 1;
    write_text("/host/diskfree", stored::diskfree({{21, 900000, 1000000}, {1, 900000, 1000000}}).c_str());
    return true;
  }();
  (void)once;
  if (size > 65536) return 0;
  init_channel(kCh);
  vsf_chan_info& c = vsf_chan[kCh];
  c.fd = VmFileOpen(kPath, O_RDWR | O_CREAT);
  if (c.fd < 0) abort();
  c.nand_id = NAND_21;
  c.state = VSF_CH_RECORD;
  c.rx_flag = 1;
  g_uiConId[kCh] = kCh;

  size_t at = 0;
  while (at + 6 <= size) {
    const i32 conn = static_cast<i8>(data[at]);
    const u8 len = data[at + 5];
    const size_t have = size - at - 6 < len ? size - at - 6 : len;
    std::vector<u8> block(20 + have);
    memcpy(&block[4], data + at + 1, 2);
    memcpy(&block[18], data + at + 3, 2);
    memcpy(block.data() + 20, data + at + 6, have);
    DtlMessage m{3, static_cast<u16>(block.size()), 0, 0, static_cast<u32>(block.size()), block.data()};
    mm_fcdRxHandle(conn, &m);
    if (c.buf_pos >= VSF_BLOCK_SIZE) abort();
    at += 6 + have;
  }
  const u32 pos = c.buf_pos;
  const off_t before = VmFileSeek(c.fd, 0, SEEK_END);
  if (before % VSF_BLOCK_SIZE != 0) abort();
  vsf_rec_end(kCh, true);
  g_uiConId[kCh] = -1;
  const int fd = VmFileOpen(kPath, O_RDONLY);
  const off_t after = VmFileSeek(fd, 0, SEEK_END);
  VmFileClose(fd);
  if (after != before + static_cast<off_t>(pos)) abort();
  VmFileRemove(kPath);
  return 0;
}
