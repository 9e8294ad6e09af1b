// The e-mail path in-process: the link layer's queues as in the link tests, a board
// clock that runs `scale` times faster than the machine's (pauses pass quickly, time-outs
// in seconds), and peers on the instance's loopback: aiosmtpd (a real SMTP server), the
// tests' own fault peer and their own TLS fault peer, Python programs under tools/smtppeer
// started with /usr/bin/python3. The board sees the servers at 192.0.2.25, 192.0.2.26 and
// 192.0.2.27. TLS servers hold a self-signed certificate made once per test process.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/email.h"
#include "delivery/wavhdr.h"
#include "host/host_net.h"
#include "tests/link/vexil_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/stored.h"

extern char** environ;

namespace mail {

using vexil::Bytes;
using vexil::cat;
using vexil::ie;

constexpr u32 kServer = 0xC0000219;  // 192.0.2.25: aiosmtpd
constexpr u32 kFault = 0xC000021A;   // 192.0.2.26: the fault peer
constexpr u32 kTlsFault = 0xC000021B;  // 192.0.2.27: the TLS fault peer
constexpr u16 kPort = 2525;

inline std::string loop_addr(int third, int fourth) {
  return "127." + std::to_string(host_instance()) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A self-signed RSA certificate and its key in `dir` (made once): {cert, key}.
inline std::pair<std::string, std::string> make_cert(const std::string& dir) {
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  if (!std::filesystem::exists(cert)) {
    std::filesystem::create_directories(dir);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=mail.test -keyout '" + key +
                            "' -out '" + cert + "' 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  return {cert, key};
}

// A Python program of tools/smtppeer on loopback.
class Peer {
 public:
  // Starts tools/smtppeer/<script> with the arguments, its output folder `dir`; waits for
  // its ready mark.
  void start(const std::string& script, std::vector<std::string> args, const std::string& dir) {
    args.insert(args.begin(), {"/usr/bin/python3", std::string(NOLB_SOURCE_DIR) + "/tools/smtppeer/" + script});
    args.insert(args.end(), {"--out", dir, "--lifetime", "120"});
    proc_.start(std::move(args), dir);
  }
  void stop() { proc_.stop(); }
  std::string file(const std::string& name) const { return proc_.file(name); }
  bool has(const std::string& name) const { return proc_.has(name); }
  const std::string& dir() const { return proc_.out(); }

 private:
  ReadyPeer proc_;
};

// A mail taken apart by Python's email package.
struct Parsed {
  std::map<std::string, std::string> v;  // "name: value" lines
  std::string attachment;                // decoded bytes
};

inline Parsed parse_mail(const std::string& eml) {
  Parsed p;
  const std::string att = eml + ".wav";
  const std::string cmd = "/usr/bin/python3 " + std::string(NOLB_SOURCE_DIR) + "/tools/smtppeer/mail_parts.py '" +
                          eml + "' '" + att + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return p;
  char line[8192];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t c = s.find(": ");
    if (c != std::string::npos) p.v[s.substr(0, c)] = s.substr(c + 2);
  }
  pclose(f);
  p.attachment = slurp(att);
  return p;
}

// The bytes a mail's attachment must hold: the WAV header, then the voice in order.
inline std::string wav_of(const std::string& voice_bytes) {
  u8 h[WAV_HEADER_SIZE];
  sorn_web_make_wav_header(h, static_cast<u32>(voice_bytes.size()));
  return std::string(reinterpret_cast<char*>(h), sizeof h) + voice_bytes;
}

// Runs `scale` times faster than the machine's clock.
struct ScaledClock {
  static inline std::atomic<uint64_t> base{0};
  static inline std::atomic<uint64_t> scale{1};
  static uint64_t machine() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }
  static uint64_t read() { return base + (machine() - base) * scale; }
  static void sleep(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us / scale)); }
  static constexpr host_clock_ops ops{read, sleep};
  static void install(uint64_t s) {
    base = machine();
    scale = s;
    host_set_clock(&ops);
  }
};

// The stored message file: a header (memo, crypt flag) and the voice.
inline std::string header(const std::string& memo = "empty", u8 crypt = 0) {
  vm_message_header h{};
  memcpy(h.preamble_memo, memo.data(), std::min<size_t>(memo.size(), sizeof h.preamble_memo - 1));
  h.crypt = crypt;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}
// Voice bytes that differ along the file, so a misplaced block shows.
inline std::string voice(size_t n, u8 seed) {
  std::string v(n, '\0');
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<char>((k * 7 + seed + k / 251) & 0xFF);
  return v;
}

class MailTest : public vexil::Vexil {
 protected:
  void SetUp() override {
    vexil::Vexil::SetUp();
    ScaledClock::install(20);
    g_oboard_type = 1;
    g_oSystem = 9;
    g_nation = 0x1FFF;
    g_bset_callid = 1;
    g_bset_cadence = 1;
    g_router_ip = 0;  // the servers are on the board's own subnet
    g_local_ip = htonl(0xC0000201);
    g_netmask = htonl(0xFFFFFF00);
    ASSERT_EQ(host_net_add_map(htonl(kServer), 32, inet_addr(loop_addr(6, 25).c_str())), 0);
    ASSERT_EQ(host_net_add_map(htonl(kFault), 32, inet_addr(loop_addr(6, 26).c_str())), 0);
    ASSERT_EQ(host_net_add_map(htonl(kTlsFault), 32, inet_addr(loop_addr(6, 27).c_str())), 0);
    init_vm_q();
    for (const char* d : {stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32)})
      test_write((std::string(d) + "/.keep").c_str(), "");
  }
  void TearDown() override {
    vmsg_q_thread_stop();
    tr1_Flag = 0;
    vexil::Vexil::TearDown();
  }

  void start_smtp(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--host", loop_addr(6, 25), "--port", std::to_string(kPort)});
    smtp_.start("smtp_peer.py", args, test_path("/host/smtp"));
  }
  void start_fault(const std::string& mode) {
    fault_.start("smtp_fault_peer.py", {"--host", loop_addr(6, 26), "--port", std::to_string(kPort), "--mode", mode},
                 test_path("/host/fault"));
  }
  // aiosmtpd's switches for TLS ("starttls" or "implicit") with the test's certificate.
  static std::vector<std::string> tls(const char* how) {
    const auto [cert, key] = make_cert(test_path("/host/tls"));
    return {"--tls", how, "--cert", cert, "--key", key};
  }
  void start_tls_fault(const std::string& mode) {
    const auto [cert, key] = make_cert(test_path("/host/tls"));
    tls_fault_.start("tls_fault_peer.py",
                     {"--host", loop_addr(6, 27), "--port", std::to_string(kPort), "--mode", mode, "--cert", cert,
                      "--key", key},
                     test_path("/host/tlsfault"));
  }

  // Command 0xAD for message `no` with the elements; the server and port first unless
  // given.
  void queue_mail(u16 no, const Bytes& extra, u32 server = kServer) {
    Bytes body = {1, static_cast<u8>(no >> 8), static_cast<u8>(no)};
    body = cat({body, ie(0x08, vexil::be32(server)), ie(0x18, {kPort >> 8, kPort & 0xFF}),
                ie(0x09, {'b', 'o', 'x', '@', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'}), extra});
    command(0xAD, body);
  }
  u32 queued() const { return (vm_q.tail + VM_Q_SIZE - vm_q.head) % VM_Q_SIZE; }
  // Sends until the ring is empty (at most `passes` passes).
  void drain(int passes = 5) {
    for (int k = 0; k < passes && queued() > 0; ++k) process_email_send();
  }
  static void put_message(u16 no, const std::string& content, int part = 21) {
    test_write(stored::usr(part, no), content);
  }

  Peer smtp_;
  Peer fault_;
  Peer tls_fault_;
};

}  // namespace mail
