// Server replies into the FTP reply reader of both FTP clients, cut into reads at random
// places, and every reply handed out into both "227" readers: the reader stays within its
// buffer and terminated, hands out only lines that end in CR LF and start with a code,
// and once bad stays bad.
//
// Input: pieces, each a length byte and that many bytes, as the receives would bring them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "delivery/ftpreply.h"
#include "delivery/spbackup.h"
#include "transfer/ftpcli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FtpReplyReader r;
  ftp_reply_init(&r);
  bool bad = false;
  for (size_t at = 0; at < size;) {
    const size_t want = data[at++];
    size_t room = 0;
    char* into = ftp_reply_room(&r, &room);
    size_t n = want < size - at ? want : size - at;
    if (n > room) n = room;
    memcpy(into, data + at, n);
    at += n;
    ftp_reply_added(&r, n);
    if (r.len > FTP_LINE_MAX || r.buf[r.len] != '\0') abort();
    FtpReply rep;
    int got;
    while ((got = ftp_reply_next(&r, &rep)) == 1) {
      if (bad || rep.code < 0 || rep.code > 999 || strlen(rep.text) < 3) abort();
      u32 addr = 0;
      u16 port = 0;
      const int a = ftp_parse_227(rep.text, &addr, &port);
      const int b = _FTPGetDataServInfo(rep.text, &addr, &port);
      if ((a == 0) != (b == 1)) abort();
      if (SpBackup_GetPasvDataPort(rep.text) != (a == 0 ? port : 0)) abort();
    }
    if (got < 0) bad = true;
    if (bad && ftp_reply_next(&r, &rep) != -1) abort();
  }
  return 0;
}
