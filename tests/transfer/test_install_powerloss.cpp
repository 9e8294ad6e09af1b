// Every write that replaces stored files, cut by a power loss or a kill: the installs by the
// road a user takes (the browser's upload callback, the FTP prompt image's installer, a
// container posted in a run), the board's own copies at start-up (a new root's factory
// prompt sets, prompt 314 copied to a missing 250), the console's record of the address
// that logged in last, the stored messages' crypt pass, the boot environment's addresses
// and the restart command's DHCP switch. A child process makes the write and
// ends for good at its nth step on the storage (a write, a sync, a rename or a removal),
// either killed (what it wrote stays) or by a power cut (what no sync made lasting is
// lost; tests/support/power_cut.h), and once more by a power cut just after the write
// answered. The next start's prompt steps run, and then every stored file is the old one
// or the new one, whole, a prompt slot holds one set whole and reports its version, and
// nothing of the write is left; for n = 1, 2, 3 ... until the write ends by itself (kill
// points spread over the steps when a write has many). A write whose sync fails answers
// as failed and leaves the old files, or answers done with the new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console/lmon.h"
#include "dsp/channel/dspboard.h"
#include "host/host_dev.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "link/linkcode.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/doormemo.h"
#include "prompts/pptstore.h"
#include "tests/support/power_cut.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "tests/transfer/peers.h"
#include "tests/web/web_support.h"
#include "transfer/ftpcli.h"
#include "transfer/romfile.h"
#include "transfer/upgrade.h"
#include "voicemail/vmcrypt.h"
#include "voicemail/vsf.h"
#include "voicemail/vsfmem.h"
#include "web/http.h"
#include "platform/vmfile.h"
#include "web/mergefile.h"
#include "host/host_dev.h"
#include "platform/board.h"
#include "tests/support/mnt_line.h"
#include "tests/platform/config_reader.h"
#include <arpa/inet.h>
#include <pthread.h>

namespace {

// ---- the cut ------------------------------------------------------------------------------

using power_cut::KILL;
using power_cut::POWER;
using power_cut::kExit;

// ---- what is stored ------------------------------------------------------------------------

using Content = std::optional<std::string>;  // nullopt: no such file

struct Stored {
  std::string path;
  Content before, after;  // the old version's and the new one's
  bool may_go = false;    // may be missing on the way (it made room for the new one)
  bool one_set = false;   // the files so marked are all old or all new
  bool own_step = false;  // replaced in a step of its own: new when a later step fails
};

struct Row {
  std::function<void()> before;   // the parent writes the old version
  std::function<bool()> install;  // the child installs the new one; true when it did
  std::vector<Stored> files;
  std::vector<std::string> folders;             // hold nothing but the files and others
  std::vector<std::string> others;              // may stand in those folders as they are
  std::vector<std::vector<std::string>> alive;  // of each, one file at least is there
  std::vector<int> slots;                       // prompt slots: their reported versions too
  bool no_exchange = false;
  bool start_finishes = false;                  // the next start ends the write: all new
  bool made_to_fail = false;                    // its answer is a refusal: a failed sync need not change it
  std::function<void(bool finished)> check;     // more to check after the start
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
  for (int slot : r.slots) {
    char text[12];
    ppt_slot_version(slot - 1, text, nullptr);
    const Content ver = read_if(stored::ppt_file(slot, "prompt.ver"));
    EXPECT_EQ(std::string(text, 10), ver ? ver->substr(0, 5) + "-" + ver->substr(6, 4) : std::string("NOXXXX-PPT"))
        << "slot " << slot;
  }
  if (r.check) r.check(finished);
}

// The next start's steps on the stored files, in the board's order: the sweep, the prompt
// slots and their factory sets, the 314 copy, the version report.
void next_start() {
  upgrade_remove_unfinished();
  check_pptdir();
  check_pptdir_2nd();
  copy_ppt314_to_ppt250();
  check_ppt_versions();
  vm_crypt_settle_preambles();  // with the message key this process made
}

// How the child ends: cut at step `at` (0: never), or by a power cut once the write has
// answered (after_end); the nth sync fails (0: none).
struct Cut {
  int at = 0;
  power_cut::Mode mode = KILL;
  bool after_end = false;
  int fail_sync = 0;
};

struct Child {
  int exit = -1;    // 0 the write answered done, 1 failed, kExit cut
  int steps = -1;   // its steps and syncs, when it answered
  int syncs = -1;
  bool done = false;  // it answered done
};

// Runs the write in a child that ends as cut says.
Child run_child(const Row& r, const Cut& cut) {
  int pipefd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    alarm(60);
    power_cut::arm(cut.at, cut.mode, r.no_exchange);
    power_cut::fail_sync(cut.fail_sync);
    const bool ok = r.install();
    const int said[3] = {power_cut::disarm(), power_cut::syncs(), ok ? 1 : 0};
    (void)!write(pipefd[1], said, sizeof said);
    if (cut.after_end) power_cut::cut_now();
    _exit(ok ? 0 : 1);
  }
  close(pipefd[1]);
  int said[3] = {-1, -1, 0};
  if (read(pipefd[0], said, sizeof said) != sizeof said) said[0] = said[1] = -1;
  close(pipefd[0]);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st)) << "status " << st;
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, said[0], said[1], said[2] == 1};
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
  const Child whole = run_child(r, {});
  ASSERT_EQ(whole.exit, 0) << "the write does not end well uncut";
  ASSERT_GT(whole.steps, 0);
  next_start();
  check_stored(r, true);
  std::vector<Cut> cuts;
  for (int n : kill_points(whole.steps))
    for (power_cut::Mode mode : {KILL, POWER}) cuts.push_back({n, mode});
  cuts.push_back({0, POWER, true});
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(std::string(cut.mode == KILL ? "killed" : "power cut") +
                 (cut.after_end ? " once the write answered" : " at step " + std::to_string(cut.at) + " of " + std::to_string(whole.steps)));
    r.before();
    const Child c = run_child(r, cut);
    ASSERT_TRUE(c.exit == kExit || c.exit == 0) << c.exit;
    next_start();
    check_stored(r, c.done || r.start_finishes);
    if (testing::Test::HasFailure()) return;
  }
}

// Each sync of the write fails in turn: the write answers as failed and leaves the old
// files, or it answers done and the new ones are there (a sync that only makes a copy's
// new name last, or the copy of 314 after a prompt set); none is cut either way.
void run_sync_failures(const Row& r) {
  r.before();
  const Child whole = run_child(r, {});
  ASSERT_EQ(whole.exit, 0);
  ASSERT_GT(whole.syncs, 0) << "the write syncs nothing";
  int failed = 0;
  for (int n = 1; n <= whole.syncs; ++n) {
    SCOPED_TRACE("sync " + std::to_string(n) + " of " + std::to_string(whole.syncs) + " fails");
    r.before();
    const Child c = run_child(r, {0, KILL, false, n});
    ASSERT_TRUE(c.exit == 0 || c.exit == 1) << c.exit;
    failed += c.done ? 0 : 1;
    next_start();
    check_stored(r, c.done || r.start_finishes);
    if (!c.done && !r.start_finishes) {
      for (const Stored& f : r.files)
        EXPECT_TRUE(read_if(f.path) == f.before || (f.may_go && !read_if(f.path)) || f.own_step)
            << f.path << " changed by a write that answered as failed";
    }
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(failed > 0 || r.start_finishes || r.made_to_fail) << "no failed sync failed the write";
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
  Records b = prompt_set("UK002-NEWB", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 'A');
  // A name that merely ends like an editor's backup is stored like any other.
  b.insert(b.begin() + 1, {"readme~", "the set's own notes"});
  const std::string image = file_set(b);
  Row r;
  r.slots = {2};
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

// A prompt set with 314 and without 250 replaces one with both: 250 becomes the new 314,
// copied by the version event that follows the install, or by the next start.
Row prompt_set_without_250_row() {
  const Records a = prompt_set("QV001-OLDA", {1, 2, 3, 250, 314}, 'a');
  const Records b = prompt_set("UK002-NEWB", {1, 2, 4, 314}, 'A');
  Row r = prompt_set_row(false, false);
  r.files = slot_files(2, a, b);
  for (Stored& f : r.files)
    if (f.path == std::string(stored::ppt(2, 250))) f.after = b[4].second;  // the new 314
  const std::string image = file_set(b);
  r.before = [a] { write_slot(2, a); };
  r.install = [image] { return post(1, 2, "QV96Wnew1.rom", image); };
  return r;
}

// A new root's first start: slot 1 and 2 have factory sets (slot 1's with 314 and without
// 250), slot 3 an empty one, and no slot folder is there yet. After any cut the next
// start fills what the cut start did not finish.
Row first_start_row() {
  Records f1 = prompt_set("QV003-FACT", {}, 'f');
  for (int n = 1; n <= 12; ++n)
    f1.insert(f1.end() - 1, {std::to_string(n) + ".ppt", text(3000 + static_cast<size_t>(n) * 51, static_cast<char>('f' + n % 5))});
  f1.insert(f1.end() - 1, {"314.ppt", text(7000, '3')});
  const Records f2 = prompt_set("UK004-FACT", {3, 7, 9}, 'g');
  Row r;
  r.slots = {1, 2, 3, 4};
  r.start_finishes = true;
  for (const auto& [n, d] : f1) r.files.push_back({stored::ppt_file(1, n), std::nullopt, d, false, true});
  r.files.push_back({stored::ppt(1, 250), std::nullopt, text(7000, '3'), false, true});
  for (const auto& [n, d] : f2) r.files.push_back({stored::ppt_file(2, n), std::nullopt, d, false, true});
  r.folders = {stored::ppt_slot(1), stored::ppt_slot(2), stored::ppt_slot(3), stored::ppt_root()};
  for (int s = 1; s <= PPT_SLOTS; ++s) r.others.push_back(stored::ppt_slot(s));
  r.before = [f1, f2] {
    std::error_code ec;
    std::filesystem::remove_all(test_path(stored::ppt_root()), ec);
    std::filesystem::create_directories(test_path(stored::ppt_root()));
    for (int s = 1; s <= 3; ++s) clear(stored::factory(s));
    for (const auto& [n, d] : f1) test_write(stored::factory(1) + "/" + n, d);
    test_write(stored::factory(1) + "/README", "no dot: not a prompt");
    for (const auto& [n, d] : f2) test_write(stored::factory(2) + "/" + n, d);
  };
  r.install = [] {
    next_start();
    return true;
  };
  r.check = [](bool) {
    for (int s = 3; s <= PPT_SLOTS; ++s)
      EXPECT_TRUE(std::filesystem::is_directory(test_path(stored::ppt_slot(s)))) << "slot " << s;
  };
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
    s.own_step = true;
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
  r.files = {{stored::file(21, "codec.info"), std::nullopt, "CODEC_ULAW_RESERVED", false, false, true},
             {path(21, 5, 0), o5, n5, false, false, true},
             {path(22, 6, 2), o6, std::nullopt, false, false, true},
             {path(21, 6, 2), std::nullopt, n6, false, false, true},
             {path(21, 7, 0), std::nullopt, n7, false, false, true},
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

// The main control module's answer to the station query (logical 2013 is station 6),
// played by the clock in the child, which has no link: the first sleep of the query's wait
// finds it come in through the link's handler.
void answer_station(uint64_t) {
  if (!vm_GetStatusIndUg()) return;
  u8 msg[LINK_MSG_HDR + 4] = {};
  const u8 ie[4] = {38, 2, 0, 6};
  memcpy(msg + LINK_MSG_HDR, ie, sizeof ie);
  rcv_physical_num(0, msg, sizeof ie);
}
uint64_t machine_usec() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec);
}
constexpr host_clock_ops kAnsweringClock{machine_usec, answer_station};

// One user greeting of station 6: it goes to nand21 (the most room), and the older copy on
// nand22 goes once it is there.
Row one_user_greeting_row() {
  const std::string w = web::mulaw_wav(25000), o6 = text(15000, '6');
  Row r;
  // The new greeting is in place before the older copy goes: a sync of that removal that
  // fails answers as failed with both steps made.
  r.files = {{stored::ug(21, 6, 2), std::nullopt, w.substr(44), false, false, true},
             {stored::ug(22, 6, 2), o6, std::nullopt, false, false, true},
             {stored::usr(21, 3), "a message", "a message"}};
  r.alive = {{stored::ug(21, 6, 2), stored::ug(22, 6, 2)}};
  r.folders = {stored::dir(21), stored::dir(22)};
  r.before = [o6] {
    clear(stored::dir(21));
    clear(stored::dir(22));
    test_write(stored::ug(22, 6, 2), o6);
    test_write(stored::usr(21, 3), "a message");
  };
  r.install = [w] {
    host_set_clock(&kAnsweringClock);
    return post(1, 156, "2013_hello.wav", w);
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
  // The entries go in one by one: a later one that fails leaves those before it new.
  r.files = {{"/etc/a.conf", from[1], next[1], false, false, true},
             {"/home/http/bootapp.rom", from[2], next[2], false, false, true},
             // a stale image makes room first; a new one autoload does not name may stay
             {slot2, from[3], next[3], !second_in_run, false, !second_in_run},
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
  r.check = [first, next](bool) {
    // autoload names a whole image: the one that ran, or one posted.
    const std::string named = test_read("/etc/autoload");
    const std::string image = test_read(named);
    EXPECT_TRUE(image == "the image that runs" || image == first[3] || image == next[3]) << named << " holds " << image.size() << " bytes";
  };
  return r;
}

// The console's record of the address that logged in last, replaced by another address's:
// the next start reads one of the two whole, never none.
Row last_login_row() {
  const u32 old_addr = 0x0A010137, new_addr = 0xC0A80042;  // 10.1.1.55, 192.168.0.66
  doormemo_save(LM_LAST_LOGIN_PATH, new_addr);
  const std::string after = test_read(LM_LAST_LOGIN_PATH);
  doormemo_save(LM_LAST_LOGIN_PATH, old_addr);
  const std::string before = test_read(LM_LAST_LOGIN_PATH);
  Row r;
  // Its folder's sync is the step after the new record is in place.
  r.files = {{LM_LAST_LOGIN_PATH, before, after, false, false, true}};
  r.before = [before] { test_write(LM_LAST_LOGIN_PATH, before); };
  r.install = [new_addr] { return doormemo_save(LM_LAST_LOGIN_PATH, new_addr) == 0; };
  r.check = [old_addr, new_addr](bool) {
    u32 got = 0;
    EXPECT_EQ(doormemo_load(LM_LAST_LOGIN_PATH, &got), 0);
    EXPECT_TRUE(got == old_addr || got == new_addr) << got;
  };
  return r;
}

struct RoadCase {
  const char* name;
  std::function<Row()> make;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class InstallPowerLoss : public testing::TestWithParam<RoadCase> {};

void setup() {
  test_root();
  board_setup();
  for (int s = 1; s <= PPT_SLOTS; ++s) std::filesystem::create_directories(test_path(stored::ppt_slot(s)));
}

TEST_P(InstallPowerLoss, EveryStoredFileIsOldOrNewWhole) {
  setup();
  run_row(GetParam().make());
}

TEST_P(InstallPowerLoss, ASyncThatFailsLeavesWhatTheAnswerSays) {
  setup();
  run_sync_failures(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, InstallPowerLoss,
    testing::Values(RoadCase{"PromptSetFromTheBrowser", [] { return prompt_set_row(false, false); }},
                    RoadCase{"PromptSetWhereFoldersCannotBeTraded", [] { return prompt_set_row(true, false); }},
                    RoadCase{"FtpPromptImage", [] { return prompt_set_row(false, true); }},
                    RoadCase{"PromptSetWithout250", prompt_set_without_250_row},
                    RoadCase{"NewRootsFirstStart", first_start_row},
                    RoadCase{"SystemGreetingSet", greeting_set_row},
                    RoadCase{"UserGreetingSet", [] { return user_set_row(false); }},
                    RoadCase{"DirectoryNameSet", [] { return user_set_row(true); }},
                    RoadCase{"OneSystemGreeting", [] { return one_file_row(false); }},
                    RoadCase{"OnePrompt", [] { return one_file_row(true); }},
                    RoadCase{"OneUserGreeting", one_user_greeting_row},
                    RoadCase{"FirstContainerOfARun", [] { return container_row(false); }},
                    RoadCase{"SecondContainerOfARun", [] { return container_row(true); }},
                    RoadCase{"ConsoleLastLogin", last_login_row}),
    [](const testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// ---- stored messages: the whole-store pass and the key record -------------------------------
//
// The main control module's pass that enciphers or deciphers every message: one with its
// preamble beside it, one with its preamble on the other partition, one without. After any
// cut and the next start each message is whole in its old mode or its new one, and its
// preamble in the same mode. And the first start's key record: whole, or not there.

using Files = std::vector<std::pair<std::string, std::string>>;

// The messages and preambles plain, as an uncut pass enciphers them, and as the next
// deciphers them.
struct MessageStore {
  Files plain, enciphered, deciphered;
};

std::string bytes_of(size_t n, unsigned mul, unsigned add) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * mul + add + k / 253) & 0xFF);
  return s;
}

const MessageStore& message_store() {
  static const MessageStore store = [] {
    const auto message = [](const std::string& memo, size_t voice, unsigned add) {
      vm_message_header h = stored::blank_header(memo);
      memcpy(h.callee_str, "201", 3);
      h.rec_day = 3, h.rec_month = 7, h.rec_year = 25, h.rec_hour = 10, h.rec_min = 20, h.rec_sec = 30 + add;
      return stored::bytes(h) + bytes_of(voice, 7, add);
    };
    MessageStore s;
    s.plain = {{stored::usr(21, 1), message(stored::pre(21, 1), 20000, 1)},
               {stored::pre(21, 1), bytes_of(3000, 3, 2)},
               {stored::usr(21, 2), message(stored::pre(22, 2), 5000, 3)},
               {stored::pre(22, 2), bytes_of(1700, 5, 4)},
               {stored::usr(22, 3), message("empty", 1000, 5)}};
    if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);  // the crypto driver
    get_vm_enc_key();
    clear(stored::dir(21));
    clear(stored::dir(22));
    for (const auto& [path, data] : s.plain) test_write(path, data);
    vmFileCrypt(1);
    for (const auto& [path, data] : s.plain) {
      s.enciphered.emplace_back(path, test_read(path));
      EXPECT_NE(s.enciphered.back().second, data) << path << " was not enciphered";
    }
    // Back, the same but for the crypt fields (the seed stays).
    vmFileCrypt(0);
    for (const auto& [path, data] : s.plain) {
      s.deciphered.emplace_back(path, test_read(path));
      std::string d = s.deciphered.back().second;
      if (path.ends_with(".usr")) d.replace(stored::kCryptAt, stored::kDateAt - stored::kCryptAt, data, stored::kCryptAt, stored::kDateAt - stored::kCryptAt);
      EXPECT_TRUE(d == data) << path << " was not deciphered";
    }
    return s;
  }();
  return store;
}

// The pass over messages 1-3 only (it looks at every number up to the highest): the
// store's messages, in a tenth of the time.
void crypt_pass(u8 mode) {
  const u16 highest = g_MaxUsrMsg;
  g_MaxUsrMsg = 3;
  vmFileCrypt(mode);
  g_MaxUsrMsg = highest;
}

// The pass to mode 1 (encipher) or 0 (decipher); done when every file is in that mode.
Row crypt_pass_row(u8 mode) {
  const MessageStore& s = message_store();
  const Files from = mode != 0 ? s.plain : s.enciphered, to = mode != 0 ? s.enciphered : s.deciphered;
  Row r;
  for (size_t i = 0; i < from.size(); ++i) r.files.push_back({from[i].first, from[i].second, to[i].second, false, false, true});
  r.folders = {stored::dir(21), stored::dir(22)};
  r.before = [from] {
    clear(stored::dir(21));
    clear(stored::dir(22));
    for (const auto& [path, data] : from) test_write(path, data);
  };
  r.install = [mode, to] {
    crypt_pass(mode);
    for (const auto& [path, data] : to)
      if (read_if(path) != data) return false;
    return true;
  };
  // Each message and its preamble in the same mode; and the next pass finishes the store.
  r.check = [mode, to](bool) {
    for (size_t m : {0u, 2u}) EXPECT_EQ(read_if(to[m].first) == to[m].second, read_if(to[m + 1].first) == to[m + 1].second) << to[m].first;
    crypt_pass(mode);
    for (const auto& [path, data] : to) EXPECT_TRUE(read_if(path) == data) << path << " after the next pass";
  };
  return r;
}

// The first start makes the key record under the last partition it looked at.
Row key_record_row() {
  memcpy(g_macaddr, "\x02\x4e\x4c\x42\x00\x01", 6);
  const std::string path = stored::file(22, "vmenc.sec");
  Row r;
  r.files = {{path, std::nullopt, std::string(VM_CRYPT_RECORD_TEXT, 12) + std::string("\x02\x4e\x4c\x42\x00\x01", 6)}};
  r.folders = {stored::dir(21), stored::dir(22)};
  r.before = [] {
    clear(stored::dir(21));
    clear(stored::dir(22));
  };
  r.install = [path] {
    get_vm_enc_key();
    return read_if(path).has_value();
  };
  return r;
}

INSTANTIATE_TEST_SUITE_P(StoredMessages, InstallPowerLoss,
                         testing::Values(RoadCase{"EncipherPass", [] { return crypt_pass_row(1); }},
                                         RoadCase{"DecipherPass", [] { return crypt_pass_row(0); }},
                                         RoadCase{"KeyRecord", key_record_row}),
                         [](const testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// ---- the boot environment's addresses -------------------------------------------------------
//
// The LAN address, gateway and mask change together, from each road that changes them: the
// console's "ns", the registration answer and the restart command. Both ends reboot through
// the hook, which ends the road's own thread.

// The boot environment of a board with fixed addressing (the restart command wrote its
// server address before), with the LAN values given, last: where a writer that appends
// each changed variable leaves them too, so that only what a cut leaves tells writers apart.
std::string boot_env(const char* addr, const char* gateway, const char* mask, const char* server = "192.168.123.29") {
  return std::string("board_name=nolb\nipaddr2=10.1.1.3\nethaddr=02:4e:4c:42:00:01\nethaddr2=02:4e:4c:42:00:02\n"
                     "serverip=") + server + "\nipaddr=" + addr + "\ngatewayip=" + gateway + "\nnetmask=" + mask + "\n";
}

// Runs the road in a thread of its own, which a reboot ends; the board's sleeps take no time.
void* road_thread(void* road) {
  (*static_cast<std::function<void()>*>(road))();
  return nullptr;
}
constexpr host_clock_ops kNoWaitClock{machine_usec, [](uint64_t) {}};
bool until_reboot(std::function<void()> road) {
  host_set_clock(&kNoWaitClock);
  host_set_reboot_hook([](const char*) { pthread_exit(nullptr); });
  pthread_t t;
  if (pthread_create(&t, nullptr, road_thread, &road) != 0) return false;
  pthread_join(t, nullptr);
  return true;
}

// The addressing before: 192.168.1.100/24 through 192.168.1.1, in the store and the
// environment, fixed; the store's values are what the restart command compares with.
void old_addressing() {
  test_write("/host/bootenv", boot_env("192.168.1.100", "192.168.1.1", "255.255.255.0"));
  // A store of these keys alone, whatever the last child committed.
  std::filesystem::remove(test_path("/home/config1"));
  std::filesystem::remove(test_path("/home/config2"));
  ConfigDropImage();
  ConfigSetParam("IF0DHCP", "FIXED");
  ConfigSetParam("IF0IPADDRESS", "192.168.1.100");
  ConfigSetParam("IF0IPGATEWAY", "192.168.1.1");
  ConfigSetParam("IF0IPNETMASK", "255.255.255.0");
  ConfigCommit();
}

void board_addressing(u8 dhcp = 0) {
  g_bdhcp_mode = dhcp;
  g_bset_callid = 0;
  g_local_ip = inet_addr("192.168.1.100");
  g_router_ip = inet_addr("192.168.1.1");
  g_netmask = inet_addr("255.255.255.0");
  if (devBootEnv < 0) devBootEnv = host_dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
  console_open();
}

std::string ie(u8 tag, std::initializer_list<u8> v) { return std::string{static_cast<char>(tag), static_cast<char>(v.size())} + std::string(v.begin(), v.end()); }

Row address_row(std::function<bool()> road, const char* addr, const char* gateway, const char* mask) {
  Row r;
  r.files = {{"/host/bootenv", boot_env("192.168.1.100", "192.168.1.1", "255.255.255.0"), boot_env(addr, gateway, mask)}};
  r.before = old_addressing;
  r.install = [road] {
    board_addressing();
    return road();
  };
  return r;
}

// The console's "ns": it answers a change it made, or says that the boot environment was
// not written (anything else ends the child with 2).
Row console_address_row(bool no_exchange = false) {
  Row r = address_row([] {
    const std::string said = mnt_run("ns hi 192.168.7.20");
    if (said.find("IP address was changed to 192.168.7.20") != std::string::npos) return true;
    if (said.find("boot environment write fail") == std::string::npos) _exit(2);
    return false;
  }, "192.168.7.20", "192.168.1.1", "255.255.255.0");
  r.no_exchange = no_exchange;
  return r;
}

// Address, gateway and mask at once: a cut between them would leave an address with the
// old network's gateway.
const std::string kNewAddressing = ie(2, {192, 168, 7, 20}) + ie(56, {192, 168, 7, 1}) + ie(62, {255, 255, 0, 0});

Row registration_answer_row() {
  return address_row([] {
    const std::string body = kNewAddressing;
    return until_reboot([body] { parse_callid_set(0, static_cast<u16>(body.size()), reinterpret_cast<const u8*>(body.data())); });
  }, "192.168.7.20", "192.168.7.1", "255.255.0.0");
}

Row restart_command_row() {
  return address_row([] {
    const std::string body = kNewAddressing;
    return until_reboot([body] { cmd_restart(0, reinterpret_cast<const u8*>(body.data()), static_cast<u16>(body.size())); });
  }, "192.168.7.20", "192.168.7.1", "255.255.0.0");
}

class AddressPowerLoss : public testing::TestWithParam<RoadCase> {};

TEST_P(AddressPowerLoss, TheAddressesAreOldOrNewTogether) {
  setup();
  run_row(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    AddressRoads, AddressPowerLoss,
    testing::Values(RoadCase{"ConsoleNs", [] { return console_address_row(); }},
                    RoadCase{"ConsoleNsWhereNamesCannotBeTraded", [] { return console_address_row(true); }},
                    RoadCase{"RegistrationAnswer", registration_answer_row}, RoadCase{"RestartCommand", restart_command_row}),
    [](const testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// The console's change whose boot environment cannot be made lasting: each sync fails in
// turn, on a file system that trades names in one step and on one that cannot; the console
// says so, and the old addresses stay in the environment (what the next start takes) and
// the store.
TEST(AddressPowerLoss, AConsoleChangeThatCannotLastSaysSoAndKeepsTheOld) {
  setup();
  for (bool no_exchange : {false, true}) {
    SCOPED_TRACE(no_exchange ? "names cannot be traded" : "names are traded");
    const Row r = console_address_row(no_exchange);
    r.before();
    const Child whole = run_child(r, {});
    ASSERT_EQ(whole.exit, 0);
    ASSERT_GE(whole.syncs, 2) << "the new environment and its folder";
    int failed = 0;
    for (int n = 1; n <= whole.syncs; ++n) {
      SCOPED_TRACE("sync " + std::to_string(n) + " of " + std::to_string(whole.syncs) + " fails");
      r.before();
      const Child c = run_child(r, {0, KILL, false, n});
      // A failed sync of the configuration store (after the environment's) is the store's.
      if (c.done) continue;
      ++failed;
      EXPECT_EQ(c.exit, 1);
      EXPECT_EQ(read_if("/host/bootenv"), r.files[0].before);
      EXPECT_EQ(stored_config_value(test_root(), "IF0IPADDRESS"), "192.168.1.100");
    }
    EXPECT_GE(failed, 2) << "the new environment's sync and its folder's";
  }
}

// ---- the restart command's DHCP switch ------------------------------------------------------
//
// The mode (in the configuration store) and the LAN addresses (in the boot environment) go
// together: a cut anywhere, or a sync that fails, leaves a start in the old mode with the
// old addresses or one in the new mode, never one in fixed mode with addresses the board
// did not have. The console says the mode changed only once the new one is stored: one
// that says it did not change (a write or a sync that failed) leaves the old mode and the
// old addresses, even after a later commit. Each row names the pairs that may be left, the
// one it ends in last; the server address may follow the addresses (no path reads it
// back), so it is looked at only once the command has ended well.

struct Addressing {
  std::string mode;  // "IF0DHCP" in the store the next start loads
  Content env;       // the boot environment, its server address left out

  bool operator==(const Addressing&) const = default;
};

Addressing addressing(const std::string& mode, Content env) {
  const size_t at = env ? env->find("\nserverip=") : std::string::npos;
  if (at != std::string::npos) env->replace(at + 10, env->find('\n', at + 1) - at - 10, "*");
  return {mode, env};
}
Addressing addressing_now() { return addressing(stored_config_value(test_root(), "IF0DHCP"), read_if("/host/bootenv")); }

Row dhcp_row(bool on, bool no_exchange, bool commit_fails = false) {
  const std::string zeros = boot_env("0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0");
  const std::string fixed_old = boot_env("192.168.1.100", "192.168.1.1", "255.255.255.0");
  const std::string fixed_new = boot_env("192.168.7.20", "192.168.7.1", "255.255.0.0");
  // From fixed mode, the mode lasts before the addresses are cleared; from DHCP mode (the
  // addresses cleared when it came on) to new fixed addresses, they last before the mode.
  std::vector<Addressing> states =
      on ? std::vector{addressing("FIXED", fixed_old), addressing("DHCP", fixed_old), addressing("DHCP", zeros)}
         : std::vector{addressing("DHCP", zeros), addressing("DHCP", fixed_new), addressing("FIXED", fixed_new)};
  // A commit that fails ends where the switch began, "DHCP off" by way of its addresses
  // written in DHCP mode.
  if (commit_fails) states = on ? std::vector{states[0]} : std::vector{states[1], states[0]};
  const std::string old_env = on ? fixed_old : zeros;
  const std::string last_env = commit_fails ? old_env : on ? zeros : fixed_new;
  const std::string body = on ? ie(127, {29, 1, 1}) : kNewAddressing + ie(127, {29, 1, 0});
  Row r;
  r.no_exchange = no_exchange;
  r.made_to_fail = commit_fails;
  r.before = [on, zeros] {
    old_addressing();
    if (on) return;
    test_write("/host/bootenv", zeros);
    ConfigSetParam("IF0DHCP", "DHCP");
    ConfigCommit();
  };
  // Done when the console said what the row expects and the addressing is the last. What
  // the console says must be what is stored: the new mode once it says "changed"; the old
  // one when it says "not changed", and still after a later commit of another setting (the
  // image the switch set is that commit's too). Anything else ends the child with 2.
  r.install = [on, commit_fails, body, states, last_env] {
    board_addressing(on ? 0 : 1);
    if (commit_fails) power_cut::fail_write("/home/config");
    if (!until_reboot([body] { cmd_restart(0, reinterpret_cast<const u8*>(body.data()), static_cast<u16>(body.size())); }))
      return false;
    const std::string said = console_output();
    const bool changed = said.find(on ? "--- DHCP mode changed : DHCP on\r\n" : "--- DHCP mode changed : DHCP off\r\n") != std::string::npos;
    const bool unchanged = said.find("--- DHCP mode not changed : ") != std::string::npos;
    const std::string stored = addressing_now().mode;
    std::string later = stored;
    if (unchanged) {
      ConfigSetParam("RESETCOUNT", "0001");
      ConfigCommit();
      later = addressing_now().mode;
    }
    const std::string told = on == changed ? "DHCP" : "FIXED";  // the mode the console gave
    if (changed == unchanged || stored != told || later != told) {
      fprintf(stderr, "the store holds mode %s%s%s, and the console said:\n%s", stored.c_str(),
              unchanged ? ", after a later commit " : "", unchanged ? later.c_str() : "", said.c_str());
      _exit(2);
    }
    const bool expected = commit_fails ? said.find("--- DHCP mode not changed : config commit fail\r\n") != std::string::npos : changed;
    return expected && addressing_now() == states.back() && read_if("/host/bootenv") == last_env;
  };
  r.check = [states, last_env](bool finished) {
    const Addressing now = addressing_now();
    const bool known = finished ? now == states.back() && read_if("/host/bootenv") == last_env
                                : std::find(states.begin(), states.end(), now) != states.end();
    EXPECT_TRUE(known) << "the store's mode " << now.mode << " with the boot environment\n" << read_if("/host/bootenv").value_or("(none)");
  };
  return r;
}

class DhcpPowerLoss : public testing::TestWithParam<RoadCase> {};

TEST_P(DhcpPowerLoss, TheModeAndTheAddressesAreOldOrNewTogether) {
  setup();
  run_row(GetParam().make());
}

TEST_P(DhcpPowerLoss, ASyncThatFailsLeavesTheOldOrTheNew) {
  setup();
  run_sync_failures(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(DhcpSwitch, DhcpPowerLoss,
                         testing::Values(RoadCase{"DhcpOn", [] { return dhcp_row(true, false); }},
                                         RoadCase{"DhcpOff", [] { return dhcp_row(false, false); }},
                                         RoadCase{"DhcpOffWhereNamesCannotBeTraded", [] { return dhcp_row(false, true); }},
                                         RoadCase{"DhcpOnWhoseCommitFails", [] { return dhcp_row(true, false, true); }},
                                         RoadCase{"DhcpOffWhoseCommitFails", [] { return dhcp_row(false, false, true); }}),
                         [](const testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// ---- the cut itself --------------------------------------------------------------------------

// What the cut leaves of a few ways to replace a file ("old" by "new"), so that a write that
// leaves a sync out fails the table above: a power cut keeps only what a sync made lasting,
// a kill keeps what was written.
void put(const char* path, const std::string& data, bool sync) {
  const int fd = host_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(host_write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  if (sync) {
    ASSERT_EQ(host_fsync(fd), 0);
  }
  host_close(fd);
}

void sync_home() { ASSERT_EQ(VmFileSyncDir("/home"), 0); }

struct ModelCase {
  const char* name;
  power_cut::Mode mode;
  std::function<void()> write;  // on "/home/f", through "/home/f.tmp"
  Content left;                 // what "/home/f" holds after the cut
  bool temp_left;               // whether "/home/f.tmp" is there
};

TEST(PowerCut, KeepsWhatASyncMadeLastingAndDropsTheRest) {
  test_root();
  const ModelCase cases[] = {
      {"synced, renamed, folder synced", POWER,
       [] { put("/home/f.tmp", "new", true); host_rename("/home/f.tmp", "/home/f"); sync_home(); }, "new", false},
      {"renamed without a sync of the file", POWER,
       [] { put("/home/f.tmp", "new", false); host_rename("/home/f.tmp", "/home/f"); sync_home(); }, "", false},
      {"renamed without a sync of the folder", POWER,
       [] { put("/home/f.tmp", "new", true); host_rename("/home/f.tmp", "/home/f"); }, "old", false},
      {"a temporary not yet renamed", POWER, [] { put("/home/f.tmp", "new", true); sync_home(); }, "old", true},
      {"written in place, no sync", POWER, [] { put("/home/f", "new", false); }, "old", false},
      {"written in place, no sync", KILL, [] { put("/home/f", "new", false); }, "new", false},
      {"traded places, folder synced", POWER,
       [] { put("/home/f.tmp", "new", true); host_rename_exchange("/home/f.tmp", "/home/f"); sync_home(); }, "new", true},
      {"a sync of the whole file system", POWER,
       [] { put("/home/f.tmp", "new", false); host_rename("/home/f.tmp", "/home/f"); host_sync(); }, "new", false},
      {"removed, folder not synced", POWER, [] { host_unlink("/home/f"); }, "old", false},
      {"removed, folder synced", POWER, [] { host_unlink("/home/f"); sync_home(); }, std::nullopt, false},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.mode == KILL ? ", killed" : ", power cut"));
    host_unlink("/home/f.tmp");
    test_write("/home/f", "old");
    const pid_t pid = fork();
    if (pid == 0) {
      power_cut::arm(0, c.mode);
      {
        host_safe_writer model("the model's own cases, in place on purpose");
        c.write();
      }
      power_cut::cut_now();
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == kExit) << st;
    EXPECT_EQ(read_if("/home/f"), c.left) << shown(read_if("/home/f"));
    EXPECT_EQ(read_if("/home/f.tmp").has_value(), c.temp_left);
  }
}

}  // namespace
