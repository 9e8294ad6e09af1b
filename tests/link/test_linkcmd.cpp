// The link layer's own command handlers: restart with new addressing, LED flash, board
// attributes, upgrade, the Kebo's information, voice connect and disconnect, and time-slot
// assignment, each with what a technician would see (store keys, boot environment, LEDs,
// recorded interface commands, events).
#include "tests/link/vexil_fixture.h"

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/stored.h"
#include "transfer/upgrade.h"
#include "web/web.h"

using namespace vexil;

namespace {

const Bytes kMac = ie(1, Bytes(kOwnMac, kOwnMac + 6));

void store_lan() {
  ConfigSetParam("IF0IPADDRESS", "192.168.1.100");
  ConfigSetParam("IF0IPGATEWAY", "192.168.1.1");
  ConfigSetParam("IF0IPNETMASK", "255.255.255.0");
  ConfigCommit();
}

std::string env(const char* name) {
  char v[64] = {};
  return host_bootenv_get(name, v, sizeof v) == 0 ? v : "(absent)";
}

}  // namespace

// ---- 0x01 restart ------------------------------------------------------------------------

TEST_F(Vexil, ARestartWithOurMacAndNothingElseReboots) {
  store_lan();
  // Another board's MAC: ignored, with a line.
  command(0x01, ie(1, {1, 2, 3, 4, 5, 6}));
  EXPECT_NE(console_output().find("--- restart cmd, ignored by incorrect MAC : 01 02 03 04 05 06 \r\n"),
            std::string::npos);
  EXPECT_EXIT(command(0x01, kMac), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
}

TEST_F(Vexil, ARestartWithOnlyNetworkingIdsRegistersAgainAtOnce) {
  store_lan();
  register_board();
  testing::internal::CaptureStdout();
  command(0x01, cat({kMac, ie(116, {0x01, 0x02}), ie(114, {0, 7}), ie(113, {0, 0, 0, 9})}));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                " --- XLNK setting in restart CMD(0x01) : XLNK_ID = 00000009, XLNK_LM_IDX = 0007, XLNK_CM_GW = 0102 \r\n"),
            std::string::npos);
  const auto s = sent(0x1F);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].msg[4] & 0x02, 0x02);  // networking ids set
  EXPECT_EQ(g_bset_callid, 0);
  EXPECT_TRUE(xlnk_ids_set());
}

TEST_F(Vexil, ARestartWithNewAddressingStoresItAndKeepsAGatewayOutsideTheSubnet) {
  store_lan();
  EXPECT_EXIT(command(0x01, cat({kMac, ie(2, {10, 0, 0, 5}), ie(56, {192, 168, 1, 254}), ie(62, {255, 0, 0, 0})})),
              testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  EXPECT_EQ(stored("IF0IPADDRESS"), "10.0.0.5");
  EXPECT_EQ(stored("IF0IPGATEWAY"), "192.168.1.1");  // not on 10.0.0.5/24
  EXPECT_EQ(stored("IF0IPNETMASK"), "255.0.0.0");
  EXPECT_EQ(env("ipaddr"), "10.0.0.5");
  EXPECT_EQ(env("gatewayip"), "192.168.1.1");
  EXPECT_EQ(env("serverip"), "192.168.123.29");
}

TEST_F(Vexil, ARestartSwitchesTheInternalTableTheWebPortAndDhcp) {
  store_lan();
  g_IPtable = 0;
  EXPECT_EXIT(command(0x01, cat({kMac, ie(127, cat({ie(78, {1}), ie(79, {0x1F, 0x90}), ie(29, {1})}))})),
              testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  EXPECT_EQ(stored("TOVIIPADDRESS"), "172.31.1.1");
  EXPECT_EQ(stored("WEBSERVERPORT"), "1f90");
  EXPECT_EQ(stored("IF0DHCP"), "DHCP");
  EXPECT_EQ(env("ipaddr"), "0.0.0.0");
  EXPECT_NE(test_read("/host/commands.log").find("ifconfig wan0 172.31.1.1 netmask 255.255.255.0 broadcast 172.31.1.255 up"),
            std::string::npos);
  // Back to fixed addressing: the stored values, or defaults for those that are 0.
  g_bdhcp_mode = 1;
  ConfigSetParam("IF0IPGATEWAY", "");
  ConfigCommit();
  EXPECT_EXIT(command(0x01, kMac), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  EXPECT_EQ(stored("IF0DHCP"), "FIXED");
  EXPECT_EQ(env("ipaddr"), "192.168.1.100");
  EXPECT_EQ(env("gatewayip"), "10.10.10.1");
}

// ---- 0x04, 0x07 --------------------------------------------------------------------------

TEST_F(Vexil, TheLedFlashRequestIsRefusedWhileAChannelIsBusy) {
  struct Case {
    uint8_t value;
    uint8_t state;  // of channel 6
    uint8_t before, want, once;
  } cases[] = {{1, VSF_CH_IDLE, 0, 1, 1}, {0, VSF_CH_IDLE, 1, 0, 0}, {1, VSF_CH_PLAY, 1, 0, 0}};
  for (const Case& c : cases) {
    req_led_flash = c.before;
    led_once_flag = 0;
    vsf_chan[6].state = c.state;
    command(0x04, {0, c.value});
    EXPECT_EQ(req_led_flash, c.want) << int(c.value) << " " << int(c.state);
    EXPECT_EQ(led_once_flag, c.once) << int(c.value) << " " << int(c.state);
  }
  vsf_chan[6].state = VSF_CH_IDLE;
}

TEST_F(Vexil, PacketTimesAreTakenForTheBaseCodecOnly) {
  struct Case {
    uint8_t base, type, ms;
    std::atomic<u8>* field;
    uint8_t want;
  } cases[] = {
      {4, 4, 45, &g_cxcodec_packet, 30},  {4, 4, 60, &g_cxcodec_packet, 60},
      {2, 4, 45, &g_cxcodec_packet, 77},  // another codec's time: ignored
      {2, 2, 50, &g_cxcodec_packet, 20},  {2, 2, 80, &g_cxcodec_packet, 80},
      {18, 18, 35, &g_cxcodec_packet, 10}, {18, 18, 70, &g_cxcodec_packet, 70},
      {0, 0, 30, &g_711_packet, 20},      {0, 8, 10, &g_711_packet, 10},
  };
  for (const Case& c : cases) {
    *c.field = 77;
    command(0x07, cat({ie(27, {c.base}), ie(71, {c.type, c.ms})}));
    EXPECT_EQ(*c.field, c.want) << int(c.base) << "/" << int(c.type) << "/" << int(c.ms);
  }
  command(0x07, ie(44, {0}));
  EXPECT_EQ(g_base_packet, 20);
}

TEST_F(Vexil, TheSystemTimeMovesOnlyTheBoardsClockAndOutOfRangeDatesAreIgnored) {
  sysupstring[0] = '\0';
  command(0x07, ie(29, {12, 13, 21, 0, 10, 0, 0}));  // month 13
  command(0x07, ie(29, {12, 3, 21, 7, 10, 0, 0}));   // weekday 7
  EXPECT_EQ(sysupstring[0], '\0');
  const uint64_t before = FastClock::now;
  command(0x07, ie(29, {5, 3, 21, 4, 14, 30, 15}));  // Friday 5 March 2021, 14:30:15 local
  EXPECT_STREQ(sysupstring, "14:30:15, Mar 5(Fri) 2021");
  timeval tv;
  host_gettimeofday(&tv);
  struct tm tm;
  const time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year, 121);
  EXPECT_EQ(tm.tm_hour, 14);
  EXPECT_EQ(tm.tm_min, 30);
  EXPECT_EQ(FastClock::now, before);  // the test clock (the machine's) did not move
  EXPECT_NE(console_output().find("current time is Fri Mar  5 14:30:15 2021\n\r\n"), std::string::npos);
  // The start time is written once.
  command(0x07, ie(29, {1, 1, 95, 0, 1, 2, 3}));
  EXPECT_STREQ(sysupstring, "14:30:15, Mar 5(Fri) 2021");
}

TEST_F(Vexil, BoardAttributesSetTheNationEncryptionAndCabinetCheck) {
  command(0x07, cat({ie(18, {0x82, 0xFF}), ie(127, cat({ie(0x5B, {1}), ie(6, {1}), ie(8, {0, 3})}))}));
  EXPECT_EQ(g_nation, 0x82FF);
  EXPECT_EQ(g_TDMCodec, 0);
  EXPECT_EQ(NULL_DATA, 0xD5);
  EXPECT_EQ(rdCryptMode(), 1);
  EXPECT_EQ(g_CabinetCheck, 1);
  const auto s = sent(0x01);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].body(), (Bytes{127, 3, 0x5B, 1, 1}));  // the mode the store was brought to
  const std::string out = console_output();
  EXPECT_NE(out.find("[VM_CRYPT] > ON \r\nwatchdog_disable\r\nencrypt all messages : start\r\n"), std::string::npos);
  EXPECT_NE(out.find("encrypt all messages : end\r\n[endVmFileProcess] g_ucVmFileProcess: 0 \r\nwatchdog_enable\r\n"), std::string::npos);
  EXPECT_NE(out.find("cabinet # : 3 \r\n"), std::string::npos);
  const Bytes data{7, 8};
  Send_CabinetCheck_Msg(2, data.data());
  EXPECT_EQ(sent(0x01)[0].body(), (Bytes{127, 4, 7, 2, 7, 8}));
}

// ---- 0x08 upgrade ------------------------------------------------------------------------

std::atomic<int> g_ftpReboots{0};

TEST_F(Vexil, AnFtpUpgradeStoresItsKeysAndStartsTheClientForItsImage) {
  // No server answers: the client's thread fails its attempts and ends in the restart.
  host_set_reboot_hook([](const char*) {
    ++g_ftpReboots;
    pthread_exit(nullptr);
  });
  command(0x08, cat({ie(1, {10, 1, 1, 1}), ie(2, {'i', 'm', 'g'}), ie(4, {2}), ie(3, {1}), ie(6, {0}), ie(7, {4})}));
  EXPECT_EQ(stored("UPGR_SERV"), "10.1.1.1");
  EXPECT_EQ(stored("UPGR_FILENAME"), "img");
  EXPECT_EQ(stored("UPGR_METHOD"), "FTP");
  EXPECT_EQ(stored("UPGR_MODE"), "PASV");
  EXPECT_EQ(stored("UPGR_PROMPT"), "0");
  EXPECT_EQ(stored("UPGR_PTNUM"), "4");
  EXPECT_EQ(stored("UPGRADE"), "YES");
  EXPECT_EQ(stored("RESETCOUNT"), "0000");
  EXPECT_STREQ(FTP_ROM_FILENAME, "55V");
  EXPECT_NE(console_output().find("FTP Client Create!"), std::string::npos);
  for (int k = 0; k < 2000 && g_ftpReboots == 0; ++k) usleep(10000);
  EXPECT_EQ(g_ftpReboots, 1);
  g_bDownloading = 0;
  EXPECT_EQ(g_watchdog, 0);  // the download paths take over

  // An option that names no image starts no client.
  console_output();
  command(0x08, cat({ie(4, {2}), ie(6, {9})}));
  const std::string out = console_output();
  EXPECT_NE(out.find("Upgrade Option Fail \r\n"), std::string::npos);
  EXPECT_EQ(out.find("FTP Client Create"), std::string::npos) << out;
  EXPECT_EQ(out.find("FTPClientPromptStart"), std::string::npos) << out;
  EXPECT_EQ(stored("UPGR_SERV"), "");  // absent elements clear their keys
}

TEST_F(Vexil, OtherUpgradeMethodsStartTheDownloadThread) {
  const std::string long_name(150, 'n');
  tr3_Flag = 1;
  command(0x08, cat({ie(1, {10, 1, 1, 1}), ie(2, Bytes(long_name.begin(), long_name.end())), ie(4, {1}), ie(3, {1})}));
  EXPECT_EQ(stored("UPGR_METHOD"), "TFTP");
  EXPECT_EQ(stored("UPGR_MODE"), "FIXED");
  // A name the store cannot hold leaves no older name in its place.
  EXPECT_EQ(stored("UPGR_FILENAME"), "");
  // The thread has no image name to ask for: on the test clock its ten tries pass at once,
  // then it looks for an image it might have received, finds none and ends.
  std::string out;
  for (int i = 0; i < 2500 && out.find("DeMerge:: Merged File open error") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out += console_output();
  }
  EXPECT_NE(out.find("from [TOVI Address is 10.1.1.1] start!! \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DeMerge:: Merged File open error"), std::string::npos) << out;
  EXPECT_EQ(stored("UPGRADE"), "YES");  // nothing was installed
  tr3_Flag = 0;
}

// ---- 0x0A the Kebo's information ---------------------------------------------------------

TEST_F(Vexil, TheKebosInformationUpdatesItsAddressAndMacs) {
  command(0x0A, cat({ie(35, {0xAA, 0xBB, 0xCC, 0, 1, 2}), ie(111, {1, 2, 3, 4, 5, 6}), ie(36, {172, 31, 1, 1}),
                     ie(38, {255, 255, 0, 0}), ie(37, {0x15, 0xD4})}));
  EXPECT_STREQ(str_tovi_macaddr, "aabbcc000102");
  EXPECT_EQ(key("TOVIMACADDRESS"), "aabbcc000102");
  EXPECT_EQ(key("TOVIDIRECTSENDMAC"), "010203040506");
  EXPECT_EQ(key("TOVIIPADDRESS"), "172.31.1.1");
  EXPECT_EQ(key("TOVIIPNETMASK"), "255.255.0.0");
  EXPECT_STREQ(str_tovi_ipaddr, "172.31.1.1");
  EXPECT_EQ(g_kebo_ipaddr, htonl(0xAC1F0101));
  EXPECT_NE(console_output().find("tovi_port[5588]\r\n"), std::string::npos);
  // Events now go to the new address; nothing was committed.
  send_event_to_kebo(0, 0xA2, 0, nullptr);
  EXPECT_EQ(sent()[0].to, 0xAC1F0101u);
  EXPECT_EQ(stored("TOVIIPADDRESS"), "");
  command(0x0A, {});
  EXPECT_EQ(key("TOVIDIRECTSENDMAC"), "000000000000");
}

// ---- 0x42, 0x43 voice ----------------------------------------------------------------------

TEST_F(Vexil, AVoiceConnectCreatesTheChannelWithItsPacketSettings) {
  struct Case {
    const char* what;
    uint8_t system;
    uint16_t nation;
    bool connected;
    uint8_t state;
    std::vector<std::string> notes;
  } cases[] = {
      // Row 8 on the mu-law nation is prepared, not sent.
      {"mu-law", 7, 0x1FFF, false, 0, {"create 2", "pt 2 0 8005", "pt 2 0 8000"}},
      {"A-law", 7, 0x82FF, false, 0, {"create 2", "pt 2 0 8005", "pt 2 0 8000"}},
      {"Ko, connected already", 7, 0x82FF, true, 0, {}},
      {"Dru, connected and playing", 9, 0x82FF, true, VSF_CH_PLAY, {}},
      {"Dru, connected and idle", 9, 0x82FF, true, 0,
       {"disable 2", "destroy 2", "create 2", "pt 2 0 8005", "pt 2 0 8000"}},
  };
  for (const Case& c : cases) {
    init_channel(2);
    g_oSystem = c.system;
    g_nation = c.nation;
    if (c.connected) g_uiConId[2] = 2;
    vsf_chan[2].state = c.state;
    glue_fake::clear_calls();
    command(0x42, {}, g_call_id[2] = callid_from_bytes(1, 1, 1, 2));
    EXPECT_EQ(glue_fake::calls(), c.notes) << c.what;
    EXPECT_EQ(g_uiConId[2], 2) << c.what;
    if (!c.notes.empty()) {
      EXPECT_EQ(vsf_chan[2].pack, 20) << c.what;
      EXPECT_EQ(vsf_chan[2].frame_len, 160) << c.what;
    }
  }
  EXPECT_NE(console_output().find("Process_VEXIL_Msg : Dapi_Create_Channel(2) aleady ??? \r\n"), std::string::npos);
}

TEST_F(Vexil, AVoiceDisconnectSavesARecordingsLastBytesAndClosesIt) {
  g_call_id[1] = callid_from_bytes(1, 1, 1, 1);
  command(0x42, {}, g_call_id[1]);
  vsf_chan_info& c = vsf_chan[1];
  host_safe_writer harness("the test's recording file");
  const int fd = host_open(stored::file(21, "rec.tmp"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  c.fd = fd;
  c.rx_flag = 1;
  c.state = VSF_CH_RECORD;
  memset(c.buf_a, 0x55, 100);
  c.buf_pos = 100;
  WriteLED(LED_RECORD, 1);
  command(0x43, {}, g_call_id[1]);
  EXPECT_EQ(test_read(stored::file(21, "rec.tmp")), std::string(100, '\x55'));
  EXPECT_EQ(c.fd, -1);
  EXPECT_EQ(c.rx_flag, 0);
  EXPECT_EQ(c.state, VSF_CH_IDLE);
  EXPECT_EQ(g_uiConId[1], -1);
  EXPECT_EQ(host_misc_panel().led_bits & LED_RECORD, LED_RECORD);  // record LED dark
  // Voice mode (row 40), then idle (row 7): both VOPENA-class rows on the connection.
  EXPECT_TRUE(noted("pt 1 0 9400"));
  EXPECT_TRUE(noted("pt 1 0 8000"));
  EXPECT_TRUE(noted("destroy 1"));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
}

// ---- 0x61 time slots ----------------------------------------------------------------------

TEST_F(Vexil, TimeSlotsAreAssignedPerHighwayAndTheLastSetsTheEndControl) {
  g_NumOfPort = 3;
  auto assign = [&](int ch, uint16_t ts) {
    g_call_id[ch] = callid_from_bytes(2, 2, 2, static_cast<u8>(ch));
    command(0x61, {1, 0, static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts)}, g_call_id[ch]);
  };
  assign(0, 150);  // 150 mod 144 = 6: highway 0, slot 6
  EXPECT_EQ(g_bus0_Start, 6);
  EXPECT_EQ(host_misc_panel().highway[0], 6);  // the first assignment sets highway 0's start
  assign(1, 50);   // highway 1, slot 2
  EXPECT_EQ(g_bus1_Start, 2);
  assign(2, 4);
  EXPECT_EQ(g_bus0_Start, 4);
  EXPECT_EQ(g_bus0_end, 6);
  EXPECT_EQ(g_maxTdmAssgin, 3u);
  EXPECT_EQ(host_misc_panel().highway[1], 4);  // highway 0's end control, on the third port
  EXPECT_EQ(fxs_TimeSlot[2], 2);
  EXPECT_EQ(g_usTdmTsUse[1], 1);
  // Modes 2 and 3 connect and release the voice path; a short body is refused.
  g_call_id[5] = callid_from_bytes(2, 2, 2, 5);
  command(0x61, {2, 0, 0, 9}, g_call_id[5]);
  EXPECT_EQ(g_uiConId[5], 5);
  command(0x61, {3, 0, 0, 9}, g_call_id[5]);
  EXPECT_EQ(g_uiConId[5], -1);
  const Bytes cmd{0x61, 0, 2, 1, 0};
  EXPECT_EQ(FXS_Cmd_Ptt_Attrubute_process(5, cmd.data(), 2), -1);
}

TEST(LinkSmall, TimeSlotConversionAndMessageNumber) {
  EXPECT_EQ(Convert_MpTs_to_DspTs(0), 2);
  EXPECT_EQ(Convert_MpTs_to_DspTs(7), 11);  // 7 + (2 & ~1) + 2
  EXPECT_EQ(Convert_MpTs_to_DspTs(250), 78);  // (250 + 82 + 2) mod 256
  const Bytes cmd{0xA3, 0, 4, 1, 0x01, 0x2C, 1};
  EXPECT_EQ(find_msg_num(cmd.data()), 300);
}
