// The spoken prompt set: when espeak-ng and sox are there, the tool writes raw voice files
// for the numbers asked and names the law and the nation of the set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(SpokenPrompts, ThreePromptsInTheLawAsked) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  const fs::path dir = fs::path(NOLB_TEST_TMP) / ("mkprompts-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const std::string cmd = std::string(NOLB_SOURCE_DIR) + "/tools/mkprompts.sh '" + dir.string() +
                          "' --law alaw 131 93 7 >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"131.ppt", "93.ppt", "7.ppt"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_GT(fs::file_size(dir / name), 1000u) << name;  // over 1/8 s of voice
  }
  EXPECT_FALSE(fs::exists(dir / "1.ppt"));
  EXPECT_EQ(slurp(dir / "codec.info"), "CODEC_ALAW");
  EXPECT_EQ(slurp(dir / "prompt.ver").substr(0, 2), "QV");
  fs::remove_all(dir);
}
