// The tests' check of stored writes: each way of writing a stored file, made by a child
// process on the test root, ends as the check says (an abort for a change in place, exit
// code 1 for a rename that no sync made lasting, a clean exit for a write that is old or
// new whole at any power loss or that a named writer makes), with a line naming the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host_sys.h"
#include "tests/support/test_root.h"

namespace {

void put(const char* path, const char* text, int flags) {
  const int fd = host_open(path, flags, 0644);
  if (fd < 0) _exit(90);
  if (host_write(fd, text, strlen(text)) < 0) _exit(91);
  host_fsync(fd);
  host_close(fd);
}

void sync_dir(const char* dir) {
  const int fd = host_open(dir, O_RDONLY | O_DIRECTORY);
  host_fsync(fd);
  host_close(fd);
}

// A temporary, synced, renamed over "/home/f": the folder synced as given.
void replace(const std::function<void()>& then) {
  put("/home/f.new", "new", O_WRONLY | O_CREAT | O_EXCL);
  host_rename("/home/f.new", "/home/f");
  then();
}

struct Case {
  const char* name;
  std::function<void()> write;  // on "/home/f", which holds "old"
  int ends;                     // 0 clean, 1 exit code 1, SIGABRT
  const char* says;             // in the report line
};

TEST(WriteCheck, ReportsEveryWriteAPowerLossCouldLeaveHalfDone) {
  setenv("NOLB_WRITE_CHECK", "1", 1);  // as the tests' environment has it
  test_root();
  const Case cases[] = {
      {"a temporary put in place, both synced", [] { replace([] { sync_dir("/home"); }); }, 0, ""},
      {"put in place, the file system synced", [] { replace([] { host_sync(); }); }, 0, ""},
      {"a new file made to last under its own name", [] { put("/home/g", "new", O_WRONLY | O_CREAT | O_EXCL); }, 1,
       "made under its own name, not put in place whole: /home/g"},
      {"a new file made under its own name and gone again", [] {
         put("/home/g", "copy", O_WRONLY | O_CREAT | O_EXCL);
         host_unlink("/home/g");
       }, 0, ""},
      {"read and written back elsewhere", [] {
         const int fd = host_open("/home/f", O_RDONLY);
         char b[4];
         (void)!host_read(fd, b, sizeof b);
         host_close(fd);
         put("/home/g.new", "copy", O_WRONLY | O_CREAT | O_TRUNC);
         host_rename("/home/g.new", "/home/g");
         sync_dir("/home");
       }, 0, ""},
      {"written in place", [] { put("/home/f", "new", O_WRONLY); }, SIGABRT, "written in place: /home/f"},
      {"appended", [] { put("/home/f", "more", O_WRONLY | O_APPEND); }, SIGABRT, "written in place: /home/f"},
      {"emptied by the open", [] { put("/home/f", "new", O_WRONLY | O_CREAT | O_TRUNC); }, SIGABRT, "truncated in place: /home/f"},
      {"cut by a truncation", [] { host_truncate("/home/f", 1); }, SIGABRT, "truncated in place: /home/f"},
      {"a stream appending", [] { fclose(host_fopen("/home/f", "a")); }, SIGABRT, "opened to be changed in place: /home/f"},
      {"a stream rewriting", [] { fclose(host_fopen("/home/f", "w")); }, SIGABRT, "opened to be changed in place: /home/f"},
      {"a stream making a file to last under its own name", [] {
         FILE* f = host_fopen("/home/g", "w");
         fputs("new", f);
         fflush(f);
         host_fsync(fileno(f));
         fclose(f);
       }, 1, "made under its own name, not put in place whole: /home/g"},
      {"put in place, its folder never synced", [] { replace([] {}); }, 1,
       "renamed into place without a later sync of its folder: /home/f"},
      {"put in place, another folder synced", [] { replace([] { sync_dir("/other"); }); }, 1,
       "renamed into place without a later sync of its folder: /home/f"},
      {"a named writer, in place", [] {
         host_safe_writer safe("the test's own");
         put("/home/f", "new", O_WRONLY);
         host_rename("/home/f", "/home/h");
       }, 0, ""},
      {"after the named writer's scope", [] {
         { host_safe_writer safe("the test's own"); }
         put("/home/f", "new", O_WRONLY);
       }, SIGABRT, "written in place: /home/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A child's exit removes the root, as the test's own would: each case lays it anew.
    test_write("/home/f", "old");
    test_write("/other/keep", "");
    host_unlink("/home/g");
    const std::string err = test_root() + ".err";  // beside the root
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
      c.write();
      exit(0);  // the exit's check runs
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(err.c_str());
    if (c.ends == SIGABRT) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << st;
    } else {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == c.ends) << st << " " << said;
    }
    if (*c.says == 0) EXPECT_EQ(said.find("stored-write check"), std::string::npos) << said;
    else EXPECT_NE(said.find(std::string("stored-write check: ") + c.says + " (thread "), std::string::npos) << said;
  }
}

}  // namespace
