// The mail's texts, the base64 encoder and the WAV header, from entries set up directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "delivery/email.h"
#include "delivery/wavhdr.h"
#include "link/linkapp.h"

namespace {

// Fills one slot of the mail ring by hand, formats it and compares the text to the byte, blanks at
// line ends included. entry() must come before header() or text(), as all three work on slot 7 of
// the shared vm_q and nothing is queued or sent. The wording also depends on the globals g_oSystem
// and g_nation, which the fixture resets before each of its tests. The base64 and WAV tests at the
// end need no slot.
constexpr u32 kCaller = 0x1A2B0000;  // "102*"
// Station numbers hold one digit per nibble from the top: A is the digit 0, B is the star and a 0
// nibble is skipped, so 0x1A2B0000 reads 1, 0, 2, *.
constexpr u32 kCallee = 0x34500000;  // "3450"... nibble 0 skipped: "345"

// Returns the live slot, so a test changes fields through the reference and then formats. The slot
// is wiped first: no caller, outbound, no attachment, empty caller id.
vmsg_entry& entry() {
  vmsg_entry& m = vm_q.msg[7];
  memset(&m, 0, sizeof m);
  // -1 means not open; the 0 left by memset would be a valid descriptor.
  m.hSocket = m.mfile.usr.fd = m.mfile.pre.fd = -1;
  snprintf(m.addr.system, sizeof m.addr.system, "SYS");
  snprintf(m.addr.domain, sizeof m.addr.domain, "dom.example");
  snprintf(m.addr.from, sizeof m.addr.from, "vm@dom.example");
  snprintf(m.addr.to, sizeof m.addr.to, "to@x.example");
  snprintf(m.addr.site, sizeof m.addr.site, "SITE");
  m.sta.callee = kCallee;
  // Day, month, two-digit year, weekday. The 2 prints as "Wed" although 5 November 2023 was a
  // Sunday, which shows that the name comes from this field and is not worked out from the date.
  m.date = {5, 11, 23, 2};
  m.time = {14, 7, 9, 0};
  snprintf(m.gmt.sign, sizeof m.gmt.sign, "+");
  snprintf(m.gmt.hh, sizeof m.gmt.hh, "09");
  snprintf(m.gmt.mm, sizeof m.gmt.mm, "30");
  return m;
}

std::string header() {
  char b[SND_BUFFER_SIZE];
  FormatHeader(7, b);
  return b;
}
std::string text() {
  char b[SND_BUFFER_SIZE];
  FormatSubHeader(7, b);
  return b;
}
// The text from `start` up to, not including, its CR LF, or "" when it is not found. Without a CR
// LF the rest of the text is returned.
std::string line_of(const std::string& all, const std::string& start) {
  const size_t p = all.find(start);
  if (p == std::string::npos) return "";
  return all.substr(p, all.find("\r\n", p) - p);
}

class MailText : public testing::Test {
 protected:
  void SetUp() override {
    g_oSystem = 9;
    g_nation = 0x1FFF;
  }
};

TEST_F(MailText, HeaderBlock) {
  vmsg_entry& m = entry();
  m.sta.caller = kCaller;
  m.minfo.inbound = 1;
  // The block must end in an empty line, which closes the mail's header.
  EXPECT_EQ(header(),
            "Date: Wed, 5 Nov 2023 14:07:09 +0930\r\n"
            "From:  <vm@dom.example>\r\n"
            "To: to@x.example\r\n"
            "Subject: Voice Message: From 102* To 345\r\n"
            "Content-Type: Multipart/Mixed;\r\n"
            "\tboundary=\"=Talix_NOLB_WOX\"\r\n"
            "MIME-Version: 1.0\r\n\r\n");
  // System 7 names the sender's address instead of the stations, and has no colon after "Message".
  g_oSystem = 7;
  EXPECT_EQ(line_of(header(), "Subject"), "Subject: Voice Message From vm@dom.example");
}

// With inbound 0 the two sides change places. The outside party is shown by name if there is one,
// else by number: "5551234" with "Ann" gives [Ann]. A caller of 0 or 0xFFFFFFFF means no station,
// and then a number alone stands without brackets.
TEST_F(MailText, SubjectByCallerAndDirection) {
  struct Case {
    u32 caller;
    u8 inbound;
    const char* cli;
    const char* cidname;
    const char* subject;
  } cases[] = {
      {kCaller, 1, "", "", "102* To 345"},
      {kCaller, 1, "5551234", "", "102*[5551234] To 345"},
      {kCaller, 0, "5551234", "Ann", "345 To 102*[Ann]"},
      {0, 1, "5551234", "", "5551234 To 345"},
      {0xFFFFFFFF, 1, "5551234", "Ann", "[Ann] To 345"},
      {0, 0, "", "", "345 To "},
      {0, 0, "5551234", "Ann", "345 To [Ann]"},
  };
  for (const Case& c : cases) {
    vmsg_entry& m = entry();
    m.sta.caller = c.caller;
    m.minfo.inbound = c.inbound;
    snprintf(m.sta.cli, sizeof m.sta.cli, "%s", c.cli);
    snprintf(m.sta.cidname, sizeof m.sta.cidname, "%s", c.cidname);
    EXPECT_EQ(line_of(header(), "Subject"), std::string("Subject: Voice Message: From ") + c.subject)
        << c.caller << " " << int(c.inbound) << " " << c.cli << "/" << c.cidname;
  }
}

TEST_F(MailText, CallerLines) {
  // A station caller gets the name or number in round brackets. Without a station, "CO" goes
  // before a lone number or the "--" for nothing known, but before a lone name only for nation
  // 0x46FF; name and number together read "Ann 555".
  struct Case {
    u32 caller;
    u8 inbound;
    const char* cli;
    const char* cidname;
    u16 nation;
    const char* lines;
  } cases[] = {
      {kCaller, 1, "555", "", 0x1FFF, " Caller [STA 102*(555)] \r\n Callee [STA 345]"},
      {kCaller, 1, "", "", 0x1FFF, " Caller [STA 102*] \r\n Callee [STA 345]"},
      {kCaller, 0, "555", "Ann", 0x1FFF, " Caller [STA 345] \r\n Callee [STA 102*(Ann)]"},
      {kCaller, 0, "", "", 0x1FFF, " Caller [STA 345] \r\n Callee [STA 102*]"},
      {0, 1, "", "", 0x1FFF, " Caller [CO --] \r\n Callee [STA 345]"},
      {0, 1, "555", "", 0x1FFF, " Caller [CO 555] \r\n Callee [STA 345]"},
      {0, 1, "", "Ann", 0x46FF, " Caller [CO Ann] \r\n Callee [STA 345]"},
      {0, 1, "", "Ann", 0x1FFF, " Caller [Ann] \r\n Callee [STA 345]"},
      {0, 1, "555", "Ann", 0x1FFF, " Caller [Ann 555] \r\n Callee [STA 345]"},
      {0, 0, "", "", 0x1FFF, " Caller [STA 345] \r\n Callee [CO --]"},
      {0, 0, "555", "", 0x1FFF, " Caller [STA 345] \r\n Callee [CO 555]"},
      {0, 0, "", "Ann", 0x1FFF, " Caller [STA 345] \r\n Callee [Ann]"},
      {0, 0, "555", "Ann", 0x1FFF, " Caller [STA 345] \r\n Callee [Ann 555]"},
  };
  for (const Case& c : cases) {
    g_nation = c.nation;
    vmsg_entry& m = entry();
    m.sta.caller = c.caller;
    m.minfo.inbound = c.inbound;
    snprintf(m.sta.cli, sizeof m.sta.cli, "%s", c.cli);
    snprintf(m.sta.cidname, sizeof m.sta.cidname, "%s", c.cidname);
    const std::string t = text();
    // The last blank line is the one wanted, as others stand before it.
    const std::string tail = t.substr(t.rfind("\r\n\r\n") + 4);  // attach 0: the text ends with them
    EXPECT_EQ(tail, c.lines) << c.caller << " " << int(c.inbound) << " " << c.cli << "/" << c.cidname;
  }
}

TEST_F(MailText, FirstLinesByNationAndCaller) {
  vmsg_entry& m = entry();
  m.sta.caller = kCaller;
  const std::string head = "\r\n--=Talix_NOLB_WOX\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n";
  std::string t = text();
  // rfind with position 0 matches only at the very start, so this is a prefix test.
  ASSERT_EQ(t.rfind(head, 0), 0u);
  EXPECT_EQ(t.substr(head.size()).rfind(
                "\r\n System: Talix-Dru, SYS, Domain: dom.example  \r\n\r\n Date NOV/05/2023, Time 14:07:09   \r\n\r\n", 0),
            0u);
  g_nation = 0x46FF;
  t = text();
  EXPECT_EQ(t.substr(head.size()).rfind("\r\n SYS (dom.example)  \r\n\r\n 05/NOV/2023 14:07:09 \r\n\r\n", 0), 0u);
  // The nation is still 0x46FF here, yet the long form is back once the caller is 0. The empty
  // domain prints as "no-info", and the time is followed by one blank more than with a station
  // caller.
  m.sta.caller = 0;
  m.addr.domain[0] = 0;
  t = text();
  EXPECT_EQ(t.substr(head.size()).rfind(
                "\r\n System: Talix-Dru, SYS, Domain: no-info  \r\n\r\n Date NOV/05/2023, Time 14:07:09    \r\n\r\n", 0),
            0u);
}

// Two-digit years up to 89 are 20xx, from 90 on 19xx. With ampm set, hour 13 prints as 01 PM and
// 12 stays 12 PM, but midnight prints as 00 AM, not 12.
TEST_F(MailText, YearsAndTwelveHourClock) {
  struct Case {
    u8 year, hour, ampm;
    const char* date;
  } cases[] = {
      {89, 14, 0, "Date NOV/05/2089, Time 14:07:09   "},
      {90, 14, 0, "Date NOV/05/1990, Time 14:07:09   "},
      {23, 13, 1, "Date NOV/05/2023, Time 01:07:09 PM "},
      {23, 12, 1, "Date NOV/05/2023, Time 12:07:09 PM "},
      {23, 0, 1, "Date NOV/05/2023, Time 00:07:09 AM "},
  };
  for (const Case& c : cases) {
    vmsg_entry& m = entry();
    m.sta.caller = kCaller;
    m.date.year = c.year;
    m.time.hour = c.hour;
    m.time.ampm = c.ampm;
    EXPECT_EQ(line_of(text(), " Date"), std::string(" ") + c.date) << int(c.year) << " " << int(c.hour);
    // The leading blank ties the match to the start of the year.
    EXPECT_NE(header().find(c.year <= 89 ? " 20" : " 19"), std::string::npos);
  }
}

TEST_F(MailText, OtherSystemsAndAttachmentHeaders) {
  g_oSystem = 7;
  vmsg_entry& m = entry();
  m.sta.caller = kCaller;
  m.minfo.inbound = 0;
  // Makes the text go on with the attachment's part header after the readable part.
  m.minfo.attach = 1;
  snprintf(m.sta.caller_name, sizeof m.sta.caller_name, "(Bo)");
  const std::string t = text();
  EXPECT_NE(t.find("\r\n System: SYS  \r\n Site Name: SITE  \r\n\r\n Date NOV/05/2023, Time 14:07:09   \r\n"
                   " From [STA 102* (Bo)] To [STA 345 ]"),
            std::string::npos)
      << t;
  // Date, hour and minute without seconds, then the parties by direction. With inbound 0 the name
  // starts from 345, while the " From" line in the text still puts 102* first.
  const std::string name = "202311051407_from_345_to_102*.wav";
  EXPECT_NE(t.find("\r\n--=Talix_NOLB_WOX\r\nContent-Type: audio/x-wav;\r\n\tname=\"" + name +
                   "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
                   "\"\r\n\r\n"),
            std::string::npos)
      << t;
  // An outside caller goes by its raw caller-id text; a quote in it cannot end the name.
  m.sta.caller = 0;
  m.minfo.inbound = 1;
  snprintf(m.sta.cli, sizeof m.sta.cli, "55\"5");
  EXPECT_NE(text().find("name=\"202311051407_from_55_5_to_345.wav\""), std::string::npos);
  // Only the file name has the quote replaced; the readable line keeps it.
  EXPECT_NE(text().find(" From [CO 55\"5 (Bo)]"), std::string::npos);
}

TEST(Base64, GroupsPaddingAndLines) {
  char out[256];
  EXPECT_EQ(base64_encode(reinterpret_cast<const u8*>("Man"), out, 3), 4);
  EXPECT_STREQ(out, "TWFu");
  base64_encode(reinterpret_cast<const u8*>("Ma"), out, 2);
  EXPECT_STREQ(out, "TWE=");
  base64_encode(reinterpret_cast<const u8*>("M"), out, 1);
  EXPECT_STREQ(out, "TQ==");
  // A null source is fine with length 0 and still gives a terminated empty string.
  EXPECT_EQ(base64_encode(nullptr, out, 0), 0);
  EXPECT_STREQ(out, "");
  u8 bytes[60];
  for (int k = 0; k < 60; ++k) bytes[k] = static_cast<u8>(k * 37);
  // 57 bytes make 76 characters, and the CR LF counts in the result: 78.
  EXPECT_EQ(base64_encode(bytes, out, 57), 78);  // a full line ends in CR LF
  EXPECT_EQ(std::string(out).substr(76), "\r\n");
  // The 58th byte is 57 x 37 mod 256 = 0x3D, which encodes as "PQ==": 76 + 2 + 4 = 82.
  EXPECT_EQ(base64_encode(bytes, out, 58), 82);  // a short last line does not
  EXPECT_EQ(std::string(out).substr(76), "\r\nPQ==");
  // The bits split into 62, 63, 62, 63, the two values whose characters are neither letters nor
  // digits.
  u8 all[] = {0xFB, 0xFF, 0xBF};
  base64_encode(all, out, 3);
  EXPECT_STREQ(out, "+/+/");
}

TEST(WavHeader, Layout) {
  g_nation = 0x1FFF;
  // One byte longer than the header and filled with 0xEE, to show whether a function writes past
  // its 58 bytes.
  u8 h[WAV_HEADER_SIZE + 1];
  memset(h, 0xEE, sizeof h);
  sorn_make_wav_header(h, 0x01020304);
  // Numbers are little-endian. The RIFF size is the data length plus 50, the header without its
  // first 8 bytes, so the low byte 0x04 becomes 0x36. The fact and data chunks both carry the
  // plain length, as a sample is one byte.
  const u8 want[WAV_HEADER_SIZE] = {'R', 'I', 'F', 'F', 0x36, 0x03, 0x02, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                    18, 0, 0, 0, 7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0,
                                    'f', 'a', 'c', 't', 4, 0, 0, 0, 4, 3, 2, 1, 'd', 'a', 't', 'a', 4, 3, 2, 1};
  EXPECT_EQ(memcmp(h, want, WAV_HEADER_SIZE), 0);
  // This variant puts a zero after the header, so its buffer needs 59 bytes; the web variant below
  // does not.
  EXPECT_EQ(h[WAV_HEADER_SIZE], 0);
  g_nation = 0x82FF;
  memset(h, 0xEE, sizeof h);
  sorn_web_make_wav_header(h, 10);
  EXPECT_EQ(h[20], 6);  // A-law
  // 10 data bytes + 50.
  EXPECT_EQ(h[4], 60);
  EXPECT_EQ(h[WAV_HEADER_SIZE], 0xEE);  // nothing written past the 58 bytes
}

}  // namespace
