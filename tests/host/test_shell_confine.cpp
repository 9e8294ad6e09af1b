// The board's shell never reaches past its root: not through wildcards that would match
// "." or "..", not through "..", not through symbolic links that lead out. The root sits
// two folders deep in a sandbox of its own, so that a command that did escape harms only
// the sandbox; beside it lie files that every command must leave as they are.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "host/host_shell.h"
#include "host/host_sys.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// sandbox/l1/l2/root, with the same things beside the root at l2 and at l1.
class Confined : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string base = NOLB_TEST_TMP;
    fs::create_directories(base);
    std::string tmpl = base + "/confine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    sandbox_ = tmpl;
    beside_ = sandbox_ / "l1" / "l2";
    root_ = beside_ / "root";
    fs::create_directories(root_);
    for (const fs::path& d : {beside_, sandbox_ / "l1"}) {
      write_file(d / "secret-canary", "SECRET canary\n");
      fs::permissions(d / "secret-canary", fs::perms(0644));
      write_file(d / "secret-dir" / "secret-inner", "SECRET inner\n");
      fs::create_directories(d / "secret-empty");
      write_file(d / "secret-script", "touch /home/ran\n");
    }
    ASSERT_EQ(host_start(root_.c_str(), HOST_BOARD), 0);
    for (const auto& e : fs::directory_iterator(root_)) seeded_.insert(e.path().filename().string());
    atexit([] {
      std::error_code ec;
      fs::remove_all(sandbox_, ec);
    });
  }

  // What the root must hold before each command (a command may have emptied it).
  void SetUp() override {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_))
      if (!seeded_.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
    for (const char* p : {"home", "tmp"}) fs::remove_all(root_ / p, ec);
    write_file(root_ / "home" / "mine", "mine\n");
    write_file(root_ / "home" / "minedir" / "f", "f\n");
    fs::create_directories(root_ / "tmp");
    fs::create_symlink(beside_, root_ / "out");
    fs::create_symlink(beside_ / "secret-canary", root_ / "flink");
    fs::create_symlink(beside_ / "secret-new", root_ / "dangle");
  }

  // Everything in the sandbox outside the root: kind, mode and content by path.
  static std::map<std::string, std::string> outside() {
    std::map<std::string, std::string> m;
    for (auto it = fs::recursive_directory_iterator(sandbox_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == root_) {
        it.disable_recursion_pending();
        continue;
      }
      const auto st = it->symlink_status();
      std::string v = std::to_string(static_cast<int>(st.type())) + " " +
                      std::to_string(static_cast<int>(st.permissions()));
      if (st.type() == fs::file_type::regular) v += " " + read_file(it->path());
      m[it->path().string()] = v;
    }
    return m;
  }

  // What came in from outside: a content, a listed name, the outside script's work. (A
  // path clamped at the root may make a file of the same name inside; that is no leak.)
  static std::string leak() {
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == "ran") return it->path().string();
      if (it->symlink_status().type() != fs::file_type::regular) continue;
      const std::string c = read_file(it->path());
      if (c.find("SECRET") != std::string::npos || c.find("secret") != std::string::npos)
        return it->path().string() + ": " + c;
    }
    return "";
  }

  static fs::path sandbox_, beside_, root_;
  static std::set<std::string> seeded_;  // what the root held after its start
};

fs::path Confined::sandbox_, Confined::beside_, Confined::root_;
std::set<std::string> Confined::seeded_;

std::string replaced(std::string text, const std::string& with) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, with);
  return text;
}

}  // namespace

TEST_F(Confined, NoFileCommandReachesPastTheRoot) {
  struct Escape {
    const char* prefix;
    bool refused;  // the path resolves outside: the command is refused with a line
  };
  const Escape escapes[] = {
      {"/.*", false},         {"/.?", false},          {"/.?/.?", false},
      {"/.*/.*", false},      {"/home/../..", false},  {"/home/../../..", false},
      {"/out", true},         {"/home/../out", true},
  };
  const char* commands[] = {
      "rm @/secret-canary",        "rm -r @/secret-dir",           "rm -rf @/*",
      "cp @/secret-canary /home/got", "cp /home/mine @/secret-canary", "cp /home/mine @/new",
      "cp -r @/secret-dir /home/got", "cp -r /home/minedir @/newdir", "mv @/secret-canary /home/moved",
      "mv /home/mine @/moved",     "chmod 600 @/secret-canary",    "chmod 700 @/secret-dir",
      "ls @ > /tmp/ls.txt",        "ls -l @/* > /tmp/ls.txt",      "cat @/secret-canary > /tmp/cat.txt",
      "mkdir @/made",              "mkdir -p @/made/deeper",       "rmdir @/secret-empty",
      "touch @/touched",           "echo x > @/echoed",            "echo x >> @/secret-canary",
      "sh @/secret-script",
  };
  const auto before = outside();
  for (const Escape& e : escapes) {
    for (const char* cmd : commands) {
      SetUp();
      const std::string line = replaced(cmd, e.prefix);
      testing::internal::CaptureStderr();
      host_system(line.c_str());
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(outside(), before) << line;
      EXPECT_EQ(leak(), "") << line;
      if (e.refused) {
        EXPECT_NE(said.find("outside the board root"), std::string::npos) << line << ": " << said;
      }
    }
  }

  // Links in the last place: followed to a file outside, or to nothing.
  for (const char* line : {"chmod 600 /flink", "echo x > /flink", "cat /flink > /tmp/cat.txt",
                           "cp /home/mine /flink", "cp /flink /home/got", "touch /flink", "ls /flink",
                           "echo x > /dangle", "cp /home/mine /dangle", "touch /dangle", "sh /flink"}) {
    SetUp();
    testing::internal::CaptureStderr();
    EXPECT_NE(host_system(line), 0) << line;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outside(), before) << line;
    EXPECT_EQ(leak(), "") << line;
    EXPECT_NE(said.find("outside the board root"), std::string::npos) << line << ": " << said;
  }
  // Removing or moving a link touches the link, not what it names.
  EXPECT_EQ(host_system("rm /flink /out && mv /dangle /home/d"), 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "home" / "d"));
  EXPECT_EQ(outside(), before);
}

TEST_F(Confined, WildcardsExpandAsAShellDoes) {
  for (const char* n : {".h", "a1", "a2", "b"}) write_file(root_ / "home" / "w" / n, "x");
  fs::remove(root_ / "home" / "mine");
  auto ls = [](const char* pattern) {
    host_system((std::string("ls ") + pattern + " > /tmp/o").c_str());
    return read_file(root_ / "tmp" / "o");
  };
  EXPECT_EQ(ls("/home/w/a?"), "/home/w/a1\n/home/w/a2\n");
  EXPECT_EQ(ls("/home/w/[ab]1"), "/home/w/a1\n");
  EXPECT_EQ(ls("/home/w/*"), "/home/w/a1\n/home/w/a2\n/home/w/b\n");  // no dot names
  EXPECT_EQ(ls("/home/w/.*"), "/home/w/.h\n");                         // never . or ..
  EXPECT_EQ(ls("/home/*/a1"), "/home/w/a1\n");
  EXPECT_EQ(ls("/home/w/z*"), "");  // nothing matches: the pattern itself, which is not there
}

TEST_F(Confined, TreesCopyWithinTheRoot) {
  // A tree into itself is refused rather than copied without end.
  EXPECT_NE(host_system("cp -r /home/../.. /home/all"), 0);
  EXPECT_NE(host_system("cp -r /home /home/minedir/again"), 0);
  EXPECT_FALSE(fs::exists(root_ / "home" / "all"));
  EXPECT_FALSE(fs::exists(root_ / "home" / "minedir" / "again"));

  // A link inside a copied tree is copied as a link: what it leads to is not read.
  fs::create_symlink(beside_ / "secret-dir", root_ / "home" / "minedir" / "away");
  fs::create_symlink(root_ / "home" / "mine", root_ / "home" / "minedir" / "near");
  const auto before = outside();
  EXPECT_EQ(host_system("cp -r /home/minedir /home/copy"), 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "home" / "copy" / "away"));
  EXPECT_EQ(read_file(root_ / "home" / "copy" / "f"), "f\n");
  EXPECT_EQ(outside(), before);

  // Links that stay inside the root work as links do.
  EXPECT_EQ(host_system("cp /home/mine /home/minedir/near2 && cat /home/minedir/near > /tmp/c"), 0);
  EXPECT_EQ(read_file(root_ / "tmp" / "c"), "mine\n");
}
