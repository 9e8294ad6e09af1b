// The board's own page set as the server needs it: every page it names is there, what is
// served without login holds no page variable, every form says where to go back to, an
// upload names its kind before its file (a firmware container is the upload without a
// kind), every page of the menu is there, and the fault-log template has the fields its
// filler expects.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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

// A hidden REDIRECT (or the login page's ".REDIRECT") naming a plain page.
bool has_redirect(const std::string& form) {
  for (const char* head :
       {"<input type=\"hidden\" name=\"REDIRECT\" value=\"", "<input type=\"hidden\" name=\".REDIRECT\" value=\""}) {
    const size_t at = form.find(head);
    if (at == std::string::npos) continue;
    const size_t from = at + strlen(head), to = form.find('"', from);
    const std::string page = form.substr(from, to - from);
    return !page.empty() && page.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
                                std::string::npos;
  }
  return false;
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
  for (const fs::directory_entry& e : fs::directory_iterator(NOLB_PAGES_DIR)) {
    const std::string name = e.path().filename().string();
    const std::string text = read(e.path());
    SCOPED_TRACE(name);
    // Served to anyone: a page variable there would show a stored value before login.
    if (e.path().extension() == ".js" || name == "password.htm") {
      EXPECT_EQ(text.find("$$"), std::string::npos);
    }
    for (size_t at = text.find("<form"); at != std::string::npos; at = text.find("<form", at + 1)) {
      const std::string form = text.substr(at, text.find("</form>", at) - at);
      EXPECT_TRUE(has_redirect(form)) << form.substr(0, 200);
      const size_t file = form.find("type=\"file\"");
      if (file != std::string::npos) {
        // The server takes the upload's kind from the fields that came before the file;
        // a kind after the file would install a greeting or prompt as firmware.
        const size_t kind = form.find("name=\"VSFPT_UPLOAD\"");
        if (kind != std::string::npos || name != "fw_up.htm") {
          EXPECT_LT(kind, file);
        }
        EXPECT_NE(form.find("multipart/form-data"), std::string::npos);
      }
    }
    // The menu leads to pages of the set, or to the one the server answers itself.
    const size_t nav = text.find("<div class=\"nav\">");
    const std::string menu = nav == std::string::npos ? "" : text.substr(nav, text.find("</div>", nav) - nav);
    for (size_t at = menu.find("href=\""); at != std::string::npos; at = menu.find("href=\"", at + 1)) {
      const std::string page = menu.substr(at + 6, menu.find('"', at + 6) - at - 6);
      EXPECT_TRUE(page == "logout.htm" || fs::exists(fs::path(NOLB_PAGES_DIR) / page)) << page;
    }
    // Every page but the login page has the menu, firmware installation among it.
    if (e.path().extension() == ".htm" && name != "password.htm") {
      EXPECT_NE(menu.find("href=\"fw_up.htm\""), std::string::npos);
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
