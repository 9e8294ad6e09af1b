// Helpers of the web tests: inputs made by the Python fixture writer, and a client of the
// in-process web server on the instance's loopback addresses.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/test_root.h"
#include "web/http.h"
#include "web/web.h"
#include "web/webcb.h"

namespace web {

// A mu-law WAV file of n voice bytes (a pattern, so a cut or shifted copy shows).
inline std::string mulaw_wav(size_t n) {
  const auto le = [](uint32_t v, int len) {
    std::string b;
    for (int i = 0; i < len; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
  };
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 5 + 1);
  const std::string body = "WAVEfmt " + le(16, 4) + le(7, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) +
                           le(8, 2) + "data" + le(static_cast<uint32_t>(n), 4) + data;
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// Gives the pages a password, stored as the board stores it (its CRC).
inline void set_password(const char* pw) {
  char crc[8];
  snprintf(crc, sizeof crc, "%u", EccCrc16(0, reinterpret_cast<const u8*>(pw), static_cast<int>(strlen(pw))));
  ConfigSetParam("$PWVAL", crc);
  ConfigCommit();
}

// The pages of the turn tests: the password "secret", the index, the password page, and an
// image too large for any socket buffer (a client that does not read it holds its slot).
inline void guarded_pages() {
  set_password("secret");
  test_write("/home/http/index.htm", "index");
  test_write("/home/http/password.htm", "password");
  test_write("/home/http/huge.gif", std::string(8 << 20, 'h'));
}

// Runs the fixture writer with the arguments (host paths are made from board paths by the
// caller). True when it succeeded.
inline bool fixture(const std::string& args) {
  const std::string cmd = "/usr/bin/python3 " NOLB_WEB_FIXTURES " " + args;
  return system(cmd.c_str()) == 0;
}

// The board's clock: the machine's plus an offset that a test moves forward.
struct OffsetClock {
  static inline std::atomic<int64_t> offset{0};
  static uint64_t now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() +
                                 offset.load());
  }
  static void sleep(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
  static constexpr host_clock_ops ops{now, sleep};
  static void jump_seconds(int s) { offset += static_cast<int64_t>(s) * 1000000; }
};

// 127.A.0.<last>; beyond one segment (last 255 on), 127.A.9.1 on: more client addresses
// than a LAN segment holds, where the instance's other folders are not used.
inline std::string loop_addr(int last) {
  const std::string a = "127." + std::to_string(host_instance()) + ".";
  if (last < 255) return a + "0." + std::to_string(last);
  return a + std::to_string(9 + (last - 255) / 250) + "." + std::to_string(1 + (last - 255) % 250);
}

// A client connection from 127.A.0.<src> to the server's port; rcvbuf: its receive
// buffer's size (0: the system's), for a client that reads slowly.
class Client {
 public:
  explicit Client(u16 port, int src = 2, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, loop_addr(src).c_str(), &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(port);
    inet_pton(AF_INET, loop_addr(2).c_str(), &d.sin_addr);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0;
  }
  ~Client() { close(fd_); }
  bool ok() const { return ok_; }
  void send(const std::string& s) const { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  // For a client that the server may drop at any moment (a board that loses its power).
  bool try_send(const std::string& s) const { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  void shut() const { shutdown(fd_, SHUT_WR); }
  // Everything until the server closes, or until timeout_ms passes (then *closed is false).
  std::string read_all(int timeout_ms = 8000, bool* closed = nullptr) const {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        if (closed) *closed = false;
        return out;
      }
      char buf[8192];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // True when the server has sent nothing and not closed within ms.
  bool quiet_for(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Waits until the server holds n clients in its slots; false when it does not after 5 s.
inline bool server_clients(int n) {
  for (int i = 0; i < 500; ++i) {
    if (g_http_clients.load() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits until the server holds n connections in its slots and its waiting table
// together; false when it does not after 5 s. Clients that connect one after another
// wait on it so that none finds the listen backlog full (its SYN would be sent again a
// second later).
inline bool server_connections(int n) {
  for (int i = 0; i < 500; ++i) {
    if (g_http_clients.load() + g_http_waiting.load() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Reply {
  bool closed = false;
  std::string raw, head, body;
  long length = -1;  // Content-length
};

inline Reply split(const std::string& raw, bool closed) {
  Reply r;
  r.raw = raw;
  r.closed = closed;
  const size_t h = raw.find("\r\n\r\n");
  if (h == std::string::npos) return r;
  r.head = raw.substr(0, h + 4);
  r.body = raw.substr(h + 4);
  const size_t cl = r.head.find("Content-length: ");
  if (cl != std::string::npos) r.length = strtol(r.head.c_str() + cl + 16, nullptr, 10);
  return r;
}

// The redirect target of a refresh page, or "".
inline std::string target(const Reply& r) {
  const size_t u = r.body.find("URL=");
  if (u == std::string::npos) return "";
  return r.body.substr(u + 4, r.body.find('"', u) - u - 4);
}

// A form post's request, as a browser sends it.
inline std::string form_request(const std::string& body, const std::string& path = "/form.htm") {
  return "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// curl's answer (head and body) to a GET, or to a form post when form is given, from
// 127.A.0.<src> to the board at 127.A.0.2:port.
inline Reply curl(const std::string& path, int src = 2, const std::string& form = "", u16 port = 8080) {
  std::string cmd = "curl -s -i --max-time 20 --interface " + loop_addr(src) + " ";
  if (!form.empty()) cmd += "--data '" + form + "' ";
  cmd += "'http://" + loop_addr(2) + ":" + std::to_string(port) + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return split(out, true);
}

// The server running in this process on the instance's board address.
class WebServer : public testing::Test {
 protected:
  static constexpr u16 kPort = 8080;
  void SetUp() override {
    test_root();
    host_set_clock(&OffsetClock::ops);
    test_write("/home/http/.keep", "");
    before_start();
    g_usWebServerPortNo = kPort;
    ASSERT_EQ(HttpWebserverStart(), 1u);
    for (int i = 0; i < 200; ++i) {
      Client c(kPort);
      if (c.ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the server does not listen";
  }
  void TearDown() override {
    HttpWebserverShutdown();
    host_set_clock(nullptr);
  }
  virtual void before_start() {}

  Reply request(const std::string& req, int src = 2) {
    Client c(kPort, src);
    EXPECT_TRUE(c.ok());
    c.send(req);
    bool closed = false;
    const std::string raw = c.read_all(8000, &closed);
    return split(raw, closed);
  }
  Reply get(const std::string& path, int src = 2) { return request("GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n", src); }
  Reply post(const std::string& body, int src = 2, const std::string& path = "/form.htm") {
    return request(form_request(body, path), src);
  }
};

}  // namespace web
