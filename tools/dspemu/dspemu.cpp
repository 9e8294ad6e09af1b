// The DSP emulator (see dspemu.h).
//
// Limits: datagrams up to 64 KiB are read (a frame is at most 28 + 11 x 1508 bytes); 16
// registrations are kept (the last one per MAC); transcript lines show at most 32
// parameters of a slot.
#include "tools/dspemu/dspemu.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dspemu {

namespace {

constexpr size_t kMaxDatagram = 65536;
constexpr size_t kMaxRegistrations = 16;
constexpr size_t kLineParams = 32;

double mono_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool unix_addr(const std::string& path, sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  memcpy(a->sun_path, path.data(), path.size());
  return true;
}

// The responses to one frame from the board: one per command, in order.
std::vector<Slot> answer_slots(const Frame& in) {
  std::vector<Slot> out;
  for (const Slot& s : in.slots) {
    if (s.type != 0) continue;
    Slot r;
    r.index = s.index;
    r.length = 10;  // header, parameter 0 and parameter 1: the status (byte 8 of the command)
    r.cls = s.cls;
    r.type = 2;
    r.fcode = s.fcode;
    r.count = 2;
    r.params = {0, 0};
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::string slot_line(double t, Dir dir, const Addr& addr, const Slot& slot) {
  char head[128];
  snprintf(head, sizeof head, "%12.6f %s ch %04x mt %u idx %3u len %3u cls %02x type %u fc %04x n %u:", t,
           dir == Dir::in ? "<" : ">", addr.channel, addr.type, slot.index, slot.length, slot.cls, slot.type,
           slot.fcode, slot.count);
  std::string line = head;
  const size_t shown = std::min(slot.params.size(), kLineParams);
  for (size_t i = 0; i < shown; ++i) {
    char w[8];
    snprintf(w, sizeof w, " %04x", slot.params[i]);
    line += w;
  }
  if (slot.params.size() > shown) line += " ...";
  return line;
}

struct Emu::State {
  Options opt;
  std::string dsp_path, board_path, log_path;
  int fd = -1;
  int wake = -1;  // eventfd that ends the thread's wait
  std::thread thread;
  double t0 = 0;

  mutable std::mutex mtx;  // guards everything below
  std::deque<Record> records;
  std::vector<Registration> regs;
  Stats stats;
  FILE* log = nullptr;

  double now() const { return mono_now() - t0; }

  void log_line_locked(const std::string& line) {
    if (log == nullptr) return;
    fputs(line.c_str(), log);
    fputc('\n', log);
  }

  void note(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mtx);
      char t[24];
      snprintf(t, sizeof t, "%12.6f ", now());
      log_line_locked(t + text);
      if (log) fflush(log);
    }
    if (opt.on_note) opt.on_note(text);
  }

  void record(Dir dir, const Frame& f) {
    Record r{now(), dir, f};
    {
      std::lock_guard<std::mutex> lock(mtx);
      for (const Slot& s : f.slots) log_line_locked(slot_line(r.t, dir, f.addr, s));
      if (log) fflush(log);
      if (dir == Dir::in) {
        ++stats.frames_in;
        stats.slots_in += f.slots.size();
      } else {
        ++stats.frames_out;
        stats.slots_out += f.slots.size();
      }
      records.push_back(r);
      if (opt.max_records != 0 && records.size() > opt.max_records) records.pop_front();
    }
    if (opt.on_record) opt.on_record(r);
  }

  // One datagram to the board; a board that is not there loses it.
  int send_bytes(std::span<const uint8_t> bytes) {
    sockaddr_un to;
    if (!unix_addr(board_path, &to)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    if (sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
      const int e = errno;
      std::lock_guard<std::mutex> lock(mtx);
      ++stats.lost;
      errno = e;
      return -1;
    }
    return 0;
  }

  void take_registration(std::span<const uint8_t> bytes) {
    const auto reg = parse_registration(bytes);
    if (!reg) {
      {
        std::lock_guard<std::mutex> lock(mtx);
        ++stats.bad_registrations;
      }
      note("bad registration of " + std::to_string(bytes.size()) + " bytes ignored");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mtx);
      ++stats.registrations;
      auto same = std::find_if(regs.begin(), regs.end(), [&](const Registration& r) { return r.mac == reg->mac; });
      if (same != regs.end()) *same = *reg;
      else if (regs.size() < kMaxRegistrations) regs.push_back(*reg);
    }
    note("registration mac " + mac_text(reg->mac) + " ifindex " + std::to_string(reg->ifindex) + " noack " +
         std::to_string(reg->no_ack));
  }

  void take_frame(std::span<const uint8_t> bytes) {
    Parsed p = parse_datagram(bytes);
    if (p.verdict != Verdict::ok) {
      {
        std::lock_guard<std::mutex> lock(mtx);
        ++stats.bad;
      }
      note("bad datagram of " + std::to_string(bytes.size()) + " bytes ignored: " + verdict_name(p.verdict));
      return;
    }
    record(Dir::in, p.frame);
    if (p.frame.addr.dsp != kDspMac) {
      std::lock_guard<std::mutex> lock(mtx);
      ++stats.not_ours;
      return;
    }
    Frame out;
    out.slots = answer_slots(p.frame);
    if (out.slots.empty()) return;
    out.addr = p.frame.addr;
    out.addr.type = 1;
    out.addr.dsp = kDspMac;
    out.declared = static_cast<uint32_t>(out.slots.size());
    send_recorded(out);
  }

  // Recorded before it goes, so that the transcript has it by the time the board reacts.
  int send_recorded(const Frame& f) {
    record(Dir::out, f);
    if (send_bytes(encode_frame(f)) == 0) return 0;
    const int e = errno;
    note(std::string("frame to the board lost: ") + strerror(e));
    errno = e;
    return -1;
  }

  void run() {
    std::vector<uint8_t> buf(kMaxDatagram);
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0) continue;
      const std::span<const uint8_t> bytes(buf.data(), static_cast<size_t>(n));
      if (is_registration(bytes)) take_registration(bytes);
      else take_frame(bytes);
    }
  }
};

Emu::Emu() : s_(std::make_unique<State>()) {}
Emu::~Emu() { stop(); }

int Emu::start(const Options& options) {
  if (s_->fd >= 0) {
    errno = EBUSY;
    return -1;
  }
  s_->opt = options;
  const std::string run = options.root + "/run";
  s_->dsp_path = run + "/dspe-dsp";
  s_->board_path = run + "/dspe-board";
  s_->log_path = run + "/dspemu.log";
  sockaddr_un me;
  if (!unix_addr(s_->dsp_path, &me)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  mkdir(run.c_str(), 0775);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(s_->dsp_path.c_str());  // left by an earlier run
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  s_->wake = eventfd(0, EFD_CLOEXEC);
  if (s_->wake < 0) {
    const int e = errno;
    close(fd);
    unlink(s_->dsp_path.c_str());
    errno = e;
    return -1;
  }
  s_->fd = fd;
  s_->t0 = mono_now();
  {
    std::lock_guard<std::mutex> lock(s_->mtx);
    s_->log = fopen(s_->log_path.c_str(), "w");
    s_->stats = Stats{};
    s_->records.clear();
    s_->regs.clear();
  }
  s_->thread = std::thread([this] { s_->run(); });
  return 0;
}

void Emu::stop() {
  if (s_->fd < 0) return;
  const uint64_t one = 1;
  if (write(s_->wake, &one, sizeof one) < 0) {
    // The thread then ends at its next datagram; nothing else can wake it.
  }
  if (s_->thread.joinable()) s_->thread.join();
  close(s_->fd);
  close(s_->wake);
  unlink(s_->dsp_path.c_str());
  s_->fd = s_->wake = -1;
  std::lock_guard<std::mutex> lock(s_->mtx);
  if (s_->log) fclose(s_->log);
  s_->log = nullptr;
}

int Emu::send_frame(const Frame& frame) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return s_->send_recorded(frame);
}

int Emu::send_raw(std::span<const uint8_t> bytes) {
  if (s_->fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  return s_->send_bytes(bytes);
}

std::vector<Record> Emu::records() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return {s_->records.begin(), s_->records.end()};
}

void Emu::clear_records() {
  std::lock_guard<std::mutex> lock(s_->mtx);
  s_->records.clear();
}

std::vector<Registration> Emu::registrations() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return s_->regs;
}

Stats Emu::stats() const {
  std::lock_guard<std::mutex> lock(s_->mtx);
  return s_->stats;
}

std::string Emu::log_path() const { return s_->log_path; }

bool Emu::wait(const std::function<bool()>& pred, unsigned timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace dspemu
