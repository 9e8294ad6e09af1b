// The network page on the running board, as a technician uses it: the built program on a
// fresh root with its own page set, against curl. What the page shows of the LAN is what
// the start-up reports in use, and every field it offers for editing, saved and followed
// by a restart, shows the saved value afterwards: the start-up does not undo it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/host_sys.h"
#include "platform/configparam.h"
#include "tests/support/board_process.h"
#include "tests/web/page_root.h"
#include "tests/web/web_support.h"

namespace {

// What the last start printed of the LAN in use: "ip address", "router ip", "netmask".
struct InUse {
  std::string ip, gateway, mask;
};
InUse in_use(const BoardProcess& run) {
  const std::string log = run.log();
  const std::string last = log.substr(log.rfind("nolb start"));
  auto line = [&](const char* head) {
    std::smatch m;
    const std::regex re(std::string(head) + R"(\s*:\s*([0-9.]+))");
    return std::regex_search(last, m, re) ? m[1].str() : std::string();
  };
  return {line("ip address"), line("router ip"), line("netmask")};
}

// The text of the element with this id, as the page shows it.
std::string shown(const std::string& page, const std::string& id) {
  std::smatch m;
  const std::regex re("id=\"" + id + "\">([^<]*)<");
  return std::regex_search(page, m, re) ? m[1].str() : "(not shown)";
}

// A field the page lets the technician change: its name, the value it shows, and the
// values it offers (a select's options; none for a text field).
struct Field {
  std::string name, value;
  std::vector<std::string> options;
};
std::vector<Field> editable(const std::string& page) {
  std::vector<Field> out;
  const std::regex input(R"(<input ([^>]*)>)"), select(R"(<select ([^>]*)>([\s\S]*?)</select>)"),
      attr(R"re((\w[\w-]*)="([^"]*)")re"), option(R"re(<option value="([^"]*)")re");
  auto attrs = [&](const std::string& text) {
    std::map<std::string, std::string> a;
    for (std::sregex_iterator i(text.begin(), text.end(), attr), e; i != e; ++i) a[(*i)[1]] = (*i)[2];
    return a;
  };
  for (std::sregex_iterator i(page.begin(), page.end(), input), e; i != e; ++i) {
    auto a = attrs((*i)[1]);
    if (a["type"] == "hidden" || a["type"] == "submit" || a.count("readonly") || a.count("disabled")) continue;
    out.push_back({a["name"], a["value"], {}});
  }
  for (std::sregex_iterator i(page.begin(), page.end(), select), e; i != e; ++i) {
    auto a = attrs((*i)[1]);
    Field f{a["name"], a["data-cur"], {}};
    const std::string body = (*i)[2];
    for (std::sregex_iterator o(body.begin(), body.end(), option), oe; o != oe; ++o) f.options.push_back((*o)[1]);
    out.push_back(f);
  }
  return out;
}

// The value a field shows on the page, "(not shown)" when the page no longer offers it.
std::string field_value(const std::string& page, const std::string& name) {
  for (const Field& f : editable(page))
    if (f.name == name) return f.value;
  return "(not shown)";
}

TEST(NetworkPage, ShowsTheAddressesInUseAndKeepsEveryChangeItOffers) {
  BoardProcess run("netpage");
  // DHCP from the first start, with a stored gateway that is not the one in use: the
  // start-up keeps a stored key in DHCP mode and reports the value in use.
  web::page_root(run, {{"IF0DHCP", "DHCP"}, {"IF0IPGATEWAY", "192.168.1.254"}, {"IF0IPNETMASK", "255.255.254.0"}});
  run.start(10);  // no main control module: nothing changes the LAN values meanwhile

  std::string page = web::served_page("/network.htm");
  ASSERT_FALSE(page.empty()) << "no network page";
  InUse use = in_use(run);
  ASSERT_FALSE(use.ip.empty() || use.gateway.empty() || use.mask.empty()) << run.log();
  EXPECT_EQ(shown(page, "IF0IPADDRESS_A"), use.ip);
  EXPECT_EQ(shown(page, "IF0IPGATEWAY_A"), use.gateway);
  EXPECT_EQ(shown(page, "IF0IPNETMASK_A"), use.mask);

  // New values for every field offered: another option of a select; for a text field
  // the value a technician would type.
  const std::map<std::string, std::string> typed = {{"IF0IPADDRESS", "192.168.1.77"},
                                                    {"IF0IPNETMASK", "255.255.255.128"},
                                                    {"IF0IPGATEWAY", "192.168.1.126"},
                                                    {"TOVIIPADDRESS", "172.31.1.1"},
                                                    {"TOVIIPNETMASK", "255.255.0.0"}};
  const std::vector<Field> fields = editable(page);
  ASSERT_FALSE(fields.empty());
  std::map<std::string, std::string> saved;
  std::string form = "REDIRECT=network.htm";
  for (const Field& f : fields) {
    std::string v;
    for (const std::string& o : f.options)
      if (o != f.value && v.empty()) v = o;
    if (f.options.empty()) {
      auto t = typed.find(f.name);
      ASSERT_NE(t, typed.end()) << "the page offers a field the test has no value for: " << f.name;
      v = t->second;
    }
    ASSERT_FALSE(v.empty()) << f.name;
    saved[f.name] = v;
    form += "&" + f.name + "=" + v;
  }
  web::curl("/network.htm", 2, form);
  for (const auto& [name, v] : saved) EXPECT_EQ(run.stored(name), v) << name;

  // The status page's restart, then the page again.
  web::curl("/index.htm", 2, "RESET=1&REDIRECT=index.htm");
  ASSERT_EQ(run.wait_exit(20000), HOST_REBOOT_EXIT);
  run.start(10);
  page = web::served_page("/network.htm");
  ASSERT_FALSE(page.empty()) << "no network page after the restart";
  for (const auto& [name, v] : saved) EXPECT_EQ(field_value(page, name), v) << name << " after the restart";
  use = in_use(run);
  EXPECT_EQ(shown(page, "IF0IPADDRESS_A"), use.ip);
  EXPECT_EQ(shown(page, "IF0IPGATEWAY_A"), use.gateway);
  EXPECT_EQ(shown(page, "IF0IPNETMASK_A"), use.mask);
  // The note tells where the LAN values are changed.
  EXPECT_NE(page.find("ns hi"), std::string::npos);
}

}  // namespace
