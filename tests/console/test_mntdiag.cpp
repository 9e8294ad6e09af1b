// The console's memory window and diagnostic commands, typed as a technician would: dumps
// and writes over the file-backed windows, ping against a neighbour of the host's wire, the
// DSP library's log level, the ud trace switches, the web password, the null-packet key,
// and the file commands that the voice-mail engine carries out.
//
// The windows of a fresh root: registers 0x10000000-0x101fffff, DSP memory
// 0x20000000-0x200fffff, SMI memory 0x30000000-0x3000ffff (read-only).
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/mainapp.h"
#include "console/buls.h"
#include "console/maint.h"
#include "console/mntdiag.h"
#include "dsp/channel/dspboard.h"
#include "dsp/channel/dspchan.h"
#include "dsp/hostlib/ut_osw.h"
#include "host/host_net.h"
#include "host/host_raw.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/support/mnt_line.h"
#include "tests/support/stored.h"
#include "tests/support/test_console.h"
#include "web/web.h"

using testing::HasSubstr;
using testing::Not;

namespace {

class Diag : public testing::Test {
 protected:
  void SetUp() override {
    console_open();
    JumpClock::install(1700000000ull * 1000000, 1000);
  }
  static std::string run(const std::string& text) { return mnt_run(text); }
  // Echo requests among the frames the board sent.
  static size_t echo_requests() {
    size_t n = 0;
    for (size_t i = 0; i < host_raw_frame_count(); ++i) {
      u8 f[128];
      const int len = host_raw_frame(i, f, sizeof f, nullptr);
      if (len >= 35 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 1 && f[34] == 8) ++n;
    }
    return n;
  }
  // The bytes of a window's file under the root.
  static std::string window_file(const char* base) { return test_read((std::string("/host/mem/") + base).c_str()); }
};

class Windows : public Diag {
 protected:
  void SetUp() override {
    Diag::SetUp();
    BULS_Initialize();
    ASSERT_NE(buls_getregmemory_va(), nullptr);
    static const u8 kBytes[16] = {'H', 'e', 'l', 'l', 'o', 0x00, 0x7F, 0x80, '1', '2', '3', '4', '5', '6', '7', '8'};
    for (int i = 0; i < 16; ++i) buls_getregmemory_va()[i] = kBytes[i];
  }
};

}  // namespace

TEST_F(Windows, DumpAtEachWidth) {
  // The dashes are as long as the header above them.
  auto dashes = [](size_t n) { return "\n\r " + std::string(n, '-'); };
  struct Case {
    const char* line;
    std::string want;
  } cases[] = {
      {"mr.1 10000000", "\n\r          00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + dashes(57) +
                            "\n\r 10000000 48 65 6c 6c 6f 00 7f 80 31 32 33 34 35 36 37 38 Hello...12345678"},
      // Units are shown high byte first, text included.
      {"mr.2 10000000", "\n\r          00   02   04   06   08   0A   0C   0E   " + dashes(49) +
                            "\n\r 10000000 6548 6c6c 006f 807f 3231 3433 3635 3837 eHll.o..21436587"},
      {"mr 0x10000001", "\n\r          00       04       08       0C       " + dashes(45) +
                            "\n\r 10000000 6c6c6548 807f006f 34333231 38373635 lleH...o43218765"},
      // A short last line keeps its text column in place.
      {"mr.1 10000000 4", "\n\r          00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " + dashes(57) +
                              "\n\r 10000000 48 65 6c 6c " + std::string(36, ' ') + "Hell"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.want) << c.line;
}

TEST_F(Windows, DumpRefusalsAndTheWindowsEnd) {
  const char* usage =
      "\n\r Memory dump, need more input!\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]"
      "\n\r  valid hex-addr range\n\r  internal registers : 0x10000000--0x101fffff";
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"mr", usage},
      {"mr.3 10000000", "\n\r read align error! valid - 1, 2, or 4"},
      {"mr.24 10000000", "\n\r read align error! valid - 1, 2, or 4"},
      {"mr 20000000", "\n\r invalid address range! addr=0x20000000"},  // DSP memory: not for mr
      {"mr 0fffffff", "\n\r invalid address range! addr=0xffffffc"},
      {"mr 10200000", "\n\r invalid address range! addr=0x10200000"},
      {"mr 1ffffffff", "\n\r invalid address range! addr=0xfffffffc"},  // past 32 bits
      {"mr 100000zz", "\n\r invalid address range! addr=0x100000"},
      {"mr 10000000 16x", usage},
      {"mr 10000000 99999999999", usage},
      {"mr 10000000 16 x", usage},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.want) << c.line;

  // 64 bytes from 0x101ffff0: one line, then the window ends.
  const std::string out = run("mr 101ffff0 64");
  EXPECT_THAT(out, HasSubstr("\n\r 101FFFF0 00000000 00000000 00000000 00000000 ................"));
  EXPECT_EQ(out.find("10200000"), std::string::npos);
}

TEST_F(Windows, DumpPausesForAKeyAndStopsWithoutOne) {
  // A pause every 2 lines of 6: a key typed while it waits goes on; at the next pause
  // nothing is typed and the dump stops 8 s later.
  u64 before = JumpClock::now;
  std::thread typist([before] {
    for (int i = 0; i < 5000 && JumpClock::now - before < 100000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    console_type("x");
  });
  std::string out = run("mr.4 10000000 0x60 -2");
  typist.join();
  EXPECT_THAT(out, HasSubstr("\n\r 10000010 "));
  EXPECT_THAT(out, HasSubstr("\n\r\n\r 10000020 "));  // the key's line break
  EXPECT_THAT(out, HasSubstr("\n\r 10000030 "));
  EXPECT_EQ(out.find("\n\r 10000040 "), std::string::npos);
  // Ctrl-C typed ahead stops the dump after its first unit.
  console_type("\x03");
  EXPECT_THAT(run("mr.4 10000000 0x60 -2"), testing::EndsWith("\n\r 10000000 6c6c6548 " + std::string(27, ' ') + "lleH"));
  // "-t": to the window's end with a pause every 32 lines.
  before = JumpClock::now;
  out = run("mr 10000000 -t");
  EXPECT_THAT(out, HasSubstr("\n\r 100001F0 "));  // 32 lines
  EXPECT_EQ(out.find("\n\r 10000200 "), std::string::npos);
  EXPECT_GE(JumpClock::now - before, 8000000u);
}

TEST_F(Windows, WritesReachTheWindowFilesAndRefusalsChangeNothing) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"mw.1 10000010 0x5a", "\n\r  Addr(0x10000010) : old(0x00) ==> new(0x5A)"},
      {"mw.2 10000020 0x1234", "\n\r  Addr(0x10000020) : old(0x0000) ==> new(0x1234)"},
      {"mw 10000030 305419896", "\n\r  Addr(0x10000030) : old(0x00000000) ==> new(0x12345678)"},
      {"mw 20000000 0xdeadbeef", "\n\r  Addr(0x20000000) : old(0x00000000) ==> new(0xDEADBEEF)"},
      {"mw.4 101ffff8 7 64", ""},  // two units: the window ends
      {"mw.2 10000041 5", "\n\r addresse alignment error!"},
      {"mw.3 10000040 5", "\n\r write align error! valid - 1, 2, or 4"},
      {"mw 30000000 1", "\n\r invalid address input!"},  // SMI memory is not written
      {"mw 10200000 1", "\n\r invalid address input!"},
      {"mw 1000004g 1", "\n\r invalid address input!"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.want) << c.line;
  const std::string usage =
      "\n\r Memory write, need more input!\n\r [usage] mw[.1/2/4] hex-addr hex-value\n\r  valid hex-addr range"
      "\n\r  internal registers : 0x10000000--0x101fffff\n\r            dsp area : 0x20000000--0x200fffff";
  for (const char* line : {"mw", "mw 10000040", "mw.1 10000040 0x100", "mw 10000040 99999999999",
                           "mw 10000040 -1", "mw 10000040 1 8x"})
    EXPECT_EQ(run(line), usage) << line;

  const std::string reg = window_file("10000000");
  ASSERT_EQ(reg.size(), 0x200000u);
  EXPECT_EQ(static_cast<u8>(reg[0x10]), 0x5A);
  EXPECT_EQ(reg.substr(0x20, 2), std::string("\x34\x12", 2));
  EXPECT_EQ(reg.substr(0x30, 4), std::string("\x78\x56\x34\x12", 4));
  EXPECT_EQ(reg.substr(0x1ffff8), std::string("\x07\0\0\0\x07\0\0\0", 8));
  EXPECT_EQ(reg.substr(0x40, 8), std::string(8, '\0'));
  EXPECT_EQ(window_file("20000000").substr(0, 4), "\xef\xbe\xad\xde");
  const std::string smi = window_file("30000000");
  EXPECT_EQ(smi.size(), 0x10000u);
  EXPECT_EQ(smi.find_first_not_of('\0'), std::string::npos);
}

TEST_F(Diag, ATooSmallDspRegionIsNotMappedAndItsAddressesAreRefused) {
  test_write("/host/hardware", "board_kind=1\ndsp_mem_base=0x20000000\ndsp_mem_size=0x80000\n");
  BULS_Initialize();
  EXPECT_FALSE(buls_valid_dspmemory());
  EXPECT_FALSE(buls_valid_dspsmi());
  EXPECT_EQ(run("mw 20000000 1"), "\n\r invalid address input!");
  EXPECT_THAT(run("mw"), Not(HasSubstr("dsp area")));
  EXPECT_TRUE(test_read("/host/mem/20000000").empty());
}

TEST_F(Diag, PingCountsWaitsAndSleepsBetweenRequests) {
  g_local_ip = inet_addr("192.168.1.100");
  const u8 mac[6] = {0x02, 0, 0, 0, 0, 0x50};
  host_raw_add_neighbour("eth0", inet_addr("192.168.1.50"), mac, 0);
  host_raw_add_neighbour("eth0", inet_addr("192.168.1.60"), mac, HOST_RAW_NOICMP);

  // The waits for a reply poll the real clock.
  host_set_clock(nullptr);
  const size_t frames = echo_requests();
  const u64 before = host_steady_usec();
  EXPECT_EQ(run("ping -c2 -w1 192.168.1.50"),
            "\r\n ping, reply from 192.168.1.50\n\r ping, reply from 192.168.1.50\n\r");
  EXPECT_GE(host_steady_usec() - before, 1000000u);  // the interval between the two
  EXPECT_LT(host_steady_usec() - before, 1900000u);  // and none after the last
  EXPECT_EQ(echo_requests() - frames, 2u);

  const u64 start = host_steady_usec();
  EXPECT_EQ(run("ping -c1 -w0.2 192.168.1.60"), "\r\n ping, failure(-6)\n\r");  // -ENXIO
  EXPECT_GE(host_steady_usec() - start, 200000u);

  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"ping -c2", "\r\n no or invalid ip-address!\n\r"},
      {"ping 192.168.1.x", "\r\n no or invalid ip-address!\n\r"},
      {"ping -cx 192.168.1.50", "\r\n usage : ping |options| ip-address\n\r"},
      {"ping -w99999 192.168.1.50", "\r\n usage : ping |options| ip-address\n\r"},
      {"ping -c99999999999 192.168.1.50", "\r\n usage : ping |options| ip-address\n\r"},
  };
  for (const Case& c : cases) EXPECT_THAT(run(c.line), testing::StartsWith(c.want)) << c.line;
  EXPECT_EQ(echo_requests() - frames, 3u);  // nothing sent for the refusals
}

TEST_F(Diag, DbgSetsTheLibrarysLevelOnlyForOneToSeven) {
  struct Case {
    const char* line;
    const char* printed;
    int level;  // the library's threshold afterwards (the same for every module)
  } cases[] = {
      {"dbg 3", "\r\n set dbg level to [PACKET]\r\n\r\n", 3},
      {"dbg 9", "", 3},
      {"dbg 0", "", 3},
      {"dbg 33", "", 3},
      {"dbg 7", "\r\n set dbg level to [NODBG]\r\n\r\n", 7},
      {"dbg", "\r\n dapi log blocked\r\n", 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), c.printed) << c.line;
    EXPECT_EQ(aucSeverity_g[UT_MOD_DAPI], c.level) << c.line;
    EXPECT_EQ(aucSeverity_g[UT_MOD_APP], c.level) << c.line;
  }
}

TEST_F(Diag, UdSwitchesAndTheirRefusals) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"ud en 2", "enable ud trace for port 2\r\n"},
      {"ud en 9", "   ud en ^[0-8]\r\n"},
      {"ud en 10", "   ud en ^[0-8]\r\n"},
      {"ud en", "   ud en  [0-8] : 0~7, 8 for all\r\n"},
      {"ud en 1 2", "   ud en  [0-8] : 0~7, 8 for all\r\n"},
      {"ud dis 8", "disable ud trace for all port\r\n"},
      {"ud dis x", "   ud dis ^[0-8]\r\n"},
      {"ud spu 3 1", " enable - spu trace for port[3]\r\n"},
      {"ud spu 3 2", "   ud spu [0-8] ^[0|1]\r\n"},
      {"ud spu 9 1", "   ud spu ^[0-8] [0|1]\r\n"},
      {"ud spu 3", "   ud spu [0-8] [0|1] : 0~7, 8 for all, 0(dis):1(en)\r\n"},
      {"ud foo",
       "   ud set [0|1] dst_mac dst_ip\r\n   ud en  [0-8] : 0~7, 8 for all\r\n"
       "   ud dis [0-8] : 0~7, 8 for all\r\n   ud spu [0-8] [0|1] : 0~7, 8 for all, 0(dis):1(en)\r\n"},
  };
  for (const Case& c : cases) {
    const u8 before = g_udtrace[2];
    EXPECT_EQ(run(c.line), c.want) << c.line;
    if (strstr(c.want, "^") != nullptr) {
      EXPECT_EQ(g_udtrace[2], before) << c.line;
    }
  }
  // "ud en 2" then "ud dis 8": port 2 was on until all went off.
  EXPECT_EQ(g_udtrace[2], 0);
  EXPECT_EQ(g_udSPU[3], 1);
  run("ud en 2");
  EXPECT_EQ(g_udtrace[2], 1);
  EXPECT_EQ(g_udtrace[3], 0);
  // Port 8 of the packet trace means all ports, as its usage line says.
  EXPECT_THAT(run("ud spu 8 1"), HasSubstr(" enable - spu trace for port[7]\r\n"));
  EXPECT_EQ(g_udSPU[7], 1);
}

TEST_F(Diag, UdSetNeedsAWholeMacAndForRedirectByIpAnAddress) {
  g_local_ip = inet_addr("192.168.1.100");
  g_netmask = inet_addr("255.255.255.0");
  struct Case {
    const char* line;
    const char* printed;
    const char* note;  // what the redirect row was given, or none
  } cases[] = {
      {"ud set 1 0a0B0c0d0e0f", "destmac 0a0b0c0d0e0f\r\n", "set_command_for_ud_trace 00000000 0a0b0c0d0e0f 1"},
      {"ud set 0 0a0b0c0d0e0f 192.168.1.77", "destmac 0a0b0c0d0e0f\r\n",
       "set_command_for_ud_trace 4d01a8c0 0a0b0c0d0e0f 0"},
      {"ud set", "   ud set ^[0|1] dst_mac dst_ip\r\n", nullptr},
      {"ud set 2 0a0b0c0d0e0f", "   ud set ^[0|1] dst_mac dst_ip\r\n", nullptr},
      {"ud set 1", "   ud set [0|1] ^dst_mac dst_ip\r\n", nullptr},
      {"ud set 1 0a0b0c0d0e0", "   ud set [0|1] ^dst_mac dst_ip\r\n", nullptr},
      {"ud set 1 0a0b0c0d0e0f0", "   ud set [0|1] ^dst_mac dst_ip\r\n", nullptr},
      {"ud set 1 0a0b0c0d0e0g", "   ud set [0|1] ^dst_mac dst_ip\r\n", nullptr},
      {"ud set 0 0a0b0c0d0e0f", "destmac 0a0b0c0d0e0f\r\n   ud set [0|1] dst_mac ^dst_ip\r\n", nullptr},
      {"ud set 0 0a0b0c0d0e0f 192.168.1.300", "destmac 0a0b0c0d0e0f\r\n   ud set [0|1] dst_mac ^dst_ip\r\n",
       nullptr},
  };
  // What the redirect rows were given: the row g_ud_dir names, its destination MAC and,
  // for the UDP row, its destination address; "" when neither row was touched.
  auto redirect = [] {
    for (u8 dir : {0, 1}) {
      const u8* b = Redirect_Cmd[dir].block;
      if (std::all_of(b + 10, b + 16, [](u8 x) { return x == 0; })) continue;
      u32 ip = 0;
      if (dir == 0) memcpy(&ip, b + 40, 4);
      char t[96];
      snprintf(t, sizeof t, "set_command_for_ud_trace %08x %02x%02x%02x%02x%02x%02x %u", ip, b[10], b[11], b[12], b[13],
               b[14], b[15], dir);
      return std::string(t);
    }
    return std::string();
  };
  for (const Case& c : cases) {
    g_ud_dir = 7;  // a refusal leaves it alone
    for (PassThruCmd& r : Redirect_Cmd) memset(r.block + 10, 0, 6);
    memset(Redirect_Cmd[0].block + 40, 0, 4);
    EXPECT_EQ(run(c.line), c.printed) << c.line;
    if (c.note == nullptr) {
      EXPECT_EQ(redirect(), "") << c.line;
      EXPECT_EQ(g_ud_dir, 7) << c.line;
    } else {
      EXPECT_EQ(redirect(), c.note) << c.line;
    }
  }
}

TEST_F(Diag, ClearpwAsksAndOnlyYesClears) {
  ConfigSetParam("$PWVAL", "secret");
  ASSERT_EQ(ConfigCommit(), 0);
  console_output();  // the commit's own lines
  g_bAuthenticationOn = 1;
  console_type("n");
  EXPECT_EQ(run("clearpw"), "Are you sure to clear Web Password? (y/n) : n\n\rOperation is cancelled\n\r");
  // The commit of a clear brackets itself with the watchdog's own lines.
  char v[32];
  ConfigDropImage();
  EXPECT_EQ(ConfigGetParam("$PWVAL", v, sizeof v), CONFIG_OK);
  EXPECT_EQ(g_bAuthenticationOn, 1);
  console_type("Y");
  const std::string out = run("clearpw");
  EXPECT_THAT(out, testing::StartsWith("Are you sure to clear Web Password? (y/n) : Y\n\r"));
  EXPECT_THAT(out, testing::EndsWith("Web password cleared successfully\n\r"));
  ConfigDropImage();  // as committed
  EXPECT_EQ(ConfigGetParam("$PWVAL", v, sizeof v), CONFIG_NOT_FOUND);
  EXPECT_EQ(g_bAuthenticationOn, 0);
}

TEST_F(Diag, NullStoresOnlyANonZeroNumber) {
  for (const char* line : {"null", "null 0", "null x", "null 5x", "null 99999999999", "null -3"}) {
    run(line);
    char v[32];
    EXPECT_EQ(ConfigGetParam("NULLPACKET", v, sizeof v), CONFIG_NOT_FOUND) << line;
  }
  run("null 20");
  ConfigDropImage();  // as committed
  char v[32] = "";
  EXPECT_EQ(ConfigGetParam("NULLPACKET", v, sizeof v), CONFIG_OK);
  EXPECT_STREQ(v, "20");
}

// The file commands through the voice-mail engine on the test's root: what each prints and
// which of the seeded files it removes.
TEST_F(Diag, FileCommandsReachTheEngine) {
  const u8 boardType = g_oboard_type;
  g_oboard_type = 1;  // the voice-mail board: the user partitions are its own
  struct File {
    char id;
    const char* path;
  } const files[] = {
      {'u', stored::usr(21, 5)},      // a user message
      {'o', stored::old(0, stored::name(VSF_USR, 6))},   // a message of the first boards' layout
      {'s', stored::sys(1, 5)}, // a system greeting
      {'p', stored::ppt(2, 5)}, // a prompt
  };
  struct Case {
    const char* line;
    const char* printed;  // part of the answer; "": nothing printed
    const char* gone;     // the files it removes
  } cases[] = {
      {"rm " + stored::usr(21, 5), "\r\n" + stored::usr(21, 5) + " deleted\r\n\r\n", "u"},
      {"rm /etc/autoload", "\r\n/etc/autoload can not be deleted\r\n", ""},
      {"rm sall", "all system greeting deleted!!\r\n", "s"},
      {"rm u 6", stored::old(0, stored::name(VSF_USR, 6)) + " deleted\r\n", "o"},
      {"rm u all", "all user messages : deleted", "u"},
      {"rm u 0", "", ""},
      {"rm u 5x", "", ""},
      {"rm", "", ""},
      {"remove files stg", " remove [" + stored::sys(1, 5) + "]\r\n", "s"},
      {"remove files msg", " all user msg delete CMD", "u"},
      {"remove files all", " remove [" + stored::ppt(2, 5) + "]\r\n", "usp"},
      {"remove files x", "<-- wrong command \r\n", ""},
      {"remove ppt", "<-- wrong command \r\n", ""},
      {"remove files ppt x", "<-- wrong command \r\n", ""},
      {"show u", "\r\n" + stored::usr(21, 5) + "\r\n", ""},
      {"dir " + stored::dir(21), "5.usr\r\n\r\n" + stored::dir(21) + "   free disk [", ""},
      {"dir", "", ""},
      {"cat /etc/autoload", "\r\n/etc/autoload  21\r\n", ""},
      {"cat ui 5", "\r\n" + stored::usr(21, 5) + "  7\r\n", ""},
      {"cat ui x", "", ""},
  };
  test_write("/etc/autoload", "/home/_main_app1.rom\n");
  for (const Case& c : cases) {
    for (const File& f : files) test_write(f.path, f.id == 'u' ? "message" : "voice");
    console_output();
    const std::string out = run(c.line);
    if (c.printed[0] == '\0') {
      EXPECT_EQ(out, "") << c.line;
    } else {
      EXPECT_THAT(out, HasSubstr(c.printed)) << c.line;
    }
    for (const File& f : files)
      EXPECT_EQ(test_read(f.path).empty(), strchr(c.gone, f.id) != nullptr) << c.line << ": " << f.path;
  }
  test_write(stored::ppt(2, 5), "prompt");
  test_write(stored::usr(21, 5), "message");
  EXPECT_EQ(run("remove files ppt"), " remove [" + stored::ppt(2, 5) + "]\r\n");
  EXPECT_TRUE(test_read(stored::ppt(2, 5)).empty());
  EXPECT_EQ(test_read(stored::usr(21, 5)), "message");
  g_oboard_type = boardType;
}
