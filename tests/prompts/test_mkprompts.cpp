// The spoken prompt set: when espeak-ng and sox are there, the tool writes raw voice files
// for the numbers asked and names the law and the nation of the set. A machine whose share
// is small makes it slow, not failed; a prompt that cannot be made is named with the
// program's own reason; a stop leaves no program of it running.
// Slowness and failures come from small stand-ins placed first on PATH, which run the
// real programs after a delay or fail for one prompt.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool tools_there() { return std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") == 0; }

std::string real_path(const char* tool) {
  std::string out;
  FILE* p = popen((std::string("command -v ") + tool).c_str(), "r");
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (p != nullptr) pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A folder of its own: shims/ (first on PATH), tmp/ (the script's TMPDIR), set/ (the
// prompt set) and a FIFO nobody writes, on which a shim's read waits out its delay in
// the shell itself, so that a stop ends the shim with no child left behind.
struct Work {
  fs::path top = fs::path(NOLB_TEST_TMP) / ("mkprompts-" + std::to_string(getpid()));
  Work() {
    fs::remove_all(top);
    fs::create_directories(top / "shims");
    fs::create_directories(top / "tmp");
    mkfifo((top / "never").c_str(), 0600);
  }
  ~Work() { fs::remove_all(top); }
  fs::path set() const { return top / "set"; }
  // A stand-in for espeak-ng: BODY runs first ("$3" is the text), then the real program.
  void espeak(const std::string& body) const {
    const fs::path p = top / "shims" / "espeak-ng";
    std::ofstream(p) << "#!/bin/bash\nnever='" << (top / "never").string() << "'\n"
                     << body << "\nexec '" << real_path("espeak-ng") << "' \"$@\"\n";
    fs::permissions(p, fs::perms::owner_all);
  }
};

// The script (tools/mkprompts.sh, or another of tools/) in a process group of its own,
// both streams in out.txt.
struct Script {
  pid_t pid = -1;
  int status = -1;
  fs::path out;
  Script(const Work& w, const std::vector<std::string>& args, const char* script = "mkprompts.sh")
      : out(w.top / "out.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "PATH=", 5) != 0 && strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + (w.top / "shims").string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    env.push_back("TMPDIR=" + (w.top / "tmp").string());
    std::vector<std::string> argv = {"/bin/bash", std::string(NOLB_SOURCE_DIR) + "/tools/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);  // as a terminal's shell starts it, whatever started the tests
      FILE* f = fopen(out.c_str(), "w");
      if (f == nullptr) _exit(127);
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : env) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    setpgid(pid, pid);
  }
  // True when it ended within the bound; its status is then kept.
  bool ended(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // True when nothing of its process group is left. A short command of the script that a
  // stop leaves (a count, a sleep) ends at once and is reaped by init soon after; a program
  // it started would run on (the stand-ins wait far longer than this).
  bool group_gone() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(kill(-pid, 0) != 0 && errno == ESRCH)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // What of its process group still runs, for a failure's message.
  std::string left() const {
    std::string ps;
    FILE* p = popen(("ps -eo pgid=,pid=,ppid=,stat=,args= | awk '$1 == " + std::to_string(pid) + "'").c_str(), "r");
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) ps += buf;
    if (p != nullptr) pclose(p);
    return ps;
  }
  std::string output() const { return slurp(out); }
  ~Script() {
    kill(-pid, SIGKILL);
    if (status == -1) waitpid(pid, &status, 0);
  }
};

}  // namespace

TEST(SpokenPrompts, ThreePromptsInTheLawAsked) {
  if (!tools_there()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  Work w;
  Script run(w, {w.set().string(), "--law", "alaw", "131", "93", "7"});
  ASSERT_TRUE(run.ended(240)) << run.output();
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output();
  for (const char* name : {"131.ppt", "93.ppt", "7.ppt"}) {
    ASSERT_TRUE(fs::exists(w.set() / name)) << name;
    EXPECT_GT(fs::file_size(w.set() / name), 1000u) << name;  // over 1/8 s of voice
  }
  EXPECT_FALSE(fs::exists(w.set() / "1.ppt"));
  EXPECT_EQ(slurp(w.set() / "codec.info"), "CODEC_ALAW");
  EXPECT_EQ(slurp(w.set() / "prompt.ver").substr(0, 2), "QV");
}

// Each case ends in a whole set, or in a message that names the prompt, the program and
// the program's own reason, with no "prompt.ver" (the mark of a finished set).
TEST(SpokenPrompts, SlowOrFailingProgramsAreWaitedForOrNamed) {
  if (!tools_there()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Case {
    const char* name;
    const char* espeak;     // the stand-in's body before the real program
    bool ppt93_is_folder;   // sox cannot write 93.ppt
    std::vector<const char*> said;  // empty: the set is made
  };
  const Case cases[] = {
      // Every prompt takes 2 s before its program starts: no prompt is made in the
      // first seconds, as on a busy single core.
      {"slow first prompts", "read -rt 2 <>\"$never\" || true", false, {}},
      // espeak-ng's own way to fail: it says why, writes nothing and exits 0.
      {"espeak-ng writes nothing",
       "[ \"$3\" != nine ] || { echo \"Can't write to: '$2'\" >&2; exit 0; }",
       false,
       {"prompt 93 (\"nine\"): espeak-ng failed", "Can't write to: '"}},
      {"sox cannot write", ":", true, {"prompt 93 (\"nine\"): sox failed", "Is a directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Work w;
    w.espeak(c.espeak);
    if (c.ppt93_is_folder) fs::create_directories(w.set() / "93.ppt");
    Script run(w, {w.set().string(), "--law", "alaw", "131", "93", "7"});
    ASSERT_TRUE(run.ended(240)) << run.output();
    const std::string out = run.output();
    if (c.said.empty()) {
      const bool made = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
      EXPECT_TRUE(made) << out;
      if (!made) continue;
      for (const char* name : {"131.ppt", "93.ppt", "7.ppt"}) EXPECT_GT(fs::file_size(w.set() / name), 1000u) << name;
      EXPECT_EQ(slurp(w.set() / "prompt.ver").substr(0, 2), "QV");
      continue;
    }
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << out;
    for (const char* line : c.said) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_FALSE(fs::exists(w.set() / "prompt.ver"));
    EXPECT_TRUE(run.group_gone()) << run.left();
    EXPECT_TRUE(fs::is_empty(w.top / "tmp"));
  }
}

// Stopped while its programs run, by SIGTERM or by a terminal's Ctrl-C (SIGINT to its
// whole process group, whose programs ignore it as background jobs do): when it has ended,
// nothing of it runs on to write into the temporary folder it removed (the programs there
// wait a minute before they start). The same for the run command while it speaks a new
// build folder's set before the board's first start (SIGTERM to the script alone): not the
// prompt tool, not its programs.
TEST(SpokenPrompts, AStopLeavesNoProgramRunning) {
  if (!tools_there()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Stop {
    const char* name;
    bool run_command;  // tools/run-board.sh, else tools/mkprompts.sh
    int sig;
    bool group;
    int status;
  };
  const Stop stops[] = {
      {"SIGTERM", false, SIGTERM, false, 143},
      {"Ctrl-C", false, SIGINT, true, 130},
      {"the run command, SIGTERM", true, SIGTERM, false, 143},
      {"the run command, Ctrl-C", true, SIGINT, true, 130},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    Work w;
    const fs::path started = w.top / "started";
    w.espeak(": >'" + started.string() + "'\nread -rt 60 <>\"$never\" || true");
    // The run command with this build's programs, in a folder of their own that has no
    // spoken set yet.
    const fs::path built = w.top / "built";
    const fs::path set = stop.run_command ? built / "spoken-prompts" : w.set();
    if (stop.run_command) {
      fs::create_directories(built);
      for (const char* sub : {"app", "tools", "web"})
        fs::create_directory_symlink(fs::path(NOLB_BUILD_DIR) / sub, built / sub);
    }
    Script run(w,
               stop.run_command ? std::vector<std::string>{"--built", built.string(), "--root", (w.top / "root").string(), "--no-kebo"}
                                : std::vector<std::string>{w.set().string(), "1-20"},
               stop.run_command ? "run-board.sh" : "mkprompts.sh");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(started)) << run.output();
    kill(stop.group ? -run.pid : run.pid, stop.sig);
    ASSERT_TRUE(run.ended(120)) << run.output();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == stop.status) << run.output();
    EXPECT_TRUE(run.group_gone()) << run.left();
    EXPECT_TRUE(fs::is_empty(w.top / "tmp"));
    EXPECT_FALSE(fs::exists(set / "prompt.ver"));
  }
}
