// Mails over TLS against aiosmtpd with STARTTLS or TLS from the first byte, and against
// the tests' own TLS peer for what no real server does: replies cut into records, plain
// text after the go-ahead, a close-notify with no data, a stalled or garbled handshake, a
// reply past the buffer, a slow reader. Also the client context, the random-source node
// and the console's test mails.
#include "tests/delivery/mail_fixture.h"

#include <algorithm>
#include <mutex>
#include <openssl/ssl.h>
#include <thread>

#include "host/host_sys.h"
#include "tests/support/stored.h"

namespace {

using namespace mail;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Tls : public MailTest {
 protected:
  // Sends the mail at the head once and takes it off the ring: the dialogue's result.
  // Every exit leaves the slot without TLS objects.
  int send_head() {
    const u32 i = vm_q.head;
    const int r = email_send(static_cast<int>(i));
    EXPECT_EQ(vm_q.msg[i].tls.m_ctx, nullptr);
    EXPECT_EQ(vm_q.msg[i].tls.m_ssl, nullptr);
    init_processed_vmsg_q(static_cast<int>(i));
    vm_q.head = vm_q_next(i);
    return r;
  }
  static Bytes login(const std::string& user, const std::string& password) {
    return cat({ie(0x12, text_bytes(user)), ie(0x13, text_bytes(password))});
  }
};

// Reads print channel 0 all along, so a long trace is not cut when the channel fills.
class ConsoleTap {
 public:
  ConsoleTap() : th_([this] {
      while (!stop_) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  ~ConsoleTap() {
    stop_ = true;
    th_.join();
  }
  std::string text() {
    take();
    std::lock_guard<std::mutex> lock(m_);
    return text_;
  }

 private:
  void take() {
    const std::string s = console_output();
    std::lock_guard<std::mutex> lock(m_);
    text_ += s;
  }
  std::mutex m_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

TEST_F(Tls, DeliveredWholeOverTls12) {
  struct Case {
    const char* name;
    const char* how;
    std::vector<std::string> auth;
    u8 type;
    const char* auth_log;
  } cases[] = {
      // AUTH is offered only after STARTTLS, and aiosmtpd writes each line of its EHLO
      // answer as a record of its own: the login proves that answer was read whole.
      {"STARTTLS, LOGIN from the second EHLO answer", "starttls", {"--auth", "ann:pw"}, 2, "LOGIN b'ann' b'pw' ok\n"},
      {"TLS from the first byte, PLAIN only", "implicit", {"--auth", "ann:pw", "--exclude-login"}, 1,
       "PLAIN b'ann' b'pw' ok\n"},
  };
  u16 no = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.auth;
    for (const std::string& a : tls(c.how)) args.push_back(a);
    start_smtp(args);
    const std::string usr = voice(30000, 5);
    put_message(no, header() + usr);
    queue_mail(no, cat({ie(0x1D, {c.type}), login("ann", "pw")}));
    EXPECT_EQ(send_head(), 0);
    ASSERT_TRUE(smtp_.has("mail-1.eml")) << smtp_.file("peer.log");
    EXPECT_EQ(smtp_.file("auth.log"), c.auth_log);
    const std::string env = smtp_.file("mail-1.txt");
    EXPECT_NE(env.find("tls TLSv1.2 AES128-SHA\n"), std::string::npos) << env;
    EXPECT_NE(env.find("login b'ann'"), std::string::npos) << env;
    const Parsed p = parse_mail(smtp_.dir() + "/mail-1.eml");
    EXPECT_EQ(p.v.at("strict"), "ok");
    EXPECT_TRUE(p.attachment == wav_of(usr));
    smtp_.stop();
    ++no;
  }
}

TEST_F(Tls, FailuresEndTheMailBeforeMailFrom) {
  tr1_Flag = 1;
  struct Case {
    const char* name;
    const char* peer;  // "aiosmtpd", "fault" or "tls"
    const char* mode;
    u8 type;
    const char* trace;
  } cases[] = {
      {"no STARTTLS offered", "fault", "plain", 2, "received buffer has no STARTTLS!!"},
      {"STARTTLS answered 454", "tls", "refuse", 2, "smtp_Response - 454"},
      {"TLS from the first byte to a plain server", "aiosmtpd", "", 1, "ssl connect - ssl problem!!"},
      {"garbage instead of a handshake", "tls", "garbage", 1, "ssl connect - ssl problem!!"},
      {"close-notify with no data", "tls", "close-notify", 1, "smtp_ReceiveData_SSL - ZERO length!!"},
      {"a reply past the buffer", "tls", "long", 1, "smtp_ReceiveData_SSL - LACK_OF_MEMORY!!"},
  };
  u16 no = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string peer = c.peer;
    u32 server = kTlsFault;
    if (peer == "aiosmtpd") {
      start_smtp();
      server = kServer;
    } else if (peer == "fault") {
      start_fault(c.mode);
      server = kFault;
    } else {
      start_tls_fault(c.mode);
    }
    put_message(no, header() + voice(500, 6));
    console_output();
    queue_mail(no, ie(0x1D, {c.type}), server);
    EXPECT_EQ(send_head(), -1);
    const std::string out = console_output();
    EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    EXPECT_LT(rcvLength, RCV_BUFFER_SIZE);
    // What the server saw: aiosmtpd keeps an envelope only after MAIL FROM.
    const std::string seen = peer == "aiosmtpd" ? smtp_.file("mail-1.txt")
                             : peer == "fault"  ? fault_.file("log")
                                                : tls_fault_.file("log");
    EXPECT_EQ(seen.find("MAIL"), std::string::npos) << seen;
    smtp_.stop();
    fault_.stop();
    tls_fault_.stop();
    ++no;
  }
}

TEST_F(Tls, StalledHandshakeEndsWithinThirtySeconds) {
  struct Case {
    const char* name;
    const char* mode;
    u8 type;
  } cases[] = {
      {"TLS from the first byte", "stall", 1},
      // No QUIT follows on the half-made session: it would wait out its own 900 s.
      {"after the go-ahead to STARTTLS", "starttls-stall", 2},
  };
  // At 20 times, a busy machine's half second late is 10 board seconds: at 10 times the
  // bound still tells the 30 s apart from a second wait or none.
  ScaledClock::install(10);
  put_message(60, header() + voice(100, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_tls_fault(c.mode);
    queue_mail(60, ie(0x1D, {c.type}), kTlsFault);
    timeval t0{}, t1{};
    host_gettimeofday(&t0);
    EXPECT_EQ(send_head(), -1);
    host_gettimeofday(&t1);
    const double board_s = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_usec - t0.tv_usec) / 1e6;
    EXPECT_GE(board_s, 30.0);
    EXPECT_LT(board_s, 45.0);
    tls_fault_.stop();
  }
}

TEST_F(Tls, OwnPeerDialoguesAreReadWhole) {
  struct Case {
    const char* name;
    const char* mode;
    u8 type;
  } cases[] = {
      // The final line of the greeting comes in the third record.
      {"a 3000-byte greeting in three records", "split", 1},
      // Taken for the EHLO answer, the plain line would shift every later reply by one.
      {"plain text right after the go-ahead", "plain-after-220", 2},
  };
  u16 no = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_tls_fault(c.mode);
    const std::string usr = voice(2000, 7);
    put_message(no, header() + usr);
    queue_mail(no, ie(0x1D, {c.type}), kTlsFault);
    EXPECT_EQ(send_head(), 0);
    const std::string log = tls_fault_.file("log");
    EXPECT_NE(log.find("tls TLSv1.2 AES128-SHA"), std::string::npos) << log;
    ASSERT_TRUE(tls_fault_.has("mail-1.eml")) << log;
    EXPECT_TRUE(parse_mail(tls_fault_.dir() + "/mail-1.eml").attachment == wav_of(usr));
    tls_fault_.stop();
    ++no;
  }
}

TEST_F(Tls, SlowReaderTakesAMegabyteWhole) {
  tr1_Flag = 1;
  ConsoleTap tap;
  start_tls_fault("slow");
  const std::string usr = voice(1 << 20, 8);
  put_message(80, header() + usr);
  queue_mail(80, cat({ie(0x1D, {1}), ie(0x1A, {1})}), kTlsFault);
  process_email_send();
  EXPECT_EQ(queued(), 0u);
  ASSERT_TRUE(tls_fault_.has("mail-1.eml")) << tls_fault_.file("log");
  EXPECT_TRUE(parse_mail(tls_fault_.dir() + "/mail-1.eml").attachment == wav_of(usr));
  const std::string out = tap.text();
  // The socket was full at least once, and that was no broken connection.
  EXPECT_NE(out.find("SSL_PROBLEM!!(SSL_ERROR_WANT_WRITE)"), std::string::npos);
  EXPECT_EQ(out.find("SSL_write - error"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::usr(21, 80)))) << out;  // delivered, so deleted
}

TEST_F(Tls, ManyMailsInARow) {
  // Under the address sanitizer a TLS object left behind by any mail is a leak at exit.
  start_smtp(tls("starttls"));
  put_message(90, header() + voice(300, 9));
  for (int k = 0; k < 12; ++k) queue_mail(90, ie(0x1D, {2}));
  drain(20);
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(smtp_.has("mail-12.eml"));
}

TEST(TlsContext, Tls12OnlyWithTheOldSuiteList) {
  test_root();
  ASSERT_EQ(InitOpenSSL(0), 0);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(vm_q.msg[0].tls.m_ctx);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_2_VERSION);
  const uint64_t want = SSL_OP_ALL | SSL_OP_CRYPTOPRO_TLSEXT_BUG;
  EXPECT_EQ(SSL_CTX_get_options(ctx) & want, want);
  EXPECT_EQ(SSL_CTX_get_options(ctx) & SSL_OP_ENABLE_KTLS, 0u);
  std::string names;
  STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx);
  for (int k = 0; k < sk_SSL_CIPHER_num(list); ++k) {
    const char* n = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, k));
    // TLS 1.3 suites are set apart and never negotiated at TLS 1.2.
    if (std::string(SSL_CIPHER_get_version(sk_SSL_CIPHER_value(list, k))) != "TLSv1.3") names += std::string(n) + " ";
  }
  EXPECT_EQ(names, "AES128-SHA ");
  CleanupOpenSSL(0);
  EXPECT_EQ(vm_q.msg[0].tls.m_ctx, nullptr);
  EXPECT_EQ(vm_q.msg[0].tls.m_ssl, nullptr);
}

TEST(TlsDevNode, RandomSourceMadeOnlyWhenMissing) {
  test_root();
  const std::string log = "/host/commands.log";
  testing::internal::CaptureStdout();
  create_tls_dev_node();  // the seeded stand-in opens
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test_read(log.c_str()).find("mknod /dev/urandom"), std::string::npos);

  std::filesystem::remove(test_path("/dev/urandom"));  // the stand-in switched off
  testing::internal::CaptureStdout();
  create_tls_dev_node();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\n> create_tls_dev_node: /dev/urandom... \r\n");
  EXPECT_NE(test_read(log.c_str()).find("mknod /dev/urandom c 1 9\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(test_path("/dev/urandom")));
}

// ---- the console's test mails -----------------------------------------------------------

TEST_F(Tls, TestMailsNeedAnEmailCommandFirst) {
  console_output();
  EXPECT_EQ(vsf_smtp_test(5, 2, 1, 3, "pw"), -1);
  EXPECT_EQ(queued(), 0u);
  const std::string out = console_output();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(Tls, TestMailsGoWhereTheLastCommandSent) {
  std::vector<std::string> args = {"--auth", "ann:pw"};
  for (const std::string& a : tls("starttls")) args.push_back(a);
  start_smtp(args);
  put_message(7, header() + voice(400, 2));
  // The command's own password is wrong: the test mails log in with the console's word.
  queue_mail(7, cat({ie(0x1D, {2}), login("ann", "old"), ie(0x1A, {1})}));
  console_output();
  EXPECT_EQ(vsf_smtp_test(7, 2, 1, 2, "pw"), 2);
  EXPECT_NE(console_output().find(">TLS TEST!! security[2], msg[7], attach[1], iter[2]\r\n"), std::string::npos);
  EXPECT_EQ(queued(), 3u);
  drain();
  EXPECT_EQ(smtp_.file("auth.log"), "LOGIN b'ann' b'old' refused\nLOGIN b'ann' b'pw' ok\nLOGIN b'ann' b'pw' ok\n");
  for (const char* f : {"mail-1.txt", "mail-2.txt"}) {
    const std::string env = smtp_.file(f);
    EXPECT_NE(env.find("from 'voicemail@us.example.com'"), std::string::npos) << env;
    EXPECT_NE(env.find("to ['box@example.org']"), std::string::npos) << env;
    EXPECT_NE(env.find("tls TLSv1.2 AES128-SHA"), std::string::npos) << env;
  }
  EXPECT_FALSE(smtp_.has("mail-3.eml"));
  EXPECT_TRUE(std::filesystem::exists(test_path(stored::usr(21, 7))));  // test mails never delete
}

}  // namespace
