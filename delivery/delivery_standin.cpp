// Stand-in for message delivery until it is built: no threads are started.
#include "delivery/delivery.h"

int SpBackupFtpClientStart(void) { return 0; }
int create_thread_for_vmsg_q(int) { return 0; }
int create_thread_for_vvm_data(int) { return 0; }
void create_tls_dev_node(void) {}
void ShowUmsChanStatus(void) {}
int sorn_usb_backup(void) { return 1; }
