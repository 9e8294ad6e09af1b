// The DSP emulator (see dspemu.h).
//
// Limits: datagrams up to 64 KiB are read (a frame is at most 28 + 11 x 1508 bytes); 16
// registrations are kept (the last one per MAC); transcript lines show at most 32
// parameters of a slot; late answers still waiting when the emulator stops are dropped.
#include "tools/dspemu/dspemu.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dspemu {

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr size_t kMaxRegistrations = 16;
constexpr size_t kLineParams = 32;
constexpr uint16_t kFcSyncEof = 0x9403;
constexpr uint8_t kClassChannel = 2;
constexpr size_t kPayloadKept = 16u << 20;
constexpr double kPlayBuffer = 4 * 160;  // bytes a DSP holds before it paces its answers
constexpr uint16_t kFcChannelMode = 0x9400;
constexpr uint16_t kFcSyncDat = 0x9402;
constexpr uint8_t kClassTrace = 0xC2;
constexpr uint8_t kTypeTrace = 0x74;
constexpr uint8_t kTypeRedirect = 0x78;
constexpr uint8_t kTypeTraceAnswer = 0x79;
constexpr double kRecordPeriod = 0.020;  // one voice indication every 20 ms
constexpr uint16_t kRecordBytes = 160;
constexpr double kRealTime = 8000;       // bytes a second of G.711
constexpr int kFullWaitMs = 200;         // longest wait for room in the board's queue

double mono_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool unix_addr(const std::string& path, sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  memcpy(a->sun_path, path.data(), path.size());
  return true;
}

constexpr uint8_t kTypeCommand = 0;
constexpr uint8_t kTypeQuery = 1;
constexpr uint8_t kTypeResponse = 2;
constexpr uint8_t kTypeQueryResponse = 4;
constexpr uint8_t kTypeIndication = 3;
constexpr uint8_t kClassDevice = 6;
constexpr uint16_t kCreateChannel = 0x0010;
constexpr uint16_t kDestroyChannel = 0x0011;
constexpr uint16_t kCreateConf = 0x9310;
constexpr uint16_t kDestroyConf = 0x9311;
constexpr uint16_t kCreatePart = 0x9312;
constexpr uint16_t kDestroyPart = 0x9313;
constexpr size_t kConferences = 64;
constexpr uint8_t kClassBoot = 4;
constexpr uint8_t kClassReady = 3;
constexpr uint8_t kTypeReady = 0xD4;    // the firmware's supervisor-ready message
constexpr uint8_t kBootAnswer = 0x14;   // a good boot-ROM answer
constexpr uint8_t kBootFailure = 0x1F;  // a refused boot-ROM command
constexpr uint8_t kBootMassAssign = 0x1B;
constexpr uint8_t kBootWordWrite = 0x0B;
constexpr uint8_t kBootWordRead = 0x0A;
constexpr uint8_t kBootFifoRead = 0x04;
constexpr uint8_t kBootChecksum = 0x10;
constexpr uint8_t kBootRun = 0x06;

// The answer to one command, as the DSP gives it when nothing is wrong: a response to a
// command, a query response to a query, nothing to anything else.
std::optional<Slot> plain_answer(const Slot& s) {
  const bool trace = s.cls == kClassTrace && (s.type == kTypeTrace || s.type == kTypeRedirect);
  if (s.type != kTypeCommand && s.type != kTypeQuery && !trace) return std::nullopt;
  Slot r;
  r.index = s.index;
  r.length = 10;  // header, parameter 0 and parameter 1: the status (byte 8 of the command)
  r.cls = s.cls;
  r.type = trace ? kTypeTraceAnswer : s.type == kTypeCommand ? kTypeResponse : kTypeQueryResponse;
  r.fcode = s.fcode;
  r.count = 2;
  r.params = {0, 0};
  return r;
}

bool matches(const Match& m, const Slot& s, uint16_t channel) {
  return (!m.fcode || *m.fcode == s.fcode) && (!m.channel || *m.channel == channel);
}

}  // namespace

std::vector<uint8_t> record_pattern(uint32_t seq, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = record_pattern_at(seq, static_cast<uint32_t>(i));
  return v;
}

int64_t record_pattern_seq(std::span<const uint8_t> packet) {
  if (packet.size() != kRecordBytes) return -1;
  uint32_t seq = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (packet[i] < 1 || packet[i] > 64) return -1;
    seq = seq << 6 | (packet[i] - 1u);
  }
  for (size_t i = 0; i < kRecordBytes; ++i)
    if (packet[i] != record_pattern_at(seq, static_cast<uint32_t>(i))) return -1;
  return seq;
}

std::string fault_text(const Fault& f) {
  std::string t;
  switch (f.kind) {
    case FaultKind::silence: t = "silence"; break;
    case FaultKind::status: t = "status " + std::to_string(f.status); break;
    case FaultKind::late: t = "late " + std::to_string(f.delay) + " s"; break;
    case FaultKind::short_answer: t = "short"; break;
    case FaultKind::w5: t = "w5 " + std::to_string(f.w5); break;
  }
  char b[32];
  if (f.match.fcode) {
    snprintf(b, sizeof b, " fc %04x", *f.match.fcode);
    t += b;
  }
  if (f.match.channel) {
    snprintf(b, sizeof b, " ch %04x", *f.match.channel);
    t += b;
  }
  t += f.count == 0 ? " until cleared" : " for " + std::to_string(f.count);
  return t;
}

std::string slot_line(double t, Dir dir, const Addr& addr, const Slot& slot) {
  char head[128];
  snprintf(head, sizeof head, "%12.6f %s ch %04x mt %u idx %3u len %3u cls %02x type %u fc %04x n %u:", t,
           dir == Dir::in ? "<" : ">", addr.channel, addr.type, slot.index, slot.length, slot.cls, slot.type,
           slot.fcode, slot.count);
  std::string line = head;
  const size_t shown = std::min(slot.params.size(), kLineParams);
  for (size_t i = 0; i < shown; ++i) {
    char w[8];
    snprintf(w, sizeof w, " %04x", slot.params[i]);
    line += w;
  }
  if (slot.params.size() > shown) line += " ...";
  return line;
}

struct Emu::State {
  Options opt;
  std::string dsp_path, board_path, log_path;
  int fd = -1;
  int wake = -1;  // eventfd that ends the thread's wait
  std::thread thread;
  double t0 = 0;

  mutable std::mutex mtx;  // guards everything below
  std::deque<Record> records;
  std::vector<Registration> regs;
  Stats stats;
  FILE* log = nullptr;
  std::vector<Fault> faults;
  std::map<uint16_t, uint8_t> last_index;  // by DSP channel
  std::map<uint16_t, std::vector<uint8_t>> played;  // SYNCEOF payloads by DSP channel
  std::map<uint16_t, double> audio_end;             // when each channel's queued voice ends
  double play_rate = 0;                              // bytes a second; 0: answers at once
  // The voice side of one DSP channel.
  struct Voice {
    uint8_t mode = 0;          // 0 voice, 1 record, 2 play
    uint8_t law = 5;           // 4 mu-law, 5 A-law
    double next_record = 0;    // when the next indication is due (mode 1)
    uint32_t position = 0;     // bytes recorded since mode 1
    uint64_t recorded = 0;     // indications sent in all
    std::vector<uint8_t> stream;  // the voice of the last recording (mode 1)
    size_t play_from = 0;      // where this play's voice starts in `played`
  };
  std::map<uint16_t, Voice> voice;
  std::vector<std::string> saved;  // WAV files written
  unsigned saved_seq = 0;
  std::vector<bool> given = std::vector<bool>(kDspChannels);  // DSP channels given out
  std::vector<bool> confs = std::vector<bool>(kConferences);  // conference numbers given out
  std::map<uint32_t, uint16_t> rom_words;  // words the boot ROM was given, by address
  BootFaults boot;
  Addr last_addr;                          // where the board's last frame came from
  struct Late {
    double due;
    Frame frame;
  };
  std::vector<Late> late;  // answers held back, in the order they fall due

  double now() const { return mono_now() - t0; }

  void log_line_locked(const std::string& line) {
    if (log == nullptr) return;
    fputs(line.c_str(), log);
    fputc('\n', log);
  }

  void note(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mtx);
      char t[24];
      snprintf(t, sizeof t, "%12.6f ", now());
      log_line_locked(t + text);
      if (log) fflush(log);
    }
    if (opt.on_note) opt.on_note(text);
  }

  void record(Dir dir, const Frame& f) {
    Record r{now(), dir, f};
    {
      std::lock_guard<std::mutex> lock(mtx);
      for (const Slot& s : f.slots) log_line_locked(slot_line(r.t, dir, f.addr, s));
      if (log) fflush(log);
      if (dir == Dir::in) {
        ++stats.frames_in;
        stats.slots_in += f.slots.size();
      } else {
        ++stats.frames_out;
        stats.slots_out += f.slots.size();
      }
      records.push_back(r);
      if (opt.max_records != 0 && records.size() > opt.max_records) records.pop_front();
    }
    if (opt.on_record) opt.on_record(r);
  }

  // One datagram to the board; a board that is not there loses it. The host's datagram
  // queue holds only a few frames where a wire and the board's network buffer hold many:
  // a full queue is waited for (kFullWaitMs at most) before the frame counts as lost, so a
  // board thread held up for a moment on a loaded machine loses nothing.
  int send_bytes(std::span<const uint8_t> bytes) {
    sockaddr_un to;
    if (!unix_addr(board_path, &to)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int waited = 0;
    while (sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) < 0) {
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waited < kFullWaitMs) {
        ++waited;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const int e = errno;
      std::lock_guard<std::mutex> lock(mtx);
      ++stats.lost;
      errno = e;
      return -1;
    }
    return 0;
  }

  void take_registration(std::span<const uint8_t> bytes) {
    const auto reg = parse_registration(bytes);
    if (!reg) {
      {
        std::lock_guard<std::mutex> lock(mtx);
        ++stats.bad_registrations;
      }
      note("bad registration of " + std::to_string(bytes.size()) + " bytes ignored");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mtx);
      ++stats.registrations;
      auto same = std::find_if(regs.begin(), regs.end(), [&](const Registration& r) { return r.mac == reg->mac; });
      if (same != regs.end()) *same = *reg;
      else if (regs.size() < kMaxRegistrations) regs.push_back(*reg);
    }
    note("registration mac " + mac_text(reg->mac) + " ifindex " + std::to_string(reg->ifindex) + " noack " +
         std::to_string(reg->no_ack));
  }

  // The answer to one command under the faults; `delay` gets the seconds of a late one.
  std::optional<Slot> answer_one(const Slot& in, uint16_t channel, double* delay) {
    std::optional<Slot> r = plain_answer(in);
    if (!r) return r;
    std::lock_guard<std::mutex> lock(mtx);
    bool chosen_w5 = false;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!matches(it->match, in, channel)) continue;
      const Fault f = *it;
      if (f.count != 0 && --it->count == 0) faults.erase(it);
      switch (f.kind) {
        case FaultKind::silence: return std::nullopt;
        case FaultKind::status: r->params[1] = f.status; break;
        case FaultKind::late: *delay = f.delay; break;
        case FaultKind::short_answer:
          r->length = 6;
          r->count = 0;
          r->params.clear();
          break;
        case FaultKind::w5:
          with_w5(*r, f.w5);
          chosen_w5 = true;
          break;
      }
      break;
    }
    if (!chosen_w5) channel_command_locked(in, *r);
    if (!chosen_w5) conference_command_locked(in, *r);
    return r;
  }

  // Collects a SYNCEOF command's voice; the seconds its answer waits at the play rate.
  double take_voice(const Slot& s, uint16_t channel) {
    if (s.type != kTypeCommand || s.cls != kClassChannel || s.fcode != kFcSyncEof || s.params.size() < 7) return 0;
    const size_t n = std::min<size_t>(s.params[6], (s.params.size() - 7) * 2);
    std::lock_guard<std::mutex> lock(mtx);
    std::vector<uint8_t>& v = played[channel];
    for (size_t i = 0; i < n && v.size() < kPayloadKept; ++i)
      v.push_back(static_cast<uint8_t>(s.params[7 + i / 2] >> (8 * (i % 2))));
    auto vit = voice.find(channel);
    const double rate = play_rate > 0 ? play_rate : vit != voice.end() && vit->second.mode == 2 ? kRealTime : 0;
    if (rate <= 0) return 0;
    const double t = now();
    double& end = audio_end[channel];
    end = std::max(end, t) + static_cast<double>(n) / rate;
    const double due = end - kPlayBuffer / rate;
    return due > t ? due - t : 0;
  }

  // Parameter 2 of an answer (w5).
  static void with_w5(Slot& r, uint16_t value) {
    r.params.resize(3, 0);
    r.params[2] = value;
    r.count = 3;
    r.length = 12;
  }

  // Creates and destroys of DSP channels that the answer accepts.
  void channel_command_locked(const Slot& in, Slot& r) {
    if (in.cls != kClassDevice || in.type != kTypeCommand || r.params.size() < 2 || r.params[1] != 0) return;
    if (in.fcode == kCreateChannel) {
      auto free_one = std::find(given.begin(), given.end(), false);
      if (free_one == given.end()) {
        r.params[1] = 1;  // none left
        return;
      }
      *free_one = true;
      with_w5(r, static_cast<uint16_t>(free_one - given.begin()));
    } else if (in.fcode == kDestroyChannel && in.params.size() >= 2 && in.params[1] < kDspChannels) {
      given[in.params[1]] = false;
    }
  }

  // ---- the voice side ----------------------------------------------------------------------

  // The play of a channel leaving mode 2, as a file of the save folder: the job to write
  // (outside the lock); empty without a folder or voice.
  struct SaveJob {
    std::string path;
    WavFormat law = WavFormat::alaw;
    std::vector<uint8_t> samples;
  };
  SaveJob end_play_locked(uint16_t channel, Voice& v) {
    SaveJob job;
    if (v.mode != 2 || opt.save_wav_dir.empty()) return job;
    const std::vector<uint8_t>& all = played[channel];
    if (v.play_from >= all.size()) return job;
    job.samples.assign(all.begin() + static_cast<long>(v.play_from), all.end());
    job.law = v.law == 4 ? WavFormat::mulaw : WavFormat::alaw;
    job.path = opt.save_wav_dir + "/ch" + std::to_string(channel) + "-" + std::to_string(++saved_seq) + ".wav";
    return job;
  }

  void write_job(const SaveJob& job) {
    if (job.path.empty()) return;
    if (!write_wav(job.path, job.law, job.samples)) {
      note("cannot write " + job.path + ": " + strerror(errno));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mtx);
      saved.push_back(job.path);
    }
    note("play saved: " + job.path + " (" + std::to_string(job.samples.size()) + " bytes)");
  }

  // The channel-mode command and the destroy: where recording starts and stops and where a
  // play begins and ends.
  void take_mode(const Slot& s, uint16_t channel) {
    SaveJob job;
    if (s.cls == kClassChannel && s.type == kTypeCommand && s.fcode == kFcChannelMode && s.params.size() >= 2) {
      std::lock_guard<std::mutex> lock(mtx);
      Voice& v = voice[channel];
      const uint8_t mode = static_cast<uint8_t>(s.params[1] & 0xFF);
      if (mode != v.mode) job = end_play_locked(channel, v);
      if (mode == 1 && v.mode != 1) {
        v.position = 0;
        v.stream.clear();
        v.next_record = now() + kRecordPeriod;
      }
      if (mode == 2 && v.mode != 2) v.play_from = played[channel].size();
      v.mode = mode;
      v.law = static_cast<uint8_t>(s.params[1] >> 8);
    } else if (s.cls == kClassDevice && s.type == kTypeCommand && s.fcode == kDestroyChannel && s.params.size() >= 2) {
      std::lock_guard<std::mutex> lock(mtx);
      auto it = voice.find(s.params[1]);
      if (it != voice.end()) {
        job = end_play_locked(s.params[1], it->second);
        it->second.mode = 0;
      }
    }
    write_job(job);
  }

  // One recorded frame of a channel, in the mode's law; kept in the channel's stream.
  Slot record_slot(Voice& v) {
    Slot r;
    r.index = 0;
    r.length = 20 + kRecordBytes;
    r.cls = kClassChannel;
    r.type = kTypeIndication;
    r.fcode = kFcSyncDat;
    r.count = static_cast<uint16_t>((r.length - 6) / 2);
    r.params = {0, 0, 0, static_cast<uint16_t>(v.position), static_cast<uint16_t>(v.position >> 16), 1, kRecordBytes};
    const WavFormat law = v.law == 4 ? WavFormat::mulaw : WavFormat::alaw;
    for (uint16_t i = 0; i < kRecordBytes; i += 2) {
      uint8_t b[2];
      for (int k = 0; k < 2; ++k) {
        const uint32_t pos = v.position + i + k;
        b[k] = opt.record_wav ? wav_sample(*opt.record_wav, pos, law) : record_pattern_byte(pos);
        if (v.stream.size() < kPayloadKept) v.stream.push_back(b[k]);
      }
      r.params.push_back(static_cast<uint16_t>(b[0] | b[1] << 8));
    }
    v.position += kRecordBytes;
    ++v.recorded;
    return r;
  }

  // Sends the recorded frames that fell due; the wait in ms until the next one (-1: none).
  int send_record_due() {
    std::vector<std::pair<uint16_t, Slot>> due;
    int wait = -1;
    {
      std::lock_guard<std::mutex> lock(mtx);
      const double t = now();
      for (auto& [channel, v] : voice) {
        if (v.mode != 1) continue;
        // A stalled emulator starts again from now rather than sending a burst.
        if (t - v.next_record > 1) v.next_record = t;
        while (v.next_record <= t) {
          due.emplace_back(channel, record_slot(v));
          v.next_record += kRecordPeriod;
        }
        const int ms = static_cast<int>((v.next_record - t) * 1000) + 1;
        if (wait < 0 || ms < wait) wait = ms;
      }
    }
    for (const auto& [channel, slot] : due) send_one(channel, slot);
    return wait;
  }

  // Conferences and their participants: a create gets a new conference number (below 64)
  // or participant channel (from the DSP channels) in w5; a participant's destroy names
  // it in w5 and frees it, as does a conference's destroy its number.
  void conference_command_locked(const Slot& in, Slot& r) {
    if (in.cls != kClassDevice || in.type != kTypeCommand || r.params.size() < 2 || r.params[1] != 0) return;
    auto param = [&in](size_t i) -> uint16_t { return i < in.params.size() ? in.params[i] : 0; };
    switch (in.fcode) {
      case kCreateConf: {
        auto free_one = std::find(confs.begin(), confs.end(), false);
        if (free_one == confs.end()) {
          r.params[1] = 1;
          return;
        }
        *free_one = true;
        with_w5(r, static_cast<uint16_t>(free_one - confs.begin()));
        return;
      }
      case kDestroyConf:
        if (param(1) < confs.size()) confs[param(1)] = false;
        return;
      case kCreatePart: {
        auto free_one = std::find(given.begin(), given.end(), false);
        if (free_one == given.end()) {
          r.params[1] = 1;
          return;
        }
        *free_one = true;
        with_w5(r, static_cast<uint16_t>(free_one - given.begin()));
        return;
      }
      case kDestroyPart:
        if (param(2) < kDspChannels) given[param(2)] = false;
        with_w5(r, param(2));
        return;
      default:
        return;
    }
  }

  // ---- the boot ROM ----

  // The DSP MACs of the ten configured devices: device 0, then 00:11:22:33:44:56 + n.
  static bool device_mac(const Mac& m) {
    if (m == kDspMac) return true;
    const Mac base = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    return std::equal(base.begin(), base.end() - 1, m.begin()) && m[5] >= 0x56 && m[5] <= 0x5e;
  }

  // A frame for a device's boot ROM (class 4 in its first slot), to a configured device
  // or, for the mass assign, to every one: answered in the single-command form on DSP
  // channel 0 (class 4, type 0x14), from the device's MAC. The start is followed by the
  // firmware's supervisor-ready message. False when the frame is not the ROM's.
  bool boot_rom_frame(const Frame& in) {
    if (in.slots.empty() || in.slots[0].cls != kClassBoot) return false;
    const Slot& s = in.slots[0];
    Mac from = in.addr.dsp;
    if (from == kBroadcast && s.type == kBootMassAssign && s.params.size() >= 3) {
      for (int i = 0; i < 3; ++i) {
        from[2 * i] = static_cast<uint8_t>(s.params[i] >> 8);  // parameters 0-2: the device MAC
        from[2 * i + 1] = static_cast<uint8_t>(s.params[i]);
      }
    }
    if (!device_mac(from)) return false;
    Slot r;
    r.index = s.index;
    r.cls = kClassBoot;
    r.type = kBootAnswer;
    bool start = false;
    uint16_t ready = 0xFFFF;
    {
      std::lock_guard<std::mutex> lock(mtx);
      auto param = [&s](size_t i) -> uint32_t { return i < s.params.size() ? s.params[i] : 0; };
      const uint32_t addr = param(0) << 16 | param(1);
      switch (s.type) {
        case kBootWordWrite:
          rom_words[addr] = static_cast<uint16_t>(param(2));
          break;
        case kBootWordRead:
          r.params = {static_cast<uint16_t>(rom_words[addr] ^ (boot.readback ? 0x0101 : 0))};
          break;
        case kBootFifoRead:
          // The known pattern: each word holds the low half of its own address.
          for (uint32_t i = 0; i < param(2) / 2 && i < kMaxWords; ++i)
            r.params.push_back(static_cast<uint16_t>(addr + 2 * i));
          break;
        case kBootChecksum:
          if (boot.checksum) r.type = kBootFailure;
          break;
        case kBootRun:
          if (boot.start) r.type = kBootFailure;
          start = !boot.start;
          ready = boot.ready_w4;
          break;
        default:
          break;
      }
    }
    r.count = static_cast<uint16_t>(r.params.size());
    Frame f;
    f.addr = in.addr;
    f.addr.type = 1;
    f.addr.dsp = from;
    f.addr.channel = 0;
    f.slots = {r};
    f.declared = 1;
    send_recorded(f);
    if (start) {
      Slot rdy;
      rdy.length = 10;
      rdy.cls = kClassReady;
      rdy.type = kTypeReady;
      rdy.count = 2;
      rdy.params = {0, ready};
      f.addr.channel = 0xFFFF;
      f.slots = {rdy};
      send_recorded(f);
    }
    return true;
  }

  void take_frame(std::span<const uint8_t> bytes) {
    Parsed p = parse_datagram(bytes);
    if (p.verdict != Verdict::ok) {
      {
        std::lock_guard<std::mutex> lock(mtx);
        ++stats.bad;
      }
      note("bad datagram of " + std::to_string(bytes.size()) + " bytes ignored: " + verdict_name(p.verdict));
      return;
    }
    // The boot ROM answers as it takes a frame: recorded before, so that the answer follows.
    const bool rom = !p.frame.slots.empty() && p.frame.slots[0].cls == kClassBoot;
    if (rom || p.frame.addr.dsp != kDspMac) {
      record(Dir::in, p.frame);
      if (boot_rom_frame(p.frame)) return;
      if (p.frame.addr.dsp != kDspMac) {
        std::lock_guard<std::mutex> lock(mtx);
        ++stats.not_ours;
        return;
      }
    }
    const uint16_t channel = p.frame.addr.channel;
    {
      std::lock_guard<std::mutex> lock(mtx);
      last_addr = p.frame.addr;
      for (const Slot& s : p.frame.slots)
        if (s.type == kTypeCommand || s.type == kTypeQuery) last_index[channel] = s.index;
    }
    Frame now, later;
    double delay = 0;
    for (const Slot& s : p.frame.slots) {
      take_mode(s, channel);
      double d = take_voice(s, channel);
      std::optional<Slot> a = answer_one(s, channel, &d);
      if (!a) continue;
      if (d > 0) {
        later.slots.push_back(std::move(*a));
        if (d > delay) delay = d;
      } else {
        now.slots.push_back(std::move(*a));
      }
    }
    // Recorded once taken: what its commands changed is there by the time a test sees it.
    if (!rom) record(Dir::in, p.frame);
    for (Frame* f : {&now, &later}) {
      f->addr = p.frame.addr;
      f->addr.type = 1;
      f->addr.dsp = kDspMac;
      f->declared = static_cast<uint32_t>(f->slots.size());
    }
    if (!later.slots.empty()) {
      std::lock_guard<std::mutex> lock(mtx);
      late.push_back({now_time() + delay, std::move(later)});
    }
    if (!now.slots.empty()) send_recorded(now);
  }

  double now_time() const { return now(); }

  // Sends the late answers that fell due; the wait in ms until the next one (-1: none).
  int send_due() {
    std::vector<Frame> due;
    int wait = -1;
    {
      std::lock_guard<std::mutex> lock(mtx);
      const double t = now();
      for (auto it = late.begin(); it != late.end();) {
        if (it->due <= t) {
          due.push_back(std::move(it->frame));
          it = late.erase(it);
          continue;
        }
        const int ms = static_cast<int>((it->due - t) * 1000) + 1;
        if (wait < 0 || ms < wait) wait = ms;
        ++it;
      }
    }
    for (const Frame& f : due) send_recorded(f);
    return wait;
  }

  // A frame of one slot from the DSP to the board, addressed like its answers.
  int send_one(uint16_t channel, const Slot& slot) {
    Frame f;
    {
      std::lock_guard<std::mutex> lock(mtx);
      f.addr = last_addr;
    }
    f.addr.type = 1;
    f.addr.dsp = kDspMac;
    f.addr.channel = channel;
    f.slots = {slot};
    f.declared = 1;
    return send_recorded(f);
  }

  // Recorded before it goes, so that the transcript has it by the time the board reacts.
  int send_recorded(const Frame& f) {
    record(Dir::out, f);
    if (send_bytes(encode_frame(f)) == 0) return 0;
    const int e = errno;
    note(std::string("frame to the board lost: ") + strerror(e));
    errno = e;
    return -1;
  }

  void run() {
    std::vector<uint8_t> buf(kMaxDatagram);
    for (;;) {
      const int late_wait = send_due();
      const int record_wait = send_record_due();
      const int wait = late_wait < 0 ? record_wait : record_wait < 0 ? late_wait : std::min(late_wait, record_wait);
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(p, 2, wait) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) continue;
      const std::span<const uint8_t> bytes(buf.data(), static_cast<size_t>(n));
      if (is_registration(bytes)) take_registration(bytes);
      else take_frame(bytes);
    }
  }
};

Emu::Emu() : s_(std::make_unique<State>()) {}
Emu::~Emu() { stop(); }

int Emu::start(const Options& options) {
  if (s_->fd >= 0) {
    errno = EBUSY;
    return -1;
  }
  s_->opt = options;
  const std::string run = options.root + "/run";
  s_->dsp_path = run + "/dspe-dsp";
  s_->board_path = run + "/dspe-board";
  s_->log_path = run + "/dspemu.log";
  sockaddr_un me;
  if (!unix_addr(s_->dsp_path, &me)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  mkdir(run.c_str(), 0775);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(s_->dsp_path.c_str());  // left by an earlier run
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  s_->wake = eventfd(0, EFD_CLOEXEC);
  if (s_->wake < 0) {
    const int e = errno;
    close(fd);
    unlink(s_->dsp_path.c_str());
    errno = e;
    return -1;
  }
  s_->fd = fd;
  s_->t0 = mono_now();
  {
    std::lock_guard<std::mutex> lock(s_->mtx);
    s_->log = fopen(s_->log_path.c_str(), "w");
    s_->stats = Stats{};
    s_->records.clear();
    s_->regs.clear();
    s_->late.clear();
    s_->played.clear();
    s_->audio_end.clear();
    s_->last_index.clear();
    s_->voice.clear();
    s_->saved.clear();
    s_->given.assign(kDspChannels, false);
    s_->last_addr = Addr{};
  }
  s_->thread = std::thread([this] { s_->run(); });
  return 0;
}

void Emu::stop() {
  if (s_->fd < 0) return;
  const uint64_t one = 1;
  if (write(s_->wake, &one, sizeof one) < 0) {
    // The thread then ends at its next datagram; nothing else can wake it.
  }
  if (s_->thread.joinable()) s_->thread.join();
  std::vector<State::SaveJob> jobs;
  {
    std::lock_guard<std::mutex> lock(s_->mtx);
    for (auto& [channel, v] : s_->voice) {
      jobs.push_back(s_->end_play_locked(channel, v));
      v.mode = 0;
    }
  }
  for (const State::SaveJob& j : jobs) s_->write_job(j);
  close(s_->fd);
  close(s_->wake);
  unlink(s_->dsp_path.c_str());
  s_->fd = s_->wake = -1;
  std::lock_guard<std::mutex> lock(s_->mtx);
  if (s_->log) fclose(s_->log);
  s_->log = nullptr;
}

int Emu::send_frame(const Frame& frame) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return s_->send_recorded(frame);
}

int Emu::send_raw(std::span<const uint8_t> bytes) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return s_->send_bytes(bytes);
}

void Emu::add_fault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->faults.push_back(fault);
}

void Emu::set_boot_faults(const BootFaults& faults) {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->boot = faults;
}

void Emu::clear_faults() {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->faults.clear();
}

std::vector<Fault> Emu::faults() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return s_->faults;
}

int Emu::send_answer(uint16_t channel, uint8_t index, uint8_t cls, uint16_t fcode, uint16_t status) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return s_->send_one(channel, Slot{index, 10, cls, kTypeResponse, fcode, 2, {0, status}});
}

int Emu::send_indication(uint16_t channel, uint8_t cls, uint16_t fcode, const std::vector<uint16_t>& params) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  const size_t words = std::min(params.size(), kMaxWords);
  Slot s{0, static_cast<uint8_t>(std::min<size_t>(6 + 2 * words, 255)), cls, kTypeIndication, fcode,
         static_cast<uint16_t>(words), std::vector<uint16_t>(params.begin(), params.begin() + static_cast<long>(words))};
  return s_->send_one(channel, s);
}

int Emu::send_mem_full(uint16_t channel) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return s_->send_one(channel, Slot{0, 8, 0xC1, 0x75, 0, 1, {0}});
}

int Emu::send_link_status(bool up) { return send_indication(0xFFFF, 6, 0x9333, {0, static_cast<uint16_t>(up)}); }

void Emu::set_play_rate(double bytes_per_sec) {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->play_rate = bytes_per_sec > 0 ? bytes_per_sec : 0;
  s_->audio_end.clear();
}

std::vector<uint8_t> Emu::payload(uint16_t channel) const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  auto it = s_->played.find(channel);
  return it == s_->played.end() ? std::vector<uint8_t>{} : it->second;
}

uint64_t Emu::recorded_frames(uint16_t channel) const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  auto it = s_->voice.find(channel);
  return it == s_->voice.end() ? 0 : it->second.recorded;
}

std::vector<uint8_t> Emu::record_stream(uint16_t channel) const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  auto it = s_->voice.find(channel);
  return it == s_->voice.end() ? std::vector<uint8_t>{} : it->second.stream;
}

std::vector<uint16_t> Emu::played_channels() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  std::vector<uint16_t> out;
  for (const auto& [channel, v] : s_->played)
    if (!v.empty()) out.push_back(channel);
  return out;
}

std::vector<std::string> Emu::saved_wavs() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return s_->saved;
}

void Emu::clear_payload() {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->played.clear();
  for (auto& [channel, v] : s_->voice) v.play_from = 0;
}

std::optional<uint8_t> Emu::last_index(uint16_t channel) const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  auto it = s_->last_index.find(channel);
  if (it == s_->last_index.end()) return std::nullopt;
  return it->second;
}

std::vector<uint16_t> Emu::channels() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  std::vector<uint16_t> out;
  for (uint16_t c = 0; c < kDspChannels; ++c)
    if (s_->given[c]) out.push_back(c);
  return out;
}

std::vector<Record> Emu::records() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return {s_->records.begin(), s_->records.end()};
}

void Emu::clear_records() {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->records.clear();
}

std::vector<Registration> Emu::registrations() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return s_->regs;
}

Stats Emu::stats() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return s_->stats;
}

std::string Emu::log_path() const { return s_->log_path; }

bool Emu::wait(const std::function<bool()>& pred, unsigned timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace dspemu
