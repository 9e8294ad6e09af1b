// The POST side of the web server: urlencoded forms, multipart/form-data with one file
// part, the hand-over to the post and upload callbacks, and the answers to their results.
// Runs in the web server thread on the slot that received the request; see http.h.
//
// The multipart reader keeps a 2000-byte window of the body in the slot's buffer: file data
// that has no boundary in a full window goes to the upload callback 1024 bytes at a time,
// and the rest of the window (976 bytes, more than a boundary line) stays to be searched
// with the next receive.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "console/mtprint.h"
#include "web/web.h"
#include "host/host_net.h"
#include "host/host_sys.h"
#include "web/http.h"
#include "web/mergefile.h"
#include "web/webcb.h"

#define HTTP_TRACE(...)                  \
  do {                                   \
    if (tr3_Flag) mt_printf(__VA_ARGS__); \
  } while (0)

namespace {

constexpr int kDrainBuf = 8192;  // one receive of a drain
constexpr u32 kStepSecs = 5;
constexpr u32 kRefusedDrainSecs = 2;  // the drain of a post refused on its headers

const char* find_ci(const char* text, int len, const char* pat) {
  return len > 0 ? _HttpStrStrNoCase(text, static_cast<size_t>(len), pat) : nullptr;
}

const char* find_bytes(const char* text, int len, const char* pat, int plen) {
  for (int i = 0; i + plen <= len; ++i)
    if (memcmp(text + i, pat, static_cast<size_t>(plen)) == 0) return text + i;
  return nullptr;
}

// A decimal number at p (after blanks); -1 for none. Bounded: a huge length is no length.
long long parse_length(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  long long v = 0;
  const char* q = p;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    if (v > 0x7FFFFFFF) return -1;
  }
  return q == p ? -1 : v;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only these fields of a peer that has not logged in reach the post callback: the login
// itself and where to go after it. Anything else could change the board.
bool allowed_without_login(const char* name) { return strcmp(name, ".PASSWORD") == 0 || strcmp(name, ".REDIRECT") == 0; }

bool has_field(const HttpPostVars* vars, const char* name) {
  for (int i = 0; i < vars->iNumParams; ++i)
    if (vars->axParam[i].pchParamName != nullptr && strcmp(vars->axParam[i].pchParamName, name) == 0) return true;
  return false;
}

// Where a refused login sends the browser, as the post callback would: its last
// ".REDIRECT" (or "REDIRECT") that fits, else the default page. A login that is not looked
// at gets the same answer, so the guesser cannot tell which of its posts counted.
const char* refused_target(const HttpPostVars* vars) {
  const char* to = g_chDefaultPage;
  for (int i = 0; i < vars->iNumParams; ++i) {
    const char* n = vars->axParam[i].pchParamName;
    const char* v = vars->axParam[i].pchParamValue;
    if (n != nullptr && v != nullptr && (strcmp(n, ".REDIRECT") == 0 || strcmp(n, "REDIRECT") == 0) &&
        strlen(v) < sizeof vars->achRedirect)
      to = v;
  }
  return to;
}

// The fields the post callback sees: one password a post, the first. The pace counts each
// login post as one refusal, so a post may not test more than one password.
void one_password(const HttpPostVars* vars, HttpPostVars* out) {
  out->iNumParams = 0;
  out->achRedirect[0] = 0;
  bool password = false;
  for (int i = 0; i < vars->iNumParams; ++i) {
    const char* n = vars->axParam[i].pchParamName;
    if (n != nullptr && strcmp(n, ".PASSWORD") == 0) {
      if (password) {
        HTTP_TRACE("Http POST var [%s] skipped - one password a post\r\n", n);
        continue;
      }
      password = true;
    }
    out->axParam[out->iNumParams++] = vars->axParam[i];
  }
}

// When a multipart body must be in by: no step without data, and on average at least the
// floor rate after its first step.
u32 body_deadline(const HttpMultipartInfo* mp) {
  const u32 step = http_now() + kStepSecs;
  const long long paced = static_cast<long long>(mp->dwBodyStart) + kStepSecs + mp->llBodyRead / HTTP_BODY_FLOOR_RATE;
  return paced < step ? static_cast<u32>(paced) : step;
}

char* dup_text(const char* p, int len) {
  char* t = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
  if (t != nullptr) {
    memcpy(t, p, static_cast<size_t>(len));
    t[len] = 0;
  }
  return t;
}

// The slot whose upload call runs in this thread: the upload code binds a download to it.
thread_local HttpSocket* t_uploadSlot = nullptr;

// One upload call; a rise of g_bDownloading during it belongs to this slot, a fall ends that.
int upload(HttpSocket* s, u8 flags, u8* data, int len) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  const u8 before = g_bDownloading;
  t_uploadSlot = s;
  const int r = g_pfnFileUpload.load()(mp->iUploadType, mp->iUploadSubType, mp->pchUploadName, flags, data, len);
  t_uploadSlot = nullptr;
  if (before == 0 && g_bDownloading == 1) s->bDownloading = 1;
  // A callback that ended its download itself gave the flag back: the slot's close must
  // not lower one that a later download raised.
  if (before == 1 && g_bDownloading == 0) s->bDownloading = 0;
  return r;
}

const char* success_page(int sub) {
  if ((sub >= 1 && sub <= 6) || (sub >= 11 && sub <= 16) || (sub >= 31 && sub <= 36) || (sub >= 41 && sub <= 46))
    return "upsuccess_no_reset.htm";
  if (sub == 151) return "upsuccess_cdn.htm";
  if (sub == 152 || (sub >= 155 && sub <= 158)) return "upsuccess_ug.htm";
  return "upsuccess.htm";
}

// The page of a refused file name, by upload sub-type.
void name_fail_page(HttpSocket* s, int sub) {
  if (sub >= 11 && sub <= 16)
    make_ind_pt_up_filename_fail(s);
  else if (sub >= 41 && sub <= 46)
    make_ind_sg_up_filename_fail(s);
  else
    make_pt_sg_up_filename_fail(s);
}

// A failure page made by a builder into pucData, sent as raw HTML.
void send_fail_page(HttpSocket* s) {
  http_free_multipart(s);
  http_send_raw(s);
}

// The end of an upload: the answer by the callback's result for the last chunk.
void upload_done(HttpSocket* s, int result) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  const int sub = mp->iUploadSubType;
  // A failure page is an answer too: the client reads it rather than a reset.
  if (result != 1) http_drain_after(s, mp->llBodyLeft, http_now() + kStepSecs);
  switch (result) {
    case 1: {
      HTTP_TRACE("File Upload Success\r\n");
      snprintf(mp->achResultPage, sizeof mp->achResultPage, "%s", success_page(sub));
      HTTP_TRACE("_HttpNotifyPostVars\r\n");
      http_drain_after(s, mp->llBodyLeft, http_now() + kStepSecs);
      char page[128];
      snprintf(page, sizeof page, "%s", mp->achResultPage);
      http_free_multipart(s);
      HttpPostVars none{};
      _HttpNotifyPostVars(s, &none, page);
      HTTP_TRACE("Send [upsuccess] on socket [%d] complete!\r\n", s->iSocket);
      return;
    }
    case 2:
      HTTP_TRACE("File Upload Fail (not enough space in NF1 and NF2 or /home/http)\r\n");
      make_mem_fail_msg(s);
      break;
    case 3:
      HTTP_TRACE("File Upload Fail (not enough space in /home/http)\r\n");
      make_mem_fail_msg(s);
      break;
    case 4:
      HTTP_TRACE("File Upload Fail (wrong file format)\r\n");
      make_wrong_filfmt_msg(s);
      break;
    case -1:
      HTTP_TRACE("File Upload Fail (file name error)\r\n");
      name_fail_page(s, sub);
      break;
    default:
      HTTP_TRACE("File Upload Fail\r\n");
      make_upload_fail_msg(s);
      break;
  }
  send_fail_page(s);
}

// A new field of the multipart form; false when the form has no room left.
bool add_field(HttpMultipartInfo* mp, const char* name, int nlen, const char* value, int vlen) {
  if (mp->xPostVars.iNumParams >= HTTP_MAX_POST_VARS) return false;
  char* n = dup_text(name, nlen);
  char* v = dup_text(value, vlen);
  if (n == nullptr || v == nullptr) {
    free(n);
    free(v);
    return false;
  }
  auto& p = mp->xPostVars.axParam[mp->xPostVars.iNumParams++];
  p.pchParamName = n;
  p.pchParamValue = v;
  return true;
}

enum class Step { more, wait, done };

// Drops the first n bytes of the window.
void drop(HttpSocket* s, int n) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  memmove(s->pucData, s->pucData + n, static_cast<size_t>(mp->iWriteLocation - n));
  mp->iWriteLocation -= n;
  memset(s->pucData + mp->iWriteLocation, 0, static_cast<size_t>(HTTP_MULTIPART_BUF - mp->iWriteLocation));
}

// The part that follows a boundary at the front of the window.
Step read_part(HttpSocket* s) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  const char* buf = reinterpret_cast<const char*>(s->pucData);
  const int have = mp->iWriteLocation;
  const int blen = static_cast<int>(strlen(mp->achBoundary));
  // The closing boundary ends the form.
  const char* b = find_bytes(buf, have, mp->achBoundary, blen);
  if (b != nullptr) {
    const int after = static_cast<int>(b - buf) + blen;
    if (after + 2 > have) return Step::wait;
    if (buf[after] == '-' && buf[after + 1] == '-') {
      if (mp->achResultPage[0] != 0) {
        char page[128];
        snprintf(page, sizeof page, "%s", mp->achResultPage);
        _HttpNotifyPostVars(s, &mp->xPostVars, page);
      } else {
        _HttpNotifyPostVars(s, &mp->xPostVars, nullptr);
      }
      http_free_multipart(s);
      HTTP_TRACE("Multipart POST on socket %d complete!\r\n", s->iSocket);
      return Step::done;
    }
  }
  const char* cd = find_ci(buf, have, "Content-Disposition: form-data; name=");
  const char* hend = find_bytes(buf, have, "\r\n\r\n", 4);
  if (cd == nullptr || hend == nullptr) {
    HTTP_TRACE("Waiting for multipart header description on socket %d\r\n", s->iSocket);
    return Step::wait;
  }
  if (cd > hend) {
    _HttpCloseSocket(s);  // a part without its description
    return Step::done;
  }
  const char* fn = find_ci(buf, static_cast<int>(hend - buf), "filename=");
  const char* vstart = hend + 4;
  const char* vend = nullptr;
  if (fn == nullptr) {
    vend = find_bytes(vstart, have - static_cast<int>(vstart - buf), "\r\n", 2);
    if (vend == nullptr) {
      HTTP_TRACE("Waiting for multipart variable value on socket %d\r\n", s->iSocket);
      return Step::wait;
    }
  }
  if (!_HttpCheckAuthentication(s)) {
    // The login ended while the form came (it was checked on the request's headers).
    HTTP_TRACE("_HttpCheckAuthentication(phsSocket) == FALSE\r\n");
    http_drain_after(s, mp->llBodyLeft, http_now() + kStepSecs);
    http_free_multipart(s);
    _HttpRedirect(s, g_chPasswordPage);
    HTTP_TRACE("Multipart POST on socket %d complete!\r\n", s->iSocket);
    return Step::done;
  }
  // The name between the quotes after "name=", within the part's header.
  const char* q1 = static_cast<const char*>(memchr(cd, '"', static_cast<size_t>(hend - cd)));
  const char* q2 = q1 ? static_cast<const char*>(memchr(q1 + 1, '"', static_cast<size_t>(hend - q1 - 1))) : nullptr;
  const char* value = vstart;
  int vlen = vend ? static_cast<int>(vend - vstart) : 0;
  if (fn != nullptr) {
    const char* f1 = static_cast<const char*>(memchr(fn, '"', static_cast<size_t>(hend - fn)));
    const char* f2 = f1 ? static_cast<const char*>(memchr(f1 + 1, '"', static_cast<size_t>(hend - f1 - 1))) : nullptr;
    if (f2 == nullptr) {
      _HttpCloseSocket(s);
      return Step::done;
    }
    value = f1 + 1;
    vlen = static_cast<int>(f2 - value);
  }
  if (q2 == nullptr || !add_field(mp, q1 + 1, static_cast<int>(q2 - q1 - 1), value, vlen)) {
    _HttpCloseSocket(s);
    return Step::done;
  }
  const auto& field = mp->xPostVars.axParam[mp->xPostVars.iNumParams - 1];
  HTTP_TRACE("Http multipart POST var %d [%s]=[%s]\r\n", mp->xPostVars.iNumParams - 1, field.pchParamName, field.pchParamValue);
  if (strcmp(field.pchParamName, "VSFPT_UPLOAD") == 0) {
    mp->iUploadType = 1;
    const long long sub = parse_length(field.pchParamValue);
    mp->iUploadSubType = sub < 0 ? 0 : static_cast<i32>(sub);
    HTTP_TRACE("########## [%s][%s][%s][%s] ##########\r\n", field.pchParamName, field.pchParamValue, "", "");
  }
  if (fn != nullptr) {
    // The file's name must be one plain name: the upload code makes paths of it.
    char base[128];
    const bool named = _HttpGetFileName(field.pchParamValue, base, sizeof base) == 1;
    const char* slash = strrchr(field.pchParamValue, '\\');
    const char* raw = slash ? slash + 1 : field.pchParamValue;
    if (!named ? strchr(raw, '/') != nullptr || strcmp(raw, "..") == 0
               : !merge_plain_name(base, strlen(base), 127)) {
      HTTP_TRACE("File Upload Fail (file name error)\r\n");
      http_drain_after(s, mp->llBodyLeft, http_now() + kStepSecs);
      name_fail_page(s, mp->iUploadSubType);
      send_fail_page(s);
      return Step::done;
    }
    if (strcmp(field.pchParamName, "uploadfile") == 0 && named) {
      char path[160];
      snprintf(path, sizeof path, "/home/http/%s", base);
      // Only a file that this upload makes is removed with the slot.
      if (host_access(path, F_OK) != 0) http_set_temp_file(s, path);
    }
    mp->pchUploadName = field.pchParamValue;
    mp->ucUploadFlags = HTTP_UPLOAD_FIRST;
    drop(s, static_cast<int>(vstart - buf));
    return Step::more;
  }
  drop(s, static_cast<int>(vend - buf));
  return Step::more;
}

// Works through the window: boundaries, part headers, file data.
void parse_window(HttpSocket* s) {
  for (;;) {
    HttpMultipartInfo* mp = s->pxMultipartInfo;
    if (mp == nullptr) return;
    const char* buf = reinterpret_cast<const char*>(s->pucData);
    char mark[84];
    const int mlen = snprintf(mark, sizeof mark, "\r\n%s", mp->achBoundary);
    const char* b = find_bytes(buf, mp->iWriteLocation, mark, mlen);
    if (b != nullptr && mp->pchUploadName != nullptr) {
      mp->ucUploadFlags |= HTTP_UPLOAD_LAST;
      const int r = upload(s, mp->ucUploadFlags, s->pucData, static_cast<int>(b - buf));
      mp->pchUploadName = nullptr;
      HTTP_TRACE("Multipart file POST on socket %d complete\r\n", s->iSocket);
      upload_done(s, r);
      return;
    }
    if (b != nullptr) {
      const Step st = read_part(s);
      if (st == Step::done) return;
      if (st == Step::more) continue;
    }
    if (mp->iWriteLocation < HTTP_MULTIPART_BUF) return;
    if (mp->pchUploadName == nullptr) {
      _HttpCloseSocket(s);
      return;
    }
    upload(s, mp->ucUploadFlags, s->pucData, HTTP_UPLOAD_CHUNK);
    mp->ucUploadFlags = 0;
    drop(s, HTTP_UPLOAD_CHUNK);
  }
}

// After the window's work: when the announced length has come and the form has not ended
// in it, what the client sends past it is not the form. An open upload is dropped and fails.
void body_end(HttpSocket* s) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  if (mp == nullptr || s->hssState != HTTPSOCKETSTATE_RECEIVING || mp->llBodyLeft > 0) return;
  HTTP_TRACE("Multipart POST on socket %d ended before its closing boundary\r\n", s->iSocket);
  if (mp->pchUploadName == nullptr) {
    _HttpCloseSocket(s);
    return;
  }
  http_abort_upload(s);
  HTTP_TRACE("File Upload Fail\r\n");
  make_upload_fail_msg(s);
  send_fail_page(s);
}

}  // namespace

HttpSocket* HttpUploadSlot(void) { return t_uploadSlot; }

void http_drain_after(HttpSocket* s, int64_t left, u32 until) {
  s->llDrainLeft = left < HTTP_DRAIN_MAX ? (left > 0 ? left : 0) : HTTP_DRAIN_MAX;
  s->dwDrainEnd = until;
}

bool _HttpReceiveDummydata(HttpSocket* s) {
  if (s->llDrainLeft <= 0) return false;
  char scratch[kDrainBuf];
  const size_t want = s->llDrainLeft < kDrainBuf ? static_cast<size_t>(s->llDrainLeft) : kDrainBuf;
  const ssize_t n = host_recvfrom(s->iSocket, scratch, want, MSG_DONTWAIT, nullptr, nullptr);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) {
    s->llDrainLeft = 0;  // the client has closed its side, or failed
    return false;
  }
  s->llDrainLeft -= n;
  if (s->llDrainLeft <= 0) HTTP_TRACE("dummy data count execss\r\n");
  return s->llDrainLeft > 0;
}

void http_abort_upload(HttpSocket* s) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  if (mp == nullptr || mp->pchUploadName == nullptr) return;
  u8 none = 0;
  upload(s, HTTP_UPLOAD_ABORT, s->pucData != nullptr ? s->pucData : &none, 0);
  mp->pchUploadName = nullptr;
}

void http_free_multipart(HttpSocket* s) {
  if (HttpMultipartInfo* mp = s->pxMultipartInfo) {
    for (int i = 0; i < mp->xPostVars.iNumParams; ++i) {
      free(mp->xPostVars.axParam[i].pchParamName);
      free(mp->xPostVars.axParam[i].pchParamValue);
    }
    free(mp);
    s->pxMultipartInfo = nullptr;
  }
}

void _HttpDecodeString(char* text) {
  char* out = text;
  for (const char* p = text; *p != 0;) {
    if (*p == '+') {
      *out++ = ' ';
      ++p;
    } else if (*p == '%') {
      if (p[1] == 0 || p[2] == 0) break;  // a cut escape ends the text
      const int hi = hex(p[1]);
      const int lo = hex(p[2]);
      if (hi < 0 || lo < 0) {
        *out++ = *p++;  // not an escape: kept as it stands
        continue;
      }
      *out++ = static_cast<char>(hi << 4 | lo);
      p += 3;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

void _HttpNotifyPostVars(HttpSocket* s, HttpPostVars* vars, const char* redirect) {
  HttpPostVars seen{};  // what the callback is given
  if (redirect != nullptr) {
    snprintf(vars->achRedirect, sizeof vars->achRedirect, "%s", redirect);
  } else if (vars->iNumParams > 0) {
    char addr[20];
    const u32 peer = [&] {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      return host_getpeername(s->iSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohl(a.sin_addr.s_addr) : 0u;
    }();
    snprintf(addr, sizeof addr, "%u.%u.%u.%u", peer >> 24, (peer >> 16) & 255, (peer >> 8) & 255, peer & 255);
    const bool login = g_bAuthenticationOn && has_field(vars, ".PASSWORD");
    if (login) {
      if (const u64 left = webdoor_login_wait(http_door(), peer, s->dwDoorOrder, host_steady_usec() / 1000); left > 0) {
        // Nothing of the post is used; it is answered as a refused login is, and counts
        // among its address's tries (the pace looks first at those with fewest).
        HTTP_TRACE("Http login of %s not looked at (%u ms of its pace left)\r\n", addr, static_cast<unsigned>(left));
        webdoor_login_unlooked(http_door(), peer, host_steady_usec() / 1000);
        _HttpRedirect(s, refused_target(vars));
        return;
      }
    }
    const bool logged_in = _HttpCheckAuthentication(s);
    one_password(vars, &seen);
    vars = &seen;
    const int r = g_pfnPost.load()(s, vars);
    if (login) {
      // The pace runs from the answer, after the callback's work.
      if (r == 1)
        http_door_login_passed(peer);
      else if (r == 0 || r == 2)
        webdoor_login_refused(http_door(), peer, host_steady_usec() / 1000);
    }
    switch (r) {
      case 1:
        g_dwAuthenticatedNode = peer;
        g_dwAuthenticationExpirationTime = http_now() + HTTPAUTHTIMEOUT;
        HTTP_TRACE("Http authenticated node %s\r\n", addr);
        break;
      case 2:
        HTTP_TRACE("Http authentication fail! (%s NOT authenticated)\r\n", addr);
        g_dwAuthenticatedNode = 0;
        break;
      case 3:
        if (logged_in) {
          HTTP_TRACE("Http authentication on\r\n");
          g_bAuthenticationOn = 1;
        }
        break;
      case 4:
        if (logged_in) {
          HTTP_TRACE("Http authentication off\r\n");
          g_bAuthenticationOn = 0;
        }
        break;
      case 5:
        if (s->iFile > 0) {
          free(s->pucData);
          s->pucData = nullptr;
          s->iDataLength = 0;
          s->iBufferSize = 0;
          s->iFileType = HTTPFILETYPE_HTML;
          s->bRawDataSend = 0;
          s->bHeaderSent = 0;
          s->bSubst = 0;
          http_answer_begin(s);
          return;
        }
        break;
      default:
        break;
    }
  }
  _HttpRedirect(s, vars->achRedirect[0] != 0 ? vars->achRedirect : "/");
}

void _HttpProcessPostVars(HttpSocket* s, int offset, int length) {
  if (offset + length > s->iDataLength) http_assert_fail("iContentOffset+iContentLength<=phsSocket->iDataLength");
  const bool auth = _HttpCheckAuthentication(s);
  if (g_pfnPost.load() == nullptr) {
    _HttpRedirect(s, "/");
    return;
  }
  char* body = reinterpret_cast<char*>(s->pucData) + offset;
  body[length] = 0;
  HttpPostVars vars{};
  char* p = body;
  for (int i = 0; i < HTTP_MAX_POST_VARS; ++i) {
    char* eq = strchr(p, '=');
    if (eq == nullptr) break;
    *eq = 0;
    char* value = eq + 1;
    char* amp = strchr(value, '&');
    if (amp != nullptr) *amp = 0;
    if (!auth && !allowed_without_login(p)) {
      HTTP_TRACE("Http POST var [%s]=[%s] skipped - not authenticated\r\n", p, value);
    } else {
      _HttpDecodeString(value);
      vars.axParam[vars.iNumParams].pchParamName = p;
      vars.axParam[vars.iNumParams].pchParamValue = value;
      ++vars.iNumParams;
    }
    if (amp == nullptr) break;
    p = amp + 1;
  }
  _HttpNotifyPostVars(s, &vars, nullptr);
}

void _HttpProcessPost(HttpSocket* s) {
  char* text = reinterpret_cast<char*>(s->pucData);
  text[s->iDataLength] = 0;
  const int have = s->iDataLength;
  const char* cl = find_ci(text, have, "Content-Length:");
  const long long length = cl ? parse_length(cl + 15) : -1;
  if (cl != nullptr && length >= 0) g_iContentLength = static_cast<i32>(length - 15);
  if (length <= 0) return;  // waits for the header, or for the deadline
  const char* hend = find_bytes(text, have, "\r\n\r\n", 4);
  if (find_ci(text, have, "multipart/form-data") != nullptr) {
    if (hend == nullptr) {
      HTTP_TRACE("Http multipart POST on socket %d waiting for additional header info\r\n", s->iSocket);
      return;
    }
    HTTP_TRACE("Http multipart POST received on socket %d\r\n", s->iSocket);
    const int body_here = have - static_cast<int>(hend - text) - 4;
    if (!_HttpCheckAuthentication(s)) {
      // Refused on its headers: its body is not read, only drained for a moment and never
      // past the request's own step, so a peer without the password holds its slot no
      // longer than that (an honest browser's body of up to 64 KB comes in far less).
      HTTP_TRACE("_HttpCheckAuthentication(phsSocket) == FALSE\r\n");
      const u32 until = http_now() + kRefusedDrainSecs;
      http_drain_after(s, length - body_here, until < s->dwDeadline ? until : s->dwDeadline);
      _HttpRedirect(s, g_chPasswordPage);
      HTTP_TRACE("Multipart POST on socket %d complete!\r\n", s->iSocket);
      return;
    }
    const char* bp = find_ci(text, static_cast<int>(hend - text), "boundary=");
    if (bp == nullptr) {
      HTTP_TRACE("Error! Http multipart POST header recvd on socket %d does not contain a boundary value\r\n", s->iSocket);
      _HttpCloseSocket(s);
      return;
    }
    bp += 9;
    if (*bp == '"') ++bp;
    const size_t blen = strcspn(bp, "\"; \t\r\n");
    // A boundary that does not fit could never be found whole: the post is refused.
    if (blen == 0 || blen + 3 > sizeof(HttpMultipartInfo::achBoundary)) {
      _HttpCloseSocket(s);
      return;
    }
    // Without memory for the form this request fails; the server serves on.
    auto* mp = static_cast<HttpMultipartInfo*>(host_calloc(1, sizeof(HttpMultipartInfo)));
    u8* buf = mp != nullptr ? static_cast<u8*>(host_calloc(1, HTTP_MULTIPART_BUF)) : nullptr;
    if (buf == nullptr) {
      HTTP_TRACE("Http multipart POST on socket %d: no memory for the form\r\n", s->iSocket);
      free(mp);
      _HttpCloseSocket(s);
      return;
    }
    memcpy(mp->achBoundary, "--", 2);
    memcpy(mp->achBoundary + 2, bp, blen);
    s->pxMultipartInfo = mp;
    // The body from the second CR LF of the header's end: the first boundary is then
    // preceded by a CR LF like every later one.
    const int from = static_cast<int>(hend - text) + 2;
    // Only the announced length is the body: what comes past it is not read as the form.
    const int keep = body_here > length ? static_cast<int>(length) + 2 : have - from;
    memcpy(buf, s->pucData + from, static_cast<size_t>(keep));
    free(s->pucData);
    s->pucData = buf;
    s->iBufferSize = HTTP_MULTIPART_BUF;
    mp->iWriteLocation = keep;
    mp->llBodyLeft = length - (keep - 2);
    mp->llBodyRead = keep - 2;
    mp->dwBodyStart = http_now();
    s->dwDeadline = body_deadline(mp);
    // What came with the header may already hold the whole form.
    parse_window(s);
    body_end(s);
    return;
  }
  if (hend == nullptr) return;
  const int offset = static_cast<int>(hend - text) + 4;
  if (have - offset < length) {
    HTTP_TRACE("Http POST on socket %d waiting for additional data (%d of %d recvd)\r\n", s->iSocket, have - offset, static_cast<int>(length));
    return;
  }
  _HttpProcessPostVars(s, offset, static_cast<int>(length));
}

void _HttpProcessMultipartPost(HttpSocket* s, bool readable) {
  HttpMultipartInfo* mp = s->pxMultipartInfo;
  if (readable && mp->iWriteLocation < HTTP_MULTIPART_BUF && mp->llBodyLeft > 0) {
    size_t room = static_cast<size_t>(HTTP_MULTIPART_BUF - mp->iWriteLocation);
    if (static_cast<int64_t>(room) > mp->llBodyLeft) room = static_cast<size_t>(mp->llBodyLeft);
    const ssize_t n = host_recvfrom(s->iSocket, s->pucData + mp->iWriteLocation, room, 0, nullptr, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      HTTP_TRACE("Socket closed by peer\r\n");
      _HttpCloseSocket(s);  // tells an open upload that it ends here
      return;
    }
    mp->iWriteLocation += static_cast<i32>(n);
    mp->llBodyLeft -= n;
    mp->llBodyRead += n;
    s->dwDeadline = body_deadline(mp);
  }
  parse_window(s);
  body_end(s);
}
