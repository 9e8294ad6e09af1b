// Greetings and prompts from WAV files and greeting sets, in-process: the companding law
// of every road, the upload names, odd and broken WAV files, the station-number query,
// greeting sets up and down (system, user, directory-name) with their refusals and a disk
// that fills in the middle. The main control module is played by the link layer's test
// fixture; its answer to the station query by a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "tests/link/vexil_fixture.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "tests/web/web_support.h"
#include "voicemail/g711.h"
#include "voicemail/vsf.h"
#include "voicemail/vsfmem.h"
#include "web/vsfgreet.h"

namespace {

using Bytes = std::string;

// Every byte value, so that a conversion shows everywhere.
Bytes voice(size_t n = 600) {
  // The step of 7 shares no factor with 256, so any 256 bytes in a row are all different (3, 10,
  // 17 and on). The default 600 bytes hold every value; the shorter calls hold a part.
  Bytes v(n, '\0');
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 7 + 3);
  return v;
}

// Gives the n low bytes of v, lowest first, as RIFF stores its numbers: le(8000, 4) is 40 1F 00
// 00.
Bytes le(uint32_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
  return b;
}
// The same with the highest byte first, as a greeting set stores its numbers: be(14, 2) is 00 0E.
Bytes be(uint32_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
  return b;
}

// A G.711 WAV file of tag 6 (A-law) or 7 (mu-law).
Bytes wav(int tag, const Bytes& data) {
  // The fmt chunk is 16 bytes: tag, one channel, 8000 samples and 8000 bytes a second, blocks of
  // one byte, 8 bits. Bytes("fmt ") is needed because two string literals cannot be added.
  const Bytes body = "WAVE" + Bytes("fmt ") + le(16, 4) + le(tag, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) +
                     le(8, 2) + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
  // The RIFF size counts from "WAVE" on, without the 8 bytes before it: 600 bytes of voice give 4
  // + 24 + 8 + 600 = 636.
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// One record of a greeting set without its size fields, which set_of writes and read_set takes off
// again.
struct Rec {
  std::string name;
  Bytes data;
};

// Builds a set: a two-byte count, then for each record a two-byte L, a four-byte data size, the
// name and the data. L is the name's length plus 4, as it counts the data size field too. One
// record "1.sys" holding "one" has L = 9 and makes a set of 2 + 6 + 5 + 3 = 16 bytes.
Bytes set_of(const std::vector<Rec>& recs) {
  Bytes s = be(static_cast<uint32_t>(recs.size()), 2);
  for (const Rec& r : recs) s += be(static_cast<uint32_t>(r.name.size() + 4), 2) + be(static_cast<uint32_t>(r.data.size()), 4) + r.name + r.data;
  return s;
}

// The test's own reader of a set: records by their size fields; false when broken.
bool read_set(const Bytes& s, std::vector<Rec>* out) {
  if (s.size() < 2) return false;
  // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended and
  // spoiling the higher bits of the sum.
  const auto u8at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  const uint32_t count = u8at(0) << 8 | u8at(1);
  size_t pos = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + 6 > s.size()) return false;
    const uint32_t l = u8at(pos) << 8 | u8at(pos + 1);
    const uint32_t size = u8at(pos + 2) << 24 | u8at(pos + 3) << 16 | u8at(pos + 4) << 8 | u8at(pos + 5);
    // L is tested against 4 first: l - 4 is unsigned and would wrap to a huge number for a smaller
    // L.
    if (l < 4 || pos + 6 + (l - 4) + size > s.size()) return false;
    out->push_back({s.substr(pos + 6, l - 4), s.substr(pos + 6 + l - 4, size)});
    pos += 6 + (l - 4) + size;
  }
  // Bytes left over after the last counted record also make the set broken.
  return pos == s.size();
}

// Takes its argument by value, so the caller's bytes stay as they are. It uses the program's own
// converter, so a comparison with it shows which conversion a road applied, not whether the
// conversion table is right.
Bytes a_to_u(Bytes b) {
  for (char& c : b) c = static_cast<char>(ConvertAtoUlaw(static_cast<unsigned char>(c)));
  return b;
}
Bytes u_to_a(Bytes b) {
  for (char& c : b) c = static_cast<char>(ConvertUtoAlaw(static_cast<unsigned char>(c)));
  return b;
}

bool exists(const char* board_path) { return host_access(board_path, F_OK) == 0; }

// Names in a board folder.
std::vector<std::string> files_in(const char* dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(test_path(dir))) out.push_back(e.path().filename().string());
  // The directory iterator gives names in no fixed order; sorted, two listings can be compared as
  // vectors.
  std::sort(out.begin(), out.end());
  return out;
}

// Sleeps pass a test clock quickly: 50 ms polls take 1 ms, so a station answer played
// by a thread arrives within the polls and a silent one ends them soon.
struct QuickClock {
  static inline std::atomic<uint64_t> now{1700000000ull * 1000000};
  static uint64_t read() { return now.load(); }
  static void sleep(uint64_t us) {
    now += us;
    // Some real time has to pass too: the thread that plays the Kebo looks every 200 microseconds
    // and must get its turn within a poll.
    std::this_thread::sleep_for(std::chrono::microseconds(us < 1000 ? us : 1000));
  }
  static constexpr host_clock_ops ops{read, sleep};
};

// Gives each test emptied greeting folders, plenty of free space, the quick clock and a thread
// that answers the station query. A test sets answer_ to choose the reply, calls an upload or
// download function directly, then looks at the files and at the messages sent on the link.
class Greet : public vexil::Vexil {
 protected:
  void SetUp() override {
    test_root();
    Vexil::SetUp();
    host_set_clock(&QuickClock::ops);
    // The cases below treat nation 0x1FFF as a mu-law board and 0x82FF as an A-law one; a test
    // that sets neither runs on mu-law.
    g_nation = 0x1FFF;
    g_oSystem = 9;
    g_oboard_type = 1;
    nand22_exist = 0;
    nand31_exist = 0;
    tr3_Flag = 0;
    // Each line names a folder, then its free KB, then a larger total. Tests write the file again
    // to make a partition look full.
    free_space(stored::dir(21) + " 500000 1000000\n/home/http 500000 1000000\n");
    // Greetings left by an earlier test would turn up in the folder listings and in the sets that
    // are built from these folders.
    for (const std::string& d : {stored::sg_dir(), stored::dir(21), stored::dir(22), stored::dir(31), stored::dir(32),
                                 stored::Path("/home/http")})
      for (const std::string& f : files_in(d.c_str())) host_unlink((d + "/" + f).c_str());
    std::filesystem::create_directories(test_path(stored::ppt_slot(3)));
    answer_ = -1;
    stop_ = false;
    kebo_ = std::thread([this] {
      while (!stop_) {
        // Read once, so that the number tested is also the one handed over, even if the test
        // changes answer_ in between. Zero counts as an answer; a negative value leaves the query
        // open.
        const int a = answer_;
        if (a >= 0 && g_bWaitforIndUg) {
          // The number is set before the flag is cleared, so that code waiting for the flag to
          // drop finds the new number and not an older one.
          g_iPhysicalNum = a;
          g_bWaitforIndUg = 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Takes away what the set-up itself sent, so that a test sees its own messages alone.
    sent();
  }
  void TearDown() override {
    // The flag must be set before the join, or the thread's loop would not end; and the join must
    // come before the fixture goes, as destroying a running std::thread ends the program.
    stop_ = true;
    kebo_.join();
    host_set_io(nullptr);
    host_unlink("/host/diskfree");
    Vexil::TearDown();
  }
  static void free_space(const std::string& lines) { test_write("/host/diskfree", lines); }
  static void upload(const Bytes& content) { test_write("/home/http/up", content); }
  // The events 0x21 sent since the last look, by the type they report.
  std::vector<int> sg_states() {
    // Reduces each event to its type byte. A body that starts with 48 02 and has at least four
    // bytes loses those four first, so 48 02 x x 03 gives 3; a body with nothing left gives -1.
    std::vector<int> types;
    for (const vexil::Sent& s : sent(0x21)) {
      vexil::Bytes b = s.body();
      if (b.size() >= 4 && b[0] == 0x48 && b[1] == 2) b.erase(b.begin(), b.begin() + 4);
      types.push_back(b.empty() ? -1 : b[0]);
    }
    return types;
  }

  // Atomic, as the test writes it while the thread reads it.
  std::atomic<int> answer_{-1};  // the physical number the Kebo answers; -1 silent
  std::atomic<bool> stop_{false};
  std::thread kebo_;
};

// ---- the companding law of every road ----------------------------------------------------

TEST_F(Greet, EachRoadStoresTheLawItShould) {
  // Sends the same bytes through every upload road and compares the stored file with the bytes
  // converted as the case says. The board's law, the system, the file's own law and, for prompts,
  // the slot's law vary from case to case.
  const Bytes v = voice();
  enum Conv { NONE, A2U, U2A };
  struct Case {
    const char* what;
    u16 nation;
    u8 system;
    int sub;        // 42 greeting, 13 prompt, 32 SG set, 151 CDN set, 152 UG set
    int tag;        // WAV law, or the set's codec: 6 ALAW, 7 ULAW, 0 no codec record
    int slot_a;     // prompt slot law: 1 A-law, 0 mu-law
    Conv conv;
  } cases[] = {
      {"A-law greeting, mu-law board", 0x1FFF, 9, 42, 6, 0, A2U},
      {"mu-law greeting, mu-law board", 0x1FFF, 9, 42, 7, 0, NONE},
      {"mu-law greeting, A-law board", 0x82FF, 9, 42, 7, 0, U2A},
      {"A-law greeting, A-law board", 0x82FF, 7, 42, 6, 0, NONE},
      {"SG set ALAW, mu-law board", 0x1FFF, 9, 32, 6, 0, A2U},
      {"SG set ULAW, mu-law board", 0x1FFF, 9, 32, 7, 0, NONE},
      {"SG set without codec is A-law", 0x1FFF, 9, 32, 0, 0, A2U},
      {"SG set ULAW, A-law board", 0x82FF, 9, 32, 7, 0, U2A},
      {"CDN set ALAW, mu-law board", 0x1FFF, 9, 151, 6, 0, A2U},
      {"CDN set without codec is mu-law", 0x1FFF, 9, 151, 0, 0, NONE},
      {"UG set without codec, A-law board", 0x82FF, 9, 152, 0, 0, U2A},
      {"UG set ALAW, A-law board", 0x82FF, 9, 152, 6, 0, NONE},
      {"Dru: mu-law prompt into A-law slot", 0x1FFF, 9, 13, 7, 1, U2A},
      {"Dru: mu-law prompt into mu-law slot", 0x1FFF, 9, 13, 7, 0, NONE},
      {"Dru: A-law prompt into mu-law slot", 0x1FFF, 9, 13, 6, 0, A2U},
      {"Dru: A-law prompt into A-law slot", 0x1FFF, 9, 13, 6, 1, NONE},
      {"Ko: A-law prompt into mu-law slot", 0x1FFF, 7, 13, 6, 0, NONE},
      {"Ko: mu-law prompt into mu-law slot", 0x1FFF, 7, 13, 7, 0, U2A},
      {"Ko: mu-law prompt into A-law slot", 0x82FF, 7, 13, 7, 1, U2A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nation = c.nation;
    g_oSystem = c.system;
    // Index 2 is slot 3, the one that sub 13 stores into.
    g_ppt_pcm_type[2] = static_cast<u8>(c.slot_a);
    const Bytes want = c.conv == A2U ? a_to_u(v) : c.conv == U2A ? u_to_a(v) : v;
    // The codec record goes in ahead of the voice record; with tag 0 there is none and the road's
    // default law must apply: A-law for system greetings, mu-law for CDN and UG sets. The WAV
    // roads do not use the list.
    std::vector<Rec> recs;
    if (c.tag == 6) recs.push_back({"codec.info", "CODEC_ALAW_RESERVED"});
    if (c.tag == 7) recs.push_back({"codec.info", "CODEC_ULAW_RESERVED"});
    const char* stored = nullptr;
    int result = -9;
    // The last digit of a two-digit sub picks the type or slot: 42 and 32 store under type 2, 13
    // under slot 3.
    if (c.sub == 42) {
      upload(wav(c.tag, v));
      result = VSF_IndSgMsgProcess(42, "12.wav", "/home/http/up");
      stored = stored::sys(2, 12);
    } else if (c.sub == 13) {
      upload(wav(c.tag, v));
      result = VSF_IndPptMsgProcess(13, "7.wav", "/home/http/up");
      stored = stored::ppt(3, 7);
    } else if (c.sub == 32) {
      recs.push_back({"4.sys", v});
      recs.push_back({"prompt.ver", "US0001 version text"});
      upload(set_of(recs));
      result = VSF_SystemGreetingUpProcess(32, "/home/http/up");
      stored = stored::sys(2, 4);
      EXPECT_EQ(test_read(stored::file(1, "2_prompt.ver")), "US0001 version text");  // a text, never converted
      if (c.tag != 0) {
        // Ten characters reach to the end of "CODEC_ALAW" or "CODEC_ULAW", the part that tells the
        // law.
        EXPECT_EQ(test_read(stored::file(1, "2_codec.info")).substr(0, 10), recs[0].data.substr(0, 10));
      }
    } else {
      // "9.ug3" is the third greeting of station 9, and lands in partition 21, the one user
      // partition present here.
      const std::string name = c.sub == 151 ? "9.cdn" : "9.ug3";
      recs.push_back({name, v});
      upload(set_of(recs));
      result = c.sub == 151 ? VSF_CDN_UpProcess(151, "/home/http/up") : VSF_UserGreetingUpProcess(152, "/home/http/up");
      stored = c.sub == 151 ? stored::cdn(21, 9) : stored::ug(21, 9, 3);
    }
    EXPECT_EQ(result, 1);
    // Compared inside EXPECT_TRUE, so a failure does not print hundreds of binary bytes.
    EXPECT_TRUE(test_read(stored) == want);
  }
}

// ---- names -------------------------------------------------------------------------------

TEST_F(Greet, UploadNamesPickTheTargetOrAreRefused) {
  // A good name decides the stored file name, leading zeros included ("012.wav" becomes
  // "012.sys"). A bad name gives -1, and a sub whose type or slot does not exist gives 0.
  struct Case {
    int sub;
    const char* name;
    int result;
    const char* stored;  // or null: nothing new anywhere
  } cases[] = {
      {42, "12.wav", 1, stored::sys(2, 12)},
      {42, "5_12.wav", 1, stored::sys(2, 12)},  // the type in the name is not used
      {42, "012.wav", 1, stored::sys_file(2, "012.sys")},
      {13, "7.wav", 1, stored::ppt(3, 7)},
      {13, "0007.ppt", 1, stored::ppt_file(3, "0007.ppt")},
      {42, "../12.wav", -1, nullptr},
      {42, "1_..", -1, nullptr},
      {42, "1_x.wav", -1, nullptr},
      {13, "a/7.wav", -1, nullptr},
      {13, "..", -1, nullptr},
      {13, "7\x1b.wav", -1, nullptr},
      {47, "12.wav", 0, nullptr},  // no type 7
      {17, "7.wav", 0, nullptr},   // no slot 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload(wav(7, voice(50)));
    const std::vector<std::string> before = files_in(stored::sg_dir());
    const int r = c.sub > 40 ? VSF_IndSgMsgProcess(c.sub, c.name, "/home/http/up") : VSF_IndPptMsgProcess(c.sub, c.name, "/home/http/up");
    EXPECT_EQ(r, c.result);
    if (c.stored) {
      EXPECT_EQ(test_read(c.stored), voice(50));
      // Removed again, so that the listing after the upload must equal the one before it in the
      // accepted cases as well.
      host_unlink(c.stored);
    }
    EXPECT_EQ(files_in(stored::sg_dir()), before);
    EXPECT_EQ(files_in(stored::ppt_slot(3)), std::vector<std::string>{});
    // The Kebo hears the type's state after every greeting upload of a type, good or bad.
    EXPECT_EQ(sg_states(), c.sub >= 41 && c.sub <= 46 ? std::vector<int>{c.sub - 40} : std::vector<int>{});
  }
}

// Checks the name parser alone, then the whole upload with names that must be refused. Digits may
// be followed by "_" and free text, and the ending counts in either case.
TEST_F(Greet, StationNamesAreCheckedBeforeTheKeboIsAsked) {
  struct Case {
    const char* name;
    int logical;
  } cases[] = {
      {"2013.wav", 2013},       {"2013.WAV", 2013},  {"2013_hello.wav", 2013}, {"123456789.wav", 123456789},
      {".2013.wav", -1},        {"abc.wav", -1},     {"12.txt", -1},           {"1wav", -1},
      {"2a13.wav", -1},         {"1234567890.wav", -1}, {"_1.wav", -1},        {"2013.wav.txt", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for nine digits and the closing zero, which is why "123456789.wav" passes and
    // "1234567890.wav" does not.
    char digits[10] = {};
    EXPECT_EQ(get_logicalnumber_check(digits, c.name), c.logical);
    if (c.logical > 0) {
      EXPECT_EQ(std::to_string(c.logical), digits);
    }
  }
  char digits[10] = {};
  EXPECT_EQ(get_logicalnumber_check(digits, nullptr), -1);
  // The Kebo would answer, so a refusal below comes from the name and not from a silent station
  // query.
  answer_ = 37;
  for (const char* name : {".2013.wav", "abc.wav", "12.txt", "1wav", "0.wav"}) {
    upload(wav(7, voice(50)));
    EXPECT_EQ(VSF_UserGreetingIndUpProcess(156, name, "/home/http/up"), 0) << name;
    EXPECT_FALSE(exists("/home/http/up"));
  }
  // 0x29 is the station query; none may go out for a name that was refused.
  EXPECT_TRUE(sent(0x29).empty());
  EXPECT_TRUE(files_in(stored::dir(21)).empty());

  for (const auto& [a, b, r] : {std::tuple{"ab", "AB", 0}, {"", "", -1}, {"a", "ab", -1}, {"wav", "WAV", 0}})
    EXPECT_EQ(vexil_stricmp(a, b), r) << a << " " << b;
  // A null string compares as different instead of being read; in the table above, two empty
  // strings count as different too.
  EXPECT_EQ(vexil_stricmp(nullptr, "a"), -1);
}

// ---- WAV files ----------------------------------------------------------------------------

TEST_F(Greet, OddWavFilesAreReadAndBrokenOnesChangeNothing) {
  // Runs every file shape through the three WAV roads: greeting, prompt and station greeting.
  // Unknown chunks before or after fmt are skipped, odd-sized ones too. A format other than 8 kHz
  // one-channel G.711, or no data chunk, gives 4; data that runs past the file's end gives 0.
  answer_ = 37;
  struct Case {
    const char* what;
    // The chunks in file order, each with its numbers after colons; the first number of fmt is the
    // format tag, 7 for mu-law and 1 for PCM.
    const char* chunks;  // for fixtures.py
    int result;
  } cases[] = {
      {"fact before fmt", "fact fmt:7:8000:8000:8 data:100", 1},
      {"bext", "bext fmt:7:8000:8000:8 data:9", 1},
      {"odd LIST", "fmt:7:8000:8000:8 LIST:3 data:5", 1},
      {"16 kHz", "fmt:7:16000:16000:8 data:100", 4},
      {"PCM", "fmt:1:8000:8000:8 data:100", 4},
      {"two channels", "fmt:7:8000:16000:8 data:100", 4},
      {"no data", "fmt:7:8000:8000:8 LIST:4", 4},
      {"data past the end", "fmt:7:8000:8000:8 dataover:20000", 0},
  };
  struct Road {
    int sub;
    const char* name;
    const char* target;
  } roads[] = {
      {42, "12.wav", stored::sys(2, 12)},
      {13, "7.wav", stored::ppt(3, 7)},
      {156, "2013.wav", stored::ug(21, 37, 2)},
  };
  for (const Road& road : roads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road.name) + ": " + c.what);
      // An older file already stands at the target: success must replace it, failure must leave
      // it. As it is there beforehand, the folder listing must be the same after either result.
      test_write(road.target, "old");
      ASSERT_TRUE(web::fixture("wav " + test_path("/home/http/up") + " " + c.chunks));
      const std::string dir = std::filesystem::path(road.target).parent_path().string();
      const std::vector<std::string> before = files_in(dir.c_str());
      int r;
      if (road.sub == 42) r = VSF_IndSgMsgProcess(road.sub, road.name, "/home/http/up");
      else if (road.sub == 13) r = VSF_IndPptMsgProcess(road.sub, road.name, "/home/http/up");
      else r = VSF_UserGreetingIndUpProcess(road.sub, road.name, "/home/http/up");
      EXPECT_EQ(r, c.result);
      if (c.result == 1) {
        EXPECT_NE(test_read(road.target), "old");
      } else {
        EXPECT_EQ(test_read(road.target), "old");
      }
      EXPECT_EQ(files_in(dir.c_str()), before);  // no partial or temporary file
      host_unlink(road.target);
    }
  }
}

// ---- the station query ----------------------------------------------------------------------

TEST_F(Greet, AUserGreetingGoesWhereTheRoomIsOnceTheStationIsKnown) {
  // Follows one station greeting from its name (2013) through the query to the physical number
  // (37) and to a partition. In the first two cases 22 has the most room, 400000 KB against 200000
  // in 21.
  nand22_exist = 1;
  nand31_exist = 1;
  struct Case {
    const char* what;
    int answer;
    const char* room;  // free KB of nand21, 22, 31, 32
    int result;
    const char* stored;
    bool asked;
  } cases[] = {
      {"answer 37", 37, "200000 400000 1000 1000", 1, stored::ug(22, 37, 2), true},
      {"answer 0", 0, "200000 400000 1000 1000", 0, nullptr, true},
      {"silence", -1, "200000 400000 1000 1000", 0, nullptr, true},
      {"no partition with room", 37, "30000 30000 20000 20000", 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int f[4];
    sscanf(c.room, "%d %d %d %d", &f[0], &f[1], &f[2], &f[3]);
    std::string lines = "/home/http 500000 1000000\n";
    for (int i = 0; i < 4; ++i) lines += stored::diskfree_line(stored::dir(VSF_USER_IDS[i]), f[i], 1000000);
    free_space(lines);
    // Two older copies of the greeting lie in other partitions, and another greeting of the same
    // station lies beside one of them. The copies go when the new file is stored; the other
    // greeting must stay in every case.
    test_write(stored::ug(21, 37, 2), "old 21");
    test_write(stored::ug(31, 37, 2), "old 31");
    test_write(stored::ug(21, 37), "other greeting");
    answer_ = c.answer;
    upload(wav(6, voice()));
    EXPECT_EQ(VSF_UserGreetingIndUpProcess(156, "2013_hello.wav", "/home/http/up"), c.result);
    EXPECT_FALSE(exists("/home/http/up"));
    const std::vector<vexil::Sent> asked = sent(0x29);
    // One query and no repeat, even when the answer is silence; with no room in any partition the
    // upload ends before asking.
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // The query carries the station number as its digits in characters, without the "_hello" of
      // the file name.
      EXPECT_EQ(vexil::value_of(asked[0].body(), 0x25), vexil::Bytes({'2', '0', '1', '3'}));
    }
    if (c.stored) {
      EXPECT_TRUE(test_read(c.stored) == a_to_u(voice()));
      EXPECT_FALSE(exists(stored::ug(21, 37, 2)));  // the older copies elsewhere are gone
      EXPECT_FALSE(exists(stored::ug(31, 37, 2)));
    } else {
      // Without a usable answer or room the old copies must survive, so they may not be removed
      // before the new file is in place.
      EXPECT_EQ(test_read(stored::ug(21, 37, 2)), "old 21");
      EXPECT_EQ(test_read(stored::ug(31, 37, 2)), "old 31");
      EXPECT_FALSE(exists(stored::ug(22, 37, 2)));
    }
    EXPECT_EQ(test_read(stored::ug(21, 37)), "other greeting");
    for (int id : VSF_USER_IDS)
      for (const std::string& n : files_in(stored::dir(id)))
        EXPECT_EQ(n.find('~'), std::string::npos) << stored::dir(id) << "/" << n;
    host_unlink(stored::ug(22, 37, 2));
  }
}

// ---- greeting sets ------------------------------------------------------------------------

TEST_F(Greet, ASystemGreetingSetGoesDownAndComesBackWhole) {
  const Bytes g1 = voice(100), g5 = voice(20000), g12 = voice(16384);
  // Written in the order 12, 1, 5. The set must list them by number, 1, 5, 12, where an order by
  // name would put "12.sys" before "5.sys".
  test_write(stored::sys(2, 12), g12);
  test_write(stored::sys(2, 1), g1);
  test_write(stored::sys(2, 5), g5);
  test_write(stored::sys(2, 203), "not a greeting number");
  EXPECT_EQ(VSF_SystemGreetingDlProcess("SGTYPE2.rom"), 1);
  const Bytes set = test_read("/home/http/SGTYPE2.rom");
  std::vector<Rec> recs;
  ASSERT_TRUE(read_set(set, &recs));
  // The codec record and three greetings; number 203 is left out.
  ASSERT_EQ(recs.size(), 4u);
  // The first record's header: L is 14, the ten letters of "codec.info" plus 4, and 19 is the
  // length of "CODEC_ULAW_RESERVED".
  EXPECT_EQ(set.substr(2, 16), be(14, 2) + be(19, 4) + "codec.info");
  EXPECT_EQ(recs[0].data, "CODEC_ULAW_RESERVED");
  EXPECT_EQ(recs[1].name, "1.sys");
  EXPECT_EQ(recs[2].name, "5.sys");
  EXPECT_EQ(recs[3].name, "12.sys");
  EXPECT_TRUE(recs[1].data == g1 && recs[2].data == g5 && recs[3].data == g12);

  // The type comes from the sub, 33, so the set taken from type 2 is stored as type 3. Its codec
  // record matches the board's law, so the greetings return byte for byte.
  std::filesystem::rename(test_path("/home/http/SGTYPE2.rom"), test_path("/home/http/SGTYPE3.rom"));
  EXPECT_EQ(VSF_SystemGreetingUpProcess(33, "/home/http/SGTYPE3.rom"), 1);
  EXPECT_TRUE(test_read(stored::sys(3, 1)) == g1);
  EXPECT_TRUE(test_read(stored::sys(3, 5)) == g5);
  EXPECT_TRUE(test_read(stored::sys(3, 12)) == g12);
  EXPECT_FALSE(exists("/home/http/SGTYPE3.rom"));
  // The upload reports its type once; the download before it reports nothing.
  EXPECT_EQ(sg_states(), std::vector<int>{3});

  // A name that does not fit gives 0, a type without greetings 2, too little room 3. The last case
  // needs 100 + 20000 + 16384 = 36484 bytes, and 35 KB are 35840.
  struct Case {
    const char* name;
    const char* diskfree;
    int result;
  } downs[] = {
      {"SGTYPE7.rom", nullptr, 0},
      {"SGTYPE2.ROM", nullptr, 0},
      {"SGTYPE4.rom", nullptr, 2},
      {"SGTYPE2.rom", "/home/http 35 1000\n", 3},  // the greetings need more than 35 KB
  };
  for (const Case& c : downs) {
    SCOPED_TRACE(c.name);
    if (c.diskfree) free_space(c.diskfree);
    EXPECT_EQ(VSF_SystemGreetingDlProcess(c.name), c.result);
    EXPECT_TRUE(files_in("/home/http").empty());
  }
}

TEST_F(Greet, UserAndDirectorySetsKeepTheirOrderAcrossPartitions) {
  nand22_exist = 1;
  nand31_exist = 1;
  // Partition 32 alone has room, so every greeting that is uploaded again below must end there.
  free_space("/home/http 500000 1000000\n" +
             stored::diskfree({{21, 100, 1000}, {22, 100, 1000}, {31, 100, 1000}, {32, 500000, 1000000}}));
  // Station 12's first greeting lies in 22 and in 31 with different contents; the set must hold it
  // once, from the earlier partition.
  test_write(stored::ug(22, 12), "ug one");
  test_write(stored::ug(31, 12), "ug one, later partition");
  test_write(stored::ug(21, 12, 2), "ug two");
  test_write(stored::ug(31, 12, 3), "ug three");
  test_write(stored::ug(32, 12, 4), "ug four");
  test_write(stored::ug(21, 3), "station three");
  test_write(stored::cdn(22, 40), "name forty");
  EXPECT_EQ(VSF_UserGreetingDlProcess("UG.rom"), 1);
  std::vector<Rec> recs;
  ASSERT_TRUE(read_set(test_read("/home/http/UG.rom"), &recs));
  std::vector<std::string> names;
  for (const Rec& r : recs) names.push_back(r.name + "=" + r.data);
  // Ordered by station and then by greeting number, although the files come from 22, 21, 31 and 32
  // in turn.
  EXPECT_EQ(names, (std::vector<std::string>{"codec.info=CODEC_ULAW_RESERVED", "3.ug=station three", "12.ug=ug one",
                                             "12.ug2=ug two", "12.ug3=ug three", "12.ug4=ug four"}));
  EXPECT_EQ(VSF_CDN_DlProcess("CDN.rom"), 1);
  // The user set's name is refused here, and the UG.rom made above stays for the upload that
  // follows.
  EXPECT_EQ(VSF_CDN_DlProcess("UG.rom"), 0);

  // Back up again: each greeting replaces its older copies wherever they lie.
  EXPECT_EQ(VSF_UserGreetingUpProcess(152, "/home/http/UG.rom"), 1);
  EXPECT_EQ(test_read(stored::ug(32, 12)), "ug one");
  EXPECT_FALSE(exists(stored::ug(22, 12)));
  EXPECT_FALSE(exists(stored::ug(31, 12)));
  EXPECT_EQ(test_read(stored::ug(32, 12, 3)), "ug three");
  EXPECT_EQ(VSF_CDN_UpProcess(151, "/home/http/CDN.rom"), 1);
  EXPECT_EQ(test_read(stored::cdn(32, 40)), "name forty");
  EXPECT_FALSE(exists(stored::cdn(22, 40)));
  EXPECT_TRUE(files_in("/home/http").empty());

  // "/home/http" too small for them: no set.
  free_space("/home/http 0 1000\n" + stored::diskfree({{32, 500000, 1000000}}));
  // Lack of room gives 0 for a user set, where a system set gives 3.
  EXPECT_EQ(VSF_UserGreetingDlProcess("UG.rom"), 0);
  EXPECT_TRUE(files_in("/home/http").empty());
}

// Sends each broken set through the three set roads. Some begin with a good "1.sys" record, so the
// stored "old" files show that a set is checked to its end before its first record is written.
TEST_F(Greet, ABrokenSetChangesNothing) {
  const Bytes good = set_of({{"1.sys", "one"}});
  struct Case {
    const char* what;
    Bytes set;
  } cases[] = {
      {"empty file", ""},
      {"count only half", Bytes("\0", 1)},
      {"L below 4", be(1, 2) + be(3, 2) + be(0, 4)},
      {"empty name", be(1, 2) + be(4, 2) + be(0, 4)},
      {"name of 100 bytes", set_of({{std::string(100, 'n'), "x"}})},
      {"traversal", set_of({{"1.sys", "ok"}, {"../../home/config1", "x"}})},
      {"a folder in the name", set_of({{"1.sys", "ok"}, {"a/1.sys", "x"}})},
      {"dot dot", set_of({{"..", "x"}})},
      {"data past the end", good.substr(0, good.size() - 1)},
      {"count past the records", be(2, 2) + good.substr(2)},
      {"codec record cut short", set_of({{"1.sys", "ok"}}) + be(14, 2) + be(19, 4) + "codec.infoCODEC"},
  };
  nand22_exist = 0;
  for (const Case& c : cases) {
    for (const int sub : {32, 152, 151}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(sub));
      test_write(stored::sys(2, 1), "old");
      test_write(stored::file(21, "1.sys"), "old");
      Bytes s = c.set;
      // set_of wrote a count of 1. Raised to 2, it makes the half record at the end a counted one
      // that is cut short, not mere bytes after the set.
      if (c.what == std::string("codec record cut short")) s[1] = 2;
      upload(s);
      const std::vector<std::string> stg = files_in(stored::sg_dir()), n21 = files_in(stored::dir(21));
      const int r = sub == 32 ? VSF_SystemGreetingUpProcess(sub, "/home/http/up")
                              : sub == 152 ? VSF_UserGreetingUpProcess(sub, "/home/http/up") : VSF_CDN_UpProcess(sub, "/home/http/up");
      EXPECT_EQ(r, 0);
      EXPECT_EQ(files_in(stored::sg_dir()), stg);
      EXPECT_EQ(files_in(stored::dir(21)), n21);
      EXPECT_EQ(test_read(stored::sys(2, 1)), "old");
      EXPECT_EQ(test_read(stored::file(21, "1.sys")), "old");
      EXPECT_FALSE(exists("/home/http/up"));
      // The file that the traversal name points at must keep its full size.
      EXPECT_EQ(test_read("/home/config1").size(), 8192u);
    }
  }
  // One report of type 2 for each case: the system road reports even a refused set, the other two
  // send no such event.
  EXPECT_EQ(sg_states(), std::vector<int>(std::size(cases), 2));
}

// A disk that fills while a set is written: the records before stay, the failing one goes,
// the later ones are not written.
ssize_t second_write_fails(int fd, const void* buf, size_t len) {
  static std::atomic<int> calls{0};
  // A null buffer sets the count back to zero. The hook is a plain function, so its count is
  // static and has to be reset before use.
  if (buf == nullptr) {
    calls = 0;
    return 0;
  }
  // The first write goes through to the real file; the second and all later ones fail as on a full
  // disk.
  if (++calls >= 2) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, buf, len);
}

// Unlike a broken set, a sound one is written record by record, so what was stored before the disk
// filled remains.
TEST_F(Greet, AFullDiskStopsASetAtItsRecord) {
  upload(set_of({{"1.sys", "one"}, {"2.sys", "two"}, {"3.sys", "three"}}));
  second_write_fails(-1, nullptr, 0);
  static constexpr host_io_ops kFull{nullptr, second_write_fails, nullptr};
  // Set after the upload file is written, so that the writes counted are those of the set's
  // processing.
  host_set_io(&kFull);
  EXPECT_EQ(VSF_SystemGreetingUpProcess(34, "/home/http/up"), 0);
  host_set_io(nullptr);
  // The set has no codec record, so it is taken as A-law and converted for the mu-law board.
  EXPECT_EQ(test_read(stored::sys(4, 1)), a_to_u("one"));
  EXPECT_FALSE(exists(stored::sys(4, 2)));
  EXPECT_FALSE(exists(stored::sys(4, 3)));
  EXPECT_FALSE(exists("/home/http/up"));
  // The type's state is reported after a set that stopped half way, too.
  EXPECT_EQ(sg_states(), std::vector<int>{4});
}

}  // namespace
