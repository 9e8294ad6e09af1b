// The ROM container: containers packed by rompack (good and broken) installed by
// DeMergeFile on the test's board root, the flash types on the host's sector files, and
// the writer MergeFile read back by rompack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "platform/bootenv.h"
#include "tests/support/test_root.h"
#include "tests/transfer/peers.h"
#include "transfer/romfile.h"

namespace {

// A board path: the board functions take it as it stands, while rompack runs on the host and needs
// it put through test_path first.
constexpr const char* kRom = "/tmp/c.rom";

bool exists(const char* board_path) { return host_access(board_path, F_OK) == 0; }

// Writes data under /src on the board root and returns the host path, the form rompack needs
// inside an entry.
std::string src(const std::string& name, const std::string& data) {
  const std::string board = "/src/" + name;
  test_write(board.c_str(), data);
  return test_path(board.c_str());
}

// A container from rompack entries TYPE:CODE:TAG:NAME=PATH.
void pack(const std::vector<std::string>& entries) {
  // A failed ASSERT leaves only this helper, not the test that called it, which is why the table
  // test checks afterwards that the container exists.
  std::vector<std::string> args{"rom", test_path(kRom)};
  args.insert(args.end(), entries.begin(), entries.end());
  ASSERT_EQ(rompack(args), 0);
}

// A container from Python code whose value is the container's bytes (rompack as r).
void pack_py(const std::string& expr) {
  ASSERT_EQ(rompack_py("open('" + test_path(kRom) + "', 'wb').write(" + expr + ")"), 0);
}

std::string flash(u32 addr, unsigned len) {
  std::string b(len, '\0');
  EXPECT_EQ(getflashsectordata(addr, len, b.data()), static_cast<int>(len));
  return b;
}

// Gives "" when the lookup fails, so a variable that is unset and one that is empty look the same
// to the callers.
std::string bootvar(const char* name) {
  char n[64], v[256];
  snprintf(n, sizeof n, "%s", name);
  return getbootenv(n, v, -1) == 0 ? v : "";
}

// Bytes that compress badly, so gzip streams are about as long as their data.
std::string noise(size_t n, u32 seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    // A linear congruential step that wraps at 32 bits. The low bits of such a generator repeat
    // after short periods, so the byte is taken from bits 16 to 23. The same seed gives the same
    // bytes, which lets a check rebuild the expected data.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  // The values repeat every 251 bytes, a prime, so data shifted by a power of two such as a 64 KiB
  // sector does not match. With seed 2 the bytes start 2, 9, 16, and index 36 gives 254 % 251 = 3.
  // Other seeds tell files apart.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
  return s;
}

class RomFile : public testing::Test {
 protected:
  // Also called by hand before each table case, so it removes what an earlier case installed;
  // otherwise an exists check could pass on a leftover. It must leave /src alone, because the
  // table test writes its sources once, before the loop. Autoload names slot 1, which makes slot 2
  // the inactive one, and the global is reset because it outlives a test.
  void SetUp() override {
    test_root();
    giActiveWorkingRomDir = -1;
    test_write("/etc/autoload", "/home/_main_app1.rom");
    for (const char* f : {"/etc/a.conf", "/etc/t.conf", "/home/http/_main_app2.rom",
                          "/home/_main_app1.rom", "/home/drv.ko", "/dev/drvb", "/dev/drvc"})
      host_unlink(f);
  }
};

// One table row: build leaves a container at kRom, result is what DeMergeFile must return for it,
// and check looks at the board afterwards.
struct Case {
  const char* name;
  std::function<void()> build;
  int result;
  std::function<void()> check;
};

TEST_F(RomFile, InstallsOrRefusesEachContainer) {
  const std::string conf = src("a.conf", "key=1\n");
  const std::string big = src("big.conf", noise(40000, 1));
  // Python source text, not the compressed bytes: it is pasted into larger expressions and
  // evaluated by rompack_py.
  const std::string gz = "__import__('gzip').compress(open('" + big + "','rb').read())";
  const std::string rom1 = src("rom1", pattern(3000, 2));
  const std::string rom2 = src("rom2", pattern(5000, 3));
  const std::string drv = src("drv.ko", "module");
  // Python text for a good entry. Placed after an odd entry, it shows by /etc/a.conf whether the
  // installer got that far.
  const std::string conf_py = "r.parse_entry('6:0::a.conf=" + conf + "')";

  const Case cases[] = {
      {"flipped CRC writes nothing",
       [&] {
         pack({"6:0::a.conf=" + conf});
         std::string c = read_file(test_path(kRom));
         // Changes one bit and keeps the length, so the refusal cannot come from the size.
         c[28] ^= 1;
         test_write(kRom, c);
       },
       0, [] { EXPECT_FALSE(exists("/etc/a.conf")); }},
      {"one byte too many writes nothing",
       [&] {
         pack({"6:0::a.conf=" + conf});
         test_write(kRom, read_file(test_path(kRom)) + "x");
       },
       0, [] { EXPECT_FALSE(exists("/etc/a.conf")); }},
      {"no entries", [] { pack_py("r.pack_container([])"); }, 1, [] {}},
      {"a refused type after a file keeps the file",
       [&] { pack({"6:0::a.conf=" + conf, "2:0::dsp=" + conf}); }, 0,
       [] { EXPECT_EQ(test_read("/etc/a.conf"), "key=1\n"); }},
      {"gzip entry unpacks",
       [&] { pack({"6:1::t.conf=" + big}); }, 1,
       [] { EXPECT_EQ(test_read("/etc/t.conf"), noise(40000, 1)); }},
      {"truncated gzip removes its output",
       [&] {
         // The stream loses its last 300 bytes before it is packed, so the entry is whole as a
         // container entry and the fault shows only while unpacking, after output may have been
         // written.
         pack_py("r.pack_container([r.pack_entry(6, 1, '', r.name_field('t.conf', "
                 "unpacked_size=40000), " + gz + "[:-300])])");
       },
       0, [] { EXPECT_FALSE(exists("/etc/t.conf")); }},
      {"gzip entry may not run past its size",
       [&] {
         // The whole stream is in the container, but the entry declares 100 bytes less, so
         // unpacking must stop at the declared size even though the missing bytes follow directly.
         pack_py("r.pack_container([r.pack_entry(6, 1, '', r.name_field('t.conf', "
                 "unpacked_size=40000), " + gz + ", size=len(" + gz + ") - 100)])");
       },
       0, [] { EXPECT_FALSE(exists("/etc/t.conf")); }},
      {"two ROMs both go to the inactive slot 2",
       [&] { pack({"5:0::=" + rom1, "5:0::=" + rom2}); }, 1,
       [] {
         // The second ROM overwrites the first, and slot 1 stays empty although autoload named it
         // at the start.
         EXPECT_EQ(test_read("/home/http/_main_app2.rom"), pattern(5000, 3));
         EXPECT_FALSE(exists("/home/_main_app1.rom"));
         EXPECT_EQ(test_read("/etc/autoload"), "/home/http/_main_app2.rom");
       }},
      {"without autoload the ROM goes to slot 1",
       [&] {
         // Has to come after SetUp, which writes the file again for each case.
         host_unlink("/etc/autoload");
         pack({"5:1::=" + rom1});
       },
       1,
       [] {
         EXPECT_EQ(test_read("/home/_main_app1.rom"), pattern(3000, 2));
         EXPECT_EQ(test_read("/etc/autoload"), "/home/_main_app1.rom");
         EXPECT_FALSE(exists("/etc/autoload.unfinished"));
       }},
      {"driver with a block node only",
       [&] { pack({"7:0::drv.ko#b10.1=" + drv}); }, 1,
       [] {
         // The suffix #b10.1 asks for block node 10,1 only, so drvb is made and drvc is not.
         EXPECT_EQ(test_read("/home/drv.ko"), "module");
         EXPECT_TRUE(exists("/dev/drvb"));
         EXPECT_FALSE(exists("/dev/drvc"));
         EXPECT_NE(test_read("/host/commands.log").find("mknod /dev/drvb b 10 1"),
                   std::string::npos);
       }},
      {"a bad entry magic ends the install",
       [&] {
         // The good entry behind the bad one would create /etc/a.conf if the installer went on.
         pack_py("r.pack_container([r.pack_entry(6, 0, '', r.name_field('t.conf'), b'xx', "
                 "magic=b'ALYX'), " + conf_py + "])");
       },
       0, [] { EXPECT_FALSE(exists("/etc/a.conf")); }},
      {"an unknown type is skipped by its size",
       [&] {
         // The 80 data bytes must be stepped over for the a.conf entry to be found. The result is
         // 1, so an unknown type does not fail the install, unlike type 2 above.
         pack_py("r.pack_container([r.pack_entry(11, 0, '', b'', b'ALYH' * 20), " + conf_py + "])");
       },
       1, [] { EXPECT_EQ(test_read("/etc/a.conf"), "key=1\n"); }},
      {"a size past the file writes nothing",
       [&] { pack_py("r.pack_container([r.pack_entry(6, 0, '', r.name_field('t.conf'), b'x' * 10, size=11)])"); },
       0, [] { EXPECT_FALSE(exists("/etc/t.conf")); }},
      {"a count past the entries fails after them",
       [&] { pack_py("r.pack_container([" + conf_py + "], count=2)"); }, 0,
       [] { EXPECT_EQ(test_read("/etc/a.conf"), "key=1\n"); }},
      {"names that are not one plain name",
       [&] {
         // Taken from /etc, this name would lead to /a.conf, the path the check looks at.
         pack_py("r.pack_container([r.pack_entry(6, 0, '', r.name_field('../a.conf'), b'x')])");
       },
       0, [] { EXPECT_FALSE(exists("/a.conf")); }},
      {"an empty name", [&] { pack_py("r.pack_container([r.pack_entry(7, 0, '', b'', b'x')])"); }, 0,
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.build();
    // Stops if build failed, and gives the later check that DeMergeFile removed the container its
    // meaning. The removal is expected for refused containers too.
    ASSERT_TRUE(exists(kRom));
    EXPECT_EQ(DeMergeFile("/home/http", kRom, 1), c.result);
    EXPECT_FALSE(exists(kRom));
    c.check();
  }
}

// In the web set, L = 9 counts the four size bytes and the five of "w.htm". The length 16 must be
// given because the literal holds NULs. A page name starting with a hex digit would be swallowed
// by the \x03 escape.
TEST_F(RomFile, EveryFileTypeOfOneContainer) {
  // A web page set of one page: count 1, L = 9, size 3, "w.htm", its data.
  const std::string web = src("web.set", std::string("\0\1\0\x09\0\0\0\x03w.htmweb", 16));
  const std::string boot = src("bootapp", pattern(20000, 4));
  const std::string tar = src("t.tar", "tar");
  const std::string conf = src("a.conf", pattern(70000, 5));
  // A script of the board's own shell: file commands happen, network ones are recorded.
  const std::string script = src("s.sh", "mkdir -p /home/made\ntouch /home/made/x\nifconfig eth0 down\n");
  pack({"4:0:abcd:=" + web, "1:0::=" + boot, "6:1::=" + conf, "9:0::=" + script,
        "10:0::=" + tar});
  EXPECT_EQ(DeMergeFile("/home/http", kRom, 1), 1);

  EXPECT_EQ(test_read("/home/http/w.htm"), "web");
  // The tag abcd from the entry is part of the set's file name. Once the pages are unpacked,
  // neither the set nor its unfinished copy may remain.
  EXPECT_FALSE(exists("/home/http/QV95Habcd.rom"));
  EXPECT_FALSE(exists("/home/http/QV95Habcd.rom.unfinished"));
  EXPECT_EQ(test_read("/home/http/bootapp.rom"), pattern(20000, 4));
  EXPECT_EQ(test_read("/etc/a.conf"), pattern(70000, 5));
  EXPECT_TRUE(exists("/home/made/x"));
  EXPECT_FALSE(exists("/home/http/execute.sh"));
  EXPECT_NE(test_read("/host/commands.log").find("ifconfig eth0 down"), std::string::npos);
  EXPECT_EQ(test_read("/execute.tar"), "tar");
}

TEST_F(RomFile, BootLoaderAndKernelGoToFlash) {
  const std::string boot = src("boot", pattern(70000, 6));  // spans two 64 KiB sectors
  const std::string kernel = src("kernel", pattern(100000, 7));

  // The current boot loader's layout: the sectors stay where they are.
  pack({"0:0::=" + boot, "8:0::=" + kernel});
  EXPECT_EQ(DeMergeFile("/home/http", kRom, 1), 1);
  EXPECT_EQ(flash(0, 70000), pattern(70000, 6));
  EXPECT_EQ(flash(0x80000, 100000), pattern(100000, 7));
  EXPECT_EQ(bootvar("CSP_sdram_base"), "16");
  EXPECT_EQ(bootvar("CSP_sdram_size"), "16");
  EXPECT_EQ(bootvar("bootcmd"), "");

  // An older layout: MAC, environment and backup move down to their new places.
  test_write("/host/hardware", test_read("/host/hardware") + "flash_env=0x3F8000\n");
  const std::string mac = pattern(8192, 10), env = pattern(8192, 11),
                    backup = pattern(16384, 12);
  // Each region moves down by 0x6000. The backup's new place, 0x3F4000 to 0x3F7FFF, covers the old
  // MAC at 0x3F6000, so the MAC must be read before the backup is written. The different seeds
  // show any mix-up.
  ASSERT_EQ(setflashsectordata(0x3F6000, 8192, mac.data()), 8192);
  ASSERT_EQ(setflashsectordata(0x3F8000, 8192, env.data()), 8192);
  ASSERT_EQ(setflashsectordata(0x3FA000, 16384, backup.data()), 16384);
  pack({"0:0::=" + boot});
  EXPECT_EQ(DeMergeFile("/home/http", kRom, 1), 1);
  EXPECT_EQ(flash(0x3F0000, 8192), mac);
  EXPECT_EQ(flash(0x3F2000, 8192), env);
  EXPECT_EQ(flash(0x3F4000, 16384), backup);
  EXPECT_EQ(flash(0x3FA000, 8192), std::string(8192, '\xFF'));  // the old backup erased
  // Set only by the install that moved the layout; after the first one it was still empty.
  EXPECT_EQ(bootvar("bootcmd"), "bootdsp i");
  EXPECT_EQ(flash(0, 70000), pattern(70000, 6));
}

TEST_F(RomFile, WriterAndRompackReadEachOther) {
  merge_list list{};
  // The list starts zeroed, so a tag shorter than four bytes stays padded with zeros and a null
  // name leaves the field empty.
  auto add = [&](int i, const std::string& path, u16 type, const char* tag,
                 const char (*name)[MERGE_NAME_SIZE]) {
    snprintf(list.entry[i].path, sizeof list.entry[i].path, "%s", path.c_str());
    list.entry[i].type = type;
    memcpy(list.entry[i].tag, tag, strnlen(tag, 4));
    if (name != nullptr) memcpy(list.entry[i].name, *name, MERGE_NAME_SIZE);
  };
  test_write("/src/b.conf", "b=2\n");
  test_write("/src/drv.ko", "module");
  const char other[MERGE_NAME_SIZE] = "other";
  char devices[MERGE_NAME_SIZE] = "ignored";
  // The device numbers are raw bytes in the name field, behind the text and its NUL. That is why
  // add copies the whole field: a string copy would stop after "ignored".
  devices[16] = 10;  // block node 10,1
  devices[17] = 1;
  add(0, "/src/b.conf", MERGE_CONFIG, "", &other);
  add(1, "/src/drv.ko", MERGE_DRIVER, "", &devices);
  add(2, "/src/b.conf", MERGE_BOOTAPP, "t1", nullptr);
  snprintf(list.target, sizeof list.target, "%s", kRom);
  ASSERT_EQ(MergeFile(&list, 3, "/tmp"), 1);
  EXPECT_FALSE(exists("/tmp/MergeTemp.dat"));
  EXPECT_EQ(rompack({"list", test_path(kRom)}), 0);  // rompack finds the CRC and every entry
  // A file set (a greeting set as the board sends it) is listed as one; anything else,
  // or a set cut short, is said to be neither.
  EXPECT_EQ(rompack_py("import io\n"
                       "s = r.set_record('1.wav', b'x' * 9) + r.set_record('sg.ver', b'v')\n"
                       "whole = b'\\x00\\x02' + s\n"
                       "o = io.StringIO()\n"
                       "assert r.list_file(whole, o), o.getvalue()\n"
                       "assert 'file set of 2 files' in o.getvalue() and '1.wav 9 bytes' in o.getvalue(), o.getvalue()\n"
                       "for bad in (whole[:-1], b'\\x00' * 40, b'garbage that is no image'):\n"
                       "    o = io.StringIO()\n"
                       "    assert not r.list_file(bad, o) and 'nor a file set' in o.getvalue(), o.getvalue()\n"),
            0);

  EXPECT_EQ(DeMergeFile("/home/http", kRom, 1), 1);
  EXPECT_EQ(test_read("/etc/b.conf"), "b=2\n");  // types 6 and 7 carry the source's name
  EXPECT_EQ(test_read("/home/drv.ko"), "module");
  EXPECT_TRUE(exists("/dev/drvb"));
  EXPECT_EQ(test_read("/home/http/bootapp.rom"), "b=2\n");

  // A missing source fails the writer and leaves no target.
  add(3, "/src/missing", MERGE_TAR, "", nullptr);
  // Entries 0 to 2 are still the good ones, so only the last can fail. The install above already
  // removed the container, so a file found here would come from this call.
  EXPECT_EQ(MergeFile(&list, 4, "/tmp"), 0);
  EXPECT_FALSE(exists(kRom));
}

}  // namespace
