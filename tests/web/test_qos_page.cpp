// The DiffServ page on the running board, posted as a browser posts it (curl): a code point
// the start cannot use (anything but six characters of 0 or 1) is not stored, the post's
// other fields are, and the page the post returns to names the refused field; a good one
// is stored and marks voice at the next start (the type of service the start sets).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/web/page_root.h"
#include "tests/web/web_support.h"

namespace {

// What the page says of the last post's refusals.
std::string refusal(const std::string& page) {
  std::smatch m;
  return std::regex_search(page, m, std::regex(R"(id="refused">([^<]*)<)")) ? m[1].str() : "(not shown)";
}

// The type of service the last start set for the board's packets: 16 when voice DiffServ
// is off, the code point times 4 when on.
int start_tos(const BoardProcess& run) {
  const std::string log = run.log();
  const std::string last = log.substr(log.rfind("nolb start"));
  std::smatch m;
  return std::regex_search(last, m, std::regex(R"(sysctl \{3,5,37\} = (\d+))")) ? std::stoi(m[1].str()) : -1;
}

TEST(QosPage, KeepsTheStoredCodePointWhenThePostedOneCannotBeUsed) {
  BoardProcess run("qospage");
  // Voice DiffServ on, class AF, with the value a board stored before it checked posts:
  // the start switches voice marking off.
  web::page_root(run, {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_AF"}, {"PHBAF_RTP", "1o1110"},
                 {"DSCPUD_RTP", "101110"}, {"IF0DIFFSERV", "ENABLED"}, {"IF0PHBCLASS", "PHB_AF"},
                 {"IF0PHBAF", "101110"}, {"IF0DSCPUD", "101110"}});
  run.start(10);
  ASSERT_FALSE(web::served_page("/qos.htm").empty()) << "no DiffServ page";
  EXPECT_EQ(start_tos(run), 16) << "voice DiffServ is on with a value the start cannot read";

  web::Reply r = web::curl("/qos.htm", 2, "REDIRECT=qos.htm&PHBAF_RTP=101110");
  EXPECT_EQ(web::target(r), "qos.htm");
  EXPECT_EQ(run.stored("PHBAF_RTP"), "101110");
  EXPECT_EQ(refusal(web::served_page("/qos.htm")), "");

  // Each refused value of each field, in a post whose other field (the class of the
  // signalling) is stored as posted.
  const std::map<std::string, std::string> fields = {{"PHBAF_RTP", "Voice AF value"},
                                                     {"DSCPUD_RTP", "Voice user value"},
                                                     {"IF0PHBAF", "Signalling AF value"},
                                                     {"IF0DSCPUD", "Signalling user value"}};
  const char* refused[] = {"46", "10111", "1o1110", "1011100", "", "101110+"};  // "+": a space
  bool ef = false;
  for (const auto& [field, label] : fields) {
    for (const char* value : refused) {
      SCOPED_TRACE(field + "=\"" + value + "\"");
      ef = !ef;
      const char* cls = ef ? "PHB_EF" : "PHB_AF";
      r = web::curl("/qos.htm", 2, std::string("REDIRECT=qos.htm&IF0PHBCLASS=") + cls + "&" + field + "=" + value);
      EXPECT_EQ(web::target(r), "qos.htm");
      EXPECT_EQ(run.stored(field), "101110");
      EXPECT_EQ(run.stored("IF0PHBCLASS"), cls);
      const std::string page = web::served_page("/qos.htm");
      EXPECT_EQ(refusal(page), "Not stored, as it is not six characters of 0 or 1: " + label + ".");
      EXPECT_NE(page.find("id=\"" + field + "\" value=\"101110\""), std::string::npos) << "the page shows the stored value";
    }
  }
  // Two refused at once are both named; the next post that refuses nothing clears it.
  web::curl("/qos.htm", 2, "REDIRECT=qos.htm&PHBAF_RTP=46&DSCPUD_RTP=4");
  EXPECT_EQ(refusal(web::served_page("/qos.htm")), "Not stored, as it is not six characters of 0 or 1: Voice AF value, Voice user value.");
  web::curl("/qos.htm", 2, "REDIRECT=qos.htm&DSCPUD_RTP=001010");
  EXPECT_EQ(run.stored("DSCPUD_RTP"), "001010");
  EXPECT_EQ(refusal(web::served_page("/qos.htm")), "");

  // At the next start voice is marked with the stored AF value (46, type of service 184).
  web::curl("/index.htm", 2, "RESET=1&REDIRECT=index.htm");
  ASSERT_EQ(run.wait_exit(20000), HOST_REBOOT_EXIT);
  run.start(10);
  ASSERT_FALSE(web::served_page("/qos.htm").empty()) << "no DiffServ page after the restart";
  EXPECT_EQ(start_tos(run), 184);
  EXPECT_EQ(run.stored("PHBAF_RTP"), "101110");
}

}  // namespace
