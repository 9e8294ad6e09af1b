#!/usr/bin/python3
"""Test inputs of the web tests, written apart from the board's own writers.

  fixtures.py set OUT RECORD...      a file set; RECORD is NAME:DATALEN[:SIZE[:L]] with
                                     NAME "-" for the count only; "count=N" overrides the
                                     count; DATA bytes are the record's index repeated
  fixtures.py wav OUT CHUNK...       a RIFF/WAVE file; CHUNK is one of
                                     fmt:TAG:RATE:BYTERATE:BITS  data:N  fact  bext
                                     LIST:N (N bytes, no pad)  LISTPAD:N (odd N padded)
                                     dataover:N (a data chunk claiming N + 100 bytes)
"""
import struct
import sys


def make_set(out, specs):
    recs = []
    count = None
    for s in specs:
        if s.startswith("count="):
            count = int(s[6:])
            continue
        parts = s.split(":")
        name = parts[0].encode()
        datalen = int(parts[1])
        size = int(parts[2]) if len(parts) > 2 and parts[2] else datalen
        l = int(parts[3]) if len(parts) > 3 else len(name) + 4
        data = bytes([len(recs) + 65]) * datalen
        recs.append(struct.pack(">HI", l, size) + name + data)
    with open(out, "wb") as f:
        f.write(struct.pack(">H", len(recs) if count is None else count))
        for r in recs:
            f.write(r)


def make_wav(out, specs):
    body = b""
    for s in specs:
        p = s.split(":")
        kind = p[0]
        if kind == "fmt":
            tag, rate, brate, bits = (int(x) for x in p[1:5])
            body += b"fmt " + struct.pack("<IHHIIHHH", 18, tag, 1, rate, brate, 1, bits, 0)
        elif kind == "data":
            n = int(p[1])
            body += b"data" + struct.pack("<I", n) + b"\x55" * n
        elif kind == "dataover":
            n = int(p[1])
            body += b"data" + struct.pack("<I", n + 100) + b"\x55" * n
        elif kind == "fact":
            body += b"fact" + struct.pack("<II", 4, 0)
        elif kind == "bext":
            body += b"bext" + struct.pack("<I", 10) + b"\0" * 10
        elif kind == "LIST":
            n = int(p[1])
            body += b"LIST" + struct.pack("<I", n) + b"x" * n
        elif kind == "LISTPAD":
            n = int(p[1])
            body += b"LIST" + struct.pack("<I", n) + b"x" * n + (b"\0" if n % 2 else b"")
    with open(out, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body)


if __name__ == "__main__":
    {"set": make_set, "wav": make_wav}[sys.argv[1]](sys.argv[2], sys.argv[3:])
