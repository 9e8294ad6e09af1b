// The pages the server builds itself and the voice files behind them: the system greeting
// list, a station's user greeting list, counts and sizes, the failure pages, the port key
// and the disk-fill functions (on a small partition of the host layer's, never the disk).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "tests/link/vexil_fixture.h"
#include "tests/platform/config_reader.h"
#include "tests/support/stored.h"
#include "tests/support/test_root.h"
#include "voicemail/vsfmem.h"
#include "web/webcb.h"

namespace {

// Overlapping matches count too, because each search resumes one character after the last hit
// rather than after its end.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string sg_page() {
  HttpPage p;
  http_page_init(&p, 20480);
  // The builder returns the page's length, and the string is cut to that length rather than at a
  // terminator. The copy is taken through p.data after the build, since the page can outgrow its
  // starting 20480 bytes, and before the free.
  const int n = make_sg_file_list("sg_ind_down.htm", &p);
  std::string out(p.data, static_cast<size_t>(n));
  http_page_free(&p);
  return out;
}

// The station's list with the main control module's answer played by a thread: physical
// number `phys`, or no answer at all (0; the page waits out its own bound).
std::string ug_page(const char* station, int phys) {
  std::atomic<bool> stop{false};
  // The answering thread has to run before the page is built, because the build blocks this thread
  // while it waits for the number.
  std::thread kebo([&] {
    while (!stop) {
      if (phys > 0 && g_bWaitforIndUg) {
        // The number is stored before the flag drops, so a page that sees the flag cleared finds
        // the number already there.
        g_iPhysicalNum = phys;
        g_bWaitforIndUg = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  HttpPage p;
  http_page_init(&p, 20480);
  const int n = make_ug_ind_file_list("ug_ind_down.htm", &p, station);
  std::string out(p.data, static_cast<size_t>(n));
  http_page_free(&p);
  // The thread holds references to stop and phys, which live in this call, so it is told to end
  // and joined before the function returns.
  stop = true;
  kebo.join();
  return out;
}

TEST(WebList, SystemGreetings) {
  test_root();
  g_oSystem = 7;
  std::string page = sg_page();
  // One notice for each of the three types this system has.
  EXPECT_EQ(count_of(page, "NO SYSTEM GREETINGS"), 3u);
  EXPECT_EQ(page.substr(page.size() - 27), "</TR></TABLE></BODY></HTML>");
  EXPECT_EQ(page.find("Delete"), page.find("DeleteSG()"));  // the script only, no button

  // The Dru system: six types, each full, listed whole.
  g_oSystem = 9;
  // 6 types of 202 greetings make 1212 empty files, enough to push the page past the size it was
  // initialised with.
  for (int t = 1; t <= 6; ++t)
    for (unsigned n = 1; n <= 202; ++n) test_write(stored::sys(t, n), "");
  page = sg_page();
  EXPECT_GT(page.size(), 20480u);
  EXPECT_EQ(count_of(page, "type=\"checkbox\""), 6u * 202u);
  EXPECT_EQ(count_of(page, "[Type #"), 6u);
  // The link carries the type prefix, 6_202.wav, while the visible label is the plain 202.wav. The
  // box's name holds the type and its value the greeting number.
  EXPECT_NE(page.find("name=SGLIST6 value=202></TD><TD width=120 align=left><A href=\"6_202.wav\">202.wav</A>"), std::string::npos);
  EXPECT_NE(page.find("onclick=\"return DeleteSG()\"></TD></TR></TABLE></TD></TR></TABLE></FORM></BODY></HTML>"), std::string::npos);
  // The files of all six types are still stored, so the fall from six headings to three comes from
  // the system number alone.
  g_oSystem = 7;
  EXPECT_EQ(count_of(sg_page(), "[Type #"), 3u);  // types 4-6 only on the Dru system
}

TEST(WebList, StationGreetings) {
  test_root();
  g_oboard_type = 1;
  nand22_exist = 1;
  // The file is stored under physical number 37, greeting 3, on partition 22. The page is asked
  // for by station number 2013, so it finds the file only through the answer from the thread.
  test_write(stored::ug(22, 37, 3), "g3");
  const std::string none = "<TR><TD width=200 align=center colspan=2>---</TD></TR>";
  const std::string row3 =
      "<TR><TD width=80 align=right><input type=\"checkbox\" name=INDUG_LIST3 value=37></TD><TD width=120 "
      "align=left><A href=\"2013_3_ug.wav\">2013_3.wav</A></TD></TR>";
  std::string page = ug_page("2013", 37);
  // Four rows stand for greetings 1 to 4 in order, with dashes for the missing ones. The box's
  // value is the physical number 37, while the link and the hidden field use station 2013.
  EXPECT_NE(page.find("name=\"INDUGDELLIST\" value=2013><TABLE align=center>" + none + none + row3 + none +
                      "<TR><TD  height=100 width=200 align=center colspan=2><INPUT type=\"button\" value=\" Delete \""),
            std::string::npos)
      << page;

  // Physical number 38 has no file, so a single notice replaces the four dashed rows.
  page = ug_page("2013", 38);  // a station without greetings
  EXPECT_NE(page.find("NO USER GEETINGS</TD></TR></TABLE></FORM></BODY></HTML>"), std::string::npos);
  EXPECT_EQ(page.find("---"), std::string::npos);

  // The answer 37 is on offer here too, so the refusal comes from the station text. One trailing
  // letter, as in 12a, spoils the whole number.
  for (const char* bad : {"0", "abc", "12a"}) {
    page = ug_page(bad, 37);
    EXPECT_NE(page.find("value=0><TABLE align=center><TR><TD width=200 align=center>INVALID NUMBER</TD></TR></TABLE></FORM>"),
              std::string::npos)
        << bad;
  }
  // An empty station is not treated as an invalid number: the table is left empty, with no
  // message.
  page = ug_page("", 37);
  EXPECT_NE(page.find("value=0><TABLE align=center></TABLE></FORM></BODY></HTML>"), std::string::npos);
}

TEST(WebList, CountsSizesAndTheAttendantBoard) {
  test_root();
  g_oboard_type = 1;
  nand22_exist = 1;
  nand31_exist = 1;
  test_write(stored::cdn(21, 5), "12345");
  test_write(stored::cdn(22, 5), "123");  // the same name again: counted once, on nand21
  // 2400 is the highest station still counted.
  test_write(stored::cdn(32, 2400), "1234567");
  test_write(stored::cdn(21, 2401), "x");  // past the last station
  test_write(stored::ug(21, 7), "12");
  test_write(stored::ug(31, 7, 4), "1234");
  test_write(stored::sys(2, 1), "abc");
  test_write(stored::sys(2, 202), "abcd");
  test_write(stored::sys(2, 203), "abcde");
  EXPECT_EQ(sorn_count_cdn_msgs(), 2);
  // 5 + 7 bytes: station 5 counts with its nand21 copy of 5 bytes, not the 3 bytes on nand22.
  EXPECT_EQ(sorn_calculate_cdn_total_filesize(), 12);
  // Two greetings of the same number 7 on different partitions count separately, and their sizes
  // add up to 2 + 4.
  EXPECT_EQ(sorn_count_ug_msgs(), 2);
  EXPECT_EQ(sorn_calculate_ug_total_filesize(), 6);
  EXPECT_EQ(sorn_count_sg_msgs(2), 2);
  // 3 + 4 bytes: greeting 203 lies beyond the last number, 202, and adds neither to the count nor
  // to the size.
  EXPECT_EQ(sorn_calculate_sg_total_filesize(2), 7);
  EXPECT_EQ(sorn_count_sg_msgs(1), 0);

  // Both copies of station 5 go, so the result is 2 although the count had taken them as one. A
  // name with a path in it removes nothing.
  EXPECT_EQ(remove_cdn_greeting("5.cdn"), 2);
  EXPECT_EQ(remove_cdn_greeting("../5.cdn"), 0);
  EXPECT_EQ(sorn_count_cdn_msgs(), 1);
  // The type comes from the argument: the name says 1, yet greeting 202 of type 2 is removed. The
  // next call must leave greeting 1 in place, hence the count of 1 below.
  sorn_rm_ind_sg_msg(2, "1_202.wav");  // the type prefix of an upload name is dropped
  sorn_rm_ind_sg_msg(2, "../1.wav");
  EXPECT_EQ(sorn_count_sg_msgs(2), 1);

  // Files of both kinds are still stored, so the zeros come from the board type alone.
  g_oboard_type = 0;
  EXPECT_EQ(sorn_count_cdn_msgs(), 0);
  EXPECT_EQ(sorn_count_ug_msgs(), 0);
  EXPECT_EQ(sorn_calculate_ug_total_filesize(), 0);
}

TEST(WebList, FailurePages) {
  test_root();
  const std::string h = "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE></TITLE></HEAD><BODY>";
  const std::string t = "</TR></TD></TABLE></BODY></HTML>";
  auto m = [](const std::string& text) {
    return "<TABLE align=center><TR><TD align=middle valign=center><P><FONT color=red size=2><BR><BR><strong>" + text +
           "</strong></FONT></P>";
  };
  const std::string range = "<P><FONT color=blue size=2><strong> (Valid Range : ";
  g_oSystem = 7;
  struct Case {
    int (*make)(HttpSocket*);
    std::string page;
  } cases[] = {
      {make_upload_fail_msg,
       "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE>Upload Fail</TITLE></HEAD><BODY><TABLE "
       "align=center><TR><TD align=middle valign=center><FONT color=red size=4><BR><BR><strong>File Upload Fail "
       "!!</strong></FONT></TD></TR></TABLE></BODY></HTML>"},
      {make_pt_sg_up_filename_fail, h + m("Wrong File Name!!") + t},
      {make_ind_pt_up_filename_fail, h + m("Wrong File Name!!") + range + "1-499) </P><BR>" + t},
      {make_ind_sg_up_filename_fail, h + m("Wrong File Name!!") + range + "1-72) </P><BR>" + t},
      {make_mem_fail_msg, h + m("Not Enough Space!!") + t},
      {make_wrong_filfmt_msg,
       h + m("Invalid File Format!!") +
           "<P><FONT color=red size=2><strong> (Valid File Format : G.711 A/u-law wave file) </P><BR>" + t},
  };
  // Each builder allocates the page, stores its length in the socket and returns the same length.
  // The caller owns pucData and frees it.
  for (const Case& c : cases) {
    HttpSocket s{};
    const int n = c.make(&s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.pucData), static_cast<size_t>(n)), c.page);
    EXPECT_EQ(s.iDataLength, n);
    free(s.pucData);
  }
  // The upper limit of the port greeting range follows the system number: 499 on system 7, 999 on
  // system 9.
  g_oSystem = 9;
  HttpSocket s{};
  make_ind_pt_up_filename_fail(&s);
  EXPECT_NE(std::string(reinterpret_cast<char*>(s.pucData)).find("1-999"), std::string::npos);
  free(s.pucData);

  char buf[1024];
  // Result 2 means nothing to merge and 3 means no room; the other values tried, 0 and 7, give the
  // general download failure. For result 2 the file name picks the wording, and type 5 is reported
  // as TYPE 0 even with the system number at 9.
  struct Err {
    int (*make)(const char*, char*, int);
    const char* name;
    int result;
    const char* text;
  } errs[] = {
      {make_sg_merge_err, "SGTYPE2.rom", 2, "TYPE 2] No System Greetings!! "},
      {make_sg_merge_err, "SGTYPE5.rom", 2, "TYPE 0] No System Greetings!! "},
      {make_sg_merge_err, "SGTYPE1.rom", 3, "Not Enough Space!! "},
      {make_sg_merge_err, "SGTYPE1.rom", 0, "File Download Fail!! "},
      {make_cdn_ug_merge_err, "CDN.rom", 2, "No Company Directory File !! "},
      {make_cdn_ug_merge_err, "UG.rom", 2, "No User Greeting File !! "},
      {make_cdn_ug_merge_err, "UG.rom", 7, "File Download Fail!! "},
  };
  for (const Err& e : errs) {
    const int n = e.make(e.name, buf, e.result);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), h + m(e.text) + t) << e.name << " " << e.result;
  }
}

TEST(WebList, PortKey) {
  test_root();
  // The key is hexadecimal text in either case: 1F90 is 8080 and 50 is 80. Text that is not a
  // number, or an empty value, gives 80. 11F90 is 73616, of which the low 16 bits remain, 8080.
  struct Case {
    const char* stored;
    u16 port;
  } cases[] = {{"1F90", 8080}, {"1f90", 8080}, {"50", 80}, {"zz", 80}, {"11F90", 8080}, {nullptr, 80}};
  for (const Case& c : cases) {
    ConfigSetParam("WEBSERVERPORT", c.stored ? c.stored : "");
    EXPECT_EQ(ReadWebServerPortNo(), c.port) << (c.stored ? c.stored : "absent");
  }
  // The port is written as four lower-case digits padded with zeros, so 80 is stored as 0050 and
  // reads back as 80.
  WriteWebServerPortNo(0x1F90);
  EXPECT_EQ(stored_config_value(test_root(), "WEBSERVERPORT"), "1f90");
  WriteWebServerPortNo(80);
  EXPECT_EQ(stored_config_value(test_root(), "WEBSERVERPORT"), "0050");
  EXPECT_EQ(ReadWebServerPortNo(), 80);
}

TEST(WebList, DiskFillOnASmallPartition) {
  test_root();
  g_oboard_type = 1;
  // The host layer reports 600 KB free on "/home/http" whatever is written: the fill
  // stops at the room it measured.
  test_write("/host/diskfree", "/home/http 600 1000\n");
  // Of the 600 KB reported free, 512 KB stay unfilled, which leaves 88 KB for the file. It may run
  // over by less than 1600 bytes.
  make_http_virtual_file();
  const size_t size = test_read("/home/http/full.tmp").size();
  EXPECT_GE(size, 88u * 1024u);
  EXPECT_LT(size, 88u * 1024u + 1600u);
  remove_http_virtual_file();
  EXPECT_EQ(host_access("/home/http/full.tmp", F_OK), -1);

  // 400 KB is already below the 512 KB kept free, so no file is made at all.
  test_write("/host/diskfree", "/home/http 400 1000\n");
  make_http_virtual_file();
  EXPECT_EQ(host_access("/home/http/full.tmp", F_OK), -1);

  test_write(stored::file(22, "full.usr"), "x");
  test_write(stored::file(1, "full.usr"), "x");
  remove_virtual_file(22);
  remove_virtual_file(1);  // the system partition's only on the attendant board
  EXPECT_EQ(host_access(stored::file(22, "full.usr"), F_OK), -1);
  EXPECT_EQ(host_access(stored::file(1, "full.usr"), F_OK), 0);
  g_oboard_type = 0;
  remove_virtual_file(1);
  EXPECT_EQ(host_access(stored::file(1, "full.usr"), F_OK), -1);
}

}  // namespace

// The greeting state of one type as the main control module reads it: a bit per greeting
// that opens, 16 to a big-endian word, greeting n at word n / 16, bit n % 16.
class WebListEvent : public vexil::Vexil {};

TEST_F(WebListEvent, GreetingStateOfAType) {
  test_root();
  // Two of these must leave no trace: greeting 5 belongs to type 3 and would set 0x20 in byte 2,
  // and 203 is out of range and would turn byte 25 into 0x0C.
  for (const char* f : {stored::sys(2, 1), stored::sys(2, 17), stored::sys(2, 202),
                        stored::sys(3, 5), stored::sys(2, 203)})
    test_write(f, "g");
  sent();
  check_sg_lang_type(2);
  const std::vector<vexil::Sent> events = sent(0x21);
  ASSERT_EQ(events.size(), 1u);
  vexil::Bytes body = events[0].body();
  // A four-byte header is dropped if present. A body without one starts with the type, 2, so it
  // cannot be mistaken for a header.
  if (body.size() >= 4 && body[0] == 0x48 && body[1] == 2) body.erase(body.begin(), body.begin() + 4);
  // One type byte and 16 words of two bytes. Word w has its high byte at 1 + 2w and its low byte
  // at 2 + 2w, so bit 10 of word 12 falls in byte 25 as 0x04.
  vexil::Bytes want(33, 0);
  want[0] = 2;
  want[2] = 0x02;   // 1: word 0, bit 1
  want[4] = 0x02;   // 17: word 1, bit 1
  want[25] = 0x04;  // 202: word 12, bit 10
  EXPECT_EQ(body, want);
}
