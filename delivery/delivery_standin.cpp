// Stand-ins for the parts of message delivery not built yet: the backup FTP client. No
// thread is started and its sessions stay idle.
#include "delivery/delivery.h"

SpBackupFtpCliSock gsFTPCliSock[SP_FTP_SESSIONS];
std::atomic<u8> g_bSpBackupFtpClientRunning{0};

int SpBackupFtpClientStart(void) { return 0; }

void Initialize_SpBackup_FtpCli(void) {
  for (SpBackupFtpCliSock& s : gsFTPCliSock) {
    s.state = 0;
    s.sock = -1;
    s.count = 0;
  }
}
