// Visual-voice-mail download in-process: the listener thread runs, command 0x59 prepares a
// fetch on a channel, and a client on loopback (curl, or a raw socket where a client must
// misbehave) fetches it. The board's clock is the link tests' fast clock: its time moves
// with the threads' pauses, and a test moves it on to pass a time-out at once.
#include "tests/delivery/usb_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "delivery/vvm.h"
#include "host/host_net.h"
#include "tests/support/stored.h"

namespace {

using namespace exportfx;

// The machine's clock and real pauses, plus an offset a test adds to pass a time-out.
// (The link tests' instant pauses would let the listener's idle passes race the clock on.)
struct OffsetClock {
  static inline std::atomic<uint64_t> offset{0};
  static uint64_t read() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) +
           offset;
  }
  static void sleep(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
  static constexpr host_clock_ops ops{read, sleep};
  static void advance(uint64_t us) { offset += us; }
};

class Vvm : public Export {
 protected:
  void SetUp() override {
    Export::SetUp();
    host_set_clock(&OffsetClock::ops);
    for (int ch = 0; ch < 8; ++ch) g_call_id[ch] = callid_from_bytes(0x4B, 0, 1, static_cast<u8>(ch));
    ASSERT_EQ(create_thread_for_vvm_data(0), 0);
    dir_ = test_path("/host/client");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    vvm_download_thread_stop();
    EXPECT_EQ(vvm_sessions_running(), 0);
    Export::TearDown();
  }

  static std::string url(int ch, const std::string& path) {
    in_addr a{host_net_self()};
    return "http://" + std::string(inet_ntoa(a)) + ":" + std::to_string(VVM_PORT_BASE + 4 * ch) + path;
  }
  void prepare(int ch, u16 num, u8 type = 1) { command(0x59, {type, static_cast<u8>(num >> 8), static_cast<u8>(num)}, g_call_id[ch]); }
  // The events of a code since the last look, as their last three bytes.
  std::vector<vexil::Bytes> events(u8 code) {
    for (vexil::Sent& s : sent()) kept_.push_back(std::move(s));
    std::vector<vexil::Bytes> out;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->code() == code) {
        const vexil::Bytes b = it->body();
        out.emplace_back(b.size() >= 3 ? b.end() - 3 : b.begin(), b.end());
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  // Waits (real time) for the first event of a code.
  std::vector<vexil::Bytes> wait_event(u8 code, int ms = 10000) {
    std::vector<vexil::Bytes> got;
    for (int k = 0; k < ms / 5 && got.empty(); ++k) {
      got = events(code);
      if (got.empty()) usleep(5000);
    }
    return got;
  }
  // Moves the board's clock past the 10 s time-outs until the event comes: a thread that
  // noted its time only after a move (a busy machine) needs another.
  std::vector<vexil::Bytes> time_out(u8 code) {
    std::vector<vexil::Bytes> got;
    for (int k = 0; k < 20 && got.empty(); ++k) {
      OffsetClock::advance(11'000'000);
      got = wait_event(code, 500);
    }
    return got;
  }
  static bool listening(int ch) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = host_net_self();
    a.sin_port = htons(static_cast<u16>(VVM_PORT_BASE + 4 * ch));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  // A raw client: connected, with a small receive buffer when asked.
  static int client(int ch, int rcvbuf = 0) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = host_net_self();
    a.sin_port = htons(static_cast<u16>(VVM_PORT_BASE + 4 * ch));
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  // Waits until the board has sent the client something (10 s at most).
  static bool board_sent(int s) {
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
  }
  // Waits until a connection's thread runs (10 s at most).
  static bool session_runs() {
    for (int k = 0; k < 2000 && vvm_sessions_running() == 0; ++k) usleep(5000);
    return vvm_sessions_running() > 0;
  }
  static void say(int s, const std::string& text) { ASSERT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
  // Everything until the board closes (10 s at most).
  static std::string drain(int s) {
    std::string got;
    char buf[65536];
    for (int k = 0; k < 2000; ++k) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  static void put(u16 num, const std::string& voice_bytes, int part = 21) {
    test_write(stored::usr(part, num),
               header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}) + voice_bytes);
  }

  std::string dir_;
  std::vector<vexil::Sent> kept_;
};

// curl saves the file under the name the board gives; its header, its WAV header and its
// voice are the stored message's, and sox decodes it to the same G.711 bytes. The URL's
// number does not choose the message: the prepared one is sent.
TEST_F(Vvm, CurlFetchesThePreparedMessageByteForByte) {
  const std::string v = voice(20000, 12);
  put(12, v);
  struct Case {
    const char* path;
    const char* saved;
  } cases[] = {{"/0012.WAV", "0012.WAV"}, {"/0099.wav", "0099.wav"}, {"/x%22y.Wav", "x22y.Wav"}};
  for (const Case& c : cases) {
    prepare(2, 12);
    ASSERT_TRUE(events(0xA6).empty());
    const std::string out = run("cd '" + dir_ + "' && curl -s -S -OJ -D headers --max-time 20 '" + url(2, c.path) + "' 2>&1");
    EXPECT_EQ(out, "") << c.path;
    const std::string got = test_read(("/host/client/" + std::string(c.saved)).c_str());
    expect_wav(got, static_cast<u32>(v.size()), 7, c.path);
    EXPECT_TRUE(got.substr(58) == v) << c.path;
    const std::string headers = test_read("/host/client/headers");
    EXPECT_NE(headers.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Content-Length: " + std::to_string(v.size() + 58) + "\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Content-Type: application/x-nolb\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Content-Disposition: attachment; filename=\"" + std::string(c.saved) + "\"\r\n"), std::string::npos)
        << headers;
    EXPECT_EQ(wait_event(0xAA), (std::vector<vexil::Bytes>{{1, 0, 12}})) << c.path;
    EXPECT_EQ(vsf_chan[2].state, VSF_CH_IDLE);
  }
  // sox reads it as 8000 Hz mu-law, one channel, and gives back the stored bytes.
  const std::string f = dir_ + "/0012.WAV";
  EXPECT_EQ(run("soxi -r '" + f + "'"), "8000\n");
  EXPECT_EQ(run("soxi -c '" + f + "'"), "1\n");
  EXPECT_EQ(run("soxi -e '" + f + "'"), "u-law\n");
  run("sox '" + f + "' -t raw -e mu-law -b 8 '" + dir_ + "/voice.raw'");
  EXPECT_TRUE(test_read("/host/client/voice.raw") == v);
  EXPECT_TRUE(events(0xAA).empty());  // one event per fetch
}

// An enciphered message goes out plain: from a plain copy when there is room for one,
// deciphered while it goes out when there is none; no copy stays behind.
TEST_F(Vvm, AnEncipheredMessageGoesOutPlain) {
  const std::string v = voice(21000, 12);
  put(12, v);
  ASSERT_TRUE(encipher_store());
  ASSERT_EQ(stored::header_in(test_read(stored::usr(21, 12))).crypt, 1);
  struct Case {
    const char* what;
    const char* free_kb;
  } cases[] = {{"a plain copy", "500000"}, {"deciphered on the fly", "0"}};
  for (const Case& c : cases) {
    std::string d;
    for (int part : VSF_USER_IDS) d += stored::diskfree_line(stored::dir(part), std::stoll(c.free_kb), 1000000);
    test_write("/host/diskfree", d);
    std::filesystem::remove(dir_ + "/0012.WAV");
    prepare(2, 12);
    EXPECT_EQ(run("cd '" + dir_ + "' && curl -s -S -OJ --max-time 20 '" + url(2, "/0012.WAV") + "' 2>&1"), "") << c.what;
    const std::string got = test_read("/host/client/0012.WAV");
    expect_wav(got, static_cast<u32>(v.size()), 7, c.what);
    EXPECT_TRUE(got.substr(58) == v) << c.what;
    EXPECT_EQ(wait_event(0xAA), (std::vector<vexil::Bytes>{{1, 0, 12}})) << c.what;
    for (int part : VSF_USER_IDS)
      for (const auto& e : std::filesystem::directory_iterator(test_path(stored::dir(part))))
        EXPECT_NE(e.path().filename().string().rfind("vm_", 0), 0u) << c.what << ": a plain copy stays, " << e.path();
  }
}

// Requests that are not a GET of a .wav URL end the connection with nothing sent, and the
// fetch with its event; a request in pieces is collected until its header ends.
TEST_F(Vvm, TheRequestIsCollectedAndCheckedBeforeAnythingIsSent) {
  put(5, voice(3000, 5));
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool served;
  } cases[] = {
      {"in two pieces", {"GET /0005.wav HTT", "P/1.1\r\nHost: b\r\n\r\n"}, true},
      {"a bare GET line", {"GET /m.WAV\r\n\r\n"}, true},
      {"POST", {"POST /0005.wav HTTP/1.1\r\n\r\n"}, false},
      {"not a .wav", {"GET /0005.mp3 HTTP/1.1\r\n\r\n"}, false},
      {"no dot", {"GET /0005wav HTTP/1.1\r\n\r\n"}, false},
      {"no URL", {"GET \r\n\r\n"}, false},
      {"no method", {" \r\n\r\n"}, false},
      {"a header that never ends", {"GET /0005.wav HTTP/1.1\r\n" + std::string(4200, 'a')}, false},
  };
  for (const Case& c : cases) {
    prepare(1, 5);
    const int s = client(1);
    for (const std::string& p : c.pieces) {
      say(s, p);
      usleep(30000);
    }
    const std::string got = drain(s);
    close(s);
    if (c.served) {
      EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4 + 58 + 3000) << c.what;
    } else {
      EXPECT_EQ(got, "") << c.what;
    }
    EXPECT_EQ(wait_event(0xAA), (std::vector<vexil::Bytes>{{1, 0, 5}})) << c.what;
  }
}

// Event 0xA6 and nothing opened: a short or lying command, a busy channel, a missing
// message, a type other than a user message. A Ko system ignores the command.
TEST_F(Vvm, ACommandThatCannotBePreparedIsAnsweredWithA6) {
  put(7, voice(100, 7));
  struct Case {
    const char* what;
    vexil::Bytes body;
    int len;  // the length field, -1: the body's
    u8 state;
    vexil::Bytes event;
  } cases[] = {
      {"two bytes", {1, 0}, -1, 0, {0, 0xFF, 0xFF}},
      {"a length past the bytes sent", {1, 0}, 3, 0, {0, 0xFF, 0xFF}},
      {"a playing channel", {1, 0, 7}, -1, VSF_CH_PLAY, {1, 0, 7}},
      {"a missing message", {1, 0, 8}, -1, 0, {1, 0, 8}},
      {"a greeting", {6, 0, 7, 1}, -1, 0, {6, 0, 7}},
  };
  for (const Case& c : cases) {
    vsf_chan[3].state = c.state;
    command(0x59, c.body, g_call_id[3], 0, c.len);
    EXPECT_EQ(events(0xA6), (std::vector<vexil::Bytes>{c.event})) << c.what;
    EXPECT_FALSE(listening(3)) << c.what;
    EXPECT_EQ(vsf_chan[3].state, c.state) << c.what;
    vsf_chan[3].state = VSF_CH_IDLE;
  }
  g_oSystem = 7;
  prepare(3, 7);
  EXPECT_FALSE(listening(3));
  EXPECT_TRUE(events(0xA6).empty());
  EXPECT_EQ(vsf_chan[3].state, VSF_CH_IDLE);
}

// Time-outs on the board's clock, moved on by the test: no client within 10 s; a client
// that stops reading (one send may take 3 s); a client that sends no whole request.
TEST_F(Vvm, TimeOutsEndTheFetchWithItsEventAndCloseThePort) {
  put(4, voice(8 * 1024 * 1024, 4));
  // No client.
  prepare(4, 4);
  ASSERT_TRUE(events(0xAA).empty());
  EXPECT_EQ(time_out(0xAA), (std::vector<vexil::Bytes>{{1, 0, 4}}));
  EXPECT_FALSE(listening(4));
  EXPECT_EQ(vsf_chan[4].state, VSF_CH_IDLE);

  // A client that connects and sends half a request.
  prepare(4, 4);
  int s = client(4);
  say(s, "GET /4.wav HTTP/1.1\r\n");
  ASSERT_TRUE(session_runs());
  ASSERT_TRUE(events(0xAA).empty());
  EXPECT_EQ(time_out(0xAA), (std::vector<vexil::Bytes>{{1, 0, 4}}));
  EXPECT_EQ(drain(s), "");
  close(s);

  // A client that stops reading: the board fills the connection, then waits for room (3 s
  // within one send, 10 s between pieces).
  prepare(4, 4);
  s = client(4, 4096);
  say(s, "GET /4.wav HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(board_sent(s));
  ASSERT_TRUE(events(0xAA).empty());
  EXPECT_EQ(time_out(0xAA), (std::vector<vexil::Bytes>{{1, 0, 4}}));
  close(s);
}

// Command 0x5B during a transfer ends it at once: the client sees the connection close
// short of the announced length, and the fetch's one event goes out.
TEST_F(Vvm, CommandFiveBEndsARunningTransfer) {
  put(6, voice(8 * 1024 * 1024, 6));
  prepare(5, 6);
  const int s = client(5, 4096);
  say(s, "GET /6.wav HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(board_sent(s));
  command(0x5B, {}, g_call_id[5]);
  EXPECT_EQ(events(0xAA), (std::vector<vexil::Bytes>{{1, 0, 6}}));
  EXPECT_EQ(vsf_chan[5].state, VSF_CH_IDLE);
  // The next fetch, prepared while the old connection's thread is still on its way out,
  // is left alone by it.
  prepare(5, 6);
  const std::string got = drain(s);
  close(s);
  EXPECT_LT(got.size(), 8u * 1024 * 1024);
  for (int k = 0; k < 500 && vvm_sessions_running() > 0; ++k) usleep(10000);
  EXPECT_EQ(vvm_sessions_running(), 0);
  EXPECT_TRUE(events(0xAA).empty());
  EXPECT_EQ(vsf_chan[5].state, VSF_CH_DATA);
  EXPECT_TRUE(listening(5));
}

// The port is free again as soon as a fetch ends, even while the listener waits on it:
// the next command on the channel prepares a fetch at once.
TEST_F(Vvm, AnEndedFetchFreesItsPortAtOnce) {
  put(9, voice(100, 9));
  for (int round = 0; round < 20; ++round) {
    prepare(7, 9);
    ASSERT_EQ(vsf_chan[7].state, VSF_CH_DATA) << "round " << round << "\n" << console_output();
    usleep(static_cast<useconds_t>(700 * round));  // somewhere in the listener's wait
    command(0x5B, {}, g_call_id[7]);
    EXPECT_EQ(events(0xAA).size(), 1u) << "round " << round;
  }
}

// Command 0x5B racing the end of a transfer and the listener's time-out: each fetch ends
// with exactly one event, and no socket is closed twice (descriptors the test opened in
// between stay open).
TEST_F(Vvm, EndsRacingEachOtherReportEachFetchOnce) {
  put(9, voice(40000, 9));
  std::vector<int> mine;
  for (int round = 0; round < 24; ++round) {
    prepare(6, 9);
    if (round % 3 == 0) {
      // The listener's time-out against the command.
      usleep(static_cast<useconds_t>(1000 * (round % 7)));
      OffsetClock::advance(11'000'000);
      usleep(static_cast<useconds_t>(500 * (round % 5)));
      command(0x5B, {}, g_call_id[6]);
    } else {
      const int s = client(6);
      say(s, "GET /9.wav HTTP/1.1\r\n\r\n");
      usleep(static_cast<useconds_t>(300 * (round % 11)));
      if (round % 3 == 1) close(s);  // the client goes while the command comes
      command(0x5B, {}, g_call_id[6]);
      if (round % 3 == 2) {
        drain(s);
        close(s);
      }
    }
    for (int k = 0; k < 500 && vvm_sessions_running() > 0; ++k) usleep(2000);
    // The listener's pass over the channel; a second event would show in the next round.
    EXPECT_EQ(wait_event(0xAA).size(), 1u) << "round " << round;
    for (int fd : mine) EXPECT_GE(fcntl(fd, F_GETFD), 0) << "round " << round;
    for (int k = 0; k < 3; ++k) mine.push_back(open("/dev/null", O_RDONLY));
  }
  for (int fd : mine) close(fd);
}

TEST_F(Export, VvmRequestParsingAndTheEchoedName) {
  struct Case {
    std::string text;
    int result;
    const char* url;
  } cases[] = {
      {"GET /a.wav HTTP/1.1\r\nHost: x\r\n\r\n", 1, "/a.wav"},
      {"\t GET\t/b.WAV\r\n\r\n", 1, "/b.WAV\r"},
      {"GET /c.wav HTTP/1.1\r\n", 0, nullptr},
      {"get /d.wav\r\n\r\n", -EIO, nullptr},
      {"GET\r\n\r\n", -EIO, nullptr},
      {std::string("GET \0\r\n\r\n", 9), -ESRCH, nullptr},
      {std::string("GET /e\0.wav\r\n\r\n", 15), 1, "/e"},
  };
  for (Case& c : cases) {
    char* u = nullptr;
    EXPECT_EQ(vvm_request_parsing(c.text.data(), static_cast<int>(c.text.size()), &u), c.result) << c.text;
    if (c.url) {
      ASSERT_NE(u, nullptr);
      EXPECT_STREQ(u, c.url);
    }
  }
  EXPECT_EQ(vvm_url_is_wav("0012.WAV"), 1);
  EXPECT_EQ(vvm_url_is_wav("a.b.wavx"), 1);
  EXPECT_EQ(vvm_url_is_wav("a.wa"), 0);
  EXPECT_EQ(vvm_url_is_wav("wav"), 0);
  char name[16];
  vvm_safe_name("a\"\r\nX-Bad: 1;b.wav", name, sizeof name);
  EXPECT_STREQ(name, "aX-Bad1b.wav");
  vvm_safe_name("0123456789abcdefgh.wav", name, sizeof name);
  EXPECT_STREQ(name, "0123456789abcde");
}

}  // namespace
