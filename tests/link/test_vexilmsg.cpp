// The link message: the builder's extra elements, the element search, the reader's call-id
// mapping, the dispatcher's code table with its marks, and messages that lie about their
// lengths.
#include "tests/link/vexil_fixture.h"

#include "delivery/usbbackup.h"
#include "prompts/ppt.h"
#include "tests/support/stored.h"
#include "transfer/upgrade.h"

#include <thread>

using namespace vexil;

TEST_F(Vexil, TheBuilderAddsTheSlotAndCallIdElementsWhenDue) {
  const Bytes body{1, 2, 3};
  const u32 id = callid_from_bytes(0x11, 0x22, 0x33, 0x44);

  ASSERT_EQ(send_vexil_msg(id, 0xA2, 3, body.data(), "10.1.1.1"), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].msg, (Bytes{0x11, 0x22, 0x33, 0x44, 0, 2, 0xA2, 0, 3, 1, 2, 3}));  // 12 bytes
  EXPECT_EQ(s[0].sub, 1u);
  EXPECT_EQ(s[0].to, 0x0A010101u);
  EXPECT_EQ(s[0].port, 5588);

  g_wslot = 3;
  g_callid_send = 1;
  g_oslot = 0x10;
  ASSERT_EQ(send_vexil_msg(id, 0xA2, 3, body.data(), "10.1.1.1"), 0);
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].msg, (Bytes{0x11, 0x22, 0x33, 0x44, 0x10, 2, 0xA2, 0, 13, 0x48, 2, 0, 3, 1, 2, 3, 0x60, 4, 0x11,
                             0x22, 0x33, 0x44}));

  // With networking ids, events carry the networking gateway as their slot and mark the
  // flags; the registration request keeps the slot.
  g_callid_send = 0;
  g_nolb_xlnk_info.gateway = 0x0102;
  g_nolb_xlnk_info.has_gateway = 1;
  g_nolb_xlnk_info.index = 7;
  g_nolb_xlnk_info.has_index = 1;
  send_vexil_msg(id, 0xA2, 0, nullptr, "10.1.1.1");
  send_vexil_msg(id, 0x1F, 0, nullptr, "10.1.1.1");
  s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(Bytes(s[0].msg.begin() + 4, s[0].msg.end()), (Bytes{0x12, 2, 0xA2, 0, 4, 0x48, 2, 0x01, 0x02}));
  EXPECT_EQ(Bytes(s[1].msg.begin() + 4, s[1].msg.end()), (Bytes{0x12, 2, 0x1F, 0, 4, 0x48, 2, 0, 3}));

  // The multicast variant of the request, and a body that would not fit.
  xlnk_clear();
  send_vexil_msg(CALLID_UNSET, 0x1F, 0, nullptr, nullptr);
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].sub, 3u);
  const Bytes big(1000, 0);
  EXPECT_EQ(send_vexil_msg(id, 0xA2, 1000, big.data(), "10.1.1.1"), -1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Vexil, TracesShowTheMessagesInHexWithTheirFieldsApart) {
  tr_bt_Flag = 1;
  const Bytes body{1, 2, 3};
  send_vexil_msg(CALLID_ANY, 0xA2, 3, body.data(), "10.1.1.1");
  send_vexil_msg(CALLID_ANY, 0x1D, 0, nullptr, "10.1.1.1");  // polls only with their own switch
  command(0xA1, {1, 0, 5, 1});
  const std::string out = console_output();
  EXPECT_NE(out.find("[T:0] E> aabbccdd 0002 a2 0003 010203\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[T:0] C> aabbccdd 0002 a1 0004 01000501\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 1d "), std::string::npos) << out;
}

TEST(LinkIe, SearchFindsElementsOnlyWithinTheBody) {
  struct Case {
    const char* what;
    Bytes body;
    uint8_t tag;
    int at;  // offset of the element, -1 absent
  } cases[] = {
      {"a one-byte tag first", {0xAA, 0x05, 1, 9}, 5, 1},
      {"after a long element", {0x01, 3, 7, 7, 7, 0x02, 1, 9}, 2, 5},
      {"a lone tag is found", {0x01, 1, 9, 0x90}, 0x90, 3},
      {"an element running past the body", {0x01, 1, 9, 0x02, 5, 1}, 2, -1},
      {"a tag without its length byte", {0x01, 1, 9, 0x02}, 2, -1},
      {"not there", {0x01, 1, 9}, 4, -1},
      {"an empty body", {}, 1, -1},
  };
  for (const Case& c : cases) {
    const u8* e = search_ie(c.body.data(), c.tag, static_cast<u16>(c.body.size()));
    EXPECT_EQ(e ? static_cast<int>(e - c.body.data()) : -1, c.at) << c.what;
  }
  const Bytes b{0xAA, 0x05, 2, 1, 1};
  EXPECT_EQ(search_ie_len(b.data(), 5, 5), 5);
  u8 mac[6];
  EXPECT_EQ(MacStrtoHex(mac, "024E4c420002"), 0);
  EXPECT_EQ(Bytes(mac, mac + 6), Bytes(kOwnMac, kOwnMac + 6));
  EXPECT_EQ(MacStrtoHex(mac, "024E4c42000"), -1);
}

TEST_F(Vexil, CallIdsMapToChannels) {
  for (int ch = 0; ch < 8; ++ch) g_call_id[ch] = callid_from_bytes(0x4B, 0, 1, static_cast<u8>(ch));
  struct Case {
    const char* what;
    uint8_t code;
    uint32_t callid;
    int ch;  // the channel whose call id the answer carries; -1: not dispatched
  } cases[] = {
      {"a channel's call id", 0xA5, callid_from_bytes(0x4B, 0, 1, 5), 5},
      {"the call id for any channel", 0xA5, CALLID_ANY, 0},
      {"an unknown call id", 0xA1, callid_from_bytes(9, 9, 9, 9), -1},
      {"an unassigned call id", 0xA2, CALLID_UNSET, -1},
  };
  for (const Case& c : cases) {
    sent();
    command(c.code, {1, 0, 1, 1}, c.callid);
    const auto s = sent();
    if (c.ch >= 0) {
      ASSERT_EQ(s.size(), 1u) << c.what;  // nothing to delete: 166
      EXPECT_EQ(s[0].code(), 0xA6) << c.what;
      EXPECT_EQ(s[0].callid(), id_bytes(g_call_id[c.ch])) << c.what;
    } else {
      EXPECT_TRUE(s.empty()) << c.what;
    }
  }
  // The registration answer reaches channel 0 whatever its call id.
  command(0x1F, answer(), callid_from_bytes(9, 9, 9, 9));
  EXPECT_EQ(g_bset_callid, 1);
}

TEST_F(Vexil, EveryCommandOfTheOtherSubsystemsReachesItsHandlerWithItsMarks) {
  struct Case {
    uint8_t code;
    uint8_t watchdog;  // writes to it: 2 when switched off around it (or by the handler)
    bool mute;      // the channel's prompt mute bit set after it
    bool dru;       // only on system type 9
    uint8_t event;  // a built handler: the event that shows it ran
    const char* line = nullptr;  // or, for one that sends none here, its console line
  } cases[] = {
      // 0x2E and 0xAC answer nothing and print nothing here; the engine's tests show them.
      {0x02, 0, false, false, 0x02}, {0x22, 0, false, false, 0x22},
      {0x24, 2, false, false, 0, " all user msg delete CMD"}, {0x27, 0, false, false, 0x27},
      {0x30, 2, false, false, 0x30},
      {0x59, 0, false, true, 0xA6},  // no such message
      {0x5B, 0, false, true, 0, "[vvm_sock_close] ch[3]"},
      {0xA0, 0, false, false, 0xA6},  // no such prompt: the bit stays clear
      {0xA1, 0, false, false, 0xA2},
      {0xA2, 0, false, false, 0xA2}, {0xA3, 0, true, false, 0xA6},
      {0xA4, 0, false, false, 0xA4}, {0xA5, 0, false, false, 0xA6},  // nothing to delete
      {0xA7, 0, true, false, 0xA6}, {0xA8, 0, false, false, 0xA2},
      {0xA9, 0, false, false, 0xA2}, {0xAA, 2, false, false, 0xA8},
      {0xAB, 0, false, false, 0x28},
      {0xAF, 2, false, false, 0x21}, {0xB0, 4, false, false, 0, " all user msg delete CMD"},
      {0xB1, 2, false, false, 0x28}, {0xB3, 0, false, false, 0, "--> pause cmd ignored"},
      {0xB4, 0, false, false, 0, "--> rewind cmd ignored"},
      {0xB5, 0, false, false, 0, "--> fast forward cmd ignored"},
      {0xB7, 0, false, true, 0xA2}, {0xB8, 0, false, true, 0xA2},
      {0xB9, 0, true, true, 0xA6},   {0xBA, 0, false, true, 0xA4},
      {0xBB, 0, false, true, 0xA6}, {0xBC, 0, false, true, 0, "F> random access cmd refused"},
  };
  fd_mute = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
  host_dev_ioctl(fd_mute, MISC_PROMPT_MUTE, nullptr);
  g_call_id[3] = callid_from_bytes(0x4B, 0, 1, 3);
  // Memory full: every record command answers at once with its record end.
  test_write("/host/diskfree", stored::diskfree({{1, 0, 1000}, {21, 0, 1000}}));
  for (uint8_t system : {9, 7}) {
    g_oSystem = system;
    for (const Case& c : cases) {
      glue_fake::clear_calls();
      write_prompt_start(3, 0);
      g_watchdog = 1;
      const uint32_t wd = host_misc_panel().wdog_writes;
      sent();
      console_output();
      g_uiConId[3] = 3;  // the play commands need the channel's voice path
      command(c.code, {1, 0, 2, 1}, g_call_id[3]);
      const bool runs = !c.dru || system == 9;
      // Every event posted for this command (sent() takes them off the queue).
      std::vector<Sent> posted;
      const auto count = [&](uint8_t code) {
        for (Sent& s : sent()) posted.push_back(std::move(s));
        return static_cast<size_t>(
            std::count_if(posted.begin(), posted.end(), [&](const Sent& s) { return s.code() == code; }));
      };
      // The USB backup ends in a thread of its own (here at once: no stick); its result
      // leaves just after the thread is free again.
      for (int k = 0; k < 500 && (g_bUsbBackupRunning || (c.code == 0x30 && count(0x30) == 0)); ++k) usleep(10000);
      const auto log = glue_fake::calls();
      const std::string out = console_output();
      if (!runs) {
        EXPECT_TRUE(log.empty()) << std::hex << int(c.code) << " on system 7";  // no DSP call
        if (c.event != 0) {
          EXPECT_EQ(count(c.event), 0u) << std::hex << int(c.code) << " on system 7";
        }
        continue;
      }
      if (c.line != nullptr) {
        EXPECT_NE(out.find(c.line), std::string::npos) << std::hex << int(c.code);
      } else {
        // One event each; the greeting state comes once per greeting set.
        EXPECT_EQ(count(c.event), c.event == 0x21 ? (system == 9 ? 6u : 3u) : 1u) << std::hex << int(c.code);
      }
      EXPECT_EQ((host_misc_panel().mute_bits & 8) != 0, c.mute) << std::hex << int(c.code);
      // Off and on again: two writes to the watchdog, and pulsing on afterwards.
      EXPECT_EQ(host_misc_panel().wdog_writes - wd, c.watchdog) << std::hex << int(c.code);
      EXPECT_EQ(g_watchdog, 1) << std::hex << int(c.code);
    }
  }
}

TEST_F(Vexil, RegistrationCompleteRunsTheEngineChecksThenRegisters) {
  command(0x1F, answer());
  command(0x21, {}, g_call_id[0]);
  // The greeting state of each of a Ko system's three sets, then the memory-full answer.
  std::vector<uint8_t> codes;
  for (const Sent& m : sent())
    if (m.code() == 0x21 || m.code() == 0x28) codes.push_back(m.code());
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x21, 0x21, 0x21, 0x28}));
  EXPECT_TRUE(g_bset_callid && g_bset_cadence);
}

TEST_F(Vexil, ADownloadHoldsBackEverythingButThePolls) {
  g_bDownloading = 1;
  command(0xA1, {1, 0, 1, 1});
  command(0x1D, {0x01});
  command(0x00, {});
  EXPECT_TRUE(glue_fake::calls().empty());
  EXPECT_EQ(vsf_chan[0].state, VSF_CH_IDLE);
  EXPECT_EQ(vsf_chan[0].rx_flag, 0);
  const auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code(), 0x1D);
  EXPECT_TRUE(s[0].body().empty());
  g_bDownloading = 0;
}

TEST_F(Vexil, CodesWithoutHandlerAndCode0xB6AreDroppedOrOnlyPrinted) {
  for (int code : {0x03, 0x05, 0x1C, 0x60, 0xA6, 0xB2, 0xBD, 0xFF}) command(static_cast<uint8_t>(code), {1, 2, 3});
  testing::internal::CaptureStdout();
  command(0xB6, {1});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CMD_DELETE_MSG_NOACK(0xB6 CMD) not implemented yet\r\n");
  EXPECT_TRUE(glue_fake::calls().empty());
  EXPECT_TRUE(console_output().empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(Vexil, LengthsThatLieAreCutToTheBytesReceived) {
  // A body length beyond the bytes that came: handlers see only what came.
  command(0xAB, {1, 2}, CALLID_ANY, 0, 0x0300);
  EXPECT_NE(console_output().find("body of 2 bytes"), std::string::npos);
  EXPECT_TRUE(sent().empty());
  // Fewer bytes than a header: nothing is dispatched.
  deliver({0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 0xA1, 0});
  EXPECT_TRUE(glue_fake::calls().empty());
  EXPECT_TRUE(sent().empty());
  // A registration answer whose call-id list claims more than the element holds, and one
  // that lists more channels than there are call ids.
  Bytes ids;
  for (uint8_t ch = 0; ch < 12; ++ch) ids = cat({ids, {ch}, be32(0x4B000100u + ch)});
  command(0x1F, cat({ie(3, ids), {0x08, 200, 1}}));
  EXPECT_EQ(g_call_id[8], callid_from_bytes(0x4B, 0, 1, 8));
  EXPECT_EQ(g_NumOfPort, 0);  // element 8 ran past the body
  // A LED flash request without its value byte.
  command(0x04, {1});
  EXPECT_EQ(req_led_flash, 0);
}

TEST_F(Vexil, TheStationNumberQueryEndsWithItsAnswerOrAfter300Ticks) {
  vm_SetCountIndUG();
  ASSERT_EQ(vm_SendLogicalNumber("2101"), 0);
  const auto s = sent(0x29);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].body(), (Bytes{0x25, 4, '2', '1', '0', '1'}));
  EXPECT_EQ(vm_SendLogicalNumber("1234567890123456789"), -1);  // would not fit the query

  command(0x29, ie(37, {'2', '1', '0', '1'}));  // no physical number: the wait still ends
  EXPECT_EQ(vm_GetStatusIndUg(), 0);
  EXPECT_EQ(vm_GetPhysicalNumber(), 0);
  vm_SetCountIndUG();
  command(0x29, ie(38, {0x01, 0x2C}));
  EXPECT_EQ(vm_GetStatusIndUg(), 0);
  EXPECT_EQ(vm_GetPhysicalNumber(), 300);

  vm_SetCountIndUG();
  for (int t = 0; t < 300; ++t) {
    vm_timer_ticks += 1;
    check_ProcessIndUG();
  }
  EXPECT_EQ(vm_GetStatusIndUg(), 1);
  vm_timer_ticks += 1;
  check_ProcessIndUG();
  EXPECT_EQ(vm_GetStatusIndUg(), 0);
}

TEST_F(Vexil, APlayEndFromAnyThreadClearsTheMuteBitBeforeItIsQueued) {
  fd_mute = host_dev_open("/dev/nolbmisc", O_RDWR | O_NONBLOCK);
  host_dev_ioctl(fd_mute, MISC_PROMPT_MUTE, nullptr);
  g_call_id[2] = callid_from_bytes(7, 7, 7, 2);
  write_prompt_start(2, 1);
  std::thread([] {
    const u8 body[2] = {17, 0};
    send_event_to_kebo(2, 0xA4, 2, body);
  }).join();
  EXPECT_EQ(host_misc_panel().mute_bits & 4, 0);
  const auto s = sent(0xA4);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].callid(), (Bytes{7, 7, 7, 2}));
  EXPECT_EQ(send_event_to_kebo(9, 0xA2, 0, nullptr), -1);  // no such channel
}

TEST_F(Vexil, ThePromptVersionEventListsThreeSetsOnAKoSystem) {
  g_oSystem = 7;
  send_prompt_version_event();
  const auto s = sent(0x01);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].body().size(), 26u);
  g_oSystem = 9;
  send_prompt_version_event();
  EXPECT_EQ(sent(0x01)[0].body().size(), 50u);
}
