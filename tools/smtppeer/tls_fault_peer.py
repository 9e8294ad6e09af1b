#!/usr/bin/python3
"""A TLS SMTP peer of the tests' own, for what a real server cannot be told to do; one
way per run (--mode):

  split           TLS from the first byte; the greeting is 3000 bytes sent as three TLS
                  records, a pause between them; then a whole dialogue
  long            TLS from the first byte; a greeting of 12000 bytes of continuation lines
                  before its final line
  close-notify    TLS from the first byte; after the handshake a close-notify, no data
  stall           accepts and never answers: the handshake never completes
  garbage         answers the client's hello with bytes that are no TLS handshake
  refuse          plain; offers STARTTLS and answers it with 454
  starttls-stall  plain; answers STARTTLS with "220" and then never answers again
  plain-after-220 plain; answers STARTTLS with "220" and, in the same write, a plain
                  "250" line, then TLS and a whole dialogue
  slow            TLS from the first byte; reads the mail data slowly through a small
                  receive window, away for 2 s after its first 16 KB, so the client's
                  writes must wait

A whole dialogue answers EHLO, MAIL, RCPT, DATA, the end of data and QUIT (221). Every
connection adds "connection" to OUT/log, each line received (over TLS too) its Python
repr, a finished mail "<end of data> N" with the bytes of its data (kept in
OUT/mail-N.eml), and a completed handshake "tls VERSION CIPHER". It writes OUT/ready once it listens, serves one
connection at a time, and ends on SIGTERM or SIGINT, when its standard input is a pipe
that closes, or after --lifetime seconds when given, removing OUT/ready.

  tls_fault_peer.py --host 127.5.6.27 --port 2525 --out DIR --mode split \
                    --cert CERT.pem --key KEY.pem
"""
import argparse
import os
import signal
import stat
import socket
import ssl
import sys
import threading
import time


class Conn:
    mails = 0  # kept so far, over all connections

    def __init__(self, sock, out, done):
        self.sock = sock
        self.out = out
        self.log = os.path.join(out, "log")
        self.done = done
        self.buf = b""

    def note(self, line):
        with open(self.log, "a") as f:
            f.write("%s\n" % line)

    def say(self, text):
        self.sock.sendall(text if isinstance(text, bytes) else text.encode())

    def recv(self, n=65536):
        """Bytes, or b"" when the client closed or the peer must end."""
        while not self.done.is_set():
            try:
                return self.sock.recv(n)
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return b""
        return b""

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.recv()
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        self.note(repr(line))
        return line

    def start_tls(self, ctx):
        self.sock.settimeout(10)  # the handshake, whole
        self.sock = ctx.wrap_socket(self.sock, server_side=True)
        self.sock.settimeout(0.2)
        self.note("tls %s %s" % (self.sock.version(), self.sock.cipher()[0]))

    def data(self, slow):
        """Reads mail data up to its end line; the data, or None when cut."""
        got = bytearray(self.buf)
        self.buf = b""
        end = got.find(b"\r\n.\r\n")
        since_pause = 0
        away = slow  # one long pause: a client slower than the reader still fills its socket
        while end < 0:
            chunk = self.recv(16384 if slow else 65536)
            if not chunk:
                return None
            got += chunk
            # Only the new bytes and the four before them can hold the end line.
            end = got.find(b"\r\n.\r\n", max(0, len(got) - len(chunk) - 4))
            since_pause += len(chunk)
            # A pause per 16 KB, not per record: a client's records may be small (1000
            # characters), and on a loaded machine every short sleep runs long.
            if slow and since_pause >= 16384:
                since_pause = 0
                time.sleep(2.0 if away else 0.02)
                away = False
        self.buf = bytes(got[end + 5:])
        return bytes(got[:end + 2])


def dialogue(c, mode, ctx):
    """Answers a plain or TLS SMTP dialogue until QUIT or the client's close."""
    while True:
        line = c.line()
        if line is None:
            return
        verb = line[:8].upper()
        if verb.startswith(b"EHLO"):
            tls = isinstance(c.sock, ssl.SSLSocket)
            c.say("250-tls fault peer\r\n" + ("" if tls else "250-STARTTLS\r\n") + "250 8BITMIME\r\n")
        elif verb == b"STARTTLS":
            if mode == "refuse":
                c.say("454 4.7.0 TLS not available\r\n")
                continue
            if mode == "starttls-stall":
                c.say("220 go ahead\r\n")
                while c.recv():
                    pass
                return
            c.say("220 go ahead\r\n250 plain text after the go-ahead\r\n")
            try:
                c.start_tls(ctx)
            except (OSError, ssl.SSLError) as e:
                c.note("handshake failed %r" % e)
                return
            c.buf = b""  # nothing sent in plain belongs to the protected session
        elif verb.startswith(b"DATA"):
            c.say("354 go on\r\n")
            data = c.data(mode == "slow")
            if data is None:
                c.note("<data cut>")
                return
            Conn.mails += 1
            with open(os.path.join(c.out, "mail-%d.eml" % Conn.mails), "wb") as f:
                f.write(data)
            c.note("<end of data> %d" % len(data))
            c.say("250 kept\r\n")
        elif verb.startswith(b"QUIT"):
            c.say("221 bye\r\n")
            return
        else:
            c.say("250 ok\r\n")


def serve(conn, mode, ctx, out, done):
    c = Conn(conn, out, done)
    conn.settimeout(0.2)
    if mode == "stall":
        while c.recv():
            pass
        return
    if mode == "garbage":
        if c.recv():
            # A handshake record of a message type that does not exist.
            c.say(b"\x16\x03\x03\x00\x08\xfe\x00\x00\x04garb")
            while c.recv():
                pass
        return
    if mode in ("refuse", "plain-after-220", "starttls-stall"):
        c.say("220 tls fault peer ready\r\n")
        dialogue(c, mode, ctx)
        return
    try:
        c.start_tls(ctx)
    except (OSError, ssl.SSLError) as e:
        c.note("handshake failed %r" % e)
        return
    if mode == "close-notify":
        c.sock.unwrap()
        return
    if mode == "split":
        lines = ["220-%s\r\n" % ("x" * 94)] * 29 + ["220 %s\r\n" % ("y" * 94)]
        text = "".join(lines).encode()
        assert len(text) == 3000
        for k in range(3):
            c.say(text[k * 1000:(k + 1) * 1000])
            time.sleep(0.05)
    elif mode == "long":
        c.say(("220-%s\r\n" % ("z" * 94)) * 120 + "220 end\r\n")
    else:
        c.say("220 tls fault peer ready\r\n")
    dialogue(c, mode, ctx)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--mode", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--lifetime", type=float, default=0, help="seconds; 0 (the default) runs until stopped")
    a = ap.parse_args()
    if not a.host.startswith("127."):
        sys.exit("loopback only")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    ctx.set_ciphers("DEFAULT:AES128-SHA")
    log = os.path.join(a.out, "log")
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if a.mode == "slow":
        # A small window and small segments: the client's socket buffer, which the kernel
        # sizes by the segment, fills while the data is read slowly.
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        srv.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1024)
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
            serve(conn, a.mode, ctx, a.out, done)
    srv.close()
    os.remove(ready)


if __name__ == "__main__":
    main()
