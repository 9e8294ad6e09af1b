// The web server thread: slots, GET answers, page variables, redirects and the password.
// The post readers are in httppost.cpp, the application side in webcb.h; who takes a slot
// and the login pace are the door's rule (platform/webdoor.h). See http.h.
//
// Design: one thread, non-blocking sockets and one poll per pass; each pass moves at most
// one receive or one send chunk per slot and then pauses 20 ms, so a slow client never
// holds the others and the server's cost stays a few system calls per pass. Deadlines and
// the login's expiry are checked on every pass, whether or not a socket was ready, on the
// steady clock. An answer that is complete leaves its slot draining when the client still
// has a body to send (http.h), so that it reads its answer rather than a reset. An answer
// that needs a station number waits for it in its slot (HTTPSOCKETSTATE_STATION), never in
// a sleep of the thread. Connections that have no slot wait accepted, their bytes looked
// at where the kernel holds them (a peek when more have come), and the door gives the
// slots: this file reads the slots and the waiting table for it and acts on its word in
// the same pass.
//
// Bounds (see http.h for each): a request within a step of its slot's opening; a body and
// an answer each at a least pace over their whole life (1 KB/s and 4 KB/s after a first
// step); a drain of 64 KB and 5 s; two of the three slots per address; 64 waiting
// connections, 30 s each (a whole request 3 minutes); a slot given to the technician, to a
// login step or to a request that has waited a second after a step at most; refused logins
// one a second in all after a burst of two, the last logged-in address apart, and per
// address from 1 s doubled to a minute; station queries one at a time, the technician's
// first.
#include "web/http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "delivery/wavhdr.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/faultlog.h"
#include "platform/threadname.h"
#include "voicemail/vsf.h"
#include "web/mergefile.h"
#include "web/web.h"
#include "web/webcb.h"

#define HTTP_TRACE(...)                  \
  do {                                   \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

std::atomic<u16> g_usWebServerPortNo{80};
std::atomic<u8> g_bAuthenticationOn{0};
std::atomic<u32> g_bWebserverRunning{0};
std::atomic<u32> g_bKillWebserver{0};
std::atomic<i32> g_nSocketRcvBuf{0};
std::atomic<u32> g_dwAuthenticatedNode{0};
std::atomic<u32> g_dwAuthenticationExpirationTime{0};
std::atomic<i32> g_iContentLength{0};
char g_chDefaultPage[10] = "index.htm";
char g_chPasswordPage[13] = "password.htm";
char HttpTempFileBuf[2048];
HttpUgStation g_astUgLogNum[HTTP_UG_STATIONS];
std::atomic<u64> g_http_passes{0};
std::atomic<int> g_http_clients{0};
std::atomic<int> g_http_waiting{0};
std::atomic<HttpSubstCb> g_pfnSubst{DefaultWebSubstCallback};
std::atomic<HttpPostCb> g_pfnPost{DefaultWebPostCallback};
std::atomic<HttpUploadCb> g_pfnFileUpload{DefaultWebFileUploadCallback};

namespace {

constexpr int kSlots = 4;
constexpr int kRecvStep = 200;     // one receive of a request
constexpr int kRequestMax = 2000;  // request buffer
constexpr int kChunk = 2048;       // send chunk
constexpr int kExpansion = 512;    // substitution room per page
constexpr u32 kStepSecs = 5;
constexpr int kHeaderMax = 512;
constexpr int kNameMax = 127;      // requested names
constexpr int kListPage = 20480;
constexpr int kErrPage = 1024;
constexpr int kPollShortMs = 20;    // poll time-out while a slot waits for a station number, or connections for a slot

pthread_t g_tidHttpThread;
bool g_threadStarted = false;
thread_local HttpSocket* t_substSlot = nullptr;  // the slot whose page variables are being filled
struct timeval g_tvStarted;

struct TypeRow {
  const char* ext;
  int cmp;  // characters compared
  const char* content;
};
constexpr TypeRow kTypes[] = {
    {"HTM", 3, "text/html"},  {"GIF", 3, "image/gif"},   {"JPG", 3, "image/jpeg"},
    {"PNG", 3, "image/png"},  {"JS", 2, "application/x-javascript"},
    {"CSS", 3, "text/css"},   {"WAV", 3, "audio/wave"},   {"ROM", 3, "xxx"},
};
static_assert(sizeof kTypes / sizeof kTypes[0] == HTTPFILETYPE_ROM + 1);

#define HTTP_ASSERT(cond) \
  do {                    \
    if (!(cond)) http_assert_fail(#cond); \
  } while (0)

int file_type(const char* name) {
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return -1;
  for (int t = 0; t <= HTTPFILETYPE_ROM; ++t)
    if (strncasecmp(dot + 1, kTypes[t].ext, static_cast<size_t>(kTypes[t].cmp)) == 0) return t;
  return -1;
}

bool is_sep(char c) { return c == ' ' || c == '?'; }

// The n-th token (from 1) of text[0..len): runs ended by a blank or "?". Its length and
// start, or -1 when it has not been ended yet.
int get_token(const char* text, int len, int n, int* start) {
  int i = 0;
  for (int count = 0;;) {
    while (i < len && is_sep(text[i])) ++i;
    if (i >= len) return -1;
    const int s = i;
    while (i < len && !is_sep(text[i])) ++i;
    if (i >= len) return -1;
    if (++count == n) {
      *start = s;
      return i - s;
    }
  }
}

void set_nonblocking(int fd, bool on) {
  const int fl = host_fcntl(fd, F_GETFL);
  if (fl >= 0) host_fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

u32 peer_addr(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (host_getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return ntohl(a.sin_addr.s_addr);
}

// A send of the pass. The pass's poll already tells whether the peer is there: without a
// hang-up or an error on the socket, the connection test would find it connected, so the
// send's own result is the only check that is needed (three system calls less per send);
// otherwise the full test decides, as for any other caller.
int pass_send(int fd, const void* data, int len, int flags, bool peer_seen) {
  if (!peer_seen) return _HttpSafeSend(fd, data, len, flags);
  return static_cast<int>(host_send(fd, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL));
}

// Sends what the socket takes now: the count (0 when it would block), or -1 when the
// peer is gone or the send failed.
int send_some(int fd, const void* data, int len, int flags, bool peer_seen) {
  const int n = pass_send(fd, data, len, flags, peer_seen);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return n;
}

int format_header(const HttpSocket* s, long length, char* h);

// When the answer's next piece must have gone: a step from now, and no later than its
// least pace over the whole answer allows (http.h).
u32 answer_deadline(const HttpSocket* s) {
  const u32 step = http_now() + kStepSecs;
  const long long paced = static_cast<long long>(s->dwAnswerStart) + kStepSecs + s->llAnswerSent / HTTP_ANSWER_FLOOR_RATE;
  return paced < step ? static_cast<u32>(paced) : step;
}

void answer_sent(HttpSocket* s, int n) {
  if (n > 0) s->llAnswerSent += n;
}

// Sends a formatted header alone, whole or not at all.
bool send_header(HttpSocket* s, const char* h, int n, bool peer_seen) {
  // A file answer follows in later passes: the header waits for it (see below).
  const int sent = pass_send(s->iSocket, h, n, s->bRawDataSend ? 0 : MSG_MORE, peer_seen);
  answer_sent(s, sent);
  if (sent != n) {
    HTTP_TRACE("Http failed to send header on %d, %d of %d sent (errno %d)\r\n", s->iSocket, sent, n, errno);
    return false;
  }
  s->bHeaderSent = 1;
  HTTP_TRACE("Http header sent on socket %d\r\n", s->iSocket);
  return true;
}

// A page of the server's own, sent as raw HTML from buf (which the slot takes over).
void send_raw_page(HttpSocket* s, char* buf, int len, int size) {
  free(s->pucData);
  s->pucData = reinterpret_cast<u8*>(buf);
  s->iDataLength = len;
  s->iBufferSize = size;
  http_send_raw(s);
}

// Decimal digits at p; the value, or -1 for none or one past limit.
long parse_dec(const char* p, const char** end, long limit) {
  long v = 0;
  const char* q = p;
  while (*q >= '0' && *q <= '9') {
    v = v * 10 + (*q - '0');
    if (v > limit) return -1;
    ++q;
  }
  if (q == p) return -1;
  if (end) *end = q;
  return v;
}

// An individual user greeting's name ("<logical>_<n>_ug.wav"): the station text and the
// greeting number into the slot; false when either is invalid.
bool parse_user_greeting(HttpSocket* s, const char* name) {
  const char* p = name;
  const long logical = parse_dec(p, &p, 99999999);
  long n = -1;
  if (logical >= 0 && *p == '_') n = parse_dec(p + 1, nullptr, 99);
  HTTP_TRACE("IND_UG.wav : LogicalNum = %ld, GreetingNum = %ld \r\n", logical, n);
  if (logical < 1 || n < 1 || n > 4) {
    HTTP_TRACE("IND_UG.wav : Invalid LogicalNum or GreetingNum \r\n");
    return false;
  }
  // At most 8 digits (parse_dec's limit): an int's text always fits.
  snprintf(s->achStation, sizeof s->achStation, "%d", static_cast<int>(logical));
  s->iStationGreeting = static_cast<i32>(n);
  return true;
}

// Opens greeting n of the station whose physical number the main control module gave,
// from the user partitions.
int open_user_greeting(int phys, int n) {
  HTTP_TRACE("IND_UG.wav : PhysicalNum = %d \r\n", phys);
  if (phys < 1) {
    HTTP_TRACE("IND_UG.wav : Invalid PhysicalNum \r\n");
    return -1;
  }
  char file[24], path[64];
  vsf_base_name(file, sizeof file, VSF_UG, static_cast<u32>(phys), static_cast<u8>(n));
  // 21, then 22 when present, then 31 and 32 when they and 22 are present.
  const int fd = vsf_open_name(VSF_SCAN_WEB, file, O_RDONLY, path, sizeof path);
  if (fd >= 0) {
    HTTP_TRACE("IND_UG.wav : File Open [%s]\r\n", path);
    return fd;
  }
  HTTP_TRACE("IND_UG.wav : %s not found\r\n", file);
  return -1;
}

// ---- the wait for a station number ----------------------------------------------------
//
// The link keeps one station query at a time, so the server asks for one slot at a time:
// the slot whose turn came first. The query stays out after its slot has closed, until its
// answer or the server's bound, so that its answer is not taken for the next query's.

struct StationQuery {
  bool out;             // a query is out
  HttpSocket* slot;     // the slot it answers; null once that slot has closed
  u64 end_us;           // host_steady_usec after which it is given up
};
StationQuery g_station;
u32 g_stationTurns;    // turns handed out to waiting slots

void http_start_answer(HttpSocket* s);
void _HttpSendRawDataChunk(HttpSocket* s, bool peer_seen);

// The slot waits for the station number in s->achStation; what then is s->iStationWait.
void station_wait(HttpSocket* s, i32 what) {
  free(s->pucData);
  s->pucData = nullptr;
  s->iDataLength = 0;
  s->iBufferSize = 0;
  s->iStationWait = what;
  if (++g_stationTurns == 0) ++g_stationTurns;  // 0 marks a slot whose query is out
  s->dwStationTurn = g_stationTurns;
  s->hssState = HTTPSOCKETSTATE_STATION;
  // Room for the queries of the two other slots before its own, and its own.
  s->dwDeadline = http_now() + (kSlots - 1) * (HTTP_STATION_WAIT_MS / 1000 + 1);
}

// The station number has come (phys below 1: none): the slot answers.
void station_answered(HttpSocket* s, int phys) {
  const i32 what = s->iStationWait;
  s->iStationWait = HTTP_STATION_NONE;
  if (what == HTTP_STATION_UG_WAV) {
    s->iFile = open_user_greeting(phys, s->iStationGreeting);
    s->iFileType = HTTPFILETYPE_WAV;
    s->bSubst = 0;
    http_start_answer(s);
    return;
  }
  HttpPage page;
  http_page_init(&page, kListPage);
  const int len = make_ug_ind_file_list_for("ug_ind_down.htm", &page, s->achStation, phys);
  if (len <= 0) {
    http_page_free(&page);
    _HttpCloseSocket(s);
    return;
  }
  send_raw_page(s, page.data, len, page.size);
  // The list goes out now, not from the next pass: a slot whose turn came behind other
  // queries has been held past a step, and a request that waits may take it over at the
  // end of this pass. Nothing has been sent on the socket yet, so its buffer takes a list
  // (a few KB) whole; what it does not take follows as any answer.
  _HttpSendRawDataChunk(s, false);
  if (s->hssState == HTTPSOCKETSTATE_SENDING) _HttpSendRawDataChunk(s, false);
}

// A list that waits for its station and loses its slot before the station comes (the
// technician's connection takes it at once, a waiting request after a step; its time is
// up; the server stops) is answered first with the form alone, its answer for no
// station: its header and page in one send that never waits, since nothing has been sent
// on the socket and its buffer takes them whole (under 1 KB).
void answer_form_alone(HttpSocket* s) {
  HttpPage page;
  http_page_init(&page, kChunk);
  const int len = make_ug_ind_file_list_for("ug_ind_down.htm", &page, "", 0);
  char head[kHeaderMax];
  s->iFileType = HTTPFILETYPE_HTML;
  const int n = len > 0 ? format_header(s, len, head) : 0;
  if (len > 0 && n + len <= kChunk) {
    u8 piece[kChunk];
    memcpy(piece, head, static_cast<size_t>(n));
    memcpy(piece + n, page.data, static_cast<size_t>(len));
    const int sent = _HttpSafeSend(s->iSocket, piece, n + len, MSG_DONTWAIT);
    if (sent != n + len) HTTP_TRACE("Http list of socket %d: %d of %d bytes of the form sent\r\n", s->iSocket, sent, n + len);
  }
  http_page_free(&page);
}

// Each pass: ends the query that is out when its answer has come or its time is up, and
// sends the next one for the slot whose turn is first.
void station_pass(HttpSocket* slots, int count) {
  if (g_station.out) {
    const bool answered = !vm_GetStatusIndUg();
    if (!answered && host_steady_usec() < g_station.end_us) return;
    const int phys = answered ? vm_GetPhysicalNumber() : 0;
    HttpSocket* s = g_station.slot;
    g_station = StationQuery{};
    if (s != nullptr) station_answered(s, phys);
  }
  // The technician's first, then in the order they asked: an anonymous query never holds
  // the technician's behind it for more than the one that is out.
  HttpSocket* next = nullptr;
  bool next_known = false;
  for (int i = 0; i < count; ++i) {
    HttpSocket& s = slots[i];
    if (s.hssState != HTTPSOCKETSTATE_STATION || s.dwStationTurn == 0) continue;
    const bool known = http_door_known(s.dwPeer);
    if (next == nullptr || (known && !next_known) ||
        (known == next_known && s.dwStationTurn - next->dwStationTurn > 0x80000000u)) {
      next = &s;
      next_known = known;
    }
  }
  if (next == nullptr) return;
  // Armed before the query goes out: an answer that comes at once is kept.
  vm_SetCountIndUG();
  if (vm_SendLogicalNumber(next->achStation) < 0) {
    station_answered(next, 0);
    return;
  }
  next->dwStationTurn = 0;
  next->dwDeadline = http_now() + HTTP_STATION_WAIT_MS / 1000 + 1;
  g_station = StationQuery{true, next, host_steady_usec() + static_cast<u64>(HTTP_STATION_WAIT_MS) * 1000u};
}

bool station_waiting(const HttpSocket* slots, int count) {
  for (int i = 0; i < count; ++i)
    if (slots[i].hssState == HTTPSOCKETSTATE_STATION) return true;
  return false;
}

// A greeting set built on request; the error page as the answer when it cannot be had.
// True when the slot has its answer (page or file).
int open_greeting_set(HttpSocket* s, const char* name) {
  char path[160];
  snprintf(path, sizeof path, "/home/http/%s", name);
  // Only a file that this request makes is removed at the end: an image or a set that
  // was there before stays.
  const bool existed = host_access(path, F_OK) == 0;
  int result;
  bool none = false;
  if (strcmp(name, "CDN.rom") == 0) {
    none = sorn_count_cdn_msgs() == 0;
    result = none ? 2 : VSF_CDN_DlProcess(name);
  } else if (strcmp(name, "UG.rom") == 0) {
    none = sorn_count_ug_msgs() == 0;
    result = none ? 2 : VSF_UserGreetingDlProcess(name);
  } else {
    result = VSF_SystemGreetingDlProcess(name);
  }
  if (!existed && host_access(path, F_OK) == 0) http_set_temp_file(s, path);
  if (result != 1) {
    char* buf = static_cast<char*>(host_calloc(1, kErrPage));
    if (buf == nullptr) {
      _HttpCloseSocket(s);  // without memory only this request fails
      return -2;
    }
    const int len = none ? make_cdn_ug_merge_err(name, buf, 2) : make_sg_merge_err(name, buf, result);
    send_raw_page(s, buf, len, kErrPage);
    return -2;
  }
  return host_open(path, O_RDONLY);
}

// "log.htm": the template filled with the fault-log count, written to "logview.tmp".
void start_log_page(HttpSocket* s) {
  if (!_HttpLoadFile("log.htm")) {
    HTTP_TRACE("_HttpStartSendFile : log html file Read fail \r\n");
    return;
  }
  int count = getfaultlog(-1, 0, nullptr, 0, 0);
  if (count < 1) count = 0;
  const char* tmp = "/home/http/logview.tmp";
  // The page's own copy for this request, made anew for the next: nothing reads it back.
  host_safe_writer view("the fault-log page's view");
  if (host_access(tmp, F_OK) == 0) MergeFileRemove(tmp);
  s->iFile = MergeFileOpen(tmp, MERGE_OPEN_CREATE);
  if (s->iFile < 0) return;
  // The template is never a format: only the count and three empty marks are filled.
  static constexpr const char* kNoMarks[3] = {"", "", ""};
  http_fill_log_template(HttpTempFileBuf, count, kNoMarks, s->iFile);
  const char* tail = "</form></font></body></html>";
  MergeFileWrite(s->iFile, static_cast<int>(strlen(tail)), tail);
  s->bRawDataSend = 0;
  s->bHeaderSent = 0;
}

void _HttpStartSendFile(HttpSocket* s, const char* requested) {
  char name[kNameMax + 1];
  snprintf(name, sizeof name, "%s", requested);
  HTTP_TRACE("\r\n[%s] pchFilename=[%s]  \r\n\r\n", __func__, name);
  const int type = file_type(name);
  if (type < 0) {
    HTTP_TRACE("Unknown file type :%s\r\n", name);
    _HttpCloseSocket(s);
    return;
  }
  s->iFileType = type;
  HTTP_TRACE("%s file type :%d\r\n", name, type);

  bool log = false;
  if (strcmp(name, "logout.htm") == 0) {
    // Only the logged-in peer ends its own login: another address cannot log it out.
    const u32 peer = peer_addr(s->iSocket);
    if (peer != 0 && peer == g_dwAuthenticatedNode) g_dwAuthenticatedNode = 0;
    snprintf(name, sizeof name, "%s", g_chDefaultPage);
  } else if (g_oboard_type == 0 && (strcmp(name, "cdn_down.htm") == 0 || strcmp(name, "cdn_up.htm") == 0)) {
    snprintf(name, sizeof name, "cdn_nosupport.htm");
  } else if (g_oboard_type == 0 && (strcmp(name, "ug_down.htm") == 0 || strcmp(name, "ug_up.htm") == 0)) {
    snprintf(name, sizeof name, "ug_nosupport.htm");
  } else if (strcmp(name, "sg_ind_down.htm") == 0 || strcmp(name, "ug_ind_down.htm") == 0) {
    // Built whole in a page that grows: a long list is never cut.
    HttpPage page;
    http_page_init(&page, kListPage);
    int len;
    if (name[0] == 's') {
      len = make_sg_file_list(name, &page);
    } else {
      // The station this address asked for, for this request: its next post may change it.
      http_ug_station_take(s->dwPeer, s->achStation, sizeof s->achStation);
      HTTP_TRACE("station :%s \r\n", s->achStation);
      if (ug_ind_list_asks(s->achStation)) {
        http_page_free(&page);
        station_wait(s, HTTP_STATION_UG_LIST);
        return;
      }
      len = make_ug_ind_file_list_for(name, &page, s->achStation, 0);
    }
    if (len <= 0) {
      http_page_free(&page);
      _HttpCloseSocket(s);
      return;
    }
    send_raw_page(s, page.data, len, page.size);
    return;
  } else if (strcmp(name, "log.htm") == 0) {
    log = true;
    start_log_page(s);
  }

  if (!log && !_HttpCheckAuthentication(s) && type == HTTPFILETYPE_HTML)
    snprintf(name, sizeof name, "%s", g_chPasswordPage);

  if (!log) {
    const size_t len = strlen(name);
    if (type == HTTPFILETYPE_WAV && len >= 6 && strncasecmp(name + len - 6, "ug.wav", 6) == 0) {
      if (parse_user_greeting(s, name)) {
        station_wait(s, HTTP_STATION_UG_WAV);
        return;
      }
      s->iFile = -1;
    } else if (type == HTTPFILETYPE_WAV) {
      // "<type>_<number>.wav" is the system greeting of that name.
      char path[kNameMax + 32];
      s->iFile = vsf_sg_stem_path(path, sizeof path, name, strcspn(name, ".")) == 0 ? host_open(path, O_RDONLY) : -1;
    } else if (type == HTTPFILETYPE_ROM) {
      const int fd = open_greeting_set(s, name);
      if (fd == -2) return;  // the error page is the answer
      s->iFile = fd;
    } else {
      char path[kNameMax + 16];
      snprintf(path, sizeof path, "/home/http/%s", name);
      HTTP_TRACE("file name[%s] \r\n", path);
      s->iFile = host_open(path, O_RDONLY);
    }
  }
  s->bSubst = type == HTTPFILETYPE_HTML || type == HTTPFILETYPE_JS;
  http_start_answer(s);
}

// The slot sends its file (iFile, iFileType and bSubst set) from the next pass.
void http_start_answer(HttpSocket* s) {
  free(s->pucData);
  s->pucData = nullptr;
  s->iDataLength = 0;
  s->iBufferSize = 0;
  http_answer_begin(s);
}

// The next piece of the file into pucData: the bytes to send, 0 at the end. *at_end: the
// file has been read to its end with this piece (a read short of what was asked, or one
// that reached whole, the file's size when it is read from its start).
int _HttpLoadFileChunk(HttpSocket* s, int size, bool* at_end = nullptr, long whole = -1) {
  bool end = false;
  int out = 0;
  const int want = s->bSubst ? size - kExpansion : size;
  const int n = want > 0 ? MergeFileRead(s->iFile, want, s->pucData) : 0;
  if (n <= 0) {
    end = want > 0;
  } else if (!s->bSubst) {
    end = n < want || n == whole;
    out = n;
  } else {
    // Held back text makes a read short of the page's end: only a whole read counts.
    end = n < want || n == whole;
    int consumed = 0;
    t_substSlot = s;
    out = _HttpSubstVariables(reinterpret_cast<char*>(s->pucData), n, size, s->iExpansionLeft, !end, &consumed);
    t_substSlot = nullptr;
    s->iExpansionLeft -= out - consumed;
    if (n > consumed) {
      host_lseek(s->iFile, -static_cast<off_t>(n - consumed), SEEK_CUR);
      end = false;
    }
  }
  if (at_end != nullptr) *at_end = end;
  return out;
}

// Formats the answer's header into h (kHeaderMax bytes); its length.
int format_header(const HttpSocket* s, long length, char* h) {
  const int n = snprintf(h, kHeaderMax,
                         "HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\nExpires: \"Mon, 06 Jan "
                         "1990 00:00:01 GMT\"\r\nContent-length: %ld\r\nContent-type: %s\r\n\r\n",
                         length, kTypes[s->iFileType].content);
  HTTP_ASSERT(n > 0 && n < kHeaderMax);
  return n;
}

// The answer is out. A client that still has a body to send keeps its slot, draining,
// within the drain's budget: closing over its unread bytes would reset the connection, and
// the client could lose the answer. The sending side is shut, so the client sees the
// answer's end at once.
void answer_done(HttpSocket* s) {
  if (s->llDrainLeft <= 0 || s->dwDrainEnd < http_now()) {
    _HttpCloseSocket(s);
    return;
  }
  if (s->iFile > 0) host_close(s->iFile);
  s->iFile = 0;
  free(s->pucData);
  s->pucData = nullptr;
  s->iDataLength = 0;
  s->iBufferSize = 0;
  host_shutdown(s->iSocket, SHUT_WR);
  s->hssState = HTTPSOCKETSTATE_DRAINING;
  s->dwDeadline = s->dwDrainEnd;
}

void _HttpSendFileChunk(HttpSocket* s, bool peer_seen) {
  if (s->iFile <= 0) {
    HTTP_TRACE("Error! Http file not found\r\n");
    _HttpCloseSocket(s);
    return;
  }
  // A pass sends one piece of at most kChunk bytes. The header goes in the same piece as
  // the first chunk, and the filler in the same piece as the last, when they fit together:
  // a page takes fewer passes, and the bytes are those of separate sends.
  char head[kHeaderMax];
  int head_len = 0;
  bool at_end = false;  // the file has been read to its end with the chunk in pucData
  bool filler = false;  // the piece ends with the page's filler
  if (!s->bHeaderSent) {
    const off_t size = host_lseek(s->iFile, 0, SEEK_END);
    host_lseek(s->iFile, 0, SEEK_SET);
    if (s->iFileType == HTTPFILETYPE_WAV) s->iWavDataLength = static_cast<i32>(size);
    s->iExpansionLeft = s->bSubst ? kExpansion : 0;
    const long want = static_cast<long>(size) + s->iExpansionLeft;
    s->iBufferSize = static_cast<i32>(want < kChunk ? (want > 0 ? want : 1) : kChunk);
    free(s->pucData);
    s->pucData = static_cast<u8*>(host_calloc(1, static_cast<size_t>(s->iBufferSize)));
    if (s->pucData == nullptr) {
      _HttpCloseSocket(s);  // without memory only this request fails
      return;
    }
    s->iDataLength = _HttpLoadFileChunk(s, s->iBufferSize, &at_end, static_cast<long>(size));
    const long announced = want + (s->iFileType == HTTPFILETYPE_WAV ? WAV_HEADER_SIZE : 0);
    head_len = format_header(s, announced, head);
    // A .wav has its own header next; a first chunk too big to go beside the header
    // follows in the next pass.
    if (s->iFileType == HTTPFILETYPE_WAV || head_len + s->iDataLength > kChunk) {
      if (!send_header(s, head, head_len, peer_seen)) _HttpCloseSocket(s);
      return;
    }
  } else {
    if (s->pucData == nullptr) {
      HTTP_TRACE("Http Error! trying to send null data");
      _HttpCloseSocket(s);
      return;
    }
    if (s->iFileType == HTTPFILETYPE_WAV && !s->bWavHeaderSent) {
      u8 h[WAV_HEADER_SIZE];
      sorn_web_make_wav_header(h, static_cast<u32>(s->iWavDataLength));
      const int sent = pass_send(s->iSocket, h, WAV_HEADER_SIZE, MSG_MORE, peer_seen);
      answer_sent(s, sent);
      if (sent != WAV_HEADER_SIZE) {
        // Without its header the voice would be announced at a length it never reaches.
        _HttpCloseSocket(s);
        return;
      }
      s->bWavHeaderSent = 1;
      HTTP_TRACE("Http Wav header sent on socket %d\r\n", s->iSocket);
      return;
    }
    if (s->iDataLength == 0) {
      const int n = _HttpLoadFileChunk(s, s->iBufferSize, &at_end);
      if (n > 0) {
        s->iDataLength = n;
        s->dwDeadline = answer_deadline(s);
      } else if (!s->bSubst) {
        answer_done(s);
        return;
      } else {
        HTTP_TRACE("_HttpSendFileChunk memset(phsSocket->pucData)\r\n");
        memset(s->pucData, 13, static_cast<size_t>(s->iBufferSize));
        if (s->iExpansionLeft <= 0) {
          answer_done(s);
          return;
        }
        const int fill = s->iExpansionLeft < s->iBufferSize ? s->iExpansionLeft : s->iBufferSize;
        HTTP_TRACE("Sending %d expansion filler bytes\r\n", fill);
        s->iDataLength = fill;
        s->iExpansionLeft -= fill;
        filler = true;
      }
    }
  }
  // The last chunk of a substituted page takes the filler along when all of it fits.
  if (at_end && s->bSubst && s->iExpansionLeft > 0 && s->iDataLength + s->iExpansionLeft <= s->iBufferSize &&
      head_len + s->iDataLength + s->iExpansionLeft <= kChunk) {
    HTTP_TRACE("Sending %d expansion filler bytes\r\n", s->iExpansionLeft);
    memset(s->pucData + s->iDataLength, 13, static_cast<size_t>(s->iExpansionLeft));
    s->iDataLength += s->iExpansionLeft;
    s->iExpansionLeft = 0;
    filler = true;
  }
  // Every piece of a file answer is marked as followed by more: the system sends full
  // segments as they fill and the close pushes the rest, so a page goes out in a few
  // segments rather than one per pass; what the client receives is the same.
  int sent;
  if (head_len > 0) {
    u8 piece[kChunk];
    memcpy(piece, head, static_cast<size_t>(head_len));
    memcpy(piece + head_len, s->pucData, static_cast<size_t>(s->iDataLength));
    sent = pass_send(s->iSocket, piece, head_len + s->iDataLength, MSG_MORE, peer_seen);
    answer_sent(s, sent);
    if (sent < head_len) {
      HTTP_TRACE("Http failed to send header on %d, %d of %d sent (errno %d)\r\n", s->iSocket, sent, head_len, errno);
      _HttpCloseSocket(s);
      return;
    }
    s->bHeaderSent = 1;
    HTTP_TRACE("Http header sent on socket %d\r\n", s->iSocket);
    sent -= head_len;
  } else {
    sent = send_some(s->iSocket, s->pucData, s->iDataLength, MSG_MORE, peer_seen);
    if (sent < 0) {
      _HttpCloseSocket(s);
      return;
    }
    answer_sent(s, sent);
  }
  HTTP_TRACE("Http sent %d bytes of file on socket %d\r\n", sent, s->iSocket);
  s->iDataLength -= sent;
  if (s->iDataLength > 0 && sent > 0) memmove(s->pucData, s->pucData + sent, static_cast<size_t>(s->iDataLength));
  // The answer is complete once the file's end and all of the filler are out: the slot
  // closes now rather than a pass later.
  if (s->iDataLength == 0 && (at_end || filler) && s->iExpansionLeft == 0) answer_done(s);
}

void _HttpSendRawDataChunk(HttpSocket* s, bool peer_seen) {
  HTTP_ASSERT(s->bRawDataSend);
  HTTP_ASSERT(s->pucData != nullptr);
  if (!s->bHeaderSent) {
    char head[kHeaderMax];
    const int n = format_header(s, s->iDataLength, head);
    if (!send_header(s, head, n, peer_seen)) _HttpCloseSocket(s);
    return;
  }
  if (s->iDataLength == 0) {
    answer_done(s);
    return;
  }
  const int sent = send_some(s->iSocket, s->pucData, s->iDataLength, 0, peer_seen);
  if (sent < 0) {
    _HttpCloseSocket(s);
    return;
  }
  answer_sent(s, sent);
  HTTP_TRACE("Http sent %d bytes of raw data on socket %d\r\n", sent, s->iSocket);
  s->iDataLength -= sent;
  if (s->iDataLength > 0) {
    if (sent > 0) memmove(s->pucData, s->pucData + sent, static_cast<size_t>(s->iDataLength));
    s->dwDeadline = answer_deadline(s);
  }
}

// One receive of a request, and its method once the first token is there.
void read_request(HttpSocket* s) {
  if (s->pxMultipartInfo != nullptr) {
    _HttpProcessMultipartPost(s, true);
    return;
  }
  if (s->iBufferSize < s->iDataLength + kRecvStep + 1) {
    if (s->iBufferSize + kRecvStep > kRequestMax) {
      HTTP_TRACE("Error! Http max buffer size reached\r\n");
      _HttpCloseSocket(s);
      return;
    }
    u8* grown = static_cast<u8*>(realloc(s->pucData, static_cast<size_t>(s->iBufferSize + kRecvStep + 1)));
    if (grown == nullptr) {
      _HttpCloseSocket(s);  // without memory only this request fails
      return;
    }
    s->pucData = grown;
    s->iBufferSize += kRecvStep + 1;
  }
  const ssize_t n = host_recvfrom(s->iSocket, s->pucData + s->iDataLength, kRecvStep, 0, nullptr, nullptr);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // The client has gone (or closed its side before a whole request came).
    if (n < 0) HTTP_TRACE("Socket %d error %d\r\n", s->iSocket, errno);
    _HttpCloseSocket(s);
    return;
  }
  s->iDataLength += static_cast<i32>(n);
  s->pucData[s->iDataLength] = 0;
  const char* text = reinterpret_cast<const char*>(s->pucData);
  int start = 0;
  const int tok = get_token(text, s->iDataLength, 1, &start);
  HTTP_TRACE("Http read %ld TokLen %d\r\n", static_cast<long>(n), tok);
  if (tok < 0) {
    // The method may come in pieces: only a line that ended without it is no request.
    if (memchr(text, '\n', static_cast<size_t>(s->iDataLength)) == nullptr &&
        memchr(text, '\r', static_cast<size_t>(s->iDataLength)) == nullptr)
      return;
    HTTP_TRACE("Error! Http unable to decode request\r\n");
    _HttpCloseSocket(s);
    return;
  }
  if (strncasecmp(text + start, "POST ", 5) == 0) {
    _HttpProcessPost(s);
    return;
  }
  if (strncasecmp(text + start, "GET ", 4) != 0) {
    HTTP_TRACE("Error! Http unknown request %.*s\r\n", tok, text + start);
    _HttpCloseSocket(s);
    return;
  }
  const int plen = get_token(text, s->iDataLength, 2, &start);
  if (plen < 0) {
    // Not yet ended by a blank: wait for more, unless the whole header is here.
    if (strstr(text, "\r\n\r\n") != nullptr) {
      HTTP_TRACE("Error! Http get without a filename\r\n");
      _HttpCloseSocket(s);
    }
    return;
  }
  const char* path = text + start;
  int len = plen;
  if (len > 0 && path[0] == '/') {
    ++path;
    --len;
  }
  char name[kNameMax + 1];
  if (len == 0) {
    snprintf(name, sizeof name, "%s", g_chDefaultPage);
  } else if (!merge_plain_name(path, static_cast<size_t>(len), kNameMax)) {
    // One plain name of "/home/http" (or a greeting): nothing above or beside it.
    HTTP_TRACE("Error! Http refused name %.*s\r\n", len > 60 ? 60 : len, path);
    _HttpCloseSocket(s);
    return;
  } else {
    memcpy(name, path, static_cast<size_t>(len));
    name[len] = 0;
  }
  HTTP_TRACE("Http GET for file %s on socket %d\r\n", name, s->iSocket);
  if (g_oSystem == 9) {
    static constexpr const char* kDru[][2] = {
        {"vsf_pt_up.htm", "vsf_pt_up_Dru800.htm"}, {"vsf_pt_ind_up.htm", "vsf_pt_ind_up_Dru800.htm"},
        {"sg_up.htm", "sg_up_Dru800.htm"},         {"sg_ind_up.htm", "sg_ind_up_Dru800.htm"},
        {"sg_down.htm", "sg_down_Dru800.htm"},
    };
    for (const auto& d : kDru)
      if (strcmp(name, d[0]) == 0) snprintf(name, sizeof name, "%s", d[1]);
  }
  _HttpStartSendFile(s, name);
}

// revents: what the pass's poll reported for the slot's socket.
void _HttpProcessSocket(HttpSocket* s, short revents) {
  const bool err = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  // A client that has closed its sending side still reads: only an error or a hang-up
  // (a reset, or both sides shut) says it has gone.
  const bool peer_seen = !err;
  if (s->hssState == HTTPSOCKETSTATE_DRAINING) {
    if ((err || (revents & POLLIN)) && !_HttpReceiveDummydata(s)) _HttpCloseSocket(s);
    return;
  }
  // A sending slot whose client still sends its body reads a chunk of it away each pass.
  if (s->hssState == HTTPSOCKETSTATE_SENDING && s->llDrainLeft > 0 && (revents & POLLIN)) _HttpReceiveDummydata(s);
  if (s->hssState == HTTPSOCKETSTATE_RECEIVING && (err || (revents & POLLIN))) {
    read_request(s);
  } else if (s->hssState == HTTPSOCKETSTATE_SENDING && (!peer_seen || (revents & POLLOUT))) {
    if (s->bRawDataSend)
      _HttpSendRawDataChunk(s, peer_seen);
    else
      _HttpSendFileChunk(s, peer_seen);
  }
}

// What a slot waits for in a pass (errors and hang-ups come unasked). Never the end of the
// client's sending side: it stays once it has come, and a sending slot that waited for it
// would wake every pass while its client reads slowly; the end is read as a 0-byte
// receive where the slot still reads.
short slot_events(const HttpSocket& s) {
  if (s.hssState == HTTPSOCKETSTATE_SENDING) return POLLOUT | (s.llDrainLeft > 0 ? POLLIN : 0);
  return POLLIN;
}

// A slot takes an accepted connection: its request line is due within one step.
void slot_open(HttpSocket* ns, int fd, u32 peer) {
  *ns = HttpSocket{};
  ns->iSocket = fd;
  ns->hssState = HTTPSOCKETSTATE_RECEIVING;
  ns->dwDeadline = http_now() + kStepSecs;
  ns->dwPeer = peer;
  ns->ullOpenedUs = host_steady_usec();
}

void _HttpAcceptSocket(HttpSocket* ls, HttpSocket* ns) {
  HTTP_ASSERT(ls->hssState == HTTPSOCKETSTATE_LISTENING);
  HTTP_ASSERT(ns->hssState == HTTPSOCKETSTATE_NOTINUSE);
  const int fd = host_accept(ls->iSocket, nullptr, nullptr);
  if (fd <= 0) return;
  // An accepted socket starts with no status flags: one call sets the one it needs.
  host_fcntl(fd, F_SETFL, O_NONBLOCK);
  const int rcv = g_nSocketRcvBuf;
  if (rcv != 0) host_setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  slot_open(ns, fd, peer_addr(fd));
}

const char* find_text(const char* text, int len, const char* pat) {
  const int m = static_cast<int>(strlen(pat));
  for (int i = 0; i + m <= len; ++i)
    if (memcmp(text + i, pat, static_cast<size_t>(m)) == 0) return text + i;
  return nullptr;
}

// Whether a GET of name (len bytes, its "/" dropped) is answered with the password page to
// an address that is not logged in: a page, but none of those served without the password.
bool guarded_page(const char* path, int len) {
  if (len == 0) return true;  // the default page
  if (len > kNameMax) return false;
  char name[kNameMax + 1];
  memcpy(name, path, static_cast<size_t>(len));
  name[len] = 0;
  return file_type(name) == HTTPFILETYPE_HTML && strcmp(name, "sg_ind_down.htm") != 0 &&
         strcmp(name, "ug_ind_down.htm") != 0 && strcmp(name, "log.htm") != 0;
}

int open_listener(void) {
  const int fd = host_socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    mt_printf("Http web server : socket failed (errno %d)\r\n", errno);
    return -1;
  }
  const int one = 1;
  host_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_usWebServerPortNo);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // A port that is taken leaves the board without its web pages, not without the rest.
  if (host_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    mt_printf("Http web server : bind to port %d failed (errno %d)\r\n", g_usWebServerPortNo.load(), errno);
    host_close(fd);
    return -1;
  }
  mt_printf("Http web server started, port No. : %d\r\n", g_usWebServerPortNo.load());
  set_nonblocking(fd, true);
  if (host_listen(fd, 3) != 0) {
    mt_printf("Http web server : listen failed (errno %d)\r\n", errno);
    host_close(fd);
    return -1;
  }
  return fd;
}

void* _HttpThread(void*) {
  setthreadname("_HttpThread");
  HTTP_TRACE("Http server thread started\r\n");
  HttpSocket slots[kSlots] = {};
  const int ls = open_listener();
  if (ls >= 0) {
    slots[0].iSocket = ls;
    slots[0].hssState = HTTPSOCKETSTATE_LISTENING;
    HTTP_TRACE("Http listen socket %d opened\r\n", ls);
  }
  HttpWaitTable waiting;
  http_wait_init(waiting);
  while (ls >= 0 && !g_bKillWebserver) {
    pollfd fds[kSlots + HTTP_WAITING];
    for (int i = 0; i < kSlots; ++i) {
      const HttpSocket& s = slots[i];
      fds[i] = {-1, 0, 0};
      // The listening socket is always watched: what comes is taken at once (http.h).
      if (s.hssState == HTTPSOCKETSTATE_RECEIVING || s.hssState == HTTPSOCKETSTATE_SENDING ||
          s.hssState == HTTPSOCKETSTATE_DRAINING || s.hssState == HTTPSOCKETSTATE_LISTENING)
        fds[i] = {s.iSocket, slot_events(s), 0};
    }
    http_wait_fds(waiting, fds + kSlots);
    // While connections wait, a slot may be theirs by time alone (a take-over): passes come often.
    const bool often = station_waiting(slots + 1, kSlots - 1) || http_wait_count(waiting) > 0;
    const int ready = host_poll(fds, kSlots + HTTP_WAITING, often ? kPollShortMs : 1000);
    const u32 now = http_now();
    http_wait_check(waiting, fds + kSlots);
    station_pass(slots + 1, kSlots - 1);
    for (int i = 0; i < kSlots && ready > 0; ++i) {
      HttpSocket& s = slots[i];
      // A slot given to a waiting connection in this pass holds another socket than the one polled.
      if (fds[i].fd < 0 || fds[i].revents == 0 || fds[i].fd != s.iSocket) continue;
      if (s.hssState == HTTPSOCKETSTATE_LISTENING) {
        http_wait_accept(&s, waiting, slots);
        http_wait_promote(waiting, slots);
      } else if (s.hssState != HTTPSOCKETSTATE_NOTINUSE && s.hssState != HTTPSOCKETSTATE_STATION) {
        _HttpProcessSocket(&s, fds[i].revents);
      }
    }
    for (int i = 1; i < kSlots; ++i) {
      HttpSocket& s = slots[i];
      if (s.hssState != HTTPSOCKETSTATE_NOTINUSE && s.dwDeadline < now) {
        HTTP_TRACE("Http socket timeout expired\r\n");
        _HttpCloseSocket(&s);
      }
    }
    if (g_bAuthenticationOn && g_dwAuthenticatedNode != 0 && g_dwAuthenticationExpirationTime < now) {
      g_dwAuthenticatedNode = 0;
      HTTP_TRACE("Authentication period timeout. Peer no longer authenticated.\r\n");
    }
    // Slots freed in this pass go to the connections that wait.
    http_wait_promote(waiting, slots);
    int clients = 0;
    for (int i = 1; i < kSlots; ++i) clients += slots[i].hssState != HTTPSOCKETSTATE_NOTINUSE;
    g_http_clients.store(clients, std::memory_order_relaxed);
    g_http_waiting.store(http_wait_count(waiting), std::memory_order_relaxed);
    g_http_passes.fetch_add(1, std::memory_order_relaxed);
    host_sleep_usec(20000);
  }
  for (HttpSocket& s : slots)
    if (s.hssState != HTTPSOCKETSTATE_NOTINUSE) _HttpCloseSocket(&s);
  http_wait_close_all(waiting);
  g_bKillWebserver = 0;
  g_bWebserverRunning = 0;
  delthreadname(0);
  return nullptr;
}

bool eq_ci(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n) == 0; }

}  // namespace

// ---- shared with the post readers and the callbacks -----------------------------------------

void http_send_raw(HttpSocket* s) {
  s->bRawDataSend = 1;
  s->bHeaderSent = 0;
  s->bSubst = 0;
  s->iFileType = HTTPFILETYPE_HTML;
  http_answer_begin(s);
}

void http_answer_begin(HttpSocket* s) {
  s->hssState = HTTPSOCKETSTATE_SENDING;
  s->dwDeadline = http_now() + kStepSecs;
  s->dwAnswerStart = http_now();
  s->llAnswerSent = 0;
}

void http_set_temp_file(HttpSocket* s, const char* path) {
  // A cut path could name another file: a path that does not fit is not kept.
  const size_t n = strlen(path);
  if (n < sizeof s->achTempFile) memcpy(s->achTempFile, path, n + 1);
}

void http_assert_fail(const char* text) {
  mt_printf("assertion \"%s\" failed: file \"http\"\r\n", text);
  fprintf(stderr, "assertion \"%s\" failed: file \"http\"\n", text);
  abort();
}

u32 http_now(void) { return static_cast<u32>(host_steady_usec() / 1000000); }

HttpSocket* HttpSubstSlot(void) { return t_substSlot; }


const char* _HttpStrStrNoCase(const char* text, size_t len, const char* pat) {
  const size_t m = strlen(pat);
  if (m == 0) return text;
  for (size_t i = 0; i + m <= len; ++i)
    if (eq_ci(text + i, pat, m)) return text + i;
  return nullptr;
}

bool _HttpCheckAuthentication(HttpSocket* s) {
  if (!g_bAuthenticationOn) {
    HTTP_TRACE("_HttpCheckAuthentication else\r\n");
    return true;
  }
  const u32 peer = peer_addr(s->iSocket);
  if (peer != 0 && peer == g_dwAuthenticatedNode) {
    g_dwAuthenticationExpirationTime = http_now() + HTTPAUTHTIMEOUT;
    HTTP_TRACE("g_dwAuthenticationExpirationTime = tv.tv_sec + HTTPAUTHTIMEOUT\r\n");
    return true;
  }
  HTTP_TRACE("bAuthenticated=FALSE\r\n");
  return false;
}

void _HttpRedirect(HttpSocket* s, const char* url) {
  // Only a plain page name leaves the board in a refresh page: never a configuration
  // value, another host or a path.
  const char* target = "/";
  if (url != nullptr && url[0] != 0 && strcmp(url, "/") != 0) {
    const size_t len = strlen(url);
    bool ok = len <= 199 && strstr(url, "..") == nullptr;
    for (size_t i = 0; ok && i < len; ++i) {
      const char c = url[i];
      ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    }
    target = ok ? url : g_chDefaultPage;
  }
  HTTP_TRACE("Http redirection to file %s on socket %d\r\n", target, s->iSocket);
  constexpr int kPage = 619;
  char* buf = static_cast<char*>(host_calloc(1, kPage));
  if (buf == nullptr) {
    _HttpCloseSocket(s);  // without memory only this request fails
    return;
  }
  const int n = snprintf(buf, kPage,
                         "<html><head>\r\n<meta http-equiv=\"refresh\" content=\"0; URL=%s\">\r\n<title></title></head><body></"
                         "body></html>\r\n",
                         target);
  send_raw_page(s, buf, n, kPage);
}

void _HttpCloseSocket(HttpSocket* s) {
  HTTP_ASSERT(s != nullptr);
  if (s->hssState == HTTPSOCKETSTATE_NOTINUSE) {
    HTTP_TRACE("Warning : closing a http socket (phsSkt=%lx) that is already closed ! \r\n", reinterpret_cast<unsigned long>(s));
    return;
  }
  // A slot that goes in the middle of an upload (the client left, its time ran out, the
  // server stops) tells the upload code, which drops what it received.
  http_abort_upload(s);
  // A query that is out for this slot stays out, answered to nobody (see station_pass).
  if (g_station.slot == s) g_station.slot = nullptr;
  if (s->hssState == HTTPSOCKETSTATE_STATION && s->iStationWait == HTTP_STATION_UG_LIST && s->iSocket > 0)
    answer_form_alone(s);
  if (s->iFile > 0) host_close(s->iFile);
  if (s->achTempFile[0] != 0 && host_access(s->achTempFile, F_OK) == 0) {
    HTTP_TRACE("remove file -> %s\r\r\n", s->achTempFile);
    MergeFileRemove(s->achTempFile);
  }
  if (s->iSocket > 0) {
    HTTP_TRACE("Http socket %d closed (phsSkt=%lx)\r\n", s->iSocket, reinterpret_cast<unsigned long>(s));
    // What the client sent beyond what was read (the rest of its header) is read away
    // first: closing over unread input resets the connection, and the client could lose
    // the end of its answer.
    if (s->hssState != HTTPSOCKETSTATE_LISTENING && s->hssState != HTTPSOCKETSTATE_DRAINING) {
      char scratch[2048];
      for (int i = 0; i < 16 && host_recvfrom(s->iSocket, scratch, sizeof scratch, MSG_DONTWAIT, nullptr, nullptr) > 0; ++i) {
      }
    }
    // O_NONBLOCK is the only status flag the server sets on its sockets.
    host_fcntl(s->iSocket, F_SETFL, 0);
    host_shutdown(s->iSocket, SHUT_RDWR);
    host_close(s->iSocket);
  }
  free(s->pucData);
  HTTP_TRACE("CloseSocket phsSocket->pucData\r\n");
  http_free_multipart(s);
  HTTP_TRACE("phsSocket->bDownloading [%d]\r\n", s->bDownloading);
  if (s->bDownloading) g_bDownloading = 0;
  // The address's slot time, whoever ended it: what it held counts against its later turns.
  if (s->dwPeer != 0 && s->ullOpenedUs != 0) {
    const u64 now = host_steady_usec();
    webdoor_left(http_door(), s->dwPeer, s->dwDoorOrder, (now > s->ullOpenedUs ? now - s->ullOpenedUs : 0) / 1000, now / 1000);
  }
  *s = HttpSocket{};
}

// ---- public ----------------------------------------------------------------------------

int http_accept(HttpSocket* listener, u32* peer) {
  HttpSocket ns{};
  _HttpAcceptSocket(listener, &ns);
  if (ns.hssState != HTTPSOCKETSTATE_RECEIVING) return -1;
  *peer = ns.dwPeer;
  return ns.iSocket;
}

void http_slot_take(HttpSocket* s, int fd, u32 peer, u32 order, u8 ask) {
  slot_open(s, fd, peer);
  s->ucDoorAsk = ask;
  s->dwDoorOrder = order;
  webdoor_took(http_door(), peer, order, ask, s->ullOpenedUs / 1000);  // and _HttpCloseSocket its leaving
  read_request(s);
}

void http_slot_open(HttpSocket* s, int fd) {
  set_nonblocking(fd, true);
  slot_open(s, fd, 0);
}

bool http_slot_pass(HttpSocket* s, int wait_ms) {
  if (s->hssState == HTTPSOCKETSTATE_NOTINUSE) return false;
  const bool station = s->hssState == HTTPSOCKETSTATE_STATION;
  pollfd p{station ? -1 : s->iSocket, slot_events(*s), 0};
  const int ready = host_poll(&p, 1, station && wait_ms > kPollShortMs ? kPollShortMs : wait_ms);
  const u32 now = http_now();
  station_pass(s, 1);
  if (ready > 0 && s->hssState != HTTPSOCKETSTATE_STATION) _HttpProcessSocket(s, p.revents);
  if (s->hssState != HTTPSOCKETSTATE_NOTINUSE && s->dwDeadline < now) _HttpCloseSocket(s);
  return s->hssState != HTTPSOCKETSTATE_NOTINUSE;
}

void http_ug_station_set(u32 addr, const char* station) {
  static u32 s_asked = 0;
  HttpUgStation* slot = nullptr;
  for (HttpUgStation& e : g_astUgLogNum) {
    if (e.used && e.addr == addr) {
      slot = &e;
      break;
    }
    // A free entry, else the one asked longest ago (across the counter's wrap).
    if (slot == nullptr || (slot->used && (!e.used || static_cast<i32>(e.asked - slot->asked) < 0))) slot = &e;
  }
  slot->used = true;
  slot->addr = addr;
  slot->asked = s_asked++;
  snprintf(slot->station, sizeof slot->station, "%s", station);
}

void http_ug_station_take(u32 addr, char* out, size_t size) {
  if (size > 0) out[0] = 0;
  for (HttpUgStation& e : g_astUgLogNum) {
    if (!e.used || e.addr != addr) continue;
    snprintf(out, size, "%s", e.station);
    e = HttpUgStation{};
    return;
  }
}

u32 HttpWebserverStart(void) {
  if (!g_bWebserverRunning) {
    // A thread that ended on its own (its port was taken) is reaped before the next.
    if (g_threadStarted) {
      pthread_join(g_tidHttpThread, nullptr);
      g_threadStarted = false;
    }
    g_bKillWebserver = 0;
    g_bWebserverRunning = 1;
    HTTP_ASSERT(g_pfnSubst.load() != ((void*)0));
    HTTP_ASSERT(g_pfnPost.load() != ((void*)0));
    HTTP_ASSERT(g_pfnFileUpload.load() != ((void*)0));
    char pw[200];
    if (ConfigGetParam("$PWVAL", pw, 199) == CONFIG_OK) g_bAuthenticationOn = pw[0] != 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x20000);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &sp);
    const int rc = host_thread_create(&g_tidHttpThread, &attr, _HttpThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      mt_printf("Http web server : thread not started (%d)\r\n", rc);
      g_bWebserverRunning = 0;
    } else {
      g_threadStarted = true;
    }
  } else {
    HTTP_TRACE("Error: Webserver thread already running\r\n");
  }
  host_gettimeofday(&g_tvStarted);
  return g_bWebserverRunning;
}

int HttpWebserverShutdown(void) {
  HTTP_TRACE("Shutting down web server thread\r\n");
  g_bKillWebserver = 1;
  if (g_threadStarted) {
    pthread_join(g_tidHttpThread, nullptr);
    g_threadStarted = false;
  }
  g_bKillWebserver = 0;
  HTTP_TRACE("Webserver shutdown complete\r\n");
  return 0;
}

HttpSubstCb HttpSubstRegister(HttpSubstCb cb) {
  HTTP_ASSERT(cb != ((void*)0) && "pfnSubstCb!=((void *)0)");
  return g_pfnSubst.exchange(cb);
}

HttpPostCb HttpPostRegister(HttpPostCb cb) {
  HTTP_ASSERT(cb != ((void*)0) && "pfnPostCb!=((void *)0)");
  return g_pfnPost.exchange(cb);
}

HttpUploadCb HttpFileUploadRegister(HttpUploadCb cb) {
  HTTP_ASSERT(cb != ((void*)0) && "pfnUploadCb!=((void *)0)");
  return g_pfnFileUpload.exchange(cb);
}

i32 HttpSetRcvBufSize(i32 size) {
  g_nSocketRcvBuf = size & 0xFFFF;
  return g_nSocketRcvBuf;
}

int Is_Connected(int socket) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (host_getpeername(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int e = errno;
    HTTP_TRACE("Is_Connected [%d] error [%s]\r\n", socket, strerror(e));
    if (e == ENOTCONN) return 0;
  }
  int err = 0;
  socklen_t elen = sizeof err;
  if (host_getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err != 0) return 0;
  // A peer that has only closed its sending side is still connected: it reads what is
  // sent. Gone is a reset or both sides shut, which the socket reports as a hang-up.
  pollfd p{socket, 0, 0};
  if (host_poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return 0;
  return 1;
}

int _HttpSafeSend(int socket, const void* data, int length, int flags) {
  if (!Is_Connected(socket)) return -1;
  return static_cast<int>(host_send(socket, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int _HttpGetFileName(const char* text, char* out, size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return 0;
  const char* end = strstr(text, "\r\n");
  if (end == nullptr) end = text + strlen(text);
  const char* from = text;
  for (const char* p = text; p < end; ++p)
    if (*p == '\\') from = p + 1;
  size_t o = 0;
  for (const char* p = from; p < end; ++p) {
    if (*p == '"') continue;
    if (o + 1 >= size) return 0;
    out[o++] = *p;
  }
  out[o] = 0;
  return o > 0 && strchr(out, '.') != nullptr ? 1 : 0;
}

// ---- what a waiting connection asks for ------------------------------------------------------

namespace {

// What a POST's bytes ask for: a urlencoded body is whole once its Content-Length has
// come, and a login post is one with a ".PASSWORD" field; a multipart post is decided on
// its headers. Without a length the server waits for its deadline: part of a request. The
// headers are read up to their end only, so more bytes never make a whole request part
// of one again.
u8 post_ask(const char* text, int len) {
  const char* hend = find_text(text, len, "\r\n\r\n");
  if (hend == nullptr) return WEB_ASK_PART;
  const size_t head = static_cast<size_t>(hend - text);
  const char* cl = _HttpStrStrNoCase(text, head, "Content-Length:");
  long length = -1;
  if (cl != nullptr) {
    const char* p = cl + 15;
    while (*p == ' ' || *p == '\t') ++p;
    length = parse_dec(p, nullptr, 0x7FFFFFFF);
  }
  if (_HttpStrStrNoCase(text, head, "multipart/form-data") != nullptr) return length > 0 ? WEB_ASK_REQUEST : WEB_ASK_PART;
  const int offset = static_cast<int>(hend - text) + 4;
  if (length <= 0 || len - offset < length) return WEB_ASK_PART;
  const char* body = text + offset;
  const int blen = static_cast<int>(length);
  if (blen >= 10 && memcmp(body, ".PASSWORD=", 10) == 0) return WEB_ASK_LOGIN;
  return find_text(body, blen, "&.PASSWORD=") != nullptr ? WEB_ASK_LOGIN : WEB_ASK_REQUEST;
}

}  // namespace

u8 http_request_ask(const char* text, int len, bool ended) {
  if (len <= 0) return WEB_ASK_NOTHING;
  // The slot acts on these at once: a request past its room, or the last bytes of a client.
  if (len >= kRequestMax || ended) return WEB_ASK_REQUEST;
  int start = 0;
  const int tok = get_token(text, len, 1, &start);
  if (tok < 0)
    return memchr(text, '\n', static_cast<size_t>(len)) != nullptr || memchr(text, '\r', static_cast<size_t>(len)) != nullptr
               ? WEB_ASK_REQUEST
               : WEB_ASK_PART;
  if (strncasecmp(text + start, "POST ", 5) == 0) return post_ask(text, len);
  if (strncasecmp(text + start, "GET ", 4) != 0) return WEB_ASK_REQUEST;  // refused at once
  const int plen = get_token(text, len, 2, &start);
  if (plen < 0) return find_text(text, len, "\r\n\r\n") != nullptr ? WEB_ASK_REQUEST : WEB_ASK_PART;
  const char* path = text + start;
  const int n = plen > 0 && path[0] == '/' ? plen - 1 : plen;
  return guarded_page(plen > 0 && path[0] == '/' ? path + 1 : path, n) ? WEB_ASK_PAGE : WEB_ASK_REQUEST;
}

// ---- page variables --------------------------------------------------------------------------

namespace {

int find_marks(const char* d, int from, int len) {
  for (int i = from; i + 1 < len; ++i)
    if (d[i] == '$' && d[i + 1] == '$') return i;
  return -1;
}

}  // namespace

int _HttpSubstVariables(char* data, int length, int room, int budget, bool more_follows, int* consumed) {
  HttpSubstCb cb = g_pfnSubst;
  if (cb == nullptr) {
    *consumed = length;
    return length;
  }
  HTTP_TRACE("_SubstVariables input len %d\r\n", length);
  int len = length;
  int growth = 0;
  int pos = 0;
  int hold = -1;       // start of the text left for the next chunk
  int ins_end = -1;    // end of the text that came from values
  int depth = 0;       // variables found in a row inside values
  while (pos < len) {
    const int open = find_marks(data, pos, len);
    if (open < 0) break;
    const int close = find_marks(data, open + 2, len);
    if (close < 0) {
      // The name may go on in the next chunk; at the end of the page, or when nothing
      // before it could be sent, the marks are plain text.
      if (more_follows && open > 0 && open >= ins_end) {
        HTTP_TRACE("No matching $$ found (partial=%.20s)\r\n", data + open);
        hold = open;
        break;
      }
      pos = open + 2;
      continue;
    }
    const int name_len = close - open - 2;
    depth = open < ins_end ? depth + 1 : 0;
    // A value may hold variables of its own, but a value that names itself would be
    // filled in for ever: nesting stops after a few levels.
    if (name_len <= 0 || name_len >= 200 || depth > 8) {
      pos = close + 2;
      continue;
    }
    char name[200];
    memcpy(name, data + open + 2, static_cast<size_t>(name_len));
    name[name_len] = 0;
    HttpSubstVar v{name, {}};
    if (cb(&v) < 0) {
      HTTP_TRACE("Variable lookup for %s failed\r\n", name);
      pos = close + 2;
      continue;
    }
    v.achValue[sizeof v.achValue - 1] = 0;
    const int vlen = static_cast<int>(strlen(v.achValue));
    HTTP_TRACE("Http subst [%s] = [%s]\r\n", name, v.achValue);
    const int delta = vlen - (name_len + 4);
    // The page was announced at its size + 512: past that the variable stays as it is.
    if (growth + delta > budget || len + delta > room) {
      HTTP_TRACE("Exceeded buffer length\r\n");
      pos = close + 2;
      continue;
    }
    memmove(data + close + 2 + delta, data + close + 2, static_cast<size_t>(len - close - 2));
    memcpy(data + open, v.achValue, static_cast<size_t>(vlen));
    len += delta;
    growth += delta;
    ins_end = open < ins_end ? (ins_end + delta > open + vlen ? ins_end + delta : open + vlen) : open + vlen;
    pos = open;
  }
  if (hold < 0 && more_follows && len > 1 && data[len - 1] == '$' && len - 1 >= pos && len - 1 >= ins_end) {
    HTTP_TRACE("Last char maybe a single $\r\n");
    hold = len - 1;
  }
  const int out = hold >= 0 ? hold : len;
  *consumed = length - (len - out);
  HTTP_TRACE("_HttpSubst in=%d, out=%d, used=%d\r\n", length, out, *consumed);
  return out;
}
