// main's start-up sequence and the 10 ms main loop.
//
// Everything here runs in the main thread. The start-up order is fixed: later steps rely
// on earlier ones (the console before the DSP, the link before the web server, ...). A
// failed step is reported and start-up goes on, unless the step reboots the board itself.
//
// Pacing: a pass is due every time_base_usec (10 ms). The pass after the one that ends
// at tick t serves the slot numbers computed from t, so channel ch is served once every
// 80 passes. The pacing keeps the due time of the next pass rather than measuring from
// the moment before the last sleep: on a host whose sleeps end when asked, a sleep of
// "T minus the time since the last sleep began" alternates long and short and runs the
// loop at twice its rate. A pass that ends late is followed by 100 us sleeps until the
// loop is back on time; lateness is forgiven at the start of each 100 ms slot, so a long
// stall (a blocking command) is not followed by a burst of passes.
#include "app/mainapp.h"

#include <cstdio>
#include <cstring>

#include "console/mnttest.h"
#include "console/uartinit.h"
#include "delivery/delivery.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dsphooks.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/faultlog.h"
#include "platform/mtlog.h"
#include "platform/threadname.h"
#include "prompts/ppt.h"
#include "transfer/upgrade.h"
#include "voicemail/vsf.h"
#include "web/web.h"

std::atomic<u8> g_main{1};
std::atomic<u32> this_ch{0xFFFFFFFFu};
std::atomic<u32> this_ch_sub{0xFFFFFFFFu};
std::atomic<u16> time_base_usec{10000};
std::atomic<u8> time_base_disp{0};

namespace {

bool g_paceStarted;  // the first pass sets the schedule
u32 g_passDue;       // when the pass that is ending was due to start (us, 32-bit clock)
u32 g_dispCount;     // passes since the last timing line
u32 g_dispStamp;     // time of the last timing line

// Signed difference of two 32-bit microsecond stamps; correct across the clock's wrap.
i32 usec_after(u32 a, u32 b) { return static_cast<i32>(a - b); }

// The voice-mail engine's hooks of the DSP receive thread.
constexpr DspVoiceHooks kVoiceHooks{mm_fcdRxHandle, mm_fcdHandleAck, mm_fcdMemFull};

}  // namespace

void nolb_sleep_10msec(void) {
  const u32 T = time_base_usec;
  if (time_base_disp) {
    if (++g_dispCount > 99) {
      g_dispCount = 0;
      u32 now = get_time_usec();
      u32 d = now - g_dispStamp;
      printf("\r\n --- 1sec = %d.%03d msec \r\n", static_cast<int>(d / 1000000),
             static_cast<int>(d % 1000000 / 1000));
      g_dispStamp = now;
    }
  }

  const u32 t = vm_timer_ticks;
  const u32 sub = t % 10;
  this_ch_sub = sub;
  this_ch = (t % 80) / 10;

  const u32 now = get_time_usec();
  if (!g_paceStarted) {
    g_paceStarted = true;
    g_passDue = now;
  }
  u32 next = g_passDue + T;
  // A new slot does not inherit the lateness of the last one.
  if (sub == 0 && usec_after(now, next) > 0) next = now;
  // The clock was set back (the system time from the main control module): a pass never
  // waits longer than one pass, or the loop would stand still for the whole step.
  if (usec_after(next, now) > static_cast<i32>(T)) next = now + T;
  g_passDue = next;
  i32 left = usec_after(next, now);
  // Behind (or exactly on time): a short sleep only, so the loop catches up.
  host_sleep_usec(left > 0 ? static_cast<u32>(left) : 100u);
}

int set_priority(void) { return host_setpriority(20); }

void exit_mainapp(void) {
  mt_printf("\r\nexit main app...\r\n");
  g_main = 1;
  watchdog_disable();
}

void main_loop_pass(void) {
  if (g_led_function) WriteLED(LED_STATUS, 0);
  vm_timer_ticks += 1;
  message_service();
  mnt_main_service();  // a console test, between two link commands
  check_ProcessIndUG();
  test_endless_play();
  check_fcdTxRx_reset();
  if (this_ch_sub == 0) {
    const u32 ch = this_ch;
    ch_based_record_start(ch);
    ch_based_play_start(ch);
    process_NAND_read(ch);
  }
  fflush(stdout);
  if (g_led_function) WriteLED(LED_STATUS, 1);
  nolb_sleep_10msec();
}

int nolb_main(void) {
  nolb_register_hooks();
  printf("\n\nnolb start    :: %s, %s\n\n", __DATE__, __TIME__);
  fflush(stdout);
  setthreadname("main");
  set_priority();

  memset(g_ascSPUCode, 0, sizeof g_ascSPUCode);
  memset(g_ascDSPCode, 0, sizeof g_ascDSPCode);
  memset(g_ascT38Code, 0, sizeof g_ascT38Code);
  vm_timer_ticks = 0;

  _InitGpio();
  mt_printf_or_stdout("\r\n\r\n*************************************************************\r\n");
  watchdog_disable();
  sysupstring[0] = '\0';
  _InitDev();

  if (_InitVal() == -1) {
    if (g_bdhcp_mode) {
      ConfigSetParam("IF0DHCP", "FIXED");
      mt_printf_or_stdout("Dhcp mode changed : Fixed Mode\n");
      ConfigCommit();
      msleep(300);
    }
    g_watchdog = 0;
  }

  puts("start tdm_Init_Highway_Control_Register");
  tdm_Init_Highway_Control_Register();
  UartInit();
  dsp_set_voice_hooks(&kVoiceHooks);  // the DSP's receive thread reaches the engine through them
  Dapi_Init_Dev();
  resizefaultlog(20);
  vsf_set_ppt_version_reader(get_ppt_version_web);
  // What a power loss left of an install goes, and a cut prompt slot swap is settled,
  // before the slots are looked at and before any download can run.
  upgrade_remove_unfinished();
  check_pptdir();
  check_pptdir_2nd();
  copy_ppt314_to_ppt250();
  watchdog_pulse(1);

  init_vexilprot();
  get_vm_enc_key();
  // Before anything plays or sends a message: a message keeps only the preamble its memo
  // names, and a preamble that a cut pass left in its old mode takes its message's.
  vsf_settle_preamble_copies();
  vm_crypt_settle_preambles();
  g_usWebServerPortNo = ReadWebServerPortNo();
  _UpgradeInit();  // the web server's uploads reach the upgrade code
  HttpWebserverStart();
  RecordThreadStart();
  SpBackupFtpClientStart();
  if (create_thread_for_vmsg_q(0) == -1) puts("create smtp thread: failed!\r");
  if (create_thread_for_vvm_data(0) == -1) puts("create vvm data thread: failed!\r");
  watchdog_pulse(1);

  check_NAND_exist();
  mt_printf(nand22_exist ? "--- NAND22 exist\r\n" : "--- NAND22 does not exist (NAND21 is MLC NAND)\r\n");
  mt_printf(nand31_exist ? "--- NAND31 exist\r\n" : "--- NAND31 does not exist\r\n");
  fflush(stdout);

  g_main = 0;
  mnt_set_main_loop(1);
  do {
    main_loop_pass();
  } while (g_main == 0);
  mnt_set_main_loop(0);

  delthreadname(0);
  return 0;
}
