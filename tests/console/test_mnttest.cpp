// The console's test and settings commands as a technician types them: the bodies each
// voice test hands to its handler and in which order, the words they refuse, the board's
// own addresses, the fault log viewer, restart and the watchdog test, and the small
// parsers nothing calls yet.
//
// The subsystems above the console are replaced by a recording table, so that a test sees
// exactly which handler got which body; the settings that live below the console
// (configuration store, fault log, LEDs, reboot) are the real ones on the test's root.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/maint.h"
#include "console/mntcmd.h"
#include "console/mnttest.h"
#include "console/mtprint.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/mnt_line.h"
#include "tests/support/test_console.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// ---- the recording table ----------------------------------------------------------------

std::vector<std::string> g_calls;
// The highest message number the commands accept. The fixture puts 2000 back before each of its
// tests, so a test may raise it, and u16 leaves room for 32768.
std::atomic<u16> g_max{2000};
// Play and stop signal their state through this flag. The fakes sample it on entry, so the tests
// can tell whether it was set before the handler ran or after.
std::atomic<u32> g_testFlag{0};
// In microseconds. SetUp does not restore it, so a test that changes it must put 10000 back, or
// the refusal test's check on it would depend on the order of the tests.
std::atomic<u16> g_timeBase{10000};
std::atomic<u8> g_timeDisp{0};
// The number that num() reports for any channel. Commands typed with a channel alone, such as
// "pstop 0", take their message number from here.
u16 g_chanNum = 0;

// Two lower-case digits per byte, with no separators; t holds the two digits and the terminator.
std::string hex(const u8* b, size_t n) {
  std::string s;
  char t[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}
// A handler's record: its name, channel and body (code, 0, length, parameters).
std::thread::id g_handlerThread;
// The third byte gives the number of parameters, so 3 + cmd[2] bytes are dumped. In a3 00 04 01 00
// 05 01 the length is 4 and seven bytes are recorded. A wrong length in a body therefore shows up
// as a record that is too short or too long. The thread is kept as well, for the test that checks
// where handlers run.
int note(const char* name, int ch, const u8* cmd) {
  g_handlerThread = std::this_thread::get_id();
  g_calls.push_back(std::string(name) + " " + std::to_string(ch) + " " + hex(cmd, 3u + cmd[2]));
  return 0;
}

// Dumps a fixed seven bytes and records the caller's len beside them, so a length that disagrees
// with the body is visible in the record.
int attr(int ch, const u8* cmd, u16 len) {
  g_calls.push_back("attr " + std::to_string(ch) + " " + hex(cmd, 7) + " " + std::to_string(len));
  return 1;
}
// SetUp does not clear this, so a test that sets it must clear it again before it ends.
bool g_netFails = false;  // the boot environment cannot be written
int set_net(u32 a, u32 m, u32 g) {
  char t[64];
  snprintf(t, sizeof t, "net %08x %08x %08x", ntohl(a), ntohl(m), ntohl(g));
  g_calls.push_back(t);
  return g_netFails ? -1 : 0;
}
void connect(int ch) { g_calls.push_back("connect " + std::to_string(ch)); }
void disconnect(int ch) { g_calls.push_back("disconnect " + std::to_string(ch)); }
// The flag is recorded ahead of the call itself, which pins down that the command raised it before
// handing over the body.
int play(int ch, const u8* c) {
  g_calls.push_back("flag " + std::to_string(g_testFlag.load()));
  return note("play", ch, c);
}
// The counterpart of play: the expected record is "flag 0", so the flag must already be down when
// the stop handler is entered.
int pstop(int ch, const u8* c) {
  g_calls.push_back("flag " + std::to_string(g_testFlag.load()));
  return note("pstop", ch, c);
}
int rec(int ch, const u8* c) { return note("record", ch, c); }
int rstop(int ch, const u8* c) { return note("rstop", ch, c); }
int del(int ch, const u8* c) { return note("delete", ch, c); }
int pause_(int ch, const u8* c) { return note("pause", ch, c); }
int rew(int ch, const u8* c) { return note("rew", ch, c); }
int fwd(int ch, const u8* c) { return note("fwd", ch, c); }
int ppt(int ch, const u8* c) { return note("ppt", ch, c); }
u16 num(int) { return g_chanNum; }
// The directory arrives as the character code of the letter typed: 'd' is recorded as 100 and 'e'
// as 101. The size is in kilobytes, so "m 5 2" gives 2048.
void wfile(int dir, int n, int kb) {
  g_calls.push_back("wfile " + std::to_string(dir) + " " + std::to_string(n) + " " + std::to_string(kb));
}
// Returns the iteration count it was given. The password goes last in the record, so its text
// cannot be confused with the numbers.
int smtp(int n, int s, int a, int i, const char* p) {
  g_calls.push_back("smtp " + std::to_string(n) + " " + std::to_string(s) + " " + std::to_string(a) + " " +
                    std::to_string(i) + " " + p);
  return i;
}
// Recorded in decimal although the command takes hex: 1F91 appears as 8081.
void web(u16 port) { g_calls.push_back("web " + std::to_string(port)); }

// The atomics are bound by reference, so a value a test stores after the table is installed, such
// as a new g_max, is what the commands see. Designated initialisers must stay in the order in
// which MntTestHooks declares its members. The table is installed by address and needs its static
// lifetime.
constexpr MntTestHooks kFake{
    .FXS_Cmd_Ptt_Attrubute_process = attr,
    .g_MaxUsrMsg = g_max,
    .SetLocalNetwork = set_net,
    .ko_connect_voice = connect,
    .ko_disconnect_voice = disconnect,
    .play_start = play,
    .play_stop = pstop,
    .record_start = rec,
    .record_stop = rstop,
    .delete_msg = del,
    .vsf_dvu_play_pause = pause_,
    .vsf_dvu_play_msg_rew = rew,
    .vsf_dvu_play_msg_fwd = fwd,
    .test_flag_play = g_testFlag,
    .chan_msg_num = num,
    .test_write_file = wfile,
    .process_ppt_msg = ppt,
    .vsf_smtp_test = smtp,
    .WriteWebServerPortNo = web,
    .time_base_usec = g_timeBase,
    .time_base_disp = g_timeDisp,
};

class Tests : public testing::Test {
 protected:
  // The final console_output() throws away whatever opening the console printed, so that a test
  // can compare its output exactly. The clock starts at a fixed time in microseconds and moves on
  // in steps of 1000. The channel's message number, the time base and the network failure switch
  // are not reset here; the tests that use them look after them.
  void SetUp() override {
    console_open();
    JumpClock::install(1700000000ull * 1000000, 1000);
    mnttest_set_hooks(&kFake);
    g_calls.clear();
    g_max = 2000;
    console_output();
  }
  static std::string run(const std::string& text) { return mnt_run(text); }
  // "(absent)" keeps a missing key apart from one stored with an empty value.
  static std::string config(const char* key) {
    char v[128] = "";
    return ConfigGetParam(key, v, sizeof v) == CONFIG_OK ? v : "(absent)";
  }
  // Joins both configuration files, so a change to either one makes the comparison fail.
  static std::string flash() { return test_read("/home/config1") + test_read("/home/config2"); }
};

// Runs a handler that ends the process in a thread of its own; the reboot's reason.
std::string g_reason;
// Calls the handler directly, because a handler that ends in a reboot never comes back to the
// caller. The line must name an existing command, as the result of the lookup is used unchecked.
// The record is static and is cleared each time so that no words of the previous line remain; it
// serves one thread at a time.
void* run_to_reboot(void* line) {
  static ParArgs a;
  memset(&a, 0, sizeof a);
  snprintf(a.line, sizeof a.line, "%s", static_cast<const char*>(line));
  par_parse(&a);
  mnt_FindCommand(a.argv[0])->handler(&a);
  return nullptr;
}
// The hook runs in the thread that asked for the reboot and ends that thread alone, so the test
// process lives on. Joining it first makes g_reason complete before it is read, and keeps the hook
// in place for as long as the handler can need it. A handler that simply returns leaves "(none)".
std::string until_reboot(const char* line) {
  g_reason = "(none)";
  host_set_reboot_hook([](const char* why) {
    g_reason = why;
    pthread_exit(nullptr);
  });
  pthread_t t;
  pthread_create(&t, nullptr, run_to_reboot, const_cast<char*>(line));
  pthread_join(t, nullptr);
  host_set_reboot_hook(nullptr);
  return g_reason;
}

}  // namespace

// ---- voice tests ----------------------------------------------------------------------------

TEST_F(Tests, VoiceTestsHandTheirBodiesToTheHandlersInOrder) {
  // Supplies the 5 in the "pstop" and "rquen" cases, which name no message. In the bodies a
  // message number is two bytes, high byte first: "record 3 2000" carries 07d0. Pause, rew and fwd
  // take no channel word, and their handlers are expected to get 85.
  g_chanNum = 5;
  struct Case {
    const char* line;
    const char* printed;
    std::vector<std::string> calls;
  } cases[] = {
      {"play 0 5", "valid play cmd : ch=0, msg_no=5 \r\n",
       {"attr 0 61000403020000 7", "attr 0 61000402020000 7", "flag 1", "play 0 a3000401000501"}},
      {"pstop 0", "valid play_stop cmd : ch=0, msg_no=5 \r\n",
       {"flag 0", "pstop 0 a4000401000501", "attr 0 61000403020000 7"}},
      {"record 3 2000", "valid record cmd : ch=3, msg_no=2000 \r\n", {"connect 3", "record 3 a100040107d001"}},
      {"rquen 3", "valid record_stop cmd : ch=3, msg_no=5 \r\n", {"rstop 3 a2000401000501", "disconnect 3"}},
      {"del 7 1", "valid user msg delete cmd : ch=7, msg_no=1 \r\n", {"delete 7 a500030100" "01"}},
      {"pause 1", "--> pause cmd entered\r\n", {"pause 85 b3000101"}},
      {"pause 0", "--> re-play cmd entered\r\n", {"pause 85 b3000100"}},
      // One digit of seconds: a longer word is cut to its first character.
      {"rew 12", "--> rewind cmd entered (ch:unkown) (time:1)\r\n", {"rew 85 b4000101"}},
      {"fwd 9", "--> fast forward cmd entered (ch:unkown) (time:9)\r\n", {"fwd 85 b5000109"}},
      {"lock", "", {"attr 0 61000402020000 7", "ppt 0 a00005000a000001"}},
      {"wfile d m 5 2", "file create cmd : NAND21/5.usr, file size = 2.0 Mbyte \r\n", {"wfile 100 5 2048"}},
      {"wfile e k 5 1030", "file create cmd : NAND22/5.usr, file size = 1.6 Mbyte \r\n", {"wfile 101 5 1030"}},
      {"wfile e k 5 10", "file create cmd : NAND22/5.usr, file size = 10 Kbyte \r\n", {"wfile 101 5 10"}},
      {"tlst 5 0 1 2 pw", "", {"smtp 5 0 1 2 pw"}},
  };
  // Calls and mute bits are cleared for each line, so a case cannot pass on what the one before it
  // left behind.
  for (const auto& c : cases) {
    g_calls.clear();
    mute_bits = 0;
    EXPECT_EQ(run(c.line), c.printed) << c.line;
    EXPECT_THAT(g_calls, ElementsAreArray(c.calls)) << c.line;
    // Play opens the channel's prompt path as the dispatcher does; the lock-up test leaves
    // it to the player, which here plays nothing.
    const std::string line = c.line;
    // rfind with position 0 is a prefix test. line[5] is the channel digit after "play ", so "play
    // 0 5" expects bit 0, the value 1, and the other commands expect no bit at all. This works for
    // channels of one digit.
    const u32 opened = line.rfind("play", 0) == 0 ? 1u << (line[5] - '0') : 0u;
    EXPECT_EQ(mute_bits.load(), opened) << c.line;
  }
}

// A word that is no number gets the "invalid message number" line ahead of the usage, while a
// number out of range gets the usage alone. A bad channel, as in "play x 5", also gets the usage
// alone. The web port must have four hex digits: 1f9 and 1f910 are both refused. For wfile,
// 2097152 times 1024 is 2147483648, one more than a 32-bit int can hold.
TEST_F(Tests, WrongWordsAreRefusedWithTheUsageAndReachNoHandler) {
  const std::string wp = "<-- wrong parameter !! \r\n";
  const std::string bad = " invalid message number\r\n\r\n";
  const std::string play = wp + "usage : play <ch:0..7> <msg_no:1..2000>\r\n";
  const std::string rec = wp + "usage : record <ch:0..7> <msg_no:1..2000>\r\n";
  const std::string del = wp + "usage : del <ch:0..7> <msg_no:1..2000>\r\n";
  const std::string pstop = wp + "usage : pstop <ch:0..7>\r\n";
  const std::string rquen = wp + "usage : rquen <ch:0..7>\r\n";
  const std::string pause = wp + "usage : pause <ctrl:1(pause), 0(play)>\r\n";
  const std::string rew = wp + "usage : rew <time(second)>\r\n";
  const std::string fwd = wp + "usage : fwd <time(second)>\r\n";
  const std::string ledf = wp + "usage : ledf <0:normal, 1:test>\r\n";
  const std::string web = wp + "usage : web <xxxx:port_No(hex)>\r\n";
  const std::string wfile = wp + "usage : wfile <dir(d/e)> <k/m> <fname[1..n]> <fsize>\r\n";
  const std::string tlst = wp + "usage : tlst <msgNo> <security> <attach> <iter> <pwd>\r\n" +
                           "        - security : 0(no security), 1(SSL), 2(TLS)\r\n" +
                           "        - attach   : 0(no attach),   1(attach)\r\n";
  const std::string digits300(300, '9');
  struct Case {
    std::string line;
    std::string printed;
  } cases[] = {
      {"play 8 5", play},          {"play 0 0", play},           {"play 0 2001", play},
      {"play 0 1a", bad + play},   {"play 0 99999999999", bad + play},
      {"play 0 " + digits300, bad + play},
      {"play 0", play},            {"play 0 5 1", play},         {"play x 5", play},
      {"record 0", rec},           {"record 0 5 5", rec},        {"del 0", del},
      {"del 0 5 5", del},          {"pstop", pstop},             {"pstop 0 1", pstop},
      {"pstop 8", pstop},          {"rquen", rquen},             {"rquen 0 0", rquen},
      {"pause", pause},            {"pause 2", pause},           {"pause 1 1", pause},
      {"pause 10", pause},         {"rew x", rew},               {"rew", rew},
      {"rew 1 2", rew},            {"fwd -1", fwd},              {"ledf x", ledf},
      {"ledf", ledf},              {"ledf 1 1", ledf},           {"web 1f9", web},
      {"web zzzz", web},           {"web 1f91 1", web},          {"web", web},
      {"web 1f910", web},          {"web " + std::string(255, 'f'), web},
      {"wfile d m 5", wfile},      {"wfile d m 5 2 2", wfile},   {"wfile d m 0 2", wfile},
      {"wfile d m 5 0", wfile},    {"wfile d m 5 x", bad + wfile},
      {"wfile d m 5 2097152", wfile},  // 2 TB of kilobytes does not fit
      {"tlst 5 0 1 2", tlst},      {"tlst 5 0 1 2 pw x", tlst},  {"tlst 0 0 1 2 pw", tlst},
      {"tlst 2001 0 1 2 pw", tlst},
      {"tb 0", ""},
  };
  // Set to a known value first, so that a refused "ledf" line that changed it all the same would
  // be caught after the loop.
  g_led_function = 0;
  for (const auto& c : cases) {
    g_calls.clear();
    EXPECT_EQ(run(c.line), c.printed) << c.line;
    EXPECT_THAT(g_calls, ElementsAre()) << c.line;
  }
  EXPECT_EQ(g_led_function, 0);
  // Covers "tb 0", which prints nothing and so can be judged only by the value it leaves.
  EXPECT_EQ(g_timeBase, 10000);
}

TEST_F(Tests, MessageNumbersFollowTheSystemsHighest) {
  // One more than a signed 16-bit number can hold, so a narrowing to short on the way would be
  // noticed. The usage text must show the same limit.
  g_max = 32768;  // the Dru system
  EXPECT_EQ(run("play 1 32768"), "valid play cmd : ch=1, msg_no=32768 \r\n");
  EXPECT_EQ(run("play 1 32769"), "<-- wrong parameter !! \r\nusage : play <ch:0..7> <msg_no:1..32768>\r\n");
}

TEST_F(Tests, VoiceTestsRunInTheMainLoopsThreadAndAreWithdrawnWhenItIsBusy) {
  std::atomic<bool> stop{false};
  // From here on, voice tests are passed to whichever thread calls mnt_main_service() instead of
  // running in the caller.
  mnt_set_main_loop(1);
  std::thread loop([&] {
    while (!stop) {
      mnt_main_service();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Taken while the thread is still joinable; after join() get_id() would return the empty id and
  // the comparison below would mean nothing.
  const std::thread::id loop_id = loop.get_id();
  EXPECT_EQ(run("del 2 5"), "valid user msg delete cmd : ch=2, msg_no=5 \r\n");
  EXPECT_THAT(g_calls, ElementsAre("delete 2 a50003010005"));
  EXPECT_EQ(g_handlerThread, loop_id);
  // The flag must be set before the join, or the loop would never end. After it nobody serves
  // requests, which is how the stuck loop is simulated, as the console still believes that a main
  // loop exists.
  stop = true;
  loop.join();

  // The loop is stuck (a blocking command): after 2 s the test is withdrawn, never run late.
  g_calls.clear();
  // Uses the real steady clock, since the fixture's clock is a simulated one. The limit of 1900 ms
  // leaves some slack below the 2 s wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("pause 1"), "--> pause cmd entered\r\n main loop busy : command not run\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // Serving once more after the time-out is the real check: a request still waiting would run now
  // and appear in g_calls.
  mnt_main_service();
  EXPECT_THAT(g_calls, ElementsAre());
  // Later tests have no loop thread, so leaving this on would make their voice commands wait and
  // then report a busy main loop.
  mnt_set_main_loop(0);
}

// ---- settings ---------------------------------------------------------------------------

TEST_F(Tests, WebPortLedFunctionAndTimeBase) {
  // Hex digits are accepted in upper case and echoed in lower case, with the decimal value beside
  // them.
  EXPECT_EQ(run("web 1F91"),
            "--> Entered web server port No = 0x1f91(8081)\r\n    To used this Port number, you have to reset the board\r\n");
  EXPECT_THAT(g_calls, ElementsAre("web 8081"));

  EXPECT_EQ(run("ledf 1"), "LED function changed to test\r\n");
  EXPECT_EQ(g_led_function, 1);
  EXPECT_EQ(run("ledf 0"), "LED function changed to normal\r\n");
  EXPECT_EQ(g_led_function, 0);

  EXPECT_EQ(run("tb 6000"), " 10msec timebase changed : 10000 --> 6000\r\n");
  EXPECT_EQ(g_timeBase, 6000);
  EXPECT_EQ(run("tb 65536"), "");  // low 16 bits 0: nothing changes
  // The current value at the end still reads 6000, which confirms that the 65536 above was
  // ignored.
  EXPECT_EQ(run("tb"), " usage : tb 6000 - set timebase constant to 6000\r\n"
                       "       : tb disp - display 1sec time on/off toggle\r\n"
                       " current 10msec timebase = 6000\r\n");
  EXPECT_EQ(run("tb disp"), "");
  EXPECT_EQ(g_timeDisp, 1);
  run("tb disp");
  EXPECT_EQ(g_timeDisp, 0);
  // Restores the value by hand, because the fixture does not.
  g_timeBase = 10000;
}

TEST_F(Tests, NsWritesOneAddressThenTheBootEnvironmentAndCommits) {
  // Keys absent before: the others go to the boot environment as 0, never as old bytes.
  ASSERT_EQ(config("IF0IPADDRESS"), "(absent)");
  // Must be read before the first command, so that the later comparison proves the new address
  // reached the files and not just the store in memory.
  std::string before = flash();
  EXPECT_THAT(run("ns hi 192.168.5.20"), testing::StartsWith("\r\nIP address was changed to 192.168.5.20 \r\n"));  // the commit adds its lines
  EXPECT_THAT(g_calls, ElementsAre("net c0a80514 00000000 00000000"));
  EXPECT_EQ(config("IF0IPADDRESS"), "192.168.5.20");
  EXPECT_NE(flash(), before);

  g_calls.clear();
  EXPECT_THAT(run("ns hg 192.168.5.1"), testing::StartsWith("\r\nGateway address was changed to 192.168.5.1 \r\n"));  // the commit adds its lines
  EXPECT_THAT(run("ns hm 255.255.255.0"), testing::StartsWith("\r\nNetmask address was changed to 255.255.255.0 \r\n"));  // the commit adds its lines
  // The netmask is still 0 in the first call because "hg" ran before "hm"; the second call then
  // carries the three values together.
  EXPECT_THAT(g_calls, ElementsAre("net c0a80514 00000000 c0a80501", "net c0a80514 ffffff00 c0a80501"));
  EXPECT_EQ(config("IF0IPGATEWAY"), "192.168.5.1");
  EXPECT_EQ(config("IF0IPNETMASK"), "255.255.255.0");

  const std::string address = "\r\n<-- wrong address input !! \r\n";
  struct Case {
    const char* line;
    std::string printed;
  } refused[] = {
      {"ns hi 255.255.255.255", address}, {"ns hi 1.2.3", address},      {"ns hi 256.1.1.1", address},
      {"ns hi 1.2.3.4.5", address},       {"ns hi 1..2.3", address},     {"ns hi 1.2.3.4x", address},
      {"ns hi 0001.2.3.4", address},      {"ns hg", address},            {"ns", address},
      {"ns hx 1.2.3.4", "\r\n<-- wrong input !! \r\n"},
  };
  // Read again, since the accepted commands above have changed the files; from here on they must
  // stay as they are.
  before = flash();
  g_calls.clear();
  for (const auto& c : refused) EXPECT_EQ(run(c.line), c.printed) << c.line;
  EXPECT_THAT(g_calls, ElementsAre());
  EXPECT_EQ(config("IF0IPADDRESS"), "192.168.5.20");
  EXPECT_EQ(flash(), before);

  // A boot environment that cannot be written: no "changed", nothing stored.
  g_netFails = true;
  // The boot environment is written before the configuration store, so a failure there stops the
  // command while the old address is still the stored one.
  EXPECT_EQ(run("ns hi 192.168.5.21"), "\r\n<-- boot environment write fail !! \r\n");
  g_netFails = false;
  EXPECT_EQ(config("IF0IPADDRESS"), "192.168.5.20");
  EXPECT_EQ(flash(), before);
}

// ---- fault log, restart and the watchdog test ----------------------------------------------

TEST_F(Tests, LogViewsCountsAndClears) {
  // Three records, the second without a stack dump, so the viewer has to cope with both kinds. The
  // DUMP-A and DUMP-C marks show whether a dump was printed and which record it belongs to.
  test_write("/fault_log.txt",
             "=== Fault Time : 2026-01-01 first\nPC is at 0x00001111\nSP-dump Start:\nDUMP-A\nSP-dump End:\n"
             "=== Fault Time : 2026-01-02 second\nPC is at 0x00002222\n"
             "=== Fault Time : 2026-01-03 third\nPC is at 0x00003333\nSP-dump Start:\nDUMP-C\nSP-dump End:\n");
  const std::string stars = std::string(60, '*') + "\n\r";
  // The bare command ends its lines with LF CR but "log help" uses CR LF, so the two texts are
  // checked separately. The rfind calls with position 0 test for a prefix.
  const std::string usage_lf_cr = run("log");
  EXPECT_EQ(usage_lf_cr.rfind("\r\nsystem log management tool\n\r", 0), 0u);
  EXPECT_THAT(usage_lf_cr, HasSubstr("        last   - view a latest\n\r"));
  const std::string help = run("log help");
  EXPECT_EQ(help.rfind("\r\nsystem log management tool\r\nusage : log view|clear [dump last]\r\n", 0), 0u);
  EXPECT_THAT(help, HasSubstr("        last   - view a latest\r\n"));

  const std::string all = run("log view");
  EXPECT_EQ(all.rfind("\r\nTotal Fault Count = 3\n\rindex(1)\n\r" + stars, 0), 0u) << all;
  for (const char* s : {"first", "index(2)", "second", "index(3)", "third"}) EXPECT_THAT(all, HasSubstr(s));
  EXPECT_THAT(all, testing::Not(HasSubstr("DUMP-A")));

  // The newest record keeps its own index, 3, and the total still counts all three although one is
  // shown.
  const std::string last = run("log view last");
  EXPECT_EQ(last.rfind("\r\nTotal Fault Count = 3\n\rindex(3)\n\r" + stars, 0), 0u) << last;
  EXPECT_THAT(last, HasSubstr("third"));
  EXPECT_THAT(last, testing::Not(HasSubstr("second")));
  EXPECT_THAT(last, testing::Not(HasSubstr("DUMP-C")));

  const std::string dump = run("log view dump last");
  EXPECT_THAT(dump, HasSubstr("DUMP-C"));
  EXPECT_THAT(dump, testing::Not(HasSubstr("first")));
  // "dump" and "last" may come in either order, but "view" must come first: "log last view" below
  // prints nothing.
  EXPECT_EQ(run("log view last dump"), dump);

  EXPECT_EQ(run("log last view"), "");
  EXPECT_EQ(run("log clear"), "\n\r\n\r");
  // Viewing again shows that the clear emptied the log and did not merely print its line ends.
  EXPECT_EQ(run("log view"), "\r\nTotal Fault Count = 0\n\r");
}

TEST_F(Tests, ResetAndAnsweredFaultTestEndThroughTheReboot) {
  // The console output is read after the handler's thread has been joined, so it holds everything
  // printed up to the reboot.
  EXPECT_EQ(until_reboot("reset"), "reset_gw");
  const std::string out = console_output();
  EXPECT_EQ(out.rfind("\r\n reset ...\r\n\r\n", 0), 0u);
  EXPECT_THAT(out, HasSubstr("\r\n RB_AUTOBOOT\r\n"));
  EXPECT_EQ(g_watchdog, 0);

  // The answer is queued beforehand, because until_reboot() does not return while the command is
  // waiting for a key.
  console_type("y");
  EXPECT_EQ(until_reboot("treset"), "watchdog");
  EXPECT_THAT(console_output(), HasSubstr("(y/n) : y\r\nAfter a few time, system will be restarted...\r\n"));
  EXPECT_EQ(g_watchdog, 0);
}

TEST_F(Tests, FaultTestAnsweredNoKeepsRunning) {
  // A refused test returns to its caller, so the plain run() will do here and no thread is needed.
  console_type("n");
  const std::string out = run("treset");
  EXPECT_EQ(out, "\r\n *** testing memory accessing violation ***\r\n"
                 "      system should be restarted by watch-dog timer!\r\n\r\n"
                 "      Do you want to continue this job? (y/n) : n\r\nOperation is cancelled\r\n");
}

// ---- parsers ------------------------------------------------------------------------------

TEST(MntParsers, AddressesTagsAndHexWords) {
  // These tests do not use the fixture, so they open the console themselves; char2num prints its
  // complaint there.
  console_open();
  struct Addr {
    const char* text;
    int ok;
  } addrs[] = {{"10.1.1.1", 1},  {"0.0.0.0", 1},     {"255.255.255.254", 1}, {"255.255.255.255", 0},
               {"1.2.3", 0},     {"256.1.1.1", 0},   {"1.2.3.4.5", 0},       {"1.2.3.", 0},
               {".1.2.3", 0},    {"1.2.3.4 ", 0},    {"", 0},                {"a.b.c.d", 0}};
  for (const auto& a : addrs) EXPECT_EQ(uart_check_ipaddr(a.text), a.ok) << a.text;

  struct Tag {
    const char* text;
    int vlan, ptag;
  } tags[] = {{"DEL", 1, 1}, {"del", 1, 1}, {"dEl", 1, 1}, {"dele", 0, 0}, {"4094", 2, 0}, {"4095", 0, 0},
              {"7", 2, 2},   {"8", 2, 0},   {"0", 2, 2},   {"", 0, 0},     {"1a", 0, 0},   {"99999999999999999999", 0, 0}};
  // The result is a kind, not a yes or no: 1 for the word DEL in any mix of case, 2 for a number
  // in range and 0 for a refusal. The range ends at 4094 for the VLAN and at 7 for the tag, so "8"
  // is good for one and bad for the other.
  for (const auto& t : tags) {
    EXPECT_EQ(uart_check_vlanid(t.text), t.vlan) << t.text;
    EXPECT_EQ(uart_check_ptag(t.text), t.ptag) << t.text;
  }

  EXPECT_EQ(dmp_atou16("beef"), 0xBEEF);
  // Each parser takes as many leading digits as its width needs and ignores the rest: two here,
  // six for the 24-bit one and one for dmp_atoi8, where "c3" gives 0xC.
  EXPECT_EQ(dmp_atou8("7fff"), 0x7F);
  EXPECT_EQ(dmp_atou24("123456789"), 0x123456u);
  EXPECT_EQ(dmp_atou32("DEADbeef"), 0xDEADBEEFu);
  EXPECT_EQ(dmp_atoi8("c3"), 0xC);
  EXPECT_EQ(dmp_getindex(1, 3), 7);

  static ParArgs a;
  snprintf(a.line, sizeof a.line, "cmd alpha relay=1 beta");
  par_parse(&a);
  // The text may match anywhere within a word, and the whole word comes back.
  EXPECT_STREQ(mnt_getargline(&a, "lay"), "relay=1");
  EXPECT_EQ(mnt_getargline(&a, "cmd"), nullptr);  // the command word itself is not searched

  EXPECT_EQ(char2num("99999999999"), 0);  // too big: refused like a letter
  EXPECT_EQ(console_output(), " invalid message number\r\n\r\n");
  // The largest int is still accepted, so the limit lies exactly where the type ends.
  EXPECT_EQ(char2num("2147483647"), 2147483647);
}

TEST(MntParsers, RelayFilesStayInsideTheirBuffers) {
  console_open();
  char small[8];
  char* p = small;
  // A missing file is reported as a negative errno value, which cannot be mistaken for a length.
  EXPECT_EQ(prof_getRelayMisc(&p, "/proc/driver/relay_misc", sizeof small), -ENOENT);

  test_write("/tmp/relay.txt", "line one\nline two\n");
  // The buffer is filled with 'x' so that a missing terminator would show. Of its 8 bytes one goes
  // to the NUL, so 7 characters of the file fit and the rest is cut.
  memset(small, 'x', sizeof small);
  EXPECT_EQ(prof_getRelayMisc(&p, "/tmp/relay.txt", sizeof small), 7);
  EXPECT_STREQ(small, "line on");

  // With a null pointer the function allocates the buffer itself and the caller must free it. Size
  // 0 sets no limit here: the two lines of 9 bytes give 18.
  char* fresh = nullptr;
  EXPECT_EQ(prof_getRelayMisc(&fresh, "/tmp/relay.txt", 0), 18);
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(fresh, "line one\nline two\n");
  free(fresh);

  EXPECT_EQ(prof_setRelayDump(nullptr), -1);
  EXPECT_EQ(prof_setRelayDump("3"), 1);
  // On the test host the write to the driver is logged as a command, so the log shows both the
  // target and the value sent.
  EXPECT_THAT(test_read("/host/commands.log"), HasSubstr("write /proc/driver/relay_dump 3\n"));
}
