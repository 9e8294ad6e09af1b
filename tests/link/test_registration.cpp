// Registration with the Kebo and polling supervision, tick by tick: the request's bytes,
// its retries, the answer's checks, a LAN change or busy channels ending in a reboot, the
// Kebo's restart, and the polling counts in both directions.
#include "tests/link/vexil_fixture.h"

#include "delivery/delivery.h"
#include "host/host_eth.h"

using namespace vexil;

namespace {

// Counts the registration requests, code 0x1F, among the messages given. The tests rely on sent()
// returning just what went out since its last call.
int count_requests(const std::vector<Sent>& s) {
  int n = 0;
  for (const Sent& m : s) n += m.code() == 0x1F;
  return n;
}

}  // namespace

TEST_F(Vexil, TheRegistrationRequestCarriesTheBoardAndTheResetCause) {
  g_oboard_type = 1;
  g_kebo_ipaddr = htonl(0x0A010101);
  g_bdhcp_mode = 0;
  test_write("/host/hardware", "board_kind=1\npld_type=0xA3\n");
  ASSERT_EQ(send_vexil_regmsg(1, 5), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].callid(), (Bytes{0xFE, 0xFE, 0xFE, 0xFE}));
  EXPECT_EQ(s[0].to, 0x0A010101u);
  // Each element is an id, a length and the value, and their order is part of the check. Element
  // 50 carries the second argument, 5, and element 36 the Kebo's address. The last byte of the
  // final element is 2 for pld_type 0xA3.
  const Bytes want = cat({ie(1, Bytes(kOwnMac, kOwnMac + 6)), ie(2, {192, 168, 1, 100}), ie(6, {6}), ie(7, {0x15, 0xD4}),
                          ie(8, {8}), ie(27, {0}), ie(44, {1, 0x14, 2, 0x14}), ie(50, {5}), ie(67, {8}),
                          ie(12, {'1', '0', '.', '0'}), ie(63, {0, 0x20}), ie(86, {25}), ie(36, {10, 1, 1, 1}),
                          ie(56, {192, 168, 1, 1}), ie(127, {29, 1, 0}), ie(127, {30, 1, 2})});
  EXPECT_EQ(want.size(), 74u);
  EXPECT_EQ(s[0].body(), want);
  EXPECT_EQ(g_PLD_version, 0xA3);

  test_write("/host/hardware", "board_kind=1\npld_type=0x93\n");
  send_vexil_regmsg(1, 0);
  s = sent();
  ASSERT_EQ(s.size(), 1u);
  const Bytes body = s[0].body();
  // With pld_type 0x93 the same last element ends in 1.
  EXPECT_EQ(Bytes(body.end() - 5, body.end()), (Bytes{127, 3, 30, 1, 1}));
  EXPECT_NE(console_output().find("PLD version : 0x93\r\n"), std::string::npos);
}

TEST_F(Vexil, TheFirstRequestGoesOnTheTenthTickThenEvery500) {
  // The interval counts down once per tick, so 10 puts the first request on the tenth tick.
  retry_interval = 10;
  g_reset_cause = 4;
  testing::internal::CaptureStdout();
  ticks(9);
  EXPECT_EQ(count_requests(sent()), 0);
  ticks(1);
  auto s = sent(0x1F);
  ASSERT_EQ(s.size(), 1u);
  // The slot of the internal address goes in front as element 0x48.
  const Bytes body = s[0].body();
  // Element 0x48, length 2, slot 3. These four bytes are skipped before the board's own elements
  // are searched.
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{0x48, 2, 0, 3}));
  EXPECT_EQ(value_of(Bytes(body.begin() + 4, body.end()), 50), Bytes{4});
  ticks(499);
  EXPECT_EQ(count_requests(sent()), 0);
  ticks(1);
  EXPECT_EQ(count_requests(sent()), 1);
  ticks(1000);
  EXPECT_EQ(count_requests(sent()), 2);
  // One request at tick 10, one 500 ticks later and two in the next 1000.
  EXPECT_EQ(retry_cnt, 4u);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("--- slot number = 3\r\n"), std::string::npos);
}

TEST_F(Vexil, AnAcceptedAnswerSetsCallIdsAndSystemValuesAndSendsTheStatus) {
  retry_interval = 10;
  ticks(10);
  // Drops the request just sent, so that only the reply to the answer is looked at below.
  sent();
  command(0x1F, cat({answer(), ie(72, {0, 9}), ie(96, {}), ie(117, {'v', 'm', '@', 'h', 'q', '.', 'x'})}),
          CALLID_ANY, 0x10);
  EXPECT_EQ(g_bset_callid, 1);
  // An accepted answer alone is not a finished registration; this flag waits for command 0x21 at
  // the end of the test.
  EXPECT_EQ(g_bset_cadence, 0);
  // The eight call ids share their first three bytes, and the last byte is the index, 0 to 7.
  EXPECT_EQ(g_call_id[0], callid_from_bytes(0x4B, 0, 1, 0));
  EXPECT_EQ(g_call_id[7], callid_from_bytes(0x4B, 0, 1, 7));
  EXPECT_EQ(g_oslot, 0x10);
  EXPECT_EQ(g_wslot, 9);
  EXPECT_EQ(g_reset_cause, 99);
  // Sending the request set the interval to 500, and the answer adds 12000 to give the Kebo time
  // to complete the registration.
  EXPECT_EQ(retry_interval, 500 + 12000);
  EXPECT_EQ(g_oSystem, 7);
  EXPECT_EQ(g_nation, 0x1FFF);
  EXPECT_EQ(NULL_DATA, 0xFF);
  EXPECT_EQ(stored("RESETCOUNT"), "0007");
  {
    // The mail address and its domain are read under the mutex that guards them. The domain is the
    // part after the @ sign.
    std::lock_guard<std::mutex> lock(g_mtxSender);
    EXPECT_STREQ(g_sndemail, "vm@hq.x");
    EXPECT_STREQ(g_domain_name, "hq.x");
  }
  const auto s = sent(0x00);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].callid(), be32(0x4B000100));
  EXPECT_EQ(s[0].msg[4], 0x10);  // the answer's slot and flags byte
  const Bytes body = s[0].body();
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{0x48, 2, 0, 9}));
  EXPECT_EQ(Bytes(body.end() - 6, body.end()), cat({{0x60, 4}, be32(0x4B000100)}));  // element 96 asked for it
  // Cuts off the 4-byte slot element in front and the 6-byte element 0x60 at the end, leaving the
  // board's own elements.
  const Bytes own(body.begin() + 4, body.end() - 6);
  // The sizes include each element's id and length. The last one, 26, is 2 + 24 for three prompt
  // sets of 8 bytes.
  EXPECT_EQ(own.size(), 3u + 3 + 8 + 6 + 4 + 3 + 6 + 13 + 3 + 26);  // system 7: no port tables, 3 sets
  EXPECT_EQ(value_of(own, 15).size(), 24u);
  EXPECT_EQ(value_of(own, 55), Bytes({'2', '0', ' ', 'J', 'A', 'N', ' ', '2', '0', '2', '0'}));
  // Then the Kebo completes it; the LED cadence sees the board registered.
  command(0x21, {}, g_call_id[0]);
  EXPECT_EQ(g_bset_cadence, 1);
}

TEST_F(Vexil, TheStatusOfASystem9BoardListsItsMediaPortsAndSixPromptSets) {
  g_oSystem = 9;
  // Marks a channel as in use, to show that sending the status clears it to -1.
  g_uiConId[2] = 2;
  send_vstatus_msg();
  const auto s = sent(0x00);
  ASSERT_EQ(s.size(), 1u);
  const Bytes b = s[0].body();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{6, 1, 1, 11, 1, 1}));
  // Eight entries of 5 bytes: a number counted from 1, a big-endian port and two bytes of 0xFF.
  EXPECT_EQ(value_of(b, 23).size(), 40u);
  const Bytes rtcp = value_of(b, 24), third = value_of(b, 93);
  EXPECT_EQ(Bytes(rtcp.begin(), rtcp.begin() + 5), (Bytes{1, 0x1F, 0x43, 0xFF, 0xFF}));
  // The eighth entry names port 0x1F5E, which is 8030, the same value as g_wlocal_rtpport[7]
  // below.
  EXPECT_EQ(Bytes(third.end() - 5, third.end()), (Bytes{8, 0x1F, 0x5E, 0xFF, 0xFF}));
  const Bytes sets = value_of(b, 15);
  ASSERT_EQ(sets.size(), 48u);
  // Each of the six sets takes 8 bytes, and a shorter name is filled up with 0xFF.
  EXPECT_EQ(Bytes(sets.begin(), sets.begin() + 8), (Bytes{'N', 'O', '-', 'P', 'P', 'T', 0xFF, 0xFF}));
  EXPECT_EQ(g_uiConId[2], -1);  // no voice path survives a status
  EXPECT_EQ(ntohs(g_wlocal_rtpport[7]), 8030);
}

TEST_F(Vexil, AnswersForAnotherBoardOrFromAnotherKeboAreIgnored) {
  const Bytes other_mac = ie(1, {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x09});
  // Element 3 holds an index byte followed by the 4-byte call id.
  command(0x1F, cat({other_mac, ie(3, cat({{0}, be32(0x11111111)}))}));
  EXPECT_EQ(g_bset_callid, 0);
  EXPECT_EQ(g_call_id[0], CALLID_UNSET);

  // Without element 1 an answer is taken.
  command(0x1F, ie(3, cat({{0}, be32(0x22222222)})), CALLID_ANY, 0x20);
  EXPECT_EQ(g_bset_callid, 1);
  EXPECT_EQ(g_call_id[0], callid_from_bytes(0x22, 0x22, 0x22, 0x22));

  // A second answer must name the Kebo the board knows.
  command(0x1F, cat({ie(3, cat({{0}, be32(0x33333333)})), ie(36, {172, 31, 1, 1})}), CALLID_ANY, 0x30);
  // Every answer in this test carries its own slot byte, so g_oslot shows which one was last
  // accepted.
  EXPECT_EQ(g_oslot, 0x20);
  EXPECT_EQ(g_call_id[0], callid_from_bytes(0x22, 0x22, 0x22, 0x22));
  command(0x1F, ie(3, cat({{0}, be32(0x44444444)})), CALLID_ANY, 0x40);  // no element 36
  EXPECT_EQ(g_oslot, 0x20);
  command(0x1F, cat({ie(3, cat({{0}, be32(0x55555555)})), ie(36, {10, 1, 1, 1})}), CALLID_ANY, 0x50);
  EXPECT_EQ(g_oslot, 0x50);
  EXPECT_EQ(g_call_id[0], callid_from_bytes(0x55, 0x55, 0x55, 0x55));
}

TEST_F(Vexil, AnAnswerWithoutTheRegistrationCommandLeadsToANewRequest) {
  retry_interval = 10;
  ticks(10);
  command(0x1F, answer());
  sent();
  // The interval stands at 500 + 12000 = 12500, so the board stays quiet for 12499 ticks. The next
  // tick drops the call ids and asks again, because command 0x21 never came.
  ticks(12499);
  EXPECT_EQ(count_requests(sent()), 0);
  ticks(1);
  EXPECT_EQ(count_requests(sent()), 1);
  EXPECT_EQ(g_bset_callid, 0);
}

TEST_F(Vexil, AnAnswerThatChangesTheLanAddressRebootsWithTheNewValuesStored) {
  // The new addresses are taken only with DHCP off; the next test shows them ignored with it on.
  g_bdhcp_mode = 0;
  EXPECT_EXIT(command(0x1F, cat({answer(), ie(2, {192, 168, 7, 20}), ie(62, {255, 255, 0, 0})})),
              testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  // The exit test runs the command in a child process, so its changes to globals are lost here.
  // What can be checked are the values it stored before the reboot.
  EXPECT_EQ(stored("IF0IPADDRESS"), "192.168.7.20");
  EXPECT_EQ(stored("IF0IPNETMASK"), "255.255.0.0");
  char v[32];
  ASSERT_EQ(host_bootenv_get("ipaddr", v, sizeof v), 0);
  EXPECT_STREQ(v, "192.168.7.20");
  ASSERT_EQ(host_bootenv_get("netmask", v, sizeof v), 0);
  EXPECT_STREQ(v, "255.255.0.0");
}

TEST_F(Vexil, AGatewayOutsideTheSubnetOrDhcpKeepsTheAddressing) {
  g_bdhcp_mode = 0;
  command(0x1F, cat({answer(), ie(56, {10, 9, 9, 1})}));  // not on 192.168.1.0/24: no reboot
  EXPECT_EQ(g_router_ip, htonl(0xC0A80101));
  EXPECT_NE(console_output().find("--- GW Address is remained because it is 0 or not same subnet with IP Address \r\n"),
            std::string::npos);
  // Makes the next answer count as a first one, so it goes through the address handling again.
  g_bset_callid = 0;
  g_bdhcp_mode = 1;
  command(0x1F, cat({answer(), ie(2, {192, 168, 7, 20}), ie(56, {192, 168, 1, 9}), ie(62, {255, 0, 0, 0})}));
  EXPECT_EQ(g_local_ip, htonl(0xC0A80164));
  EXPECT_EQ(g_router_ip, htonl(0xC0A80101));
  EXPECT_EQ(g_netmask, htonl(0xFFFFFF00));
  EXPECT_EQ(g_bset_callid, 1);
}

TEST_F(Vexil, AnAnswerWhileChannelsAreBusyRestartsTheBoard) {
  g_uiConId[4] = 4;
  EXPECT_EXIT(command(0x1F, answer()), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  gsFTPCliSock[1].cState = FTPCLI_C_CONTROL;
  // Frees the voice channel, so that the open FTP session alone makes the board busy. The reboot
  // above ended only the child process, so the channel was still marked here.
  g_uiConId[4] = -1;
  EXPECT_EXIT(command(0x1F, answer()), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  // An answer for another board leaves the calls alone.
  command(0x1F, ie(1, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g_bset_callid, 0);
}

TEST_F(Vexil, TheVlanTagFollowsTheAnswer) {
  command(0x1F, cat({answer(), ie(88, {0x64, 0x00}), ie(90, {5})}));
  // Element 88 arrives low byte first and gives 0x0064. Element 90 goes into the top three bits: 5
  // << 13 is 0xA000, so the tag is 0xA064.
  EXPECT_EQ(host_eth_vlan("eth0"), 0x64 | 5 << 13);
  g_bset_callid = 0;
  g_wVlanTag = 0xFFFF;
  command(0x1F, answer());
  // An answer without elements 88 and 90 takes the tag off the interface.
  EXPECT_EQ(host_eth_vlan("eth0"), -1);
}

// ---- polling supervision --------------------------------------------------------------

TEST_F(Vexil, AKeboThatPollsAndFallsSilentRebootsTheBoardAfter13999Ticks) {
  register_board();
  command(0x1D, {0x01}, g_call_id[0]);  // the Kebo's poll: answered, own polling off
  auto s = sent(0x1D);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].body().empty());
  // The Kebo's poll sets the count to 1, not 0, so 13999 further ticks bring it to 14000.
  EXPECT_EQ(g_wtovi_polling, 1);
  ticks(13998);
  EXPECT_TRUE(sent(0x1D).empty());
  // The last tick runs in a child process. The count here stays one short of the limit, which lets
  // the test go on with a poll in time.
  EXPECT_EXIT(ticks(1), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  EXPECT_EQ(stored("RESETCAUSE"), "33");
  // A poll in time starts the count again.
  command(0x1D, {0x01}, g_call_id[0]);
  ticks(5);
  EXPECT_EQ(g_wtovi_polling, 6);
}

TEST_F(Vexil, AnUnpolledBoardPollsEvery2000TicksAndRebootsAt10000) {
  register_board();
  std::vector<int> at;
  // Stops one tick before the limit, since the reboot has to happen inside the exit test below.
  // Messages are collected after each tick to record exactly when a poll went out.
  for (int t = 1; t < 10000; ++t) {
    ticks(1);
    for (const Sent& m : sent(0x1D)) {
      EXPECT_EQ(m.body(), (Bytes{0xAA, 1, 1}));
      EXPECT_EQ(m.callid(), id_bytes(g_call_id[0]));
      at.push_back(t);
    }
  }
  EXPECT_EQ(at, (std::vector<int>{2000, 4000, 6000, 8000}));
  EXPECT_EXIT(ticks(1), testing::ExitedWithCode(HOST_REBOOT_EXIT), "reset_gw");
  EXPECT_EQ(stored("RESETCAUSE"), "33");
}

TEST_F(Vexil, AnAnswerToTheBoardsPollRestartsItsCount) {
  register_board();
  ticks(6500);
  // Polls at ticks 2000, 4000 and 6000.
  EXPECT_EQ(sent(0x1D).size(), 3u);
  // A first byte of 0xAA marks an answer to the board's own poll, while 0x01 is a poll by the
  // Kebo.
  command(0x1D, {0xAA}, g_call_id[0]);
  EXPECT_EQ(g_wEventPolling, 0);
  EXPECT_TRUE(sent(0x1D).empty());  // an answer is not answered
  ticks(8000);                      // 14500 since registering: no reboot
  // The count began again at 0, so polls go out 2000, 4000, 6000 and 8000 ticks after the answer.
  EXPECT_EQ(sent(0x1D).size(), 4u);
}

// ---- the Kebo's restart ----------------------------------------------------------------

TEST_F(Vexil, AKeboRestartByMacRegistersAgainOnlyForANewResetCount) {
  register_board();
  ASSERT_EQ(stored("RESETCOUNT"), "0007");
  const Bytes kebo_mac = ie(35, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  // Reset count 7 equals the stored one, so the restart is taken as handled already and the
  // registration stands.
  command(0x1E, cat({kebo_mac, ie(43, {0x00, 0x07})}), 0x12345678);  // seen already
  EXPECT_TRUE(g_bset_callid && g_bset_cadence);
  // The count is new here, so only the range in element 73 keeps the board registered.
  command(0x1E, cat({ie(73, {0x10, 0x20}), kebo_mac, ie(43, {0x00, 0x08})}));  // not our range (0x01)
  EXPECT_TRUE(g_bset_callid && g_bset_cadence);

  g_macaddr[5] = 0x2F;  // 47: the next request 300 ticks later
  command(0x1E, cat({kebo_mac, ie(43, {0x00, 0x08})}));
  EXPECT_EQ(g_bset_callid, 0);
  EXPECT_EQ(g_bset_cadence, 0);
  EXPECT_EQ(g_call_id[0], CALLID_UNSET);
  // The new count is stored, so a repeat of this command would no longer count as a restart.
  EXPECT_EQ(stored("RESETCOUNT"), "0008");
  EXPECT_EQ(stored("TOVIMACADDRESS"), "001122334455");
  ticks(299);
  EXPECT_EQ(count_requests(sent()), 0);
  ticks(1);
  const auto s = sent(0x1F);
  ASSERT_EQ(s.size(), 1u);
  const Bytes body = s[0].body();
  // Element 50, the reset cause, is 2 after a restart of the Kebo.
  EXPECT_EQ(value_of(Bytes(body.begin() + 4, body.end()), 50), Bytes{2});

  // Another Kebo's MAC is not listened to.
  register_board();
  // The count 9 is new, so it is the MAC alone that makes the board ignore this command.
  command(0x1E, cat({ie(35, {9, 9, 9, 9, 9, 9}), ie(43, {0x00, 0x09})}));
  EXPECT_EQ(g_bset_callid, 1);
}

TEST_F(Vexil, AKeboRestartByAddressNeedsTheKnownAddress) {
  register_board();
  command(0x1E, cat({ie(45, {2}), ie(36, {172, 31, 1, 1})}));
  EXPECT_EQ(g_bset_callid, 1);
  command(0x1E, ie(45, {2}));  // no address
  EXPECT_EQ(g_bset_callid, 1);
  command(0x1E, cat({ie(45, {2}), ie(36, {10, 1, 1, 1})}));
  EXPECT_EQ(g_bset_callid, 0);
  // The same cause that the request reports after a restart announced by MAC.
  EXPECT_EQ(g_reset_cause, 2);
}
