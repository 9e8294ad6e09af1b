// Link messages from the main control module into the reader and the dispatcher: the
// call-id mapping, the length cut, every handler's element reads, and what they write,
// post and switch. A handler that reboots ends only the thread that runs the message; a
// thread that a message starts is waited for before the next input; the clock only moves
// when something sleeps, and syncs cost nothing.
//
// Input: byte 0 options (bit 0 system type 9 instead of 7, bit 1 a download runs, bit 2
// the board is registered, bit 3 DHCP mode, bit 4 the call ids of the channels are
// assigned), then the link message as it came (at most 998 bytes).
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "delivery/delivery.h"
#include "dsp/channel/dspchan.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/ptMsgQ.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "tests/fuzz/fuzz_root.h"
#include "transfer/upgrade.h"
#include "voicemail/vsf.h"

namespace {

uint64_t g_now = 1700000000ull * 1000000;
uint64_t fuzz_now() { return __atomic_load_n(&g_now, __ATOMIC_RELAXED); }
void fuzz_sleep(uint64_t us) { __atomic_fetch_add(&g_now, us, __ATOMIC_RELAXED); }
const host_clock_ops kClock{fuzz_now, fuzz_sleep};
int no_fsync(int) { return 0; }
const host_io_ops kIo{nullptr, nullptr, no_fsync};

[[noreturn]] void end_thread(const char*) { pthread_exit(nullptr); }

int g_tx = -1;
MsgQMsg g_rec;

void start_once() {
  static const bool started = [] {
    fuzz_root_start();
    host_set_clock(&kClock);
    host_set_io(&kIo);
    host_set_reboot_hook(end_thread);
    devBootEnv = host_dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
    const u8 mac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
    memcpy(g_o2ndMacAddress, mac, sizeof mac);
    g_dw2ndLocalIpAddr = htonl(0x0A010103);
    g_local_ip = htonl(0xC0A80164);
    g_netmask = htonl(0xFFFFFF00);
    ptMsgQInitialize();
    if (vexil_msgq_open() != 0) abort();
    g_tx = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV_NB, 0);
    return true;
  }();
  (void)started;
}

void* run(void*) {
  process_vexil_msg(&g_rec);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_once();
  if (size < 1 || size > 1 + 998) return 0;
  const uint8_t opt = data[0];
  g_oSystem = (opt & 1) ? 9 : 7;
  g_bDownloading = (opt & 2) ? 1 : 0;
  g_bset_callid = g_bset_cadence = (opt & 4) ? 1 : 0;
  g_bdhcp_mode = (opt & 8) ? 1 : 0;
  for (int ch = 0; ch < 8; ++ch) {
    mm_fcdTX_reset(ch);
    if (vsf_chan[ch].fd >= 0) VmFileClose(vsf_chan[ch].fd);  // a play's file, opened by the last input
    init_channel(ch);
    g_call_id[ch] = (opt & 16) ? callid_from_bytes(0x4B, 0, 1, static_cast<u8>(ch)) : CALLID_UNSET;
  }
  for (FTPCliSock& s : gsFTPCliSock) s.cState = FTPCLI_C_IDLE;

  memset(&g_rec, 0, sizeof g_rec);
  const int total = ptMsgQWriteParamType3(&g_rec, 2, nullptr, 0, data + 1, size - 1);
  if (total <= 0) return 0;
  ptMsgQWriteHeaderAll(&g_rec, PROT_RX, PT_MSG_MPPP_CMD, static_cast<u16>(total - MSGQ_HDR_LEN));
  // In a thread of its own, so that a reboot ends only the message.
  const int threads_before = host_threads_live();
  pthread_t t;
  if (pthread_create(&t, nullptr, run, nullptr) != 0) return 0;
  pthread_join(t, nullptr);
  // A thread the message started (the image download of 0x08) ends within the input: one
  // still running when the next input starts, or when the run ends and the leaks are
  // counted, would hold what it has open, and the count would mean nothing.
  // Bounded below the fuzzer's time-out for one input (10 s).
  for (int i = 0; i < 8000 && host_threads_live() > threads_before; ++i) usleep(1000);

  MsgQMsg out;
  while (ptMsgQReceive(g_tx, &out, sizeof out) > 0) {
  }
  return 0;
}
