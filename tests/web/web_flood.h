// Neighbours that flood the web server from many loopback addresses, all driven by one
// thread of the test: each client keeps one connection (connected without blocking, so
// that a handshake the kernel drops holds nobody else), sends its request, takes its
// answer at its own pace, and connects again `gap_ms` after the server closed it. Or, with
// `rate` set, new connections are opened at that rate from the addresses in turn, each
// left to the server. Counts the connection attempts made and the connections the server
// took (it answered or closed them), so that a run can tell the rate the server takes.
// With `times` set, each client stops after that many connections; with `stagger_ms`, a
// group's clients come one after another (a trickle of addresses).
//
// Limits: a connection the server has not taken after 60 s is given up (counted apart).
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/web/web_support.h"

namespace web {

enum class FloodKind {
  slow_reader,  // the greeting set SGTYPE1.rom, read at read_bps
  page,         // a guarded page: the password page
  guess,        // a wrong password posted
  silent,       // connects and sends nothing
};

struct FloodGroup {
  int first;          // addresses 127.A.0.first on (web::loop_addr)
  int addrs;
  int per = 1;        // clients at each address
  FloodKind kind;
  int gap_ms = 2000;  // it connects again this long after its connection was closed
  int read_bps = 5000;
  int times = 0;      // connections each client makes before it stops; 0: for ever
  int stagger_ms = 0; // > 0: the group's clients start this far apart, in turn, from start_ms
  int start_ms = 0;   // ... after the flood starts
};

class Flood {
 public:
  // Clients of the groups against the server at 127.A.0.2:port; rate > 0: instead of each
  // client keeping one connection, `rate` new connections a second from the clients in turn.
  Flood(u16 port, std::vector<FloodGroup> groups, int rate = 0) : port_(port), rate_(rate) {
    for (const FloodGroup& g : groups)
      for (int a = 0; a < g.addrs; ++a)
        for (int k = 0; k < g.per; ++k) clients_.push_back(Client{g, g.first + a});
    // Each client starts within its first gap, so that they do not all come in one pass;
    // a staggered group's in turn.
    const long t0 = now_ms();
    int k = 0;
    for (size_t i = 0; i < clients_.size(); ++i) {
      const FloodGroup& g = clients_[i].g;
      k = i > 0 && clients_[i - 1].g.first == g.first ? k + 1 : 0;
      clients_[i].next = g.stagger_ms > 0 ? t0 + g.start_ms + static_cast<long>(k) * g.stagger_ms : t0 + static_cast<long>(i * 997 % 2000);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<long> attempts{0};  // connect calls
  std::atomic<long> taken{0};     // connections the server answered or closed
  std::atomic<long> answered{0};  // ... of which it answered
  std::atomic<long> sets{0};      // ... of which greeting sets (each built for its reader)
  std::atomic<long> given_up{0};  // not taken within 60 s
  std::atomic<long> stopped{0};   // clients that have made their `times` connections

 private:
  struct Conn {
    int fd = -1;
    long opened = 0;
    bool connected = false, sent = false, taken = false;
    double credit = 0;
    long paced = 0;  // the slow reader's credit runs from then
  };
  struct Client {
    FloodGroup g;
    int src;
    long next = 0;
    int made = 0;
    bool stopped = false;  // made its `times` and all have ended
    std::vector<Conn> conns;  // one, or with a rate as many as are open
  };

  static long now_ms() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  }

  static std::string request(FloodKind k) {
    switch (k) {
      case FloodKind::slow_reader:
        return "GET /SGTYPE1.rom HTTP/1.0\r\n\r\n";
      case FloodKind::page:
        return "GET /index.htm HTTP/1.0\r\n\r\n";
      case FloodKind::guess:
        return form_request(".PASSWORD=flood&.REDIRECT=index.htm");
      case FloodKind::silent:
        break;
    }
    return "";
  }

  Conn open(const Client& c) {
    Conn n;
    n.opened = now_ms();
    n.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c.g.kind == FloodKind::slow_reader) {
      const int small = 4096;
      setsockopt(n.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, loop_addr(c.src).c_str(), &a.sin_addr);
    bind(n.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(port_);
    inet_pton(AF_INET, loop_addr(2).c_str(), &d.sin_addr);
    ++attempts;
    if (connect(n.fd, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0) n.connected = true;
    else if (errno != EINPROGRESS) n.opened = 0;  // failed at once: ended below
    return n;
  }

  // What the poll saw of the connection (revents); false once it has ended.
  bool step(const Client& c, Conn& n, short revents, long now) {
    if (n.opened == 0) return false;
    if (!n.connected) {
      if (revents == 0) return now - n.opened < 60000 || (++given_up, false);
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(n.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return false;
      n.connected = true;
      revents = 0;
    }
    if (!n.sent) {
      const std::string r = request(c.g.kind);
      n.sent = r.empty() || ::send(n.fd, r.data(), r.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(r.size());
    }
    const bool slow = c.g.kind == FloodKind::slow_reader;
    if (slow) {
      n.credit = std::min(n.credit + c.g.read_bps * static_cast<double>(now - (n.paced ? n.paced : now)) / 1000.0, 4096.0);
      n.paced = now;
    }
    if (revents == 0) {
      if (n.taken || now - n.opened < 60000) return true;
      ++given_up;
      return false;
    }
    char b[8192];
    const size_t room = slow ? std::min(sizeof b, static_cast<size_t>(n.credit)) : sizeof b;
    // A slow reader takes nothing beyond its pace, but sees its connection end.
    if (room == 0 && !(revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    const ssize_t got = recv(n.fd, b, room > 0 ? room : 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (!n.taken) {
      n.taken = true;
      ++taken;
      if (got > 0) ++answered;
      if (got > 0 && c.g.kind == FloodKind::slow_reader) ++sets;
    }
    if (got <= 0) return false;
    n.credit -= static_cast<double>(got);
    return true;
  }

  void run() {
    size_t turn = 0;
    double due = static_cast<double>(now_ms());
    std::vector<pollfd> fds;
    std::vector<Conn*> of;
    std::vector<Client*> whose;
    while (!stop_) {
      long now = now_ms();
      for (; rate_ > 0 && due <= static_cast<double>(now); due += 1000.0 / rate_) {
        Client& c = clients_[turn++ % clients_.size()];
        c.conns.push_back(open(c));
      }
      fds.clear();
      of.clear();
      whose.clear();
      for (Client& c : clients_) {
        if (rate_ == 0 && c.conns.empty() && now >= c.next && (c.g.times == 0 || c.made < c.g.times)) {
          c.conns.push_back(open(c));
          ++c.made;
        }
        for (Conn& n : c.conns) {
          const short events = n.connected ? (POLLIN | POLLRDHUP) : POLLOUT;
          fds.push_back(pollfd{n.fd, events, 0});
          of.push_back(&n);
          whose.push_back(&c);
        }
      }
      poll(fds.data(), fds.size(), 10);
      now = now_ms();
      for (size_t i = 0; i < fds.size(); ++i) {
        Conn& n = *of[i];
        if (step(*whose[i], n, fds[i].revents, now)) continue;
        close(n.fd);
        n.fd = -1;
        whose[i]->next = now + whose[i]->g.gap_ms;
      }
      for (Client& c : clients_) {
        std::erase_if(c.conns, [](const Conn& n) { return n.fd < 0; });
        if (!c.stopped && c.conns.empty() && c.g.times > 0 && c.made == c.g.times) {
          c.stopped = true;
          ++stopped;
        }
      }
      // Slow readers take their answer on the clock, not on each wake-up.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (Client& c : clients_)
      for (Conn& n : c.conns) close(n.fd);
  }

  u16 port_;
  int rate_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace web
