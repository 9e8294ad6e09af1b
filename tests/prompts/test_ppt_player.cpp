// The prompt player through the link's dispatcher: what plays (read back from the voice
// stream of a marker slot, gaps between prompts and the law conversion included), the
// generic entries and their fallbacks, the failure events, the refusals that answer
// nothing, and the prompt mute bit, which only a started play may leave set.
#include <filesystem>
#include <string>
#include <vector>

#include "prompts/ppt.h"
#include "tests/support/stored.h"
#include "tests/voicemail/play_fixture.h"
#include "tools/markers/markers.h"

using namespace play;

namespace {

using List = std::vector<u16>;

std::string prompt_path(u8 slot, u16 n) { return stored::ppt(slot, n); }

// Prompt files of a slot, each the marker of its number.
void markers_in(u8 slot, const List& numbers) {
  for (u16 n : numbers) {
    const std::vector<uint8_t> m = markers::make(n);
    test_write(prompt_path(slot, n).c_str(), std::string(m.begin(), m.end()));
  }
}

// Body of a play-prompt command: N, data bytes, slot.
Bytes ppt_body(u16 n, const Bytes& data, u8 slot = 1) {
  Bytes b{static_cast<u8>(n >> 8), static_cast<u8>(n)};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(slot);
  return b;
}

Bytes ev(u16 n) { return {17, static_cast<u8>(n >> 8), static_cast<u8>(n)}; }

bool muted(int ch) { return (mute_bits.load() >> ch & 1) != 0; }

List list_of(int ch) { return List(vsf_chan[ch].ppt_list, vsf_chan[ch].ppt_list + vsf_chan[ch].ppt_cnt); }

class Player : public Play {
 protected:
  void SetUp() override {
    Play::SetUp();
    fd_mute = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
    host_dev_ioctl(fd_mute, MISC_PROMPT_MUTE, nullptr);
    g_ppt_id1 = 1;        // slot 1: English
    g_ppt_pcm_type[0] = 128;  // recorded in mu-law; the system (g_nation) is A-law
  }
  // The command on the channel, with fresh events and mute bit.
  void ppt(int ch, const Bytes& body, int len = -1) {
    write_prompt_start(static_cast<u8>(ch), 0);
    sent();
    console_output();
    command(160, body, g_call_id[ch], 0, len);
  }
  // Plays the channel's started list to its end as the main loop and the playback thread
  // would (a refill every 800 ms), and reads the markers back.
  List play_through(int ch, markers::Law slot_law = markers::Law::ulaw) {
    g_frames.clear();
    begin(ch);
    run(ch);
    check_fcdTxRx_reset();
    std::vector<uint8_t> stream;
    for (const Frame& f : g_frames) stream.insert(stream.end(), f.payload.begin(), f.payload.end());
    const std::vector<uint16_t> got = markers::decode(stream, slot_law, markers::Law::alaw);
    return List(got.begin(), got.end());
  }
};

TEST_F(Player, TheTimeIsSpokenAndThePlayEndCarriesN) {
  const int ch = 2;
  markers_in(1, {131, 93, 105, 126, 10, 20});  // 10 and 20 lie about but are not said
  connect(ch);
  ppt(ch, ppt_body(131, {9, 30}));
  EXPECT_EQ(vsf_chan[ch].num, 131);
  EXPECT_TRUE(muted(ch));
  EXPECT_TRUE(events(0xA6).empty());
  EXPECT_EQ(play_through(ch), (List{131, 93, 105, 126}));
  EXPECT_EQ(events(0xA4), std::vector<Bytes>{ev(131)});
  EXPECT_FALSE(muted(ch));
  EXPECT_EQ(vsf_chan[ch].num, 0);
}

// A slot's set follows the nation of its "prompt.ver"; a slot recorded in either law.
TEST_F(Player, EachSetSpeaksThroughThePlayPath) {
  struct Case {
    const char* ver;
    bool alaw;
    Bytes body;
    List want;  // what plays, in order; empty: nothing plays and nothing is sent
  } cases[] = {
      {"CN01.00001", false, ppt_body(131, {23, 59}, 2), {131, 104, 87, 225, 107, 93, 226}},
      {"AS01.00001", true, ppt_body(131, {0, 5}, 2), {131, 96, 89, 126}},
      {"GM01.00001", false, ppt_body(309, {1, 2}, 2), {309, 322, 403, 403, 403, 403, 86, 403}},
      {"JP01.00001", true, ppt_body(19, {0x04, 0x4C, 0, 0}, 2), {113, 19, 136}},
      {"PL01.00001", false, ppt_body(19, {0, 2, 0, 0}, 2), {19, 400, 136, 130}},
      {"PT01.00001", true, ppt_body(177, {1}, 2), {196, 85, 197}},
      {"CS01.00001", false, ppt_body(131, {21, 5}, 2), {104, 85, 201, 89, 203}},
      {"DR01.00001", false, ppt_body(131, {9, 30}, 2), {}},
      {"DR01.00001", false, {0, 241}, {}},  // 241 alone is slot 1's (here empty), not the silent slot's
  };
  const int ch = 3;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ver);
    std::filesystem::remove_all(test_path(stored::ppt_slot(2)));
    test_write(stored::ppt_file(2, "prompt.ver"), k.ver);
    test_write(stored::ppt_file(2, "codec.info"), k.alaw ? "CODEC_ALAW" : "CODEC_ULAW");
    const List files = k.want.empty() ? List{10, 131, 93, 105, 126} : k.want;
    markers_in(2, files);
    check_ppt_versions();
    init_channel(ch);
    connect(ch);
    ppt(ch, k.body);
    if (k.body.size() == 2) {  // no slot byte: slot 1, which has no prompts here
      EXPECT_EQ(events(0xA6), std::vector<Bytes>{ev(241)});
      continue;
    }
    if (k.want.empty()) {
      EXPECT_TRUE(sent().empty());
      EXPECT_FALSE(muted(ch));
      EXPECT_EQ(vsf_chan[ch].num, 0);
      continue;
    }
    const u16 n = static_cast<u16>(k.body[0] << 8 | k.body[1]);
    EXPECT_EQ(play_through(ch, k.alaw ? markers::Law::alaw : markers::Law::ulaw), k.want);
    EXPECT_EQ(events(0xA4), std::vector<Bytes>{ev(n)});
  }
}

TEST_F(Player, GenericEntriesAndTheirFallbacks) {
  struct Case {
    const char* what;
    List files;  // prompt files of slot 1
    Bytes body;
    int len;     // body length field, -1 for the body's own
    List want;   // the list started, or empty for the failure events with `fail`
    u16 fail;
  } cases[] = {
      {"241 alone plays the whole slot in order", {999, 5, 241, 1}, {0, 241}, -1, {1, 5, 241, 999}, 0},
      {"241 with a parameter plays 241", {5, 241}, ppt_body(241, {0}), -1, {241}, 0},
      {"255", {255, 10}, ppt_body(255, {}), -1, {255}, 0},
      {"255 missing: 10", {10}, ppt_body(255, {}), -1, {10}, 0},
      {"255 and 10 missing", {1}, ppt_body(255, {}), -1, {}, 255},
      {"600", {600, 284}, ppt_body(600, {}), -1, {600}, 0},
      {"600 missing: 284", {284}, ppt_body(600, {}), -1, {284}, 0},
      {"600 and 284 missing", {1}, ppt_body(600, {}), -1, {}, 600},
      {"a number no builder names", {7}, ppt_body(7, {3, 4}), -1, {7}, 0},
      {"one prompt of the phrase missing", {131, 93, 105}, ppt_body(131, {9, 30}), -1, {}, 131},
      {"slot 7 falls to English and finds nothing", {7}, ppt_body(7, {}, 7), -1, {}, 7},
      {"N alone: its low byte reads as the slot", {7}, {0, 7}, -1, {}, 7},
      {"an empty slot to play whole", {}, {0, 241}, -1, {}, 241},
      {"L past the bytes received: cut, the last byte is the slot", {1, 7},
       ppt_body(7, {}), 9, {7}, 0},
  };
  const int ch = 4;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(test_path(stored::ppt_slot(1)));
    markers_in(1, k.files);
    init_channel(ch);
    connect(ch);
    ppt(ch, k.body, k.len);
    const std::vector<vexil::Sent> out = sent();
    std::vector<Bytes> got;
    for (const vexil::Sent& s : out) got.push_back(vexil::cat({{s.code()}, s.body()}));
    if (k.want.empty()) {
      EXPECT_EQ(got, (std::vector<Bytes>{vexil::cat({{0xA6}, ev(k.fail)}), vexil::cat({{0xA4}, ev(k.fail)})}));
      EXPECT_EQ(vsf_chan[ch].num, 0);
      EXPECT_FALSE(muted(ch));
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(list_of(ch), k.want);
      EXPECT_EQ(vsf_chan[ch].num, static_cast<u16>(k.body[0] << 8 | k.body[1]));
      EXPECT_EQ(vsf_chan[ch].play_start_pend, 1);
      EXPECT_TRUE(muted(ch));
      if (vsf_chan[ch].fd >= 0) VmFileClose(vsf_chan[ch].fd);
      vsf_chan[ch].fd = -1;
    }
  }
}

TEST_F(Player, RefusalsAnswerNothingAndLeaveTheChannelUnmuted) {
  struct Case {
    const char* what;
    Bytes body;
    int len;
    const char* line;  // console line, or nullptr
    void (*prepare)(int ch);
  } cases[] = {
      {"no voice connection", ppt_body(7, {}), -1, "F> dsp[1] is not ready to play prompt message\r\n",
       [](int ch) { g_uiConId[ch] = -1; }},
      {"channel busy", ppt_body(7, {}), -1, "process_ppt_msg is now working \r\n",
       [](int ch) { vsf_chan[ch].num = 44; }},
      {"L of 0", {}, -1, "F> ppt cmd refused, body of 0 bytes\r\n", nullptr},
      {"L of 1", {0}, -1, "F> ppt cmd refused, body of 1 bytes\r\n", nullptr},
      {"a slot of the silent set", ppt_body(7, {}, 2), -1, nullptr, [](int) { g_ppt_id2 = 90; }},
  };
  const int ch = 1;
  markers_in(1, {7});
  markers_in(2, {7});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    init_channel(ch);
    connect(ch);
    if (k.prepare != nullptr) k.prepare(ch);
    const u16 num = vsf_chan[ch].num;
    ppt(ch, k.body, k.len);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(muted(ch));
    EXPECT_EQ(vsf_chan[ch].num, num);
    EXPECT_EQ(vsf_chan[ch].play_start_pend, 0);
    const std::string out = console_output();
    if (k.line != nullptr) {
      EXPECT_NE(out.find(k.line), std::string::npos) << out;
    }
  }
}

TEST_F(Player, PlayingAWholeSlotOfMoreThan255PromptsStopsAt255) {
  for (u16 n = 1; n <= 300; ++n) test_write(prompt_path(1, n).c_str(), "x");
  connect(0);
  ppt(0, {0, 241});
  ASSERT_EQ(vsf_chan[0].ppt_cnt, 255);
  EXPECT_EQ(vsf_chan[0].ppt_list[0], 1);
  EXPECT_EQ(vsf_chan[0].ppt_list[254], 255);
  EXPECT_EQ(vsf_chan[0].num, 241);
  VmFileClose(vsf_chan[0].fd);
  vsf_chan[0].fd = -1;
}

TEST_F(Player, DigitsAppendedToTheChannelList) {
  struct Case {
    Bytes bcd;
    u8 pos;
    List want;  // entries from pos
    u8 next;
  } cases[] = {
      {{0x12, 0xB0}, 0, {85, 86, 53}, 3},
      {{0x0A}, 5, {84}, 6},
      {{}, 9, {}, 9},
      {{0x12, 0x34}, 253, {85, 86}, 255},  // the list ends at 255 entries
  };
  for (const Case& k : cases) {
    init_channel(6);
    const u8 next = vsf_pptGetExtension(6, static_cast<u16>(k.bcd.size()), k.bcd.data(), k.pos);
    EXPECT_EQ(next, k.next);
    EXPECT_EQ(List(vsf_chan[6].ppt_list + k.pos, vsf_chan[6].ppt_list + next), k.want);
  }
}

}  // namespace
