// The running board exports stored messages: the built program on a fresh root, registered
// by the main control module's simulator as a Dru system. Command 0x30 copies every message
// to the host's USB stick (first without a stick, then with one), and command 0x59 on
// channel 2 prepares message 12 for curl. soxi and sox read what came out.
// (The root's mount table starts with a stale line of the stick, as a power cut leaves it.)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>

#include "host/host_net.h"
#include "host/host_sys.h"
#include "tests/delivery/board_fixture.h"
#include "tests/delivery/usb_fixture.h"
#include "tests/support/stored.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"

namespace {

using e2e::Board;
using exportfx::bcd;
using exportfx::header_of;
using exportfx::run;
using exportfx::voice;

// The last byte of each event of the code the board sent on the call id (0: any).
std::vector<int> events(const kebosim::Sim& sim, uint8_t code, uint32_t callid = 0) {
  std::vector<int> out;
  for (const kebosim::Message& m : sim.messages())
    if (m.code() == code && (callid == 0 || kebosim::callid_of(m.payload) == callid) && !m.body().empty())
      out.push_back(m.body().back());
  return out;
}

// What sox reads in a WAV: rate, channels and encoding, and the G.711 bytes it decodes.
struct Sox {
  std::string info;
  std::string raw;
};
Sox sox(const std::string& wav, const std::string& law) {
  Sox s;
  s.info = run("soxi -r '" + wav + "' && soxi -c '" + wav + "' && soxi -e '" + wav + "'");
  run("sox '" + wav + "' -t raw -e " + law + " -b 8 '" + wav + ".raw'");
  s.raw = e2e::slurp_file(wav + ".raw");
  return s;
}

TEST(ExportE2E, TheRunningBoardCopiesToAStickAndServesADownload) {
  Board board("export");
  ASSERT_EQ(host_start(board.root().c_str(), HOST_PEER), 0);
  // A stick that was mounted when the board went down is not mounted when it starts again.
  board.write("/proc/mounts", board.read("/proc/mounts") + "/dev/sda1 /mnt/usb vfat rw 0 0\n");
  const std::string v12 = voice(17000, 12), p12 = voice(4000, 40), v3 = voice(900, 3);
  board.write(stored::usr(21, 12), header_of({bcd("201"), bcd("305"), 5, 3, 21, 14, 7, 9}, stored::pre(21, 12)) + v12);
  board.write(stored::pre(21, 12), p12);
  board.write(stored::usr(22, 3), header_of({bcd("2*2"), 0xFFFFFFFF, 1, 12, 24, 9, 5, 0}) + v3);

  kebosim::Sim sim;
  kebosim::KeboOptions opt;
  opt.poll_ms = 400;
  kebosim::Kebo kebo(sim, opt);  // a Dru system, mu-law
  ASSERT_EQ(sim.start({}), 0);
  board.start();
  ASSERT_TRUE(kebosim::Sim::wait(
      [&] {
        const auto b = kebo.boards();
        return b.size() == 1 && b[0].registered;
      },
      60000))
      << kebo.list();

  // No stick: event 0x30 with 1.
  sim.send_command(0x30, {});
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !events(sim, 0x30).empty(); }, 20000));
  EXPECT_EQ(events(sim, 0x30), std::vector<int>{1});

  board.write("/host/usb.inserted", "");
  sim.send_command(0x30, {});
  // With a stick in, the backup looks up every message number of a Dru system (32768) before
  // it reports: about a second on an idle machine, but the board runs at the lowest priority
  // (it asks for it at start-up), so beside busy processes, more so under a sanitizer, the
  // walk takes many times that.
  ASSERT_TRUE(kebosim::Sim::wait([&] { return events(sim, 0x30).size() == 2; }, 100000)) << board.log();
  EXPECT_EQ(events(sim, 0x30), (std::vector<int>{1, 0}));
  struct Want {
    const char* name;
    std::string audio;
  } wants[] = {{"/201/20210305_140709_305.wav", p12 + v12}, {"/2x2/20241201_090500_.wav", v3}};
  for (const Want& w : wants) {
    const std::string f = board.root() + "/host/usbstick" + w.name;
    ASSERT_TRUE(std::filesystem::exists(f)) << w.name;
    const Sox s = sox(f, "mu-law");
    EXPECT_EQ(s.info, "8000\n1\nu-law\n") << w.name;
    EXPECT_TRUE(s.raw == w.audio) << w.name;
  }
  EXPECT_EQ(board.read("/proc/mounts").find("/mnt/usb"), std::string::npos);

  // A download on channel 2: port 8002 + 4 x 2 of the board's address.
  const uint32_t ch2 = kebo.boards()[0].callids[2];
  sim.send_command(0x59, std::vector<uint8_t>{1, 0, 12}, ch2);
  const std::string dir = board.root() + "/host/client";
  std::filesystem::create_directories(dir);
  in_addr self{host_net_self()};
  const std::string url = "http://" + std::string(inet_ntoa(self)) + ":8010/0012.WAV";
  std::string out;
  for (int k = 0; k < 50; ++k) {  // until the command has reached the board
    out = run("cd '" + dir + "' && curl -s -S -OJ --max-time 20 '" + url + "' 2>&1");
    if (out.empty()) break;
    usleep(100000);
  }
  EXPECT_EQ(out, "");
  const std::string got = e2e::slurp_file(dir + "/0012.WAV");
  exportfx::expect_wav(got, static_cast<u32>(v12.size()), 7, "download");
  EXPECT_TRUE(got.substr(58) == v12);
  const Sox s = sox(dir + "/0012.WAV", "mu-law");
  EXPECT_EQ(s.info, "8000\n1\nu-law\n");
  EXPECT_TRUE(s.raw == v12);
  ASSERT_TRUE(kebosim::Sim::wait([&] { return !events(sim, 0xAA, ch2).empty(); }, 20000)) << board.log();
  EXPECT_EQ(events(sim, 0xAA, ch2), std::vector<int>{12});
  EXPECT_TRUE(events(sim, 0xA6).empty());
  sim.stop();
}

}  // namespace
