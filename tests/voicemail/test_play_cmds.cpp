// The play commands and the sequence of files a play goes through, by command from the
// link layer, with the stream stepped by hand: a message after its preamble (plain and
// enciphered), preambles gone or not named as such, music on hold, prompt and greeting
// lists, missing greetings and next files, the refusals, short bodies and the stops.
#include "tests/voicemail/play_fixture.h"

#include "dsp/channel/dspboard.h"
#include "dsp/channel/relay.h"
#include "tests/support/stored.h"

using namespace play;

namespace {

constexpr u8 kMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01};

// Plays the channel's started play to its end, the main loop then ending it.
void to_end(int ch, int refill = 40) {
  Play::begin(ch);
  ASSERT_LT(Play::run(ch, refill, 20000), 20000);
  check_fcdTxRx_reset();
}

}  // namespace

TEST_F(Play, AMessageAfterItsPreambleFromByte132PlainAndEnciphered) {
  if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
  memcpy(g_macaddr, kMac, 6);
  get_vm_enc_key();
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    g_frames.clear();
    const std::string pre = pattern(16000 + 300, 5), msg = pattern(2 * 16000 + 77, 11);
    test_write(stored::usr(22, 31), header(stored::pre(22, 31)) + msg);
    test_write(stored::pre(22, 31), pre);
    nand22_exist = 1;
    if (enciphered) {
      vmFileCrypt(1);
      ASSERT_NE(test_read(stored::pre(22, 31)), pre);
    }
    connect(2);
    cmd(2, 0xA3, play_body(1, 31, 0));
    vsf_chan_info& c = vsf_chan[2];
    ASSERT_EQ(c.preamble_on, 1);
    EXPECT_EQ(c.crypt, enciphered ? 1 : 0);
    EXPECT_STREQ(c.fname, stored::usr(22, 31));
    EXPECT_EQ(c.play_pos, 0u);
    to_end(2);
    EXPECT_TRUE(same_voice(voice(), pre + msg));
    // The counter moves by two at the change of file.
    bool jump = false;
    for (size_t i = 1; i < g_frames.size(); ++i) {
      const u32 d = g_frames[i].byte_pos - g_frames[i - 1].byte_pos;
      EXPECT_TRUE(d == 160 || (d == 320 && !jump)) << i;
      jump |= d == 320;
    }
    EXPECT_TRUE(jump);
    EXPECT_EQ(events(164), (std::vector<Bytes>{{1, 0, 31}}));
    EXPECT_EQ(c.state, VSF_CH_IDLE);
    EXPECT_EQ(c.fd, -1);
    if (enciphered) vmFileCrypt(0);
  }
}

TEST_F(Play, APreambleGoneOrEmptyOrAMemoThatNamesNoneLeavesTheMessageAlone) {
  struct Case {
    const char* memo;
    const char* line;
    bool empty = false;  // the memo's preamble is there, empty (its recording cut at once)
  };
  const Case cases[] = {
      {stored::pre(21, 40), nullptr},  // named, but gone
      {stored::pre(22, 40), nullptr, true},
      {"/etc/passwd", "preamble memo is no preamble path"},
      {stored::dir(21) + "/../x.pre", "preamble memo is no preamble path"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.memo);
    g_frames.clear();
    const std::string msg = pattern(500, 1);
    test_write(stored::usr(21, 40), header(k.memo) + msg);
    if (k.empty) test_write(k.memo, "");
    connect(1);
    console_output();
    cmd(1, 0xA3, play_body(1, 40, 0));
    EXPECT_EQ(vsf_chan[1].preamble_on, 0);
    EXPECT_EQ(vsf_chan[1].play_pos, stored::kHeader);
    EXPECT_EQ(console_output().find(k.line ? k.line : "no such line") != std::string::npos, k.line != nullptr);
    to_end(1);
    EXPECT_TRUE(same_voice(voice(), msg));
  }
}

TEST_F(Play, ListsGreetingSetsAndMissingNextFiles) {
  struct Case {
    const char* name;
    u8 type;
    u8 set;
    std::vector<u16> list;  // the prompt player's list (prompts)
    std::vector<std::string> files;
    size_t played;  // files heard before the end
  };
  const Case cases[] = {
      {"one prompt", 17, 2, {10}, {stored::ppt(2, 10)}, 1},
      {"three prompts", 17, 2, {10, 11, 12},
       {stored::ppt(2, 10), stored::ppt(2, 11), stored::ppt(2, 12)}, 3},
      {"a next prompt missing", 17, 2, {10, 99, 12}, {stored::ppt(2, 10)}, 1},
      {"greeting sets 1 then 3", 0, 0x85, {}, {stored::sys(1, 7), stored::sys(3, 7)}, 2},
  };
  g_ppt_pcm_type[1] = 129;  // the prompts' own law: nothing converted
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_frames.clear();
    std::string heard;
    for (size_t i = 0; i < k.files.size(); ++i) {
      const std::string f = pattern(300 + 50 * i, static_cast<unsigned>(i * 40));
      test_write(k.files[i].c_str(), f);
      if (i < k.played) heard += f;
    }
    connect(5);
    if (k.type == MSG_TYPE_PROMPT) {
      vsf_chan_info& c = vsf_chan[5];
      for (size_t i = 0; i < k.list.size(); ++i) c.ppt_list[i] = k.list[i];
      c.ppt_cnt = static_cast<u16>(k.list.size());
      c.num = k.list[0];
      set_channel_flag_to_play(5, k.type, k.set, k.list[0]);
    } else {
      cmd(5, 0xA3, play_body(k.type, 7, k.set));
    }
    to_end(5);
    EXPECT_TRUE(same_voice(voice(), heard));
    EXPECT_EQ(events(164).size(), 1u);
    EXPECT_EQ(events(166).size(), 0u);
    for (const std::string& f : k.files) test_write(f.c_str(), "");
    for (const std::string& f : k.files) VmFileRemove(f.c_str());
  }
}

TEST_F(Play, MusicOnHoldLoopsFromTheStartUntilStopped) {
  const std::string f = pattern(300, 3);
  test_write(stored::sys(1, 5), f);
  connect(0);
  cmd(0, 0xA7, play_body(0, 5, 1));
  begin(0);
  EXPECT_EQ(run(0, 40, 200), 200);  // never ends by itself
  EXPECT_TRUE(same_voice(voice().substr(0, 900), f + f + f));
  EXPECT_EQ(vsf_chan[0].play_pos % 300, (voice().size() % 300));
  cmd(0, 0xA4, play_body(0, 5, 1));
  EXPECT_EQ(events(164), (std::vector<Bytes>{{0, 0, 5}}));
  EXPECT_EQ(vsf_chan[0].state, VSF_CH_IDLE);
  EXPECT_EQ(vsf_chan[0].fd, -1);
  EXPECT_EQ(vsf_chan[0].tx_flag, 0);
}

TEST_F(Play, AMissingUserGreetingFallsBackToItsPromptAndReportsTheTypeAsked) {
  struct Case {
    const char* name;
    bool has602;
    std::string heard;
  };
  const std::string p602 = pattern(400, 1), p80 = pattern(350, 2);
  test_write(stored::ppt(1, 80), p80);
  g_ppt_pcm_type[0] = 129;
  for (const Case& k : {Case{"prompt 602", true, p602}, Case{"prompt 80", false, p80}}) {
    SCOPED_TRACE(k.name);
    g_frames.clear();
    if (k.has602) test_write(stored::ppt(1, 602), p602);
    else VmFileRemove(stored::ppt(1, 602));
    connect(6);
    cmd(6, 0xA3, play_body(6, 50, 2));  // greeting 2 of 50: no file; no directory-name play yet: set 1
    EXPECT_EQ(vsf_chan[6].mtype, MSG_TYPE_PROMPT);
    EXPECT_EQ(vsf_chan[6].ncode, 1);
    to_end(6);
    EXPECT_TRUE(same_voice(voice(), k.heard));
    EXPECT_EQ(events(164), (std::vector<Bytes>{{6, 0, 50}}));
  }
}

TEST_F(Play, RefusalsAndFailures) {
  // No voice path: a line and nothing else.
  cmd(2, 0xA3, play_body(0, 1, 1));
  EXPECT_NE(console_output().find("F> dsp[2] is not ready to play voice message\r\n"), std::string::npos);
  cmd(2, 0xA7, play_body(0, 1, 1));
  EXPECT_NE(console_output().find("F> dsp[2] is not ready to play moh\r\n"), std::string::npos);
  EXPECT_TRUE(sent().empty());

  // A missing file: 166 then 164 with the type asked for.
  connect(2);
  cmd(2, 0xA3, play_body(6, 77, 3));
  const std::vector<vexil::Sent> s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].code(), 166);
  EXPECT_EQ(s[1].code(), 164);
  EXPECT_EQ(s[0].body(), (Bytes{6, 0, 77}));
  EXPECT_EQ(vsf_chan[2].num, 0);

  // Music on hold out of range: 166.
  for (u16 n : {0, 203}) {
    cmd(2, 0xA7, play_body(0, n, 1));
    EXPECT_EQ(events(166), (std::vector<Bytes>{{0, static_cast<u8>(n >> 8), static_cast<u8>(n)}})) << n;
  }

  // A channel taken: the line, no event, the play it has untouched.
  test_write(stored::sys(1, 3), pattern(100));
  cmd(2, 0xA3, play_body(0, 3, 1));
  const int fd = vsf_chan[2].fd;
  for (u8 code : {0xA3, 0xA7}) {
    console_output();
    cmd(2, code, play_body(0, 4, 1));
    EXPECT_EQ(console_output(), "System Greeting is now working \r\n");
    EXPECT_EQ(vsf_chan[2].num, 3);
    EXPECT_EQ(vsf_chan[2].fd, fd);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Play, BodiesShorterThanTheirFieldsAreRefusedAndTouchNothing) {
  struct Case {
    u8 code;
    Bytes body;
  };
  const Case cases[] = {
      {0xA3, {0, 0, 3}}, {0xA4, {1}},       {0xA7, {0, 0}}, {0xB3, {}},          {0xB4, {}},
      {0xB5, {}},        {0xB9, {7, 0}},    {0xBA, {7}},    {0xBC, {1, 0, 0, 0, 2}},
  };
  g_oSystem = 9;
  test_write(stored::sys(1, 3), pattern(1000));
  connect(4);
  cmd(4, 0xA3, play_body(0, 3, 1));  // a play the refusals must leave alone
  begin(4);
  sent();
  for (const Case& k : cases) {
    console_output();
    cmd(4, k.code, k.body);
    EXPECT_EQ(console_output().rfind("F> ", 0), 0u) << std::hex << int(k.code);
    EXPECT_TRUE(sent().empty()) << std::hex << int(k.code);
    EXPECT_EQ(vsf_chan[4].num, 3);
    EXPECT_EQ(vsf_chan[4].tx_flag, 1);
    EXPECT_EQ(vsf_chan[4].rew_req + vsf_chan[4].fwd_req + vsf_chan[4].paused, 0);
  }
}

TEST_F(Play, TheStopsTheDisconnectAndTheForcedIdleEndAPlay) {
  test_write(stored::sys(1, 3), pattern(20000));
  struct Case {
    const char* name;
    std::function<void(Play&)> stop;
    size_t events164;
  };
  const Case cases[] = {
      {"play stop", [](Play& t) { t.cmd(3, 0xA4, play_body(0, 3, 1)); }, 1},
      {"voice disconnect", [](Play& t) { t.cmd(3, 0x43, {}); }, 0},
      {"forced idle", [](Play& t) { t.cmd(3, 0x02, {0, 0, 0, 1, 0, 0, 0, 0}); }, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    connect(3);
    cmd(3, 0xA3, play_body(0, 3, 1));
    begin(3);
    run(3, 40, 30);
    k.stop(*this);
    EXPECT_EQ(events(164).size(), k.events164);
    const vsf_chan_info& c = vsf_chan[3];
    EXPECT_EQ(c.fd, -1);
    EXPECT_EQ(c.tx_flag, 0);
    EXPECT_EQ(c.state, VSF_CH_IDLE);
    EXPECT_EQ(c.num, 0);
    EXPECT_EQ(c.nand_rd_state, 0);
    // A report of the stream's end that the stop overtook ends nothing more.
    vsf_chan[3].end_play = 1;
    check_fcdTxRx_reset();
    EXPECT_TRUE(events(164).empty());
  }
}
