// The FTP image download against tools/ftppeer on the main control module's address
// (127.A.1.1, port 21: root), with the board's clock 20 times faster: a firmware container
// fetched in active and passive mode and installed, the replies that fail a step, the
// retries and the restart; and the installation of prompt and greeting images by kind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string>

#include "console/mtprint.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/stored.h"
#include "tests/support/test_console.h"
#include "tests/support/test_root.h"
#include "tests/transfer/ftp_fixture.h"
#include "tests/transfer/peers.h"
#include "transfer/ftpcli.h"
#include "transfer/upgrade.h"

namespace {

using ftpt::FtpPeer;

constexpr u8 kOwnMac[6] = {0x02, 0x4e, 0x4c, 0x42, 0x00, 0x02};
const char* kUser = "user 024e4c420002";

std::mutex g_mtx;
std::string g_reboot;  // why the board restarted, "" until it did

void reboot_hook(const char* why) {
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_reboot = why;
  }
  pthread_exit(nullptr);
}

std::string rebooted() {
  std::lock_guard<std::mutex> lock(g_mtx);
  return g_reboot;
}

bool test_exists(const char* board_path) { return std::filesystem::exists(test_path(board_path)); }

std::string key(const char* k) {
  char v[128] = {};
  return ConfigGetParam(k, v, sizeof v) == 0 ? v : "";
}

// Bytes that differ along the file.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return s;
}

class FtpImage : public testing::Test {
 protected:
  void SetUp() override {
    console_open();
    if (getuid() != 0) GTEST_SKIP() << "port 21 needs root";
    ftpt::ScaledClock::install(20);
    host_set_reboot_hook(reboot_hook);
    g_dw2ndLocalIpAddr = htonl(0x0A010103);
    memcpy(g_o2ndMacAddress, kOwnMac, 6);
    g_IPtable = 0;
    g_bDownloading = 0;
    tr3_Flag = 1;
    ConfigSetParam("UPGRADE", "YES");
    ConfigSetParam("UPGR_METHOD", "FTP");
    ConfigSetParam("UPGR_SERV", "10.1.1.1");
    served_ = test_path("/host/ftp-served");
    std::filesystem::create_directories(served_);
  }
  void TearDown() override {
    peer_.stop();
    host_set_clock(nullptr);
    if (HasFailure()) fprintf(stderr, "--- peer:\n%s\n--- console:\n%s\n", peer_.commands().c_str(), console_output().c_str());
  }
  void serve(std::vector<std::string> switches) {
    switches.insert(switches.end(), {"--masquerade", "10.1.1.1"});
    peer_.start(ftpt::loop_addr(1, 1), 21, kUser, served_, test_path("/host/ftp-out"), switches);
  }
  // A container holding one configuration file of `bytes` bytes ("ftp.conf").
  std::string container(size_t bytes) {
    const std::string src = served_ + "/ftp.conf";
    std::ofstream(src, std::ios::binary) << pattern(bytes);
    const std::string out = served_ + "/55V";
    EXPECT_EQ(rompack({"rom", out, "6:0::=" + src}), 0);
    std::filesystem::remove(src);
    return ftpt::slurp(out);
  }
  bool installed(size_t bytes) { return test_read("/etc/ftp.conf") == pattern(bytes); }
  // Starts the firmware download and waits for the restart.
  std::string run_firmware(int ms = 60000) {
    memcpy(FTP_ROM_FILENAME, "55V", 4);
    EXPECT_EQ(FTPClientStart(), 1);
    ftpt::wait_for([] { return !rebooted().empty(); }, ms);
    return rebooted();
  }

  FtpPeer peer_;
  std::string served_;
};

struct ImageCase {
  const char* name;
  std::vector<std::string> switches;
  const char* mode;  // "UPGR_MODE"
  size_t bytes;      // the configuration file inside the container
  bool bad_crc;
  bool installs;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class FtpImageTable : public FtpImage, public testing::WithParamInterface<ImageCase> {};

TEST_P(FtpImageTable, FetchesAndInstallsOrFailsTheAttempt) {
  const ImageCase& c = GetParam();
  std::string rom = container(c.bytes);
  if (c.bad_crc) {
    rom.back() ^= 0x5A;
    std::ofstream(served_ + "/55V", std::ios::binary) << rom;
  }
  ConfigSetParam("UPGR_MODE", c.mode);
  serve(c.switches);
  const std::string why = run_firmware();
  if (c.installs) {
    EXPECT_EQ(why, "shell command reboot") << c.name;
    EXPECT_TRUE(installed(c.bytes)) << c.name;
    EXPECT_FALSE(test_exists("/home/QV55Vdown.rom.unfinished")) << c.name;  // the reader removed it
    EXPECT_TRUE(ftpt::wait_for([&] { return peer_.has("QUIT TRUE"); }, 5000)) << c.name;
    EXPECT_EQ(peer_.count("USER "), 1) << c.name;
    EXPECT_EQ(key("UPGRADE"), "NO");
    EXPECT_EQ(key("UPGR_SERV"), "");
  } else {
    // Three attempts, 60 s apart, then the restart that a failed download ends in.
    EXPECT_EQ(why, "ftp failed thread autoboot") << c.name;
    EXPECT_FALSE(installed(c.bytes)) << c.name;
    EXPECT_FALSE(peer_.has("QUIT TRUE")) << c.name;
    EXPECT_EQ(peer_.count("USER user 024e4c420002"), 3) << c.name;
    EXPECT_EQ(key("UPGRADE"), "YES");
    EXPECT_EQ(g_watchdog, 0);
    EXPECT_FALSE(test_exists("/home/QV55Vdown.rom.unfinished")) << c.name;  // each attempt's went with it
  }
  EXPECT_TRUE(peer_.has("USER user 024e4c420002"));
  if (strcmp(c.mode, "PASV") == 0) {
    EXPECT_TRUE(peer_.has("MAC 024e4c420002")) << c.name;
    EXPECT_EQ(peer_.count("PORT"), 0);
  } else {
    EXPECT_EQ(peer_.count("PASV"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpImageTable,
    testing::Values(ImageCase{"active", {}, "", 3000, false, true},
                    ImageCase{"passive", {}, "PASV", 3000, false, true},
                    ImageCase{"a 125 fails the step", {"--reply-125"}, "", 3000, false, false},
                    ImageCase{"no size, 70 KB", {"--no-size"}, "", 70 * 1024, false, true},
                    ImageCase{"no size, too large", {"--no-size"}, "", 140 * 1024, false, false},
                    ImageCase{"150 and 226 in one read", {"--join-150-226"}, "", 90 * 1024, false, true},
                    ImageCase{"221 to QUIT", {"--quit-221"}, "", 3000, false, true},
                    ImageCase{"530 to PASS", {"--pass-530"}, "", 3000, false, false},
                    ImageCase{"silence after USER", {"--silent-after", "USER"}, "", 3000, false, false},
                    ImageCase{"data closed before the size", {"--close-data", "1000"}, "", 3000, false, false},
                    ImageCase{"a container with a bad CRC", {}, "", 3000, true, false}),
    [](const testing::TestParamInfo<ImageCase>& i) {
      std::string n;
      for (const char* p = i.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST_F(FtpImage, ASecondDownloadIsRefusedWhileOneRuns) {
  serve({});
  g_bDownloading = 1;  // as a browser upload leaves it
  memcpy(FTP_ROM_FILENAME, "55V", 4);
  ASSERT_EQ(FTPClientStart(), 1);
  ASSERT_TRUE(ftpt::wait_for([] { return console_output().find("Downloader is Working") != std::string::npos; }, 10000));
  ftpt::wait_for([] { return gbFTPClientWorking == 0; }, 5000);
  EXPECT_EQ(gbFTPClientWorking, 0);
  EXPECT_EQ(peer_.commands(), "");
  EXPECT_EQ(rebooted(), "");
  EXPECT_EQ(g_bDownloading, 1);  // still the upload's
}

// The prompt option: the image lands under its own name in "/home/http", goes to the
// prompt-set processing of slot 2, the keys are cleared, the board restarts.
TEST_F(FtpImage, APromptImageIsInstalledAndTheBoardRestarts) {
  const std::string dir = served_ + "/set";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/codec.info") << "CODEC_ALAW";
  std::ofstream(dir + "/prompt.ver") << "US0001 20240101";
  std::ofstream(dir + "/10.ppt", std::ios::binary) << pattern(4000);
  ASSERT_EQ(rompack({"set", "prompt", served_ + "/96W", dir}), 0);
  std::filesystem::create_directories(test_path(stored::ppt_slot(2)));
  ConfigSetParam("UPGR_PROMPT", "1");
  ConfigSetParam("UPGR_PTNUM", "2");
  ConfigSetParam("UPGR_FILENAME", "ptset2.rom");
  serve({});
  memcpy(FTP_ROM_FILENAME, "96W", 4);
  ASSERT_EQ(FTPClientPromptStart(), 1);
  ftpt::wait_for([] { return !rebooted().empty(); }, 60000);
  EXPECT_EQ(rebooted(), "prompt image installed");
  EXPECT_TRUE(peer_.has("RETR 96W"));
  EXPECT_TRUE(ftpt::wait_for([&] { return peer_.has("QUIT TRUE"); }, 5000));
  EXPECT_TRUE(test_read(stored::ppt(2, 10)) == pattern(4000));  // the set in slot 2
  EXPECT_FALSE(test_exists("/home/http/ptset2.rom"));
  EXPECT_EQ(key("UPGRADE"), "NO");
  EXPECT_EQ(key("UPGR_FILENAME"), "");
  EXPECT_EQ(g_bDownloading, 0);
}

// A prompt image cut off in its transfer installs nothing, and what it left is not kept
// as an image after a restart.
TEST_F(FtpImage, APromptImageCutOffLeavesTheSlotAndNothingAfterARestart) {
  const std::string dir = served_ + "/set";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/prompt.ver") << "UK0002 20240101";
  std::ofstream(dir + "/10.ppt", std::ios::binary) << pattern(200000);
  ASSERT_EQ(rompack({"set", "prompt", served_ + "/96W", dir}), 0);
  test_write(stored::ppt_file(2, "prompt.ver"), "QV0001 old");
  test_write(stored::ppt(2, 10), "old prompt");
  ConfigSetParam("UPGR_PROMPT", "1");
  ConfigSetParam("UPGR_PTNUM", "2");
  ConfigSetParam("UPGR_FILENAME", "ptset2.rom");
  serve({"--close-data", "100000"});
  memcpy(FTP_ROM_FILENAME, "96W", 4);
  ASSERT_EQ(FTPClientPromptStart(), 1);
  ASSERT_TRUE(ftpt::wait_for([&] { return peer_.count("RETR 96W") == 3 && gbFTPClientWorking == 0; }, 60000));
  EXPECT_EQ(rebooted(), "");
  EXPECT_EQ(test_read(stored::ppt(2, 10)), "old prompt");
  EXPECT_EQ(test_read(stored::ppt_file(2, "prompt.ver")), "QV0001 old");
  upgrade_remove_unfinished();  // the next start's sweep
  for (const auto& e : std::filesystem::directory_iterator(test_path("/home/http")))
    EXPECT_NE(e.path().filename().string().rfind("ptset2.rom", 0), 0u) << e.path();
  EXPECT_EQ(key("UPGR_FILENAME"), "ptset2.rom");  // the upgrade was not done
}

TEST_F(FtpImage, APromptImageNameThatCouldLeaveItsFolderIsRefused) {
  serve({});
  for (const char* name : {"../etc/x.rom", "a/b.rom", "a\\b.rom", "0123456789012345678901234567890123.rom", "a\tb"}) {
    ConfigSetParam("UPGR_FILENAME", name);
    memcpy(FTP_ROM_FILENAME, "96W", 4);
    gbFTPClientWorking = 1;
    ASSERT_EQ(FTPClientPromptStart(), 1);
    ftpt::wait_for([] { return gbFTPClientWorking == 0; }, 5000);
    EXPECT_EQ(peer_.commands(), "") << name;
  }
  EXPECT_EQ(g_bDownloading, 0);
  EXPECT_TRUE(ftp_prompt_name_ok("ptset2.rom"));
}

// ---- installing prompt and greeting images, no network ------------------------------------

struct KindCase {
  const char* kind;
  const char* number;
  const char* name;  // "UPGR_FILENAME"
  const char* image; // "wav", "set" or any other content
  int result;
  bool removed;       // the downloaded file is gone afterwards
  const char* made;   // the file the processing stored, or null
};

// A mu-law WAV file of four voice bytes, and a greeting set holding "3.sys".
std::string wav_image() {
  const std::string voice = "\x01\x02\x03\x04";
  std::string fmt("fmt \x10\0\0\0\x07\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0", 24);
  std::string body = "WAVE" + fmt + "data" + std::string("\x04\0\0\0", 4) + voice;
  const uint32_t n = static_cast<uint32_t>(body.size());
  return "RIFF" + std::string(reinterpret_cast<const char*>(&n), 4) + body;
}
std::string set_image() { return std::string("\0\x01\0\x09\0\0\0\x02" "3.sysAB", 15); }

TEST(UploadPromptImage, ByKind) {
  console_open();
  g_oSystem = 9;
  std::filesystem::create_directories(test_path(stored::ppt_slot(3)));
  const KindCase cases[] = {
      {"1", "2", "set.rom", "x", 0, true, nullptr},  // not a prompt set
      {"2", "3", "15.wav", "wav", 1, true, stored::ppt(3, 15)},
      {"2", "3", "abc.wav", "wav", 0, true, nullptr},
      {"3", "1", "7.wav", "wav", 1, true, stored::sys(1, 7)},
      {"3", "1", "x.wav", "wav", 0, true, nullptr},
      {"5", "4", "sg.rom", "set", 1, true, stored::sys(4, 3)},
      {"9", "1", "x", "x", 0, false, nullptr},
      {"1", "9", "x", "x", 0, false, nullptr},  // no slot 9
      {"1", "", "x", "x", 0, false, nullptr},
  };
  test_write(stored::sys(4, 7), "greeting");
  for (const KindCase& c : cases) {
    ConfigSetParam("UPGR_PROMPT", c.kind);
    ConfigSetParam("UPGR_PTNUM", c.number);
    ConfigSetParam("UPGR_FILENAME", c.name);
    snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "/home/http/img");
    const std::string image = std::string(c.image) == "wav" ? wav_image() : std::string(c.image) == "set" ? set_image() : "image";
    test_write("/home/http/img", image);
    g_watchdog = 1;
    EXPECT_EQ(UploadPromptImage(), c.result) << c.kind << " " << c.name;
    if (c.made) {
      EXPECT_TRUE(test_exists(c.made)) << c.made;
    }
    EXPECT_EQ(g_watchdog, 0);  // the board restarts by the watchdog afterwards
    EXPECT_EQ(test_exists("/home/http/img"), !c.removed) << c.kind << " " << c.name;
  }
  EXPECT_FALSE(test_exists(stored::sys(4, 7)));
  EXPECT_NE(console_output().find("Not Supported"), std::string::npos);
}

}  // namespace
