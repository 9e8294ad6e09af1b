// Maintenance test and settings commands: voice-mail tests on a channel, the prompt-play
// lock-up test, message file creation, web server port, LED function, time base, the
// board's own IP settings, restart, the fault log viewer, the watchdog reset test and the
// e-mail send test. Each takes the parsed command line; 0.
//
// The voice tests build the body that the main control module would send and hand it to
// the command's handler, so they run the real command path. Those handlers belong to the
// main thread: the console hands each test to the main loop (mnt_run_in_main), which runs
// it between two link commands; the console waits for it at most 2 s. What the commands
// use of the subsystems above the console comes through MntTestHooks, registered at
// start-up; every member is a reference, so a table that leaves one out does not compile.
#pragma once

#include <atomic>
#include <cstddef>

#include "console/pararg.h"
#include "platform/types.h"

int uart_NSSetting(ParArgs* arguments);                // ns
int uart_LogHandle(ParArgs* arguments);                // log
int uart_FaultTest(ParArgs* arguments);                // treset
int mnt_ResetFunc(ParArgs* arguments);                 // reset
int mnt_lockuptest(ParArgs* arguments);                // lock
int mnt_pause_test(ParArgs* arguments);                // pause
int mnt_fwd_test(ParArgs* arguments);                  // fwd
int mnt_rew_test(ParArgs* arguments);                  // rew
int mnt_webserver_portno_test(ParArgs* arguments);     // web
int mnt_play_test(ParArgs* arguments);                 // play
int mnt_play_stop_test(ParArgs* arguments);            // pstop
int mnt_record_test(ParArgs* arguments);               // record
int mnt_record_stop_test(ParArgs* arguments);          // rquen
int mnt_led_function_change_test(ParArgs* arguments);  // ledf
int mnt_delete_usr_msg(ParArgs* arguments);            // del
int mnt_write_file_test(ParArgs* arguments);           // wfile
int mnt_timebase_test(ParArgs* arguments);             // tb
int set_smtp_msg(ParArgs* arguments);                  // tlst

// 1 when the text is a dotted address of four decimal parts of at most 255 (not
// 255.255.255.255), else 0.
int uart_check_ipaddr(const char* text);

// ---- kept for the board's other builds; nothing calls them --------------------------------

// 1 for "del" in any case, 2 for a decimal VLAN id below 4095 (priority tag below 8), else 0.
int uart_check_vlanid(const char* text);
int uart_check_ptag(const char* text);
// Reads a text file into *buffer (size bytes, NUL included) or, when *buffer is null, into
// a new buffer of the file's size plus 1024 (the caller frees it). The bytes read, or the
// negative error number when the file cannot be opened; -EINVAL for a null pointer.
int prof_getRelayMisc(char** buffer, const char* path, size_t size);
// Writes the text to the relay driver's dump switch; the host records it. -1 for null.
int prof_setRelayDump(const char* text);
// The first word after the command word that contains needle, or null.
const char* mnt_getargline(const ParArgs* arguments, const char* needle);
int dmp_getindex(int a, int b);  // b * 2 + a
// 2, 4, 6 or 8 hex characters from the text (a non-hex character counts as 0); one for
// dmp_atoi8.
u8 dmp_atou8(const char* text);
u16 dmp_atou16(const char* text);
u32 dmp_atou24(const char* text);
u32 dmp_atou32(const char* text);
u8 dmp_atoi8(const char* text);

// ---- the main loop's share -----------------------------------------------------------------

// Set by the main thread while its loop runs; without it a test runs in the caller.
void mnt_set_main_loop(int running);
// Main loop, once a pass between link commands: runs the test the console handed over.
void mnt_main_service(void);

// What the test commands use of the subsystems above the console.
struct MntTestHooks {
  // link layer
  int (&FXS_Cmd_Ptt_Attrubute_process)(int ch, const u8* cmd, u16 len);  // 0x61
  const std::atomic<u16>& g_MaxUsrMsg;                 // highest user message number
  int (&SetLocalNetwork)(u32 address, u32 mask, u32 gateway);  // network order; 0, or -1 not written
  // voice-mail engine
  void (&ko_connect_voice)(int ch);
  void (&ko_disconnect_voice)(int ch);
  int (&play_start)(int ch, const u8* cmd);
  int (&play_stop)(int ch, const u8* cmd);
  int (&record_start)(int ch, const u8* cmd);
  int (&record_stop)(int ch, const u8* cmd);
  int (&delete_msg)(int ch, const u8* cmd);
  int (&vsf_dvu_play_pause)(int ch, const u8* cmd);
  int (&vsf_dvu_play_msg_rew)(int ch, const u8* cmd);
  int (&vsf_dvu_play_msg_fwd)(int ch, const u8* cmd);
  std::atomic<u32>& test_flag_play;                    // bit per channel: a console play
  u16 (&chan_msg_num)(int ch);                         // the channel record's message number
  void (&test_write_file)(int dir, int number, int kb);
  // prompts
  int (&process_ppt_msg)(int ch, const u8* cmd);
  // message delivery
  int (&vsf_smtp_test)(int msg_no, int security, int attach, int iter, const char* pwd);
  // web server
  void (&WriteWebServerPortNo)(u16 port);
  // main loop
  std::atomic<u16>& time_base_usec;                    // length of a pass, us
  std::atomic<u8>& time_base_disp;                     // one-second timing line
};
// Registers the hooks; called once at start-up before the console's threads start.
void mnttest_set_hooks(const MntTestHooks* hooks);
