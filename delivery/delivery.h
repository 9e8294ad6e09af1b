// Message delivery as start-up sees it: its threads and the TLS device node.
#pragma once

int SpBackupFtpClientStart(void);
int create_thread_for_vmsg_q(int arg);
int create_thread_for_vvm_data(int arg);
void create_tls_dev_node(void);
