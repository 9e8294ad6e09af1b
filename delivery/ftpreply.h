// FTP reply lines as both FTP clients read them (the backup client here, the image
// download client of transfer/): a reader that collects received bytes, hands out one
// whole reply at a time, and the two readers of a "227" passive reply.
//
// A reply may come split over several reads, and several replies may come in one read:
// the reader keeps what is not yet a whole line and hands the replies out in order. A
// multi-line reply ("ddd-" ... "ddd ") counts once, at its final line. Lines end in CR LF
// and hold at most FTP_LINE_MAX bytes; a longer line, a NUL, or a first line without a
// three-digit code makes the reader bad, and it stays bad (the caller ends its dialogue).
//
// Pure code on caller-owned state: each client's thread owns its readers.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr size_t FTP_LINE_MAX = 512;

struct FtpReplyReader {
  char buf[FTP_LINE_MAX + 1];  // bytes received and not yet handed out; NUL after them
  size_t len;                  // bytes held in buf
  int multi;                   // code of a multi-line reply being read, 0 none
  u8 bad;                      // a line broke the rules; nothing more is handed out
};

// The last line of one reply: its code and its text (the whole line, CR LF removed).
struct FtpReply {
  int code;                    // 100-599 ... as sent (three digits)
  char text[FTP_LINE_MAX + 1];
};

void ftp_reply_init(FtpReplyReader* r);
// Room left for the next receive, and where it goes; ftp_reply_added counts what came.
char* ftp_reply_room(FtpReplyReader* r, size_t* room);
void ftp_reply_added(FtpReplyReader* r, size_t n);
// 1 with the next whole reply in out, 0 when none is whole yet, -1 when the reader is bad.
int ftp_reply_next(FtpReplyReader* r, FtpReply* out);

// The address and port of a "227" reply: the six numbers between "(" and ")", separated by
// commas (spaces around them allowed), each 0-255. Address in host order. 0, or -1 when
// the text is not that.
int ftp_parse_227(const char* text, u32* addr, u16* port);
