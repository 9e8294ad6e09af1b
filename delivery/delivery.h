// Message delivery as start-up sees it: its threads and the TLS device node.
#pragma once

int SpBackupFtpClientStart(void);
int create_thread_for_vmsg_q(int arg);
int create_thread_for_vvm_data(int arg);
void create_tls_dev_node(void);
// Console: the e-mail queue state ("ums").
void ShowUmsChanStatus(void);
// Starts the USB backup of all user messages; 1.
int sorn_usb_backup(void);
