// Maintenance test and settings commands: voice-mail tests on a channel, the prompt-play
// lock-up test, message file creation, web server port, LED function, time base, the
// board's own IP settings, restart, the fault log viewer, the watchdog reset test and the
// e-mail send test. Each takes the parsed command line; 0.
#pragma once

#include "console/pararg.h"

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
