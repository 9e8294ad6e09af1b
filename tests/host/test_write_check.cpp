// The tests' check of stored writes: each way of writing a stored file, made by a child
// process on the test root that then ends as a board can (its exit, its own quick_exit, a
// stop signal, a reboot), ends as the check says (an abort for a change in place or a
// temporary renamed before its sync; a report at the end, however it comes, for a rename
// that no sync made lasting or a file left under the name it was made under; nothing for
// a write that is old or new whole at any power loss or that a named writer makes), with a
// line naming the file on stderr and in the report file that fails the test's process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/test_root.h"

namespace {

// Writes text to a file of host_open; synced when asked.
void put(const char* path, const char* text, int flags, bool sync = true) {
  const int fd = host_open(path, flags, 0644);
  if (fd < 0) _exit(90);
  if (host_write(fd, text, strlen(text)) < 0) _exit(91);
  if (sync) host_fsync(fd);
  host_close(fd);
}

void sync_dir(const char* dir) {
  const int fd = host_open(dir, O_RDONLY | O_DIRECTORY);
  host_fsync(fd);
  host_close(fd);
}

constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL;

// A temporary, synced, renamed over "/home/f": the folder synced as given.
void replace(const std::function<void()>& then) {
  put("/home/f.new", "new", kNew);
  host_rename("/home/f.new", "/home/f");
  then();
}
void sound() { replace([] { sync_dir("/home"); }); }
void unsynced_folder() { replace([] {}); }
void own_name() { put("/home/g", "new", kNew, false); }
// Longer than the check waits for a writer between two steps at a stop.
void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

// "/home/f" written through a copy of a descriptor that `copy` makes, the original closed.
void through_copy(int (*copy)(int)) {
  const int fd = host_open("/home/f", O_WRONLY);
  const int dup = copy(fd);
  host_close(fd);
  if (host_write(dup, "new", 3) < 0) _exit(91);
}

// A symbolic link at a board path, to target as the link holds it (relative, or a host path).
void link_to(const std::string& target, const char* path) {
  if (symlink(target.c_str(), test_path(path).c_str()) != 0) _exit(92);
}

enum End { EXIT, QUICK_EXIT, STOP, REBOOT };
enum Found { CLEAN, AT_END, AT_ONCE };

struct Case {
  const char* name;
  std::function<void()> write;  // on "/home/f", which holds "old", and "/other/keep", empty
  End end;
  Found found;
  const char* says;  // in the report line
};

// How a child that made no report, or one at its end, leaves.
int exit_code(End end, Found found) {
  switch (end) {
    case STOP: return 128 + SIGTERM;
    case REBOOT: return found == AT_END ? 1 : HOST_REBOOT_EXIT;
    default: return found == AT_END ? 1 : 0;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WriteCheck, ReportsEveryWriteAPowerLossCouldLeaveHalfDone) {
  setenv("NOLB_WRITE_CHECK", "1", 1);  // as the tests' environment has it
  test_root();
  // The tests' environment names it: a line there fails the test process at its end.
  const char* report = getenv("NOLB_WRITE_CHECK_REPORT");
  ASSERT_NE(report, nullptr);
  const Case cases[] = {
      {"a temporary put in place, both synced", sound, EXIT, CLEAN, ""},
      {"put in place, the file system synced", [] { replace([] { host_sync(); }); }, EXIT, CLEAN, ""},
      {"a sound write, then a stop", sound, STOP, CLEAN, ""},
      {"a sound write, then a reboot", sound, REBOOT, CLEAN, ""},
      {"a sound write, then the board's own end", sound, QUICK_EXIT, CLEAN, ""},
      {"a new file made under its own name and gone again", [] {
         put("/home/g", "copy", kNew);
         host_unlink("/home/g");
       }, EXIT, CLEAN, ""},
      {"read and written back elsewhere", [] {
         const int fd = host_open("/home/f", O_RDONLY);
         char b[4];
         (void)!host_read(fd, b, sizeof b);
         host_close(fd);
         put("/home/g.new", "copy", O_WRONLY | O_CREAT | O_TRUNC);
         host_rename("/home/g.new", "/home/g");
         sync_dir("/home");
       }, EXIT, CLEAN, ""},
      {"a file made where nothing lasts", [] {
         host_mkdir("/tmp", 0775);
         put("/tmp/t", "new", kNew, false);
       }, EXIT, CLEAN, ""},
      // Another thread's sound write between its steps when the process ends: it is let finish.
      {"a stop between another thread's steps", [] {
         static std::atomic<bool> made{false};
         std::thread([] {
           put("/home/f.new", "new", kNew);
           made = true;
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
           host_rename("/home/f.new", "/home/f");
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
           sync_dir("/home");
           std::this_thread::sleep_for(std::chrono::hours(1));
         }).detach();
         for (int i = 0; i < 5000 && !made; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
       }, STOP, CLEAN, ""},
      {"a link leading out of the root", [] {
         const std::string outside = test_root() + ".outside";  // beside the root
         std::ofstream(outside) << "old";
         link_to(outside, "/home/l");
         put("/home/l", "new", O_WRONLY);
         unlink(outside.c_str());
       }, EXIT, CLEAN, ""},

      {"a temporary renamed before its sync", [] {
         put("/home/f.new", "new", kNew, false);
         host_rename("/home/f.new", "/home/f");
         sync_dir("/home");
       }, EXIT, AT_ONCE, "renamed into place before it was synced: /home/f"},
      {"a temporary written again after its sync", [] {
         const int fd = host_open("/home/f.new", kNew, 0644);
         (void)!host_write(fd, "ne", 2);
         host_fsync(fd);
         (void)!host_write(fd, "w", 1);
         host_close(fd);
         host_rename("/home/f.new", "/home/f");
       }, EXIT, AT_ONCE, "renamed into place before it was synced: /home/f"},
      {"a temporary written through its copy after its sync", [] {
         const int fd = host_open("/home/f.new", kNew, 0644);
         host_fsync(fd);
         const int dup = host_dup(fd);
         (void)!host_write(dup, "new", 3);
         host_close(dup);
         host_close(fd);
         host_rename("/home/f.new", "/home/f");
       }, EXIT, AT_ONCE, "renamed into place before it was synced: /home/f"},
      {"a temporary written after its rename", [] {
         const int fd = host_open("/home/f.new", kNew, 0644);
         host_fsync(fd);
         host_rename("/home/f.new", "/home/f");
         (void)!host_write(fd, "new", 3);
       }, EXIT, AT_ONCE, "written in place: /home/f"},
      {"a folder put in place with a file in it never synced", [] {
         host_mkdir("/home/d.new", 0775);
         put("/home/d.new/x", "new", kNew, false);
         host_rename("/home/d.new", "/home/d");
       }, EXIT, AT_ONCE, "renamed into place before it was synced: /home/d.new/x"},
      {"a stream making a temporary it never syncs", [] {
         FILE* f = host_fopen("/home/f.new", "w");
         fputs("new", f);
         fclose(f);
         host_rename("/home/f.new", "/home/f");
       }, EXIT, AT_ONCE, "renamed into place before it was synced: /home/f"},

      {"written in place", [] { put("/home/f", "new", O_WRONLY); }, EXIT, AT_ONCE, "written in place: /home/f"},
      {"appended", [] { put("/home/f", "more", O_WRONLY | O_APPEND); }, EXIT, AT_ONCE, "written in place: /home/f"},
      {"written in place at an offset", [] {
         const int fd = host_open("/home/f", O_WRONLY);
         if (host_pwrite(fd, "n", 1, 0) < 0) _exit(91);
       }, EXIT, AT_ONCE, "written in place: /home/f"},
      {"written in place through a link", [] {
         link_to("f", "/home/l");
         put("/home/l", "new", O_WRONLY);
       }, EXIT, AT_ONCE, "written in place: /home/f"},
      {"written in place through dup", [] { through_copy(host_dup); }, EXIT, AT_ONCE, "written in place: /home/f"},
      {"written in place through dup2", [] { through_copy([](int fd) { return host_dup2(fd, 100); }); }, EXIT,
       AT_ONCE, "written in place: /home/f"},
      {"written in place through fcntl's copy", [] { through_copy([](int fd) { return host_fcntl(fd, F_DUPFD, 0); }); },
       EXIT, AT_ONCE, "written in place: /home/f"},
      {"emptied by the open", [] { put("/home/f", "new", O_WRONLY | O_CREAT | O_TRUNC); }, EXIT, AT_ONCE,
       "truncated in place: /home/f"},
      {"cut by a truncation", [] { host_truncate("/home/f", 1); }, EXIT, AT_ONCE, "truncated in place: /home/f"},
      {"emptied through a link to a link", [] {
         link_to("f", "/home/l");
         link_to(test_path("/home/l"), "/other/l");
         put("/other/l", "new", O_WRONLY | O_TRUNC);
       }, EXIT, AT_ONCE, "truncated in place: /home/f"},
      {"cut through a link", [] {
         link_to("f", "/home/l");
         host_truncate("/home/l", 1);
       }, EXIT, AT_ONCE, "truncated in place: /home/f"},
      {"a stream appending", [] { fclose(host_fopen("/home/f", "a")); }, EXIT, AT_ONCE,
       "opened to be changed in place: /home/f"},
      {"a stream rewriting", [] { fclose(host_fopen("/home/f", "w")); }, EXIT, AT_ONCE,
       "opened to be changed in place: /home/f"},
      {"a stream appending through a link", [] {
         link_to("f", "/home/l");
         fclose(host_fopen("/home/l", "a"));
       }, EXIT, AT_ONCE, "opened to be changed in place: /home/f"},
      {"a stream rewriting an empty file", [] { fclose(host_fopen("/other/keep", "w")); }, EXIT, AT_ONCE,
       "opened to be changed in place: /other/keep"},

      {"a new file made to last under its own name", [] { put("/home/g", "new", kNew); }, EXIT, AT_END,
       "made under its own name, not put in place whole: /home/g"},
      {"a new file under its own name, never synced", own_name, EXIT, AT_END,
       "made under its own name, not put in place whole: /home/g"},
      {"under its own name, then a stop", [] {
         own_name();
         idle();
       }, STOP, AT_END, "made under its own name, not put in place whole: /home/g"},
      {"under its own name, then a reboot", own_name, REBOOT, AT_END,
       "made under its own name, not put in place whole: /home/g"},
      {"under its own name, then the board's own end", own_name, QUICK_EXIT, AT_END,
       "made under its own name, not put in place whole: /home/g"},
      // The open makes the file the link leads to, under that file's name.
      {"made through a dangling link", [] {
         link_to("../other/g", "/home/l");
         put("/home/l", "new", O_WRONLY | O_CREAT);
       }, EXIT, AT_END, "made under its own name, not put in place whole: /other/g"},
      {"a stream making a file to last under its own name", [] {
         FILE* f = host_fopen("/home/g", "w");
         fputs("new", f);
         fflush(f);
         host_fsync(fileno(f));
         fclose(f);
       }, EXIT, AT_END, "made under its own name, not put in place whole: /home/g"},
      {"put in place, its folder never synced", unsynced_folder, EXIT, AT_END,
       "renamed into place without a later sync of its folder: /home/f"},
      {"put in place, another folder synced", [] { replace([] { sync_dir("/other"); }); }, EXIT, AT_END,
       "renamed into place without a later sync of its folder: /home/f"},
      {"put in place, then a stop", [] {
         unsynced_folder();
         idle();
       }, STOP, AT_END, "renamed into place without a later sync of its folder: /home/f"},
      // The stop cut this thread's own writer between its rename and its folder's sync.
      {"a stop between this thread's own steps", unsynced_folder, STOP, CLEAN, ""},
      {"put in place, then another write, then a stop", [] {
         unsynced_folder();
         put("/other/x.new", "new", kNew);
         host_rename("/other/x.new", "/other/x");
         sync_dir("/other");
       }, STOP, AT_END, "renamed into place without a later sync of its folder: /home/f"},
      // The reboot's own sync would make it last; a power loss instead of the reboot would not.
      {"put in place, then a reboot", unsynced_folder, REBOOT, AT_END,
       "renamed into place without a later sync of its folder: /home/f"},
      {"put in place, then the board's own end", unsynced_folder, QUICK_EXIT, AT_END,
       "renamed into place without a later sync of its folder: /home/f"},

      {"a named writer, in place", [] {
         host_safe_writer safe("the test's own");
         put("/home/f", "new", O_WRONLY);
         put("/home/g", "new", kNew, false);
         host_rename("/home/f", "/home/h");
       }, EXIT, CLEAN, ""},
      {"after the named writer's scope", [] {
         { host_safe_writer safe("the test's own"); }
         put("/home/f", "new", O_WRONLY);
       }, EXIT, AT_ONCE, "written in place: /home/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lays the files anew (a child's exit removes the root, as the test's own would).
    std::filesystem::remove_all(test_path("/home"));
    std::filesystem::remove_all(test_path("/other"));
    test_write("/home/f", "old");
    test_write("/other/keep", "");
    const std::string err = test_root() + ".err";  // beside the root
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
      c.write();
      if (c.end == STOP) raise(SIGTERM);
      if (c.end == REBOOT) host_reboot("the test's reboot");
      if (c.end == QUICK_EXIT) std::quick_exit(0);
      exit(0);  // the exit's check runs
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    const std::string said = read_file(err), filed = read_file(report);
    unlink(err.c_str());
    unlink(report);  // found on purpose: not the test's fault
    if (c.found == AT_ONCE) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << st;
    } else {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == exit_code(c.end, c.found)) << st << " " << said;
    }
    if (*c.says == 0) {
      EXPECT_EQ(said.find("stored-write check"), std::string::npos) << said;
      EXPECT_EQ(filed, "");
    } else {
      const std::string line = std::string("stored-write check: ") + c.says + " (thread ";
      EXPECT_NE(said.find(line), std::string::npos) << said;
      EXPECT_NE(filed.find(line), std::string::npos) << filed;
    }
  }
}

}  // namespace
