// Posts: urlencoded fields and where they lead, and multipart uploads handed to the upload
// callback in chunks, with the answer chosen by its result; curl and raw sockets as peers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/web/upload_recorder.h"
#include "tests/web/web_support.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// This mutex guards g_fields, which record_post refills when the server calls it and which the
// test body reads through fields(). g_posts is atomic instead, because the tests compare it
// without taking the lock.
std::mutex g_mtx;
Fields g_fields;
std::atomic<int> g_posts{0};

// Names and values are copied into strings, so nothing kept here points into the server's record
// after the return. The list is emptied first and therefore holds the last post only. A field
// named R becomes the redirect the callback asks for, cut to the size of achRedirect; if R comes
// twice, the later one stands.
int record_post(HttpSocket*, HttpPostVars* v) {
  std::lock_guard<std::mutex> lock(g_mtx);
  ++g_posts;
  g_fields.clear();
  for (int i = 0; i < v->iNumParams; ++i) {
    g_fields.emplace_back(v->axParam[i].pchParamName, v->axParam[i].pchParamValue);
    if (g_fields.back().first == "R") snprintf(v->achRedirect, sizeof v->achRedirect, "%s", v->axParam[i].pchParamValue);
  }
  return 0;
}

// Returns a copy made under the lock, so a later post can't change what a test is still comparing.
Fields fields() {
  std::lock_guard<std::mutex> lock(g_mtx);
  return g_fields;
}

std::vector<upload_recorder::Call> uploads() { return upload_recorder::calls(); }

struct File {
  std::string field, name, data;
};

// The fields come before the file, so a VSFPT_UPLOAD value is already on the wire when the file's
// data starts. With closing false the body ends after the last part's line break, and the caller
// sends the final boundary later or not at all.
std::string multipart(const std::string& b, const Fields& f, const std::optional<File>& file, bool closing = true) {
  std::string s;
  for (const auto& [n, v] : f) s += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" + v + "\r\n";
  if (file)
    s += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + file->field + "\"; filename=\"" + file->name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file->data + "\r\n";
  if (closing) s += "--" + b + "--\r\n";
  return s;
}

// The length is the caller's to give and isn't worked out from a body, so a test can announce more
// bytes than it sends and see how the server waits.
std::string mp_header(const std::string& b, size_t length) {
  return "POST /up.htm HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + b +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The letters a to w repeat every 23 bytes. As 1024 leaves 12 over, the second 1024-byte chunk
// would begin with 'm' and not with 'a' like the first. No dash or line break occurs, so the data
// can't look like a boundary.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

class HttpPost : public web::WebServer {
 protected:
  // The former callbacks are kept for TearDown. g_fields isn't emptied here, so fields() means
  // something only after a post in the same test.
  void before_start() override {
    old_ = HttpPostRegister(record_post);
    oldUpload_ = HttpFileUploadRegister(upload_recorder::callback);
    g_posts = 0;
    upload_recorder::clear();
    upload_recorder::set_result(1);
    test_write("/home/http/index.htm", "index");
  }
  void TearDown() override {
    // The base class's teardown goes first, with the recorders still registered. The
    // authentication flag is a global that one test sets, and it would carry over into the next
    // test if it weren't cleared here.
    WebServer::TearDown();
    HttpPostRegister(old_);
    HttpFileUploadRegister(oldUpload_);
    g_bAuthenticationOn = 0;
  }
  web::Reply upload(const std::string& b, const Fields& f, const File& file) {
    const std::string body = multipart(b, f, file);
    return request(mp_header(b, body.size()) + body);
  }
  HttpPostCb old_ = nullptr;
  HttpUploadCb oldUpload_ = nullptr;
};

TEST_F(HttpPost, UrlencodedFields) {
  struct Case {
    const char* body;
    Fields want;
  };
  // In the second case '+' gives a space and %41 gives 'A', so x+y%41 arrives as "x yA"; %7e
  // becomes '~', while %zz is no hex pair and stays as it is. The name b without '=' isn't
  // reported, and the escape cut short in ab%4 is dropped.
  const Case cases[] = {
      {"a=1&b", {{"a", "1"}}},
      {"x=x+y%41&z=%7e%zz", {{"x", "x yA"}, {"z", "~%zz"}}},
      {"t=ab%4", {{"t", "ab"}}},
      {"a%41=1", {{"a%41", "1"}}},  // names are not decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const web::Reply r = post(c.body);
    EXPECT_EQ(web::target(r), "/");
    EXPECT_EQ(fields(), c.want);
  }
  std::string many;
  // Fields f0 to f50 are sent, one more than the 50 a post can report; f50 is dropped and the post
  // still goes through.
  for (int i = 0; i < 51; ++i) many += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
  post(many);
  const Fields f = fields();
  ASSERT_EQ(f.size(), 50u);
  EXPECT_EQ(f.back().first, "f49");
}

TEST_F(HttpPost, RedirectsOnlyToAPlainPageName) {
  // record_post copies each value into the redirect unchecked, so the fallback to index.htm is the
  // server's doing after the callback. The last value is decoded to x"> before it is judged.
  const std::pair<const char*, const char*> cases[] = {
      {"p.htm", "p.htm"},          {"http://x", "index.htm"}, {"$$$PWVAL$$", "index.htm"},
      {"..", "index.htm"},         {"a/b.htm", "index.htm"},  {"x%22%3E", "index.htm"},
  };
  for (const auto& [to, want] : cases) {
    SCOPED_TRACE(to);
    EXPECT_EQ(web::target(post(std::string("R=") + to)), want);
  }
}

TEST_F(HttpPost, AShortBodyWaitsForItsDeadline) {
  web::Client c(kPort);
  // Ten bytes are announced and four sent, so the form is never complete and its callback must not
  // run.
  c.send("POST /f.htm HTTP/1.0\r\nContent-Length: 10\r\n\r\na=12");
  EXPECT_TRUE(c.quiet_for(400));
  EXPECT_EQ(g_posts, 0);
  // Moving the clock on by 6 seconds brings the deadline without a real wait; the connection then
  // closes with no answer.
  web::OffsetClock::jump_seconds(6);
  bool closed = false;
  EXPECT_EQ(c.read_all(3000, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(g_posts, 0);
}

TEST_F(HttpPost, CurlUploadArrivesInChunks) {
  const std::string data = pattern(5000);
  test_write("/tmp/12.wav", data);
  // The empty Expect header stops curl from asking for a 100 Continue before it sends the body,
  // and the time limit ends the test if the server hangs.
  const std::string cmd = "curl -s --max-time 20 -H 'Expect:' -F VSFPT_UPLOAD=42 -F uploadfile=@" + test_path("/tmp/12.wav") +
                          " http://" + web::loop_addr(2) + ":" + std::to_string(kPort) + "/up.htm";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("URL=upsuccess_no_reset.htm\""), std::string::npos) << out;
  const auto calls = uploads();
  ASSERT_GE(calls.size(), 3u);  // 1024-byte chunks, and a last one of what is left
  int total = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Flag 1 marks the first chunk, 2 the last and 0 those between; a file that fits in one chunk
    // carries both, 3. Here 5000 bytes are four chunks of 1024 and a last one of 904.
    EXPECT_EQ(calls[i].flags, i == 0 ? 1 : (i + 1 == calls.size() ? 2 : 0)) << i;
    if (i + 1 < calls.size()) {
      EXPECT_EQ(calls[i].length, 1024);
    }
    EXPECT_EQ(calls[i].type, 1);
    EXPECT_EQ(calls[i].subType, 42);
    EXPECT_STREQ(calls[i].name, "12.wav");
    total += calls[i].length;
  }
  EXPECT_EQ(total, 5000);
}

TEST_F(HttpPost, SmallFilesComeAsOneChunk) {
  const std::string b = "xyzBOUNDARY";
  // The part header first; the closing boundary in a later receive.
  const std::string body = multipart(b, {{"VSFPT_UPLOAD", "3"}}, File{"uploadfile", "5.wav", pattern(100)}, false);
  const std::string tail = "--" + b + "--\r\n";
  web::Client c(kPort);
  // The announced length counts the tail that is still held back, so the server has the whole file
  // but not the end of the body, and mustn't call the upload callback yet.
  c.send(mp_header(b, body.size() + tail.size()) + body);
  EXPECT_TRUE(c.quiet_for(300));
  EXPECT_EQ(uploads().size(), 0u);
  c.send(tail);
  bool closed = false;
  const web::Reply r = web::split(c.read_all(5000, &closed), closed);
  EXPECT_EQ(web::target(r), "upsuccess_no_reset.htm");
  auto calls = uploads();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].flags, 3);
  EXPECT_EQ(calls[0].length, 100);

  // Header and file in one segment, nothing after it.
  upload_recorder::clear();
  // Without a VSFPT_UPLOAD field the answer is upsuccess.htm. The name reaches the callback with
  // its backslash path intact.
  EXPECT_EQ(web::target(upload(b, {}, File{"uploadfile", "C:\\voice\\6.wav", pattern(10)})), "upsuccess.htm");
  calls = uploads();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].flags, 3);
  EXPECT_EQ(calls[0].length, 10);
  EXPECT_STREQ(calls[0].name, "C:\\voice\\6.wav");
}

TEST_F(HttpPost, MultipartFieldsAndBoundaries) {
  // A boundary of 77 characters is accepted and one of 79, below, is refused; 78 isn't tried. With
  // no file part, the fields go to the post callback just as a urlencoded form's do.
  const std::string b77(77, 'q');
  const std::string body = multipart(b77, {{"a", "1"}, {"b", "two words"}}, std::nullopt);
  web::Reply r = request(mp_header(b77, body.size()) + body);
  EXPECT_EQ(web::target(r), "/");
  EXPECT_EQ(fields(), (Fields{{"a", "1"}, {"b", "two words"}}));

  // A boundary too long for its field: refused.
  const std::string b79(79, 'q');
  const std::string body79 = multipart(b79, {{"a", "1"}}, File{"uploadfile", "1.wav", "x"});
  r = request(mp_header(b79, body79.size()) + body79);
  EXPECT_EQ(r.raw, "");
  EXPECT_EQ(uploads().size(), 0u);
}

TEST_F(HttpPost, AFormWithoutMemoryFailsAloneAndTheServerServesOn) {
  // The form's record, then its window: either missing ends only that request.
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    // The count starts here, so an allocation added on the request's path before the form's own
    // would shift which one fails. Zero switches the failure off again.
    host_calloc_fail_nth(nth);
    const web::Reply r = upload("BB", {{"a", "1"}}, File{"uploadfile", "1.wav", pattern(50)});
    host_calloc_fail_nth(0);
    EXPECT_EQ(r.raw, "");
    EXPECT_EQ(uploads().size(), 0u);
    EXPECT_EQ(g_posts, 0);
  }
  const web::Reply r = upload("BB", {{"a", "1"}}, File{"uploadfile", "1.wav", pattern(50)});
  EXPECT_EQ(web::target(r), "upsuccess.htm");
  EXPECT_EQ(uploads().size(), 1u);  // a small file comes in one call
}

TEST_F(HttpPost, AnAnswerWithoutMemoryFailsAloneAndTheServerServesOn) {
  // A redirect's page and a file's first chunk: either missing closes only that request.
  struct Case {
    const char* what;
    // The request is held as a function so that it is sent only once the failing allocation has
    // been set.
    std::function<web::Reply()> ask;
  };
  const Case cases[] = {
      {"redirect", [&] { return post("a=1&R=index.htm"); }},
      {"page", [&] { return get("/index.htm"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_calloc_fail_nth(1);
    const web::Reply r = c.ask();
    host_calloc_fail_nth(0);
    EXPECT_EQ(r.raw, "");
  }
  EXPECT_EQ(web::target(post("a=1&R=index.htm")), "index.htm");
  EXPECT_NE(get("/index.htm").body.find("index"), std::string::npos);
}

TEST_F(HttpPost, ResultsChooseTheAnswer) {
  struct Case {
    const char* sub;
    int result;
    const char* page;  // a redirect target, or a text of the failure page
  };
  // Result 1 redirects to a page chosen by the sub type; the other results give a failure page.
  // Results 2 and 3 share one text, while -1 reads differently for sub type 12, which names the
  // valid range, and for 7.
  const Case cases[] = {
      {nullptr, 1, "upsuccess.htm"},  {"3", 1, "upsuccess_no_reset.htm"}, {"151", 1, "upsuccess_cdn.htm"},
      {"152", 1, "upsuccess_ug.htm"}, {"7", 2, "Not Enough Space!!"},      {"7", 3, "Not Enough Space!!"},
      {"7", 4, "Invalid File Format!!"}, {"12", -1, "(Valid Range : 1-"},  {"7", -1, "Wrong File Name!!"},
      {"7", 0, "File Upload Fail !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sub ? c.sub : "none") + " " + std::to_string(c.result));
    upload_recorder::set_result(c.result);
    Fields f;
    if (c.sub) f.emplace_back("VSFPT_UPLOAD", c.sub);
    const web::Reply r = upload("BB", f, File{"uploadfile", "1.wav", pattern(50)});
    if (c.result == 1) {
      EXPECT_EQ(web::target(r), c.page);
    } else {
      EXPECT_NE(r.body.find(c.page), std::string::npos) << r.body;
    }
    EXPECT_EQ(static_cast<long>(r.body.size()), r.length);
  }
  // Before start-up registers the upgrade code's callback, every upload fails.
  HttpFileUploadRegister(DefaultWebFileUploadCallback);
  const web::Reply r = upload("BB", {}, File{"uploadfile", "1.wav", pattern(50)});
  EXPECT_NE(r.body.find("File Upload Fail !!"), std::string::npos) << r.body;
}

TEST_F(HttpPost, UnsafeFileNamesAndPeersNotLoggedInChangeNothing) {
  // These names are refused before the callback sees them. A backslash path is judged by its last
  // part: C:\dir\.. fails here, while C:\voice\6.wav passes in an earlier test.
  for (const char* name : {"a/b.wav", "../x.wav", "..", "C:\\dir\\.."}) {
    SCOPED_TRACE(name);
    const web::Reply r = upload("BB", {}, File{"uploadfile", name, "data"});
    EXPECT_NE(r.body.find("Wrong File Name!!"), std::string::npos);
  }
  EXPECT_EQ(uploads().size(), 0u);

  // Authentication is on and node 0 means nobody is logged in, so the upload is answered with the
  // password page and neither callback runs.
  g_bAuthenticationOn = 1;
  g_dwAuthenticatedNode = 0;
  const web::Reply r = upload("BB", {{"VSFPT_UPLOAD", "3"}}, File{"uploadfile", "1.wav", pattern(3000)});
  EXPECT_EQ(web::target(r), "password.htm");
  EXPECT_EQ(uploads().size(), 0u);
  EXPECT_EQ(g_posts, 0);
}

TEST_F(HttpPost, AClientGoneMidFileAbortsTheUpload) {
  const std::string b = "BB";
  const std::string body = multipart(b, {}, File{"uploadfile", "1.wav", pattern(3000)}, false);
  {
    web::Client c(kPort);
    // The last 500 bytes held back are 498 of the file and its line break, so 2502 file bytes go
    // out: enough for two full chunks, but not for the end of the file. The pause lets the server
    // take them in before the client goes away at the end of the block.
    c.send(mp_header(b, body.size() + 100) + body.substr(0, body.size() - 500));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::vector<upload_recorder::Call> calls;
  // Looks up to 100 times, 20 ms apart, for the abort. The check for an empty list must come
  // before back(), which needs at least one call.
  for (int i = 0; i < 100 && ((calls = uploads()).empty() || calls.back().flags != HTTP_UPLOAD_ABORT); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().flags, HTTP_UPLOAD_FIRST);
  EXPECT_EQ(calls.back().flags, HTTP_UPLOAD_ABORT);
  EXPECT_EQ(calls.back().length, 0);
}

// A client that closes its sending side once its body is out still reads the answer: a
// form's, and an upload's that took several receives.
TEST_F(HttpPost, AClientThatClosedItsSendingSideAfterItsBodyIsAnswered) {
  const std::string b = "BB";
  const std::string file = multipart(b, {{"VSFPT_UPLOAD", "3"}}, File{"uploadfile", "5.wav", pattern(5000)});
  const std::pair<std::string, std::string> cases[] = {
      {web::form_request("R=done.htm"), "done.htm"},
      {mp_header(b, file.size()) + file, "upsuccess_no_reset.htm"},
  };
  for (const auto& [req, target] : cases) {
    SCOPED_TRACE(target);
    web::Client c(kPort);
    c.send(req);
    c.shut();
    bool closed = false;
    const web::Reply r = web::split(c.read_all(5000, &closed), closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(web::target(r), target) << r.raw.substr(0, 200);
  }
  int total = 0;
  // The form case makes no upload calls, so the sum is the second case's file alone.
  for (const upload_recorder::Call& call : uploads()) total += call.length;
  EXPECT_EQ(total, 5000);
}

TEST_F(HttpPost, OnlyAFileThatTheUploadMadeIsRemoved) {
  // The recorder writes no file, so this callback makes one on the first chunk. The flag is tested
  // as a bit because a one-chunk file arrives with first and last both set.
  HttpUploadCb old = HttpFileUploadRegister([](i32, i32, char* name, u8 flags, u8*, i32) {
    if (flags & HTTP_UPLOAD_FIRST) test_write((std::string("/home/http/") + name).c_str(), "written");
    return 1;
  });
  upload("BB", {}, File{"uploadfile", "new.wav", "x"});
  upload("BB", {}, File{"uploadfile", "index.htm", "x"});
  HttpFileUploadRegister(old);
  // new.wav didn't exist before its upload and is removed afterwards. index.htm was there from
  // before_start, so it stays, with the content the upload gave it.
  EXPECT_FALSE(std::filesystem::exists(test_path("/home/http/new.wav")));
  EXPECT_EQ(test_read("/home/http/index.htm"), "written");
}

}  // namespace
