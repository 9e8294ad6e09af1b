// The board's DSP glue against the emulator on a fresh root in /tmp: how long the start-up
// takes, the round trip of one pass-through command (Set_PassThru_Cmd to its return) over
// N commands, and the pace of a play answered at real time over S seconds.
//
//   dsp_bench [N commands, default 1000] [S seconds of play, default 30]
//
// Prints the start-up in ms, the round trip's median and 99th percentile in ms, and the
// play's bytes per second (the target is 8000).
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/mainapp.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "tools/dspemu/dspemu.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

u16 g_cnt;
int no_thread(int) { return 0; }
u16& frame_cnt(int) { return g_cnt; }
i32 play_fd(int) { return 1; }
constexpr DspPlayHooks kPlay{no_thread, no_thread, no_thread, no_thread, no_thread, no_thread,
                             no_thread, no_thread, frame_cnt, play_fd};

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 1000;
  const int secs = argc > 2 ? atoi(argv[2]) : 30;
  if (n <= 0 || secs <= 0) {
    fprintf(stderr, "usage: dsp_bench [N commands] [S seconds]\n");
    return 2;
  }
  char tmpl[] = "/tmp/dsp-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr || host_start(tmpl, HOST_BOARD) != 0) return 1;
  nolb_register_hooks();
  dspemu::Emu emu;
  dspemu::Options o;
  o.root = tmpl;
  o.max_records = 100;
  if (emu.start(o) != 0) return 1;
  g_local_ip = htonl(0xC0A80164);

  auto t = Clock::now();
  Dapi_Init_Dev();
  printf("Dapi_Init_Dev: %.1f ms\n", ms_since(t));

  if (Dapi_Create_Channel(0) != 0) return 1;
  std::vector<double> rt;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    t = Clock::now();
    if (Set_PassThru_Cmd(0, 6) != 0) ++failed;
    rt.push_back(ms_since(t));
  }
  if (failed != 0) printf("%d of %d pass-through commands failed\n", failed, n);
  std::sort(rt.begin(), rt.end());
  printf("pass-through round trip over %d: median %.3f ms, p99 %.3f ms (emulator took %llu frames)\n", n,
         rt[rt.size() / 2], rt[std::min(rt.size() - 1, rt.size() * 99 / 100)],
         static_cast<unsigned long long>(emu.stats().frames_in));

  // A play as a playback thread streams it: 160-byte frames, 3 ms after each answer.
  dsp_set_play_hooks(&kPlay);
  set_channel_playback(0);
  PassThruCmd& row = g_stSyncEofPassThruCmds[0];
  row.buf_len = row.cmd_len = 180;
  row.block[0] = 180;
  row.block[18] = 160;
  const size_t frames = static_cast<size_t>(secs) * 50;
  const auto start = Clock::now();
  for (size_t f = 0; f < frames; ++f) {
    memset(row.block + 20, static_cast<int>(f % 200), 160);
    Set_PassThru_CmdSynEof(0, 42);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const double s = ms_since(start) / 1000;
  printf("play: %zu bytes in %.3f s = %.1f bytes/s\n", frames * 160, s, static_cast<double>(frames * 160) / s);
  Dapi_Destroy_Channel(0);
  emu.stop();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
