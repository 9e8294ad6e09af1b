// Stand-ins for the parts of message delivery not built yet: the backup FTP client, the
// visual-voice-mail server and the USB backup. No threads are started, the backup client's
// sessions stay idle, and the command handlers only note their call in the stand-ins' log.
#include "delivery/delivery.h"

#include "platform/standin.h"

SpBackupFtpCliSock gsFTPCliSock[SP_FTP_SESSIONS];
std::atomic<u8> g_bSpBackupFtpClientRunning{0};

int SpBackupFtpClientStart(void) { return 0; }
int create_thread_for_vvm_data(int) { return 0; }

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
