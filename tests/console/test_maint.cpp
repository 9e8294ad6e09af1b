// The maintenance shell: the login, the command loop and its table, and the commands of
// the shell itself, driven through input channel 0 as a person types.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/mainapp.h"
#include "console/maint.h"
#include "console/mntcmd.h"
#include "console/mntdiag.h"
#include "console/mnttest.h"
#include "console/mtprint.h"
#include "dsp/channel/dspboard.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/test_console.h"
#include "voicemail/vsf.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// The command loop and login session fill this one argument record for the tests below. It has
// static storage, so a session thread can use it without a lambda capture.
ParArgs g_args;

// SetUp opens the console once per TEST_F, not once per run(). Gains, trace flags and settings
// changed by one command are therefore still there for the next run() in the same test.
class Shell : public testing::Test {
 protected:
  void SetUp() override { console_open(); }
  // Runs the command loop over what is typed (it must end with "x"); all it printed.
  std::string run(const std::string& keys, int expect = MNT_EXIT) {
    // The keys must be queued first because MNT_Main runs in this same thread, and nobody could
    // type while it waits for input.
    console_type(keys);
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function returning a string.
    EXPECT_EQ(MNT_Main(&g_args), expect) << keys;
    return console_output();
  }
  static std::string config(const char* key) {
    char v[128] = "";
    // The placeholder keeps a key that cannot be read apart from one stored with an empty value.
    return ConfigGetParam(key, v, sizeof v) == CONFIG_OK ? v : "(absent)";
  }
};

}  // namespace

TEST(MntTable, FirstWordsReachTheirCommands) {
  // A dot may follow the memory commands: "mr.2" and even "mr.x" reach the same handler as "mr",
  // so the table lookup does not judge what stands after the dot. "rm" and "remove" look alike but
  // have different handlers.
  struct Case {
    const char* word;
    MntHandler handler;
  } cases[] = {
      {"ver", uart_Print_Version}, {"trace", mnt_TraceSettingEx}, {"mr", mnt_MemoryDump_},
      {"mr.2", mnt_MemoryDump_},   {"mr.x", mnt_MemoryDump_},     {"mw.4", mnt_MemorySet},
      {"reg", mnt_Register},       {"reguni", mnt_Register},      {"reset", mnt_ResetFunc},
      {"rm", uart_RmFile},         {"remove", uart_RemoveFile},   {"cs", mnt_DisplayChanStat},
      {"rquen", mnt_record_stop_test}, {"endless", mnt_EndlessPlay},
  };
  for (const auto& c : cases) {
    const MntCommand* m = mnt_FindCommand(c.word);
    ASSERT_NE(m, nullptr) << c.word;
    EXPECT_EQ(m->handler, c.handler) << c.word;
  }
  // The whole word has to match. "mrx" lacks the dot, "versions" runs on past "ver", and "t" is
  // merely the start of "trace"; these words and the empty one give a null pointer, not a default
  // command.
  for (const char* w : {"mrx", "versions", "dhcp", "t", ""}) EXPECT_EQ(mnt_FindCommand(w), nullptr) << w;
}

TEST_F(Shell, ExitInAnyCaseEndsTheLoopAndWrongWordsSayBadInput) {
  EXPECT_THAT(run("EXIT\r"), HasSubstr("main> "));
  // The output is not needed here; the check is the MNT_EXIT result inside run().
  run("X\r");
  std::string out = run("foo\rq\r\r?\rx\r");
  EXPECT_THAT(out, HasSubstr("\r\n\a\a\t Bad input!\n\r\n\rmain> "));
  EXPECT_THAT(out, HasSubstr("help(or ?)"));  // "?" is help
  // find() gives the first prompt, so exactly two characters come before it, whatever the later
  // commands print.
  EXPECT_EQ(out.find("\n\rmain> "), 2u);
}

TEST_F(Shell, CommandAnswersAndWrongArguments) {
  // The order of the rows matters, as they share one shell. "gain rx" still shows the tx value
  // 0010 from the row before, "wdog" reports what "wdog off" set, and "endless" reports the 5
  // times of "endless 5".
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {"gain tx 0010", "current gain : tx(0010) rx(ff74) \r\n"},
      {"gain rx 00g0", "current gain : tx(0010) rx(fff0) \r\n"},  // a non-digit fills upwards
      {"gain tx", "usage : gain tx|rx value \n\r"},
      {"trace", " trace status : tr(O) poll(X) ums(X) http(X) USB(X)\r\n"},
      {"tr http on", "\r\n http trace enabled\r\n"},
      {"tr poll maybe", "<-- wrong input !! \r\n"},
      {"tr poll", "<-- wrong input !! \r\n"},
      {"tr ums x", "<-- wrong address input !! \r\n"},
      {"tr nothing on", "<-- wrong address input !! \r\n"},
      {"tr mt on", "\r\n mt trace enabled -\r\n"},
      {"wdog maybe", "<-- wrong input !! \r\n"},
      {"wdog off", " watchdog status : disabled \r\n"},
      {"wdog", " current watchdog status : disabled\r\n"},
      {"endless 5", " endless test play 5 times : start... \r\n"},
      {"endless", " current endless test play status : enabled (5 times)\r\n"},
      {"endless 1a", " invalid message number\r\n\r\n endless test play : disabled \r\n"},
      {"iptable", "<-- wrong parameter !! \r\n"},
      {"iptable c", "<-- wrong parameter !! \r\n"},
      {"sys", " usage : sys shell-command\n\r"},
      {"shelp", "   tlst <msgNo> <security> <attach> <iter> <pwd> - TLS/SSL e-mail send test\r\n"},
      {"help", "   ver                              - display versions\r\n"},
      {"ts", "\r\n*** Thread Information ***\n\r"},
      {"ts 3", "error=-9\n\r"},  // the relay driver is not open
      {"ver", " Application version : " NOLB_VERSION ", last updated time & date - "},
  };
  for (const auto& c : cases) EXPECT_THAT(run(std::string(c.line) + "\rx\r"), HasSubstr(c.answer)) << c.line;
  // Still the value from the first row: the later "gain tx" without a value printed its usage and
  // left the gain alone.
  EXPECT_EQ(g_usTxGain, 0x0010);
  EXPECT_EQ(tr3_Flag, 1);
  // The refused count "1a" did not keep the earlier 5 running; it switched the endless play off.
  EXPECT_EQ(g_endless_play, 0);
}

TEST_F(Shell, TraceOnAndOffAreStored) {
  // Both the flag in memory and the stored parameter are checked after each switch, because the
  // command has to keep the two in step.
  run("tr off\rx\r");
  EXPECT_EQ(tr_bt_Flag, 0);
  EXPECT_EQ(config("BTENABLE"), "NO");
  EXPECT_THAT(run("tr on\rx\r"), HasSubstr("\r\n cmd/evt trace enabled\r\n"));
  EXPECT_EQ(tr_bt_Flag, 1);
  EXPECT_EQ(config("BTENABLE"), "YES");
}

TEST_F(Shell, TheIpTableSwitchesOnlyWhenItChanges) {
  EXPECT_THAT(run("iptable a\rx\r"), HasSubstr("GW IP table not changed \r\n"));
  // This must come before the switch to table B, which does put an ifconfig line in the log.
  EXPECT_THAT(test_read("/host/commands.log"), Not(HasSubstr("ifconfig")));

  EXPECT_THAT(run("iptable b\rx\r"), HasSubstr("GW IP table changed : A --> B \r\n"));
  EXPECT_EQ(g_IPtable, 1);
  EXPECT_STREQ(str_tovi_ipaddr, "172.31.1.1");
  // On a little-endian machine the value lies in memory as AC 1F 01 01, which is 172.31.1.1.
  EXPECT_EQ(g_kebo_ipaddr, 0x01011FACu);  // network order
  EXPECT_EQ(config("TOVIIPADDRESS"), "172.31.1.1");
  EXPECT_THAT(test_read("/host/commands.log"),
              HasSubstr("ifconfig wan0 172.31.1.1 netmask 255.255.255.0 broadcast 172.31.1.255 up"));

  EXPECT_THAT(run("iptable a\rx\r"), HasSubstr("GW IP table changed : B --> A \r\n"));
  EXPECT_EQ(config("TOVIIPADDRESS"), "10.1.1.1");
}

TEST_F(Shell, ShellCommandsGoToTheHostInterpreter) {
  run("sys ping -c 9 10.9.9.9\rsys touch /home/made  /home/by-sys\rx\r");
  // The command typed asked for 9 pings, but the log shows 3: the count is cut down before the
  // interpreter gets the line.
  EXPECT_THAT(test_read("/host/commands.log"), HasSubstr("ping -c 3 10.9.9.9"));
  struct stat st;
  EXPECT_EQ(host_stat("/home/made", &st), 0);
  EXPECT_EQ(host_stat("/home/by-sys", &st), 0);

  // The listing passes through /home/df.txt, so the test looks both at the printed text and at the
  // file being gone.
  std::string df = run("df\rx\r");
  EXPECT_THAT(df, HasSubstr("Filesystem           1k-blocks      Used Available Use% Mounted on\r\n"));
  EXPECT_THAT(df, HasSubstr(" /home\r\n"));
  EXPECT_NE(host_stat("/home/df.txt", &st), 0);  // removed after
  EXPECT_EQ(g_watchdog, 1);  // switched on again after the command
}

TEST_F(Shell, NetworkDisplayFollowsTheAddressMode) {
  std::string out = run("nr\rx\r");
  EXPECT_THAT(out, Not(HasSubstr("IP Mode")));  // no key: fixed mode, no mode line
  EXPECT_THAT(out, HasSubstr(" IP Address           : N/A\r\n Web Server Port No.  : 80 (0x0050)\r\n"
                             " Gateway IP Address   : N/A\r\n Subnet Mask          : N/A\r\n"
                             " mac address has not been set.\r\n"));

  ConfigSetParam("IF0DHCP", "FIXED");
  ConfigSetParam("IF0IPADDRESS", "192.168.7.20");
  ConfigSetParam("IF0MAC", "00:11:22:33:44:55");
  out = run("nr\rx\r");
  EXPECT_THAT(out, HasSubstr(" IP Mode              : Fixed Mode\r\n IP Address           : 192.168.7.20\r\n"));
  EXPECT_THAT(out, HasSubstr(" mac address          : 00:11:22:33:44:55\r\n"));

  ConfigSetParam("IF0DHCP", "DHCP");
  // The lowest byte is the first part of the address: C0 A8 07 14 reads 192.168.7.20. The mask on
  // the next line works the same way, FF FF FF 00 giving 255.255.255.0.
  g_local_ip = 0x1407A8C0;  // 192.168.7.20
  g_netmask = 0x00FFFFFF;
  out = run("nr\rx\r");
  EXPECT_THAT(out, HasSubstr(" IP Mode              : DHCP Mode\r\n IP Address           : 192.168.7.20\r\n"));
  // No mask was stored as a parameter, so in DHCP mode this one comes from g_netmask.
  EXPECT_THAT(out, HasSubstr(" Gateway IP Address   : N/A\r\n Subnet Mask          : 255.255.255.0\r\n"));
}

TEST_F(Shell, MexitEndsTheMainLoopButNotTheShell) {
  // Cleared first, so that the 1 found at the end can be put down to mexit.
  g_main = 0;
  std::string out = run("mexit\rx\r");
  EXPECT_THAT(out, HasSubstr("\r\n exit main application\r\n"));
  EXPECT_THAT(out, HasSubstr("\r\nexit main app...\r\n"));
  EXPECT_EQ(g_main, 1);
}

TEST(CharToNum, DigitsOnly) {
  // This test has no fixture, so it opens the console itself; char2num prints its complaint there.
  console_open();
  struct Case {
    const char* text;
    int value;
    bool complaint;
  } cases[] = {
      {"2000", 2000, false}, {"", 0, false},         {"12a", 0, true},
      {"-3", 0, true},       {"99999999999", 0, true},  // too big: refused, not clipped
      {"2147483647", 2147483647, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char2num(c.text), c.value) << c.text;
    // Zero is also the answer for an empty text, so the message is what tells a refusal. Three
    // refusals follow one another in the table and each must match the message exactly once, which
    // works because console_output() hands over just the text since its last call.
    EXPECT_EQ(console_output() == " invalid message number\r\n\r\n", c.complaint) << c.text;
  }
  EXPECT_EQ(char2num(std::string(300, '1').c_str()), 0);
}

TEST_F(Shell, PasswordInCapitalsLogsInAndTriesAreUnlimited) {
  console_type("wrong\rvexilium\rx\r");
  mnt_LoginSession(&g_args);
  std::string out = console_output();
  size_t first = out.find("Enter Password: ");
  // Fatal, because npos + 1 wraps to 0 and the next search would then start at the beginning of
  // the output.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("Enter Password: ", first + 1), std::string::npos);  // asked again
  EXPECT_THAT(out, HasSubstr("*****\n\r"));
  // The eight stars echo the second try, and the command prompt right behind them shows that it
  // was accepted.
  EXPECT_THAT(out, HasSubstr("********\n\r\r\n\n\rmain> "));
  EXPECT_THAT(out, HasSubstr("\n\n\n\r Talix-unknown System, NOLB Maintenance Utility\n\r\t\t\a\a- "));
  EXPECT_EQ(mnt_IsLogState(), 0);

  console_type("VEXIL\rx\r");
  mnt_LoginSession(&g_args);
  EXPECT_THAT(console_output(), HasSubstr("main> "));

  console_type("\r");  // an empty line ends the login
  mnt_LoginSession(&g_args);
  EXPECT_THAT(console_output(), Not(HasSubstr("main> ")));
}

TEST_F(Shell, TheFactoryFormSetsItsFlagForTheSessionOnly) {
  for (const char* form : {"vexil login qyv.\r", "vexil login\r"}) {
    console_type(form);
    // The session blocks while it waits for keys, so it runs in its own thread and leaves this one
    // free to look at the flags during the login.
    std::thread session([] { mnt_LoginSession(&g_args); });
    // Polls for at most 500 x 2 ms, about a second, until the session has marked itself as logged
    // in.
    for (int i = 0; i < 500 && !mnt_getInMaintenance(); ++i) usleep(2000);
    ASSERT_EQ(mnt_getInMaintenance(), 1);
    // Counting the CR, the form with a third word is 17 characters long and the one without is 12,
    // so 14 separates them: the flag is expected to be 1 for the first and 0 for the second.
    EXPECT_EQ(g_LoginFabMode, strlen(form) > 14 ? 1 : 0) << form;
    EXPECT_EQ(lm_printf("hidden while logged in"), 1);
    console_type("x\r");
    // The flags are read after the join, when the session has ended and put them back to 0.
    session.join();
    EXPECT_EQ(g_LoginFabMode, 0);
    EXPECT_EQ(mnt_getInMaintenance(), 0);
    EXPECT_THAT(console_output(), Not(HasSubstr("hidden")));
  }
  // A request under this task name is turned down: it returns 0 and the maintenance state stays
  // off.
  EXPECT_EQ(mnt_setInMaintenance("LMON_Task", 1), 0);
  EXPECT_EQ(mnt_getInMaintenance(), 0);
}

TEST_F(Shell, AnHourWithoutAKeyLogsOut) {
  // No "x" follows the password, so the session has to end through its time-out.
  console_type("vexil\r");
  JumpClock::install(1700000000ull * 1000000, 1000000);
  mnt_LoginSession(&g_args);
  // The real clock is put back before the checks. JumpClock::now keeps the last value it reached,
  // in microseconds, so the hour can still be measured from it.
  host_set_clock(nullptr);
  EXPECT_GE(JumpClock::now.load(), (1700000000ull + 3600) * 1000000);
  std::string out = console_output();
  // The command prompt shows that the login had succeeded, so the hour ran out in the command loop
  // and not at the password prompt.
  EXPECT_THAT(out, HasSubstr("main> "));
  EXPECT_THAT(out, HasSubstr("Maintenance Utility\n\r"));  // the logout banner
  EXPECT_EQ(mnt_IsLogState(), 0);
}
