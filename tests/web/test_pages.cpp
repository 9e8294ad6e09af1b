// The board's own page set as the server needs it: every page it names is there, what is
// served without login holds no page variable, every form says where to go back to, an
// upload names its kind before its file, and the fault-log template has the fields its
// filler expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(PageSet, ServerNamedPagesAreThere) {
  for (const char* name :
       {"index.htm", "password.htm", "log.htm", "style.css", "cdn_down.htm", "cdn_up.htm", "cdn_nosupport.htm", "ug_down.htm",
        "ug_up.htm", "ug_nosupport.htm", "sg_down.htm", "sg_down_Dru800.htm", "sg_up.htm", "sg_up_Dru800.htm",
        "sg_ind_up.htm", "sg_ind_up_Dru800.htm", "vsf_pt_up.htm", "vsf_pt_up_Dru800.htm", "vsf_pt_ind_up.htm",
        "vsf_pt_ind_up_Dru800.htm", "upsuccess.htm", "upsuccess_cdn.htm", "upsuccess_ug.htm", "upsuccess_no_reset.htm"})
    EXPECT_TRUE(fs::exists(fs::path(NOLB_PAGES_DIR) / name)) << name;
}

TEST(PageSet, FormsVariablesAndTheLogTemplate) {
  const std::regex form("<form[^>]*>([\\s\\S]*?)</form>", std::regex::icase);
  const std::regex redirect("<input type=\"hidden\" name=\"\\.?REDIRECT\" value=\"[A-Za-z0-9_.-]+\">");
  for (const fs::directory_entry& e : fs::directory_iterator(NOLB_PAGES_DIR)) {
    const std::string name = e.path().filename().string();
    const std::string text = read(e.path());
    SCOPED_TRACE(name);
    // Served to anyone: a page variable there would show a stored value before login.
    if (e.path().extension() == ".js" || name == "password.htm") {
      EXPECT_EQ(text.find("$$"), std::string::npos);
    }
    for (std::sregex_iterator f(text.begin(), text.end(), form), end; f != end; ++f) {
      const std::string body = (*f)[1].str();
      EXPECT_TRUE(std::regex_search(body, redirect)) << body.substr(0, 200);
      const size_t file = body.find("type=\"file\"");
      if (file != std::string::npos) {
        // The server takes the upload's kind from the fields that came before the file.
        const size_t kind = body.find("name=\"VSFPT_UPLOAD\"");
        EXPECT_LT(kind, file);
        EXPECT_NE(f->str().find("multipart/form-data"), std::string::npos);
      }
    }
  }
  // The filler writes a count and three checkbox states, in that order, into 2047 bytes.
  const std::string log = read(fs::path(NOLB_PAGES_DIR) / "log.htm");
  EXPECT_LE(log.size(), 2047u);
  std::string fields;
  for (size_t at = log.find('%'); at != std::string::npos; at = log.find('%', at + 2)) fields += log.substr(at, 2);
  EXPECT_EQ(fields, "%d%s%s%s");
}

}  // namespace
