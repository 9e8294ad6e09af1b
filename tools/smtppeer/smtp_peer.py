#!/usr/bin/python3
"""A real SMTP server for the board's mail tests: aiosmtpd on one loopback address.

Each mail is kept as it arrived: OUT/mail-N.eml holds the bytes of its DATA, and
OUT/mail-N.txt its envelope (MAIL FROM, RCPT TO, the account that logged in) and the TLS
version and cipher of its session ("tls None" for a plain one). Every AUTH
attempt adds a line to OUT/auth.log: mechanism, account and password as Python reprs, and
whether they were accepted. The server writes OUT/ready once it listens (OUT is made when
missing), and ends on SIGTERM or SIGINT (Ctrl-C), or after --lifetime seconds when that
is given, removing OUT/ready. A server whose standard input is a pipe (a test's) also ends
when the pipe closes; started from a shell, in the background or with its input closed,
it runs until it is stopped.

  smtp_peer.py --host 127.5.6.25 --port 2525 --out DIR [--auth USER:PASSWORD]
               [--exclude-login] [--no-auth-offer] [--lifetime SECONDS]
               [--tls starttls|implicit --cert CERT.pem --key KEY.pem]

AUTH is offered on the plain connection unless --no-auth-offer. With --tls starttls the
server offers STARTTLS and AUTH only once TLS runs (aiosmtpd's default); with --tls
implicit every connection is TLS from its first byte, and AUTH is offered on it.
"""
import argparse
import asyncio
import os
import signal
import ssl
import stat
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Keeper:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, "mail-%d" % self.count)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content or b"")
        login = getattr(session.auth_data, "login", None) if session.authenticated else None
        with open(base + ".txt", "w") as f:
            f.write("from %r\nto %r\nlogin %r\ntls %s\n" % (envelope.mail_from, envelope.rcpt_tos, login,
                                                           tls_of(server, session)))
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK"


def tls_of(server, session):
    """"VERSION CIPHER" of the session's TLS, or None."""
    if session.ssl is not None:  # after STARTTLS
        obj = session.ssl.get("ssl_object")
    else:
        obj = server.transport.get_extra_info("ssl_object") if server.transport else None
    return "%s %s" % (obj.version(), obj.cipher()[0]) if obj else None


def server_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    # The library's defaults, and the one suite the board still offers.
    ctx.set_ciphers("DEFAULT:AES128-SHA")
    return ctx


class Accounts:
    def __init__(self, out, user, password):
        self.out = out
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        login = getattr(auth_data, "login", None)
        password = getattr(auth_data, "password", None)
        ok = login == self.user and password == self.password
        with open(os.path.join(self.out, "auth.log"), "a") as f:
            f.write("%s %r %r %s\n" % (mechanism, login, password, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


def end_with_parent(done):
    """A test gives its peer a pipe for standard input: the pipe's end (the test gone) ends
    the peer. A terminal or /dev/null is no such sign."""
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), done.set()), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--auth")
    ap.add_argument("--exclude-login", action="store_true")
    ap.add_argument("--no-auth-offer", action="store_true")
    ap.add_argument("--lifetime", type=float, default=0, help="seconds; 0 (the default) runs until stopped")
    ap.add_argument("--tls", choices=["starttls", "implicit"])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args()
    if not a.host.startswith("127."):
        sys.exit("loopback only")
    kw = {} if a.no_auth_offer or a.tls == "starttls" else {"auth_require_tls": False}
    if a.tls == "starttls":
        kw["tls_context"] = server_context(a.cert, a.key)
    elif a.tls == "implicit":
        kw["ssl_context"] = server_context(a.cert, a.key)
    if a.auth is not None:
        user, _, password = a.auth.partition(":")
        kw["authenticator"] = Accounts(a.out, user, password)
    if a.exclude_login:
        kw["auth_exclude_mechanism"] = ["LOGIN"]
    os.makedirs(a.out, exist_ok=True)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    ctl = Controller(Keeper(a.out), hostname=a.host, port=a.port, decode_data=False, **kw)
    ctl.start()
    ready = os.path.join(a.out, "ready")
    open(ready, "w").close()
    end_with_parent(done)
    try:
        done.wait(a.lifetime if a.lifetime > 0 else None)
    finally:
        ctl.stop()
        if os.path.exists(ready):
            os.remove(ready)


if __name__ == "__main__":
    main()
