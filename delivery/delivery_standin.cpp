// Stand-in for message delivery until it is built: no threads are started, the backup
// client's sessions stay idle, and the command handlers only note their call in the
// stand-ins' log.
#include "delivery/delivery.h"

#include "platform/standin.h"

SpBackupFtpCliSock gsFTPCliSock[SP_FTP_SESSIONS];
std::atomic<u8> g_bSpBackupFtpClientRunning{0};
char g_sndemail[40];
char g_domain_name[32];
std::mutex g_mtxSender;

int SpBackupFtpClientStart(void) { return 0; }
int create_thread_for_vmsg_q(int) { return 0; }
int create_thread_for_vvm_data(int) { return 0; }
void create_tls_dev_node(void) {}
void ShowUmsChanStatus(void) {}

int sorn_usb_backup(void) {
  standin_note("sorn_usb_backup");
  return 1;
}

void Initialize_SpBackup_FtpCli(void) {
  for (SpBackupFtpCliSock& s : gsFTPCliSock) {
    s.state = 0;
    s.sock = -1;
    s.count = 0;
  }
}

int vsf_connect_data(int ch, const u8*, u16 len) {
  standin_note("vsf_connect_data %d %u", ch, len);
  return 0;
}

int vsf_disconnect_data(int ch, const u8*, u16 len) {
  standin_note("vsf_disconnect_data %d %u", ch, len);
  return 0;
}

int sorn_ums_send_msg(int ch, const u8*) {
  standin_note("sorn_ums_send_msg %d", ch);
  return 0;
}

int sorn_ums_change_sender_addr(int ch, const u8*) {
  standin_note("sorn_ums_change_sender_addr %d", ch);
  return 0;
}
