// Start-up values of the link layer: the network values from the boot environment (or the
// kernel with DHCP), the internal address table, the reset cause, the DiffServ values and
// the keys they write, and the network parameters of the registration answer.
#include "tests/link/vexil_fixture.h"

#include "dsp/channel/dspboard.h"
#include "platform/netutil.h"

using namespace vexil;

namespace {

// Returns the whole command log as text. A search in it can match a line left by an earlier step,
// so a test that repeats a step empties the file first.
std::string commands_log() { return test_read("/host/commands.log"); }

}  // namespace

TEST_F(Vexil, StartUpOnAFreshRootTakesTheBootEnvironmentAndWritesTheKeys) {
  ASSERT_EQ(_InitVal(), 0);
  EXPECT_EQ(g_watchdog, 1);
  EXPECT_EQ(retry_interval, 10);
  EXPECT_EQ(g_local_ip, htonl(0xC0A80164));
  EXPECT_EQ(g_dw2ndLocalIpAddr, htonl(0x0A010103));
  EXPECT_EQ(Bytes(g_o2ndMacAddress, g_o2ndMacAddress + 6), Bytes(kOwnMac, kOwnMac + 6));
  EXPECT_EQ(stored("IF0IPADDRESS"), "192.168.1.100");
  EXPECT_EQ(stored("IF0IPGATEWAY_A"), "192.168.1.1");
  EXPECT_EQ(stored("IF0IPNETMASK"), "255.255.255.0");
  EXPECT_EQ(stored("IF0MAC"), "02:4e:4c:42:00:01");
  EXPECT_EQ(stored("IF0DHCP"), "FIXED");
  EXPECT_EQ(stored("IF0DHCP_A"), "Static");
  EXPECT_EQ(stored("BTENABLE"), "NO");
  EXPECT_EQ(tr_bt_Flag, 0);
  EXPECT_EQ(stored("TOVIIPADDRESS"), "10.1.1.1");
  // This one holds the type of service byte, not the bare code point: 16 is code point 4 shifted
  // left by two bits, the pair that the DiffServ table below expects when the feature is off.
  EXPECT_EQ(g_ucRtpDSCPParam, 16);  // DiffServ off
  EXPECT_NE(commands_log().find("sysctl {3,5,37} = 16"), std::string::npos);
  char v[16] = {};
  EXPECT_EQ(host_bootenv_get("format", v, sizeof v), 0);
  EXPECT_STREQ(v, "stop");
}

TEST_F(Vexil, AnUnknownKeboAddressFallsBackToTableA) {
  // The row order matters: the last row follows one that selected table 1, so its 0 shows that the
  // table is set again and not merely left at its initial value. In both tables the board's own
  // address ends in .3 while the stored one ends in .1.
  struct Case {
    const char* stored;
    u8 table;
    u32 internal;  // host order
    const char* after;
  } cases[] = {
      {"192.168.0.1", 0, 0x0A010103, "10.1.1.1"},
      {"172.31.1.1", 1, 0xAC1F0103, "172.31.1.1"},
      {"10.1.1.1", 0, 0x0A010103, "10.1.1.1"},
  };
  for (const Case& c : cases) {
    ConfigSetParam("TOVIIPADDRESS", c.stored);
    ConfigCommit();
    ASSERT_EQ(GetLocalNetInfo(), 0);
    EXPECT_EQ(g_IPtable, c.table) << c.stored;
    EXPECT_EQ(g_dw2ndLocalIpAddr, htonl(c.internal)) << c.stored;
    EXPECT_EQ(stored("TOVIIPADDRESS"), c.after) << c.stored;  // committed
  }
}

TEST_F(Vexil, TheStoredResetCauseIsReportedOnceAndReset) {
  struct Case {
    const char* stored;
    u8 cause;
  } cases[] = {{"5", 5}, {"33", 3}, {"NO", 0}};
  for (const Case& c : cases) {
    // Cleared for each row, because "NO" must give 0 and would otherwise be compared with the 3
    // left by the row before it. "33" gives 3, not 33.
    g_reset_cause = 0;
    ConfigSetParam("RESETCAUSE", c.stored);
    _InitializeMiscConfigParams();
    EXPECT_EQ(g_reset_cause, c.cause) << c.stored;
    EXPECT_EQ(key("RESETCAUSE"), "NO") << c.stored;
  }
}

TEST_F(Vexil, WithoutNetworkValuesStartUpFails) {
  // A boot environment that was never programmed: no LAN MAC.
  const std::string env = test_read("/host/bootenv");
  std::string without;
  // Copies the environment line by line, each with its newline, so that at lands on the start of
  // the next line and the loop ends at the file's size. This relies on the last line ending in a
  // newline too.
  for (size_t at = 0; at < env.size();) {
    const size_t nl = env.find('\n', at);
    const std::string line = env.substr(at, nl - at + 1);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test and drops no line that merely contains the name further on.
    if (line.rfind("ethaddr=", 0) != 0) without += line;
    at = nl + 1;
  }
  test_write("/host/bootenv", without);
  EXPECT_EQ(_InitVal(), -1);
}

TEST_F(Vexil, WithDhcpTheValuesComeFromTheInterface) {
  // The mode has to be stored before _InitVal runs, since start-up chooses the source of the
  // addresses from it. The values then appear under the keys ending in _A.
  ConfigSetParam("IF0DHCP", "DHCP");
  ConfigCommit();
  ASSERT_EQ(_InitVal(), 0);
  EXPECT_EQ(g_bdhcp_mode, 1);
  EXPECT_EQ(stored("IF0DHCP_A"), "Dynamic");
  EXPECT_EQ(stored("IF0IPADDRESS_A"), "192.168.1.100");
  EXPECT_EQ(stored("IF0IPGATEWAY_A"), "192.168.1.1");
  EXPECT_EQ(g_router_ip, htonl(0xC0A80101));
}

TEST_F(Vexil, DiffServSettingsGiveTheTypeOfService) {
  // The type of service is the code point shifted left by two: "101110" is 46 and gives 184
  // (0xB8), "001010" is 10 and gives 40. A bad bit or another class falls back to 16, code point
  // 4, with the feature reported off. The last row expects code point 0 after a row that left 4,
  // so the value is reset even though no command is written.
  struct Case {
    const char* what;
    const char* enabled;
    const char* cls;     // nullptr: key absent
    const char* bits_key;
    const char* bits;
    int tos;             // kernel type of service written, -1 none
    u8 dscp;
    u8 on;
  } cases[] = {
      {"assured forwarding", "ENABLED", "PHB_AF", "PHBAF_RTP", "101110", 0xB8, 46, 1},
      {"a bad bit", "ENABLED", "PHB_AF", "PHBAF_RTP", "10a110", 16, 4, 0},
      {"expedited", "ENABLED", "PHB_EF", nullptr, nullptr, 184, 46, 1},
      {"default", "ENABLED", "PHB_DE", nullptr, nullptr, 0, 0, 1},
      {"user defined", "ENABLED", "PHB_UD", "DSCPUD_RTP", "001010", 40, 10, 1},
      {"another class", "ENABLED", "PHB_XX", nullptr, nullptr, 16, 4, 0},
      {"disabled", "DISABLED", "PHB_EF", nullptr, nullptr, 16, 4, 0},
      {"no class", "ENABLED", nullptr, nullptr, nullptr, -1, 0, 1},
  };
  for (const Case& c : cases) {
    ConfigSetParam("DIFFSERV_RTP", c.enabled);
    ConfigSetParam("PHBCLASS_RTP", c.cls ? c.cls : "");
    if (c.bits_key) ConfigSetParam(c.bits_key, c.bits);
    // Emptied for each row; otherwise the row that expects no sysctl would find those of the rows
    // before it.
    test_write("/host/commands.log", "");
    _InitializeDiffServParam();
    const std::string log = commands_log();
    if (c.tos < 0) {
      EXPECT_EQ(log.find("sysctl"), std::string::npos) << c.what;
    } else {
      // The newline ends the number, so that 16 cannot match a longer value such as 160.
      EXPECT_NE(log.find("sysctl {3,5,37} = " + std::to_string(c.tos) + "\n"), std::string::npos) << c.what << log;
    }
    EXPECT_EQ(g_ucDSCP, c.dscp) << c.what;
    EXPECT_EQ(g_blRtpDiffServEnabled, c.on) << c.what;
  }
}

TEST_F(Vexil, ACodePointWritesItsClassForTheLanAndTheVoice) {
  // Only the low six bits form the stored pattern: 0xC5 is 11000101, which leaves "000101". 0xFF
  // switches DiffServ off for both the LAN and the voice, and the class is then not checked.
  struct Case {
    u8 dscp;
    const char* diffserv;
    const char* cls;
    const char* bits_key;
    const char* bits;
  } cases[] = {
      {0x2E, "ENABLED", "PHB_EF", nullptr, nullptr},    {0xFF, "DISABLED", nullptr, nullptr, nullptr},
      {0, "ENABLED", "PHB_DE", nullptr, nullptr},       {10, "ENABLED", "PHB_AF", "PHBAF_RTP", "001010"},
      {0xC5, "ENABLED", "PHB_UD", "DSCPUD_RTP", "000101"},
  };
  for (const Case& c : cases) {
    // Both class keys are blanked so that a class written for the previous code point cannot
    // satisfy this row.
    ConfigSetParam("IF0PHBCLASS", "");
    ConfigSetParam("PHBCLASS_RTP", "");
    SetDiffServCodePointAll(c.dscp);
    EXPECT_EQ(stored("IF0DIFFSERV"), c.diffserv) << int(c.dscp);
    EXPECT_EQ(stored("DIFFSERV_RTP"), c.diffserv) << int(c.dscp);
    if (c.cls) {
      EXPECT_EQ(stored("IF0PHBCLASS"), c.cls) << int(c.dscp);
      EXPECT_EQ(stored("PHBCLASS_RTP"), c.cls) << int(c.dscp);
    }
    if (c.bits_key) {
      EXPECT_EQ(stored(c.bits_key), c.bits) << int(c.dscp);
    }
  }
}

TEST_F(Vexil, TheAnswersSystemValuesAreTaken) {
  // Both gains start away from zero, so the zeros expected below show that handling the answer
  // changed them.
  g_usRxGain = 5;
  g_usTxGain = 6;
  command(0x1F, cat({answer(), ie(112, {8}), ie(89, {46}), ie(8, {6}), ie(4, {255, 255, 0, 0}), ie(99, {10, 2, 0, 1})}));
  EXPECT_EQ(g_oSystem, 9);  // the later element 112 wins
  EXPECT_EQ(g_usRxGain, 0);
  EXPECT_EQ(g_usTxGain, 0);
  EXPECT_EQ(g_MaxUsrMsg, 32768);
  EXPECT_EQ(g_ucDSCP, 46);
  // Code point 46 from element 89 takes the same path as a configured one: 46 shifted left by two
  // is 184, and the class stored is PHB_EF, as for 0x2E above.
  EXPECT_NE(commands_log().find("sysctl {3,5,37} = 184"), std::string::npos);
  EXPECT_EQ(stored("PHBCLASS_RTP"), "PHB_EF");
  EXPECT_EQ(g_NumOfPort, 6);
  EXPECT_EQ(g_priv_netmask, htonl(0xFFFF0000));
  EXPECT_EQ(g_dw2ndPrivateIpAddr, htonl(0x0A020001));
}
