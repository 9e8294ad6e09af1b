// A client of the board's transfer endpoint (see vsfrec_client.h).
#include "tools/vsfrec/vsfrec_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "host/host_net.h"
#include "host/host_sys.h"

namespace vsfrec {

namespace {

uint64_t now_us() {
  timeval tv;
  host_gettimeofday(&tv);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

// Milliseconds of a real-time budget that are left.
class Budget {
 public:
  // The deadline is fixed here, so several waits in a row share one budget: with 5000 ms given and
  // 3000 used, the next wait gets 2000.
  explicit Budget(unsigned ms) : end_(mono_ms() + ms) {}
  // Never negative, because poll() takes a negative time-out as "wait for ever"; 0 makes it look
  // once and return.
  int left() const {
    const long long l = end_ - mono_ms();
    return l > 0 ? static_cast<int>(l) : 0;
  }

 private:
  static long long mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  long long end_;
};

}  // namespace

// Class and kind share the fourth byte: class 1 with kind 2 is 0x12. A length of 1000 goes out as
// 00 00 03 E8.
std::array<uint8_t, kCtlLen> encode(const Ctl& c) {
  return {0xC0,
          0xDE,
          c.fixed,
          static_cast<uint8_t>(c.cls << 4 | (c.kind & 0x0F)),
          static_cast<uint8_t>(c.reserved >> 8),
          static_cast<uint8_t>(c.reserved),
          c.data_type,
          c.result,
          static_cast<uint8_t>(c.length >> 24),
          static_cast<uint8_t>(c.length >> 16),
          static_cast<uint8_t>(c.length >> 8),
          static_cast<uint8_t>(c.length)};
}

bool decode(std::span<const uint8_t> b, Ctl& out) {
  if (b.size() < kCtlLen || b[0] != 0xC0 || b[1] != 0xDE) return false;
  out.fixed = b[2];
  out.cls = b[3] >> 4;
  out.kind = b[3] & 0x0F;
  out.reserved = static_cast<uint16_t>(b[4] << 8 | b[5]);
  out.data_type = b[6];
  out.result = b[7];
  // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  out.length = static_cast<uint32_t>(b[8]) << 24 | static_cast<uint32_t>(b[9]) << 16 |
               static_cast<uint32_t>(b[10]) << 8 | b[11];
  return true;
}

std::string describe(const Ctl& c) {
  char text[96];
  snprintf(text, sizeof text, "%x%x result %u type %u length %u", c.cls, c.kind, c.result, c.data_type,
           c.length);
  return text;
}

Client::~Client() { close(); }

// Connects in non-blocking mode so that poll() can bound the wait. fd_ is set only on success;
// after a failure the client stays closed and can be tried again.
int Client::connect(uint32_t board, unsigned timeout_ms, uint16_t port) {
  close();
  const int s = host_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  const int fl = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, fl | O_NONBLOCK);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(board);
  int rc = host_connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    // A failed or interrupted poll() is reported as a time-out too.
    if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1) {
      ::close(s);
      errno = ETIMEDOUT;
      return -1;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells how, and its value becomes
    // the errno the caller sees.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc != 0) {
    // close() may overwrite errno, so the reason for the failure is kept across it.
    const int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  // Back to blocking mode: send() treats every error but EINTR as final, so a full socket buffer
  // must make it wait instead of returning EAGAIN.
  fcntl(s, F_SETFL, fl);
  fd_ = s;
  closed_ = false;
  // Bytes left from an earlier connection would otherwise be read as the start of this one's first
  // message.
  in_.clear();
  return 0;
}

int Client::send(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = host_send(fd_, bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int Client::send_ctl(uint8_t cls, uint8_t kind, uint8_t data_type, uint32_t length) {
  Ctl c;
  c.cls = cls;
  c.kind = kind;
  c.data_type = data_type;
  c.length = length;
  return send(encode(c));
}

int Client::fill(unsigned timeout_ms) {
  // Once the close has been seen, later calls report it at once without polling.
  if (fd_ < 0 || closed_) return 0;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1) return -1;
  uint8_t buf[1024];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    closed_ = true;  // a reset counts as closed too
    return 0;
  }
  // One read may bring part of a message or several; in_ collects them until recv_ctl() takes 12
  // bytes at a time.
  in_.insert(in_.end(), buf, buf + n);
  return 1;
}

Client::Got Client::recv_ctl(Ctl& out, unsigned timeout_ms) {
  const Budget b(timeout_ms);
  // A message already buffered is returned without reading, even after the board has closed. Fewer
  // than 12 bytes followed by a close count as closed.
  while (in_.size() < kCtlLen) {
    const int r = fill(static_cast<unsigned>(b.left()));
    if (r == 0) return Got::closed;
    if (r < 0) return Got::timeout;
  }
  const bool ok = decode(in_, out);
  // Twelve bytes go even when the marker is missing, so the next call starts at the following 12
  // and does not search for a marker.
  in_.erase(in_.begin(), in_.begin() + kCtlLen);
  if (!ok) out = Ctl{};  // the board always sends the marker; zeros show it did not
  return Got::message;
}

bool Client::wait_closed(unsigned timeout_ms) {
  const Budget b(timeout_ms);
  for (;;) {
    const int r = fill(static_cast<unsigned>(b.left()));
    if (r == 0) return true;
    if (r < 0) return false;
  }
}

// in_ is left alone, so complete messages already received can still be taken with recv_ctl().
// Setting fd_ to -1 makes a second call, such as the destructor's, do nothing.
void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int transfer(Client& c, uint8_t data_type, uint32_t length, unsigned timeout_ms, Transfer* out, std::string* why) {
  Transfer t;
  // Every failure passes through here, so the caller gets the answers received so far; steps not
  // reached keep their default Ctl.
  auto fail = [&](const std::string& what) {
    if (why != nullptr) *why = what;
    if (out != nullptr) *out = t;
    return -1;
  };
  Client::Got got_last = Client::Got::message;
  // An answer counts only with the expected class and kind and result 1. got is cleared first, so
  // a time-out or a close leaves the defaults in it, and got_last tells those cases apart.
  auto expect = [&](Ctl& got, uint8_t cls, uint8_t kind) {
    got = Ctl{};
    got_last = c.recv_ctl(got, timeout_ms);
    return got_last == Client::Got::message && got.cls == cls && got.kind == kind && got.result == 1;
  };
  if (c.send_ctl(request, start, data_type, length) != 0) return fail("announce not sent");
  if (!expect(t.announce_answer, request_answer, start)) {
    // The board closes a connection it does not serve at once, without a word.
    if (got_last == Client::Got::closed) return fail("closed without an answer: the endpoint serves another client; try again");
    return fail("announce answered " + describe(t.announce_answer));
  }
  if (c.send_ctl(command, start, data_type, length) != 0) return fail("start not sent");
  if (!expect(t.start_answer, command_answer, start))
    return fail("start answered " + describe(t.start_answer));
  std::vector<uint8_t> chunk(kChunk);
  // Whole chunks only: a length of 1000 sends chunks at 0 and 512, 1024 bytes in all, and a length
  // of 0 sends none. Each byte is the low byte of its offset.
  for (uint32_t sent = 0; sent < length; sent += kChunk) {
    for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<uint8_t>(sent + i);
    if (c.send(chunk) != 0) return fail("data not sent");
  }
  // Taken once the last chunk has been handed to the socket, so pause_ms covers the wait for the
  // completion and not the sending.
  const uint64_t last = now_us();
  if (!expect(t.complete, command_answer, complete))
    return fail("no completion: " + describe(t.complete));
  t.pause_ms = static_cast<double>(now_us() - last) / 1000.0;
  if (c.send_ctl(command, end, 0, 0) != 0) return fail("end not sent");
  if (!expect(t.end_answer, command_answer, end)) return fail("end answered " + describe(t.end_answer));
  if (!c.wait_closed(timeout_ms)) return fail("the board kept the connection open");
  if (out != nullptr) *out = t;
  return 0;
}

}  // namespace vsfrec
