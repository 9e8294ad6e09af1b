// Benchmark of the voice road under full load: the running board with the DSP emulator
// (this process, at real-time pace) and the main control module's simulator (this process
// too, as a Ko system on a mu-law nation), on all 8 channels at once.
//
//   voice_bench BIN [SECONDS]      (--help: the usage)
//
// Starts the board BIN on a fresh root ./voice-bench-root (removed at the end; a board of
// its own, not one already running) and runs three phases of SECONDS each (default 60):
//   1. all 8 channels record a message;
//   2. all 8 channels play back what they recorded;
//   3. channels 0-3 record again while channels 4-7 play.
// For each phase it prints:
//   - underruns: silence frames the board sent for lack of data between the first and last
//     voice frame of a play (and frames of the file that did not come as stored);
//   - record indications not written: packets missing between the first and last packet
//     a stored message holds (the emulator's pattern counts them), and packets that are
//     not the pattern;
//   - the board's CPU time as a share of one core over the phase, and its resident memory
//     (largest seen, and the peak the kernel reports);
//   - the board's wake-ups per second, in all and by thread (context switches);
//   - beside it, over the same window, the CPU share and wake-ups of a reference process
//     that only sleeps 10 ms in a loop: the machine's price of 100 wake-ups a second at the
//     time, so that a reader can judge the noise in the board's figures.
// Targets: no underrun, no record indication lost, CPU under 5%, resident memory under 16 MB.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "tools/bench/proc_stat.h"
#include "tools/dspemu/dspemu.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebo_voice.h"
#include "tools/kebosim/kebosim.h"

namespace {

constexpr int kChannels = 8;
constexpr size_t kFrame = 160;
constexpr size_t kHeader = 132;
constexpr uint8_t kMuSilence = 0xFF;
constexpr uint8_t kConnect = 0x42, kRecord = 0xA1, kRecordStop = 0xA2, kPlay = 0xA3;
constexpr uint8_t kRecordEnd = 0xA2, kPlayEnd = 0xA4;

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), 0 when missing.
long status_kb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return strtol(line.c_str() + n + 1, nullptr, 10);
  return 0;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Board {
  std::string root;
  pid_t pid = -1;
  kebosim::Sim* sim = nullptr;
  std::array<uint32_t, kChannels> callids{};

  void send(int ch, uint8_t code, std::vector<uint8_t> body) { sim->send_command(code, body, callids[ch]); }
  // Waits until each channel listed reported `code` after message index `from`.
  bool wait_all(const std::vector<int>& chs, uint8_t code, size_t from, unsigned ms) const {
    return kebosim::Sim::wait(
        [&] {
          for (int ch : chs) {
            bool seen = false;
            for (const auto& e : kebosim::voice_events(*sim, callids[ch], from)) seen = seen || e.code == code;
            if (!seen) return false;
          }
          return true;
        },
        ms);
  }
};

std::vector<uint8_t> msg_body(uint16_t num) { return {1, static_cast<uint8_t>(num >> 8), static_cast<uint8_t>(num), 0}; }

// What a stored message holds of the recorded stream: packets present, missing between the
// first and last, and not the pattern.
struct Written {
  uint64_t packets = 0, missing = 0, foreign = 0;
};

Written check_file(const std::string& path) {
  Written w;
  const std::string f = slurp(path);
  if (f.size() <= kHeader) return w;
  int64_t last = -1;
  for (size_t at = kHeader; at + kFrame <= f.size(); at += kFrame) {
    const int64_t seq = dspemu::record_pattern_seq({reinterpret_cast<const uint8_t*>(f.data() + at), kFrame});
    if (seq < 0) {
      ++w.foreign;
      continue;
    }
    ++w.packets;
    if (last >= 0 && seq > last + 1) w.missing += static_cast<uint64_t>(seq - last - 1);
    last = seq;
  }
  return w;
}

// What a DSP channel played of a file's voice: voice frames, silence frames between the
// first and last voice frame (underruns), and frames of the file that did not come as
// they are stored (changed, missing or out of place).
struct Played {
  uint64_t voice = 0, underruns = 0, wrong = 0;
};

Played check_play(const std::vector<uint8_t>& payload, const std::string& voice) {
  Played p;
  uint64_t quiet = 0;  // silence frames since the last voice frame
  size_t at_file = 0;  // the file's frame expected next
  for (size_t at = 0; at + kFrame <= payload.size(); at += kFrame) {
    const uint8_t* f = payload.data() + at;
    if (std::all_of(f, f + kFrame, [](uint8_t b) { return b == kMuSilence; })) {
      ++quiet;
      continue;
    }
    if (p.voice > 0) p.underruns += quiet;
    quiet = 0;
    ++p.voice;
    if (at_file + kFrame > voice.size() || memcmp(f, voice.data() + at_file, kFrame) != 0) ++p.wrong;
    at_file += kFrame;
  }
  if (at_file < voice.size()) p.wrong += (voice.size() - at_file) / kFrame;  // never played
  return p;
}

struct Load {
  double cpu = 0;                      // % of one core
  long rss_kb = 0;                     // largest resident size seen
  double wakes = 0;                    // per second, all threads
  std::map<long, double> thread_wakes;  // per second, by thread id
  double ref_cpu = 0, ref_wakes = 0;   // the reference process's, same window
};

// Samples the board every 100 ms for `seconds` (real time), the reference load beside it.
Load measure(pid_t pid, int seconds, RefLoad& ref) {
  Load l;
  const auto s0 = thread_switches(pid);
  const double c0 = cpu_seconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  ref.mark();
  // A play's thread ends with its play, often inside the window: its last sample counts.
  std::map<long, long> s1 = s0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
    l.rss_kb = std::max(l.rss_kb, status_kb(pid, "VmRSS"));
    for (const auto& [tid, n] : thread_switches(pid)) s1[tid] = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto& [tid, n] : thread_switches(pid)) s1[tid] = n;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  l.cpu = 100.0 * (cpu_seconds(pid) - c0) / wall;
  ref.read(&l.ref_cpu, &l.ref_wakes);
  l.wakes = static_cast<double>(switches_between(s0, s1)) / wall;
  for (const auto& [tid, n] : s1) {
    const auto b = s0.find(tid);
    l.thread_wakes[tid] = static_cast<double>(n - (b == s0.end() ? 0 : b->second)) / wall;
  }
  return l;
}

constexpr const char* kUsage =
    "usage: voice_bench BIN [SECONDS]\n"
    "  Starts a board of its own (the program BIN) on a fresh root ./voice-bench-root, which\n"
    "  it removes at the end, with the DSP emulator at real-time pace and the main control\n"
    "  module's simulator, and runs three phases of SECONDS each (default 60): 8 channels\n"
    "  recording, 8 playing, then 4 recording and 4 playing. Per phase it prints the\n"
    "  underruns, the record indications not written, the board's CPU share of one core and\n"
    "  its resident memory. Build it in a release build for figures. It does not touch a\n"
    "  board that is already running.\n";

bool count_arg(const char* text, int& out) {
  const char* end = text + strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end && out > 0;
}

// One phase: `rec` channels record messages base + ch, `play` channels play messages
// 100 + ch, for `seconds`. Prints its line; false when the board did not answer.
bool phase(const char* name, Board& b, dspemu::Emu& dsp, RefLoad& ref, const std::vector<int>& rec,
           const std::vector<int>& play, uint16_t base, int seconds, bool* met) {
  dsp.clear_payload();
  const size_t from = b.sim->messages().size();
  for (int ch : rec) b.send(ch, kRecord, msg_body(static_cast<uint16_t>(base + ch)));
  for (int ch : play) b.send(ch, kPlay, msg_body(static_cast<uint16_t>(100 + ch)));
  const Load load = measure(b.pid, seconds, ref);
  for (int ch : rec) b.send(ch, kRecordStop, msg_body(static_cast<uint16_t>(base + ch)));
  // A play of a message recorded for as long as the phase ends within a refill slot or two.
  if (!b.wait_all(rec, kRecordEnd, from, 10000) || !b.wait_all(play, kPlayEnd, from, 10000)) {
    fprintf(stderr, "voice_bench: %s: the board did not end every record and play\n", name);
    return false;
  }
  Written w;
  for (int ch : rec) {
    const Written f = check_file(b.root + "/mnt/nand21/" + std::to_string(base + ch) + ".usr");
    w.packets += f.packets, w.missing += f.missing, w.foreign += f.foreign;
  }
  // Each board channel plays on the DSP channel of the same number (connected in order).
  Played p;
  for (int ch : play) {
    const std::string file = slurp(b.root + "/mnt/nand21/" + std::to_string(100 + ch) + ".usr");
    const Played c = check_play(dsp.payload(static_cast<uint16_t>(ch)), file.size() > kHeader ? file.substr(kHeader) : "");
    p.voice += c.voice, p.underruns += c.underruns, p.wrong += c.wrong;
  }
  printf("%s (%d s):\n", name, seconds);
  if (!rec.empty())
    printf("  recorded %llu packets on %zu channels; indications not written %llu, not the stream %llu\n",
           static_cast<unsigned long long>(w.packets), rec.size(), static_cast<unsigned long long>(w.missing),
           static_cast<unsigned long long>(w.foreign));
  if (!play.empty())
    printf("  played %llu voice frames on %zu channels; underruns %llu, frames not as stored %llu\n",
           static_cast<unsigned long long>(p.voice), play.size(), static_cast<unsigned long long>(p.underruns),
           static_cast<unsigned long long>(p.wrong));
  printf("  board CPU %.2f%% of one core, resident memory up to %.1f MB\n", load.cpu,
         static_cast<double>(load.rss_kb) / 1024);
  printf("  board wake-ups %.1f/s; by thread (1/s or more):", load.wakes);
  const auto names = thread_names(b.root, b.pid);
  for (const auto& [tid, rate] : load.thread_wakes) {
    if (rate < 1) continue;
    const auto n = names.find(tid);
    printf(" %s(%ld) %.0f,", n == names.end() ? "?" : n->second.c_str(), tid, rate);
  }
  printf("\n  reference process (sleeps 10 ms in a loop), same window: CPU %.2f%% of one core, %.1f wake-ups/s\n",
         load.ref_cpu, load.ref_wakes);
  fflush(stdout);
  *met = *met && w.missing == 0 && w.foreign == 0 && p.underruns == 0 && p.wrong == 0 && load.cpu < 5.0 &&
         load.rss_kb < 16 * 1024;
  // Every channel recorded and played something: a phase that moved no voice proves nothing.
  if ((!rec.empty() && w.packets < rec.size()) || (!play.empty() && dsp.played_channels().size() < play.size())) {
    fprintf(stderr, "voice_bench: %s: a channel moved no voice\n", name);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s", kUsage);
    return 0;
  }
  int seconds = 60;
  if (argc < 2 || argc > 3 || argv[1][0] == '-' || (argc > 2 && !count_arg(argv[2], seconds))) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const char* bin = argv[1];
  if (access(bin, X_OK) != 0) {
    fprintf(stderr, "voice_bench: cannot run %s: %s\n", bin, strerror(errno));
    return 2;
  }
  Board b;
  b.root = std::filesystem::absolute("voice-bench-root").string();
  std::filesystem::remove_all(b.root);
  std::filesystem::create_directories(b.root + "/host");
  // Room on every partition for the whole run.
  std::ofstream(b.root + "/host/diskfree") << "/mnt/nand1 900000 1000000\n/mnt/nand21 900000 1000000\n"
                                              "/mnt/nand22 900000 1000000\n/mnt/nand31 900000 1000000\n"
                                              "/mnt/nand32 900000 1000000\n";
  // The board's DSP, up before the board, answering played voice at real time.
  dspemu::Emu dsp;
  dspemu::Options eo;
  eo.root = b.root;
  eo.max_records = 100;
  if (dsp.start(eo) != 0) {
    fprintf(stderr, "voice_bench: no DSP emulator: %s\n", strerror(errno));
    return 1;
  }

  b.pid = fork();
  if (b.pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(bin, bin, "--root", b.root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && !std::filesystem::exists(b.root + "/dev/ttyS0"); ++i) usleep(10000);
  if (host_start(b.root.c_str(), HOST_PEER) != 0) return 1;

  kebosim::Sim sim;
  kebosim::Kebo kebo(sim, kebosim::ko_system());
  b.sim = &sim;
  int rc = 1;
  bool met = true;
  if (sim.start({}) == 0 &&
      kebosim::Sim::wait([&] { const auto bs = kebo.boards(); return !bs.empty() && bs[0].registered; }, 20000)) {
    b.callids = kebo.boards()[0].callids;
    for (int ch = 0; ch < kChannels; ++ch) b.send(ch, kConnect, {});
    const std::vector<uint16_t> want = {0, 1, 2, 3, 4, 5, 6, 7};
    if (!dspemu::Emu::wait([&] { return dsp.channels() == want; }, 10000)) {
      fprintf(stderr, "voice_bench: the board did not connect its 8 channels to DSP channels 0-7\n");
      met = false;
    }
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7}, low = {0, 1, 2, 3}, high = {4, 5, 6, 7};
    RefLoad ref;
    ref.start();
    if (phase("8 channels recording", b, dsp, ref, all, {}, 100, seconds, &met) &&
        phase("8 channels playing", b, dsp, ref, {}, all, 0, seconds, &met) &&
        phase("4 recording, 4 playing", b, dsp, ref, low, high, 200, seconds, &met)) {
      printf("board resident memory peak %.1f MB\n", static_cast<double>(status_kb(b.pid, "VmHWM")) / 1024);
      printf("targets (no underrun, every indication written, CPU < 5%%, memory < 16 MB): %s\n",
             met ? "met" : "NOT met");
      rc = 0;
    }
    ref.stop();
  } else {
    fprintf(stderr, "voice_bench: the board did not register\n");
  }
  sim.stop();
  kill(b.pid, SIGTERM);
  waitpid(b.pid, nullptr, 0);
  dsp.stop();
  std::filesystem::remove_all(b.root);
  return rc;
}
