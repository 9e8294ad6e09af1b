// The main control module's message management commands through the link's dispatcher:
// greeting state and renumbering, file exists, single deletes (also on a busy channel),
// bulk deletes, a station's messages by range and by the old scan, header rewrites, and
// bodies too short for their fixed fields. Stored messages are headers written in place.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "platform/bootenv.h"
#include "tests/link/vexil_fixture.h"
#include "tests/support/stored.h"

using namespace vexil;
using testing::HasSubstr;

namespace {

bool exists(const char* board_path) { return std::filesystem::exists(test_path(board_path)); }
bool exists(const std::string& p) { return exists(p.c_str()); }

// A stored user message: header (callee station, memo) and a little voice.
void store(const std::string& dir, int num, u16 callee, const char* memo = "empty") {
  vm_message_header h{};
  change_physical_to_string(callee, h.callee_str);
  snprintf(h.preamble_memo, sizeof h.preamble_memo, "%s", memo);
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes += std::string(320, '\x55');
  test_write(dir + "/" + stored::name(VSF_USR, static_cast<unsigned>(num)), bytes);
}

vm_message_header header_of(const char* path) {
  vm_message_header h{};
  const std::string b = test_read(path);
  if (b.size() >= sizeof h) memcpy(&h, b.data(), sizeof h);
  return h;
}

bool lit(u8 led) { return (host_misc_panel().led_bits & led) == 0; }

class MsgCmds : public Vexil {
 protected:
  void SetUp() override {
    Vexil::SetUp();
    g_oboard_type = 1;
    g_oSystem = 9;
    nand22_exist = 1;
    nand31_exist = 1;
    g_mem_full = 0;
    WriteLED(LED_ALL, 0);
    // Room everywhere: no delete finds memory full.
    test_write("/host/diskfree", stored::diskfree({{1, 50000, 60000},
                                                   {21, 900000, 1000000},
                                                   {22, 900000, 1000000},
                                                   {31, 900000, 1000000},
                                                   {32, 900000, 1000000}}));
    std::filesystem::remove_all(test_path("/mnt"));
    for (const char* d : {stored::sg_dir(), stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32)})
      std::filesystem::create_directories(test_path(d));
  }
  // The codes of what was sent since the last look.
  std::vector<uint8_t> codes() {
    std::vector<uint8_t> c;
    for (const Sent& s : sent()) c.push_back(s.code());
    return c;
  }
};

}  // namespace

TEST_F(MsgCmds, GreetingStateIsOneBitmapPerSetThenMemoryFull) {
  for (unsigned n : {1, 16, 202}) test_write(stored::sys(1, n), "g");
  test_write(stored::sys(1, 0), "not a greeting number");
  test_write(stored::sys(6, 3), "g");
  for (u8 system : {9, 7}) {
    g_oSystem = system;
    command(0x21, {});
    const auto s = sent();
    const size_t sets = system == 9 ? 6 : 3;
    ASSERT_EQ(s.size(), sets + 1);
    for (size_t i = 0; i < sets; ++i) {
      ASSERT_EQ(s[i].code(), 0x21);
      ASSERT_EQ(s[i].body().size(), 33u);
      EXPECT_EQ(s[i].body()[0], i + 1);
    }
    EXPECT_EQ(s[sets].code(), 0x28);
    Bytes words(32, 0);
    words[1] = 0x02;   // word 0: greeting 1; greeting 0 sets no bit
    words[3] = 0x01;   // word 1: greeting 16
    words[24] = 0x04;  // word 12: greeting 202
    const Bytes set1 = s[0].body();
    EXPECT_EQ(Bytes(set1.begin() + 1, set1.end()), words);
    if (system == 9) {
      EXPECT_EQ(s[5].body()[2], 0x08);  // set 6, greeting 3
    }
  }
}

TEST_F(MsgCmds, RenumberingOnlyFor22And72AndOnlyIntoMissingNumbers) {
  struct Case {
    Bytes body;
    bool has71;      // greeting 71 of set 1 there before
    bool renamed;    // greeting 21 of set 1 became 71
  } cases[] = {
      {{22, 72}, false, true}, {{22, 72}, true, false}, {{0, 0}, false, false},
      {{72, 22}, false, false}, {{22, 71}, false, false}, {{22}, false, false}, {{}, false, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(test_path(stored::sg_dir()));
    test_write(stored::sys(1, 21), "old 21");
    test_write(stored::sys(3, 22), "old 22");
    if (c.has71) test_write(stored::sys(1, 71), "new 71");
    command(0x21, c.body);
    EXPECT_EQ(test_read(stored::sys(1, 71)), c.renamed ? "old 21" : c.has71 ? "new 71" : "") << c.body.size();
    EXPECT_EQ(exists(stored::sys(1, 21)), !c.renamed);
    EXPECT_EQ(test_read(stored::sys(3, 72)), (c.body == Bytes{22, 72}) ? "old 22" : "");
  }
  EXPECT_THAT(console_output(),
              HasSubstr(" change name [" + stored::sys(1, 21) + "] -> [" + stored::sys(1, 71) + "]\r\n"));
  // The way back for an older module.
  std::filesystem::remove(test_path(stored::sys(3, 22)));
  test_write(stored::sys(3, 72), "new 72");
  check_7172_and_rename_2122();
  EXPECT_EQ(test_read(stored::sys(3, 22)), "new 72");
  EXPECT_THAT(console_output(), HasSubstr(" \r\n === receive command from Old Kebo s/w\r\n"));
}

TEST_F(MsgCmds, FileExistsAnswersTypeTimes16PlusFound) {
  test_write(stored::sys(2, 7), "g");
  test_write(stored::ppt(3, 12), "p");
  test_write(stored::usr(32, 40), "m");
  test_write(stored::ug(22, 8), "u");
  test_write(stored::ug(21, 8, 3), "u");
  test_write(stored::cdn(31, 9), "c");
  struct Case {
    Bytes body;  // type, number, set
    u8 board;
    u8 answer;
  } cases[] = {
      {{0, 0, 7, 2}, 1, 0x01},  {{0, 0, 7, 1}, 1, 0x00},  {{17, 0, 12, 3}, 1, 0x11}, {{1, 0, 40, 9}, 1, 0x11},
      {{1, 0, 41, 0}, 1, 0x10}, {{6, 0, 8, 1}, 1, 0x61},  {{6, 0, 8, 3}, 1, 0x61},   {{6, 0, 8, 2}, 1, 0x60},
      {{7, 0, 9, 0}, 1, 0x71},  {{1, 0, 40, 0}, 0, 0x10}, {{7, 0, 9, 0}, 0, 0x70},   {{0, 0, 7, 2}, 0, 0x01},
      {{5, 0, 1, 0}, 1, 0x50},
  };
  for (const Case& c : cases) {
    g_oboard_type = c.board;
    command(0x22, c.body);
    const auto s = sent(0x22);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].body(), Bytes{c.answer}) << int(c.body[0]) << " " << int(c.body[2]);
  }
  // Partition 32 only counts while the third and fourth partitions are there.
  nand31_exist = 0;
  g_oboard_type = 1;
  command(0x22, {1, 0, 40, 0});
  EXPECT_EQ(sent(0x22)[0].body(), Bytes{0x10});
}

TEST_F(MsgCmds, DeleteAnswers165Then40OrOnly166) {
  store(stored::dir(22), 5, 100);
  test_write(stored::pre(31, 5), "preamble");
  command(0xA5, {1, 0, 5, 0});
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0xA5, 0x28}));
  EXPECT_FALSE(exists(stored::usr(22, 5)));
  EXPECT_FALSE(exists(stored::pre(31, 5)));
  // A user message names no set: the console's body ends after the number.
  store(stored::dir(21), 7, 100);
  command(0xA5, {1, 0, 7});
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0xA5, 0x28}));
  EXPECT_FALSE(exists(stored::usr(21, 7)));

  // A missing greeting: 166, and the memory-full LED stays as it was.
  memory_led_control(1);
  command(0xA5, {0, 0, 9, 2});
  const auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code(), 0xA6);
  EXPECT_EQ(s[0].body(), (Bytes{0, 0, 9}));
  EXPECT_TRUE(lit(LED_MEMFULL));
  // A delete with room switches it off.
  test_write(stored::sys(2, 9), "g");
  command(0xA5, {0, 0, 9, 2});
  EXPECT_EQ(codes(), (std::vector<uint8_t>{0xA5, 0x28}));
  EXPECT_FALSE(lit(LED_MEMFULL));

  // Greetings: the first partition that has one; 165 ignores the greeting set.
  test_write(stored::ug(22, 4), "g");
  test_write(stored::ug(32, 4), "g");
  command(0xA5, {6, 0, 4, 3});
  EXPECT_FALSE(exists(stored::ug(22, 4)));
  EXPECT_TRUE(exists(stored::ug(32, 4)));
  codes();
  // The voice-mail board only keeps user messages.
  g_oboard_type = 0;
  store(stored::dir(21), 6, 100);
  command(0xA5, {1, 0, 6, 0});
  EXPECT_EQ(codes(), std::vector<uint8_t>{0xA6});
  EXPECT_TRUE(exists(stored::usr(21, 6)));
}

TEST_F(MsgCmds, DeleteOnABusyChannelEndsItsWorkFirstWithoutItsEvents) {
  g_call_id[2] = 0x4B000102;
  // Recording: 320 bytes wait in the block buffer.
  vsf_chan_info& c = vsf_chan[2];
  g_uiConId[2] = 2;
  snprintf(c.fname, sizeof c.fname, "%s", stored::usr(21, 30).c_str());
  test_write(stored::usr(21, 30), stored::bytes(vm_message_header{}));
  c.fd = host_open(stored::usr(21, 30), O_RDWR);
  lseek(c.fd, 0, SEEK_END);
  c.mtype = 1;
  c.num = 30;
  memset(c.buf_a, 0x33, 320);
  c.buf_pos = 320;
  vsf_set_channel_busy(2, 2);
  c.rx_flag = 1;
  glue_fake::clear_calls();
  command(0xA5, {1, 0, 31, 0}, g_call_id[2]);
  EXPECT_EQ(test_read(stored::usr(21, 30)).size(), stored::kHeader + 320u);  // the voice was kept
  EXPECT_EQ(c.fd, -1);
  EXPECT_EQ(c.rx_flag, 0);
  EXPECT_EQ(c.state, VSF_CH_IDLE);
  EXPECT_FALSE(lit(LED_RECORD));
  EXPECT_EQ(glue_fake::calls(), (std::vector<std::string>{"pt 2 0 9400", "pt 2 0 8000"}));  // mode 0, idle
  EXPECT_EQ(codes(), std::vector<uint8_t>{0xA6});  // no record end, no record status

  // Playing: the thread's flag cleared, the DSP back to idle, the file closed.
  test_write(stored::usr(21, 31), std::string(500, '\0'));
  c.fd = host_open(stored::usr(21, 31), O_RDONLY);
  vsf_set_channel_busy(2, 1);
  c.tx_flag = 1;
  glue_fake::clear_calls();
  command(0xBB, {7, 0, 3}, g_call_id[2]);
  EXPECT_EQ(c.fd, -1);
  EXPECT_EQ(c.tx_flag, 0);
  EXPECT_EQ(c.state, VSF_CH_IDLE);
  EXPECT_FALSE(lit(LED_PLAY));
  EXPECT_EQ(glue_fake::calls(), (std::vector<std::string>{"pt 2 0 9400", "pt 2 0 8000"}));  // mode 0, idle
  EXPECT_EQ(codes(), std::vector<uint8_t>{0xA6});  // no play end
}

TEST_F(MsgCmds, GreetingDeleteOfTheDruSystemBySet) {
  struct Case {
    Bytes body;
    const char* file;  // the file that goes
    uint8_t event;
  } cases[] = {
      {{6, 0, 4, 3}, stored::ug(22, 4, 3), 0xA5}, {{6, 0, 4, 1}, stored::ug(22, 4), 0xA5},
      {{6, 0, 4}, stored::ug(22, 4), 0xA5},       // no set byte: set 0
      {{7, 0, 4, 5}, stored::cdn(31, 4), 0xA5},   {{1, 0, 4, 0}, nullptr, 0xA6},
  };
  for (const Case& c : cases) {
    for (const char* f : {stored::ug(22, 4, 3), stored::ug(22, 4), stored::cdn(31, 4), stored::usr(21, 4)})
      test_write(f, "x");
    command(0xBB, c.body);
    const auto s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].code(), c.event) << c.body.size();
    EXPECT_EQ(s[0].body(), (Bytes{c.body[0], 0, 4}));
    for (const char* f : {stored::ug(22, 4, 3), stored::ug(22, 4), stored::cdn(31, 4), stored::usr(21, 4)})
      EXPECT_EQ(exists(f), c.file == nullptr || strcmp(f, c.file) != 0) << f;
  }
  g_oSystem = 7;  // only the Dru system has them
  command(0xBB, {6, 0, 4, 3});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(exists(stored::ug(22, 4, 3)));
}

TEST_F(MsgCmds, StationRangeDeletesTheMessagesOfEachListedStation) {
  struct Case {
    Bytes body;
    std::vector<u16> gone;  // callee stations whose messages go
  } cases[] = {
      {cat({ie(21, {0, 100}), ie(22, {0, 103})}), {100, 101, 102}},
      {cat({ie(21, {0, 100}), ie(22, {0, 100})}), {100}},
      {cat({ie(21, {0, 103}), ie(22, {0, 100})}), {}},
      {{}, {}},                                                 // both missing: station 0 only
      {cat({ie(21, {0, 0, 100}), ie(22, {0, 0, 103})}), {}},    // 3-byte elements are absent: station 0
      {cat({ie(21, {0, 100}), ie(22, {0x06, 0x40})}), {100, 101, 102, 103, 1599}},  // 1500 stations
  };
  const u16 stations[] = {99, 100, 101, 102, 103, 1599, 1600};
  for (const Case& c : cases) {
    int n = 1;
    for (u16 st : stations) store(n % 2 ? stored::dir(21) : stored::dir(32), n, st), ++n;
    command(0xB1, c.body);
    n = 1;
    for (u16 st : stations) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), st) != c.gone.end();
      EXPECT_EQ(exists(stored::usr(n % 2 ? 21 : 32, static_cast<unsigned>(n))), !gone)
          << st << " of case with " << c.body.size() << " bytes";
      ++n;
    }
    EXPECT_EQ(codes(), std::vector<uint8_t>{0x28});
  }
  EXPECT_THAT(console_output(), HasSubstr("physical number of callee 101\r\n"));
}

TEST_F(MsgCmds, StationDeleteRemovesOnlyAPreamblePathItsMemoNames) {
  store(stored::dir(21), 1, 100, stored::pre(22, 1));
  store(stored::dir(21), 2, 100, "/home/config1");
  store(stored::dir(21), 3, 100, stored::dir(22) + "/../../home/3.pre");
  test_write(stored::pre(22, 1), "p");
  test_write("/home/3.pre", "p");
  command(0xB1, cat({ie(21, {0, 100}), ie(22, {0, 100})}));
  EXPECT_FALSE(exists(stored::usr(21, 1)));
  EXPECT_FALSE(exists(stored::pre(22, 1)));
  EXPECT_FALSE(exists(stored::usr(21, 2)));
  EXPECT_TRUE(exists("/home/config1"));
  EXPECT_FALSE(exists(stored::usr(21, 3)));
  EXPECT_TRUE(exists("/home/3.pre"));
  EXPECT_THAT(console_output(), HasSubstr("preamble memo is no preamble path"));
}

TEST_F(MsgCmds, StationDeleteExceptOneScansTheOldFolders) {
  // The old folders: station 200's messages go except the kept number 4.
  store(stored::ppt_root(), 3, 200, stored::pre(21, 3));
  store(stored::ppt_root(), 4, 200);
  store(stored::old_dir(1), 5, 200, "/etc/autoload");
  store(stored::old_dir(1), 6, 201);
  test_write(stored::pre(21, 3), "p");
  test_write("/etc/autoload", "keep");
  command(0xAB, cat({{0, 0, 0, 200}, ie(25, {0, 4})}));
  EXPECT_FALSE(exists(stored::old(0, stored::name(VSF_USR, 3))));
  EXPECT_FALSE(exists(stored::pre(21, 3)));
  EXPECT_TRUE(exists(stored::old(0, stored::name(VSF_USR, 4))));
  EXPECT_FALSE(exists(stored::old(1, stored::name(VSF_USR, 5))));
  EXPECT_TRUE(exists("/etc/autoload"));
  EXPECT_TRUE(exists(stored::old(1, stored::name(VSF_USR, 6))));
  EXPECT_EQ(codes(), std::vector<uint8_t>{0x28});
  EXPECT_THAT(console_output(), HasSubstr("ug: 4.usr, msg: 4.usr\r\n"));

  // Messages only in the user partitions: nothing goes, a line says so, event 40 follows.
  std::filesystem::remove_all(test_path(stored::ppt_root()));
  std::filesystem::remove_all(test_path(stored::old_dir(1)));
  store(stored::dir(21), 7, 200);
  command(0xAB, cat({{0, 0, 0, 200}, ie(25, {0, 4})}));
  EXPECT_TRUE(exists(stored::usr(21, 7)));
  EXPECT_THAT(console_output(), HasSubstr("no message of station 200 found"));
  EXPECT_EQ(codes(), std::vector<uint8_t>{0x28});
}

TEST_F(MsgCmds, HeaderChangeReplacesCallerDataAndKeepsMemoAndCrypt) {
  vm_message_header h{};
  snprintf(h.callee_str, sizeof h.callee_str, "100");
  snprintf(h.preamble_memo, sizeof h.preamble_memo, "%s", stored::pre(21, 9).c_str());
  h.crypt_ch = 3;
  h.crypt_seed1 = 0x11223344;
  h.crypt_seed2 = 0x55;
  test_write(stored::usr(22, 9), std::string(reinterpret_cast<const char*>(&h), sizeof h) + "voice");
  const Bytes elements = cat({ie(1, {0x01, 0x2C, 0x00, 0x00, 0x03, 0x00}), ie(2, {0x00, 0xC8, 0, 0, 0x02, 0x00}),
                              ie(3, {'A', 'n', 'n', 0}), ie(11, {5, 6, 24, 3}), ie(12, {13, 14, 15}), ie(16, {9})});
  command(0xAC, cat({{1, 0, 9}, elements}));
  vm_message_header g = header_of(stored::usr(22, 9));
  EXPECT_STREQ(g.callee_str, "300");
  EXPECT_EQ(g.callee, 0x0300u);
  EXPECT_STREQ(g.caller_str, "200");
  EXPECT_STREQ(reinterpret_cast<const char*>(g.cli_info), "Ann");
  EXPECT_EQ(g.rec_day, 5);
  EXPECT_EQ(g.rec_year, 24);
  EXPECT_EQ(g.rec_hour, 13);
  EXPECT_EQ(g.rec_sec, 15);
  EXPECT_EQ(g.msg_status, 9);
  EXPECT_STREQ(g.preamble_memo, stored::pre(21, 9));
  EXPECT_EQ(g.crypt_ch, 3);
  EXPECT_EQ(g.crypt_seed1, 0x11223344u);
  EXPECT_EQ(g.crypt_seed2, 0x55u);
  EXPECT_EQ(test_read(stored::usr(22, 9)).substr(sizeof h), "voice");
  EXPECT_TRUE(sent().empty());
  // A missing element, or one of the wrong length, takes what the channel record holds.
  snprintf(vsf_chan[0].callee_str, sizeof vsf_chan[0].callee_str, "777");
  command(0xAC, cat({{1, 0, 9}, ie(1, {0x01, 0x2C}), ie(16, {4})}));
  g = header_of(stored::usr(22, 9));
  EXPECT_STREQ(g.callee_str, "777");
  EXPECT_STREQ(g.caller_str, "200");
  EXPECT_EQ(g.msg_status, 4);
}

TEST_F(MsgCmds, DeleteAllUserMessages) {
  for (const char* f : {stored::usr(21, 1), stored::pre(21, 1), stored::cdn(22, 2000), stored::ug(31, 2400, 4),
                        stored::ug(32, 7), stored::file(21, "vmenc.sec")})
    test_write(f, "x");
  // A registered Ko system formats at the next boot and removes nothing now; the watchdog
  // is on again afterwards.
  g_oSystem = 7;
  g_bset_cadence = 1;
  g_watchdog = 1;
  command(0x24, {});
  char name[] = "format", v[64] = {};
  ASSERT_EQ(getbootenv(name, v, -1, sizeof v), 0);
  EXPECT_STREQ(v, "start");
  EXPECT_TRUE(exists(stored::usr(21, 1)));
  EXPECT_EQ(g_watchdog, 1);
  EXPECT_THAT(console_output(), HasSubstr(" all user msg delete CMD, system=Ko \r\n"));

  g_oSystem = 9;
  memory_led_control(1);
  command(0xB0, {});
  for (const char* f : {stored::usr(21, 1), stored::pre(21, 1), stored::cdn(22, 2000), stored::ug(31, 2400, 4),
                        stored::ug(32, 7)})
    EXPECT_FALSE(exists(f)) << f;
  EXPECT_TRUE(exists(stored::file(21, "vmenc.sec")));
  EXPECT_FALSE(lit(LED_MEMFULL));
  EXPECT_EQ(g_watchdog, 1);
  EXPECT_THAT(console_output(), HasSubstr("all user messages : deleted ("));
}

TEST_F(MsgCmds, DeleteAllSystemGreetingsReportsEverySet) {
  for (const char* f : {stored::sys(1, 1), stored::sys(6, 202), stored::sys(3, 203)}) test_write(f, "g");
  command(0xAF, {});
  EXPECT_FALSE(exists(stored::sys(1, 1)));
  EXPECT_FALSE(exists(stored::sys(6, 202)));
  EXPECT_TRUE(exists(stored::sys(3, 203)));  // no such greeting number
  EXPECT_EQ(codes(), std::vector<uint8_t>(6, 0x21));
  EXPECT_THAT(console_output(), HasSubstr(" remove [" + stored::sys(6, 202) + "]\r\n"));
}

TEST_F(MsgCmds, ShortBodiesAreRefusedBeforeAnythingIsTouched) {
  test_write(stored::sys(0, 5), "g");
  store(stored::dir(21), 5, 0);
  store(stored::ppt_root(), 6, 5);
  const std::pair<uint8_t, Bytes> cases[] = {
      {0x22, {0, 0, 5}}, {0xA5, {0, 0, 5}}, {0xA5, {1}}, {0xBB, {7, 0}},
      {0xAB, {0, 0, 0}}, {0xAC, {1, 0}},    {0xAC, {}},
  };
  for (const auto& [code, body] : cases) {
    command(code, body);
    EXPECT_TRUE(sent().empty()) << std::hex << int(code) << " " << body.size();
    EXPECT_THAT(console_output(), HasSubstr("F> ")) << std::hex << int(code);
  }
  EXPECT_TRUE(exists(stored::sys(0, 5)));
  EXPECT_TRUE(exists(stored::usr(21, 5)));
  EXPECT_TRUE(exists(stored::old(0, stored::name(VSF_USR, 6))));
}

TEST_F(MsgCmds, EndlessPlayFeedsAnIdleChannel0OncePerCount) {
  g_call_id[0] = 0x4B000100;
  g_endless_cnt = 3;
  g_endless_play = 1;
  // Busy or with a play pending: nothing is fed.
  vsf_chan[0].state = VSF_CH_PLAY;
  test_endless_play();
  vsf_chan[0].state = VSF_CH_IDLE;
  vsf_chan[0].play_start_pend = 1;
  test_endless_play();
  EXPECT_TRUE(glue_fake::calls().empty());
  vsf_chan[0].play_start_pend = 0;
  for (int tick = 0; tick < 5; ++tick) test_endless_play();
  // Each 160 reached the prompt player, which found no prompt 5 in slot 1 here.
  std::vector<Bytes> failed;
  for (const Sent& m : sent(0xA6)) failed.push_back(m.body());
  EXPECT_EQ(failed, std::vector<Bytes>(3, Bytes{17, 0, 5})) << console_output();
  EXPECT_EQ(g_endless_play, 0);
  EXPECT_EQ(g_endless_cnt, 0);
  // Plays that failed leave channel 0's prompt path as their play ends left it: closed.
  EXPECT_EQ(host_misc_panel().mute_bits & 1, 0);
  const std::string out = console_output();
  EXPECT_THAT(out, HasSubstr("FAKE_C> 0001004b00026100040202001c\r\n"));
  EXPECT_THAT(out, HasSubstr("FAKE_C> 0001004b0002a0000700050000000001\r\n"));
  for (int n : {3, 2, 1}) EXPECT_THAT(out, HasSubstr("--------- endless cnt=" + std::to_string(n) + " \r\n"));
  // A count that the console has written before its request is left for that request.
  g_endless_cnt = 2;
  test_endless_play();
  EXPECT_EQ(g_endless_cnt, 2);
}
