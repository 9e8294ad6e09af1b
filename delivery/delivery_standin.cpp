// Stand-ins for the parts of message delivery not built yet: the backup FTP client and the
// TLS transport of the mail sender. No thread is started, the backup client's sessions stay
// idle, and every TLS call fails, so a mail that asks for TLS is not sent (never in plain
// text).
#include "delivery/delivery.h"
#include "delivery/email.h"

SpBackupFtpCliSock gsFTPCliSock[SP_FTP_SESSIONS];
std::atomic<u8> g_bSpBackupFtpClientRunning{0};

int SpBackupFtpClientStart(void) { return 0; }
void create_tls_dev_node(void) {}

void Initialize_SpBackup_FtpCli(void) {
  for (SpBackupFtpCliSock& s : gsFTPCliSock) {
    s.state = 0;
    s.sock = -1;
    s.count = 0;
  }
}

// ---- TLS transport -----------------------------------------------------------------------

int InitOpenSSL(int i) {
  smtp_trace(i, "InitOpenSSL => m_ctx is NULL!\r\n");
  return -1;
}
int OpenSSLConnect(int i) {
  smtp_trace(i, "ssl connect - m_ctx(null)!!\r\n");
  return -1;
}
int smtp_StartTls(int i) {
  smtp_trace(i, "smtp_StartTls!\r\n");
  return -1;
}
void CleanupOpenSSL(int) {}
int smtp_SendData_SSL(int, int, int) { return -1; }
int smtp_ReceiveData_SSL(int, int) { return -1; }
int GetSecurityType(int i) { return vm_q.msg[i].tls.m_type; }
