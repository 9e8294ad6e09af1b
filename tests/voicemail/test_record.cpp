// Recording by command from the link layer with voice handed to the receive hook: a
// message recorded and played back equal (Ko mu-law plain, Dru A-law enciphered), the
// block gathering, the per-packet free-space check, the events, the elements, short bodies,
// and a record command on a busy channel.
#include "tests/voicemail/rec_fixture.h"

#include "dsp/channel/dspboard.h"
#include "dsp/channel/relay.h"
#include "tests/support/stored.h"

using namespace rec;
using play::Play;

namespace {

constexpr u8 kMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01};

void load_key() {
  if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
  memcpy(g_macaddr, kMac, 6);
  get_vm_enc_key();
}

// Payload with whole silence frames trimmed from both ends.
std::string trimmed(const std::vector<play::Frame>& frames) {
  size_t a = 0, b = frames.size();
  auto silent = [](const play::Frame& f) {
    for (u8 x : f.payload)
      if (x != NULL_DATA) return false;
    return true;
  };
  while (a < b && silent(frames[a])) ++a;
  while (b > a && silent(frames[b - 1])) --b;
  std::string v;
  for (size_t i = a; i < b; ++i) v.append(frames[i].payload.begin(), frames[i].payload.end());
  return v;
}

}  // namespace

TEST_F(Rec, AMessageRecordedPlaysBackAsRecordedKoPlainAndDruEnciphered) {
  struct Case {
    const char* name;
    u8 system;
    u16 nation;
    bool crypt;
  };
  const Case cases[] = {{"Ko, mu-law, plain", 7, 0x1FFF, false}, {"Dru, A-law, enciphered", 9, 0x0082, true}};
  load_key();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_oSystem = k.system;
    g_nation = k.nation;
    NULL_DATA = k.nation == 0x1FFF ? 0xFF : 0xD5;
    wrCryptMode(k.crypt ? 1 : 0);
    const int ch = 2;
    if (k.system != 9) connect(ch);
    glue_fake::clear_calls();
    const Bytes elements = cat({ie(1, {0x00, 0x65, 0x00, 0x00, 0x01, 0x01}), ie(2, {0x00, 0xC8, 0x00, 0x00, 0x02, 0x02}),
                                ie(3, {'A', 'n', 'n', 0}), ie(11, {12, 12, 26, 6}), ie(12, {20, 30, 40}), ie(16, {5})});
    cmd(ch, 0xA1, usr_record(17, elements));
    ASSERT_EQ(vsf_chan[ch].rx_flag, 1);
    ASSERT_GE(g_uiConId[ch], 0);
    ch_based_record_start(ch);
    EXPECT_TRUE(noted("pt 2 0 9400"));  // record mode (row 14)
    const std::string sent_voice = feed(ch, 150);  // 3 s
    cmd(ch, 0xA2, {1, 0, 17});
    const std::string file = test_read(stored::usr(21, 17));
    ASSERT_EQ(file.size(), stored::kHeader + 150 * 160u);
    const std::vector<Bytes> ends = events(162);
    ASSERT_EQ(ends.size(), 1u);
    if (k.system == 9) {
      EXPECT_EQ(ends[0], (Bytes{1, 0, 17, 0, 0, 0, 3, 0}));  // 24132 bytes: 3.0 s
      EXPECT_TRUE(noted("destroy 2"));
      EXPECT_LT(g_uiConId[ch], 0);
    } else {
      EXPECT_EQ(ends[0], (Bytes{1, 0, 17}));
    }
    vm_message_header h{};
    const int fd = VmFileOpen(stored::usr(21, 17), O_RDONLY);
    ASSERT_EQ(file_read_vm_header(0, fd, &h), static_cast<int>(stored::kHeader));
    VmFileClose(fd);
    EXPECT_STREQ(h.callee_str, "101");
    EXPECT_EQ(h.callee, 0x101u);
    EXPECT_STREQ(h.caller_str, "200");
    EXPECT_STREQ(reinterpret_cast<const char*>(h.cli_info), "Ann");
    EXPECT_STREQ(h.preamble_memo, "empty");
    EXPECT_EQ(h.crypt, k.crypt ? 1 : 0);
    EXPECT_EQ(h.crypt_ch, ch);
    EXPECT_EQ(h.rec_day, 12);
    EXPECT_EQ(h.rec_sec, 40);
    EXPECT_EQ(h.msg_status, 5);
    EXPECT_EQ(stored::voice_in(file) == sent_voice, !k.crypt);

    // Played back: the payload, whole silence frames trimmed, is the voice recorded.
    play::g_frames.clear();
    if (k.system != 9) connect(ch);
    cmd(ch, 0xA3, play::play_body(1, 17, 0));
    Play::begin(ch);
    ASSERT_LT(Play::run(ch, 40, 20000), 20000);
    check_fcdTxRx_reset();
    EXPECT_TRUE(Play::same_voice(trimmed(play::g_frames), sent_voice));
    EXPECT_EQ(events(164).size(), 1u);
    VmFileRemove(stored::usr(21, 17));
  }
  wrCryptMode(0);
}

TEST_F(Rec, PacketsGatherIntoBlocksWrittenWhole) {
  struct Case {
    const char* name;
    std::vector<int> sizes;  // n of each packet (-1 for the packet after a stop)
    u32 file;                // voice bytes written
    u32 pos;                 // bytes left in the buffer
    i32 conn = 4;            // connection id of the packets
  };
  const Case cases[] = {
      {"99 packets fill no block", std::vector<int>(99, 160), 0, 99 * 160},
      {"the 100th writes it", std::vector<int>(100, 160), 16000, 0},
      {"a packet across the boundary", {15900, 300}, 16000, 200},
      {"n above the block is cut to it", {16500}, 16000, 0},
      {"another connection", {160, 160}, 0, 0, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int ch = 4;
    connect(ch);
    cmd(ch, 0xA1, usr_record(40));
    ASSERT_EQ(vsf_chan[ch].rx_flag, 1);
    std::string offered;
    for (int n : k.sizes) {
      const std::string v(static_cast<size_t>(n), 'v');
      Packet p(v + std::string(400, 'x'), 0, n);  // the block holds more than n says
      mm_fcdRxHandle(k.conn, &p.msg);
    }
    EXPECT_EQ(test_read(stored::usr(21, 40)).size(), stored::kHeader + k.file);
    EXPECT_EQ(vsf_chan[ch].buf_pos, k.pos);
    if (k.conn == ch) {
      EXPECT_EQ(vsf_chan[ch].fcode, 0x9402);
    }
    cmd(ch, 0xA2, {1, 0, 40});
    const u32 all = k.conn == ch ? k.file + k.pos : 0;
    EXPECT_EQ(stored::voice_in(test_read(stored::usr(21, 40))), std::string(all, 'v'));
    // After the stop nothing more is taken.
    Packet late(std::string(160, 'L'));
    EXPECT_EQ(write_msg_buf(ch, ch, &late.msg), 0);
    EXPECT_EQ(test_read(stored::usr(21, 40)).size(), stored::kHeader + all);
    events(162);
  }
  // A packet whose n runs past its block is cut to the bytes there.
  connect(5);
  cmd(5, 0xA1, usr_record(41));
  Packet p(std::string(100, 'v'), 0, 300);
  EXPECT_EQ(mm_fcdRxHandle(5, &p.msg), 1);
  EXPECT_EQ(vsf_chan[5].buf_pos, 100u);
  EXPECT_EQ(mm_fcdRxHandle(9, &p.msg), 7);  // no channel holds it
}

TEST_F(Rec, AFullPartitionStopsTheRecordThroughTheStopThread) {
  struct Case {
    const char* name;
    int parts;        // user partitions present
    u64 f21, f22;     // free KB while recording; 31 and 32 get f22 too
    u8 type;          // 1 user message, 0 system greeting
    u64 sys;
    bool stops;
    u8 status;
  };
  const Case cases[] = {
      {"one partition above 102400", 1, 102401, 0, 1, kRoom, false, 0},
      {"one partition at 102400", 1, 102400, 0, 1, kRoom, true, 3},
      {"two, 21 at 51200, 22 has room", 2, 51200, 60000, 1, kRoom, true, 2},
      {"two, 21 above 51200", 2, 51201, 60000, 1, kRoom, false, 0},
      {"two, both full", 2, 51200, 51200, 1, kRoom, true, 3},
      {"four, 21 at 25600, the rest room", 4, 25600, 30000, 1, kRoom, true, 2},
      {"four, 21 above 25600", 4, 25601, 30000, 1, kRoom, false, 0},
      {"greeting partition at 2065", 1, kRoom, 0, 0, 2065, false, 0},
      {"greeting partition at 2064", 1, kRoom, 0, 0, 2064, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    nand22_exist = k.parts >= 2;
    nand31_exist = k.parts >= 4;
    disk(kRoom, kRoom, kRoom, kRoom, kRoom);
    const int ch = 1;
    connect(ch);
    cmd(ch, 0xA1, k.type == 1 ? usr_record(50) : Bytes{0, 0, 50, 1});
    ASSERT_EQ(vsf_chan[ch].rx_flag, 1);
    const std::string path = k.type == 1 ? stored::usr(21, 50) : stored::sys(1, 50);
    ASSERT_EQ(vsf_chan[ch].fname, path);
    disk(k.sys, k.f21, k.f22, k.f22, k.f22);
    feed(ch, 3);
    // A raised request waits for the thread; with rx_flag clear it is left alone.
    EXPECT_EQ(vsf_chan[ch].rec_stop_req, k.stops ? 1 : 0);
    EXPECT_EQ(vsf_chan[ch].buf_pos, k.stops ? 0u : 480u);
    record_stop_pass();
    if (k.stops) {
      EXPECT_EQ(vsf_chan[ch].rx_flag, 0);
      const auto s = sent();
      ASSERT_EQ(s.size(), 2u);
      EXPECT_EQ(s[0].code(), 162);
      EXPECT_EQ(s[0].body(), (Bytes{k.type, 0, 50}));
      EXPECT_EQ(s[1].code(), 167);
      EXPECT_EQ(s[1].body(), (Bytes{k.type, 0, 50, k.status}));
    } else {
      EXPECT_EQ(vsf_chan[ch].rx_flag, 1);
      EXPECT_TRUE(sent().empty());
      cmd(ch, 0xA2, {});
      events(162);
    }
    VmFileRemove(path.c_str());
  }
  nand22_exist = nand31_exist = 0;
  // A request raised while nothing records is not acted on.
  vsf_chan[3].rec_stop_req = 1;
  record_stop_pass();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(vsf_chan[3].rec_stop_req, 1);
}

TEST_F(Rec, EventsOfFullMemoryStopsAndOlderFiles) {
  // The Dru record end counts the header: 16132 bytes are 2.0 s.
  send_record_end_evt(0, 1, 300, 16132);
  send_record_end_evt(0, 1, 300, 8000 * 70000 + 7999);
  EXPECT_EQ(events(162), (std::vector<Bytes>{{1, 1, 44, 0, 0, 0, 2, 0}, {1, 1, 44, 0, 0x01, 0x11, 0x70, 9}}));

  // A stop on an idle channel still answers, on both systems.
  cmd(6, 0xA2, {});
  EXPECT_EQ(events(162), (std::vector<Bytes>{{0, 0, 0}}));
  g_oSystem = 9;
  cmd(6, 0xB8, {});
  EXPECT_EQ(events(162), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0, 0, 0}}));
  g_oSystem = 7;

  // Memory full at the command: older files kept; greeting status 1, user status 3 and
  // the LED.
  test_write(stored::usr(21, 17), "old message");
  test_write(stored::sys(1, 9), "old greeting");
  disk(2064, 102400);
  cmd(0, 0xA1, {0, 0, 9, 1});
  cmd(0, 0xA1, usr_record(17));
  EXPECT_EQ(events(162), (std::vector<Bytes>{{0, 0, 9}, {1, 0, 17}}));
  EXPECT_EQ(test_read(stored::usr(21, 17)), "old message");
  EXPECT_EQ(test_read(stored::sys(1, 9)), "old greeting");
  EXPECT_EQ(vsf_chan[0].state, VSF_CH_IDLE);
  EXPECT_EQ(host_misc_panel().led_bits & LED_MEMFULL, 0);  // active-low: on
  g_oSystem = 9;
  cmd(0, 0xA1, usr_record(17));
  const auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].code(), 162);
  EXPECT_EQ(s[0].body(), (Bytes{1, 0, 17, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s[1].body(), (Bytes{1, 0, 17, 3}));
  g_oSystem = 7;
  disk(kRoom, kRoom);

  // Every older preamble and message of the number is removed, on every partition.
  nand22_exist = 1;
  test_write(stored::pre(21, 17), "p");
  test_write(stored::pre(22, 17), "p2");
  test_write(stored::usr(22, 17), "m2");
  EXPECT_EQ(msg_delete_before_record(1, 0, 17), 1);
  for (int id : {21, 22}) {
    EXPECT_EQ(test_read(stored::pre(id, 17)), "");
    EXPECT_EQ(test_read(stored::usr(id, 17)), "");
  }
  nand22_exist = 0;
}

TEST_F(Rec, APreambleTakesItsMessagesCryptAndAMissingMessageChangesNothing) {
  load_key();
  // A plain message; the mode is now on: the preamble stays plain and is named in it.
  connect(3);
  cmd(3, 0xA1, usr_record(60));
  feed(3, 10);
  cmd(3, 0xA2, {});
  wrCryptMode(1);
  cmd(3, 0xA8, {1, 0, 60, 0});
  ASSERT_EQ(vsf_chan[3].rx_flag, 1);
  EXPECT_EQ(vsf_chan[3].crypt, 0);
  const std::string pre = feed(3, 5);
  cmd(3, 0xA9, {1, 0, 60, 0});
  EXPECT_EQ(events(162).back(), (Bytes{1, 0, 60}));
  EXPECT_EQ(test_read(stored::pre(21, 60)), pre);
  vm_message_header h{};
  int fd = VmFileOpen(stored::usr(21, 60), O_RDONLY);
  file_read_vm_header(0, fd, &h);
  VmFileClose(fd);
  EXPECT_STREQ(h.preamble_memo, stored::pre(21, 60));

  // No message 61: the preamble is still recorded, in the current mode.
  cmd(3, 0xA8, {1, 0, 61, 0});
  EXPECT_EQ(vsf_chan[3].crypt, 1);
  feed(3, 2);
  cmd(3, 0xA9, {1, 0, 61, 0});
  EXPECT_EQ(test_read(stored::pre(21, 61)).size(), 320u);
  EXPECT_EQ(test_read(stored::usr(21, 61)), "");
  wrCryptMode(0);
  for (const char* p : {stored::usr(21, 60), stored::pre(21, 60), stored::pre(21, 61)}) VmFileRemove(p);
}

TEST_F(Rec, ElementsAreTakenOnlyAtTheirLength) {
  struct Case {
    const char* name;
    Bytes elements;
    std::string callee, cli;
    u8 day, hour, status;
  };
  const std::string id24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  const Case cases[] = {
      {"none: the reset values", {0}, "", "", 0, 0, 0},
      {"24 characters keep 23", ie(3, Bytes(id24.begin(), id24.end())), "", id24.substr(0, 23), 0, 0, 0},
      {"a caller id of 30 keeps 23", ie(3, Bytes(30, 'z')), "", std::string(23, 'z'), 0, 0, 0},
      {"a caller id ends at its NUL", ie(3, {'a', 0, 'b'}), "", "a", 0, 0, 0},
      {"wrong lengths count as absent",
       cat({ie(1, {0, 7, 0, 0, 0}), ie(11, {1, 2, 3}), ie(12, {1, 2, 3, 4}), ie(16, {1, 2}), ie(3, {})}), "", "", 0,
       0, 0},
      {"right lengths", cat({ie(1, {0, 7, 0, 0, 0, 7}), ie(11, {9, 2, 3, 4}), ie(12, {8, 2, 3}), ie(16, {6})}), "7",
       "", 9, 8, 6},
      {"an element running past the body", Bytes{16, 5, 1}, "", "", 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    init_channel_flags(0);
    const Bytes body = usr_record(70, k.elements);
    std::vector<u8> c = {0xA1, static_cast<u8>(body.size() >> 8), static_cast<u8>(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    set_channel_record_info(0, c.data());
    const vsf_chan_info& ch = vsf_chan[0];
    EXPECT_EQ(std::string(ch.callee_str), k.callee);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ch.cli_info)), k.cli);
    EXPECT_EQ(ch.rec_day, k.day);
    EXPECT_EQ(ch.rec_hour, k.hour);
    EXPECT_EQ(ch.msg_status, k.status);
  }
}

TEST_F(Rec, ShortBodiesAreRefusedAndStopsNeedNoBody) {
  connect(1);
  struct Case {
    u8 code;
    Bytes body;
  };
  const Case refused[] = {{0xA1, {1, 0, 5}}, {0xA8, {1, 0, 5}}, {0xA9, {1, 0}}};
  for (const Case& k : refused) {
    cmd(1, k.code, k.body);
    EXPECT_TRUE(sent().empty()) << int(k.code);
    EXPECT_NE(console_output().find("F> "), std::string::npos) << int(k.code);
  }
  g_oSystem = 9;
  cmd(1, 0xB7, {7, 0});
  EXPECT_TRUE(sent().empty());
  g_oSystem = 7;
  EXPECT_EQ(test_read(stored::usr(21, 5)), "");

  // A record running is stopped by a 162 or 184 of no body.
  connect(1);
  cmd(1, 0xA1, usr_record(5));
  feed(1, 1);
  cmd(1, 0xA2, {});
  EXPECT_EQ(events(162), (std::vector<Bytes>{{1, 0, 5}}));
  EXPECT_EQ(test_read(stored::usr(21, 5)).size(), stored::kHeader + 160);
  g_oSystem = 9;
  cmd(1, 0xB7, {7, 0, 5});
  ASSERT_EQ(vsf_chan[1].rx_flag, 1);
  EXPECT_STREQ(vsf_chan[1].fname, stored::cdn(21, 5));
  feed(1, 2);
  cmd(1, 0xB8, {});
  EXPECT_EQ(events(162), (std::vector<Bytes>{{7, 0, 5, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(test_read(stored::cdn(21, 5)).size(), 320u);
  g_oSystem = 7;
  VmFileRemove(stored::usr(21, 5));
  VmFileRemove(stored::cdn(21, 5));
}

TEST_F(Rec, ARecordCommandEndsWhatTheChannelDoesFirst) {
  // Recording: the old file gets its last block and is closed; no event for it.
  connect(2);
  cmd(2, 0xA1, usr_record(80));
  feed(2, 3);
  cmd(2, 0xA1, usr_record(81));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(test_read(stored::usr(21, 80)).size(), stored::kHeader + 480);
  EXPECT_STREQ(vsf_chan[2].fname, stored::usr(21, 81));
  feed(2, 1);
  cmd(2, 0xA2, {});
  EXPECT_EQ(test_read(stored::usr(21, 81)).size(), stored::kHeader + 160);
  EXPECT_EQ(test_read(stored::usr(21, 80)).size(), stored::kHeader + 480);
  events(162);

  // A play pending its start: its file is closed, the record takes the channel.
  test_write(stored::sys(1, 4), play::pattern(4000));
  cmd(2, 0xA3, play::play_body(0, 4, 1));
  ASSERT_EQ(vsf_chan[2].play_start_pend, 1);
  cmd(2, 0xA1, usr_record(82));
  EXPECT_EQ(vsf_chan[2].play_start_pend, 0);
  EXPECT_EQ(vsf_chan[2].state, VSF_CH_RECORD);
  EXPECT_STREQ(vsf_chan[2].fname, stored::usr(21, 82));
  cmd(2, 0xA2, {});
  for (const char* p : {stored::usr(21, 80), stored::usr(21, 81), stored::usr(21, 82)}) VmFileRemove(p);
}

namespace {

// A block write stops half-way: the disk is full for its second half; other writes go
// through.
ssize_t half_blocks(int fd, const void* buf, size_t len) {
  if (len == 8000) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, buf, len == 16000 ? len / 2 : len);
}
constexpr host_io_ops kHalf{nullptr, half_blocks, nullptr};

}  // namespace

TEST_F(Rec, AShortBlockWriteEndsAnEncipheredRecordAndAPlainOneGoesOn) {
  load_key();
  for (bool crypt : {false, true}) {
    SCOPED_TRACE(crypt ? "enciphered" : "plain");
    wrCryptMode(crypt ? 1 : 0);
    connect(0);
    cmd(0, 0xA1, usr_record(95));
    host_set_io(&kHalf);
    feed(0, 100);
    host_set_io(nullptr);
    EXPECT_EQ(test_read(stored::usr(21, 95)).size(), stored::kHeader + 8000);
    EXPECT_EQ(vsf_chan[0].rec_stop_req, crypt ? 1 : 0);
    EXPECT_EQ(feed(0, 5, 100).size(), crypt ? 0u : 800u);
    record_stop_pass();
    if (crypt) {
      const auto s = sent();
      ASSERT_EQ(s.size(), 2u);
      EXPECT_EQ(s[1].code(), 167);
      EXPECT_EQ(s[1].body(), (Bytes{1, 0, 95, 2}));  // the partition still has room
      EXPECT_EQ(test_read(stored::usr(21, 95)).size(), stored::kHeader + 8000);  // nothing after the short write
    } else {
      EXPECT_EQ(vsf_chan[0].rx_flag, 1);
      cmd(0, 0xA2, {});
      EXPECT_EQ(test_read(stored::usr(21, 95)).size(), stored::kHeader + 8000 + 800);
      events(162);
    }
    VmFileRemove(stored::usr(21, 95));
  }
  wrCryptMode(0);
}

TEST_F(Rec, ARecordStopOnAPlayingChannelLeavesThePlayAlone) {
  connect(3);
  test_write(stored::sys(1, 6), play::pattern(4000));
  cmd(3, 0xA3, play::play_body(0, 6, 1));
  const int fd = vsf_chan[3].fd;
  ASSERT_GE(fd, 0);
  cmd(3, 0xA2, {});
  EXPECT_EQ(events(162), (std::vector<Bytes>{{0, 0, 6}}));
  EXPECT_EQ(vsf_chan[3].play_start_pend, 1);
  EXPECT_EQ(vsf_chan[3].fd, fd);
  EXPECT_EQ(test_read(stored::sys(1, 6)), play::pattern(4000));
  cmd(3, 0xA4, play::play_body(0, 6, 1));
}
