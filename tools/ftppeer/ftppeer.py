#!/usr/bin/python3
"""An FTP server for the board's tests: pyftpdlib on one loopback address, with the few
changes that the board's two FTP clients need, and switches that make it misbehave.

  ftppeer.py --host 127.5.1.1 --port 21 --dir DIR --out OUT --user "user 024e4c420002"
             [--password marigold] [--masquerade 10.1.1.1] [--lifetime SECONDS] [SWITCHES]

The account is the one the board logs in with (its MAC in the user name) and may read and
store in DIR. Each command line that arrives is appended to OUT/commands.log as it came
(PASS included); a passive data connection first reads 12 characters, logged as
"MAC <text>". Stored files land in DIR. OUT/ready appears once the server listens (OUT is
made when missing); it ends on SIGTERM or SIGINT (Ctrl-C), or after --lifetime seconds
when that is given, removing OUT/ready. A server whose standard input is a pipe (a
test's) also ends when the pipe closes; started from a shell, in the background or with
its input closed, it runs until it is stopped.

The board's view of addresses differs from the loopback one: a PORT's address is ignored
and the server connects to the control connection's peer; a 227 names --masquerade.

RETR answers "150 <size> bytes" before the data. Switches:
  --no-size          150 without a size
  --reply-125        125 instead of 150
  --join-150-226     150 held back and sent with the 226 in one write (active mode)
  --pass-530         530 to PASS
  --silent-after CMD no answer to CMD and to everything after it
  --close-data N     RETR announces the whole size but sends N bytes, then closes
  --quit-221         QUIT (with its argument) answered 221, then closed
  --dead-pasv        227 names a port where nothing listens
  --close-mid-stor N the control connection closes once a STOR has brought N bytes
"""
import argparse
import os
import signal
import socket
import stat
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None


def log(line):
    with open(os.path.join(ARGS.out, "commands.log"), "a") as f:
        f.write(line + "\n")


class PeerHandler(FTPHandler):
    # QUIT carries "TRUE" or "FALSE"; the stock table refuses an argument with 501.
    proto_cmds = dict(FTPHandler.proto_cmds)
    silenced = False

    def pre_process_command(self, line, cmd, arg):
        log(line)
        if self.silenced:
            return
        if ARGS.silent_after and cmd == ARGS.silent_after.upper():
            self.silenced = True
            return
        if cmd == "PASS" and ARGS.pass_530:
            self.respond("530 Login incorrect.")
            return
        if cmd == "QUIT" and ARGS.quit_221:
            self.respond("221 Goodbye.")
            self.close_when_done()
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_PORT(self, line):
        # The board names its own view of its address; the data goes to where it is.
        try:
            nums = [int(x) for x in line.split(",")]
            port = nums[4] * 256 + nums[5]
        except (ValueError, IndexError):
            self.respond("501 Invalid PORT format.")
            return
        ip = self.remote_ip
        if ip.startswith("::ffff:"):
            ip = ip[7:]
        self._make_eport(ip, port)

    def ftp_PASV(self, line):
        if ARGS.dead_pasv:
            s = socket.socket()
            s.bind((self.socket.getsockname()[0], 0))
            port = s.getsockname()[1]
            s.close()
            ip = (ARGS.masquerade or self.socket.getsockname()[0]).replace(".", ",")
            self.respond("227 Entering passive mode (%s,%d,%d)." % (ip, port >> 8, port & 0xFF))
            return
        super().ftp_PASV(line)

    def ftp_RETR(self, file):
        try:
            size = os.path.getsize(file)
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return
        if ARGS.close_data is not None:
            short = os.path.join(ARGS.out, "short.part")
            with open(file, "rb") as src, open(short, "wb") as dst:
                dst.write(src.read(ARGS.close_data))
            file = short
        self._retr_size = size
        super().ftp_RETR(file)

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd != "RETR":
            return super().push_dtp_data(data, isproducer, file, cmd)
        if ARGS.reply_125:
            line = "125 Data connection already open. Transfer starting."
        elif ARGS.no_size:
            line = "150 File status okay."
        else:
            line = "150 %d bytes" % self._retr_size
        if ARGS.join_150_226:
            self._held_150 = line
        else:
            self.respond(line)
        if self.data_channel is not None:
            if file:
                self.data_channel.file_obj = file
            self.data_channel.push_with_producer(data) if isproducer else self.data_channel.push(data)
            if self.data_channel is not None:
                self.data_channel.cmd = cmd
                self.data_channel.close_when_done()
        else:
            self._out_dtp_queue = (data, isproducer, file, cmd)

    def respond(self, resp, logfun=None):
        held = getattr(self, "_held_150", None)
        if held and resp.startswith("226"):
            self._held_150 = None
            self.push("%s\r\n%s\r\n" % (held, resp))
            return
        if logfun is None:
            super().respond(resp)
        else:
            super().respond(resp, logfun)

    def _on_dtp_connection(self):
        # In passive mode the image client writes its MAC first, before a file is sent.
        if self._dtp_acceptor is not None and self.data_channel is not None and self._out_dtp_queue is not None:
            sock = self.data_channel.socket
            sock.setblocking(True)
            sock.settimeout(10)
            got = b""
            try:
                while len(got) < 12:
                    chunk = sock.recv(12 - len(got))
                    if not chunk:
                        break
                    got += chunk
            except OSError:
                pass
            sock.setblocking(False)
            log("MAC " + got.decode("latin-1"))
        super()._on_dtp_connection()

    def ftp_STOR(self, file, mode="w"):
        log("STORFILE " + os.path.basename(file))
        return super().ftp_STOR(file, mode)

    def on_incomplete_file_received(self, file):
        log("INCOMPLETE " + os.path.basename(file))


def watch_stor(server):
    """--close-mid-stor: closes the control connections once a stored file passes N bytes."""
    import time
    while True:
        time.sleep(0.02)
        for name in os.listdir(ARGS.dir):
            path = os.path.join(ARGS.dir, name)
            if name.endswith(".pcm") and os.path.getsize(path) >= ARGS.close_mid_stor:
                log("CLOSED MID STOR " + name)
                os.kill(os.getpid(), signal.SIGTERM)
                return


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--port", type=int, default=21)
    p.add_argument("--dir", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", default="marigold")
    p.add_argument("--masquerade")
    p.add_argument("--lifetime", type=float, default=0, help="seconds; 0 (the default) runs until stopped")
    p.add_argument("--no-size", action="store_true")
    p.add_argument("--reply-125", action="store_true")
    p.add_argument("--join-150-226", action="store_true")
    p.add_argument("--pass-530", action="store_true")
    p.add_argument("--silent-after")
    p.add_argument("--close-data", type=int)
    p.add_argument("--quit-221", action="store_true")
    p.add_argument("--dead-pasv", action="store_true")
    p.add_argument("--close-mid-stor", type=int)
    ARGS = p.parse_args()
    os.makedirs(ARGS.out, exist_ok=True)

    auth = DummyAuthorizer()
    auth.add_user(ARGS.user, ARGS.password, ARGS.dir, perm="elradfmw")
    PeerHandler.authorizer = auth
    PeerHandler.masquerade_address = ARGS.masquerade
    PeerHandler.permit_foreign_addresses = True
    PeerHandler.proto_cmds["QUIT"] = dict(PeerHandler.proto_cmds["QUIT"], arg=None)
    server = FTPServer((ARGS.host, ARGS.port), PeerHandler)
    server.max_cons = 16

    ready = os.path.join(ARGS.out, "ready")

    def end(*_):
        try:
            os.remove(ready)
        except OSError:
            pass
        os._exit(0)
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    if ARGS.lifetime > 0:
        threading.Timer(ARGS.lifetime, end).start()

    # A test's pipe for standard input: its end (the test gone) ends the peer.
    def stdin_watch():
        while sys.stdin.buffer.read(1):
            pass
        end()
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=stdin_watch, daemon=True).start()
    if ARGS.close_mid_stor is not None:
        threading.Thread(target=watch_stor, args=(server,), daemon=True).start()
    open(ready, "w").close()
    server.serve_forever(timeout=0.1)


if __name__ == "__main__":
    main()
