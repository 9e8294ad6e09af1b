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
#include "tests/voicemail/rec_fixture.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "dsp/channel/dspboard.h"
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
