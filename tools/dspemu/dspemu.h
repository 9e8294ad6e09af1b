// The DSP emulator: the board's DSP behind the host's DSP transport, as a library that
// tests start in-process on their own board root and stop after, and behind the program
// dspemu that a person runs beside a board.
//
// It binds <root>/run/dspe-dsp (the DSP's end of host/host_dsp.h), keeps the device
// registrations, and records every slot in and out, with a monotonic time, in memory and
// in <root>/run/dspemu.log: direction, channel, index, class, type, function code and
// parameters. It answers every frame sent to its MAC 00:1a:1b:1c:1d:1e, also when it
// started after the board and missed the registration:
//   - each command (type 0) gets a response (type 2), each query (type 1) a query
//     response (type 4), with the same class and function code, index echoed, length 10
//     and status 0 in parameter 1 (the word at byte 8 of the command, behind parameter 0);
//     k commands get one frame of k answers; each command is answered once at most;
//   - a create-channel command (class 6, 0x0010) gets the lowest free DSP channel below
//     400 in parameter 2 (w5, length 12), and a destroy-channel command (0x0011) frees
//     the channel in its parameter 1; with all 400 given out, the create gets status 1;
//   - a create-conference command (class 6, 0x9310) gets the lowest free conference
//     number below 64 in w5, a create-participant (0x9312) the lowest free DSP channel;
//     a destroy-participant (0x9313) names the channel in its parameter 2 in w5 and frees
//     it, a destroy-conference (0x9311) frees the number in its parameter 1;
//   - a boot-ROM command (class 4, single-command form) to any of the ten configured
//     device MACs, or the mass assign to the broadcast MAC (from the MAC it carries), gets
//     its answer on DSP channel 0 as class 4, type 0x14 (type 0x1F when refused); a word
//     read returns the word written there, a memory read the pattern of each word holding
//     the low half of its address; the start is followed by the supervisor-ready message
//     (class 3, type 0xD4, channel 0xFFFF, parameter 1 = 0xFFFF); BootFaults change that;
//   - nothing else is answered (a type-5 indication to the DSP never is: a response would
//     carry its index 0, which the board takes as the answer of whatever request waits);
//   - the answer frame has message type 1, the command frame's channel, the DSP's MAC at
//     offset 8 and the host's MAC at 14.
// Faults, switched on by the caller (or the program's standard input), each for the next
// N commands it matches (all, one function code, one DSP channel): silence (no answer), a
// status other than 0, a late answer (sent d seconds later with the command's index), a
// short answer (length 6, no status), a chosen parameter 2 (w5; a create then gives out no
// channel). A refused create or destroy changes no channel. On demand it also sends an
// answer nobody asked for
// (with any index), an indication (index 0), the memory-full alarm (class 0xC1, type 0x75)
// and the link-status indication 0x9333 (type 3 on channel 0xFFFF, parameter 1 = 0 or 1).
// Played voice: the payload of every end-of-file synchronised data command (class 2,
// function 0x9403: the payload size in parameter 6, block bytes 18-19, the voice from
// parameter 7) is collected per DSP channel, and with a play rate set its answers come at
// that pace (bytes a second, after 4 frames of buffer), as a DSP playing them would;
// without one they come at once.
// Voice side, per DSP channel, by the channel-mode command (class 2, 0x9400: the low byte
// of parameter 1 the mode, its high byte the law, 4 mu-law, 5 A-law):
//   - mode 1 records: every 20 ms an indication 0x9402 (class 2, type 3, index 0, length
//     180): u32 position at block bytes 12-15, u16 1, u16 160 at 18-19, 160 bytes of voice
//     from 20, from the known pattern (record_pattern, its counter starting at 0 with each
//     recording) or the record WAV in the mode's law; it stops at another mode or a destroy
//     of the channel (0x0011); the voice of each channel's last recording is kept, so that
//     a test compares a stored message with what the DSP sent;
//   - mode 2 plays: SYNCEOF answers come at 8000 bytes a second unless a play rate is set,
//     and with a save folder the voice of each play (mode 2 until another mode, a destroy
//     or the stop) is written there as "ch<N>-<K>.wav", 8 kHz G.711 in the mode's law;
//   - a diagnostic trace or redirect command (class 0xC2, type 0x74 or 0x78) is answered
//     with type 0x79 (a board waits for an answer to each);
//   - no tone or remote-detection indication (0x800D, 0x805C) ever goes unasked.
// Bad datagrams and wrong-sized registrations are logged, counted and ignored.
//
// The codec is its own (dspemu_codec.h); nothing comes from the board's code.
// One thread of its own receives and answers; the hooks run in it (send_frame's record
// hook runs in the caller's thread). Every public call is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/dspemu/dspemu_codec.h"
#include "tools/dspemu/dspemu_wav.h"

namespace dspemu {

enum class Dir : uint8_t { in, out };  // in: from the board; out: to the board

struct Record {
  double t = 0;      // seconds since start, monotonic
  Dir dir = Dir::in;
  Frame frame;
};

struct Stats {
  uint64_t frames_in = 0, slots_in = 0;    // good frames from the board
  uint64_t frames_out = 0, slots_out = 0;  // frames sent to the board
  uint64_t not_ours = 0;                   // frames to another MAC (not answered)
  uint64_t bad = 0;                        // datagrams refused by the codec
  uint64_t registrations = 0, bad_registrations = 0;
  uint64_t lost = 0;                       // sends that found no board, or its queue full for 200 ms
};

// Which commands a fault applies to: every one, or those of one function code and/or one
// DSP channel (the frame's channel).
struct Match {
  std::optional<uint16_t> fcode;
  std::optional<uint16_t> channel;
};

enum class FaultKind : uint8_t {
  silence,       // no answer
  status,        // the answer carries `status`
  late,          // the answer goes `delay` seconds later, with the command's index
  short_answer,  // length 6 and no parameters: no status word
  w5,            // parameter 2 of the answer is `w5` (length at least 12)
};

struct Fault {
  FaultKind kind = FaultKind::silence;
  Match match;
  uint32_t count = 1;   // commands it applies to; 0: until cleared
  uint16_t status = 0;  // FaultKind::status
  double delay = 0;     // FaultKind::late, seconds
  uint16_t w5 = 0;      // FaultKind::w5
};

constexpr uint16_t kDspChannels = 400;  // DSP channels a create can give out
std::string fault_text(const Fault& f);

// Byte i of recorded packet `seq` (160 bytes a packet): the counter (modulo 2^18) in the
// first three bytes, 6 bits each plus 1, highest first, then bytes that step with the
// counter. Never a silence code of either law (0xFF, 0x7F, 0xD5, 0x55), so trimming
// silence from a played stream never eats recorded voice, and a lost or repeated packet
// shows in the counter.
inline uint8_t record_pattern_at(uint32_t seq, uint32_t i) {
  uint8_t b = i < 3 ? static_cast<uint8_t>(((seq >> (6 * (2 - i))) & 63) + 1) : static_cast<uint8_t>(seq * 7 + i * 13);
  while (b == 0xFF || b == 0x7F || b == 0xD5 || b == 0x55) ++b;
  return b;
}
// Packet `seq` of the known recorded voice, n bytes.
std::vector<uint8_t> record_pattern(uint32_t seq, size_t n = 160);
// Byte `pos` of a recording of the known voice.
inline uint8_t record_pattern_byte(uint32_t pos) { return record_pattern_at(pos / 160, pos % 160); }
// The packet counter of 160 bytes of the known voice, or -1 when they are not a packet of it.
int64_t record_pattern_seq(std::span<const uint8_t> packet);

// The boot ROM's faults: a word read back wrong, a failed checksum or start, and the
// supervisor-ready word.
struct BootFaults {
  bool readback = false;
  bool checksum = false;
  bool start = false;
  uint16_t ready_w4 = 0xFFFF;
};

struct Options {
  std::string root;        // the board root (host path)
  std::shared_ptr<const Wav> record_wav;  // recorded voice instead of the pattern
  std::string save_wav_dir;               // where each play is written (empty: nowhere)
  size_t max_records = 0;  // 0: keep every record; else the last N
  std::function<void(const Record&)> on_record;      // every frame in and out
  std::function<void(const std::string&)> on_note;   // registrations, bad datagrams
};

class Emu {
 public:
  Emu();
  ~Emu();
  Emu(const Emu&) = delete;
  Emu& operator=(const Emu&) = delete;

  // Binds the DSP's end (a stale one is removed) and starts the thread. 0, or -1 with
  // errno (ENAMETOOLONG for a root too long for a socket path).
  int start(const Options& options);
  void stop();

  // A frame to the board, recorded like an answer (also when it is lost: a note says so).
  // 0, or -1 with errno.
  int send_frame(const Frame& frame);
  // A datagram exactly as given (not recorded as a frame). 0, or -1 with errno.
  int send_raw(std::span<const uint8_t> bytes);

  // Faults apply in the order added; the first that matches a command takes it.
  void add_fault(const Fault& fault);
  void set_boot_faults(const BootFaults& faults);
  void clear_faults();
  std::vector<Fault> faults() const;

  // Frames on demand, recorded like answers. 0, or -1 with errno.
  // An answer nobody asked for: a response (type 2) with the index given and the status.
  int send_answer(uint16_t channel, uint8_t index, uint8_t cls, uint16_t fcode, uint16_t status = 0);
  // An indication (type 3, index 0) with its parameters from parameter 0 on.
  int send_indication(uint16_t channel, uint8_t cls, uint16_t fcode, const std::vector<uint16_t>& params);
  int send_mem_full(uint16_t channel = 0xFFFF);
  int send_link_status(bool up);
  // Answers to voice data at `bytes_per_sec` (8000: real time; more: faster); 0 at once.
  void set_play_rate(double bytes_per_sec);
  // The voice collected from a DSP channel's SYNCEOF commands, in order (at most 16 MB).
  std::vector<uint8_t> payload(uint16_t channel) const;
  // Voice indications sent to a DSP channel since the start.
  uint64_t recorded_frames(uint16_t channel) const;
  // The voice of the DSP channel's last (or current) recording, as sent (at most 16 MB).
  std::vector<uint8_t> record_stream(uint16_t channel) const;
  // The DSP channels that have collected played voice, ascending.
  std::vector<uint16_t> played_channels() const;
  // The files written to the save folder, in order.
  std::vector<std::string> saved_wavs() const;
  void clear_payload();

  // The index of the last command taken on a DSP channel.
  std::optional<uint8_t> last_index(uint16_t channel) const;
  // The DSP channels given out by creates and not yet destroyed, ascending.
  std::vector<uint16_t> channels() const;

  // A frame in is recorded once its commands are taken (channels, voice, last index), before
  // its answers go out.
  std::vector<Record> records() const;
  void clear_records();
  std::vector<Registration> registrations() const;
  Stats stats() const;
  std::string log_path() const;

  // Waits (real time) until pred() holds; false after timeout_ms.
  static bool wait(const std::function<bool()>& pred, unsigned timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// One line of the transcript for one slot.
std::string slot_line(double t, Dir dir, const Addr& addr, const Slot& slot);

}  // namespace dspemu
