// Mails through the queue's thread pass against real servers on loopback: the attachment
// as Python's email package decodes it, the login to aiosmtpd, and the faults of the
// tests' own peer (a close inside DATA, QUIT answered 250, silence, no server).
#include "tests/delivery/mail_fixture.h"

#include <sys/stat.h>

#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "platform/vmfile.h"
#include "tests/support/stored.h"
#include "voicemail/vsf.h"

namespace {

using namespace mail;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Attach : public MailTest {};

// One server takes the mails of all cases and numbers its files in order of arrival, so each case
// is drained before the next one is queued.
TEST_F(Attach, StreamIsHeaderPreambleAndMessageWhateverTheBlocks) {
  start_smtp();
  struct Case {
    const char* name;
    size_t pre;   // bytes of the preamble file; 0 none
    size_t usr;   // voice bytes of the message
    bool pre_missing;  // the header names a preamble that is not there
  } cases[] = {
      {"no preamble", 0, 1000, false},
      {"5000-byte preamble", 5000, 3000, false},
      {"20000 + 10000", 20000, 10000, false},
      {"16000-byte message", 0, 16000, false},
      {"one full block", 0, ATTACH_BLOCK - WAV_HEADER_SIZE, false},
      {"preamble missing", 4000, 2000, true},
  };
  // Before the drain n gives the message number, after the increment the server's file number: the
  // first case is message 10 and arrives as mail-1.eml, the sixth is message 15 and arrives as
  // mail-6.eml.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u16 no = static_cast<u16>(10 + n);
    const std::string pre = voice(c.pre, 1), usr = voice(c.usr, 2);
    // The preamble lies on partition 22 while the message is on 21, so its path has to be taken
    // from the memo in the message header; a path built from the message's own partition would
    // find nothing.
    const std::string memo = c.pre ? stored::pre(22, no) : stored::Path("empty");
    put_message(no, header(memo) + usr);
    if (c.pre && !c.pre_missing) test_write(memo.c_str(), pre);
    queue_mail(no, {});
    drain();
    ++n;
    const std::string eml = smtp_.dir() + "/mail-" + std::to_string(n) + ".eml";
    ASSERT_TRUE(smtp_.has("mail-" + std::to_string(n) + ".eml")) << smtp_.file("peer.log");
    const Parsed p = parse_mail(eml);
    EXPECT_EQ(p.v.at("boundary"), "'=Talix_NOLB_WOX'");
    EXPECT_EQ(p.v.at("part1 type"), "audio/x-wav");
    EXPECT_EQ(p.v.at("strict"), "ok");
    // Base64 turns 57 bytes into a line of 76 characters. Bytes left over at the end of a block
    // have to be carried into the next one; encoding each block on its own would put a short line
    // in the middle and a second length in this list.
    EXPECT_EQ(p.v.at("lines"), "[76]");  // every line but the last is whole
    // A preamble that cannot be found does not stop the mail. The last case names one of 4000
    // bytes but never writes it, and expects a WAV of the 2000 voice bytes alone.
    const std::string want = wav_of((c.pre_missing ? "" : pre) + usr);
    EXPECT_EQ(p.attachment.size(), want.size());
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print thousands of raw
    // bytes; the size check before it gives the useful numbers.
    EXPECT_TRUE(p.attachment == want);
    // These mails carry no 0x1A element, so the message has to outlive its delivery.
    EXPECT_TRUE(std::filesystem::exists(test_path(stored::usr(21, no))));
  }
  EXPECT_TRUE(sent(0xA9).empty());
}

TEST_F(Attach, NoAttachmentEndsAfterTheTextPart) {
  start_smtp();
  put_message(3, header() + voice(500, 3));
  // Element 0x1A asks for deletion after sending, but 0x14 with 0 leaves the voice out of the
  // mail. Deleting here would destroy a message that nobody received, so the first must give way
  // to the second.
  queue_mail(3, cat({ie(0x14, {0}), ie(0x1A, {1})}));
  drain();
  ASSERT_TRUE(smtp_.has("mail-1.eml"));
  const Parsed p = parse_mail(smtp_.dir() + "/mail-1.eml");
  EXPECT_EQ(p.v.at("parts"), "1");
  EXPECT_EQ(p.v.at("part0 type"), "text/plain");
  EXPECT_TRUE(std::filesystem::exists(test_path(stored::usr(21, 3))));  // attach 0: never deleted
  EXPECT_TRUE(sent(0xA9).empty());
}

TEST_F(Attach, DeletedAfterSendWithItsEvent) {
  start_smtp();
  // The preamble's number 4660 is 0x1234 in decimal, the same number as the message. Both files
  // must go after delivery, since the memo names a preamble on a user partition.
  put_message(0x1234, header(stored::pre(21, 4660)) + voice(800, 4));
  test_write(stored::pre(21, 4660), voice(300, 5));
  queue_mail(0x1234, cat({ie(0x1A, {1}), ie(0x01, {0x01, 0x2C, 0x00, 0x00, 0x00, 0x00})}));
  drain();
  ASSERT_TRUE(smtp_.has("mail-1.eml"));
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::usr(21, 4660))));
  EXPECT_FALSE(std::filesystem::exists(test_path(stored::pre(21, 4660))));
  const auto ev = sent(0xA9);
  ASSERT_EQ(ev.size(), 1u);
  // The message number follows the leading byte, high byte first: 0x1234 becomes 12 34. Then come
  // the first two bytes of the mail's 0x01 element, 01 2C; its four zero bytes are not repeated.
  EXPECT_EQ(ev[0].body(), (Bytes{0x01, 0x12, 0x34, 0x01, 0x2C}));
}

// A memo that names no preamble on a user partition names nothing: the message goes
// alone, and a deleting mail leaves the file the memo names.
TEST_F(Attach, AForeignMemoIsNeitherMailedNorDeleted) {
  start_smtp();
  int n = 0;
  for (const char* memo : {"/home/secret.txt", static_cast<const char*>(stored::ppt_file(1, "prompt.ver"))}) {
    SCOPED_TRACE(memo);
    test_write(memo, "not voice");
    const std::string usr = voice(700, 6);
    // Number 41 can be used again for the second memo because the first mail deletes its message
    // file.
    put_message(41, header(memo) + usr);
    queue_mail(41, cat({ie(0x1A, {1}), ie(0x01, {0x01, 0x2C, 0x00, 0x00, 0x00, 0x00})}));
    drain();
    const std::string eml = "mail-" + std::to_string(++n) + ".eml";
    ASSERT_TRUE(smtp_.has(eml));
    EXPECT_TRUE(parse_mail(smtp_.dir() + "/" + eml).attachment == wav_of(usr));
    EXPECT_FALSE(std::filesystem::exists(test_path(stored::usr(21, 41))));
    EXPECT_EQ(test_read(memo), "not voice");
  }
}

// Reads of the message file return nothing: the fourth failure gives it up.
ino_t g_failIno = 0;
std::atomic<int> g_failed{0};
// Stands in for read() while the hook is set. Only a descriptor is passed in, so the file is
// recognised by its inode. Reads that start at offset 0 or exactly at the end of the header are
// real, which lets the header and the first voice block through; a read starting further on
// returns 0 and is counted.
ssize_t failing_read(int fd, void* buf, size_t len) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_ino == g_failIno && lseek(fd, 0, SEEK_CUR) > static_cast<off_t>(stored::kHeader)) {
    ++g_failed;
    return 0;
  }
  return read(fd, buf, len);
}

TEST_F(Attach, FailingReadsSendAShortMailAndKeepTheMessage) {
  start_smtp();
  put_message(6, header() + voice(40000, 6));
  struct stat st {};
  // The inode exists only once put_message has written the file, so it is looked up after that and
  // before the hook is set.
  ASSERT_EQ(stat(test_path(stored::usr(21, 6)).c_str(), &st), 0);
  g_failIno = st.st_ino;
  // The first block is read whole; every read after it fails.
  static const host_io_ops ops{failing_read, nullptr, nullptr};
  host_set_io(&ops);
  queue_mail(6, ie(0x1A, {1}));
  drain();
  // The hook comes off before the next ASSERT, which would leave the test at once and let later
  // tests read through it.
  host_set_io(nullptr);
  EXPECT_EQ(g_failed, 4);
  ASSERT_TRUE(smtp_.has("mail-1.eml"));
  const Parsed p = parse_mail(smtp_.dir() + "/mail-1.eml");
  // The WAV header and the first voice bytes together fill one block, so a mail cut after the
  // first read carries exactly ATTACH_BLOCK bytes. The message stays although 0x1A asked for its
  // deletion, because the rest of it was never sent.
  EXPECT_EQ(p.attachment.size(), static_cast<size_t>(ATTACH_BLOCK));
  EXPECT_TRUE(std::filesystem::exists(test_path(stored::usr(21, 6))));
  EXPECT_TRUE(sent(0xA9).empty());
}

// An enciphered message and preamble go out plain: through plain copies when there is
// room for them, deciphered while streaming when there is none. No copy stays behind.
TEST_F(Attach, EncipheredMessageIsMailedPlainWithOrWithoutCopies) {
  start_smtp();
  if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
  get_vm_enc_key();
  const std::string pre = voice(5000, 1), usr = voice(20000, 2);
  vm_message_header h = stored::blank_header(stored::pre(21, 60));
  h.rec_day = 9;  // the date and time give the pass its seed
  h.rec_hour = 17;
  h.rec_min = 4;
  put_message(60, stored::bytes(h) + usr);
  test_write(stored::pre(21, 60), pre);
  // The pass has to be seen to work before anything is mailed: the header's crypt flag is 1 and
  // the preamble's bytes have changed. Without these checks files left plain would pass the rest
  // of the test too.
  ASSERT_EQ(vmFileCrypt(1), 1);
  ASSERT_EQ(stored::header_in(test_read(stored::usr(21, 60))).crypt, 1);
  ASSERT_NE(test_read(stored::pre(21, 60)), pre);
  struct Case {
    const char* name;
    const char* free_kb;
  } cases[] = {{"plain copies", "500000"}, {"deciphered on the fly", "0"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string d;
    // Each user partition gets the same figure, so the result does not depend on which of them is
    // asked for room.
    for (int part : VSF_USER_IDS) d += stored::diskfree_line(stored::dir(part), std::stoll(c.free_kb), 1000000);
    test_write("/host/diskfree", d);
    // Nothing asks for deletion, so the second case mails the same enciphered files as the first.
    queue_mail(60, {});
    drain();
    ++n;
    ASSERT_TRUE(smtp_.has("mail-" + std::to_string(n) + ".eml")) << smtp_.file("peer.log");
    const Parsed p = parse_mail(smtp_.dir() + "/mail-" + std::to_string(n) + ".eml");
    EXPECT_EQ(p.attachment.size(), WAV_HEADER_SIZE + pre.size() + usr.size());
    EXPECT_TRUE(p.attachment == wav_of(pre + usr));
    EXPECT_FALSE(std::filesystem::exists(test_path(stored::file(21, "vm_usr.dec"))));
    EXPECT_FALSE(std::filesystem::exists(test_path(stored::file(21, "vm_pre.dec"))));
  }
}

TEST_F(Attach, MissingMessageSendsNoMail) {
  start_smtp();
  queue_mail(77, {});
  drain();
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(smtp_.has("mail-1.eml"));  // the server drops a DATA that never ended
}

// ---- login ----------------------------------------------------------------------------

class Login : public MailTest {};

TEST_F(Login, MechanismsAndCredentials) {
  struct Case {
    const char* name;
    std::vector<std::string> peer;
    std::string user, password;
    std::string auth_log;  // "" when no AUTH was tried
    bool delivered;
  } cases[] = {
      {"LOGIN and PLAIN offered: LOGIN", {"--auth", "ann:s3^cret"}, "ann", "s3^cret", "LOGIN b'ann' b's3^cret' ok\n", true},
      {"PLAIN only, a ^ kept", {"--auth", "ann:s3^cret", "--exclude-login"}, "ann", "s3^cret",
       "PLAIN b'ann' b's3^cret' ok\n", true},
      {"no AUTH offered", {"--auth", "ann:pw", "--no-auth-offer"}, "ann", "pw", "", true},
      {"empty account", {"--auth", "ann:pw"}, "", "pw", "", true},
      {"wrong password", {"--auth", "ann:pw"}, "ann", "nope", "LOGIN b'ann' b'nope' refused\n", false},
  };
  // A refused login leaves its message on disk, so each case takes a number of its own and the
  // check for the file cannot see an earlier one.
  u16 no = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_smtp(c.peer);
    put_message(no, header() + voice(200, 7));
    Bytes creds;
    // For the empty account element 0x12 is left out altogether, not sent with no bytes. The
    // password alone must not start a login.
    if (!c.user.empty()) creds = cat({creds, ie(0x12, text_bytes(c.user))});
    creds = cat({creds, ie(0x13, text_bytes(c.password)), ie(0x1A, {1})});
    queue_mail(no, creds);
    drain();
    EXPECT_EQ(queued(), 0u);  // a refused login is not retried
    EXPECT_EQ(smtp_.has("auth.log") ? smtp_.file("auth.log") : "", c.auth_log);
    EXPECT_EQ(smtp_.has("mail-1.eml"), c.delivered);
    // Deletion is asked for in each case, so the file is gone exactly when the mail was delivered.
    EXPECT_EQ(std::filesystem::exists(test_path(stored::usr(21, no))),
              !c.delivered);
    if (c.delivered && !c.auth_log.empty()) {
      EXPECT_NE(smtp_.file("mail-1.txt").find("login b'ann'"), std::string::npos);
    }
    // Each case runs its own server and looks for mail-1.eml, so the old one must be stopped
    // first.
    smtp_.stop();
    ++no;
  }
}

// ---- faults -------------------------------------------------------------------------------

class Faults : public MailTest {
 protected:
  // Counts the peer's "connection" lines, one for each attempt to deliver. Stepping p one past a
  // match keeps find from returning the same line again.
  int connections() const {
    const std::string log = fault_.file("log");
    int n = 0;
    for (size_t p = 0; (p = log.find("connection\n", p)) != std::string::npos; ++p) ++n;
    return n;
  }
};

TEST_F(Faults, CloseInsideDataIsTriedThreeTimes) {
  start_fault("close-in-data");
  put_message(30, header() + voice(50000, 8));
  queue_mail(30, ie(0x1A, {1}), kFault);
  // Single passes are run instead of a drain so that the queue can be looked at after each: the
  // mail is still there after passes 1 and 2 and is given up after pass 3.
  for (int pass = 1; pass <= 3; ++pass) {
    process_email_send();
    EXPECT_EQ(queued(), pass < 3 ? 1u : 0u) << pass;
  }
  EXPECT_EQ(connections(), 3);
  EXPECT_EQ(fault_.file("log").find("'QUIT'"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(test_path(stored::usr(21, 30))));
  EXPECT_TRUE(sent(0xA9).empty());
}

// The peer has taken the whole mail, as its log shows, yet a wrong answer to QUIT makes the
// sending a failure: the message is kept. The single connection shows that the mail is not sent a
// second time.
TEST_F(Faults, QuitAnsweredWith250CountsAsFailed) {
  start_fault("quit-250");
  put_message(31, header() + voice(300, 9));
  queue_mail(31, ie(0x1A, {1}), kFault);
  process_email_send();
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(connections(), 1);
  EXPECT_NE(fault_.file("log").find("<end of data>"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(test_path(stored::usr(21, 31))));
  EXPECT_TRUE(sent(0xA9).empty());
}

TEST_F(Faults, MissingMessageClosesInsideDataWithoutQuit) {
  start_fault("plain");
  queue_mail(32, {}, kFault);  // no such message: the text part goes, then nothing
  process_email_send();
  const std::string log = fault_.file("log");
  EXPECT_NE(log.find("'DATA'"), std::string::npos);
  EXPECT_EQ(log.find("'QUIT'"), std::string::npos);
  // Without the end mark the server cannot take the lone text part for a complete mail.
  EXPECT_EQ(log.find("<end of data>"), std::string::npos);
}

TEST_F(Faults, SilentServerTimesOut) {
  ScaledClock::install(2000);  // 900 s of the board's clock pass in under a second
  start_fault("silent");
  put_message(33, header() + voice(100, 1));
  queue_mail(33, {}, kFault);
  // steady_clock is not scaled, so the limit below is in real seconds: 900 board seconds at 2000
  // times take about 0.45 s.
  const auto t0 = std::chrono::steady_clock::now();
  process_email_send();
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(connections(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// No peer is started here, so the connection is refused. One pass must drop the mail without
// waiting for a timeout or keeping it for another try.
TEST_F(Faults, NoServerFailsAtOnce) {
  put_message(34, header() + voice(100, 1));
  queue_mail(34, {}, kFault);
  const auto t0 = std::chrono::steady_clock::now();
  process_email_send();
  EXPECT_EQ(queued(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(Faults, TlsThatCannotStartSendsNothingInPlain) {
  start_fault("plain");
  put_message(35, header() + voice(100, 1));
  // Element 0x1D with 2 asks for STARTTLS, which this peer does not offer. The dialogue has to end
  // before MAIL; going on would send the voice unencrypted.
  queue_mail(35, ie(0x1D, {2}), kFault);
  process_email_send();
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(fault_.file("log").find("MAIL"), std::string::npos);
}

}  // namespace
