// Every install that replaces stored files, cut by a power loss. A child process installs a
// new version over an old one by the road a user takes (the browser's upload callback, the
// FTP prompt image's installer, a container posted in a run) and ends for good at its nth
// step on the storage: in a write to a file (after half of it), or before a rename or a
// removal. The start-up sweep runs, and then every stored file is the old one or the new
// one, whole, a prompt slot holds one set whole and reports its version, and nothing of the
// install is left; for n = 1, 2, 3 ... until the install ends by itself (kill points
// spread over the steps when an install has many).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "prompts/pptstore.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "tests/transfer/peers.h"
#include "tests/web/web_support.h"
#include "transfer/ftpcli.h"
#include "transfer/romfile.h"
#include "transfer/upgrade.h"
#include "voicemail/vsf.h"
#include "voicemail/vsfmem.h"
#include "web/http.h"
#include "web/mergefile.h"

namespace {

// ---- the power cut -------------------------------------------------------------------------

constexpr int kCut = 3;      // the child's exit when the power went
int g_cutAt;                 // the step at which it goes; 0 never
int g_steps;                 // steps so far
bool g_noExchange;           // a file system that cannot trade two folders

bool step() { return ++g_steps == g_cutAt; }

ssize_t cut_write(int fd, const void* buf, size_t len) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && step()) {
    if (len > 1) (void)!write(fd, buf, len / 2);
    _exit(kCut);
  }
  return write(fd, buf, len);
}

int cut_rename(const char* from, const char* to, unsigned flags) {
  if (flags != 0 && g_noExchange) {
    errno = EINVAL;
    return -1;
  }
  if (step()) _exit(kCut);
  return flags == 0 ? rename(from, to) : renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int cut_unlink(const char* path) {
  if (step()) _exit(kCut);
  return unlink(path);
}

const host_io_ops kPowerCut{nullptr, cut_write, nullptr, cut_rename, cut_unlink};

// ---- what is stored ------------------------------------------------------------------------

using Content = std::optional<std::string>;  // nullopt: no such file

struct Stored {
  std::string path;
  Content before, after;  // the old version's and the new one's
  bool may_go = false;    // may be missing on the way (it made room for the new one)
  bool one_set = false;   // the files so marked are all old or all new
};

struct Row {
  std::function<void()> before;   // the parent writes the old version
  std::function<bool()> install;  // the child installs the new one; true when it did
  std::vector<Stored> files;
  std::vector<std::string> folders;             // hold nothing but the files and others
  std::vector<std::string> others;              // may stand in those folders as they are
  std::vector<std::vector<std::string>> alive;  // of each, one file at least is there
  int slot = 0;                                 // a prompt slot: its reported version too
  bool no_exchange = false;
  std::function<void()> check;                  // more to check after the sweep
};

Content read_if(const std::string& path) {
  if (!std::filesystem::is_regular_file(test_path(path))) return std::nullopt;
  return test_read(path);
}

void clear(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(test_path(dir), ec);
  std::filesystem::create_directories(test_path(dir));
}

std::string shown(const Content& c) { return c ? std::to_string(c->size()) + " bytes \"" + c->substr(0, 12) + "\"" : "no file"; }

// After the sweep: every file old or new (all new when the install ended), the files of a
// set of one version, no foreign file, nothing under the unfinished mark anywhere, and a
// slot reports the version it holds.
void check_stored(const Row& r, bool finished) {
  bool set_old = true, set_new = true;
  for (const Stored& s : r.files) {
    const Content got = read_if(s.path);
    const bool is_old = got == s.before, is_new = got == s.after;
    if (finished) EXPECT_TRUE(is_new) << s.path << " has " << shown(got);
    else EXPECT_TRUE(is_old || is_new || (s.may_go && !got)) << s.path << " has " << shown(got);
    if (s.one_set) {
      set_old = set_old && is_old;
      set_new = set_new && is_new;
    }
  }
  EXPECT_TRUE(set_old || set_new) << "a slot holds parts of two sets";
  for (const std::vector<std::string>& any : r.alive) {
    bool there = false;
    for (const std::string& p : any) there = there || read_if(p).has_value();
    EXPECT_TRUE(there) << any.front() << " is missing everywhere";
  }
  std::set<std::string> known;
  for (const Stored& s : r.files) known.insert(test_path(s.path));
  for (const std::string& o : r.others) known.insert(test_path(o));
  for (const std::string& dir : r.folders)
    for (const auto& e : std::filesystem::directory_iterator(test_path(dir)))
      EXPECT_EQ(known.count(e.path().string()), 1u) << "foreign " << e.path();
  for (const auto& e : std::filesystem::recursive_directory_iterator(test_path("/")))
    EXPECT_FALSE(e.path().filename().string().ends_with(MERGE_UNFINISHED_SUFFIX)) << "left " << e.path();
  if (r.slot != 0) {
    char text[12];
    ppt_slot_version(r.slot - 1, text, nullptr);
    const Content ver = read_if(stored::ppt_file(r.slot, "prompt.ver"));
    EXPECT_EQ(std::string(text, 10), ver ? ver->substr(0, 5) + "-" + ver->substr(6, 4) : std::string("NOXXXX-PPT"));
  }
  if (r.check) r.check();
}

// Runs the install in a child cut at step n (0: never); the child's exit (0 installed, 1
// failed, kCut cut) and the steps it took (when it was not cut).
std::pair<int, int> run_child(const Row& r, int n) {
  int pipefd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    alarm(60);
    g_cutAt = n;
    g_steps = 0;
    g_noExchange = r.no_exchange;
    host_set_io(&kPowerCut);
    const bool ok = r.install();
    host_set_io(nullptr);
    (void)!write(pipefd[1], &g_steps, sizeof g_steps);
    _exit(ok ? 0 : 1);
  }
  close(pipefd[1]);
  int steps = -1;
  if (read(pipefd[0], &steps, sizeof steps) != sizeof steps) steps = -1;
  close(pipefd[0]);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st)) << "status " << st;
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, steps};
}

// Every step when there are few; else the first and last ten and the rest spread between.
std::vector<int> kill_points(int steps) {
  constexpr int kMost = 80;
  const int stride = steps <= kMost ? 1 : (steps - 20) / (kMost - 20) + 1;
  std::vector<int> at;
  for (int i = 1; i <= steps; ++i)
    if (i <= 10 || i > steps - 10 || (i - 10) % stride == 0) at.push_back(i);
  return at;
}

void run_row(const Row& r) {
  r.before();
  const auto [status, steps] = run_child(r, 0);
  ASSERT_EQ(status, 0) << "the install does not end well uncut";
  ASSERT_GT(steps, 0);
  upgrade_remove_unfinished();
  check_ppt_versions();
  check_stored(r, true);
  for (int n : kill_points(steps)) {
    SCOPED_TRACE("power cut at step " + std::to_string(n) + " of " + std::to_string(steps));
    r.before();
    const int got = run_child(r, n).first;
    ASSERT_TRUE(got == kCut || got == 0) << got;
    upgrade_remove_unfinished();  // the next start's sweep
    check_ppt_versions();         // what the next start reports
    check_stored(r, got == 0);
    if (testing::Test::HasFailure()) return;
  }
}

// ---- the roads -------------------------------------------------------------------------------

std::string be16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(size_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

using Records = std::vector<std::pair<std::string, std::string>>;

// A file set (greetings or prompts) of the records.
std::string file_set(const Records& recs) {
  std::string s = be16(recs.size());
  for (const auto& [name, data] : recs) s += be16(name.size() + 4) + be32(data.size()) + name + data;
  return s;
}

// Posts data as the web server hands a multipart upload to the callback, in pieces of 2048
// bytes; the callback's last result is 1.
bool post(int type, int sub, const char* name, const std::string& data) {
  g_iContentLength = static_cast<int>(data.size());
  std::string n = name;
  int r = -9;
  for (size_t at = 0; at < data.size(); at += 2048) {
    const size_t len = std::min<size_t>(2048, data.size() - at);
    const u8 flags = (at == 0 ? HTTP_UPLOAD_FIRST : 0) | (at + len == data.size() ? HTTP_UPLOAD_LAST : 0);
    r = _UploadCallback(type, sub, n.data(), flags, reinterpret_cast<u8*>(const_cast<char*>(data.data() + at)),
                        static_cast<i32>(len));
  }
  return r == 1;
}

std::string text(size_t n, char c) { return std::string(n, c); }

// A prompt set: the codec record, prompts, the version record (200 bytes).
Records prompt_set(const char* version, const std::vector<int>& prompts, char fill) {
  Records r{{"codec.info", "CODEC_ULAW_RESERVED"}};
  for (int n : prompts) r.push_back({std::to_string(n) + ".ppt", text(2000 + static_cast<size_t>(n) * 37, static_cast<char>(fill + n % 7))});
  std::string ver = version;
  ver.resize(200, ' ');
  r.push_back({"prompt.ver", ver});
  return r;
}

// The slot's files for an old and a new set, a file of the slot's own carried along.
std::vector<Stored> slot_files(int slot, const Records& old_set, const Records& new_set) {
  std::vector<Stored> out;
  std::set<std::string> names;
  for (const auto& [n, d] : old_set) names.insert(n);
  for (const auto& [n, d] : new_set) names.insert(n);
  for (const std::string& n : names) {
    Stored s{stored::ppt_file(slot, n), std::nullopt, std::nullopt, false, true};
    for (const auto& [m, d] : old_set)
      if (m == n) s.before = d;
    for (const auto& [m, d] : new_set)
      if (m == n) s.after = d;
    out.push_back(s);
  }
  out.push_back({stored::ppt_file(slot, "notes.txt"), "the slot's own notes", "the slot's own notes"});
  return out;
}

void write_slot(int slot, const Records& set) {
  clear(stored::ppt_slot(slot));
  for (const auto& [n, d] : set) test_write(stored::ppt_file(slot, n), d);
  test_write(stored::ppt_file(slot, "notes.txt"), "the slot's own notes");
}

void board_setup() {
  g_nation = 0x1FFF;  // a mu-law board: sets and WAV files in mu-law are stored as they come
  g_oSystem = 9;
  g_oboard_type = 1;
  nand22_exist = 1;
  nand31_exist = 0;
  g_bDownloading = 0;
  FTP_ROM_FILENAME[0] = 0;
  // Plenty of room, and the most of it on nand21, where new user greetings go.
  test_write("/host/diskfree", "/home/http 5000000 10000000\n/home 5000000 10000000\n" +
                                   stored::diskfree({{1, 5000000, 10000000},
                                                     {21, 4000000, 8000000},
                                                     {22, 3000000, 8000000}}));
}

Row prompt_set_row(bool no_exchange, bool by_ftp) {
  const Records a = prompt_set("QV001-OLDA", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 250}, 'a');
  const Records b = prompt_set("UK002-NEWB", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 'A');
  const std::string image = file_set(b);
  Row r;
  r.slot = 2;
  r.no_exchange = no_exchange;
  r.files = slot_files(2, a, b);
  r.folders = {stored::ppt_slot(2), stored::ppt_root()};
  for (int s = 1; s <= PPT_SLOTS; ++s) r.others.push_back(stored::ppt_slot(s));
  r.before = [a, by_ftp, image] {
    write_slot(2, a);
    if (by_ftp) test_write("/home/http/ptset2.rom.unfinished", image);  // as the client fetched it
  };
  if (by_ftp) {
    r.install = [] {
      ConfigSetParam("UPGR_PROMPT", "1");
      ConfigSetParam("UPGR_PTNUM", "2");
      snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "/home/http/ptset2.rom.unfinished");
      return UploadPromptImage() == 1;
    };
  } else {
    r.install = [image] { return post(1, 2, "QV96Wnew1.rom", image); };
  }
  return r;
}

// A system greeting set of type 1: greeting 1 goes, 2-6 change, 7 and 8 come; type 2 stays.
Row greeting_set_row() {
  Records a{{"codec.info", "CODEC_ULAW_RESERVED"}}, b = a;
  for (int n = 1; n <= 6; ++n) a.push_back({std::to_string(n) + ".sys", text(9000 + static_cast<size_t>(n), 'o')});
  for (int n = 2; n <= 8; ++n) b.push_back({std::to_string(n) + ".sys", text(20000 + static_cast<size_t>(n) * 3, 'n')});
  const std::string set = file_set(b);
  Row r;
  r.files.push_back({stored::sys_file(1, "codec.info"), "CODEC_ULAW_RESERVED", "CODEC_ULAW_RESERVED"});
  for (int n = 1; n <= 8; ++n) {
    Stored s{stored::sys(1, static_cast<unsigned>(n)), std::nullopt, std::nullopt};
    if (n <= 6) s.before = a[static_cast<size_t>(n)].second;
    if (n >= 2) s.after = b[static_cast<size_t>(n - 1)].second;
    r.files.push_back(s);
  }
  r.files.push_back({stored::sys(2, 5), "type 2", "type 2"});
  r.folders = {stored::sg_dir()};
  r.before = [a] {
    clear(stored::sg_dir());
    test_write(stored::sys_file(1, "codec.info"), "CODEC_ULAW_RESERVED");
    for (int n = 1; n <= 6; ++n) test_write(stored::sys(1, static_cast<unsigned>(n)), a[static_cast<size_t>(n)].second);
    test_write(stored::sys(2, 5), "type 2");
  };
  r.install = [set] { return post(1, 31, "SGTYPE1.rom", set); };
  return r;
}

// A user or directory-name greeting set: station 5's greeting changes where it lies
// (nand21), station 6's moves from nand22 to nand21 (the partition with the most room),
// station 7's comes; a message beside them stays.
Row user_set_row(bool cdn) {
  const auto name = [cdn](unsigned n, int index) { return std::string(stored::name(cdn ? VSF_CDN : VSF_UG, n, index)); };
  const auto path = [cdn](int id, unsigned n, int index) -> std::string { return cdn ? stored::cdn(id, n) : stored::ug(id, n, index); };
  const std::string o5 = text(24000, '5'), o6 = text(15000, '6'), n5 = text(26000, 'f'), n6 = text(7000, 's'), n7 = text(30000, 'v');
  const std::string set = file_set({{"codec.info", "CODEC_ULAW_RESERVED"}, {name(5, 0), n5}, {name(6, 2), n6}, {name(7, 0), n7}});
  Row r;
  r.files = {{stored::file(21, "codec.info"), std::nullopt, "CODEC_ULAW_RESERVED"},
             {path(21, 5, 0), o5, n5},
             {path(22, 6, 2), o6, std::nullopt},
             {path(21, 6, 2), std::nullopt, n6},
             {path(21, 7, 0), std::nullopt, n7},
             {stored::usr(21, 3), "a message", "a message"}};
  r.alive = {{path(21, 6, 2), path(22, 6, 2)}};
  r.folders = {stored::dir(21), stored::dir(22)};
  r.before = [path, o5, o6] {
    clear(stored::dir(21));
    clear(stored::dir(22));
    test_write(path(21, 5, 0), o5);
    test_write(path(22, 6, 2), o6);
    test_write(stored::usr(21, 3), "a message");
  };
  r.install = [set, cdn] { return post(1, cdn ? 151 : 152, cdn ? "CDN.rom" : "UG.rom", set); };
  return r;
}

// One greeting (type 2, number 12) or one prompt (slot 2, number 7) from a WAV file.
Row one_file_row(bool prompt) {
  const std::string w = web::mulaw_wav(prompt ? 20000 : 30000);
  const std::string target = prompt ? stored::ppt(2, 7) : stored::sys(2, 12);
  const std::string dir = prompt ? stored::ppt_slot(2) : stored::sg_dir();
  Row r;
  r.files = {{target, "old voice", w.substr(44)}};
  r.folders = {dir};
  r.before = [target, dir] {
    clear(dir);
    test_write(target, "old voice");
  };
  r.install = [w, prompt] {
    g_ppt_pcm_type[1] = 0;  // a mu-law slot: the voice is stored as it comes
    return post(1, prompt ? 12 : 42, prompt ? "7.wav" : "12.wav", w);
  };
  return r;
}

// A container of a configuration file, the boot application and the application ROM
// (gzip): its bytes and the three files' contents.
std::vector<std::string> container(const char* out, char fill) {
  const std::string conf = text(5000, fill), boot = text(40000, static_cast<char>(fill + 1)), rom = web::mulaw_wav(150000) + fill;
  test_write("/src/a.conf", conf);
  test_write("/src/boot", boot);
  test_write("/src/app", rom);
  EXPECT_EQ(rompack({"rom", test_path(out), "6:0::a.conf=" + test_path("/src/a.conf"), "1:0::=" + test_path("/src/boot"),
                     "5:1::=" + test_path("/src/app")}),
            0);
  return {test_read(out), conf, boot, rom};
}

// A container posted while slot 1 runs: the first of the run (a stale image in slot 2), or
// the second, whose ROM replaces the first's, which autoload names.
Row container_row(bool second_in_run) {
  const std::string slot1 = "/home/_main_app1.rom", slot2 = "/home/http/_main_app2.rom";
  const std::vector<std::string> first = container("/src/c1.rom", 'p'), next = container("/src/c2.rom", 'q');
  const std::vector<std::string> from = second_in_run ? first : std::vector<std::string>{"", "old conf", "old boot", "stale image"};
  Row r;
  r.files = {{"/etc/a.conf", from[1], next[1]},
             {"/home/http/bootapp.rom", from[2], next[2]},
             {slot2, from[3], next[3], !second_in_run},  // a stale image makes room first
             {slot1, "the image that runs", "the image that runs"},
             {"/etc/autoload", second_in_run ? slot2 : slot1, slot2}};
  r.before = [second_in_run, from, slot1, slot2] {
    test_write("/etc/autoload", second_in_run ? slot2 : slot1);
    test_write("/etc/a.conf", from[1]);
    test_write("/home/http/bootapp.rom", from[2]);
    test_write(slot2, from[3]);
    test_write(slot1, "the image that runs");
    // The slot that ran is taken at the run's first install.
    giActiveWorkingRomDir = second_in_run ? 1 : -1;
  };
  r.install = [next] { return post(0, 0, "QV55Vnew.rom", next[0]); };
  r.check = [first, next] {
    // autoload names a whole image: the one that ran, or one posted.
    const std::string named = test_read("/etc/autoload");
    const std::string image = test_read(named);
    EXPECT_TRUE(image == "the image that runs" || image == first[3] || image == next[3]) << named << " holds " << image.size() << " bytes";
  };
  return r;
}

struct RoadCase {
  const char* name;
  std::function<Row()> make;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class InstallPowerLoss : public testing::TestWithParam<RoadCase> {};

TEST_P(InstallPowerLoss, EveryStoredFileIsOldOrNewWhole) {
  test_root();
  board_setup();
  for (int s = 1; s <= PPT_SLOTS; ++s) std::filesystem::create_directories(test_path(stored::ppt_slot(s)));
  run_row(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, InstallPowerLoss,
    testing::Values(RoadCase{"PromptSetFromTheBrowser", [] { return prompt_set_row(false, false); }},
                    RoadCase{"PromptSetWhereFoldersCannotBeTraded", [] { return prompt_set_row(true, false); }},
                    RoadCase{"FtpPromptImage", [] { return prompt_set_row(false, true); }},
                    RoadCase{"SystemGreetingSet", greeting_set_row},
                    RoadCase{"UserGreetingSet", [] { return user_set_row(false); }},
                    RoadCase{"DirectoryNameSet", [] { return user_set_row(true); }},
                    RoadCase{"OneSystemGreeting", [] { return one_file_row(false); }},
                    RoadCase{"OnePrompt", [] { return one_file_row(true); }},
                    RoadCase{"FirstContainerOfARun", [] { return container_row(false); }},
                    RoadCase{"SecondContainerOfARun", [] { return container_row(true); }}),
    [](const testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

}  // namespace
