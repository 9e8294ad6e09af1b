#!/usr/bin/python3
"""A TFTP server of the variant whose data packets carry a CRC-32 of their payload.

  tftppeer.py --addr 127.A.1.1 [--port 69] (--dir DIR | --bytes N) [switches]

It answers read requests ("octet", 512-byte blocks) from a new port, as TFTP servers do.
Each data packet is: u16 3, u16 block, u32 CRC of the data (big-endian), then 0-512 data
bytes; a file whose size is a multiple of 512 ends with an empty data packet. A block is
sent again until it is acknowledged (--resend seconds, --tries times). After the last
acknowledgement it listens for the client's upgrade-done packets (00 04 00 00 FF FF).

Every packet is recorded, one line each, on standard output or in --log:
  rx|tx OPCODE BLOCK LENGTH PEER     e.g. "tx DATA 3 512 127.1.0.2:40001", "rx DONE 0 6 ..."
The first line on standard output is "ready PORT" once the server listens.

Switches:
  --bad-crc N    block N goes out first with a wrong CRC (its resend is right)
  --dup N        block N is sent again after its acknowledgement, as when that was lost,
                 and must be acknowledged again
  --error1       every request is answered with ERROR 1 (file not found)
  --silent       nothing is answered (requests are still recorded)
  --bytes N      serve N bytes of a fixed pattern instead of a file (any name), e.g. a
                 multiple of 512, or more than 65535 blocks
The server stops after --transfers transfers, or after --max-seconds, whichever is first
(each only when given), on SIGTERM or SIGINT (Ctrl-C), and when its standard input is a
pipe (a test's) that closes; started from a shell without them it serves until it is
stopped. It only ever binds the address it is given.

Standard library only. The CRC is its own: polynomial 0x04C11DB7, most significant bit
first, initial value 0, no reflection and no final XOR ("abc" -> 0x2C17398C).
"""
import argparse
import os
import os
import select
import signal
import socket
import stat
import struct
import sys
import threading
import time

OPS = {1: "RRQ", 2: "WRQ", 3: "DATA", 4: "ACK", 5: "ERROR"}
BLOCK = 512


def _table():
    t = []
    for i in range(256):
        c = i << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
            c &= 0xFFFFFFFF
        t.append(c)
    return t


TABLE = _table()


def crc32_msb(data, crc=0):
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ TABLE[(crc >> 24) ^ b]
    return crc


assert crc32_msb(b"abc") == 0x2C17398C


class Recorder:
    def __init__(self, path):
        self.out = open(path, "a", buffering=1) if path else sys.stdout

    def packet(self, way, data, peer):
        op = struct.unpack_from(">H", data)[0] if len(data) >= 2 else -1
        block = struct.unpack_from(">H", data, 2)[0] if len(data) >= 4 else 0
        name = OPS.get(op, "OP%d" % op)
        if data == b"\x00\x04\x00\x00\xff\xff":
            name = "DONE"
        self.out.write("%s %s %d %d %s:%d\n" % (way, name, block, len(data), peer[0], peer[1]))
        self.out.flush()


def pattern(n):
    unit = bytes(range(251))  # a length prime to 512, so blocks differ
    return (unit * (n // len(unit) + 1))[:n]


def serve(args, rec, deadline):
    main = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    main.bind((args.addr, args.port))
    print("ready %d" % main.getsockname()[1], flush=True)
    done = 0
    while (args.transfers <= 0 or done < args.transfers) and time.monotonic() < deadline:
        r, _, _ = select.select([main], [], [], min(1.0, max(0.0, deadline - time.monotonic())))
        if not r:
            continue
        req, peer = main.recvfrom(2048)
        rec.packet("rx", req, peer)
        if args.silent or len(req) < 4 or struct.unpack_from(">H", req)[0] != 1:
            continue
        xfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        xfer.bind((args.addr, 0))
        try:
            if args.error1:
                pkt = struct.pack(">HH", 5, 1) + b"File not found\0"
                xfer.sendto(pkt, peer)
                rec.packet("tx", pkt, peer)
            else:
                name = req[2:].split(b"\0", 1)[0].decode("latin-1")
                transfer(args, rec, xfer, peer, name, deadline)
        finally:
            xfer.close()
        done += 1
    main.close()


def load(args, name):
    if args.bytes is not None:
        return pattern(args.bytes)
    path = os.path.join(args.dir, os.path.basename(name))
    with open(path, "rb") as f:
        return f.read()


class _NoCache(dict):
    def __setitem__(self, key, value):
        pass


def transfer(args, rec, xfer, peer, name, deadline):
    try:
        data = load(args, name)
    except OSError:
        pkt = struct.pack(">HH", 5, 1) + b"File not found\0"
        xfer.sendto(pkt, peer)
        rec.packet("tx", pkt, peer)
        return
    blocks = len(data) // BLOCK + 1  # the last one is short, maybe empty
    crcs = {} if args.bytes is not None else _NoCache()  # a pattern repeats its blocks
    bad_sent = False
    for n in range(1, blocks + 1):
        chunk = data[(n - 1) * BLOCK:n * BLOCK]
        wire = n & 0xFFFF
        crc = crcs.get(chunk)
        if crc is None:
            crc = crcs[chunk] = crc32_msb(chunk)
        good = struct.pack(">HHI", 3, wire, crc) + chunk
        first = good
        if n == args.bad_crc and not bad_sent:
            first = struct.pack(">HHI", 3, wire, crc ^ 0xFFFFFFFF) + chunk
            bad_sent = True
        if not send_until_acked(args, rec, xfer, peer, first, good, wire, deadline):
            return
        # As if the acknowledgement had been lost: the block again, acknowledged again.
        if n == args.dup and not send_until_acked(args, rec, xfer, peer, good, good, wire, deadline):
            return
    # The client tells that the image was installed.
    end = min(deadline, time.monotonic() + args.linger)
    while time.monotonic() < end:
        r, _, _ = select.select([xfer], [], [], max(0.0, end - time.monotonic()))
        if not r:
            break
        pkt, src = xfer.recvfrom(2048)
        rec.packet("rx", pkt, src)


def send_until_acked(args, rec, xfer, peer, first, good, wire, deadline):
    pkt = first
    for _ in range(args.tries):
        xfer.sendto(pkt, peer)
        rec.packet("tx", pkt, peer)
        pkt = good
        end = min(deadline, time.monotonic() + args.resend)
        while time.monotonic() < end:
            r, _, _ = select.select([xfer], [], [], max(0.0, end - time.monotonic()))
            if not r:
                break
            ack, src = xfer.recvfrom(2048)
            rec.packet("rx", ack, src)
            if src != peer or len(ack) < 4:
                continue
            op, block = struct.unpack_from(">HH", ack)
            if op == 5:
                return False
            if op == 4 and block == wire:
                return True
        if time.monotonic() >= deadline:
            return False
    return False


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--addr", required=True)
    p.add_argument("--port", type=int, default=69)
    p.add_argument("--dir")
    p.add_argument("--bytes", type=int)
    p.add_argument("--log")
    p.add_argument("--bad-crc", type=int, default=0)
    p.add_argument("--dup", type=int, default=0)
    p.add_argument("--error1", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--resend", type=float, default=1.0)
    p.add_argument("--tries", type=int, default=10)
    p.add_argument("--linger", type=float, default=2.0)
    p.add_argument("--transfers", type=int, default=0, help="0 (the default): no limit")
    p.add_argument("--max-seconds", type=float, default=0, help="0 (the default): no limit")
    args = p.parse_args()
    if args.dir is None and args.bytes is None and not (args.silent or args.error1):
        p.error("--dir or --bytes is needed")
    if not args.addr.startswith("127."):
        p.error("only loopback addresses are served")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    # A test's pipe for standard input: its end (the test gone) ends the peer.
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), os.kill(os.getpid(), signal.SIGTERM)),
                         daemon=True).start()
    deadline = time.monotonic() + args.max_seconds if args.max_seconds > 0 else float("inf")
    serve(args, Recorder(args.log), deadline)


if __name__ == "__main__":
    main()
