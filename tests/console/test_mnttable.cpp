// Every command of the console's table with a valid argument set, through the real
// subsystems: the link layer in-process (events from its transmit queue), the voice-mail
// engine on the test's root, playback stepped by hand and recorded voice handed in as the
// DSP would. Each answer must not be a usage or refusal line, and each command must show
// the effect it names: a file, a stored value, a printed line, an event or a host call.
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <pthread.h>
#include <set>

#include "app/mainapp.h"
#include "console/buls.h"
#include "console/maint.h"
#include "console/pararg.h"
#include "delivery/usbbackup.h"
#include "dsp/channel/dspboard.h"
#include "dsp/hostlib/ut_osw.h"
#include "host/host_raw.h"
#include "tests/support/mnt_line.h"
#include "tests/support/stored.h"
#include "tests/voicemail/rec_fixture.h"

using testing::HasSubstr;
using testing::Not;
using play::g_frames;

namespace {

class Console : public rec::Rec {
 protected:
  std::string line(const std::string& text) { return mnt_run(text, &rc_); }
  int rc_ = 0;
};

// The reset ends the process through the reboot hook: run it in a thread of its own.
std::string g_reason;
void* reset_thread(void* run) {
  (*static_cast<std::function<void()>*>(run))();
  return nullptr;
}

}  // namespace

TEST_F(Console, EveryCommandOfTheTableReachesItsEffect) {
  const std::string voice = play::pattern(16000, 3);  // 2 s
  test_write(stored::usr(21, 5), play::header("") + voice);
  BULS_Initialize();
  g_local_ip = inet_addr("192.168.1.100");
  const u8 mac[6] = {0x02, 0, 0, 0, 0, 0x50};
  host_raw_add_neighbour("eth0", inet_addr("192.168.1.50"), mac, 0);
  host_set_reboot_hook([](const char* why) {
    g_reason = why;
    pthread_exit(nullptr);
  });
  connect(1);

  auto stored_is = [](const char* k, const char* v) { return [k, v] { EXPECT_EQ(stored(k), v) << k; }; };
  auto gone = [](const char* path) { return [path] { EXPECT_TRUE(test_read(path).empty()) << path; }; };
  auto event = [this](u8 code) { return [this, code] { EXPECT_EQ(sent(code).size(), 1u) << std::hex << int(code); }; };
  size_t frames = 0;  // frames streamed so far
  struct Case {
    const char* line;
    const char* printed;                // part of the answer
    std::function<void()> effect = {};  // what it did beyond the line
    std::function<void()> before = {};
    const char* keys = "";              // typed after the line, for a question it asks
  } cases[] = {
      {"ver", " Application version : " NOLB_VERSION ", last updated time & date - "},
      {"ns hi 192.168.7.20", "IP address was changed to 192.168.7.20", stored_is("IF0IPADDRESS", "192.168.7.20")},
      {"nr", " Web Server Port No.  : 80 (0x0050)\r\n"},
      {"tr on", " cmd/evt trace enabled", stored_is("BTENABLE", "YES")},
      {"trace", " trace status : tr(O)", [] { tr_bt_Flag = 0; }},
      {"dbg 2", " set dbg level to [DEBUG]", [] { EXPECT_EQ(aucSeverity_g[UT_MOD_DAPI], 2); }},
      // The backup's own thread: no stick, so its mount is tried and the result reported.
      {"backup", "",
       [&] {
         // Its result leaves just after the thread is free again.
         size_t results = 0;
         for (int k = 0; k < 1000 && (g_bUsbBackupRunning || results == 0); ++k) {
           results += sent(0x30).size();
           if (g_bUsbBackupRunning || results == 0) usleep(10000);
         }
         EXPECT_EQ(g_bUsbBackupRunning, 0);
         EXPECT_EQ(results, 1u);
         EXPECT_THAT(test_read("/host/commands.log"), HasSubstr("mount -t vfat /dev/sda /mnt/usb"));
       }},
      {"dir " + stored::dir(21), "5.usr\r\n\r\n" + stored::dir(21) + "   free disk ["},
      {"show u", "\r\n" + stored::usr(21, 5) + "\r\n"},
      {"cat ui 5", "\r\n" + stored::usr(21, 5) + "  16132\r\n"},
      {"rm " + stored::usr(21, 9), stored::usr(21, 9) + " deleted", gone(stored::usr(21, 9)),
       [] { test_write(stored::usr(21, 9), "x"); }},
      {"remove files ppt", " remove [" + stored::ppt(2, 5) + "]", gone(stored::ppt(2, 5)),
       [] { test_write(stored::ppt(2, 5), "x"); }},
      {"null 20", "", stored_is("NULLPACKET", "20")},
      {"help", "   ver                              - display versions\r\n"},
      {"shelp", "   tlst <msgNo> <security> <attach> <iter> <pwd> - TLS/SSL e-mail send test\r\n"},
      {"clearpw", "Web password cleared successfully", stored_is("$PWVAL", ""),
       [] { ConfigSetParam("$PWVAL", "1234"); }, "y"},
      {"ud en 2", "enable ud trace for port 2"},
      {"ts", "\r\n*** Thread Information ***\n\r"},
      {"ping -c1 -w1 192.168.1.50", " ping, reply from 192.168.1.50",
       [] {
         host_set_clock(&vexil::FastClock::ops);
         EXPECT_GE(host_raw_frame_count(), 1u);
       },
       [] { host_set_clock(nullptr); }},  // the wait for the reply polls the real clock
      {"mr 10000000", "\n\r 10000000 00000000 "},
      {"mw 10000000 41", "new(0x00000029)", [] { EXPECT_EQ(buls_getregmemory_va()[0], 0x29); }},
      {"mr.1 10000000", "\n\r 10000000 29 00 "},
      {"mw.1 10000001 42", "new(0x2A)", [] { EXPECT_EQ(buls_getregmemory_va()[1], 0x2A); }},
      {"exit", "\n\r", [this] { EXPECT_EQ(rc_, MNT_EXIT); }},
      {"log view", "Total Fault Count = "},
      {"treset", "Operation is cancelled", {}, {}, "n"},
      {"sys touch /home/made", "", [] { EXPECT_TRUE(std::filesystem::exists(test_path("/home/made"))); }},
      {"df", "Filesystem           1k-blocks      Used Available Use% Mounted on\r\n"},
      {"dispnd", "User message    : "},
      {"reg", "", event(0x1F)},
      {"reguni", "", event(0x1F)},
      {"mexit", " exit main application", [] {
         EXPECT_EQ(g_main, 1);
         g_main = 0;
       }},
      {"ums", "smtp> no messages in vm_q", [] { tr1_Flag = 0; }, [] { tr1_Flag = 1; }},
      // Prompt 10 of slot 1 is missing here: the player's failure and end, and no prompt
      // mute left behind.
      {"lock", "",
       [&] {
         std::vector<u8> codes;
         for (const auto& e : sent()) codes.push_back(e.code());
         EXPECT_EQ(codes, (std::vector<u8>{0xA6, 0xA4}));
         EXPECT_EQ(mute_bits & 1u, 0u);
       },
       [] { mute_bits = 0; }},
      {"gain tx 0010", "current gain : tx(0010)", [] { EXPECT_EQ(g_usTxGain, 0x0010); }},
      {"web 1f91", "Web server port changed : 0x1f91(8081)", stored_is("WEBSERVERPORT", "1f91")},
      // A message played, paused, moved and stopped as the Kebo would.
      {"play 0 5", "valid play cmd : ch=0, msg_no=5 \r\n",
       [&] {
         begin(0);
         run(0, 40, 40);  // 800 ms of the message
         EXPECT_TRUE(same_voice(Play::voice(), voice.substr(0, 40 * 160)));
         frames = g_frames.size();
       }},
      {"pause 1", "--> pause cmd entered\r\n",
       [&] {
         run(0, 40, 10);
         for (size_t i = frames; i < g_frames.size(); ++i)
           EXPECT_EQ(g_frames[i].payload, std::vector<u8>(160, NULL_DATA)) << i;
         frames = g_frames.size();
       }},
      {"discid", ""},
      {"chstat", "Ch 0 :"},
      {"cs", "Ch 0 :"},
      {"pause 0", "--> re-play cmd entered\r\n"},
      {"fwd 1", "--> fast forward cmd entered (ch:unkown) (time:1)\r\n"},
      {"rew 1", "--> rewind cmd entered (ch:unkown) (time:1)\r\n"},
      {"pstop 0", "valid play_stop cmd : ch=0, msg_no=5 \r\n", event(0xA4)},
      // A message recorded from the voice the DSP hands in, then deleted.
      {"record 1 6", "valid record cmd : ch=1, msg_no=6 \r\n",
       [] { EXPECT_EQ(vsf_chan[1].rx_flag, 1); }},
      {"rquen 1", "valid record_stop cmd : ch=1, msg_no=6 \r\n",
       [] { EXPECT_GT(test_read(stored::usr(21, 6)).size(), VM_HEADER_SIZE); },
       [] { ch_based_record_start(1); feed(1, 100); }},
      {"del 0 6", "valid user msg delete cmd : ch=0, msg_no=6 \r\n", [&] {
         event(0xA5)();
         gone(stored::usr(21, 6))();
       }},
      {"wfile d k 7 10", "file create success", [] { EXPECT_EQ(test_read(stored::usr(21, 7)).size(), 10240u); }},
      {"ledf 1", "LED function changed to test", [] {
         EXPECT_EQ(g_led_function, 1);
         g_led_function = 0;
       }},
      {"tb 6000", " 10msec timebase changed : 10000 --> 6000", [] {
         EXPECT_EQ(time_base_usec, 6000);
         time_base_usec = 10000;
       }},
      // Before any e-mail command of the Kebo, one line and nothing sent.
      {"tlst 5 0 1 1 pw", ">TLS TEST!! no mail server yet"},
      {"wdog off", " watchdog status : disabled ", [] {
         EXPECT_EQ(g_watchdog, 0);
         g_watchdog = 1;
       }},
      {"endless 5", " endless test play 5 times : start... ", [] {
         EXPECT_EQ(g_endless_play, 1);
         g_endless_play = 0;
       }},
      {"iptable b", "GW IP table changed : A --> B",
       [] { EXPECT_THAT(test_read("/host/commands.log"), HasSubstr("ifconfig wan0 172.31.1.1 netmask")); }},
  };
  std::set<const MntCommand*> walked;
  for (Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.before) c.before();
    sent();
    console_output();
    console_type(c.keys);
    const std::string out = line(c.line);
    EXPECT_THAT(out, HasSubstr(c.printed));
    for (const char* refusal : {"usage", "wrong", "Bad input", "need more input", "invalid", "refused", "ignored"})
      EXPECT_THAT(out, Not(HasSubstr(refusal)));
    if (c.effect) c.effect();
    walked.insert(mnt_FindCommand(std::string(c.line).substr(0, std::string(c.line).find(' ')).c_str()));
  }

  // Last, as it ends the process: the restart through the host's reboot hook.
  std::function<void()> reset = [&] { line("reset"); };
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, reset_thread, &reset), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(g_reason, "reset_gw");
  walked.insert(mnt_FindCommand("reset"));
  host_set_reboot_hook(nullptr);

  for (const MntCommand& c : mnt_CommandTable()) EXPECT_TRUE(walked.count(&c)) << c.word << " has no case";
}
