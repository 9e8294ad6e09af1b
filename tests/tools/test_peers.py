#!/usr/bin/python3
"""The peers a person starts by hand (SMTP, FTP, TFTP) as a shell starts them: with standard
input closed they keep serving, and SIGTERM or SIGINT stops them cleanly (exit 0, no
traceback, the ready file gone). A test's pipe for standard input still ends them when it
closes.

  test_peers.py SOURCE_DIR
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def banner(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
        c.settimeout(5)
        return c.recv(200)


def tftp_block(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as c:
        c.settimeout(5)
        c.sendto(b"\x00\x01img\x00octet\x00", ("127.0.0.1", port))
        data, _ = c.recvfrom(600)
        return struct.unpack_from(">HH", data)


class Peer:
    """One peer program: its command, how it says it is ready, one exchange with it."""

    def __init__(self, name, work, src):
        self.name, self.work = name, work
        out, files = os.path.join(work, "out"), os.path.join(work, "files")
        os.makedirs(files, exist_ok=True)
        self.ready_file = None
        if name == "smtp":
            self.port = free_port(socket.SOCK_STREAM)
            self.argv = [PY, src + "/tools/smtppeer/smtp_peer.py", "--host", "127.0.0.1", "--port", str(self.port),
                         "--out", out]
            self.ready_file = os.path.join(out, "ready")
        elif name == "ftp":
            self.port = free_port(socket.SOCK_STREAM)
            self.argv = [PY, src + "/tools/ftppeer/ftppeer.py", "--host", "127.0.0.1", "--port", str(self.port),
                         "--dir", files, "--out", out, "--user", "user 024e4c420002"]
            self.ready_file = os.path.join(out, "ready")
        else:
            self.port = 0
            self.argv = [PY, src + "/tools/tftppeer/tftppeer.py", "--addr", "127.0.0.1", "--port", "0",
                         "--bytes", "700", "--linger", "0.2", "--resend", "0.2", "--tries", "2"]

    def start(self, stdin):
        self.proc = subprocess.Popen(self.argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if self.ready_file is None:
            line = self.proc.stdout.readline().decode().split()
            assert line and line[0] == "ready", "%s: %r" % (self.name, line)
            self.port = int(line[1])
        else:
            end = time.monotonic() + 30
            while not os.path.exists(self.ready_file):
                assert self.proc.poll() is None, "%s ended: %s" % (self.name, self.proc.stderr.read())
                assert time.monotonic() < end, "%s: no ready file" % self.name
                time.sleep(0.05)

    def exchange(self):
        if self.name == "tftp":
            return tftp_block(self.port) == (3, 1)
        return banner(self.port).startswith(b"220")

    def ended(self, seconds):
        try:
            self.proc.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def check(src, name, how):
    """how: 'SIGTERM' or 'SIGINT' with standard input closed, or 'pipe' (a test's pipe closes)."""
    work = tempfile.mkdtemp(prefix="peers-")
    peer = Peer(name, work, src)
    failures = []
    try:
        stdin = subprocess.PIPE if how == "pipe" else subprocess.DEVNULL
        peer.start(stdin)
        if how == "pipe":
            peer.proc.stdin.close()
            if not peer.ended(15):
                failures.append("did not end when its input pipe closed")
            return failures
        time.sleep(1.5)
        if peer.proc.poll() is not None:
            failures.append("ended with its input closed: %r" % peer.proc.stderr.read())
            return failures
        # Two exchanges a while apart: it still serves (a TFTP peer after its first transfer too).
        for _ in range(2):
            if not peer.exchange():
                failures.append("did not answer")
            time.sleep(0.5)
        peer.proc.send_signal(signal.SIGTERM if how == "SIGTERM" else signal.SIGINT)
        if not peer.ended(15):
            failures.append("did not end on " + how)
            return failures
        err = peer.proc.stderr.read().decode(errors="replace")
        if peer.proc.returncode != 0:
            failures.append("exit code %d on %s" % (peer.proc.returncode, how))
        if "Traceback" in err:
            failures.append("traceback on %s: %s" % (how, err))
        if peer.ready_file and os.path.exists(peer.ready_file):
            failures.append("left its ready file")
        return failures
    finally:
        peer.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    src = sys.argv[1]
    failed = 0
    for name in ("smtp", "ftp", "tftp"):
        for how in ("SIGTERM", "SIGINT", "pipe"):
            problems = check(src, name, how)
            for p in problems:
                print("FAIL %s (%s): %s" % (name, how, p))
            failed += bool(problems)
            if not problems:
                print("ok %s (%s)" % (name, how))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
