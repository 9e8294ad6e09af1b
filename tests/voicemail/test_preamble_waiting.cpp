// A preamble's new version that a cut encipher pass left waiting, against the roads that
// record and delete after it, by command through the link's dispatcher with voice handed
// to the receive hook and playback stepped by hand. The pass's folder syncs fail (the host
// layer's I/O hooks): message 1 is left enciphered and its preamble plain, the preamble's
// enciphered version waiting beside it. Then the preamble is recorded anew, or message 1
// is deleted by one of the main control module's deletes and recorded anew with its own
// preamble, or its preamble is removed at the console; then the next start, or only the
// next pass. Message 1 must play as last recorded, preamble and all (or without the one
// removed), and no waiting version be left. Also where a power loss undid the road's
// removal of the waiting version (it is put back).
//
// And a message has one preamble: recorded again where another partition has more room
// (the host's diskfree steers it), the old copy goes once the new one is in place, and
// the pass enciphers the one left; every delete road removes each copy, and the start
// removes a copy the message does not name. A re-recording cut at any step of the storage
// (a kill, a power cut) or failed by a sync leaves one preamble that the message names and
// plays with: the old one, or the new one as far as it lasted.
#include "tests/voicemail/rec_fixture.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsp/channel/dspboard.h"
#include "tests/support/power_cut.h"
#include "tests/support/stored.h"

using namespace rec;

namespace {

constexpr u8 kMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x01};
constexpr int kCh = 3;

int failing_folder_sync(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

bool exists(const std::string& board_path) { return std::filesystem::exists(test_path(board_path)); }

enum RoadKind { RE_RECORD, DELETE_ONE, DELETE_STATION, DELETE_ALL, CONSOLE_REMOVE };

class Waiting : public Rec {
 protected:
  void SetUp() override {
    Rec::SetUp();
    if (g_fdIpFilter < 0) g_fdIpFilter = host_dev_open("/dev/devNetc", O_RDWR);
    memcpy(g_macaddr, kMac, 6);
    get_vm_enc_key();
  }
  void TearDown() override {
    wrCryptMode(0);
    Rec::TearDown();
  }
  // Message 1 for station 101, from packet `from` on: its voice.
  std::string record_message(u32 from) {
    connect(kCh);
    cmd(kCh, 0xA1, usr_record(1, cat({ie(1, {0x00, 0x65, 0x00, 0x00, 0x01, 0x01}), ie(11, {12, 5, 25, 1}), ie(12, {9, 30, 45})})));
    const std::string v = feed(kCh, 30, from);
    cmd(kCh, 0xA2, {});
    return v;
  }
  std::string record_preamble(u32 from) {
    cmd(kCh, 0xA8, {1, 0, 1, 0});
    const std::string v = feed(kCh, 12, from);
    cmd(kCh, 0xA9, {1, 0, 1, 0});
    return v;
  }
  // The element 91 switch, as the main control module sends it.
  void pass(u8 mode) { command(0x07, {127, 3, 0x5B, 1, mode}); }
  // Message 1 played to its end: the voice heard.
  std::string heard() {
    play::g_frames.clear();
    connect(kCh);
    cmd(kCh, 0xA3, play::play_body(1, 1, 0));
    Play::begin(kCh);
    EXPECT_LT(Play::run(kCh, 40, 20000), 20000);
    check_fcdTxRx_reset();
    return Play::voice();
  }
  void clear() {
    wrCryptMode(0);
    for (const auto& e : std::filesystem::directory_iterator(test_path(stored::dir(21))))
      if (e.path().filename() != VM_KEY_RECORD_NAME) std::filesystem::remove(e.path());
  }
};

}  // namespace

TEST_F(Waiting, APreambleRecordedAfterACutPassOutlivesTheVersionItLeftWaiting) {
  const std::string waiting = stored::pre(21, 1) + ".enc";
  struct Case {
    const char* name;
    RoadKind road;
  } cases[] = {
      {"the preamble recorded anew", RE_RECORD},
      {"deleted by number, a new message 1", DELETE_ONE},
      {"its station's messages deleted, a new message 1", DELETE_STATION},
      {"all messages deleted, a new message 1", DELETE_ALL},
      {"its preamble removed at the console", CONSOLE_REMOVE},
  };
  for (const Case& c : cases) {
    for (const bool undone : {false, true}) {
      for (const bool at_start : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (undone ? ", its removal of the waiting version undone" : "") +
                     (at_start ? ", the next start and pass" : ", the next pass"));
        clear();
        std::string msg = record_message(0);
        record_preamble(1000);
        static const host_io_ops kFailDirSync{nullptr, nullptr, failing_folder_sync};
        host_set_io(&kFailDirSync);
        pass(1);
        host_set_io(nullptr);
        ASSERT_EQ(stored::header_in(test_read(stored::usr(21, 1))).crypt, 1);
        const std::string left = test_read(waiting);
        ASSERT_FALSE(left.empty()) << "the pass left no waiting version";

        switch (c.road) {
          case RE_RECORD:
            break;
          case DELETE_ONE:
            cmd(kCh, 0xA5, {1, 0, 1, 0});
            break;
          case DELETE_STATION:
            command(0xB1, cat({ie(21, {0, 101}), ie(22, {0, 101})}));
            break;
          case DELETE_ALL:
            g_oSystem = 9;  // the Ko system formats at the next boot instead
            command(0xB0, {});
            g_oSystem = 7;
            break;
          case CONSOLE_REMOVE:
            sorn_mon_remove_file_path(stored::pre(21, 1).c_str());  // "rm <path>"
            break;
        }
        if (c.road != RE_RECORD && c.road != CONSOLE_REMOVE) {
          ASSERT_FALSE(exists(stored::usr(21, 1)));
          msg = record_message(2000);
        }
        const std::string pre = c.road == CONSOLE_REMOVE ? "" : record_preamble(3000);
        const bool has_pre = exists(stored::pre(21, 1));
        const std::string stored_pre = test_read(stored::pre(21, 1));
        EXPECT_FALSE(exists(waiting)) << "the road left the waiting version";
        if (undone) test_write(waiting, left);

        if (at_start) vm_crypt_settle_preambles();  // the start's step before anything plays
        pass(1);
        EXPECT_FALSE(exists(waiting));
        EXPECT_EQ(exists(stored::pre(21, 1)), has_pre);
        EXPECT_TRUE(test_read(stored::pre(21, 1)) == stored_pre);
        EXPECT_TRUE(Play::same_voice(heard(), pre + msg));
      }
    }
  }
}

namespace {

class OneCopy : public Waiting {
 protected:
  void SetUp() override {
    Waiting::SetUp();
    nand22_exist = 1;
  }
  // The user partitions that hold "1.pre", in order.
  static std::vector<int> copies() {
    std::vector<int> ids;
    for (int id : VSF_USER_IDS)
      if (exists(stored::pre(id, 1))) ids.push_back(id);
    return ids;
  }
  static int messages() {
    int n = 0;
    for (int id : VSF_USER_IDS) n += exists(stored::usr(id, 1)) ? 1 : 0;
    return n;
  }
  // The memo of message 1's header, deciphered.
  static std::string memo() {
    VsfMessage m;
    const bool opened = vsf_open_message(VSF_SCAN_ALL, 1, O_RDONLY, &m);
    vsf_close_message(&m);
    return opened ? std::string(m.hdr.preamble_memo, strnlen(m.hdr.preamble_memo, sizeof m.hdr.preamble_memo)) : "";
  }
  // The files of partitions 21 and 22 by board path; put back as they were.
  static std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    for (int id : {21, 22})
      for (const auto& e : std::filesystem::directory_iterator(test_path(stored::dir(id))))
        files[stored::file(id, e.path().filename().string())] = test_read(stored::file(id, e.path().filename().string()));
    return files;
  }
  static void restore(const std::map<std::string, std::string>& files) {
    for (const auto& [path, data] : snapshot()) std::filesystem::remove(test_path(path));
    for (const auto& [path, data] : files) test_write(path, data);
  }
};

}  // namespace

TEST_F(OneCopy, APreambleRecordedAgainWhereThereIsMoreRoomIsTheOnlyOneAndGoesWithItsMessage) {
  disk(kRoom, kRoom, kRoom / 2);
  const std::string msg = record_message(0);
  record_preamble(1000);
  ASSERT_EQ(copies(), std::vector<int>{21});
  disk(kRoom, kRoom / 2, kRoom);  // now 22 has the most room
  const std::string pre = record_preamble(3000);
  EXPECT_EQ(copies(), std::vector<int>{22});
  EXPECT_EQ(memo(), std::string(stored::pre(22, 1)));

  pass(1);
  EXPECT_EQ(copies(), std::vector<int>{22});
  const std::string stored_pre = test_read(stored::pre(22, 1));
  EXPECT_EQ(stored_pre.size(), pre.size());
  EXPECT_FALSE(stored_pre == pre) << "the preamble was not enciphered";
  EXPECT_TRUE(Play::same_voice(heard(), pre + msg));

  sent();
  cmd(kCh, 0xA5, {1, 0, 1, 0});
  EXPECT_EQ(events(165), (std::vector<Bytes>{{1, 0, 1}}));
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(messages(), 0);
}

// Message 1 on 22 names its preamble there; an older copy on 21 is found first.
TEST_F(OneCopy, EveryRoadThatDeletesOrRecordsTheMessageRemovesEveryCopy) {
  vm_message_header h = stored::blank_header(stored::pre(22, 1));
  memcpy(h.callee_str, "101", 3);
  const std::string voice = play::pattern(1600, 7), pre = play::pattern(800, 3);
  enum After { NOTHING, NEW_MESSAGE, THE_NAMED_ONE };
  struct Case {
    const char* name;
    std::function<void()> road;
    After after;
  } cases[] = {
      {"deleted by number", [&] { cmd(kCh, 0xA5, {1, 0, 1, 0}); }, NOTHING},
      {"its station's messages deleted", [&] { command(0xB1, cat({ie(21, {0, 101}), ie(22, {0, 101})})); }, NOTHING},
      {"all messages deleted",
       [&] {
         g_oSystem = 9;  // the Ko system formats at the next boot instead
         command(0xB0, {});
         g_oSystem = 7;
       },
       NOTHING},
      {"recorded anew", [&] { record_message(2000); }, NEW_MESSAGE},
      {"the next start", [] { vsf_settle_preamble_copies(); }, THE_NAMED_ONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore({{stored::usr(22, 1), stored::bytes(h) + voice},
             {stored::pre(22, 1), pre},
             {stored::pre(21, 1), play::pattern(500, 9)},
             {stored::pre(21, 1) + ".enc", play::pattern(500, 11)}});
    c.road();
    EXPECT_EQ(copies(), c.after == THE_NAMED_ONE ? std::vector<int>{22} : std::vector<int>{});
    EXPECT_FALSE(exists(stored::pre(21, 1) + ".enc")) << "a waiting version outlived its preamble";
    EXPECT_EQ(messages(), c.after == NOTHING ? 0 : 1);
    if (c.after == THE_NAMED_ONE) {
      EXPECT_TRUE(Play::same_voice(heard(), pre + voice));
    }
  }
}

TEST_F(OneCopy, AReRecordingCutOrFailedLeavesOnePreambleThatPlaysWithItsMessage) {
  struct Cut {
    int at = 0;  // the step of the storage the child ends at (0: none)
    power_cut::Mode mode = power_cut::KILL;
    int fail_sync = 0;  // the sync that fails (0: none)
  };
  // The re-recording in a child that ends as the cut says: {steps, syncs} when it ended by
  // itself, else {-1, -1}.
  const auto in_child = [&](const Cut& cut) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      alarm(30);
      power_cut::arm(cut.at, cut.mode);
      power_cut::fail_sync(cut.fail_sync);
      record_preamble(3000);
      const int syncs = power_cut::syncs();
      const int said[2] = {power_cut::disarm(), syncs};
      (void)!write(fds[1], said, sizeof said);
      _exit(0);
    }
    close(fds[1]);
    int said[2] = {-1, -1};
    if (read(fds[0], said, sizeof said) != sizeof said) said[0] = said[1] = -1;
    close(fds[0]);
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == power_cut::kExit)) << st;
    sent();  // whatever the child posted
    return std::pair{said[0], said[1]};
  };
  const std::string fresh = feed_text(3000, 12);
  const auto none = snapshot();  // the key record
  for (const int to : {22, 21}) {
    SCOPED_TRACE("recorded again on " + std::to_string(to));
    restore(none);
    disk(kRoom, kRoom, kRoom / 2);
    const std::string msg = record_message(0);
    const std::string old = record_preamble(1000);
    const auto before = snapshot();
    if (to == 22) disk(kRoom, kRoom / 2, kRoom);
    // After the next start: one preamble, the one the message names, old or new as far as
    // it lasted. True when it is the old one.
    const auto one_left = [&]() {
      vsf_settle_preamble_copies();
      vm_crypt_settle_preambles();
      const std::vector<int> ids = copies();
      EXPECT_EQ(ids.size(), 1u);
      if (ids.size() != 1) return false;
      EXPECT_EQ(memo(), std::string(stored::pre(ids[0], 1)));
      const std::string h = heard();
      const bool was_old = h == old + msg;
      const bool lasted = h.size() >= msg.size() && h.ends_with(msg) && fresh.starts_with(h.substr(0, h.size() - msg.size()));
      EXPECT_TRUE(was_old || lasted) << "heard " << h.size() << " bytes";
      return was_old && !lasted;
    };

    const auto [steps, syncs] = in_child({});
    ASSERT_GT(steps, 0);
    EXPECT_EQ(copies(), std::vector<int>{to});
    EXPECT_TRUE(Play::same_voice(heard(), fresh + msg));
    std::vector<Cut> cuts;
    for (int at = 1; at <= steps; ++at)
      for (power_cut::Mode mode : {power_cut::KILL, power_cut::POWER}) cuts.push_back({at, mode});
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(cut.mode == power_cut::KILL ? "killed" : "power cut") + " at step " +
                   std::to_string(cut.at) + " of " + std::to_string(steps));
      restore(before);
      in_child(cut);
      one_left();
      if (HasFailure()) return;
    }
    int kept_old = 0;
    for (int n = 1; n <= syncs; ++n) {
      SCOPED_TRACE("sync " + std::to_string(n) + " of " + std::to_string(syncs) + " fails");
      restore(before);
      in_child({0, power_cut::KILL, n});
      kept_old += one_left() ? 1 : 0;
      if (HasFailure()) return;
    }
    // Where the old preamble is elsewhere, a sync that fails before the message names the
    // new one fails the recording.
    if (to == 22) {
      EXPECT_GT(kept_old, 0);
    }
  }
}
