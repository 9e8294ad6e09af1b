#!/usr/bin/python3
"""An SMTP peer of the tests' own that misbehaves as no real server does, one way per run.

It answers a plain dialogue (220, EHLO, MAIL, RCPT, DATA, end of data, QUIT) unless the
mode says otherwise:
  close-in-data  closes the connection after the first bytes of mail data
  quit-250       answers QUIT with 250 instead of 221
  silent         accepts and never answers
  close          accepts and closes at once
Every connection adds a line "connection" to OUT/log, and every line received is
appended as its Python repr. It writes OUT/ready once it listens, serves one connection
at a time, and ends on SIGTERM or SIGINT, when its standard input is a pipe that closes, or after
--lifetime s when given, removing OUT/ready.

  smtp_fault_peer.py --host 127.5.6.26 --port 2525 --out DIR --mode quit-250
"""
import argparse
import os
import signal
import stat
import socket
import sys
import threading
import time


def serve(conn, mode, log, done):
    def say(text):
        conn.sendall(text.encode())

    def note(line):
        with open(log, "a") as f:
            f.write("%r\n" % line)

    if mode == "close":
        return
    if mode == "silent":
        conn.settimeout(0.2)
        while not done.is_set():
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return
        return
    say("220 fault peer ready\r\n")
    buf = b""
    in_data = False
    conn.settimeout(30)
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        buf += chunk
        if in_data:
            if mode == "close-in-data":
                note(b"<data cut>")
                return
            end = buf.find(b"\r\n.\r\n")
            if end < 0:
                continue
            buf = buf[end + 5:]
            in_data = False
            note(b"<end of data>")
            say("250 kept\r\n")
        while not in_data and b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            note(line)
            verb = line[:4].upper()
            if verb == b"EHLO":
                say("250-fault peer\r\n250 8BITMIME\r\n")
            elif verb == b"DATA":
                in_data = True
                say("354 go on\r\n")
                if mode == "close-in-data" and buf:
                    note(b"<data cut>")
                    return
            elif verb == b"QUIT":
                say("250 bye\r\n" if mode == "quit-250" else "221 bye\r\n")
                return
            else:
                say("250 ok\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--mode", default="plain")
    ap.add_argument("--lifetime", type=float, default=0, help="seconds; 0 (the default) runs until stopped")
    a = ap.parse_args()
    if not a.host.startswith("127."):
        sys.exit("loopback only")
    log = os.path.join(a.out, "log")
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((a.host, a.port))
    srv.listen(4)
    srv.settimeout(0.5)
    ready = os.path.join(a.out, "ready")
    open(ready, "w").close()
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    # A test's pipe for standard input: its end (the test gone) ends the peer.
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), done.set()), daemon=True).start()
    end = time.monotonic() + a.lifetime if a.lifetime > 0 else float("inf")
    while not done.is_set() and time.monotonic() < end:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        with open(log, "a") as f:
            f.write("connection\n")
        with conn:
            serve(conn, a.mode, log, done)
    srv.close()
    os.remove(ready)


if __name__ == "__main__":
    main()
