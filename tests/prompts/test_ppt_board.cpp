// The running board speaks: the built program on a fresh root with marker prompt sets,
// registered by the main control module's simulator, beside the DSP emulator. A play-prompt
// command plays its phrase in the set of its slot's "prompt.ver" (read back from the voice
// the emulator collected) and ends with the play end; a prompt it lacks or a slot without
// prompts gives the failure pair and plays nothing; the silent set answers nothing. The
// console's endless play speaks through the same player, and a spoken set is heard as the
// prompt files it chains. Every wait is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/support/uart_text.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"
#include "tools/markers/markers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using List = std::vector<uint16_t>;

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The events after the first `from` messages, each as its code and its body without the
// slot element (0x48) that the link puts first.
std::vector<Bytes> events(const kebosim::Sim& sim, size_t from) {
  std::vector<Bytes> out;
  const auto m = sim.messages();
  for (size_t i = from; i < m.size(); ++i) {
    const uint8_t code = m[i].code();
    if (code != 0xA4 && code != 0xA6) continue;
    auto b = m[i].body();
    if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b = b.subspan(4);
    Bytes e{code};
    e.insert(e.end(), b.begin(), b.end());
    out.push_back(e);
  }
  return out;
}

Bytes ev(uint8_t code, uint16_t n) { return {code, 17, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

// Body of a play-prompt command: N, data bytes, slot.
Bytes ppt(uint16_t n, const Bytes& data, uint8_t slot) {
  Bytes b{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(slot);
  return b;
}

// A prompt slot of marker files. Slots 1-3 are placed in the factory folder, which the
// first start copies; 4-6 as an upload leaves them.
struct SlotSet {
  uint8_t slot;
  const char* ver;
  bool alaw;
  List files;
};

void place(const BoardProcess& board, const SlotSet& s) {
  const fs::path dir =
      board.root() + (s.slot <= 3 ? stored::factory(s.slot) : stored::ppt_slot(s.slot));
  put(dir / "prompt.ver", s.ver);
  put(dir / "codec.info", s.alaw ? "CODEC_ALAW" : "CODEC_ULAW");
  for (uint16_t n : s.files) {
    const Bytes m = markers::make(n);
    put(dir / (std::to_string(n) + ".ppt"), std::string(m.begin(), m.end()));
  }
}

// The board registered with the simulator, whose nation is the mu-law one.
bool join(BoardProcess& board, kebosim::Sim& sim, kebosim::Kebo& kebo) {
  board.start();
  if (host_start(board.root().c_str(), HOST_PEER) != 0 || sim.start({}) != 0) return false;
  return kebosim::Sim::wait([&] { const auto b = kebo.boards(); return b.size() == 1 && b[0].registered; }, 30000);
}

// The voice the board's DSP collected since the last clear. A voice connection takes the
// lowest free DSP channel, and gives it back when the play is over; one plays at a time here.
Bytes played(const dspemu::Emu& dsp) {
  Bytes all;
  for (uint16_t ch = 0; ch < 8; ++ch) {
    const Bytes p = dsp.payload(ch);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

List decode(const Bytes& voice, bool slot_alaw) {
  const auto got = markers::decode(voice, slot_alaw ? markers::Law::alaw : markers::Law::ulaw, markers::Law::ulaw);
  return List(got.begin(), got.end());
}

struct Case {
  const char* what;
  Bytes body;
  List played;                // prompts heard, in order
  std::vector<Bytes> events;  // play end and failure events
};

// Sends each case's command to channel 2 of a board with these slots, and checks what
// was heard and answered.
void speak(const std::vector<SlotSet>& slots, const std::vector<Case>& cases) {
  BoardProcess board;
  for (const SlotSet& s : slots) place(board, s);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_TRUE(join(board, sim, kebo)) << kebo.list();
  const uint32_t id = kebo.boards()[0].callids[2];
  dspemu::Emu& dsp = board.dsp();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const uint8_t slot = k.body.size() > 2 ? k.body.back() : 1;
    bool alaw = false;
    for (const SlotSet& s : slots)
      if (s.slot == slot) alaw = s.alaw;
    dsp.clear_payload();
    const size_t seen = sim.messages().size();
    sim.send_command(0xA0, k.body, id);
    // Gaps between prompts wait for the channel's refill slot: up to 800 ms each.
    EXPECT_TRUE(kebosim::Sim::wait([&] { return events(sim, seen).size() >= k.events.size(); }, 20000));
    usleep(200000);  // nothing more follows
    EXPECT_EQ(events(sim, seen), k.events);
    // Each frame was answered before the play ended: all of it has reached the DSP.
    EXPECT_EQ(decode(played(dsp), alaw), k.played);
  }
  sim.stop();
}

// The board's terminal, read as it comes.
class Terminal {
 public:
  explicit Terminal(const std::string& link) : fd_(open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << link;
  }
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
  }
  void type(const std::string& keys) {
    if (write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "terminal write";
  }
  bool shows(const std::string& text, unsigned ms = 10000) {
    return kebosim::Sim::wait([&] { return seen().find(text) != std::string::npos; }, ms);
  }
  const std::string& seen() {
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) text_.append(seen_, std::string_view(buf, static_cast<size_t>(n)));
    return seen_;
  }

 private:
  int fd_;
  std::string seen_;  // as the board wrote it (uart_text.h)
  UartText text_;
};

}  // namespace

TEST(PptBoard, PlayPromptCommandsOfTheRunningBoard) {
  speak({{1, "QV01.00001", false, {93, 105, 126, 131, 255}},
         {2, "CN01.00001", false, {131, 104, 87, 225, 107, 93, 226}},
         {3, "AS01.00001", true, {131, 96, 89, 126}},
         {4, "GM01.00001", false, {309, 322, 403, 86}},
         {6, "DR01.00001", true, {131, 93, 105, 126}}},
        {
            {"the time, nine thirty", ppt(131, {9, 30}, 1), {131, 93, 105, 126}, {ev(0xA4, 131)}},
            {"a prompt of the phrase missing", ppt(131, {10, 30}, 1), {}, {ev(0xA6, 131), ev(0xA4, 131)}},
            {"slot 7: no prompts", ppt(7, {}, 7), {}, {ev(0xA6, 7), ev(0xA4, 7)}},
            {"the whole slot, in ascending order", {0, 241}, {93, 105, 126, 131, 255}, {ev(0xA4, 241)}},
            {"Chinese 23:59", ppt(131, {23, 59}, 2), {131, 104, 87, 225, 107, 93, 226}, {ev(0xA4, 131)}},
            {"Australian 0:05", ppt(131, {0, 5}, 3), {131, 96, 89, 126}, {ev(0xA4, 131)}},
            {"German slots 1 and 2", ppt(309, {1, 2}, 4), {309, 322, 403, 403, 403, 403, 86, 403}, {ev(0xA4, 309)}},
            {"the silent set", ppt(131, {9, 30}, 6), {}, {}},
        });
}

TEST(PptBoard, TheCounterPolishPortugueseAndRussianSetsSpeak) {
  speak({{2, "JP01.00001", true, {113, 19, 136}},
         {3, "PL01.00001", false, {19, 400, 136, 130}},
         {4, "PT01.00001", true, {196, 85, 197}},
         {5, "CS01.00001", false, {104, 85, 201, 89, 203}}},
        {
            {"Japanese 1100 new", ppt(19, {0x04, 0x4C, 0, 0}, 2), {113, 19, 136}, {ev(0xA4, 19)}},
            {"Polish 2 new", ppt(19, {0, 2, 0, 0}, 3), {19, 400, 136, 130}, {ev(0xA4, 19)}},
            {"Portuguese position 1", ppt(177, {1}, 4), {196, 85, 197}, {ev(0xA4, 177)}},
            {"Russian 21:05", ppt(131, {21, 5}, 5), {104, 85, 201, 89, 203}, {ev(0xA4, 131)}},
        });
}

// The console's endless play feeds channel 0 the play-prompt command for prompt 5 of
// slot 1, once per count, each after the last has ended.
TEST(PptBoard, TheConsolesEndlessPlaySpeaksOnChannel0) {
  BoardProcess board;
  place(board, {1, "QV01.00001", false, {5}});
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_TRUE(join(board, sim, kebo)) << kebo.list();
  Terminal uart(board.root() + "/dev/ttyS0");
  uart.type("k");
  ASSERT_TRUE(uart.shows("Enter Password: ")) << uart.seen();
  uart.type("vexil\r");
  ASSERT_TRUE(uart.shows("main> ")) << uart.seen();
  board.dsp().clear_payload();
  const size_t seen = sim.messages().size();
  uart.type("endless 2\r");
  EXPECT_TRUE(kebosim::Sim::wait([&] { return events(sim, seen).size() >= 2; }, 20000)) << uart.seen();
  usleep(300000);  // no third
  EXPECT_EQ(events(sim, seen), (std::vector<Bytes>{ev(0xA4, 5), ev(0xA4, 5)}));
  EXPECT_EQ(decode(played(board.dsp()), false), (List{5, 5}));
  for (const char* line : {"FAKE_C> ", "--------- endless cnt=2 ", "--------- endless cnt=1 "})
    EXPECT_NE(uart.seen().find(line), std::string::npos) << line;
  uart.type("endless\r");
  EXPECT_TRUE(uart.shows(" current endless test play status : disabled (0 times)\r\n")) << uart.seen();
  sim.stop();
}

// A technician listens to the saved play of a channel and hears "the time is nine thirty
// AM". The check is exact rather than by ear or by a speech recogniser (whose reading of
// synthetic speech could waver): the saved voice, without the silence code that fills the
// gaps between prompts and completes their last frames, is the four spoken prompt files in
// order, without that code.
TEST(PptBoard, TheSavedPlayOfTheSpokenSetSaysTheTime) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  BoardProcess board("ppt", true);
  const fs::path slot1 = board.root() + stored::factory(1);
  const List phrase = {131, 93, 105, 126};  // "the time is", "nine", "thirty", "A M"
  const std::string make =
      std::string(NOLB_SOURCE_DIR) + "/tools/mkprompts.sh '" + slot1.string() + "' --law ulaw 131 93 105 126 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  kebosim::Sim sim;
  kebosim::Kebo kebo(sim);
  ASSERT_TRUE(join(board, sim, kebo)) << kebo.list();
  const uint32_t id = kebo.boards()[0].callids[2];
  const size_t seen = sim.messages().size();
  sim.send_command(0xA0, ppt(131, {9, 30}, 1), id);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return events(sim, seen) == std::vector<Bytes>{ev(0xA4, 131)}; }, 20000));
  // The play is saved when the channel leaves play mode.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return board.dsp().saved_wavs().size() == 1; }, 5000));
  dspemu::Wav w;
  std::string why;
  ASSERT_TRUE(dspemu::read_wav(board.dsp().saved_wavs()[0], &w, &why)) << why;
  EXPECT_EQ(w.format, dspemu::WavFormat::mulaw);
  auto voiced = [](const std::string& bytes) {
    std::string v;
    for (char c : bytes)
      if (static_cast<uint8_t>(c) != 0xFF) v += c;  // the mu-law system's silence code
    return v;
  };
  std::string spoken;
  for (uint16_t n : phrase) spoken += slurp(slot1 / (std::to_string(n) + ".ppt"));
  ASSERT_GT(voiced(spoken).size(), 8000u);  // over a second of speech
  EXPECT_EQ(voiced(std::string(w.data.begin(), w.data.end())), voiced(spoken));
  sim.stop();
}
