// The e-mail queue: command 0xAD's elements as the entry takes them, the commands that
// are refused, the ring's limits, a lost registration, command 0xAE, the "ums" print, a
// server found by name through a real DNS server, and the thread at work while commands
// come and the console prints.
#include "tests/delivery/mail_fixture.h"

#include <functional>
#include <thread>

namespace {

using namespace mail;

// No terminating NUL is added; a case that needs one puts it into the string itself.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fixture for mails queued by raw command bytes, so that a test decides exactly which elements are
// present.
class Queue : public MailTest {
 protected:
  // The entry that the command queued last, or null when none was queued.
  const vmsg_entry* last() const {
    if (queued() == 0) return nullptr;
    // The tail is the next slot to fill, so the newest entry lies one before it, and with the tail
    // at 0 that is the last slot of the ring. The pointer is into the ring itself: read it before
    // the slot is used again.
    const u32 t = vm_q.tail;
    return &vm_q.msg[t == 0 ? VM_Q_SIZE - 1 : t - 1];
  }
  // Command 0xAD with just these elements (no server or port of the fixture's).
  void raw_mail(const Bytes& ies, u16 no = 1) {
    // The body starts with a byte 1 and the message number, high byte first, so 2000 goes as 07
    // D0. The elements follow.
    command(0xAD, cat({{1, static_cast<u8>(no >> 8), static_cast<u8>(no)}, ies}));
  }
  const Bytes server_ = ie(0x08, vexil::be32(kServer));
};

TEST_F(Queue, ElementsIntoTheEntry) {
  struct Case {
    const char* name;
    u16 nation;
    Bytes ies;
    // Receives the queued entry itself, so a case checks only the fields its elements affect.
    std::function<void(const vmsg_entry&)> check;
  } cases[] = {
      {"defaults", 0x1FFF, {}, [](const vmsg_entry& m) {
         // With only the server element given, the port, attachment, time zone, date, system name
         // and sender come from defaults.
         EXPECT_EQ(ntohs(m.server.sin_port), 25);
         EXPECT_EQ(m.minfo.attach, 1);
         EXPECT_EQ(m.minfo.del, 0);
         EXPECT_STREQ(m.gmt.sign, "+");
         EXPECT_STREQ(m.gmt.hh, "00");
         EXPECT_EQ(m.date.month, 6);
         EXPECT_EQ(m.time.hour, 1);
         EXPECT_STREQ(m.addr.system, "Dru800 Nolb");
         EXPECT_STREQ(m.snd.email, "voicemail@us.example.com");
         EXPECT_STREQ(m.snd.domain, "us.example.com");
       }},
      {"port 0x1E wins over 0x18", 0x1FFF, cat({ie(0x18, {0x02, 0x4B}), ie(0x1E, {0x01, 0xD1})}),
       [](const vmsg_entry& m) { EXPECT_EQ(ntohs(m.server.sin_port), 465); }},
      {"port 0x18", 0x1FFF, ie(0x18, {0x02, 0x4B}), [](const vmsg_entry& m) { EXPECT_EQ(ntohs(m.server.sin_port), 587); }},
      {"a port of the wrong length is absent", 0x1FFF, ie(0x18, {0x02, 0x4B, 0}),
       [](const vmsg_entry& m) { EXPECT_EQ(ntohs(m.server.sin_port), 25); }},
      {"time zone", 0x1FFF, ie(0x17, {1, 9, 30}), [](const vmsg_entry& m) {
         // The first byte picks the sign, 1 for plus and 0 for minus. Hours and minutes become
         // two-digit text, so 9 is "09".
         EXPECT_STREQ(m.gmt.sign, "+");
         EXPECT_STREQ(m.gmt.hh, "09");
         EXPECT_STREQ(m.gmt.mm, "30");
       }},
      {"negative time zone", 0x1FFF, ie(0x17, {0, 5, 0}), [](const vmsg_entry& m) {
         EXPECT_STREQ(m.gmt.sign, "-");
         EXPECT_STREQ(m.gmt.hh, "05");
       }},
      {"placeholder of other nations", 0x82FF, {}, [](const vmsg_entry& m) {
         EXPECT_STREQ(m.snd.email, "voicemail@example.com");
         EXPECT_STREQ(m.snd.domain, "example.com");
       }},
      {"sender without @", 0x1FFF, ie(0x34, text("voicemail")),
       [](const vmsg_entry& m) { EXPECT_STREQ(m.snd.email, "voicemail@us.example.com"); }},
      {"0x34 wins over 0x1F", 0x1FFF, cat({ie(0x1F, text("a@one.example")), ie(0x34, text("b@two.example"))}),
       [](const vmsg_entry& m) {
         EXPECT_STREQ(m.snd.email, "b@two.example");
         EXPECT_STREQ(m.snd.domain, "two.example");
       }},
      {"0x1F alone", 0x1FFF, ie(0x1F, text("a@one.example")), [](const vmsg_entry& m) {
         EXPECT_STREQ(m.snd.domain, "one.example");
       }},
      {"delete only with an attachment", 0x1FFF, cat({ie(0x14, {0}), ie(0x1A, {1})}), [](const vmsg_entry& m) {
         // Element 0x1A asks for deletion, but 0x14 has switched the attachment off, so the
         // request is dropped: otherwise the message would be deleted without having been mailed.
         EXPECT_EQ(m.minfo.attach, 0);
         EXPECT_EQ(m.minfo.del, 0);
       }},
      {"delete", 0x1FFF, ie(0x1A, {1}), [](const vmsg_entry& m) { EXPECT_EQ(m.minfo.del, 1); }},
      {"stations, names and flags", 0x1FFF,
       cat({ie(0x01, {0x01, 0x2C, 0x00, 0x34, 0x50, 0x00}), ie(0x02, {9, 9, 0x1A, 0x2B, 0, 0}),
            ie(0x32, text("Bo")), ie(0x33, text("")), ie(0x1C, {7}), ie(0x22, {3}), ie(0x1D, {2}),
            ie(0x0B, {31, 12, 99, 6}), ie(0x0C, {23, 59, 58})}),
       [](const vmsg_entry& m) {
         // The first two bytes give pcallee (01 2C) and the last four give callee (00 34 50 00).
         // For the caller the leading 9, 9 are skipped and only the last four bytes count.
         EXPECT_EQ(m.sta.pcallee, 0x012C);
         EXPECT_EQ(m.sta.callee, 0x00345000u);
         EXPECT_EQ(m.sta.caller, 0x1A2B0000u);
         // A name is put in brackets, but an empty one stays empty and does not become "()".
         EXPECT_STREQ(m.sta.caller_name, "(Bo)");
         EXPECT_STREQ(m.sta.callee_name, "");
         // The flags were sent as 7 and 3 and are both stored as 1, while the TLS type below keeps
         // its value 2.
         EXPECT_EQ(m.minfo.inbound, 1);
         EXPECT_EQ(m.time.ampm, 1);
         EXPECT_EQ(m.tls.m_type, 2);
         EXPECT_EQ(m.date.year, 99);
         EXPECT_EQ(m.time.sec, 58);
       }},
      {"system name given, even empty", 0x1FFF, ie(0x31, {}), [](const vmsg_entry& m) { EXPECT_STREQ(m.addr.system, ""); }},
      {"texts cut to their field, controls blanked", 0x1FFF,
       cat({ie(0x09, text("a@b.example>\r\nRCPT TO:<c@d.example")), ie(0x30, text(std::string(100, 's'))),
            ie(0x13, text("p\r\nw"))}),
       [](const vmsg_entry& m) {
         // CR and LF each become a space, hence the two spaces. Left in, they would end the line
         // in the SMTP dialogue and turn the rest of the address into a command of its own.
         EXPECT_STREQ(m.addr.to, "a@b.example>  RCPT TO:<c@d.example");
         // 100 characters are cut to 63, which leaves room for the terminator in a field of 64.
         EXPECT_EQ(strlen(m.addr.site), 63u);
         EXPECT_STREQ(m.addr.passwd, "p\r\nw");  // travels base64-encoded
       }},
      {"0x03 stops at a NUL, 0x30 keeps the bytes", 0x1FFF,
       cat({ie(0x03, {'5', 0, '6'}), ie(0x30, {'x', 0, 'y'})}), [](const vmsg_entry& m) {
         EXPECT_STREQ(m.sta.cli, "5");
         // The site text is copied by length, so the byte after the embedded NUL is still there.
         EXPECT_EQ(m.addr.site[2], 'y');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_nation = c.nation;
    // An empty ring for each case, so that last() cannot return an entry left by the one before.
    init_vm_q();
    raw_mail(cat({server_, c.ies}));
    const vmsg_entry* m = last();
    ASSERT_NE(m, nullptr);
    // Queueing opens no connection; -1 marks the socket as not yet there.
    EXPECT_EQ(m->hSocket, -1);
    EXPECT_EQ(ntohl(m->server.sin_addr.s_addr), kServer);
    c.check(*m);
  }
  // The system name also depends on g_oSystem together with element 0x0A, so this case stands
  // outside the table, whose loop sets only the nation.
  g_oSystem = 7;
  init_vm_q();
  raw_mail(cat({server_, ie(0x0A, {0x10})}));
  EXPECT_STREQ(last()->addr.system, "Talix-Ko100");
}

TEST_F(Queue, RefusedCommands) {
  tr1_Flag = 1;
  console_output();
  raw_mail({});  // no server, no DNS server, no name
  EXPECT_EQ(queued(), 0u);
  EXPECT_NE(console_output().find("Wrong Mail Server Address !!"), std::string::npos);
  raw_mail(ie(0x08, vexil::be32(0x0A000001)));  // another subnet, no router
  EXPECT_EQ(queued(), 0u);
  EXPECT_NE(console_output().find("NO-WAY for CSMTP : no router[0xc0000201]->[0xa000001]"), std::string::npos);
  g_router_ip = htonl(0xC0000202);
  raw_mail(ie(0x08, vexil::be32(0x0A000001)));
  EXPECT_EQ(queued(), 1u);
  // Two bytes where the fixed part of the body needs three. The count stays at 1, the mail queued
  // just before.
  command(0xAD, {1, 0});  // no message number
  EXPECT_EQ(queued(), 1u);
}

TEST_F(Queue, NameWithoutDnsServerFailsAtTheLookup) {
  // A name is enough to be queued; that it cannot be resolved shows only when the mail is
  // processed.
  raw_mail(ie(0x23, text("mail.test")));
  ASSERT_EQ(queued(), 1u);
  console_output();
  process_email_send();
  // A failed lookup takes the mail out of the ring, so it cannot block those behind it.
  EXPECT_EQ(queued(), 0u);
  EXPECT_NE(console_output().find("DNS not set"), std::string::npos);
}

TEST_F(Queue, FullRingWhileTheChannelsAreBusy) {
  for (int ch = 0; ch < 3; ++ch) vsf_chan[ch].state = VSF_CH_PLAY;  // 5 idle: nothing goes out
  // The ring takes VM_Q_SIZE - 1 mails, one fewer than it has slots, and the next command must be
  // refused without touching those waiting.
  for (int k = 0; k < VM_Q_SIZE - 1; ++k) raw_mail(server_, static_cast<u16>(k + 1));
  EXPECT_EQ(queued(), static_cast<u32>(VM_Q_SIZE - 1));
  // This message is looked for on standard output and not in the console text, so it needs its own
  // capture.
  testing::internal::CaptureStdout();
  raw_mail(server_, 2000);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" > error code#1, ecode"), std::string::npos);
  process_email_send();
  EXPECT_EQ(queued(), static_cast<u32>(VM_Q_SIZE - 1));
  // One more idle channel, six in place of five, is enough for mail to go out again.
  vsf_chan[2].state = VSF_CH_IDLE;
  process_email_send();  // no server there: the mail fails and leaves the ring
  // One call handles one mail, even when more are waiting.
  EXPECT_EQ(queued(), static_cast<u32>(VM_Q_SIZE - 2));
  raw_mail(server_, 2000);
  EXPECT_EQ(queued(), static_cast<u32>(VM_Q_SIZE - 1));
  // Message 1 has left and 2 is now the oldest: neither the refused command nor the later one
  // changed the order.
  EXPECT_EQ(vm_q.msg[vm_q.head].minfo.msg_no, 2);
}

TEST_F(Queue, LostRegistrationEmptiesTheRingAfterTheCurrentMail) {
  for (u16 no = 1; no <= 3; ++no) raw_mail(server_, no);
  g_bset_cadence = 0;
  console_output();
  // A single call empties all three: the current mail is dealt with, then the ring is reset
  // because the registration is gone.
  process_email_send();
  EXPECT_EQ(queued(), 0u);
  EXPECT_NE(console_output().find("smtp-h> REGISTRATION ERROR - INIT VM_Q!!"), std::string::npos);
  raw_mail(server_, 4);  // the ring takes new mails at once
  EXPECT_EQ(queued(), 1u);
}

TEST_F(Queue, SenderAddressCommand) {
  struct Case {
    const char* name;
    u16 nation;
    Bytes ies;
    const char* email;
    const char* domain;
  } cases[] = {
      {"with its NUL", 0x1FFF, ie(0x11, text(std::string("a@b.example", 12))), "a@b.example", "b.example"},
      {"without a NUL the last byte goes", 0x82FF, ie(0x11, text("x@y.zz")), "x@y.z", "y.zz"},
      {"absent: the placeholder of other nations", 0x1FFF, {}, "voicemail@example.com", "example.com"},
      {"without @", 0x82FF, ie(0x11, text(std::string("nobody", 7))), "voicemail@example.com", "example.com"},
      {"cut to the field", 0x82FF, ie(0x11, text("a@" + std::string(60, 'd'))), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_nation = c.nation;
    // The two zero bytes are padding for that shortened search; without them the end of the
    // element would fall outside it.
    command(0xAE, cat({c.ies, {0, 0}}));  // the element is looked for in the body less 2 bytes
    // Guards the two sender strings while they are compared. The lock ends with each pass, so the
    // next command does not run under it.
    std::lock_guard<std::mutex> lock(g_mtxSender);
    // An empty expected address marks the case that checks lengths only: 62 characters are cut to
    // 39 for the address and 31 for the domain.
    if (c.email[0]) {
      EXPECT_STREQ(g_sndemail, c.email);
      EXPECT_STREQ(g_domain_name, c.domain);
    } else {
      EXPECT_EQ(strlen(g_sndemail), 39u);
      EXPECT_EQ(strlen(g_domain_name), 31u);
    }
  }
}

TEST_F(Queue, UmsPrintsOnlyWithTheTraceAndNeverThePassword) {
  raw_mail(cat({server_, ie(0x12, text("ann")), ie(0x13, text("secret")), ie(0x21, text("Ann"))}));
  // Drops what queueing printed, so the empty result below speaks for the print alone.
  console_output();
  ShowUmsChanStatus();
  EXPECT_EQ(console_output(), "");
  tr1_Flag = 1;
  ShowUmsChanStatus();
  const std::string out = console_output();
  EXPECT_NE(out.find("smtp> messages in vm_q(h:0, t:1)"), std::string::npos);
  EXPECT_NE(out.find("vm_q.msg[0].addr.usr_id       = [ann]  passwd = [********]"), std::string::npos);
  // No caller number was given, and an empty text is shown as NULL.
  EXPECT_NE(out.find("vm_q.msg[0].sta.cli           = [NULL]"), std::string::npos);
  EXPECT_NE(out.find("vm_q.msg[0].sta.cidname       = [Ann]"), std::string::npos);
  EXPECT_NE(out.find("vm_q.msg[0].server.ip...      = 192.0.2.25  port = 25"), std::string::npos) << out;
  // Searches the whole print, so the password may not turn up on another line either.
  EXPECT_EQ(out.find("secret"), std::string::npos);
  init_vm_q();
  ShowUmsChanStatus();
  EXPECT_NE(console_output().find("smtp> no messages in vm_q(h:0, t:0)"), std::string::npos);
}

// ---- a name through dnsmasq ------------------------------------------------------------

TEST_F(Queue, ServerByNameThroughDnsmasq) {
  if (geteuid() != 0) GTEST_SKIP() << "the DNS server's port 53 needs root";
  ASSERT_EQ(host_net_add_map(inet_addr("192.0.2.53"), 32, inet_addr(loop_addr(4, 53).c_str())), 0);
  // The server reads no configuration, hosts or resolver files, and names under .test are answered
  // locally, so the result does not depend on the machine's network.
  std::vector<std::string> args = {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                   "--no-hosts", "--bind-interfaces", "--listen-address=" + loop_addr(4, 53),
                                   "--port=53", "--user=nobody", "--group=nogroup", "--pid-file=", "--log-facility=-",
                                   "--local=/test/", "--host-record=mail.test,192.0.2.25,300"};
  // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0) << "dnsmasq missing (tools/setup.sh)";
  posix_spawn_file_actions_destroy(&fa);
  // Ends the DNS server on every way out of the test, a failed ASSERT included, and waits for it
  // so that no zombie process is left.
  struct Stop {
    pid_t p;
    ~Stop() {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  } stop{pid};
  usleep(300000);
  start_smtp();
  // The message must be on the store before the mail is processed, since it becomes the
  // attachment.
  put_message(40, header() + voice(100, 1));
  const Bytes by_name = cat({ie(0x23, text("mail.test")), ie(0x24, vexil::be32(0xC0000235)),
                             ie(0x18, {kPort >> 8, kPort & 0xFF}), ie(0x09, text("box@example.org"))});
  // dnsmasq may not answer the very first query yet: the command comes again.
  for (int k = 0; k < 20 && !smtp_.has("mail-1.eml"); ++k) {
    // Queues again only when the previous attempt has left the ring, so retries do not pile up.
    // The loop ends with the first mail delivered, or after 20 rounds.
    if (queued() == 0) raw_mail(by_name, 40);
    process_email_send();
  }
  EXPECT_TRUE(smtp_.has("mail-1.eml"));
  EXPECT_EQ(ntohl(vm_q.msg[0].server.sin_addr.s_addr), 0u);  // the slot keeps what the command gave
}

// ---- the thread at work ---------------------------------------------------------------

TEST_F(Queue, CommandsAndConsoleWhileTheThreadSends) {
  start_smtp();
  tr1_Flag = 1;
  // The messages are stored before the thread starts, so it cannot meet a mail whose file is not
  // there yet.
  for (u16 no = 50; no < 56; ++no) put_message(no, header() + voice(3000, static_cast<u8>(no)));
  ASSERT_EQ(create_thread_for_vmsg_q(0), 0);
  testing::internal::CaptureStdout();
  // A second start must be refused, since two threads would take mails from the same ring.
  EXPECT_EQ(create_thread_for_vmsg_q(0), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("smtp> vmsg_q thread already created!!"), std::string::npos);
  std::atomic<bool> done{false};
  // Prints the ring over and over while the sender and the commands change it, which brings out
  // missing locking. Reading the console each time keeps its text from piling up.
  std::thread console([&] {
    while (!done) {
      ShowUmsChanStatus();
      console_output();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (u16 no = 50; no < 56; ++no) {
    queue_mail(no, {});
    // The pause spreads the commands out, so that some arrive while an earlier mail is being sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool all = false;
  // Waits up to 6000 times 10 ms, one minute, for the sixth mail. The condition also stores the
  // result, which is checked only after the join.
  for (int k = 0; k < 6000 && !(all = smtp_.has("mail-6.eml")); ++k) usleep(10000);
  // The console thread must be told to stop before the join, or the join would not return. No
  // ASSERT may stand between its start and the join: leaving with the thread still joinable would
  // end the whole program.
  done = true;
  console.join();
  EXPECT_TRUE(all);
}

}  // namespace
