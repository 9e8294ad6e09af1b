// The user greeting list after a station post waits in its slot for the main control
// module's station number: one query at a time, each given up after 5 s when the module
// stays silent (as it does here: nobody answers). Such a slot is not being served, so the
// technician takes it at once, and a request that has waited a second takes it once the
// slot has been held a step; a list whose turn came behind two silent queries has been
// held more than a step when its station comes. Every list request that reaches a slot is
// answered all the same: with its list when the station comes, with the form alone (the
// answer for no station) when its slot goes first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/linkapp.h"
#include "link/ptMsgQ.h"
#include "tests/web/web_support.h"

namespace {

// The list's form, and its table empty: the answer for no station.
constexpr const char* kForm = "name=IND_UGNUM";
constexpr const char* kFormAlone = "INDUGDELLIST\" value=0><TABLE align=center></TABLE>";

class HttpStation : public web::WebServer {
 protected:
  void before_start() override {
    test_write("/home/http/index.htm", "index");
    test_write("/home/http/password.htm", "password");
    test_write("/home/http/huge.gif", std::string(8 << 20, 'h'));
    if (guarded_) web::set_password("secret");
    // The station queries go to the link's transmit queue, which nobody reads: the module is silent.
    ASSERT_EQ(ptMsgQInitialize(), 0);
    ASSERT_EQ(vexil_msgq_open(), 0);
    ASSERT_GE(ptMsgQOpen(PROT_TX, PT_MSGQ_RCV_NB, 0), 0);
  }
  // A client asking for its list (its station posted before).
  std::unique_ptr<web::Client> list(int src) {
    auto c = std::make_unique<web::Client>(kPort, src);
    c->send("GET /ug_ind_down.htm HTTP/1.0\r\n\r\n");
    return c;
  }
  static web::Reply reply(const web::Client& c) {
    bool closed = false;
    const std::string raw = c.read_all(8000, &closed);
    return web::split(raw, closed);
  }
  // The server has made two passes since now.
  static void two_passes() {
    const u64 from = g_http_passes.load();
    for (int i = 0; i < 500 && g_http_passes.load() < from + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool guarded_ = false;
};

// Without a password: three addresses' lists wait for their stations, one query after
// another, and a fourth address's request waits a second. Once the first query has been
// given up, the slots have been held a step: the request takes one. The list answered in
// that pass was closed before its first byte, and a list still waiting closed unanswered;
// each list has its answer now, and so has the request.
TEST_F(HttpStation, ListsHeldPastAStepByTheirStationWaitAreAnswered) {
  for (int src : {3, 4, 5}) ASSERT_EQ(web::target(post("UGNUM=" + std::to_string(2010 + src), src)), "ug_ind_down.htm");
  std::vector<std::unique_ptr<web::Client>> lists;
  for (int src : {3, 4, 5}) lists.push_back(list(src));
  ASSERT_TRUE(web::server_clients(3));
  two_passes();
  web::Client other(kPort, 6);
  other.send("GET /index.htm HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(web::server_connections(4));
  // Past the first query's bound: the slots have been held a step, the request has waited a second.
  web::OffsetClock::offset += (HTTP_STATION_WAIT_MS + 200) * 1000;
  EXPECT_EQ(reply(other).body.substr(0, 5), "index");
  // The queries of the lists still waiting, each given up in turn.
  for (int i = 0; i < 2; ++i) {
    two_passes();
    web::OffsetClock::offset += (HTTP_STATION_WAIT_MS + 200) * 1000;
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    const web::Reply r = reply(*lists[i]);
    EXPECT_TRUE(r.closed) << "list " << i;
    EXPECT_NE(r.body.find(kForm), std::string::npos) << "list " << i << " answered with " << r.raw.size() << " bytes: " << r.raw;
    EXPECT_EQ(r.length, static_cast<long>(r.body.size())) << "list " << i;
  }
}

class HttpStationGuarded : public HttpStation {
 protected:
  void before_start() override {
    guarded_ = true;
    HttpStation::before_start();
  }
};

// With a password: 3 posted its station while it was logged in; 4 has logged in since. 3's
// list waits for its station in the one slot that two readers of a large file leave; the
// technician's request takes that slot at once, and the list is answered with the form.
TEST_F(HttpStationGuarded, TheTechnicianTakesAWaitingListsSlotAndTheListHasTheForm) {
  ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", 3)), "index.htm");
  ASSERT_EQ(web::target(post("UGNUM=2013", 3)), "ug_ind_down.htm");
  ASSERT_EQ(web::target(post(".PASSWORD=secret&.REDIRECT=index.htm", 4)), "index.htm");
  std::vector<std::unique_ptr<web::Client>> held;
  for (int src : {5, 6}) {
    held.push_back(std::make_unique<web::Client>(kPort, src, 4096));
    held.back()->send("GET /huge.gif HTTP/1.0\r\n\r\n");
    ASSERT_FALSE(held.back()->quiet_for(3000));
  }
  auto waiting = list(3);
  ASSERT_TRUE(web::server_clients(3));
  two_passes();
  EXPECT_TRUE(waiting->quiet_for(200)) << "the station is not known yet";
  web::Client tech(kPort, 4);
  tech.send("GET /index.htm HTTP/1.0\r\n\r\n");
  const web::Reply page = reply(tech);
  EXPECT_EQ(page.body.substr(0, 5), "index");
  const web::Reply r = reply(*waiting);
  EXPECT_NE(r.body.find(kFormAlone), std::string::npos) << "answered with " << r.raw.size() << " bytes: " << r.raw;
  EXPECT_EQ(r.length, static_cast<long>(r.body.size()));
}

}  // namespace
