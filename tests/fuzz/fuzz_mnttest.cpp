// The console's test and settings commands over any command line, on a scratch root with
// the reboot hook installed: whatever the words, a handler above the console gets only a
// channel 0-7 (or "the playing one"), a message number within the system's range and a
// body whose length byte matches; "reset" and an answered "treset" end only the thread
// that ran them. The subsystems above the console are replaced by checks, so the input
// never reaches the DSP or writes large files.
//
// Input: byte 0 options (bit 0 the Dru system's message range; bits 1-7 the key that
// answers "treset", shifted down), then the command line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

#include "console/lineif.h"
#include "console/maint.h"
#include "console/mnttest.h"
#include "console/pararg.h"
#include "host/host_sys.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

uint64_t g_now = 1700000000ull * 1000000;
uint64_t fuzz_now() { return __atomic_load_n(&g_now, __ATOMIC_RELAXED); }
void fuzz_sleep(uint64_t us) { __atomic_fetch_add(&g_now, us, __ATOMIC_RELAXED); }
const host_clock_ops kClock{fuzz_now, fuzz_sleep};
int no_fsync(int) { return 0; }
const host_io_ops kIo{nullptr, nullptr, no_fsync};

[[noreturn]] void end_thread(const char*) { pthread_exit(nullptr); }

std::atomic<u16> g_max{2000};
std::atomic<u32> g_flag{0};
std::atomic<u16> g_base{10000};
std::atomic<u8> g_disp{0};

void check_ch(int ch) {
  if ((ch < 0 || ch > 7) && ch != 0x55) abort();
}
// A body: its length byte within the 8 bytes a test builds, a user message number in range.
int check_body(int ch, const u8* b) {
  check_ch(ch);
  if (b[1] != 0 || b[2] > 5) abort();
  if ((b[0] >= 0xA1 && b[0] <= 0xA5) && b[3] == 1) {
    const int n = b[4] << 8 | b[5];
    if (b[0] != 0xA2 && b[0] != 0xA4 && (n < 1 || n > g_max)) abort();
  }
  return 0;
}
int attr(int ch, const u8* b, u16 len) {
  if (len != 7 || b[0] != 0x61) abort();
  return check_body(ch, b);
}
int net(u32, u32, u32) { return 0; }
void voice(int ch) { check_ch(ch); }
u16 num(int ch) {
  check_ch(ch);
  return 0;
}
void wfile(int dir, int n, int kb) {
  if (dir < 0 || dir > 255 || n < 1 || kb < 1) abort();
}
int smtp(int n, int, int, int, const char* pw) {
  if (n < 1 || n > g_max || pw == nullptr) abort();
  return 0;
}
void web(u16) {}

constexpr MntTestHooks kChecks{
    .FXS_Cmd_Ptt_Attrubute_process = attr,
    .g_MaxUsrMsg = g_max,
    .SetLocalNetwork = net,
    .ko_connect_voice = voice,
    .ko_disconnect_voice = voice,
    .play_start = check_body,
    .play_stop = check_body,
    .record_start = check_body,
    .record_stop = check_body,
    .delete_msg = check_body,
    .vsf_dvu_play_pause = check_body,
    .vsf_dvu_play_msg_rew = check_body,
    .vsf_dvu_play_msg_fwd = check_body,
    .test_flag_play = g_flag,
    .chan_msg_num = num,
    .test_write_file = wfile,
    .process_ppt_msg = check_body,
    .vsf_smtp_test = smtp,
    .WriteWebServerPortNo = web,
    .time_base_usec = g_base,
    .time_base_disp = g_disp,
};

constexpr const char* kWords[] = {"pause", "rew",  "fwd",   "play", "pstop", "record", "rquen",
                                  "del",   "lock", "wfile", "tlst", "web",   "ledf",   "tb",
                                  "ns",    "reset", "log",  "treset"};

ParArgs g_args;

void* run(void*) {
  mnt_FindCommand(g_args.argv[0])->handler(&g_args);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzz_root_start();
    host_set_clock(&kClock);
    host_set_io(&kIo);
    host_set_reboot_hook(end_thread);
    mnttest_set_hooks(&kChecks);
    LI_PrnInitialize();
    LI_InpInitialize();
    LI_OpenPrint(0, 0, 16384, 0);
    LI_OpenInput(0, 0, 1024, 1);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  g_max = (data[0] & 1) ? 32768 : 2000;
  const size_t n = size - 1 < PAR_LINE_SIZE ? size - 1 : PAR_LINE_SIZE;
  memcpy(g_args.line, data + 1, n);
  g_args.line[n] = '\0';
  if (par_parse(&g_args) < 1) return 0;
  bool ours = false;
  for (const char* w : kWords) ours = ours || strcmp(g_args.argv[0], w) == 0;
  if (!ours) return 0;

  // The answer to "treset", waiting on input channel 0.
  LI_ResetInput(0);
  struct {
    long mtype;
    char c;
  } key;
  memcpy(&key.mtype, g_InpDrv[0].buffer, sizeof key.mtype);
  key.c = static_cast<char>(data[0] >> 1);
  host_msgsnd(g_InpDrv[0].queue_id, &key, 1, 0);

  // In a thread of its own, so that a restart ends only the command.
  pthread_t t;
  if (pthread_create(&t, nullptr, run, nullptr) != 0) return 0;
  pthread_join(t, nullptr);

  char out[LI_MAX_TEXT + 1];
  while (LI_GetStringPrn(0, out, sizeof out) > 0) {
  }
  return 0;
}
