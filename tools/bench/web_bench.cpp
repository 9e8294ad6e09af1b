// The web server's own cost against a small reference server: a 4 KB page without
// variables, fetched by wrk (3 connections, "Connection: close") from the board's server
// running in this process and from busybox httpd, each started on loopback for the run and
// stopped after it. Prints pages per second and CPU time per page of each server, and the
// board server's loop passes per page (each pass pauses 20 ms, which bounds its rate).
//
//   web_bench [SECONDS per server, default 10]
//
// Each server's CPU time is all that it spends while the client runs, read from one
// task-clock counter of the system's performance events (nanoseconds, user and system):
// the board's counts its server thread (the one thread that HttpWebserverStart adds);
// busybox's counts its process and, inherited, every child it forks for a connection. The
// children must be counted so: busybox ignores SIGCHLD, so they are reaped without their
// times ever reaching its own figures in /proc. Neither counts the client, and neither
// server works while idle (the board's thread makes one pass a second then, printed apart),
// so the figures compare the same work. Without performance events (not permitted), the
// figures come from /proc and busybox's children are missing from them: said so.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/mainapp.h"
#include "host/host_sys.h"
#include "web/http.h"
#include "web/web.h"

namespace {

struct Run {
  double pages = 0;  // completed requests
  double secs = 0;
};

// CPU seconds of a /proc stat file's process or thread: user and system, and with
// children the reaped children's too (fields 14-17).
double stat_cpu(const std::string& path, bool children) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = line.c_str() + close + 4;  // past ") S "
  double v[4] = {};
  for (int field = 4; field <= 17; ++field) {
    char* end = nullptr;
    const double x = strtod(p, &end);
    if (field >= 14) v[field - 14] = x;
    p = end;
  }
  const double tck = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (v[0] + v[1] + (children ? v[2] + v[3] : 0)) / tck;
}

std::set<std::string> tasks() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.insert(e.path().filename());
  return out;
}

// A thread's run time in seconds, from its nanosecond count (schedstat), which the
// tick-grained stat figures would blur at the few milliseconds a run takes.
double cpu_thread(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/schedstat");
  double ns = 0;
  f >> ns;
  return ns / 1e9;
}

double cpu_of(pid_t pid) { return stat_cpu("/proc/" + std::to_string(pid) + "/stat", true); }

// A task-clock counter of one task (with inherit: and of the tasks it creates later), or -1.
int task_clock(pid_t tid, bool inherit) {
  perf_event_attr a{};
  a.size = sizeof a;
  a.type = PERF_TYPE_SOFTWARE;
  a.config = PERF_COUNT_SW_TASK_CLOCK;
  a.inherit = inherit ? 1 : 0;
  return static_cast<int>(syscall(SYS_perf_event_open, &a, tid, -1, -1, 0));
}

double read_clock(int fd) {
  uint64_t ns = 0;
  if (read(fd, &ns, sizeof ns) != static_cast<ssize_t>(sizeof ns)) return 0;
  return static_cast<double>(ns) / 1e9;
}

bool listening(const std::string& ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

Run wrk(const std::string& url, int secs, int conns = 3) {
  const std::string cmd = "wrk -t1 -c" + std::to_string(conns) + " -d" + std::to_string(secs) + "s -H 'Connection: close' " + url + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Run r;
  if (p == nullptr) return r;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    double n = 0, t = 0;
    if (sscanf(line, " %lf requests in %lfs", &n, &t) == 2) {
      r.pages = n;
      r.secs = t;
    }
  }
  pclose(p);
  return r;
}

void report(const char* who, const Run& r, double cpu) {
  printf("%-14s %8.0f pages %7.1f s  %8.1f pages/s  %8.3f ms CPU/page\n", who, r.pages, r.secs,
         r.secs > 0 ? r.pages / r.secs : 0.0, r.pages > 0 ? cpu * 1000.0 / r.pages : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int secs = argc > 1 ? atoi(argv[1]) : 10;
  char tmpl[] = "/tmp/web-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string root = dir + "/board";
  if (host_start(root.c_str(), HOST_BOARD) != 0) return 1;
  nolb_register_hooks();
  std::string page = "<html><body>\n";
  while (page.size() < 4096 - 16) page += "<p>A page of the board's own, without variables.</p>\n";
  page.resize(4096 - 15, 'x');
  page += "</body></html>\n";
  std::filesystem::create_directories(root + "/home/http");
  std::filesystem::create_directories(dir + "/www");
  for (const std::string& d : {root + "/home/http", dir + "/www"}) std::ofstream(d + "/page.htm", std::ios::binary) << page;

  const std::string board_ip = "127." + std::to_string(host_instance()) + ".0.2";
  const std::string ref_ip = "127." + std::to_string(host_instance()) + ".0.4";
  g_usWebServerPortNo = 8080;
  const std::set<std::string> before = tasks();
  HttpWebserverStart();
  std::string server;
  for (const std::string& t : tasks())
    if (before.count(t) == 0) server = t;
  if (server.empty()) return 1;
  const int server_clock = task_clock(std::stoi(server), false);
  const auto cpu_server = [&] { return server_clock >= 0 ? read_clock(server_clock) : cpu_thread(server); };
  for (int i = 0; i < 200 && !listening(board_ip, 8080); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double idle0 = cpu_server();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle = cpu_server() - idle0;
  const u64 passes0 = g_http_passes;
  const double cpu0 = cpu_server();
  const Run b = wrk("http://" + board_ip + ":8080/page.htm", secs);
  const double board_cpu = cpu_server() - cpu0;
  const u64 passes = g_http_passes - passes0;
  // The passes that one page takes, with no other client to share them.
  const u64 single0 = g_http_passes;
  const Run one = wrk("http://" + board_ip + ":8080/page.htm", 2, 1);
  const u64 single = g_http_passes - single0;
  HttpWebserverShutdown();

  // The counter is opened on the child before it runs busybox, so that every connection's
  // child inherits it.
  int go[2];
  if (pipe(go) != 0) return 1;
  const pid_t ref = fork();
  if (ref == 0) {
    char c;
    close(go[1]);
    if (read(go[0], &c, 1) != 1) _exit(127);
    execlp("busybox", "busybox", "httpd", "-f", "-p", (ref_ip + ":8081").c_str(), "-h", (dir + "/www").c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  const int ref_clock = task_clock(ref, true);
  if (write(go[1], "g", 1) != 1) return 1;
  close(go[1]);
  const auto cpu_ref = [&] { return ref_clock >= 0 ? read_clock(ref_clock) : cpu_of(ref); };
  for (int i = 0; i < 200 && !listening(ref_ip, 8081); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double ref0 = cpu_ref();
  const Run r = wrk("http://" + ref_ip + ":8081/page.htm", secs);
  // Children still at work end before the figure is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double ref_cpu = cpu_ref() - ref0;
  kill(ref, SIGTERM);
  waitpid(ref, nullptr, 0);

  printf("4096-byte page, wrk -c3 'Connection: close', %d s each; CPU from %s\n", secs,
         server_clock >= 0 && ref_clock >= 0 ? "task-clock counters"
                                             : "/proc (no performance events: busybox's children not counted)");
  report("board server", b, board_cpu);
  report("busybox httpd", r, ref_cpu);
  printf("board server: %.1f loop passes per page (20 ms pause per pass), %.0f passes, %.3f ms CPU idle for 3 s\n",
         b.pages > 0 ? static_cast<double>(passes) / b.pages : 0.0, static_cast<double>(passes), idle * 1000);
  printf("board server, one client: %.1f passes per page\n", one.pages > 0 ? static_cast<double>(single) / one.pages : 0.0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
