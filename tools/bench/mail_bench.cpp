// Benchmark of the mail sender: the time from email_send's connect to the server's 221
// for a message of 1 MB of voice, against curl uploading the same mail bytes to the same
// server (aiosmtpd on loopback). The sender's pause after each 15960-byte block is not
// counted (the board's sleeps take no time here); it is printed apart, as the board would
// spend it with 7 or 8 channels idle.
//
//   mail_bench SOURCE_DIR [RUNS, default 5]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/mainapp.h"
#include "delivery/delivery.h"
#include "delivery/email.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "voicemail/vmstore.h"

// Writes one voice message on a throwaway root, starts a Python mail peer on loopback and times
// two senders against it in turn, one run after another. email_send runs inside this process on a
// simulated clock, while both timings read the steady clock, so only real work is measured. The
// curl runs come second because they upload a mail file from the peer's output folder, which the
// email_send runs fill first.
extern char** environ;

namespace {

// Microseconds, starting at a fixed moment and moving only when bench_sleep adds to it. A 100 ms
// pause therefore adds 100000 here and returns at once.
std::atomic<uint64_t> g_now{1700000000ull * 1000000};
uint64_t bench_now() { return g_now; }
void bench_sleep(uint64_t us) { g_now += us; }  // pauses take no time
const host_clock_ops kClock{bench_now, bench_sleep};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Starts a program; with stdin_fd >= 0 its standard input comes from there (the peer
// ends when that closes).
pid_t spawn(std::vector<std::string> args, int stdin_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Sorts its own copy, which must not be empty. An even count gives the upper middle value: of 4
// runs, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SOURCE_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string src = argv[1];
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/mail-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr || host_start(tmpl, HOST_BOARD) != 0) return 1;
  nolb_register_hooks();
  const std::string root = tmpl;
  const std::string host = "127." + std::to_string(host_instance()) + ".6.25";
  host_net_add_map(inet_addr("192.0.2.25"), 32, inet_addr(host.c_str()));
  host_set_clock(&kClock);
  g_oboard_type = 1;
  g_nation = 0x1FFF;
  g_oSystem = 9;

  constexpr size_t kVoice = 1000000;
  char msg[VSF_PATH_MAX];
  vsf_path(msg, sizeof msg, VSF_USR, NAND_21, 1);
  std::filesystem::create_directories(std::filesystem::path(root + msg).parent_path());
  {
    std::ofstream f(root + msg, std::ios::binary);
    vm_message_header h{};
    memcpy(h.preamble_memo, "empty", 5);
    f.write(reinterpret_cast<const char*>(&h), sizeof h);
    // The k / 977 term shifts the byte pattern by one every 977 bytes, so it does not simply
    // repeat every 256.
    for (size_t k = 0; k < kVoice; ++k) f.put(static_cast<char>(k * 31 + k / 977));
  }
  const std::string out = root + "/mails";
  std::filesystem::create_directories(out);
  int keep[2];
  if (pipe(keep) != 0) return 1;
  const pid_t peer = spawn({"/usr/bin/python3", src + "/tools/smtppeer/smtp_peer.py", "--host", host, "--port", "2525",
                            "--out", out, "--lifetime", "600"},
                           keep[0]);
  close(keep[0]);
  // Waits at most 10 s for the peer's ready file, then goes on either way.
  for (int k = 0; k < 1000 && !std::filesystem::exists(out + "/ready"); ++k) usleep(10000);

  // The third byte counts the bytes after it (3 + 6 + 4 + 17 = 30), and the 15 is the length of
  // the mail address. A different address changes both.
  const u8 cmd[] = {0xAD, 0, 30, 1, 0, 1, 0x08, 4, 192, 0, 2, 25, 0x18, 2, 0x09, 0xDD,
                    0x09, 15, 'b', 'o', 'x', '@', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'};
  std::vector<double> board, curl;
  for (int r = 0; r < runs; ++r) {
    // Queue set-up and the request are redone for each run, before the clock starts. A failed run
    // is reported but its time still counts.
    init_vm_q();
    sorn_ums_send_msg(0, cmd);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = email_send(0);
    board.push_back(seconds_since(t0));
    if (rc != 0) fprintf(stderr, "email_send: %d\n", rc);
  }
  const std::string eml = out + "/mail-1.eml";
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    // The time includes starting the curl process and waiting for its exit.
    const pid_t c = spawn({"/usr/bin/curl", "-s", "--url", "smtp://" + host + ":2525", "--mail-from",
                           "voicemail@us.example.com", "--mail-rcpt", "box@example.org", "--upload-file", eml});
    int st = 0;
    waitpid(c, &st, 0);
    curl.push_back(seconds_since(t0));
    if (st != 0) fprintf(stderr, "curl: status %d\n", st);
  }
  // Rounds up to whole blocks: 1000058 bytes in blocks of 15960 make 63, so 6.3 s of pauses.
  const double blocks = static_cast<double>((kVoice + 58 + ATTACH_BLOCK - 1) / ATTACH_BLOCK);
  printf("mail of %zu voice bytes (%zu bytes sent), %d runs, medians:\n", kVoice,
         static_cast<size_t>(std::filesystem::file_size(eml)), runs);
  printf("  email_send to the 221:   %.3f s\n", median(board));
  printf("  curl --upload-file:      %.3f s\n", median(curl));
  printf("  ratio:                   %.2f\n", median(board) / median(curl));
  printf("  pauses not counted:      %.0f blocks x 100 ms = %.1f s\n", blocks, blocks * 0.1);
  close(keep[1]);
  kill(peer, SIGTERM);
  // The peer has exited before its output folder is removed.
  waitpid(peer, nullptr, 0);
  std::filesystem::remove_all(root);
  return 0;
}
