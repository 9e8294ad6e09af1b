// TLS for the SMTP dialogue: a fresh TLS 1.2 client context per mail, the handshake on the
// connected non-blocking socket (at once for "SSL", after STARTTLS for "TLS"), and the
// send and receive loops that smtp.cpp switches to once tls.m_ssl is set. Also the
// random-source node that the library needs, made at start-up when it is missing.
//
// The server certificate is not verified and no server name is sent: customers' mail
// servers, no certificate store on the board, nowhere to configure one. OpenSSL 3 sets
// itself up and tears itself down, so no library-wide set-up or clean-up is called here.
//
// E-mail thread only (create_tls_dev_node: the board set-up). Waits go by the board's
// clock through smtp_wait: the handshake is bounded by 30 s in all, each send or receive
// by its step's time-out; a receive collects at most 10239 bytes of reply.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "delivery/delivery.h"
#include "delivery/email.h"
#include "host/host_sys.h"

namespace {

constexpr i32 kHandshakeLimit = 3000;  // hundredths: 30 s
constexpr int kPauseMs = 100;          // after each handshake step that must wait
constexpr int kReadPiece = 1024;
constexpr u32 kStepStartTls = 15;
constexpr const char* kCiphers = "ARIA128-SHA:AES128-SHA:SEED-SHA";
constexpr const char* kRandom = "/dev/urandom";

SSL_CTX* ctx_of(int i) { return static_cast<SSL_CTX*>(vm_q.msg[i].tls.m_ctx); }
SSL* ssl_of(int i) { return static_cast<SSL*>(vm_q.msg[i].tls.m_ssl); }

}  // namespace

void create_tls_dev_node(void) {
  const int fd = host_open(kRandom, O_RDWR | O_NONBLOCK);
  if (fd >= 0) {
    host_close(fd);
    return;
  }
  printf("\r\n> create_tls_dev_node: %s... \r\n", kRandom);
  host_mknod(kRandom, S_IFCHR | 0770, makedev(1, 9));
}

int GetSecurityType(int i) { return vm_q.msg[i].tls.m_type; }

int InitOpenSSL(int i) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    smtp_trace(i, "InitOpenSSL => m_ctx is NULL!\r\n");
    return -1;
  }
  vm_q.msg[i].tls.m_ctx = ctx;
  // TLS 1.2 alone: the old client method's one version.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // The interoperability work-arounds by name: the old raw option bits mean other things
  // in this library.
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_CRYPTOPRO_TLSEXT_BUG);
  // Names the library lacks are skipped; what remains is offered.
  SSL_CTX_set_cipher_list(ctx, kCiphers);
  smtp_trace(i, "InitOpenSSL!\r\n");
  return 0;
}

int OpenSSLConnect(int i) {
  vmsg_entry& m = vm_q.msg[i];
  SSL_CTX* ctx = ctx_of(i);
  if (ctx == nullptr) {
    smtp_trace(i, "ssl connect - m_ctx(null)!!\r\n");
    return -1;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    smtp_trace(i, "ssl connect - m_ssl(null)!!\r\n");
    return -1;
  }
  m.tls.m_ssl = ssl;
  const int set = SSL_set_fd(ssl, m.hSocket);
  smtp_trace(i, "ssl set_fd(%d), set_mode(%d)!!\r\n", set, 0);

  i32 start;
  set_current_time(&start);
  bool want_read = false, want_write = false;
  for (;;) {
    if (check_timeout(start, kHandshakeLimit)) {
      smtp_trace(i, "SSL_connect - connection time-out!\r\n");
      return -1;
    }
    if (want_read || want_write) {
      // Each wait takes only what is left of the 30 s, so a stalled peer cannot hold the
      // handshake past its bound.
      const int w = smtp_wait(m.hSocket, want_write, start, kHandshakeLimit);
      want_read = want_write = false;
      if (w < 0) {
        smtp_trace(i, "ssl select - select failed!! %d(%d)\r\n", w, errno);
        return -1;
      }
      if (w == 0) {
        smtp_trace(i, "ssl select - timeout!!\r\n");
        return -1;
      }
    }
    ERR_clear_error();  // SSL_get_error reads the thread's error queue
    errno = 0;
    const int r = SSL_connect(ssl);
    const int e = SSL_get_error(ssl, r);
    smtp_trace(i, "ssl connect - res[%d], ecode[%d], errno[%d]!!\r\n", r, e, errno);
    switch (e) {
      case SSL_ERROR_NONE:
        smtp_trace(i, "ssl cipher[%s]\r\n", SSL_get_cipher(ssl));
        return 0;
      case SSL_ERROR_WANT_READ:
        want_read = true;
        break;
      case SSL_ERROR_WANT_WRITE:
        want_write = true;
        break;
      default:
        smtp_trace(i, "ssl connect - ssl problem!!\r\n");
        return -1;
    }
    cam_sleep(kPauseMs);
  }
}

int smtp_StartTls(int i) {
  smtp_trace(i, "smtp_StartTls!\r\n");
  if (!IsKeywordSupported(rcvBuffer, "STARTTLS")) {
    smtp_trace(i, "received buffer has no STARTTLS!!\r\n");
    return -1;
  }
  const smtp_command* row = FindCommandEntry(kStepStartTls);
  snprintf(sndBuffer, sizeof sndBuffer, "STARTTLS\r\n");
  if (int r = smtp_SendData(i, static_cast<int>(row->send_timeout)); r < 0) return r;
  if (smtp_Response(i, static_cast<int>(row->recv_timeout), static_cast<int>(row->reply)) != 0) return -1;
  // Whatever came in plain after the "220" is no reply of the protected session.
  rcvLength = 0;
  rcvBuffer[0] = '\0';
  if (OpenSSLConnect(i) != 0) {
    // The session is neither plain nor protected now: no QUIT can go on it.
    m_bConnected = 0;
    return -1;
  }
  return 0;
}

int smtp_SendData_SSL(int i, int timeout_s, int len) {
  vmsg_entry& m = vm_q.msg[i];
  SSL* ssl = ssl_of(i);
  if (len < 0) len = static_cast<int>(strnlen(sndBuffer, sizeof sndBuffer));
  if (len > SND_BUFFER_SIZE) len = SND_BUFFER_SIZE;
  i32 start;
  set_current_time(&start);
  int done = 0;
  int wait = 0;  // 0 write at once, 1 wait to write, 2 wait to read
  while (done < len) {
    if (wait != 0) {
      const int w = smtp_wait(m.hSocket, wait == 1, start, timeout_s * 100);
      if (w < 0) {
        smtp_trace(i, "smtp_SendData_SSL - select error %d(%d)!!\r\n", w, errno);
        return -1;
      }
      if (w == 0) {
        smtp_trace(i, "smtp_SendData_SSL - timeout!!\r\n");
        return -1;
      }
    }
    ERR_clear_error();
    errno = 0;
    // A retry after a wait passes the same bytes again, as the library requires.
    const int n = SSL_write(ssl, sndBuffer + done, len - done);
    if (n > 0) {
      done += n;
      wait = 0;
      continue;
    }
    const int e = SSL_get_error(ssl, n);
    switch (e) {
      case SSL_ERROR_WANT_WRITE:
        // A full socket buffer: the peer reads slowly, the connection is still there.
        smtp_trace(i, "smtp_SendData_SSL - SSL_PROBLEM!!(SSL_ERROR_WANT_WRITE)\r\n");
        wait = 1;
        break;
      case SSL_ERROR_WANT_READ:
        wait = 2;
        break;
      case SSL_ERROR_SYSCALL:
      case SSL_ERROR_ZERO_RETURN:
        // The connection has gone: the queue tries the mail again.
        smtp_trace(i, "SSL_write - error %d!\r\n", errno);
        return -2;
      default:
        smtp_trace(i, "smtp_SendData_SSL - SSL_PROBLEM[%d]!!\r\n", e);
        return -1;
    }
  }
  return 0;
}

int smtp_ReceiveData_SSL(int i, int timeout_s) {
  vmsg_entry& m = vm_q.msg[i];
  SSL* ssl = ssl_of(i);
  i32 start;
  set_current_time(&start);
  const int before = rcvLength;
  int wait = 1;  // 0 read at once, 1 wait to read, 2 wait to write
  for (;;) {
    // Bytes the library has decrypted already would never wake the socket; a record
    // that came only in part does, when its rest comes.
    if (wait != 0 && SSL_pending(ssl) == 0) {
      const int w = smtp_wait(m.hSocket, wait == 2, start, timeout_s * 100);
      if (w < 0) {
        smtp_trace(i, "smtp_ReceiveData_SSL - select error %d(%d)!\r\n", w, errno);
        return -1;
      }
      if (w == 0) {
        smtp_trace(i, "smtp_ReceiveData_SSL - timeout!!\r\n");
        return -1;
      }
    }
    char piece[kReadPiece];
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(ssl, piece, sizeof piece);
    if (n < 0) smtp_trace(i, "smtp_ReceiveData_SSL - error %d!\r\n", errno);
    const int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_NONE) {
      // rcvBuffer keeps its terminator: a reply of 10240 bytes or more is refused.
      if (rcvLength + n >= RCV_BUFFER_SIZE) {
        smtp_trace(i, "smtp_ReceiveData_SSL - LACK_OF_MEMORY!!\r\n");
        return -1;
      }
      memcpy(rcvBuffer + rcvLength, piece, static_cast<size_t>(n));
      rcvLength += n;
      rcvBuffer[rcvLength] = '\0';
      if (SSL_pending(ssl) > 0) {
        wait = 0;
        continue;
      }
      break;
    }
    if (e == SSL_ERROR_ZERO_RETURN) break;  // the peer closed TLS
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      wait = e == SSL_ERROR_WANT_READ ? 1 : 2;
      continue;
    }
    smtp_trace(i, "smtp_ReceiveData_SSL - SSL_PROBLEM!![%d]\r\n", e);
    return -1;
  }
  rcvBuffer[rcvLength] = '\0';
  if (rcvLength == before) {
    smtp_trace(i, "smtp_ReceiveData_SSL - ZERO length!!\r\n");
    return -1;
  }
  return 0;
}

void CleanupOpenSSL(int i) {
  vmsg_tls& t = vm_q.msg[i].tls;
  smtp_trace(i, "CleanupOpenSSL!\r\n");
  if (SSL* ssl = static_cast<SSL*>(t.m_ssl)) {
    // One close-notify, not waiting for the peer's; the socket is still open here.
    if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
    SSL_free(ssl);
    t.m_ssl = nullptr;
  }
  if (SSL_CTX* ctx = static_cast<SSL_CTX*>(t.m_ctx)) {
    SSL_CTX_free(ctx);
    t.m_ctx = nullptr;
  }
  ERR_clear_error();  // nothing of this mail is left for the next one
}
