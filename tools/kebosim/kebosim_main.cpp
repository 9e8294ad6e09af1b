// kebosim: the main control module's simulator, run by hand beside a board.
//
//   kebosim [--root DIR] [options]      (see usage below)
//
// Attaches to the board root as a peer (the board's loopback instance), plays the main
// control module's side of registration and polling, prints every packet (or, with
// --brief, every link message) with its time, and takes commands on standard input: send
// commands, raw datagrams, parameter sub-control requests, fault switches, the list of
// registered boards. Polls and their acknowledgements, one pair every 2 s each way, are
// printed only after "trace polls on", so that a person can type between the lines.
// Runs until "quit", end of input (unless --stay), or Ctrl-C.
#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/host_dev.h"
#include "host/host_sys.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

// Printed in three situations: on standard output for --help (exit 0), on standard error for a bad
// option (exit 2), and by run_command() for a line that matches none of its branches. The text is
// kept by hand, so a new option or command has to be added here as well as in the code that parses
// it.
constexpr const char* kUsage =
    "usage: kebosim [--root DIR] [--kebo 10.1.1.1|172.31.1.1] [--board ADDR] [--seed N]\n"
    "               [--version N] [--resend MS] [--max-sends N] [--delay-ms MS] [--quiet]\n"
    "               [--brief] [--stay] [--passive] [--system 7|9] [--nation HEX]\n"
    "               [--reset-count HEX] [--poll-ms MS] [--[in-|out-]FAULT P ...] [--silent]\n"
    "  --brief: one line per link message instead of every packet; --stay: keep running at\n"
    "  the end of input; --passive: do not answer registrations nor poll (the Kebo's side)\n"
    "  FAULT: drop dup delay reorder length checksum code (P from 0 to 1; both ways unless\n"
    "         prefixed in- (from the board) or out- (to the board))\n"
    "commands on standard input:\n"
    "  send CODE [BODY] [CALLID]     a reliable command (hexadecimal code, body, call id)\n"
    "  unreliable CODE [BODY]        a command without acknowledgement\n"
    "  raw HEX                       a datagram exactly as given\n"
    "  presence [u]                  a parameter presence request to any board (u: answer by\n"
    "                                unicast, else to the multicast group)\n"
    "  param OP SESSION [u]          a parameter request to the board that answered a presence:\n"
    "                                OP start, end, set, get or restart; SESSION a number\n"
    "  subctl HEX                    a reliable sub-control request with that payload\n"
    "  fault in|out|both FAULT P     set a fault switch\n"
    "  silent on|off                 stop or resume all traffic (a silent Kebo does not poll)\n"
    "  trace polls on|off            print the polls and their acknowledgements (off at start)\n"
    "  stats                         counters\n"
    "  boards                        the boards that asked to register, and their state\n"
    "  station LOGICAL PHYSICAL      answer the board's station-number query for LOGICAL\n"
    "                                with PHYSICAL (0 removes it; unknown ones get no answer)\n"
    "  stations                      the station-number table\n"
    "  quit\n";

// Takes two digits per byte without separators or prefix: "0a1B" gives 0x0A, 0x1B. Empty text
// succeeds and gives no bytes, an odd number of digits fails. After a failure in the middle, out
// still holds the pairs read before it, so use it only when the result is true.
bool parse_hex(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t b = 0;
    auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    // from_chars stops quietly at the first character that is no digit: "1g" would give 1 without
    // an error. Comparing the end pointer rejects such half-read pairs.
    if (ec != std::errc() || p != text.data() + i + 2) return false;
    out.push_back(b);
  }
  return true;
}

// Succeeds only when the whole text is one number that fits T: "256" fails for a uint8_t, and
// "12x" fails although out has then already been set to 12. In base 16 a "0x" prefix is refused
// too, because from_chars stops at the x.
template <typename T>
bool parse_num(std::string_view text, T& out, int base = 10) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && p == text.data() + text.size();
}

// The range test is written so that it must hold, which also refuses "nan", since comparisons with
// it are false. out may be written before the value is refused, so callers parse into a local
// variable first.
bool parse_prob(std::string_view text, double& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= 0 && out <= 1;
}

bool parse_addr(const std::string& text, uint32_t& out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

// Maps the fault names shared by the command-line options and the "fault" command to the field of
// f, or nullptr for an unknown name. The result points into f. Whether it is null depends on the
// name alone, so one check on either direction's table covers both.
double* fault_field(kebosim::Faults& f, std::string_view name) {
  if (name == "drop") return &f.drop;
  if (name == "dup") return &f.duplicate;
  if (name == "delay") return &f.delay;
  if (name == "reorder") return &f.reorder;
  if (name == "length") return &f.corrupt_length;
  if (name == "checksum") return &f.corrupt_checksum;
  if (name == "code") return &f.corrupt_code;
  return nullptr;
}

// Zero point of the printed times. main() sets it before sim.start() creates the simulator's
// thread, so the printers can read it without a lock.
uint64_t g_start_us;
std::atomic<bool> g_tracePolls{false};  // written by the command reader, read by the printers

constexpr uint8_t kPollCode = 0x1D;

// Whether a record is a poll, or the acknowledgement of one, that is not to be printed.
// Runs in the simulator's thread alone: it remembers the sequence numbers of the last
// polls each way, to know their acknowledgements.
bool hidden_poll(const kebosim::Record& r) {
  using Seqs = std::array<uint16_t, 8>;
  static std::array<Seqs, 2> polls = [] {  // per sender (0 the board, 1 the simulator)
    std::array<Seqs, 2> p;
    for (Seqs& q : p) q.fill(0xFFFF);  // 0xFFFF answers no packet
    return p;
  }();
  // Running write positions into the two rings, used modulo 8. Unsigned overflow does no harm,
  // because 2^32 is a multiple of 8.
  static unsigned next[2];
  // While tracing is on, polls are printed and not remembered. Just after it is switched off, the
  // acknowledgement of an earlier poll can therefore still be printed.
  if (g_tracePolls || r.bytes.size() < kebosim::kHeaderSize) return false;
  const int sender = r.dir == kebosim::Dir::in ? 0 : 1;
  if (r.h.msg_class == 2 && r.bytes.size() > kebosim::kHeaderSize + 6 &&
      r.bytes[kebosim::kHeaderSize + 6] == kPollCode) {
    // The ninth entry overwrites the first. Every record of a poll takes a place, so resends and
    // held packets use up several with the same number, and an acknowledgement that comes after
    // eight newer entries is printed.
    polls[sender][next[sender]++ % 8] = r.h.seq;
    return true;
  }
  // Example: the simulator's poll with sequence number 500 was stored in polls[1]; the board's ACK
  // has sender 0 and ack 500, so it is looked for in polls[1 - 0] and hidden. The number is not
  // removed when found, so a repeated ACK is hidden as well.
  if (r.h.msg_class == 1 && (r.h.flags & 0x03))  // an ACK or NAK answers the other side
    for (uint16_t s : polls[1 - sender])
      if (s == r.h.ack) return true;
  return false;
}

// One line per link message that passed, in either direction.
void print_message(const kebosim::Record& r) {
  // The nine bytes asked for are the link message's header: code at 6, body length at 7 and 8,
  // body from 9. Without this check the reads below would run past the packet and m.size() - 9
  // would wrap. A resent command that passes again is printed again.
  if (r.fate != kebosim::Fate::passed || r.verdict != kebosim::Verdict::ok || r.h.msg_class != 2 ||
      r.bytes.size() < kebosim::kHeaderSize + 9 || hidden_poll(r))
    return;
  const std::span<const uint8_t> m(r.bytes.data() + kebosim::kHeaderSize, r.bytes.size() - kebosim::kHeaderSize);
  const double t = static_cast<double>(r.t_us - g_start_us) / 1e6;
  // The length is big-endian and comes from the message itself, so it is cut to the bytes that are
  // there: a declared 0x0102 (258) in a message of 29 bytes gives 20.
  const size_t len = std::min<size_t>(static_cast<size_t>(m[7] << 8 | m[8]), m.size() - 9);
  printf("%10.3f %s %02x %-22s callid %08x body %3zu:", t, r.dir == kebosim::Dir::in ? "<" : ">", m[6],
         kebosim::code_name(m[6]), kebosim::callid_of(m), len);
  // Only the first 24 body bytes are shown, while the count printed before them is the full one; "
  // ..." appears from 25 bytes on.
  for (size_t i = 0; i < len && i < 24; ++i) printf(" %02x", m[9 + i]);
  printf("%s\n", len > 24 ? " ..." : "");
  fflush(stdout);
}

// The board as its last presence reply named it (the simulator's thread writes it).
std::mutex g_mtxBoard;
// Guarded, like g_boardKnown, by g_mtxBoard: print_subctl() writes both in the simulator's thread,
// send_param() reads them in the thread that reads commands.
kebosim::param::Party g_board;
bool g_boardKnown;

// The sender named in the parameter requests. The MAC is a constant (0x02 in its first octet marks
// it as locally administered), so simulators running side by side differ here only in their
// address.
kebosim::param::Party own_party(const kebosim::Sim& sim) {
  kebosim::param::Party p;
  p.type = 0x0101;  // a management peer
  p.mac = {0x02, 0x4b, 0x45, 0x42, 0x4f, 0x01};
  p.addr = sim.options().addr;
  return p;
}

// Hook for sub-control packets, run in the simulator's thread. A payload that does not decode as a
// parameter message is skipped. The result is optional: "-" stands for a message without one, 0
// for accepted, other values for refused.
void print_subctl(kebosim::Sim&, const kebosim::SubCtl& s) {
  const auto m = kebosim::param::decode(s.payload);
  if (!m) return;  // printed as a packet already
  const auto& d = m->src;
  printf("  param reply %02x session %u result %s from type %04x mac %02x:%02x:%02x:%02x:%02x:%02x addr "
         "%u.%u.%u.%u%s\n",
         m->code, m->session, !m->result ? "-" : *m->result == 0 ? "accepted" : "refused", d.type, d.mac[0],
         d.mac[1], d.mac[2], d.mac[3], d.mac[4], d.mac[5], d.addr >> 24, (d.addr >> 16) & 0xFF,
         (d.addr >> 8) & 0xFF, d.addr & 0xFF, s.group ? " (multicast)" : "");
  fflush(stdout);
  // The last presence reply wins: when several boards answer one request, later "param" commands
  // go to the one whose reply came last.
  if (m->code == kebosim::param::reply_code(kebosim::param::presence)) {
    std::lock_guard<std::mutex> lock(g_mtxBoard);
    g_board = m->src;
    g_boardKnown = true;
  }
}

// A parameter request; false for an unknown operation.
bool send_param(kebosim::Sim& sim, const std::string& op, uint16_t session, bool unicast) {
  static const std::pair<const char*, uint8_t> kOps[] = {
      {"start", kebosim::param::session_start}, {"end", kebosim::param::session_end},
      {"set", kebosim::param::value_set},       {"get", kebosim::param::value_get},
      {"restart", kebosim::param::restart},
  };
  kebosim::param::Msg m;
  for (const auto& [name, code] : kOps)
    if (op == name) m.code = code;
  // Code 0 serves as the mark for "no such operation". This relies on a new Msg starting with code
  // 0, and on no operation in the table having that code.
  if (m.code == 0) return false;
  {
    // The lock covers only the copy of g_board and is released before the request is queued, so
    // the simulator's thread, which takes the same mutex in print_subctl(), is not held up by the
    // sending. Without a presence reply the notice is printed and the request still goes out, with
    // the default g_board as its destination.
    std::lock_guard<std::mutex> lock(g_mtxBoard);
    if (!g_boardKnown) printf("no presence reply yet: the request names no board\n");
    m.dst = g_board;
  }
  m.session = session;
  m.src = own_party(sim);
  m.reply_mode = unicast ? 1 : 0;
  printf("queued seq %u\n", sim.send_param(m));
  return true;
}
// Prints records of any fate, unlike print_message(): a delayed packet gives one line when held
// and another when it passes, and a dropped one shows as dropped.
void print_record(const kebosim::Record& r) {
  if (hidden_poll(r)) return;
  const double t = static_cast<double>(r.t_us - g_start_us) / 1e6;
  const char* dir = r.dir == kebosim::Dir::in ? "<" : ">";
  // Such a record has an all-zero decoded header, so only its size is worth printing.
  if (r.bytes.size() < kebosim::kHeaderSize) {
    printf("%10.3f %s %-9s %zu bytes\n", t, dir, kebosim::fate_name(r.fate), r.bytes.size());
    return;
  }
  const kebosim::Header& h = r.h;
  // Class and kind are printed side by side as two hexadecimal digits, so a command reads "type
  // 21", as in kTypeCommand.
  printf("%10.3f %s %-9s seq %5u ack %5u type %x%x flags %02x len %4u", t, dir,
         kebosim::fate_name(r.fate), h.seq, h.ack, h.msg_class, h.msg_kind, h.flags, h.length);
  // This tests the size, not the class: for a packet that carries no link message, the value is
  // just the seventh byte of its payload.
  if (r.bytes.size() > kebosim::kHeaderSize + 6) printf(" code %02x", r.bytes[kebosim::kHeaderSize + 6]);
  if (r.corrupted) printf(" corrupted%s%s%s", r.corrupted & kebosim::kCorruptLength ? " length" : "",
                          r.corrupted & kebosim::kCorruptChecksum ? " checksum" : "",
                          r.corrupted & kebosim::kCorruptCode ? " code" : "");
  // Indexed by the numeric value of Verdict, so the order must follow that enumeration; a new
  // verdict needs an entry here, or the lookup below runs past the end.
  static constexpr const char* kVerdict[] = {"", " SHORT", " BAD-LENGTH", " BAD-CHECKSUM", " BAD-MAC"};
  if (r.dir == kebosim::Dir::in && r.fate == kebosim::Fate::passed)
    printf("%s", kVerdict[static_cast<int>(r.verdict)]);
  printf("\n");
  fflush(stdout);
}

// The board's internal address on the simulator's network: its slot from "ipaddr2".
uint32_t board_address(uint32_t kebo) {
  char v[32];
  uint32_t a = 0;
  if (host_bootenv_get("ipaddr2", v, sizeof v) != 0 || !parse_addr(v, a)) a = 3;
  return (kebo & 0xFFFFFF00u) | (a & 0xFFu);
}

// The casts are needed because uint64_t is unsigned long on some platforms, while %llu takes
// unsigned long long.
void print_stats(const kebosim::Stats& s, size_t pending) {
  printf("taken %llu refused %llu repeats %llu messages %llu | acks in %llu out %llu | naks in %llu "
         "out %llu | reliable sent %llu resends %llu acknowledged %llu given up %llu pending %zu\n",
         static_cast<unsigned long long>(s.taken), static_cast<unsigned long long>(s.refused),
         static_cast<unsigned long long>(s.repeats), static_cast<unsigned long long>(s.messages),
         static_cast<unsigned long long>(s.acks_in), static_cast<unsigned long long>(s.acks_out),
         static_cast<unsigned long long>(s.naks_in), static_cast<unsigned long long>(s.naks_out),
         static_cast<unsigned long long>(s.reliable_sent), static_cast<unsigned long long>(s.resends),
         static_cast<unsigned long long>(s.acknowledged), static_cast<unsigned long long>(s.given_up),
         pending);
  fflush(stdout);
}

// One line of standard input; false for "quit".
bool run_command(kebosim::Sim& sim, kebosim::Kebo* kebo, const std::string& line,
                 kebosim::Faults faults[2]) {
  std::istringstream in(line);
  std::string word;
  // A blank line is not the end: it is passed over and reading goes on.
  if (!(in >> word)) return true;
  std::vector<std::string> args;
  for (std::string a; in >> a;) args.push_back(a);
  std::vector<uint8_t> bytes;
  if (word == "quit") return false;
  // The branches test the word together with the number of arguments, so "send" alone falls
  // through to the usage text at the end. Values that are found bad inside a branch give "bad
  // arguments" instead.
  if ((word == "send" || word == "unreliable") && !args.empty()) {
    uint8_t code = 0;
    uint32_t callid = 0xAABBCCDD;
    // "send 2a 0102 11223344" gives code 0x2A, a body of two bytes and call id 0x11223344; "send
    // 2a" sends an empty body with the default call id. The arguments go by position, so a call id
    // needs a body before it.
    if (!parse_num(args[0], code, 16) || (args.size() > 1 && !parse_hex(args[1], bytes)) ||
        (args.size() > 2 && !parse_num(args[2], callid, 16))) {
      printf("bad arguments: %s\n", line.c_str());
      return true;
    }
    printf("queued seq %u\n", sim.send_command(code, bytes, callid, word == "send"));
  } else if (word == "raw" && args.size() == 1 && parse_hex(args[0], bytes)) {
    sim.send_raw(bytes);
  } else if (word == "presence" && args.size() <= 1) {
    kebosim::param::Msg m;
    m.code = kebosim::param::presence;
    m.src = own_party(sim);
    m.reply_mode = !args.empty() && args[0] == "u" ? 1 : 0;
    printf("queued seq %u\n", sim.send_param(m));
  } else if (word == "param" && (args.size() == 2 || args.size() == 3)) {
    uint16_t session = 0;
    if (!parse_num(args[1], session) || !send_param(sim, args[0], session, args.size() == 3 && args[2] == "u"))
      printf("bad arguments: %s\n", line.c_str());
  } else if (word == "subctl" && args.size() == 1 && parse_hex(args[0], bytes)) {
    printf("queued seq %u\n", sim.send_subctl(bytes));
  } else if (word == "fault" && args.size() == 3) {
    double p = 0;
    const bool in_dir = args[0] == "in" || args[0] == "both";
    const bool out_dir = args[0] == "out" || args[0] == "both";
    // Everything is checked before either table is touched, so a bad line leaves the faults of
    // both directions as they were.
    if ((!in_dir && !out_dir) || fault_field(faults[0], args[1]) == nullptr || !parse_prob(args[2], p)) {
      printf("bad arguments: %s\n", line.c_str());
      return true;
    }
    // set_faults() takes a whole set, so the current settings are kept in main()'s array and one
    // field is changed there. Started with --out-drop 0.1, "fault in dup 0.5" thus leaves the
    // outgoing drop at 0.1.
    if (in_dir) *fault_field(faults[0], args[1]) = p;
    if (out_dir) *fault_field(faults[1], args[1]) = p;
    sim.set_faults(kebosim::Dir::in, faults[0]);
    sim.set_faults(kebosim::Dir::out, faults[1]);
  } else if (word == "silent" && args.size() == 1 && (args[0] == "on" || args[0] == "off")) {
    sim.set_silent(args[0] == "on");
  } else if (word == "trace" && args.size() == 2 && args[0] == "polls" && (args[1] == "on" || args[1] == "off")) {
    g_tracePolls = args[1] == "on";
  } else if (word == "stats") {
    print_stats(sim.stats(), sim.pending());
  } else if (word == "station" && args.size() == 2) {
    uint16_t physical = 0;
    // kebo is null with --passive, where no registrations are handled. The logical number is kept
    // as text, 1 to 12 characters, and the physical one must fit 16 bits.
    if (!kebo || !parse_num(args[1], physical) || args[0].empty() || args[0].size() > 12) {
      printf("bad arguments (or passive): %s\n", line.c_str());
      return true;
    }
    kebo->set_station(args[0], physical);
    if (physical == 0)
      printf("station %s taken out of the table\n", args[0].c_str());
    else
      printf("station %s is %u: the board's next query for it gets this answer\n", args[0].c_str(), physical);
  } else if (word == "stations") {
    printf("%s", kebo ? kebo->stations().c_str() : "passive: no stations\n");
  } else if (word == "boards") {
    printf("%s", kebo ? kebo->list().c_str() : "passive: no registrations kept\n");
  } else {
    printf("%s", kUsage);
  }
  fflush(stdout);
  return true;
}

}  // namespace

// Exit codes: 0 after a normal end or --help, 1 when the host layer or the socket cannot be
// started, 2 for a bad command line.
int main(int argc, char** argv) {
  const char* root = nullptr;
  kebosim::Options opt;
  kebosim::Faults faults[2];  // in, out
  std::string kebo = "10.1.1.1", board;
  bool silent = false, quiet = false, brief = false, stay = false, passive = false;
  kebosim::KeboOptions role;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    // Steps on to the option's argument, so it may be called only where has is true, and once per
    // option.
    auto value = [&] { return std::string(argv[++i]); };
    if (a == "--help") {
      printf("%s", kUsage);
      return 0;
    } else if (a == "--root" && has) {
      root = argv[++i];
    } else if (a == "--kebo" && has) {
      kebo = value();
    } else if (a == "--board" && has) {
      board = value();
    } else if (a == "--seed" && has && parse_num(argv[i + 1], opt.seed)) {
      // The number was already parsed in the condition, so only the index moves here. A bad number
      // makes the condition false, and the option falls through to the fault branch, where its
      // name is unknown and the program ends with the usage text. The other numeric options work
      // the same way.
      ++i;
    } else if (a == "--version" && has && parse_num(argv[i + 1], opt.version)) {
      ++i;
    } else if (a == "--resend" && has && parse_num(argv[i + 1], opt.resend_ms)) {
      ++i;
    } else if (a == "--max-sends" && has && parse_num(argv[i + 1], opt.max_sends)) {
      ++i;
    } else if (a == "--delay-ms" && has && parse_num(argv[i + 1], opt.delay_ms)) {
      ++i;
    } else if (a == "--silent") {
      silent = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--brief") {
      brief = true;
    } else if (a == "--stay") {
      stay = true;
    } else if (a == "--passive") {
      passive = true;
    } else if (a == "--system" && has && parse_num(argv[i + 1], role.system)) {
      ++i;
    } else if (a == "--nation" && has && parse_num(argv[i + 1], role.nation, 16)) {
      ++i;
    } else if (a == "--reset-count" && has && parse_num(argv[i + 1], role.reset_count, 16)) {
      ++i;
    } else if (a == "--poll-ms" && has && parse_num(argv[i + 1], role.poll_ms)) {
      ++i;
    } else if (a.rfind("--", 0) == 0 && has) {
      // Catches the remaining options with a value as fault names, so it must stay behind the
      // named ones. "--in-drop 0.2" sets the drop of faults[0] only, "--drop 0.2" that of both
      // directions.
      std::string name = a.substr(2);
      // Bit 1 stands for faults[0] (from the board), bit 2 for faults[1] (to the board).
      int dirs = 3;  // both
      if (name.rfind("in-", 0) == 0) dirs = 1, name = name.substr(3);
      if (name.rfind("out-", 0) == 0) dirs = 2, name = name.substr(4);
      double p = 0;
      if (fault_field(faults[0], name) == nullptr || !parse_prob(argv[i + 1], p)) {
        fprintf(stderr, "%s", kUsage);
        return 2;
      }
      ++i;
      if (dirs & 1) *fault_field(faults[0], name) = p;
      if (dirs & 2) *fault_field(faults[1], name) = p;
    } else {
      fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (!parse_addr(kebo, opt.addr) || (!board.empty() && !parse_addr(board, opt.board))) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (host_start(root, HOST_PEER) != 0) return 1;
  // This has to wait until host_start() has succeeded, because board_address() reads the boot
  // variable through the host layer. An address given with --board is kept.
  if (board.empty()) opt.board = board_address(opt.addr);
  // The printers get each record through the hook, and a program that may run for days must not
  // collect them in memory.
  opt.keep_records = false;

  kebosim::Sim sim;
  timeval tv;
  host_gettimeofday(&tv);
  g_start_us = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
  // --quiet wins over --brief. At most one printer is installed, so hidden_poll() sees each record
  // no more than once.
  if (!quiet) sim.on_record(brief ? print_message : print_record);
  std::unique_ptr<kebosim::Kebo> role_kebo;
  if (!passive) {
    role.log = [](const std::string& line) {
      printf("kebosim: %s\n", line.c_str());
      fflush(stdout);
    };
    // role_kebo is declared after sim and so destroyed before it; it was given a reference to sim,
    // so keep this order.
    role_kebo = std::make_unique<kebosim::Kebo>(sim, role);
  }
  sim.on_subctl(print_subctl);
  // Faults and silence are set before start(), so they already apply to the first packet.
  sim.set_faults(kebosim::Dir::in, faults[0]);
  sim.set_faults(kebosim::Dir::out, faults[1]);
  sim.set_silent(silent);
  if (sim.start(opt) != 0) {
    fprintf(stderr, "kebosim: cannot bind %s:%u (%s)\n", kebo.c_str(), kebosim::kLinkPort, strerror(errno));
    return 1;
  }
  printf("kebosim: %s on instance %d, board %u.%u.%u.%u; type a command or \"quit\"\n", kebo.c_str(),
         host_instance(), opt.board >> 24, (opt.board >> 16) & 0xFF, (opt.board >> 8) & 0xFF,
         opt.board & 0xFF);
  fflush(stdout);
  bool quit = false;
  // The loop ends with "quit" or at the end of input; only the second leaves quit false and lets
  // --stay take effect. pause() returns after a handled signal, which is why it stands in a loop.
  for (std::string line; !quit && std::getline(std::cin, line);) quit = !run_command(sim, role_kebo.get(), line, faults);
  // Without a terminal (a script's background job) the simulator keeps serving until it
  // is stopped by a signal.
  while (stay && !quit) pause();
  // Stopped before the counters are read, so that the traffic does not change them between stats()
  // and pending().
  sim.stop();
  print_stats(sim.stats(), sim.pending());
  return 0;
}
