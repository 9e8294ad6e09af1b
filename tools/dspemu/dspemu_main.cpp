// dspemu: the DSP emulator, run by hand beside a board.
//
//   dspemu [--root DIR] [--brief] [--quiet] [--stay] [--record-wav FILE] [--save-wav DIR]
//
// Binds the DSP's end of the board root's DSP transport, answers the board's commands,
// prints every slot in and out (or, with --brief, one line per frame) and writes the same
// transcript to <root>/run/dspemu.log. Takes commands on standard input. Runs until
// "quit", end of input (unless --stay), or Ctrl-C.
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/dspemu/dspemu.h"

namespace {

// Puts a command line and a prompt-like input loop around one Emu. The program turns its arguments
// into Options, starts the emulator, then hands each input line to run_command until that returns
// false or the input ends. Traffic reaches the screen by another path: the callbacks set in the
// options print frames and notes as the emulator reports them. This text answers --help and wrong
// options as well as input commands that match nothing.
constexpr const char* kUsage =
    "usage: dspemu [--root DIR] [--brief] [--quiet] [--stay] [--record-wav FILE] [--save-wav DIR]\n"
    "  --root DIR: the board root (default $NOLB_ROOT, else ./board)\n"
    "  --brief: one line per frame instead of every slot; --quiet: print nothing;\n"
    "  --stay: keep running at the end of input\n"
    "  --record-wav FILE: recorded voice from FILE (8 kHz mono, G.711 or 16-bit linear, looped)\n"
    "                 instead of the known pattern\n"
    "  --save-wav DIR: each play of a channel written to DIR as ch<N>-<K>.wav (8 kHz G.711)\n"
    "commands on standard input:\n"
    "  slots [N]    the last N slots (default 20)\n"
    "  regs         the device registrations\n"
    "  stats        counters\n"
    "  fault KIND [fc HEX] [ch N] [n COUNT]\n"
    "               the next COUNT commands (default 1, 0: until cleared) of that function\n"
    "               code and/or DSP channel get: silence (no answer), status S (that status),\n"
    "               late D (the answer D seconds later), short (length 6, no status),\n"
    "               w5 V (parameter 2 of the answer is V; a create gives out no channel)\n"
    "  faults       the faults switched on; clear: switches them off\n"
    "  answer CH IDX FC [S]  an answer nobody asked for (FC hex, index IDX, status S)\n"
    "  ind CH CLS FC [P...]  an indication (CLS, FC and the parameters P hex, from parameter 0)\n"
    "  chans        the DSP channels created and not destroyed\n"
    "  memfull [CH] the memory-full alarm; link 0|1: the link-status indication\n"
    "  pace RATE    answer voice data at RATE bytes a second (8000 real time), 0 at once\n"
    "  payload CH   bytes of voice collected from DSP channel CH\n"
    "  help\n"
    "  quit\n";

// The limit counts frames, while "slots N" counts slots, so a kept frame with 3 slots gives 3
// lines there.
constexpr size_t kKeep = 1000;  // frames kept for "slots"

// In full mode a frame is shown only through its slots, so one without slots prints nothing; brief
// mode still gives it a line. There a slot of class 2, type 3 and function code 0x9402 appears as
// 02/3/9402.
void print_frame(const dspemu::Record& r, bool brief) {
  if (!brief) {
    for (const dspemu::Slot& s : r.frame.slots) printf("%s\n", dspemu::slot_line(r.t, r.dir, r.frame.addr, s).c_str());
  } else {
    printf("%12.6f %s ch %04x mt %u %s %zu slot%s:", r.t, r.dir == dspemu::Dir::in ? "<" : ">",
           r.frame.addr.channel, r.frame.addr.type, dspemu::mac_text(r.frame.addr.dsp).c_str(),
           r.frame.slots.size(), r.frame.slots.size() == 1 ? "" : "s");
    for (const dspemu::Slot& s : r.frame.slots) printf(" %02x/%u/%04x", s.cls, s.type, s.fcode);
    printf("\n");
  }
  // Flushed after each frame so that a reader on a pipe or file, where stdout is block buffered,
  // sees it at once.
  fflush(stdout);
}

void print_stats(const dspemu::Stats& s) {
  // The casts make each argument match %llu whatever integer type the counters have.
  printf("in: frames %llu slots %llu | out: frames %llu slots %llu lost %llu | other MAC %llu | bad %llu | "
         "registrations %llu bad %llu\n",
         static_cast<unsigned long long>(s.frames_in), static_cast<unsigned long long>(s.slots_in),
         static_cast<unsigned long long>(s.frames_out), static_cast<unsigned long long>(s.slots_out),
         static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(s.not_ours),
         static_cast<unsigned long long>(s.bad), static_cast<unsigned long long>(s.registrations),
         static_cast<unsigned long long>(s.bad_registrations));
}

// True only when the whole text is one number that fits T: "12x" fails because parsing stops at
// the x, and 70000 fails for a uint16_t. An empty text fails too, which callers rely on to catch
// missing words. Hex is taken without a 0x prefix. After false, *out may still have changed ("12x"
// leaves 12), so it must not be used.
template <typename T>
bool number(const std::string& text, T* out, int base = 10) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// "fault KIND [ARG] [fc HEX] [ch N] [n COUNT]"; false for a malformed line.
bool parse_fault(std::istringstream& in, const std::string& kind, dspemu::Fault* f) {
  // The kind's own argument is read first, since the words after it are taken as key and value
  // pairs. A false return can leave *f half filled; the caller then drops it.
  std::string a;
  if (kind == "silence") {
    f->kind = dspemu::FaultKind::silence;
  } else if (kind == "short") {
    f->kind = dspemu::FaultKind::short_answer;
  } else if (kind == "status") {
    f->kind = dspemu::FaultKind::status;
    if (!(in >> a) || !number(a, &f->status)) return false;
  } else if (kind == "w5") {
    f->kind = dspemu::FaultKind::w5;
    if (!(in >> a) || !number(a, &f->w5)) return false;
  } else if (kind == "late") {
    f->kind = dspemu::FaultKind::late;
    if (!(in >> a)) return false;
    char* end = nullptr;
    f->delay = strtod(a.c_str(), &end);
    // The end pointer rejects text with no number and text with something after it, such as
    // "1.5s". Delays of 0 or 3601 are refused as well.
    if (end == a.c_str() || *end != '\0' || f->delay <= 0 || f->delay > 3600) return false;
  } else {
    return false;
  }
  std::string key, val;
  while (in >> key) {
    // A key at the end of the line without its value makes the whole line malformed.
    if (!(in >> val)) return false;
    uint16_t v16;
    // A known key with a bad value fails its own test, matches no later key and so reaches the
    // same false as an unknown key. If a key is repeated, the last value stands.
    if (key == "fc" && number(val, &v16, 16)) f->match.fcode = v16;
    else if (key == "ch" && number(val, &v16)) f->match.channel = v16;
    else if (key == "n" && number(val, &f->count)) continue;
    else return false;
  }
  return true;
}

// One line of standard input; false for "quit".
bool run_command(dspemu::Emu& emu, const std::string& line) {
  std::istringstream in(line);
  std::string word, arg;
  // A blank line is no command and must not end the input loop.
  if (!(in >> word)) return true;
  // "fault", "answer" and "ind" take several words and read them themselves, so they return before
  // the single argument is read for the commands further down.
  if (word == "fault") {
    dspemu::Fault f;
    if (!(in >> arg) || !parse_fault(in, arg, &f)) {
      printf("bad arguments: %s\n", line.c_str());
    } else {
      emu.add_fault(f);
      printf("fault: %s\n", dspemu::fault_text(f).c_str());
    }
    fflush(stdout);
    return true;
  }
  if (word == "answer") {
    // The status is optional: when the line ends early, the failed read leaves st at "0". The
    // other words then stay empty, and number refuses them.
    std::string ch, idx, fc, st = "0";
    uint16_t c, code, status;
    uint8_t i;
    in >> ch >> idx >> fc >> st;
    // Nothing is sent unless all four numbers parse. Only the function code is hex; the channel is
    // decimal, so 65535 is the value that selects 6 instead of 2 in the call.
    if (!number(ch, &c) || !number(idx, &i) || !number(fc, &code, 16) || !number(st, &status))
      printf("bad arguments: %s\n", line.c_str());
    else if (emu.send_answer(c, i, c == 0xFFFF ? 6 : 2, code, status) != 0)
      printf("not sent: %s\n", strerror(errno));
    fflush(stdout);
    return true;
  }
  if (word == "ind") {
    std::string ch, cls, fc, p;
    uint16_t c, code, v;
    uint8_t k;
    std::vector<uint16_t> params;
    // The channel is decimal and the rest hex: "ind 5 2 9402 0 1f" sends channel 5, class 2,
    // function code 0x9402 and the parameters 0 and 0x1f.
    bool ok = static_cast<bool>(in >> ch >> cls >> fc) && number(ch, &c) && number(cls, &k, 16) && number(fc, &code, 16);
    // Testing ok first ends the loop at the first bad word, and the test below then keeps the
    // indication from being sent.
    while (ok && in >> p) {
      ok = number(p, &v, 16);
      params.push_back(v);
    }
    if (!ok) printf("bad arguments: %s\n", line.c_str());
    else if (emu.send_indication(c, k, code, params) != 0) printf("not sent: %s\n", strerror(errno));
    fflush(stdout);
    return true;
  }
  in >> arg;
  // From here arg is the one optional word, empty if absent. Some commands have a default for
  // that; "pace" and "payload" refuse it.
  if (word == "quit") return false;
  if (word == "slots") {
    size_t n = 20;
    if (!arg.empty() && !number(arg, &n)) {
      printf("bad arguments: %s\n", line.c_str());
      return true;
    }
    // Frames are first flattened into one line per slot, because N counts slots and may begin in
    // the middle of a frame.
    std::vector<std::string> lines;
    for (const dspemu::Record& r : emu.records())
      for (const dspemu::Slot& s : r.frame.slots) lines.push_back(dspemu::slot_line(r.t, r.dir, r.frame.addr, s));
    // Sizes are compared before subtracting, since an unsigned difference would wrap. With 50
    // lines and N 20 printing starts at 30; with 5 lines it starts at 0.
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) printf("%s\n", lines[i].c_str());
  } else if (word == "regs") {
    const auto regs = emu.registrations();
    if (regs.empty()) printf("no registrations\n");
    for (const dspemu::Registration& r : regs)
      printf("mac %s ifindex %u noack %u\n", dspemu::mac_text(r.mac).c_str(), r.ifindex, r.no_ack);
  } else if (word == "stats") {
    print_stats(emu.stats());
  } else if (word == "faults") {
    const auto all = emu.faults();
    if (all.empty()) printf("no faults\n");
    for (const dspemu::Fault& f : all) printf("%s\n", dspemu::fault_text(f).c_str());
  } else if (word == "chans") {
    const auto chans = emu.channels();
    if (chans.empty()) printf("no channels\n");
    for (uint16_t c : chans) printf("%u ", c);
    if (!chans.empty()) printf("\n");
  } else if (word == "clear") {
    emu.clear_faults();
  } else if (word == "memfull") {
    // Without an argument the alarm goes out with channel 0xFFFF.
    uint16_t c = 0xFFFF;
    if (!arg.empty() && !number(arg, &c)) printf("bad arguments: %s\n", line.c_str());
    else if (emu.send_mem_full(c) != 0) printf("not sent: %s\n", strerror(errno));
  } else if (word == "pace") {
    // The type sets the limit: rates up to 65535 are accepted and 70000 is reported as a bad
    // argument.
    uint16_t rate = 0;
    if (!number(arg, &rate)) printf("bad arguments: %s\n", line.c_str());
    else emu.set_play_rate(rate);
  } else if (word == "payload") {
    uint16_t c = 0;
    if (!number(arg, &c)) printf("bad arguments: %s\n", line.c_str());
    else printf("channel %u: %zu bytes played\n", c, emu.payload(c).size());
  } else if (word == "link" && (arg == "0" || arg == "1")) {
    if (emu.send_link_status(arg == "1") != 0) printf("not sent: %s\n", strerror(errno));
  } else {
    // Reached by "help", by unknown words and by "link" with anything but 0 or 1, as that test is
    // part of the branch above.
    printf("%s", kUsage);
  }
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, record_wav, save_dir;
  bool brief = false, quiet = false, stay = false;
  // An option with a value matches only if another argument follows, so a final "--root" falls
  // through to the usage text and exit code 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      printf("%s", kUsage);
      return 0;
    } else if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--brief") {
      brief = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--stay") {
      stay = true;
    } else if (a == "--record-wav" && i + 1 < argc) {
      record_wav = argv[++i];
    } else if (a == "--save-wav" && i + 1 < argc) {
      save_dir = argv[++i];
    } else {
      fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (root.empty()) {
    // A variable that is set but empty counts as unset; --root takes precedence over both.
    const char* env = getenv("NOLB_ROOT");
    root = env != nullptr && *env != '\0' ? env : "./board";
  }
  // The socket paths are absolute, so the program may be started from anywhere.
  if (root[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
    root = std::string(cwd) + "/" + root;
  }
  dspemu::Options opt;
  opt.root = root;
  if (!record_wav.empty()) {
    auto w = std::make_shared<dspemu::Wav>();
    std::string why;
    // The file is read before the emulator starts, so an unusable recording ends the program
    // before anything is bound.
    if (!dspemu::read_wav(record_wav, w.get(), &why)) {
      fprintf(stderr, "dspemu: %s cannot be recorded from: %s\n", record_wav.c_str(), why.c_str());
      return 2;
    }
    opt.record_wav = std::move(w);
  }
  if (!save_dir.empty()) {
    struct stat st;
    // The folder must already exist, as it is not created here. The mode is looked at only after
    // stat succeeded, since st is not filled otherwise.
    if (stat(save_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "dspemu: --save-wav %s is not a folder\n", save_dir.c_str());
      return 2;
    }
    opt.save_wav_dir = save_dir;
  }
  opt.max_records = kKeep;
  // With --quiet both callbacks stay unset, so frames and notes are not printed; replies to
  // commands still are.
  if (!quiet) {
    opt.on_record = [brief](const dspemu::Record& r) { print_frame(r, brief); };
    opt.on_note = [](const std::string& text) {
      printf("dspemu: %s\n", text.c_str());
      fflush(stdout);
    };
  }
  dspemu::Emu emu;
  if (emu.start(opt) != 0) {
    perror(("dspemu: cannot bind " + root + "/run/dspe-dsp").c_str());
    return 1;
  }
  printf("dspemu: DSP %s on %s/run/dspe-dsp, transcript in %s; type a command or \"quit\"\n",
         dspemu::mac_text(dspemu::kDspMac).c_str(), root.c_str(), emu.log_path().c_str());
  fflush(stdout);
  bool quit = false;
  // quit is tested before the next getline, so after "quit" the loop ends without waiting for
  // another line.
  for (std::string line; !quit && std::getline(std::cin, line);) quit = !run_command(emu, line);
  // Without a terminal (a script's background job) the emulator keeps serving until it
  // is stopped by a signal.
  while (stay && !quit) pause();
  // Reached after "quit", or at the end of input when --stay was not given.
  emu.stop();
  print_stats(emu.stats());
  return 0;
}
