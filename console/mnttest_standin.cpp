// Stand-in for the maintenance test and settings commands until they are built: each
// command is accepted and does nothing.
#include "console/mnttest.h"

int uart_NSSetting(ParArgs*) { return 0; }
int uart_LogHandle(ParArgs*) { return 0; }
int uart_FaultTest(ParArgs*) { return 0; }
int mnt_ResetFunc(ParArgs*) { return 0; }
int mnt_lockuptest(ParArgs*) { return 0; }
int mnt_pause_test(ParArgs*) { return 0; }
int mnt_fwd_test(ParArgs*) { return 0; }
int mnt_rew_test(ParArgs*) { return 0; }
int mnt_webserver_portno_test(ParArgs*) { return 0; }
int mnt_play_test(ParArgs*) { return 0; }
int mnt_play_stop_test(ParArgs*) { return 0; }
int mnt_record_test(ParArgs*) { return 0; }
int mnt_record_stop_test(ParArgs*) { return 0; }
int mnt_led_function_change_test(ParArgs*) { return 0; }
int mnt_delete_usr_msg(ParArgs*) { return 0; }
int mnt_write_file_test(ParArgs*) { return 0; }
int mnt_timebase_test(ParArgs*) { return 0; }
int set_smtp_msg(ParArgs*) { return 0; }
