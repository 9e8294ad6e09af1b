// The kernel's fault log "/fault_log.txt" and the application's symbol map "/etc/_app.map",
// both written outside this program.
//
// A fault record begins with a line that starts with "=== Fault Time : " and runs to the
// next such line or the end of the file; records count from 0, oldest first. A record may
// hold a "PC is at " line and a stack dump from "SP-dump Start:" to "SP-dump End:" (lines
// may begin with "\r"). Each call opens the files afresh; no state is kept.
#pragma once

#include <cstddef>

// n = -1: the number of records. n = -2: room for one record (the longest record's bytes
// plus 80, or 0 when no record has content). n = -3: deletes the log, returns -1.
// n = -4: the 8-character program counter of record `count` into buf (9 bytes), its length;
// -EINTR without a "PC is at " line, -ESRCH no such record, -ENOENT a negative record.
// n >= 0, count != 0: records n, n+1, ... (count of them, or to the end when count < 0)
// copied into buf line by line, without the stack dumps unless withdump, cut to size - 1
// bytes and NUL-terminated: the bytes copied; -EINTR for none, -ESRCH no record n.
// Other n, or count 0: -ENOENT. -1 when the log cannot be opened.
int getfaultlog(int n, int count, char* buf, int withdump, size_t size);
// Keeps the newest `keep` records: 0 after trimming, the record count when there are no
// more than `keep`, -1 for keep < 1, -ENOENT for a missing or empty log, -ESRCH when the
// new file cannot be written.
int resizefaultlog(int keep);
// The map line of the symbol that holds the address in addrtext (hexadecimal, up to 8
// digits), without its newline, cut to size - 1: its length. -1 no map; -ENOENT the map
// does not end with "_end"; -ESRCH the address lies beyond it; -EINTR no line matched (or
// no address in the text).
int getsymbol(const char* addrtext, char* out, size_t size);
