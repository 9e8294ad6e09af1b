// The main-control-module simulator (see kebosim.h).
//
// Every datagram, in either direction, goes through one pipeline: silent, drop,
// corruption, delay or reorder, then passed on (sent on the wire, or taken in), and
// perhaps passed on a second time. Taking in runs the receiver's checks with the
// simulator's own codec, answers ACK or NAK, filters repeats and collects link messages.
// The simulator's own reliable packets go one at a time: the next is sent when the one
// before is acknowledged (or given up).
//
// One thread (pump) receives, releases held packets, resends and runs the periodic jobs,
// about every millisecond; one recursive lock guards the state, so that a hook run in the
// thread may call back into the simulator.
#include "tools/kebosim/kebosim.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "host/host_net.h"
#include "host/host_sys.h"

namespace kebosim {

uint64_t now_us() {
  timeval tv;
  host_gettimeofday(&tv);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What identifies a packet apart from its sequence number and the codes that follow from
// it: its type, flags, acknowledged number and payload. A resend has the same one.
uint64_t fingerprint(std::span<const uint8_t> b) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto add = [&h](uint8_t v) { h = (h ^ v) * 0x100000001B3ull; };
  if (b.size() < kHeaderSize) {
    for (uint8_t v : b) add(v);
    return h;
  }
  for (size_t i : {2u, 3u, 8u, 9u}) add(b[i]);
  for (size_t i = kHeaderSize; i < b.size(); ++i) add(b[i]);
  return h;
}

enum FaultKind : uint64_t { kDrop = 1, kDup, kDelay, kReorder, kLen, kCks, kCode };

}  // namespace

const char* fate_name(Fate f) {
  switch (f) {
    case Fate::passed: return "passed";
    case Fate::dropped: return "dropped";
    case Fate::silent: return "silent";
    case Fate::held: return "held";
    case Fate::duplicate: return "duplicate";
  }
  return "?";
}

std::span<const uint8_t> Message::body() const {
  if (payload.size() < 9) return {};
  const size_t len = static_cast<size_t>(payload[7]) << 8 | payload[8];
  return {payload.data() + 9, std::min(len, payload.size() - 9)};
}

std::vector<uint8_t> link_msg(uint8_t code, std::span<const uint8_t> body, uint32_t callid,
                              uint8_t slot) {
  std::vector<uint8_t> m(9 + body.size());
  const uint8_t head[9] = {static_cast<uint8_t>(callid >> 24), static_cast<uint8_t>(callid >> 16),
                           static_cast<uint8_t>(callid >> 8),  static_cast<uint8_t>(callid),
                           slot, 2, code, static_cast<uint8_t>(body.size() >> 8),
                           static_cast<uint8_t>(body.size())};
  std::copy(head, head + 9, m.begin());
  std::copy(body.begin(), body.end(), m.begin() + 9);
  return m;
}

struct Sim::State {
  Sim* self = nullptr;
  Options opt;
  int fd = -1;
  int gfd = -1;  // the multicast group, or -1
  std::thread thread;
  std::atomic<bool> stop{false};
  mutable std::recursive_mutex m;

  Faults faults[2];
  bool silent = false;
  uint16_t seq = 0;  // the last sequence number used

  struct Pending {
    uint16_t seq;
    std::vector<uint8_t> bytes;
    bool multicast;
    unsigned sends;
    uint64_t due;
  };
  std::deque<Pending> reliable;  // the front one is on its way

  struct Held {
    Dir dir;
    std::vector<uint8_t> bytes;
    bool multicast;
    uint64_t src;  // source address (low 32 bits) and port (the 16 above)
    uint8_t corrupted;
    uint64_t due;     // delayed until then
    bool until_next;  // reordered: passes after the next packet of its direction
  };
  std::vector<Held> held;
  std::unordered_map<uint64_t, uint32_t> seen[2];  // repeats of a fingerprint, per direction
  // Fingerprints by sequence number of the packets each side sent: an ACK or NAK is known
  // by the packet it answers, whatever its own number.
  std::vector<uint64_t> fp_by_seq[2] = {std::vector<uint64_t>(65536), std::vector<uint64_t>(65536)};

  struct Last {
    uint16_t seq, checksum;
    uint64_t t;
  };
  std::unordered_map<uint16_t, Last> last;  // the board's last reliable packet, per source port

  std::vector<Record> records;
  std::vector<Message> messages;
  std::vector<SubCtl> subctls;
  std::function<void(Sim&, const SubCtl&)> subctl_hook;
  Stats stats;
  std::function<void(Sim&, const Message&)> message_hook;
  std::function<void(const Record&)> record_hook;
  struct Job {
    unsigned ms;
    uint64_t due;
    std::function<void(Sim&)> fn;
  };
  std::vector<Job> jobs;

  uint16_t next_seq() {
    seq = static_cast<uint16_t>(seq + 1);
    if (seq == 0xFFFF) seq = 0;  // 0xFFFF means "answers no packet"
    return seq;
  }

  // While a received datagram is taken in: when the kernel got it, on the host clock.
  uint64_t arrived_us = 0;
  uint64_t at() const { return arrived_us != 0 ? arrived_us : now_us(); }

  void record(Dir d, Fate f, uint8_t corrupted, Verdict v, std::span<const uint8_t> bytes) {
    Record r;
    r.t_us = d == Dir::in ? at() : now_us();
    r.dir = d;
    r.fate = f;
    r.corrupted = corrupted;
    r.verdict = v;
    r.bytes.assign(bytes.begin(), bytes.end());
    decode_header(bytes, r.h);
    if (record_hook) record_hook(r);
    if (opt.keep_records) records.push_back(std::move(r));
  }

  bool roll(Dir d, uint64_t fp, uint32_t n, FaultKind kind, double p) const {
    if (p <= 0) return false;
    if (p >= 1) return true;
    const uint64_t h = mix(mix(opt.seed) ^ mix(fp ^ (static_cast<uint64_t>(n) << 20) ^
                                              (kind << 56) ^ (static_cast<uint64_t>(d) << 63)));
    return static_cast<double>(h >> 11) * 0x1.0p-53 < p;
  }

  void wire(std::span<const uint8_t> bytes, bool multicast) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(multicast ? kMcPort : opt.port);
    to.sin_addr.s_addr = htonl(multicast ? kMcGroup : opt.board);
    host_sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  void deliver(const Held& p, Fate f) {
    if (p.dir == Dir::out) {
      wire(p.bytes, p.multicast);
      record(Dir::out, f, p.corrupted, Verdict::ok, p.bytes);
    } else {
      take_in(p.bytes, p.src, f, p.corrupted, p.multicast);
    }
  }

  // The packet's fingerprint, and what an answer to it will be known by. Sequence numbers
  // depend on how the two sides' packets happened to interleave; contents do not.
  uint64_t fingerprint_of(Dir d, std::span<const uint8_t> bytes) {
    Header h;
    if (!decode_header(bytes, h)) return fingerprint(bytes);
    const int sender = d == Dir::out ? 1 : 0;  // fp_by_seq[1]: the simulator's packets
    if (h.msg_class == 1 && (h.flags & 0x03)) return mix(fp_by_seq[1 - sender][h.ack] ^ (h.flags & 0x83));
    const uint64_t fp = fingerprint(bytes);
    fp_by_seq[sender][h.seq] = fp;
    return fp;
  }

  void pass(Dir d, std::vector<uint8_t> bytes, bool multicast, uint64_t src) {
    if (silent) {
      record(d, Fate::silent, 0, Verdict::ok, bytes);
      return;
    }
    const uint64_t fp = fingerprint_of(d, bytes);
    const uint32_t n = seen[static_cast<int>(d)][fp]++;
    const Faults& f = faults[static_cast<int>(d)];
    if (roll(d, fp, n, kDrop, f.drop)) {
      record(d, Fate::dropped, 0, Verdict::ok, bytes);
      return;
    }
    uint8_t c = 0;
    if (bytes.size() >= kHeaderSize && roll(d, fp, n, kLen, f.corrupt_length)) {
      const uint16_t len = static_cast<uint16_t>((bytes[4] << 8 | bytes[5]) + 1);
      bytes[4] = static_cast<uint8_t>(len >> 8);
      bytes[5] = static_cast<uint8_t>(len);
      c |= kCorruptLength;
    }
    if (bytes.size() >= kHeaderSize && roll(d, fp, n, kCks, f.corrupt_checksum)) {
      bytes[11] ^= 1;
      c |= kCorruptChecksum;
    }
    if (bytes.size() > 2 && roll(d, fp, n, kCode, f.corrupt_code)) {
      bytes[bytes.size() > kHeaderSize + 6 ? kHeaderSize + 6 : 2] ^= 0x40;
      c |= kCorruptCode;
    }
    Held p{d, std::move(bytes), multicast, src, c, 0, false};
    const bool delay = roll(d, fp, n, kDelay, f.delay);
    if (delay || roll(d, fp, n, kReorder, f.reorder)) {
      p.until_next = !delay;
      p.due = now_us() + static_cast<uint64_t>(opt.delay_ms) * 1000;
      record(d, Fate::held, c, Verdict::ok, p.bytes);
      held.push_back(std::move(p));
      return;
    }
    deliver(p, Fate::passed);
    if (roll(d, fp, n, kDup, f.duplicate)) deliver(p, Fate::duplicate);
    // A reordered packet passes right after the next one of its direction.
    std::vector<Held> next;
    for (auto it = held.begin(); it != held.end();) {
      if (it->until_next && it->dir == d) {
        next.push_back(std::move(*it));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    for (const Held& h : next) deliver(h, Fate::passed);
  }

  void send_front() {
    if (reliable.empty() || reliable.front().sends > 0) return;
    Pending& p = reliable.front();
    p.sends = 1;
    p.due = now_us() + static_cast<uint64_t>(opt.resend_ms) * 1000;
    ++stats.reliable_sent;
    pass(Dir::out, p.bytes, p.multicast, 0);
  }

  // Sends the front packet again, or gives it up once it has been sent max_sends times.
  void resend_front() {
    Pending& p = reliable.front();
    if (opt.max_sends != 0 && p.sends >= opt.max_sends) {
      reliable.pop_front();
      ++stats.given_up;
      send_front();
      return;
    }
    ++p.sends;
    ++stats.resends;
    p.due = now_us() + static_cast<uint64_t>(opt.resend_ms) * 1000;
    pass(Dir::out, p.bytes, p.multicast, 0);
  }

  void answer(uint16_t acked, bool nak, bool short_mac) {
    Header h;
    h.version = opt.version;
    h.msg_class = 1;
    h.msg_kind = 2;
    h.flags = static_cast<uint8_t>((nak ? 0x02 : 0x01) | (short_mac ? 0x80 : 0));
    h.seq = next_seq();
    h.ack = acked;
    ++(nak ? stats.naks_out : stats.acks_out);
    pass(Dir::out, build(h, {}, opt.addr), false, 0);
  }

  void take_in(const std::vector<uint8_t>& bytes, uint64_t src, Fate f, uint8_t corrupted, bool group) {
    Header h;
    const Verdict v = check(bytes, static_cast<uint32_t>(src));
    record(Dir::in, f, corrupted, v, bytes);
    if (v != Verdict::ok) {
      ++stats.refused;
      if (decode_header(bytes, h) && (h.flags & 0x04)) answer(h.seq, true, h.flags & 0x80);
      return;
    }
    decode_header(bytes, h);
    ++stats.taken;
    if (h.msg_class == 1 && h.msg_kind == 2 && (h.flags & 0x03)) {
      const bool ack = h.flags & 0x01;
      ++(ack ? stats.acks_in : stats.naks_in);
      if (!reliable.empty() && reliable.front().sends > 0 && reliable.front().seq == h.ack) {
        if (ack) {
          reliable.pop_front();
          ++stats.acknowledged;
          send_front();
        } else {
          resend_front();
        }
      }
    }
    if (h.flags & 0x04) {
      answer(h.seq, false, h.flags & 0x80);
      const uint64_t t = at();
      const uint16_t port = static_cast<uint16_t>(src >> 32);
      auto it = last.find(port);
      const bool repeat = it != last.end() && it->second.seq == h.seq &&
                          it->second.checksum == h.checksum && t - it->second.t < 3000000;
      last[port] = {h.seq, h.checksum, t};
      if (repeat) {
        ++stats.repeats;
        return;
      }
    }
    if (h.msg_class == 5 && (h.flags & 0x40)) {
      SubCtl s{at(), h, group, std::vector<uint8_t>(bytes.begin() + kHeaderSize, bytes.end())};
      if (subctl_hook) subctl_hook(*self, s);
      if (opt.keep_records) subctls.push_back(std::move(s));
    }
    if (h.msg_class == 2) {
      Message msg;
      msg.t_us = at();
      msg.h = h;
      msg.payload.assign(bytes.begin() + kHeaderSize, bytes.end());
      ++stats.messages;
      if (message_hook) message_hook(*self, msg);
      if (opt.keep_records) messages.push_back(std::move(msg));
    }
  }

  // Everything waiting on one socket. On the group, the simulator's own datagrams come
  // back and are skipped; any other sender there is the board (whose loopback address the
  // host cannot tell apart from its other ones).
  void receive(int s, bool group) {
    uint8_t buf[2048];
    for (;;) {
      timeval stamp{};
      if (peek_stamp(s, &stamp) < 0) break;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = host_recvfrom(s, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      uint32_t a = ntohl(from.sin_addr.s_addr);
      if (group) {
        if (a == opt.addr) continue;
        a = opt.board;
      }
      const uint64_t src = a | static_cast<uint64_t>(ntohs(from.sin_port)) << 32;
      arrived_us = arrival(stamp);
      pass(Dir::in, std::vector<uint8_t>(buf, buf + n), group, src);
      arrived_us = 0;
    }
  }

  // The kernel's receive stamp of the next datagram on s, from a peek (the stamp comes
  // only as a control message, never through SIOCGSTAMP, once SO_TIMESTAMP is on).
  // -1 when nothing waits; a zero stamp when the kernel gave none.
  static int peek_stamp(int s, timeval* stamp) {
    uint8_t byte;
    iovec v{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(s, &m, MSG_PEEK | MSG_DONTWAIT) < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) memcpy(stamp, CMSG_DATA(c), sizeof *stamp);
    return 0;
  }

  // A receive stamp moved onto the host clock: a busy machine may run this thread late,
  // and a late note would shift the board's timing. The two clocks are read together: the
  // host's between two reads of the machine's, again when the thread lost the processor
  // between them (the age would then be off by that time).
  static uint64_t arrival(const timeval& stamp) {
    const auto us = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
    timeval before{}, after{};
    uint64_t now = now_us();
    if (stamp.tv_sec == 0) return now;
    for (int tries = 0; tries < 5; ++tries) {
      if (gettimeofday(&before, nullptr) != 0) return now;
      now = now_us();
      if (gettimeofday(&after, nullptr) != 0) return now;
      if (us(after) - us(before) < 200) break;
    }
    const int64_t age = us(before) - us(stamp);
    return age > 0 && static_cast<uint64_t>(age) < now ? now - static_cast<uint64_t>(age) : now;
  }

  void pump() {
    while (!stop) {
      pollfd p[2] = {{fd, POLLIN, 0}, {gfd, POLLIN, 0}};
      poll(p, gfd >= 0 ? 2 : 1, 1);
      std::lock_guard<std::recursive_mutex> lock(m);
      receive(fd, false);
      if (gfd >= 0) receive(gfd, true);
      const uint64_t t = now_us();
      std::vector<Held> due;
      for (auto it = held.begin(); it != held.end();) {
        if (!it->until_next && it->due <= t) {
          due.push_back(std::move(*it));
          it = held.erase(it);
        } else {
          ++it;
        }
      }
      for (const Held& h : due) deliver(h, Fate::passed);
      if (!reliable.empty() && reliable.front().sends > 0 && reliable.front().due <= t) resend_front();
      for (Job& j : jobs) {
        if (j.due > t) continue;
        j.due = t + static_cast<uint64_t>(j.ms) * 1000;
        j.fn(*self);
      }
    }
  }
};

Sim::Sim() : s_(std::make_unique<State>()) { s_->self = this; }

Sim::~Sim() { stop(); }

int Sim::start(const Options& options) {
  stop();
  s_->opt = options;
  s_->stop = false;
  const int fd = host_socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kLinkPort);
  a.sin_addr.s_addr = htonl(options.addr);
  if (host_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);  // each arrival's stamp
  s_->fd = fd;
  if (options.group) {
    const int g = host_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in ga{};
    ga.sin_family = AF_INET;
    ga.sin_port = htons(kMcPort);
    ga.sin_addr.s_addr = htonl(kMcGroup);
    if (g < 0 || host_bind(g, reinterpret_cast<sockaddr*>(&ga), sizeof ga) != 0) {
      const int e = errno;
      if (g >= 0) close(g);
      close(fd);
      s_->fd = -1;
      errno = e;
      return -1;
    }
    setsockopt(g, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    s_->gfd = g;
  }
  s_->thread = std::thread([st = s_.get()] { st->pump(); });
  return 0;
}

void Sim::stop() {
  if (!s_->thread.joinable()) return;
  s_->stop = true;
  s_->thread.join();
  close(s_->fd);
  s_->fd = -1;
  if (s_->gfd >= 0) close(s_->gfd);
  s_->gfd = -1;
}

uint16_t Sim::send_packet(Header h, std::span<const uint8_t> payload, bool multicast, bool keep_seq) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  if (!keep_seq) h.seq = s_->next_seq();
  std::vector<uint8_t> bytes = build(h, payload, s_->opt.addr);
  if (h.flags & 0x04) {
    s_->reliable.push_back({h.seq, std::move(bytes), multicast, 0, 0});
    s_->send_front();
  } else {
    s_->pass(Dir::out, std::move(bytes), multicast, 0);
  }
  return h.seq;
}

uint16_t Sim::send_command(uint8_t code, std::span<const uint8_t> body, uint32_t callid,
                           bool reliable, bool multicast) {
  Header h;
  h.version = s_->opt.version;
  h.msg_class = 2;
  h.msg_kind = 1;
  h.flags = static_cast<uint8_t>((reliable ? 0x04 : 0) | (multicast ? 0x08 : 0) |
                                 (s_->opt.version >= 18 ? 0x80 : 0));
  return send_packet(h, link_msg(code, body, callid), multicast);
}

uint16_t Sim::send_subctl(std::span<const uint8_t> payload, bool reliable, bool multicast) {
  Header h;
  h.version = s_->opt.version;
  h.msg_class = 5;
  h.msg_kind = 3;
  h.flags = static_cast<uint8_t>(0x40 | (reliable ? 0x04 : 0) | (multicast ? 0x08 : 0));
  return send_packet(h, payload, multicast);
}

uint16_t Sim::send_param(const param::Msg& m, bool reliable, bool multicast) {
  return send_subctl(param::encode(m), reliable, multicast);
}

void Sim::send_raw(std::span<const uint8_t> datagram, bool multicast) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->pass(Dir::out, std::vector<uint8_t>(datagram.begin(), datagram.end()), multicast, 0);
}

void Sim::send_ack(uint16_t seq, bool short_mac) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->answer(seq, false, short_mac);
}

void Sim::send_nak(uint16_t seq, bool short_mac) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->answer(seq, true, short_mac);
}

void Sim::set_faults(Dir dir, const Faults& faults) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->faults[static_cast<int>(dir)] = faults;
}

void Sim::set_silent(bool silent) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->silent = silent;
}

bool Sim::silent() const {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  return s_->silent;
}

void Sim::set_next_seq(uint16_t seq) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->seq = static_cast<uint16_t>(seq - 1);
}

void Sim::on_message(std::function<void(Sim&, const Message&)> fn) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->message_hook = std::move(fn);
}

void Sim::on_record(std::function<void(const Record&)> fn) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->record_hook = std::move(fn);
}

void Sim::on_subctl(std::function<void(Sim&, const SubCtl&)> fn) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->subctl_hook = std::move(fn);
}

void Sim::every(unsigned ms, std::function<void(Sim&)> fn) {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  s_->jobs.push_back({ms, now_us() + static_cast<uint64_t>(ms) * 1000, std::move(fn)});
}

std::vector<Record> Sim::records() const {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  return s_->records;
}

std::vector<Message> Sim::messages() const {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  return s_->messages;
}

std::vector<SubCtl> Sim::subctls() const {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  return s_->subctls;
}

Stats Sim::stats() const {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  return s_->stats;
}

size_t Sim::pending() const {
  std::lock_guard<std::recursive_mutex> lock(s_->m);
  return s_->reliable.size();
}

const Options& Sim::options() const { return s_->opt; }

bool Sim::wait(const std::function<bool()>& pred, unsigned timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kebosim
