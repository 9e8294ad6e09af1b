// The threads that sleep until they have work, one row each: what hands the thread its
// work, what shows that the work was taken, and the thread's longest sleep. Each row runs
// on the machine's clock and gives the work twice:
//   1. with every wake-up post lost (host_eventfd_lose): only the thread's own time-out
//      brings it to the work, which must then be taken within that bound;
//   2. as the board does, right after the thread went back to sleep: only the post can
//      bring it to the work well before the time-out would.
// Then the thread's stop, while it sleeps, must end it well before the time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "console/lineif.h"
#include "console/uartinit.h"
#include "delivery/delivery.h"
#include "delivery/email.h"
#include "delivery/spbackup.h"
#include "delivery/vvm.h"
#include "host/host_net.h"
#include "link/ptKTSProt.h"
#include "link/ptPktTx.h"
#include "link/ptTmr.h"
#include "tests/support/stored.h"
#include "tests/support/uart_text.h"
#include "tests/voicemail/rec_fixture.h"
#include "tools/kebosim/kebosim.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexil::Bytes;
using vexil::cat;
using vexil::ie;

class Waits;
struct Row;
void PrintTo(const Row& r, std::ostream* os);

struct Row {
  const char* name;
  unsigned bound_ms;                 // the thread's longest sleep
  void (*start)(Waits&);             // the thread running, with nothing to do
  void (*give)(Waits&, int round);   // hands it work
  bool (*taken)(Waits&, int round);  // the thread has taken it
  void (*after)(Waits&, int round);  // until the thread sleeps again with nothing to do
  void (*stop)(Waits&);
  bool joins = false;                // stop ends the thread and joins it
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Waits : public rec::Rec, public testing::WithParamInterface<Row> {
 public:
  using Vexil::command;
  using Vexil::sent;
  using Vexil::tx_;

  void SetUp() override {
    Rec::SetUp();
    host_set_clock(nullptr);  // the threads sleep on the machine's clock
  }
  void TearDown() override {
    host_eventfd_lose(0);
    if (GetParam().stop != nullptr && !stopped) GetParam().stop(*this);
    Rec::TearDown();
  }
  // Milliseconds until taken(round), or -1 after `limit_ms`.
  long time_to_take(int round, unsigned limit_ms) {
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::milliseconds(limit_ms);
    while (Clock::now() < end) {
      if (GetParam().taken(*this, round)) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

  bool stopped = false;  // the row's stop has run
  int link_tx = -1;     // the transmit row's send handle of PROT_TX
  kebosim::Sim* sim = nullptr;
  int terminal = -1;    // the console rows' far end of the UART
  std::string seen;     // what came out of it, as the board wrote it (uart_text.h)
  UartText seen_text;
  int server = -1;      // the backup row's FTP server socket
  int ch = 1;           // the channel of the voice rows

  // What came out of the terminal so far (kept in `seen`).
  const std::string& read_terminal() {
    char buf[4096];
    ssize_t n;
    while ((n = read(terminal, buf, sizeof buf)) > 0) seen_text.append(seen, std::string_view(buf, static_cast<size_t>(n)));
    return seen;
  }
};

// ---- the link's transmit thread: a queued event leaves -----------------------------------

void tx_start(Waits& w) {
  // The stack takes PROT_TX's reading role from the fixture.
  ptMsgQClose(w.tx_);
  w.tx_ = -1;
  testing::internal::CaptureStdout();
  const int rc = ptKTSProtInitialize(0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  w.link_tx = ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0);
  w.sim = new kebosim::Sim;
  ASSERT_EQ(w.sim->start({}), 0);
}
void tx_give(Waits& w, int round) {
  u8 addr[10] = {2, 4, 0, 0, 0, 0, 7, 2, 0, 0};
  const u32 dst = kebosim::kKeboAddrA;
  const u16 port = kebosim::kLinkPort;
  memcpy(addr + 2, &dst, 4);
  memcpy(addr + 8, &port, 2);
  const u8 body[1] = {static_cast<u8>(round)};
  const std::vector<uint8_t> msg = kebosim::link_msg(0xA2, body);
  ASSERT_EQ(ptMsgQSendType3Msg(w.link_tx, APP_MAIN, PT_MSG_MPPP_EVT, 1, addr, sizeof addr, msg.data(), msg.size()), 0);
}
bool tx_taken(Waits& w, int round) { return w.sim->messages().size() > static_cast<size_t>(round); }
void tx_after(Waits&, int) {
  kebosim::Sim::wait([] { return ptPktTxRBufCount() == 0; }, 5000);  // acknowledged
}
void tx_stop(Waits& w) {
  if (w.sim != nullptr) w.sim->stop();
  delete w.sim;
  ptKTSProtTerminate(0);
}

// ---- the link's receive thread: a timer set from another thread ------------------------

std::atomic<int> g_fired{0};
void count_fire(u32, u32, uintptr_t) { ++g_fired; }

// The stack with its simulator, as above, and no timer pending: the receive thread sleeps
// its longest sleep. A timer of 5 ms is set from this thread; only its post ends the sleep
// before that.
void rx_give(Waits&, int) {
  ASSERT_NE(ptTmrRegister(5, 0x5EED, 0, -1, count_fire, PT_TMR_INS_PLAIN, nullptr), PT_TMR_INVALID_ID);
}
bool rx_taken(Waits&, int round) { return g_fired.load() > round; }

// ---- the line monitor and the maintenance task, on the UART -------------------------------

void console_start(Waits& w) {
  // The monitor's own channels replace the fixture's.
  LI_ClosePrint(0);
  LI_CloseInput(0);
  ASSERT_EQ(UartInit(), 0);
  const std::string link = test_path("/dev/ttyS0");
  for (int i = 0; i < 500 && w.terminal < 0; ++i) {
    w.terminal = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (w.terminal < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(w.terminal, 0);
  // Up when the maintenance task's banner has come; then both threads have nothing to do.
  for (int i = 0; i < 1000 && w.read_terminal().find("Maintenance Utility") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(w.seen.find("Maintenance Utility"), std::string::npos) << w.seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  w.read_terminal();
  w.seen.clear();
}
void console_stop(Waits& w) {
  if (w.terminal >= 0) close(w.terminal);
}

// A text printed reaches the terminal.
void print_give(Waits&, int round) { mt_printf("mark %d\r\n", round); }
bool print_taken(Waits& w, int round) {
  return w.read_terminal().find("mark " + std::to_string(round) + "\r\n") != std::string::npos;
}

// A key at the terminal begins a login: the monitor moves it to input channel 0 at once
// (the terminal's descriptor wakes it), and the maintenance task takes it.
void key_give(Waits& w, int) { ASSERT_EQ(write(w.terminal, "k", 1), 1); }
bool key_taken(Waits&, int) { return LI_GetInputMode(0) == 1; }
void key_after(Waits& w, int) {
  host_eventfd_lose(0);
  // An empty line ends the login; the task then sleeps for the next key.
  ASSERT_EQ(write(w.terminal, "\r", 1), 1);
  for (int i = 0; i < 5000 && LI_GetInputMode(0) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(LI_GetInputMode(0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// ---- the record-stop thread: a record start -------------------------------------------------

void rec_start(Waits& w) {
  // The thread clears every stop request as it begins: a busy machine may start it after
  // the first work came, whose request it would then wipe. A request on a channel that
  // does not record shows when it has begun.
  const int mark = w.ch + 1;
  vsf_chan[mark].rec_stop_req = 1;
  ASSERT_EQ(RecordThreadStart(), 0);
  for (int i = 0; i < 10000 && vsf_chan[mark].rec_stop_req != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(vsf_chan[mark].rec_stop_req, 0) << "the record-stop thread never began";
  w.connect(w.ch);
}
// The start posts; the stop request that follows is raised quietly, so that only the
// thread's looks at a recording channel find it.
void rec_give(Waits& w, int round) {
  w.cmd(w.ch, 0xA1, rec::usr_record(static_cast<u16>(50 + round)));
  ASSERT_EQ(vsf_chan[w.ch].rx_flag, 1);
  w.sent();  // the start's own answers
  vsf_chan[w.ch].rec_stop_req = 1;
}
// Taken when the stop's events leave: they go after the record's reset, so the next
// start (this thread acting as the main loop) follows the reset as on the board.
bool rec_taken(Waits& w, int) { return vsf_chan[w.ch].rec_stop_req == 0 && !w.sent().empty(); }
void rec_after(Waits& w, int) {
  w.sent();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // its last 10 ms look, then the long sleep
}

// ---- the backup FTP client: a backup request ---------------------------------------------

constexpr u16 kFtpPort = 2121;
constexpr u32 kFtpServer = 0xC0000228u;  // 192.0.2.40, mapped onto the instance's loopback

void backup_start(Waits& w) {
  g_oboard_type = 1;
  g_wslot = 7;
  g_local_ip = host_net_self();
  const std::string at = "127." + std::to_string(host_instance()) + ".7.40";
  ASSERT_EQ(host_net_add_map(htonl(kFtpServer), 32, inet_addr(at.c_str())), 0);
  vm_message_header h{};
  memcpy(h.callee_str, "201", 3);
  memcpy(h.preamble_memo, "empty", 5);
  test_write(stored::usr(NAND_21, 5), std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(1600, 'v'));
  w.server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(w.server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kFtpPort);
  a.sin_addr.s_addr = inet_addr(at.c_str());
  ASSERT_EQ(bind(w.server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(w.server, 4), 0);
  Initialize_SpBackup_FtpCli();
  SpBackupFtpClientStart();
}
void backup_give(Waits& w, int) {
  w.command(0xAA, cat({ie(6, {1, 9}), ie(1, {0, 201}), ie(4, vexil::be32(kFtpServer)),
                       ie(5, {kFtpPort >> 8, kFtpPort & 0xFF}), ie(15, {0, 1})}));
}
// The client connected: the server takes the connection. It closes it once the client has
// seen it (a connection already closed when the client first looks reads as never made, and
// the client tries again only after 10 s), which ends the slot.
int g_ftpConn = -1;
bool backup_taken(Waits& w, int) {
  g_ftpConn = accept(w.server, nullptr, nullptr);
  return g_ftpConn >= 0;
}
void backup_after(Waits& w, int) {
  host_eventfd_lose(0);
  auto any = [](i32 state) {
    for (const FTPCliSock& s : gsFTPCliSock)
      if (s.cState.load() == state) return true;
    return false;
  };
  for (int i = 0; i < 5000 && any(FTPCLI_C_CONNECT); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  close(g_ftpConn);
  g_ftpConn = -1;
  auto idle = [&] { return !any(FTPCLI_C_CONNECT) && !any(FTPCLI_C_CONTROL); };
  for (int i = 0; i < 10000 && !idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(idle());
  w.sent();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
void backup_stop(Waits& w) {
  SpBackupFtpClientStop();
  if (w.server >= 0) close(w.server);
}

// ---- the visual-voice-mail listener: a listener opens and a client comes ---------------------

void vvm_start(Waits& w) {
  g_oSystem = 9;
  vm_message_header h{};
  memcpy(h.preamble_memo, "empty", 5);
  test_write(stored::usr(NAND_21, 7), std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(1600, 'v'));
  ASSERT_EQ(create_thread_for_vvm_data(0), 0);
  (void)w;
}
// The fetch is prepared (the listener opens) and a client connects at once: the
// connection waits in the listener's backlog until the thread looks.
void vvm_give(Waits& w, int) {
  w.cmd(w.ch, 0x59, {1, 0, 7});
  ASSERT_GE(vsf_chan[w.ch].vvm_listen_sock.load(), 0);
  w.server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = host_net_self();
  a.sin_port = htons(static_cast<u16>(VVM_PORT_BASE + 4 * w.ch));
  ASSERT_EQ(connect(w.server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}
bool vvm_taken(Waits& w, int) { return vsf_chan[w.ch].vvm_listen_sock.load() < 0; }
void vvm_after(Waits& w, int) {
  host_eventfd_lose(0);
  close(w.server);  // the connection thread ends the fetch
  w.server = -1;
  for (int i = 0; i < 10000 && (vvm_sessions_running() > 0 || vsf_chan[w.ch].state != VSF_CH_IDLE); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(vvm_sessions_running(), 0);
  w.sent();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
void vvm_stop(Waits& w) {
  vvm_download_thread_stop();
  if (w.server >= 0) close(w.server);
}

// ---- the e-mail thread: an entry on the ring ----------------------------------------------

void mail_start(Waits&) { ASSERT_EQ(create_thread_for_vmsg_q(0), 0); }
// An entry without a server: its mail fails at once, and the head moves past it.
void mail_give(Waits&, int) {
  vmsg_entry e{};
  e.hSocket = -1;
  e.mfile.usr.fd = -1;
  e.mfile.pre.fd = -1;
  ASSERT_EQ(voice_message_queue(e), 0);
}
bool mail_taken(Waits&, int) { return vm_q.head.load() == vm_q.tail.load(); }
void mail_after(Waits&, int) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
void mail_stop(Waits&) { vmsg_q_thread_stop(); }

void rest(Waits&, int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

const Row kRows[] = {
    {"LinkTransmitThread", 1000, tx_start, tx_give, tx_taken, tx_after, tx_stop, true},
    {"LinkReceiveThread", 1000, tx_start, rx_give, rx_taken, rest, tx_stop, true},
    {"LineMonitor", 1000, console_start, print_give, print_taken, rest, console_stop},
    {"MaintenanceTask", 1000, console_start, key_give, key_taken, key_after, console_stop},
    {"RecordStopThread", 1000, rec_start, rec_give, rec_taken, rec_after, nullptr},
    {"BackupFtpClient", 1000, backup_start, backup_give, backup_taken, backup_after, backup_stop, true},
    {"VisualVoiceMailListener", 1000, vvm_start, vvm_give, vvm_taken, vvm_after, vvm_stop, true},
    {"MailQueueThread", 1000, mail_start, mail_give, mail_taken, mail_after, mail_stop, true},
};

}  // namespace

TEST_P(Waits, ALostWakeUpCostsAtMostTheTimeOutAndAPostWakesAtOnce) {
  const Row& r = GetParam();
  r.start(*this);
  ASSERT_FALSE(HasFatalFailure());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // asleep, with nothing to do

  host_eventfd_lose(-1);
  r.give(*this, 0);
  // The time-out brings the thread; the rest of the work (a pass, a reply) takes a little.
  const long lost = time_to_take(0, r.bound_ms + 2000);
  host_eventfd_lose(0);
  EXPECT_GE(lost, 0) << r.name << ": never taken with its post lost";
  EXPECT_LE(lost, static_cast<long>(r.bound_ms) + 500) << r.name;
  if (r.after != nullptr) r.after(*this, 0);
  ASSERT_FALSE(HasFatalFailure());

  // The thread went to sleep afresh: without its post it would sleep about bound_ms.
  r.give(*this, 1);
  const long posted = time_to_take(1, r.bound_ms + 2000);
  EXPECT_GE(posted, 0) << r.name << ": never taken";
  EXPECT_LT(posted, static_cast<long>(r.bound_ms) / 4) << r.name << ": not woken by its post";
  if (r.after != nullptr) r.after(*this, 1);
  printf("%s: taken %ld ms after the work came with the post lost, %ld ms with it\n", r.name, lost, posted);

  // A stop ends the sleep too: the thread is joined well before its time-out.
  if (!r.joins) return;
  const auto t0 = Clock::now();
  r.stop(*this);
  stopped = true;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_LT(took, static_cast<long>(r.bound_ms) / 2) << r.name << ": the stop waited for the time-out";
}

INSTANTIATE_TEST_SUITE_P(Threads, Waits, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
