// The application side of the web pages: page variables, posted forms (settings, the
// password, a restart, the fault-log page, the delete forms of the greeting lists), the
// page template loader and the file-name utilities of the upload code; the upload callback
// in place until start-up registers the upgrade code's.
//
// The password is never stored: "$PWVAL" holds the decimal CRC-16 of its text. Settings
// forms name configuration keys; the web server has already dropped every field but the
// login and the redirect of a peer that is not logged in. A DiffServ code point the start
// could not read is not stored (kCodePoints), and the DiffServ page tells the address whose
// post it was, once (kQosRefusals).
//
// Web server thread only (the callbacks and the page template buffer have no lock).
// Limits: values under 200 bytes; station numbers of at most 9 digits; the template
// "log.htm" of at most 2047 bytes; the log body goes out through a 2048-byte buffer; the
// refusals of kQosRefusals addresses.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/maint.h"
#include "console/mtprint.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/bootenv.h"
#include "platform/configparam.h"
#include "platform/faultlog.h"
#include "prompts/pptstore.h"
#include "voicemail/vsf.h"
#include "web/mergefile.h"
#include "web/webcb.h"

#define HTTP_TRACE(...)                  \
  do {                                   \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

namespace {

constexpr int kValueRoom = 199;     // a page variable's text
constexpr size_t kStationMax = 9;   // digits of a station number (an entry of g_astUgLogNum holds 10)
constexpr int kMaxSg = 202;
constexpr const char* kLogTmp = "/home/http/logview.tmp";
constexpr const char* kLogTail = "</form></font></body></html>";

// The DiffServ code points a post may set. The start reads each as six characters, each '0'
// or '1', and switches voice marking off for any other text: such a value is not stored,
// the post's other fields are, and the DiffServ page says which was refused.
struct CodePointField {
  const char* key;
  const char* label;  // as the page names it
};
constexpr CodePointField kCodePoints[] = {{"IF0PHBAF", "Signalling AF value"},
                                          {"IF0DSCPUD", "Signalling user value"},
                                          {"PHBAF_RTP", "Voice AF value"},
                                          {"DSCPUD_RTP", "Voice user value"}};
static_assert(std::size(kCodePoints) <= 8, "a refusal holds one bit a field");

// The code points an address's last post refused, for its next view of the DiffServ page
// (".QOSREFUSED"): named there once, and to that address only. A LAN segment's addresses
// are remembered; a newcomer beyond them takes the entry of the address refused longest
// ago, which is then not told. An address's next post clears its own entry first.
constexpr int kQosRefusals = 256;
struct QosRefusal {
  bool used;
  u32 addr;   // the posting address (host order; 0: a caller that has no peer)
  u32 when;   // post order: the oldest gives way
  u8 fields;  // bit i: kCodePoints[i] was refused
};
QosRefusal g_qosRefusals[kQosRefusals];

// addr's entry, or null; with make, a new one when it has none (its own place, a free
// one, else the oldest).
QosRefusal* qos_refusal(u32 addr, bool make) {
  static u32 s_posts = 0;
  QosRefusal* slot = nullptr;
  for (QosRefusal& e : g_qosRefusals) {
    if (e.used && e.addr == addr) return &e;
    if (slot == nullptr || (slot->used && (!e.used || static_cast<i32>(e.when - slot->when) < 0))) slot = &e;
  }
  if (!make) return nullptr;
  *slot = QosRefusal{true, addr, s_posts++, 0};
  return slot;
}

bool six_bits(const char* v) {
  size_t n = 0;
  for (; v[n] != 0; ++n)
    if (n == 6 || (v[n] != '0' && v[n] != '1')) return false;
  return n == 6;
}

// True when the field is a code point the start could not use; it is noted for the page
// of the posting address (a field posted twice is named once).
bool refused_code_point(u32 peer, const char* name, const char* value) {
  for (size_t i = 0; i < std::size(kCodePoints); ++i) {
    if (strcmp(name, kCodePoints[i].key) != 0) continue;
    if (six_bits(value)) return false;
    qos_refusal(peer, true)->fields |= static_cast<u8>(1u << i);
    return true;
  }
  return false;
}

// What the DiffServ page says to addr of its last post's refusals, into out (size bytes);
// said once: the entry goes.
void qos_refusal_take(u32 addr, char* out, size_t size) {
  QosRefusal* e = qos_refusal(addr, false);
  if (e == nullptr) return;
  std::string labels;
  for (size_t i = 0; i < std::size(kCodePoints); ++i)
    if (e->fields & (1u << i)) labels += (labels.empty() ? "" : ", ") + std::string(kCodePoints[i].label);
  *e = QosRefusal{};
  if (!labels.empty()) snprintf(out, size, "Not stored, as it is not six characters of 0 or 1: %s.", labels.c_str());
}

u16 crc_of(const char* text) { return EccCrc16(0, reinterpret_cast<const u8*>(text), static_cast<int>(strlen(text))); }

// A decimal number of 1 to max_digits digits and nothing else; -1 otherwise.
long digits_value(const char* text, size_t max_digits) {
  const size_t n = strlen(text);
  if (n == 0 || n > max_digits) return -1;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The field's name is prefix followed by one digit from 1 to last: the digit, else 0.
int numbered(const char* name, const char* prefix, int last) {
  const size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0 || name[n] < '1' || name[n] > '0' + last || name[n + 1] != 0) return 0;
  return name[n] - '0';
}

// The station number of the user greeting page. One that does not fit is not cut (a cut
// number names another station): it is kept as "0", which the page shows as invalid.
// It is the posting address's own, for its next list page.
void set_station(u32 peer, const char* value) {
  if (strlen(value) <= kStationMax) {
    http_ug_station_set(peer, value);
  } else {
    HTTP_TRACE("station number too long [%.20s]\r\n", value);
    http_ug_station_set(peer, "0");
  }
}

// ---- the log body's writer -----------------------------------------------------------

// Collects output in the caller's 2048-byte buffer and writes it to fd whenever it fills,
// so a line or record of any length goes out whole, in pieces.
struct LogOut {
  char* buf;
  int fd;
  size_t len = 0;
  static constexpr size_t kSize = 2048;
  void flush() {
    if (len > 0) MergeFileWrite(fd, static_cast<int>(len), buf);
    len = 0;
  }
  void add(const char* p, size_t n) {
    while (n > 0) {
      const size_t take = n < kSize - len ? n : kSize - len;
      memcpy(buf + len, p, take);
      len += take;
      p += take;
      n -= take;
      if (len == kSize) flush();
    }
  }
  void add(const char* text) { add(text, strlen(text)); }
};

// Splits text into lines at LF (a CR just before it dropped) and writes each followed by
// "<BR>"; a last line without LF gets its "<BR>" too. The text may come in pieces: a CR at
// the end of one piece waits for the next.
struct LineSplitter {
  LogOut* out;
  bool cr = false;    // a CR waits: dropped if LF follows, else written
  bool open = false;  // the current line has bytes
  void run(const char* p, size_t from, size_t to) {
    if (to <= from) return;
    if (cr) out->add("\r", 1);
    cr = false;
    out->add(p + from, to - from);
    open = true;
  }
  void feed(const char* p, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != '\n' && p[i] != '\r') continue;
      run(p, from, i);
      from = i + 1;
      if (p[i] == '\n') {
        cr = false;
        out->add("<BR>");
        open = false;
      } else {
        if (cr) {
          out->add("\r", 1);
          open = true;
        }
        cr = true;
      }
    }
    run(p, from, n);
  }
  void end() {
    if (cr) {
      out->add("\r", 1);
      open = true;
      cr = false;
    }
    if (open) out->add("<BR>");
    open = false;
  }
};

}  // namespace

// ---- page variables --------------------------------------------------------------------

int DefaultWebSubstCallback(HttpSubstVar* v) {
  char* out = v->achValue;
  out[0] = 0;
  const char* name = v->pchName;
  if (name == nullptr) return 1;
  auto put = [&](const char* text) { snprintf(out, sizeof v->achValue, "%s", text); };
  if (strcmp(name, ".PASSWORD") == 0) {
    char pw[30];
    if (ConfigGetParam("$PWVAL", pw, 29) != CONFIG_NOT_FOUND) put("Y");
    return 1;
  }
  if (strcmp(name, ".QOSREFUSED") == 0) {
    const HttpSocket* slot = HttpSubstSlot();
    qos_refusal_take(slot != nullptr ? slot->dwPeer : 0, out, sizeof v->achValue);
    return 1;
  }
  // Secret keys are not shown: a page could name "$PWVAL".
  if (name[0] == '$') return 1;
  if (strncmp(name, "CFGPARAMNAME", 12) == 0) {
    const long n = digits_value(name + 12, 9);
    if (n >= 0) {
      if (ConfigGetParamName(static_cast<unsigned>(n), out, kValueRoom) != CONFIG_OK) out[0] = 0;
      return 1;
    }
  }
  static constexpr const char* kEmpty[] = {"APPSWVERSION", "ROMAVERSION", "ROMBVERSION", "ROMATYPE", "ROMBTYPE", "MAC"};
  for (const char* e : kEmpty)
    if (strcmp(name, e) == 0) return 1;
  if (strcmp(name, "SYSUPTIME") == 0) {
    put(g_sysupSet.load(std::memory_order_acquire) ? sysupstring : "");
  } else if (strcmp(name, "IF0ENABLED") == 0) {
    put("Yes");
  } else if (strcmp(name, "IF0CONNSTATUS") == 0) {
    put("Up");
  } else if (strcmp(name, "SWREVISION") == 0) {
    snprintf(out, sizeof v->achValue, "%s - %s, %s", g_ascVersion, g_ascLastUpdateTime, g_ascLastUpdateDate);
  } else if (strcmp(name, "BOOTVER") == 0) {
    char key[] = "board_version";
    if (getbootenv(key, out, -1, kValueRoom) != 0) put("N/A");
  } else if (strncmp(name, "PPT_VER", 7) == 0 && name[7] >= '0' && name[7] <= '5' && name[8] == 0) {
    char text[16] = {};
    get_ppt_version_web(static_cast<u8>(name[7] - '0'), text);
    put(text);
  } else if (strncmp(name, "LANG_TYPE", 9) == 0 && name[9] >= '0' && name[9] <= '5' && name[10] == 0) {
    char text[16] = {};
    get_language_type(static_cast<u8>(name[9] - '0'), text);
    put(text);
  } else if (strcmp(name, "GWPORTTYPE") == 0) {
    put(g_ascUtilName);
  } else if (ConfigGetParam(name, out, kValueRoom) != CONFIG_OK) {
    out[0] = 0;
  }
  return 1;
}

// ---- uploads ---------------------------------------------------------------------------

int DefaultWebFileUploadCallback(i32, i32, char*, u8, u8*, i32) { return 0; }

// ---- posted forms ------------------------------------------------------------------------

int DefaultWebPostCallback(HttpSocket* slot, HttpPostVars* vars) {
  int result = 0;
  snprintf(vars->achRedirect, sizeof vars->achRedirect, "index.htm");
  const u32 peer = slot != nullptr ? slot->dwPeer : 0;
  if (QosRefusal* e = qos_refusal(peer, false)) *e = QosRefusal{};
  for (int i = 0; i < vars->iNumParams; ++i) {
    const char* name = vars->axParam[i].pchParamName;
    const char* value = vars->axParam[i].pchParamValue;
    if (name == nullptr || value == nullptr) continue;
    if (strcmp(name, "REDIRECT") == 0 || strcmp(name, ".REDIRECT") == 0) {
      // A cut target would name another page: one that does not fit is not taken.
      if (strlen(value) < sizeof vars->achRedirect)
        snprintf(vars->achRedirect, sizeof vars->achRedirect, "%s", value);
      else
        HTTP_TRACE("REDIRECT too long, ignored\r\n");
    } else if (strcmp(name, "NEWPASSWORD") == 0) {
      if (value[0] == 0) {
        ConfigSetParam("$PWVAL", "");
        ConfigCommit();
        return 4;
      }
      char crc[8];
      snprintf(crc, sizeof crc, "%u", crc_of(value));
      ConfigSetParam("$PWVAL", crc);
      ConfigCommit();
      return 3;
    } else if (strcmp(name, ".PASSWORD") == 0) {
      char stored[30];
      if (ConfigGetParam("$PWVAL", stored, 29) == CONFIG_OK) {
        if (strtoul(stored, nullptr, 0) == crc_of(value))
          result = 1;
        else
          HTTP_TRACE("password did not match\r\n");
      }
    } else if (strcmp(name, "RESET") == 0) {
      ConfigSetParam("UPGRADE", "NO");
      ConfigCommit();
      HTTP_TRACE("DefaultWebPostCallback\r\n");
      reset_gw();
    } else if (strcmp(name, "LOGVIEW") == 0) {
      HTTP_TRACE("LOGVIEW \r\n");
      const int r = LogView(slot, vars);
      ConfigCommit();
      return r;
    } else if (strcmp(name, "SGDELLIST") == 0) {
      // The delete forms read their own fields: none of them is a setting to store.
      result = sg_del_process(slot, vars);
      break;
    } else if (strcmp(name, "UGNUM") == 0) {
      set_station(slot->dwPeer, value);
      snprintf(vars->achRedirect, sizeof vars->achRedirect, "ug_ind_down.htm");
      result = 0;
    } else if (strcmp(name, "INDUGDELLIST") == 0) {
      set_station(slot->dwPeer, value);
      result = ind_ug_del_process(slot, vars);
      break;
    } else if (refused_code_point(peer, name, value)) {
      HTTP_TRACE("Http POST var [%.40s] not stored: not six bits\r\n", name);
    } else {
      const int rc = ConfigSetParam(name, value);
      if (rc != CONFIG_OK) HTTP_TRACE("Http POST var [%.40s] not stored (%d)\r\n", name, rc);
    }
  }
  ConfigCommit();
  return result;
}

// ---- the fault-log page --------------------------------------------------------------------

int http_fill_log_template(const char* tmpl, int count, const char* const marks[3], int fd) {
  std::string out;
  int filled = 0;  // 0 awaits the count, 1-3 the marks, 4 done
  bool extra = false;
  for (const char* p = tmpl; *p != 0; ++p) {
    if (p[0] == '%' && p[1] == 'd' && filled == 0) {
      out += std::to_string(count);
      filled = 1;
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && filled >= 1 && filled <= 3) {
      out += marks[filled - 1];
      ++filled;
      ++p;
    } else {
      if (p[0] == '%') extra = true;
      out += *p;
    }
  }
  if (filled != 4 || extra) HTTP_TRACE("log template: %d of 4 fields filled, other %% kept\r\n", filled);
  MergeFileWrite(fd, static_cast<int>(out.size()), out.data());
  return filled;
}

void Http_Reset_Log(char* work, u8 options, int fd) {
  HTTP_TRACE("Http_Reset_Log = [fd=%d, opt=%x]\r\n", fd, options);
  LogOut out{work, fd};
  if (options & FILEDUMP_OPT) {
    FILE* f = host_fopen("/fault_log.txt", "r");
    if (f == nullptr) {
      out.add("No S/W fault log<BR>");
    } else {
      LineSplitter lines{&out};
      char piece[1024];
      size_t n;
      while ((n = fread(piece, 1, sizeof piece, f)) > 0) lines.feed(piece, n);
      lines.end();
      fclose(f);
    }
    out.flush();
    return;
  }
  const int count = getfaultlog(-1, 0, nullptr, 0, 0);
  const int size = getfaultlog(-2, 0, nullptr, 0, 0);
  if (count <= 0 || size <= 0) return;
  HTTP_TRACE("Http_Reset_Log : size[%d]\r\n", size);
  std::vector<char> record(static_cast<size_t>(size) + 1);
  const int first = (options & LAST_OPT) ? count - 1 : 0;
  for (int i = first; i < count; ++i) {
    const int n = getfaultlog(i, 1, record.data(), options & STACK_OPT, record.size());
    if (n < 0) continue;
    char head[40];
    out.add(head, static_cast<size_t>(snprintf(head, sizeof head, "index(%d)<BR>", i + 1)));
    out.add(std::string(60, '*').c_str());
    out.add("<BR>");
    LineSplitter lines{&out};
    lines.feed(record.data(), static_cast<size_t>(n));
    lines.end();
    out.flush();
  }
}

int LogView(HttpSocket* slot, HttpPostVars* vars) {
  u8 options = 0;
  const char* marks[3] = {"", "", ""};  // FILEDUMP_OPT, LAST_OPT, STACK_OPT
  for (int i = 1; i < vars->iNumParams; ++i) {
    const char* name = vars->axParam[i].pchParamName;
    if (name == nullptr) continue;
    if (strcmp(name, "FILEDUMP_OPT") == 0) {
      options |= FILEDUMP_OPT;
      marks[0] = "checked";
    } else if (strcmp(name, "LAST_OPT") == 0) {
      options |= LAST_OPT;
      marks[1] = "checked";
    } else if (strcmp(name, "STACK_OPT") == 0) {
      options |= STACK_OPT;
      marks[2] = "checked";
    } else if (strcmp(name, "LOG_CLEAR") == 0) {
      getfaultlog(-3, 0, nullptr, 0, 0);
    }
  }
  int count = getfaultlog(-1, 0, nullptr, 0, 0);
  if (count < 1) count = 0;
  const int old = host_open(kLogTmp, O_RDONLY);
  if (old >= 0) {
    HTTP_TRACE("close file[%d]\r\n", old);
    host_close(old);
    HTTP_TRACE("remove file[%d]\r\n", old);
    MergeFileRemove(kLogTmp);
  }
  if (!_HttpLoadFile("log.htm")) {
    snprintf(vars->achRedirect, sizeof vars->achRedirect, "log.htm");
    HTTP_TRACE("reset log html file Read fail \r\n");
    return 0;
  }
  if (slot->iFile > 0) host_close(slot->iFile);
  // The page's own copy for this request, made anew for the next: nothing reads it back.
  host_safe_writer view("the fault-log page's view");
  slot->iFile = MergeFileOpen(kLogTmp, MERGE_OPEN_CREATE);
  HTTP_TRACE("merge file open[%d]\r\n", slot->iFile);
  if (slot->iFile < 0) {
    slot->iFile = 0;
    snprintf(vars->achRedirect, sizeof vars->achRedirect, "log.htm");
    return 0;
  }
  http_fill_log_template(HttpTempFileBuf, count, marks, slot->iFile);
  // The posted fields point into the slot's request buffer: the body is built in a buffer
  // of its own.
  std::vector<char> work(LogOut::kSize);
  Http_Reset_Log(work.data(), options, slot->iFile);
  MergeFileWrite(slot->iFile, static_cast<int>(strlen(kLogTail)), kLogTail);
  return 5;
}

// ---- the delete forms of the list pages ------------------------------------------------------

int sg_del_process(HttpSocket*, HttpPostVars* vars) {
  HTTP_TRACE("[%s] pp->iNumParams=%d\r\n", __func__, vars->iNumParams);
  if (vars->iNumParams < 2) return 0;
  bool lost[7] = {};
  for (int i = 0; i < vars->iNumParams; ++i) {
    const char* name = vars->axParam[i].pchParamName;
    const char* value = vars->axParam[i].pchParamValue;
    if (name == nullptr || value == nullptr) continue;
    HTTP_TRACE("[%s] #=%d, pchParamName=[%s]\r\n", __func__, i, name);
    const int type = numbered(name, "SGLIST", 6);
    if (type == 0) continue;
    HTTP_TRACE("SGLIST%d - %s\r\n", type, value);
    // The value becomes part of a path: only a greeting number is taken.
    const long n = digits_value(value, 3);
    if (n < 1 || n > kMaxSg) {
      HTTP_TRACE("SGLIST%d refused\r\n", type);
      continue;
    }
    if (web_delete_sg(type, value) == 1) lost[type] = true;
  }
  for (int t = 1; t <= 6; ++t)
    if (lost[t]) web_check_system_greeting(t);
  snprintf(vars->achRedirect, sizeof vars->achRedirect, "sg_ind_down.htm");
  return 0;
}

int ind_ug_del_process(HttpSocket*, HttpPostVars* vars) {
  HTTP_TRACE("[%s] pp->iNumParams=%d\r\n", __func__, vars->iNumParams);
  if (vars->iNumParams < 2) return 0;
  for (int i = 0; i < vars->iNumParams; ++i) {
    const char* name = vars->axParam[i].pchParamName;
    const char* value = vars->axParam[i].pchParamValue;
    if (name == nullptr || value == nullptr) continue;
    HTTP_TRACE("[%s] #=%d, pchParamName=[%s]\r\n", __func__, i, name);
    const int g = numbered(name, "INDUG_LIST", 4);
    if (g == 0) continue;
    HTTP_TRACE("Delete INDUG_LIST%d - %s\r\n", g, value);
    if (digits_value(value, kStationMax) < 1) {
      HTTP_TRACE("INDUG_LIST%d refused\r\n", g);
      continue;
    }
    char file[24];
    if (vsf_stem_name(file, sizeof file, VSF_UG, value, static_cast<u8>(g)) == 0) remove_user_greeting(file);
  }
  snprintf(vars->achRedirect, sizeof vars->achRedirect, "ug_ind_down.htm");
  return 0;
}

// ---- templates and file names ---------------------------------------------------------------

int _HttpLoadFile(const char* name) {
  char path[160];
  memset(HttpTempFileBuf, 0, sizeof HttpTempFileBuf);
  if (name == nullptr || snprintf(path, sizeof path, "/home/http/%s", name) >= static_cast<int>(sizeof path)) return 0;
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) {
    HTTP_TRACE("wad file open error = [%s]\r\n", path);
    return 0;
  }
  const off_t size = host_lseek(fd, 0, SEEK_END);
  host_lseek(fd, 0, SEEK_SET);
  if (size < 0 || size >= static_cast<off_t>(sizeof HttpTempFileBuf)) {
    HTTP_TRACE("wad file size too big error = [%s]\r\n", path);
    host_close(fd);
    return 0;
  }
  const int n = MergeFileRead(fd, static_cast<int>(size), HttpTempFileBuf);
  host_close(fd);
  if (n != size) {
    memset(HttpTempFileBuf, 0, sizeof HttpTempFileBuf);
    HTTP_TRACE("wad file read size error = [%s]\r\n", path);
    return 0;
  }
  HTTP_TRACE("wad file read success = [%s]\r\n", path);
  return 1;
}

int _HttpFileNameCompare(const char* name, const char* mask) {
  if (name == nullptr || mask == nullptr || mask[0] == 0) {
    HTTP_TRACE("file compare error 2\r\n");
    return 0;
  }
  const size_t m = strlen(mask);
  if (strlen(name) < m) {
    HTTP_TRACE("file compare error 3\r\n");
    return 0;
  }
  for (size_t i = 0; i < m; ++i) {
    if (mask[i] == '*') return 1;
    if (mask[i] == '?') continue;
    if (tolower(static_cast<unsigned char>(mask[i])) != tolower(static_cast<unsigned char>(name[i]))) return 0;
  }
  return 1;
}

int _HttpFileFind(const char* dir, const char* mask, char* out, size_t size) {
  if (dir == nullptr || mask == nullptr || out == nullptr || size == 0) return 0;
  DIR* d = host_opendir(dir);
  if (d == nullptr) return 0;
  int found = 0;
  while (dirent* e = host_readdir(d)) {
    char path[512];
    struct stat st;
    if (snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= static_cast<int>(sizeof path)) continue;
    if (host_stat(path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!_HttpFileNameCompare(e->d_name, mask) || strlen(e->d_name) >= size) continue;
    memcpy(out, e->d_name, strlen(e->d_name) + 1);
    found = 1;
    break;
  }
  host_closedir(d);
  return found;
}

int _HttpMaskFileDelete(const char* mask) {
  // A mask of wildcards alone would match the board's own files: it must name some.
  size_t fixed = 0;
  for (const char* p = mask; p != nullptr && *p != 0 && *p != '*'; ++p)
    if (*p != '?') ++fixed;
  if (fixed < 3) {
    HTTP_TRACE("mask delete refused [%s]\r\n", mask ? mask : "");
    return 0;
  }
  static constexpr const char* kKeep[] = {"config1", "config2", "_main_app1.rom", "_main_app2.rom", "autoload"};
  std::vector<std::string> names;
  if (DIR* d = host_opendir("/home")) {
    while (dirent* e = host_readdir(d)) {
      char path[300];
      struct stat st;
      snprintf(path, sizeof path, "/home/%s", e->d_name);
      if (host_stat(path, &st) != 0 || S_ISDIR(st.st_mode) || !_HttpFileNameCompare(e->d_name, mask)) continue;
      bool keep = false;
      for (const char* k : kKeep) keep |= strcasecmp(e->d_name, k) == 0;  // the compare ignores case
      if (!keep) names.emplace_back(e->d_name);
    }
    host_closedir(d);
  }
  for (const std::string& n : names) {
    const std::string path = "/home/" + n;
    if (MergeFileRemove(path.c_str()) != 0) break;
  }
  return 1;
}

void _HttpChangeFileName(char* out, const char* name, size_t size) { snprintf(out, size, "%s/%s", "/home/http", name); }

namespace {

bool ends_ci(const char* name, const char* tail) {
  const size_t n = strlen(name), t = strlen(tail);
  return n >= t && vexil_stricmp(name + n - t, tail) == 0;
}

// The characters of [from, first ".") as a number (leading zeros allowed); -1 when one is
// not a digit, there are none, or the number passes 999999.
long number_before_dot(const char* from) {
  const size_t n = strcspn(from, ".");
  if (n == 0) return -1;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (from[i] < '0' || from[i] > '9') return -1;
    v = v * 10 + (from[i] - '0');
    if (v > 999999) return -1;
  }
  return v;
}

}  // namespace

int _HttpCheckVsfFileName(const char* name, int subType) {
  if (name == nullptr) return 0;
  char mask[32];
  if (subType >= 1 && subType <= 6) {
    snprintf(mask, sizeof mask, "%s????.rom", "??96W");
    return _HttpFileNameCompare(name, mask);
  }
  if (subType >= 11 && subType <= 16) {
    if (!ends_ci(name, "wav") && !ends_ci(name, "ppt")) return 0;
    const long v = number_before_dot(name);
    HTTP_TRACE("pchFilename = %ld\r\n", v);
    // Prompt numbers start at 1.
    return v >= 1 && v <= 999 ? 1 : 0;
  }
  if (subType >= 31 && subType <= 36) {
    snprintf(mask, sizeof mask, "%sTYPE?.rom", "SG");
    return _HttpFileNameCompare(name, mask);
  }
  if (subType >= 41 && subType <= 46) {
    if (!ends_ci(name, "wav") && !ends_ci(name, "sys")) return 0;
    long v;
    if (name[0] != 0 && name[1] == '_') {
      if (name[0] < '1' || name[0] > '6') return 0;
      v = number_before_dot(name + 2);
    } else {
      v = number_before_dot(name);
    }
    return v >= 1 && v <= kMaxSg ? 1 : 0;
  }
  if (subType == 151) return strncmp(name, "CDN", 3) == 0 && ends_ci(name, "rom") ? 1 : 0;
  if (subType == 152) return strncmp(name, "UG", 2) == 0 && ends_ci(name, "rom") ? 1 : 0;
  return 1;
}
