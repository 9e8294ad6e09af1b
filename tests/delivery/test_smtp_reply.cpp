// The SMTP reply reader and the keyword test. Replies come through a sequenced-packet
// socket pair, so each piece the table gives is exactly one read of the reader's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "delivery/email.h"
#include "tests/support/test_root.h"

namespace {

constexpr int kSlot = 3;

struct Case {
  const char* name;
  std::vector<std::string> reads;
  bool close_after;  // the server closes after the pieces
  int expect;        // the code asked for
  int result;
};

// Plays one reply to the reader and returns its result. All pieces are in the socket before the
// reader starts, so no second thread is needed. The -99 for a failed socket pair matches neither
// result the tables expect, 0 or -1.
int run(const Case& c) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -99;
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  for (const std::string& r : c.reads) send(sv[1], r.data(), r.size(), 0);
  // Pieces already sent can still be read after the close, so the reader gets them first and then
  // the end of the stream. In the other cases this end stays open until the reader is done, so a
  // result there cannot come from a close.
  if (c.close_after) close(sv[1]);
  vm_q.msg[kSlot].hSocket = sv[0];
  // With no TLS session in the slot the reader takes its bytes from the plain socket.
  vm_q.msg[kSlot].tls.m_ssl = nullptr;
  const int r = smtp_Response(kSlot, 5, c.expect);
  close(sv[0]);
  if (!c.close_after) close(sv[1]);
  return r;
}

std::vector<std::string> bytes_of(const std::string& s) {
  std::vector<std::string> v;
  for (char ch : s) v.emplace_back(1, ch);
  return v;
}

TEST(SmtpReply, ReadsAWholeReplyAcrossReads) {
  test_root();
  const std::string ehlo = "250-mail.example\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n";
  const Case cases[] = {
      {"two-line greeting in one read", {"220-hello\r\n220 ready\r\n"}, false, 220, 0},
      {"greeting split after its first line", {"220-hello\r\n", "220 ready\r\n"}, false, 220, 0},
      {"a line cut mid-way", {"22", "0 rea", "dy\r", "\n"}, false, 220, 0},
      {"three digits alone", {"250\r\n"}, false, 250, 0},
      {"three digits, then their CR LF in the next read", {"250", "\r\n"}, false, 250, 0},
      {"EHLO answer a line at a time", {"250-x\r\n", "250-AUTH PLAIN\r\n", "250 8BITMIME\r\n"}, false, 250, 0},
      {"wrong code", {"554 no\r\n"}, false, 220, -1},
      {"code without CR LF, then the close", {"250"}, true, 250, -1},
      {"continuation, then the close", {"220-hello\r\n"}, true, 220, -1},
      {"no digits", {"2x0 hi\r\n"}, false, 220, -1},
      {"neither blank nor dash after the code", {"220+hi\r\n"}, false, 220, -1},
      {"a NUL in the reply", {std::string("220 h\0i\r\n", 8)}, false, 220, -1},
      {"too short a line", {"22\r\n"}, false, 220, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c), c.result) << c.name;

  // The 50 bytes of the answer arrive in 50 reads, so each CR LF and each three-digit code is
  // split.
  const Case every_byte{"EHLO answer cut at every byte", bytes_of(ehlo), false, 250, 0};
  EXPECT_EQ(run(every_byte), 0);
  EXPECT_EQ(std::string(rcvBuffer), ehlo);  // every line, for the keyword test
  EXPECT_EQ(IsKeywordSupported(rcvBuffer, "AUTH"), 1);
  EXPECT_EQ(IsKeywordSupported(rcvBuffer, "PLAIN"), 1);
}

TEST(SmtpReply, ReplyLongerThanTheBufferFails) {
  test_root();
  std::vector<std::string> reads;
  // The 120 continuation lines of 106 bytes make 12720 bytes. The good final line after them would
  // give 0 if the reader threw away what does not fit and read on, so -1 shows that it stops.
  for (int k = 0; k < 120; ++k) reads.push_back("250-" + std::string(100, 'x') + "\r\n");
  reads.push_back("250 end\r\n");
  EXPECT_EQ(run({"over-long", reads, false, 250, -1}), -1);
  // The length stays below the buffer size even after the overflow, which leaves room for a
  // closing NUL.
  EXPECT_LT(rcvLength, RCV_BUFFER_SIZE);
}

// A keyword counts only with a separator on both sides: a blank, dash or equals sign before it,
// and a blank, equals sign or CR LF after it. Case does not matter.
TEST(SmtpReply, KeywordStandsAsAWord) {
  struct {
    const char* text;
    const char* keyword;
    int found;
  } cases[] = {
      {"250-AUTH LOGIN PLAIN\r\n", "AUTH", 1},
      {"250-AUTH LOGIN PLAIN\r\n", "LOGIN", 1},
      {"250-AUTH LOGIN PLAIN\r\n", "PLAIN", 1},
      {"250 AUTH=LOGIN\r\n", "AUTH", 1},
      {"250 AUTH=LOGIN\r\n", "LOGIN", 1},
      {"250-STARTTLS\r\n", "STARTTLS", 1},
      {"250-auth login\r\n", "AUTH", 1},
      {"AUTH LOGIN\r\n", "AUTH", 0},   // at the very start
      {"250 LOGIN", "LOGIN", 0},       // nothing after it
      {"250-AUTHX\r\n", "AUTH", 0},
      {"250-XAUTH\r\n", "AUTH", 0},
      {"250-AUTH\n", "AUTH", 0},       // LF alone ends no line
      {"250-PLAINLOGIN\r\n", "LOGIN", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKeywordSupported(c.text, c.keyword), c.found) << c.text << " " << c.keyword;
  // Only the first n characters are compared: with 2, "ab" equals "AB"; with 3, c comes before D
  // and the result is negative.
  EXPECT_EQ(talix_strnicmp("abc", "ABD", 2), 0);
  EXPECT_LT(talix_strnicmp("abc", "ABD", 3), 0);
}

}  // namespace
