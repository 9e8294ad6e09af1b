// The application side of the pages: page variables, posted forms over curl (settings, the
// password, the delete forms, the station number, the fault-log page), the name checks of
// the upload code, the mask delete, and the fault-log body.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "link/linkapp.h"
#include "link/ptMsgQ.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/platform/config_reader.h"
#include "tests/support/stored.h"
#include "tests/web/web_support.h"
#include "voicemail/vsfmem.h"

namespace {

std::string stored(const char* key) { return stored_config_value(test_root(), key); }
bool exists(const char* board_path) { return host_access(board_path, F_OK) == 0; }

std::string subst(const char* name) {
  HttpSubstVar v{name, {}};
  strcpy(v.achValue, "stale");
  EXPECT_EQ(DefaultWebSubstCallback(&v), 1) << name;
  return v.achValue;
}

TEST(WebSubst, FixedNamesKeysAndIndexes) {
  test_root();
  ConfigSetParam("IF0IPGATEWAY", "10.0.0.1");
  ConfigSetParam("$PWVAL", "8585");
  ConfigCommit();
  char first[100] = {}, last[100] = {};
  ASSERT_EQ(ConfigGetParamName(1, first, sizeof first), 0);
  int n = 1;
  while (ConfigGetParamName(static_cast<unsigned>(n + 1), last, sizeof last) == 0) ++n;
  const std::string past = "CFGPARAMNAME" + std::to_string(n + 1);
  const std::string lastName = "CFGPARAMNAME" + std::to_string(n);
  char lastKey[100] = {};
  ConfigGetParamName(static_cast<unsigned>(n), lastKey, sizeof lastKey);
  struct Case {
    std::string name, value;
  } cases[] = {
      {".PASSWORD", "Y"},
      {"CFGPARAMNAME0", ""},
      {"CFGPARAMNAME1", first},
      {lastName, lastKey},
      {past, ""},
      {"CFGPARAMNAME99999999999", ""},
      {"APPSWVERSION", ""},
      {"MAC", ""},
      {"IF0ENABLED", "Yes"},
      {"IF0CONNSTATUS", "Up"},
      {"GWPORTTYPE", g_ascUtilName},
      {"BOOTVER", "N/A"},  // the boot environment has no "board_version"
      {"LANG_TYPE0", "N/A"},
      {"IF0IPGATEWAY", "10.0.0.1"},
      {"NOSUCHKEY", ""},
      {"$PWVAL", ""},  // a secret key is never shown
      {"$$PWVAL", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(subst(c.name.c_str()), c.value) << c.name;
  EXPECT_EQ(subst("SWREVISION").find(NOLB_VERSION " - "), 0u);
  EXPECT_FALSE(subst("PPT_VER0").empty());
  ConfigSetParam("$PWVAL", "");
  EXPECT_EQ(subst(".PASSWORD"), "");
}

// ---- posts over curl -----------------------------------------------------------------------

class WebPost : public web::WebServer {
 protected:
  void before_start() override {
    test_write("/home/http/index.htm", "index");
    test_write("/home/http/password.htm", "password");
    test_write("/home/http/log.htm", "<p>%d</p>[%s][%s][%s]|");
    for (const char* f : {stored::sys(1, 5), stored::sys(1, 6), stored::sys(3, 7),
                          stored::sys(2, 9), stored::ug(21, 37), stored::ug(21, 37, 2),
                          stored::ug(22, 37), stored::ug(21, 37, 3)})
      test_write(f, "voice");
    nand22_exist = 1;
  }
  std::string go(const std::string& form, int src = 2) { return web::target(web::curl("/form.htm", src, form)); }
};

TEST_F(WebPost, SettingsStationAndDeleteForms) {
  struct Case {
    const char* form;
    const char* target;
    const char* key;    // stored afterwards (or "" for none)
    const char* value;  // "(absent)" when it must not be
  } cases[] = {
      {"IF0IPGATEWAY=10.1.2.3&NEWKEY=x%41", "index.htm", "IF0IPGATEWAY", "10.1.2.3"},
      {"IF0IPGATEWAY=10.1.2.4", "index.htm", "NEWKEY", "xA"},
      {"REDIRECT=network.htm&BTENABLE=YES", "network.htm", "BTENABLE", "YES"},
      {".COLOR=red", "index.htm", ".COLOR", "red"},      // a logged-in peer's "." field is a key too
      {"BADESC=a%zz%4", "index.htm", "BADESC", "a%zz"},  // not an escape: kept; a cut one ends the value
      {"LONG=" "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
       "index.htm", "LONG", "(absent)"},
      {"REDIRECT=" "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"
       "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp.htm",
       "index.htm", "", ""},
      {"UGNUM=2013", "ug_ind_down.htm", "UGNUM", "(absent)"},
      {"SGDELLIST=0", "index.htm", "SGDELLIST", "(absent)"},
      {"SGDELLIST=0&SGLIST1=5", "sg_ind_down.htm", "SGLIST1", "(absent)"},
      {"SGDELLIST=0&SGLIST1=6&SGLIST2=..%2F..%2Fhome%2Fconfig1&SGLIST3=7&SGLIST4=1", "sg_ind_down.htm", "SGLIST3", "(absent)"},
      {"INDUGDELLIST=2013", "index.htm", "", ""},
      {"INDUGDELLIST=2013&INDUG_LIST2=37", "ug_ind_down.htm", "INDUG_LIST2", "(absent)"},
      {"INDUGDELLIST=2013&INDUG_LIST1=37&INDUG_LIST3=..%2F37&INDUG_LIST4=37", "ug_ind_down.htm", "", ""},
  };
  // The greeting-state reports go to the link's transmit queue.
  ASSERT_EQ(ptMsgQInitialize(), 0);
  ASSERT_EQ(vexil_msgq_open(), 0);
  const int tx = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV_NB, 0);
  ASSERT_GE(tx, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(go(c.form), c.target) << c.form;
    if (c.key[0]) {
      EXPECT_EQ(stored(c.key), c.value) << c.form;
    }
    if (strcmp(c.form, "SGDELLIST=0&SGLIST1=5") == 0) {
      EXPECT_FALSE(exists(stored::sys(1, 5)));
      EXPECT_TRUE(exists(stored::sys(1, 6)));
    }
    if (strcmp(c.form, "INDUGDELLIST=2013&INDUG_LIST2=37") == 0) {
      EXPECT_FALSE(exists(stored::ug(21, 37, 2)));
      EXPECT_TRUE(exists(stored::ug(21, 37)));
    }
  }
  EXPECT_FALSE(exists(stored::sys(1, 6)));
  EXPECT_FALSE(exists(stored::sys(3, 7)));
  EXPECT_TRUE(exists(stored::sys(2, 9)));
  EXPECT_TRUE(exists("/home/config1"));
  // Greeting 1 went from both user partitions; greeting 3's value was refused.
  EXPECT_FALSE(exists(stored::ug(21, 37)));
  EXPECT_FALSE(exists(stored::ug(22, 37)));
  EXPECT_TRUE(exists(stored::ug(21, 37, 3)));
  // One greeting-state report per type that lost a greeting: 1 twice (two posts), 3 once.
  int reports[7] = {};
  MsgQMsg rec;
  while (ptMsgQReceive(tx, &rec, sizeof rec) > 0) {
    u32 sub = 0;
    const u8 *addr = nullptr, *data = nullptr;
    u16 a = 0, d = 0;
    if (ptMsgQGetParamType3(&rec, &sub, &addr, &a, &data, &d) != 0 || d < 10 || data[6] != 0x21) continue;
    const u8 set = d > 13 && data[9] == 0x48 ? data[13] : data[9];  // after the slot element, if any
    if (set < 7) ++reports[set];
  }
  EXPECT_EQ(reports[1], 2);
  EXPECT_EQ(reports[2], 0);
  EXPECT_EQ(reports[3], 1);
  EXPECT_EQ(reports[4], 0);  // 4_1.sys was not there

  // A station number that does not fit is not cut into another one: the list calls it
  // invalid without asking the main control module.
  go("UGNUM=1234567890");
  EXPECT_NE(web::curl("/ug_ind_down.htm").body.find("value=0><TABLE align=center><TR><TD width=200 align=center>INVALID NUMBER"),
            std::string::npos);
}

// The DiffServ page names a refused code point to the address whose post it was, on its
// next view of the page and then no more; to nobody else, whatever they post or view.
TEST_F(WebPost, ADiffServRefusalIsToldToItsPosterOnce) {
  test_write("/home/http/qos.htm", "<p>[$$.QOSREFUSED$$]</p>");
  const auto told = [](int src) {
    const std::string body = web::curl("/qos.htm", src).body;
    const size_t from = body.find('['), to = body.find(']');
    return from == std::string::npos || to == std::string::npos ? std::string("(no page)") : body.substr(from + 1, to - from - 1);
  };
  const std::string kSaid = "Not stored, as it is not six characters of 0 or 1: ";
  struct Step {
    int src;
    const char* form;  // posted; null: the page is viewed
    std::string told;
  } steps[] = {
      {3, "REDIRECT=qos.htm&PHBAF_RTP=46&DSCPUD_RTP=4&PHBAF_RTP=1", ""},
      {4, nullptr, ""},  // another address
      {3, nullptr, kSaid + "Voice AF value, Voice user value."},
      {3, nullptr, ""},  // once
      {3, "REDIRECT=qos.htm&IF0PHBAF=2", ""},
      {4, "REDIRECT=qos.htm&IF0DSCPUD=001010", ""},  // another's post refuses nothing: 3's stays
      {4, "REDIRECT=qos.htm&IF0DSCPUD=x", ""},
      {3, nullptr, kSaid + "Signalling AF value."},
      {4, "REDIRECT=qos.htm&IF0DSCPUD=001010", ""},  // its own next post clears its own
      {4, nullptr, ""},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& st = steps[i];
    if (st.form != nullptr) {
      EXPECT_EQ(go(st.form, st.src), "qos.htm") << "step " << i;
    } else {
      EXPECT_EQ(told(st.src), st.told) << "step " << i;
    }
  }
  EXPECT_EQ(stored("IF0DSCPUD"), "001010");
}

TEST_F(WebPost, PasswordSetLoginAndClear) {
  // Setting it: the fields after it are not read.
  EXPECT_EQ(go("NEWPASSWORD=123456789&IF0X=1"), "index.htm");
  EXPECT_EQ(stored("$PWVAL"), "8585");
  EXPECT_EQ(stored("IF0X"), "(absent)");
  EXPECT_EQ(g_bAuthenticationOn, 1);
  EXPECT_EQ(g_dwAuthenticatedNode, 0u);  // setting it does not log in

  struct Login {
    const char* form;
    bool in;
  } logins[] = {
      {".PASSWORD=wrong", false},
      {".PASSWORD=123456789&IF0Y=1&.FOO=2", true},  // the other fields of a logged-out peer are dropped
      {".PASSWORD=ddhw", true},                      // another text with the same CRC-16
      {".PASSWORD=", false},
  };
  for (const Login& l : logins) {
    g_dwAuthenticatedNode = 0;
    EXPECT_EQ(go(l.form, 3), "index.htm") << l.form;
    EXPECT_EQ(g_dwAuthenticatedNode != 0, l.in) << l.form;
    if (!l.in) web::OffsetClock::jump_seconds(2);  // past the pace that the refusal set
  }
  EXPECT_EQ(stored("IF0Y"), "(absent)");
  EXPECT_EQ(stored(".FOO"), "(absent)");
  // A logged-out peer cannot clear the password either: nothing of its post is left.
  EXPECT_EQ(go("NEWPASSWORD=", 4), "/");
  EXPECT_EQ(stored("$PWVAL"), "8585");

  go(".PASSWORD=123456789", 3);
  EXPECT_EQ(go("NEWPASSWORD=&IF0Z=1", 3), "index.htm");
  EXPECT_EQ(stored("$PWVAL"), "(absent)");
  EXPECT_EQ(stored("IF0Z"), "(absent)");
  EXPECT_EQ(g_bAuthenticationOn, 0);
}

const std::string kFaultLog =
    "=== Fault Time : A\n"
    "x\n"
    "PC is at 00001234\r\n"
    "=== Fault Time : B\r\n"
    "y\r\n"
    "\r\n"
    "=== Fault Time : C\n" +
    std::string(2100, 'z') + "\n" + "end\n";

std::string stars() { return std::string(60, '*') + "<BR>"; }
const std::string kRec1 = "index(1)<BR>" + stars() + "=== Fault Time : A<BR>x<BR>PC is at 00001234<BR>";
const std::string kRec2 = "index(2)<BR>" + stars() + "=== Fault Time : B<BR>y<BR><BR>";
const std::string kRec3 = "index(3)<BR>" + stars() + "=== Fault Time : C<BR>" + std::string(2100, 'z') + "<BR>end<BR>";

TEST_F(WebPost, FaultLogPage) {
  test_write("/fault_log.txt", kFaultLog);
  const std::string tail = "</form></font></body></html>";
  struct Case {
    const char* form;
    std::string page;
  } cases[] = {
      {"LOGVIEW=1", "<p>3</p>[][][]|" + kRec1 + kRec2 + kRec3 + tail},
      {"LOGVIEW=1&LAST_OPT=1", "<p>3</p>[][checked][]|" + kRec3 + tail},
      {"LOGVIEW=1&FILEDUMP_OPT=1&STACK_OPT=1",
       "<p>3</p>[checked][][checked]|=== Fault Time : A<BR>x<BR>PC is at 00001234<BR>=== Fault Time : B<BR>y<BR><BR>"
       "=== Fault Time : C<BR>" + std::string(2100, 'z') + "<BR>end<BR>" + tail},
      {"LOGVIEW=1&LOG_CLEAR=1", "<p>0</p>[][][]|" + tail},
      {"LOGVIEW=1&FILEDUMP_OPT=1", "<p>0</p>[checked][][]|No S/W fault log<BR>" + tail},
  };
  for (const Case& c : cases) {
    const web::Reply r = web::curl("/form.htm", 2, c.form);
    EXPECT_EQ(r.body, c.page) << c.form;
    EXPECT_EQ(r.length, static_cast<long>(c.page.size())) << c.form;
  }
  // A GET shows the count alone; so does a template with other "%" signs, taken as text.
  test_write("/fault_log.txt", kFaultLog);
  EXPECT_EQ(web::curl("/log.htm").body.substr(0, 16), "<p>3</p>[][][]|<");
  test_write("/home/http/log.htm", "%n%s%d%x%s%s%s%s%%d");
  EXPECT_EQ(web::curl("/form.htm", 2, "LOGVIEW=1&LAST_OPT=1").body, "%n%s3%xchecked%s%%d" + kRec3 + tail);
  test_write("/home/http/log.htm", "no fields");
  EXPECT_EQ(web::curl("/form.htm", 2, "LOGVIEW=1").body.substr(0, 9), "no fields");
  // Without a template the browser is sent back to the page.
  test_write("/home/http/log.htm", std::string(2048, 'x'));
  EXPECT_EQ(go("LOGVIEW=1"), "log.htm");
}

// ---- names and masks -------------------------------------------------------------------------

TEST(WebNames, NameChecksAndMasks) {
  struct Case {
    int sub;  // 0: _HttpFileNameCompare(name, mask)
    const char* name;
    const char* mask;
    int ok;
  } cases[] = {
      {0, "AB96W0001.rom", "??96W????.rom", 1},
      {0, "ab96w0001.ROM", "??96W????.rom", 1},
      {0, "AB96W0001.rom.bak", "??96W????.rom", 1},  // only the mask's length counts
      {0, "AB96W001.rom", "??96W????.rom", 0},       // 12 characters never match 13
      {0, "QV55Vanything", "??55V*", 1},
      {0, "QV5", "??55V*", 0},
      {0, "x", "", 0},
      {1, "AB96W0001.rom", nullptr, 1},
      {6, "XY96W1234.rom", nullptr, 1},
      {1, "AB95H0001.rom", nullptr, 0},
      {11, "999.PPT", nullptr, 1},
      {11, "1000.wav", nullptr, 0},
      {13, "0007.ppt", nullptr, 1},
      {11, "7.mp3", nullptr, 0},
      {11, "7a.wav", nullptr, 0},
      {11, ".wav", nullptr, 0},
      {11, "0.wav", nullptr, 0},
      {31, "SGTYPE1.rom", nullptr, 1},
      {36, "sgtype6.ROM", nullptr, 1},
      {31, "SGTYPE.rom", nullptr, 0},
      {41, "1_202.wav", nullptr, 1},
      {42, "5_12.wav", nullptr, 1},
      {42, "012.SYS", nullptr, 1},
      {41, "7_1.wav", nullptr, 0},
      {41, "1_203.wav", nullptr, 0},
      {41, "203.wav", nullptr, 0},
      {41, "1_x.wav", nullptr, 0},
      {151, "CDN_all.rom", nullptr, 1},
      {151, "cdn.rom", nullptr, 0},
      {152, "UG1.ROM", nullptr, 1},
      {152, "UG1.wav", nullptr, 0},
      {99, "any thing", nullptr, 1},
  };
  for (const Case& c : cases) {
    const int got = c.sub == 0 ? _HttpFileNameCompare(c.name, c.mask) : _HttpCheckVsfFileName(c.name, c.sub);
    EXPECT_EQ(got, c.ok) << c.sub << " " << c.name;
  }
}

TEST(WebNames, MaskDeleteKeepsTheBoardsOwnFiles) {
  test_root();
  for (const char* f : {"/home/AB55V0001.rom", "/home/CD55V0002.rom", "/home/AB96W0001.rom", "/home/http/XY55V9.rom"})
    test_write(f, "image");
  ConfigSetParam("K", "v");
  ConfigCommit();
  test_write("/home/_main_app1.rom", "app");
  char found[128] = {};
  EXPECT_EQ(_HttpFileFind("/home", "??55V*", found, sizeof found), 1);
  EXPECT_EQ(std::string(found).substr(2, 3), "55V");
  EXPECT_EQ(_HttpFileFind("/home", "??77V*", found, sizeof found), 0);
  EXPECT_EQ(_HttpFileFind("/nowhere", "??55V*", found, sizeof found), 0);

  for (const char* bad : {"", "*", "??*", "co*", "?????????"}) EXPECT_EQ(_HttpMaskFileDelete(bad), 0) << bad;
  EXPECT_TRUE(exists("/home/AB55V0001.rom"));
  EXPECT_EQ(_HttpMaskFileDelete("??55V*"), 1);
  EXPECT_FALSE(exists("/home/AB55V0001.rom"));
  EXPECT_FALSE(exists("/home/CD55V0002.rom"));
  EXPECT_TRUE(exists("/home/AB96W0001.rom"));
  EXPECT_TRUE(exists("/home/http/XY55V9.rom"));  // only "/home" itself
  // Masks that match the board's own files leave them.
  EXPECT_EQ(_HttpMaskFileDelete("con*"), 1);
  EXPECT_EQ(_HttpMaskFileDelete("_ma*"), 1);
  EXPECT_TRUE(exists("/home/config1"));
  EXPECT_TRUE(exists("/home/_main_app1.rom"));

  char path[128];
  _HttpChangeFileName(path, "a.htm", sizeof path);
  EXPECT_STREQ(path, "/home/http/a.htm");
}

}  // namespace
