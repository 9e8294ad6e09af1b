// Greetings and prompts from the browser on the running board: the built program on a fresh
// root, registered with the main control module's simulator (a Dru system of nation 0x1FFF,
// which answers logical station 2013 with 37), WAV files made by sox and sent by curl as a
// browser's form would. The stored files, the list pages and the greeting-state events
// are checked with the test's own readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/support/stored.h"
#include "tests/web/web_support.h"
#include "tools/kebosim/kebo_role.h"
#include "tools/kebosim/kebosim.h"
#include "voicemail/g711.h"

namespace {

std::string slurp(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string out;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

void put(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// The data chunk of a RIFF file, by the test's own walk (even-padded chunks).
std::string data_chunk(const std::string& w) {
  for (size_t pos = 12; pos + 8 <= w.size();) {
    const uint32_t size = static_cast<uint8_t>(w[pos + 4]) | static_cast<uint8_t>(w[pos + 5]) << 8 |
                          static_cast<uint8_t>(w[pos + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(w[pos + 7])) << 24;
    if (w.compare(pos, 4, "data") == 0) return w.substr(pos + 8, size);
    pos += 8 + size + (size & 1);
  }
  return "";
}

std::string a_to_u(std::string b) {
  for (char& c : b) c = static_cast<char>(ConvertAtoUlaw(static_cast<unsigned char>(c)));
  return b;
}

struct Rec {
  uint32_t l, size;
  std::string name, data;
};
// The test's own reader of a greeting set; false when it is broken.
bool read_set(const std::string& s, std::vector<Rec>* out) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
  if (s.size() < 2) return false;
  const uint32_t count = b(0) << 8 | b(1);
  size_t pos = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + 6 > s.size()) return false;
    Rec r{b(pos) << 8 | b(pos + 1), b(pos + 2) << 24 | b(pos + 3) << 16 | b(pos + 4) << 8 | b(pos + 5), "", ""};
    if (r.l < 4 || pos + 6 + r.l - 4 + r.size > s.size()) return false;
    r.name = s.substr(pos + 6, r.l - 4);
    r.data = s.substr(pos + 6 + r.l - 4, r.size);
    pos += 6 + r.l - 4 + r.size;
    out->push_back(r);
  }
  return pos == s.size();
}

// The greeting-state body of the last event 0x21 for a type, without the slot element.
std::vector<uint8_t> greeting_state(const kebosim::Sim& sim, uint8_t type) {
  std::vector<uint8_t> last;
  for (const kebosim::Message& m : sim.messages()) {
    if (m.code() != 0x21) continue;
    auto body = m.body();
    if (body.size() >= 4 && body[0] == 0x48 && body[1] == 2) body = body.subspan(4);
    if (body.size() >= 33 && body[0] == type) last.assign(body.begin(), body.begin() + 33);
  }
  return last;
}

class GreetBoard : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_start(run_.root().c_str(), HOST_PEER), 0);
    ConfigSetParam("WEBSERVERPORT", "1F90");
    ASSERT_EQ(ConfigCommit(), 0);
    // The user partition with the most room is nand21.
    put(run_.root() + "/host/diskfree", "/home/http 500000 1000000\n" + stored::diskfree({{1, 500000, 1000000},
                                                                                          {21, 900000, 1000000},
                                                                                          {22, 300000, 1000000},
                                                                                          {31, 200000, 1000000},
                                                                                          {32, 200000, 1000000}}));
    dir_ = run_.root() + "/host/files";
    std::filesystem::create_directories(dir_);
    kebo_.set_station("2013", 37);
    ASSERT_EQ(sim_.start({}), 0);
    run_.start();
    ASSERT_TRUE(kebosim::Sim::wait([&] { return !kebo_.boards().empty() && kebo_.boards()[0].registered; }, 30000))
        << kebo_.list();
    // The board answers the registration with the state of each greeting type: the states
    // that come after are the uploads'.
    ASSERT_TRUE(kebosim::Sim::wait(
        [&] {
          for (uint8_t type = 1; type <= 6; ++type)
            if (greeting_state(sim_, type).empty()) return false;
          return true;
        },
        30000));
  }
  void TearDown() override { sim_.stop(); }

  std::string sox(const std::string& name, const std::string& args) {
    const std::string out = dir_ + "/" + name;
    EXPECT_EQ(system(("sox -n " + args + " '" + out + "' synth 0.5 sine 440 2>/dev/null").c_str()), 0) << args;
    return out;
  }
  // curl's form post of one file with its sub-type, as the upload pages send it.
  web::Reply upload(int sub, const std::string& file) {
    const std::string cmd = "curl -s -i --max-time 20 --interface " + web::loop_addr(2) + " -H 'Expect:' -F VSFPT_UPLOAD=" +
                            std::to_string(sub) + " -F 'uploadfile=@" + file + "' 'http://" + web::loop_addr(2) +
                            ":8080/sg_ind_up.htm'";
    return web::split(run(cmd), true);
  }
  std::string root(const std::string& p) const { return run_.root() + p; }

  BoardProcess run_;
  kebosim::Sim sim_;
  kebosim::Kebo kebo_{sim_};
  std::string dir_;
};

TEST_F(GreetBoard, GreetingsAndPromptsComeAndGoOverCurl) {
  // One A-law greeting onto the mu-law board.
  const std::string w12 = sox("12.wav", "-r 8000 -c 1 -e a-law");
  web::Reply r = upload(42, w12);
  EXPECT_EQ(web::target(r), "upsuccess_no_reset.htm") << r.raw.substr(0, 400);
  const std::string voice = data_chunk(slurp(w12));
  ASSERT_GT(voice.size(), 3000u);
  EXPECT_TRUE(slurp(root(stored::sys(2, 12))) == a_to_u(voice));
  // Greeting 12: word 0, bit 12. The event leaves on the link after the page's answer.
  EXPECT_TRUE(kebosim::Sim::wait([&] { return greeting_state(sim_, 2)[1] == 0x10; }, 5000))
      << static_cast<int>(greeting_state(sim_, 2)[1]);
  EXPECT_NE(web::curl("/sg_ind_down.htm").body.find("<A href=\"2_12.wav\">12.wav</A>"), std::string::npos);

  // Files that are no 8 kHz G.711 are refused and store nothing.
  for (const char* args : {"-r 16000 -c 1 -e a-law", "-r 8000 -c 1 -e signed -b 16", "-r 8000 -c 2 -e u-law"}) {
    SCOPED_TRACE(args);
    r = upload(42, sox("12.wav", args));
    EXPECT_NE(r.body.find("Invalid File Format!!"), std::string::npos) << r.raw.substr(0, 400);
    EXPECT_TRUE(slurp(root(stored::sys(2, 12))) == a_to_u(voice));
  }

  // The type as a set, read back by the test, then uploaded as type 3.
  r = web::curl("/SGTYPE2.rom");
  std::vector<Rec> recs;
  ASSERT_TRUE(read_set(r.body, &recs)) << r.raw.substr(0, 300);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].name, "codec.info");
  EXPECT_EQ(recs[0].l, 14u);
  EXPECT_EQ(recs[0].size, 19u);
  EXPECT_EQ(recs[1].name, "12.sys");
  put(dir_ + "/SGTYPE3.rom", r.body);
  r = upload(33, dir_ + "/SGTYPE3.rom");
  EXPECT_EQ(web::target(r), "upsuccess_no_reset.htm") << r.raw.substr(0, 400);
  EXPECT_TRUE(slurp(root(stored::sys(3, 12))) == slurp(root(stored::sys(2, 12))));

  // A user greeting by the station's dialled number.
  put(root(stored::ug(31, 37, 2)), "older copy");
  const std::string hello = sox("2013_hello.wav", "-r 8000 -c 1 -e u-law");
  r = upload(156, hello);
  EXPECT_EQ(web::target(r), "upsuccess_ug.htm") << r.raw.substr(0, 400);
  EXPECT_TRUE(slurp(root(stored::ug(21, 37, 2))) == data_chunk(slurp(hello)));
  EXPECT_FALSE(std::filesystem::exists(root(stored::ug(31, 37, 2))));
  EXPECT_EQ(web::target(web::curl("/form.htm", 2, "UGNUM=2013")), "ug_ind_down.htm");
  EXPECT_NE(web::curl("/ug_ind_down.htm").body.find("2013_2.wav"), std::string::npos);

  // User and directory-name sets down and up again.
  put(root(stored::cdn(22, 5)), "name five");
  for (const auto& [name, sub] : {std::pair{"UG.rom", 152}, {"CDN.rom", 151}}) {
    SCOPED_TRACE(name);
    r = web::curl(std::string("/") + name);
    recs.clear();
    ASSERT_TRUE(read_set(r.body, &recs)) << r.raw.substr(0, 300);
    EXPECT_EQ(recs.size(), 2u);
    put(dir_ + "/" + name, r.body);
    r = upload(sub, dir_ + "/" + name);
    EXPECT_EQ(web::target(r), sub == 151 ? "upsuccess_cdn.htm" : "upsuccess_ug.htm") << r.raw.substr(0, 400);
  }
  EXPECT_EQ(slurp(root(stored::cdn(21, 5))), "name five");
  EXPECT_FALSE(std::filesystem::exists(root(stored::cdn(22, 5))));
  EXPECT_TRUE(slurp(root(stored::ug(21, 37, 2))) == data_chunk(slurp(hello)));

  // One prompt of slot 3.
  const std::string w7 = sox("7.wav", "-r 8000 -c 1 -e a-law");
  r = upload(13, w7);
  EXPECT_EQ(web::target(r), "upsuccess_no_reset.htm") << r.raw.substr(0, 400);
  EXPECT_TRUE(std::filesystem::exists(root(stored::ppt(3, 7))));
  // Nothing of the uploads stays in "/home/http".
  for (const char* f : {"12.wav", "SGTYPE3.rom", "2013_hello.wav", "UG.rom", "CDN.rom", "7.wav", "SGTYPE2.rom"})
    EXPECT_FALSE(std::filesystem::exists(root(std::string("/home/http/") + f))) << f;
}

}  // namespace
