// FTP reply lines (see ftpreply.h).
#include "delivery/ftpreply.h"

#include <cstring>

namespace {

// Turns received bytes into whole FTP replies and reads the address out of a passive reply. The
// caller receives into the space from ftp_reply_room, reports the count through ftp_reply_added,
// then calls ftp_reply_next until it stops returning 1. State between calls lives in the reader,
// so ftp_reply_init must come first.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts a reply, or -1. *more is set for "ddd-".
int line_code(const char* line, size_t n, bool* more) {
  if (n < 3 || !digit(line[0]) || !digit(line[1]) || !digit(line[2])) return -1;
  // A bare "250" passes as a final line, while "2500" is refused.
  if (n > 3 && line[3] != ' ' && line[3] != '-') return -1;
  *more = n > 3 && line[3] == '-';
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

void ftp_reply_init(FtpReplyReader* r) {
  r->len = 0;
  r->buf[0] = '\0';
  r->multi = 0;
  r->bad = 0;
}

char* ftp_reply_room(FtpReplyReader* r, size_t* room) {
  *room = FTP_LINE_MAX - r->len;
  return r->buf + r->len;
}

void ftp_reply_added(FtpReplyReader* r, size_t n) {
  // Clamping keeps len within FTP_LINE_MAX, so the NUL below fits in the buffer's extra byte.
  if (n > FTP_LINE_MAX - r->len) n = FTP_LINE_MAX - r->len;
  r->len += n;
  r->buf[r->len] = '\0';
}

int ftp_reply_next(FtpReplyReader* r, FtpReply* out) {
  while (!r->bad) {
    const char* end = nullptr;
    // Written as i + 1 < len because len - 1 would wrap on an empty buffer.
    for (size_t i = 0; i + 1 < r->len; ++i)
      if (r->buf[i] == '\r' && r->buf[i + 1] == '\n') {
        end = r->buf + i;
        break;
      }
    if (end == nullptr) {
      // A full buffer without a line end is a line too long for any reply.
      if (r->len >= FTP_LINE_MAX) r->bad = 1;
      return r->bad ? -1 : 0;
    }
    const size_t n = static_cast<size_t>(end - r->buf);
    if (memchr(r->buf, '\0', n) != nullptr) {
      r->bad = 1;
      break;
    }
    bool more = false;
    const int code = line_code(r->buf, n, &more);
    bool done = false;
    if (r->multi != 0) {
      // Inside a multi-line reply only "ddd " with its own code ends it; other lines are text.
      done = code == r->multi && !more;
    } else if (code < 0) {
      r->bad = 1;
      break;
    } else if (more) {
      r->multi = code;
    } else {
      done = true;
    }
    if (done) {
      out->code = code;
      memcpy(out->text, r->buf, n);
      out->text[n] = '\0';
      r->multi = 0;
    }
    // The line must be copied out before this point, since the move overwrites it. Bytes after its
    // CR LF stay for the next reply.
    r->len -= n + 2;
    memmove(r->buf, end + 2, r->len);
    r->buf[r->len] = '\0';
    if (done) return 1;
  }
  return -1;
}

int ftp_parse_227(const char* text, u32* addr, u16* port) {
  if (text == nullptr) return -1;
  const char* open = strchr(text, '(');
  if (open == nullptr) return -1;
  const char* close = strchr(open, ')');
  if (close == nullptr) return -1;
  unsigned v[6];
  const char* p = open + 1;
  for (int k = 0; k < 6; ++k) {
    while (p < close && *p == ' ') ++p;
    if (p >= close || !digit(*p)) return -1;
    unsigned n = 0;
    int digits = 0;
    while (p < close && digit(*p)) {
      n = n * 10 + static_cast<unsigned>(*p++ - '0');
      // Stopping at a fourth digit keeps n from overflowing; "0001" is refused too.
      if (++digits > 3) return -1;
    }
    if (n > 255) return -1;
    v[k] = n;
    while (p < close && *p == ' ') ++p;
    if (k < 5) {
      if (p >= close || *p != ',') return -1;
      ++p;
    }
  }
  // A seventh number fails here. The outputs are written only past this check: final numbers 4,1
  // give port 4 * 256 + 1 = 1025.
  if (p != close) return -1;
  *addr = v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
  *port = static_cast<u16>(v[4] << 8 | v[5]);
  return 0;
}
