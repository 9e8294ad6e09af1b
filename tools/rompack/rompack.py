#!/usr/bin/python3
"""Packs and lists the board's image files: merged ROM containers and file sets.

  rompack.py rom OUT ENTRY...        a container from entries TYPE:CODE:TAG:NAME=PATH
  rompack.py set web|prompt OUT DIR  a file set of the plain files in DIR
  rompack.py list FILE               the header and entries of a container, or the files
                                     of a file set (a downloaded greeting or prompt set);
                                     any other file is said to be neither

An entry's TYPE is the container's entry type (0 boot loader, 1 boot application,
4 web page set, 5 application ROM, 6 /etc file, 7 driver, 8 kernel, 9 shell script,
10 tar archive); CODE 1 packs PATH as gzip, 0 stores it; TAG is up to 4 characters; NAME
goes into the 20-byte name field (types 6 and 7 default to PATH's file name). A driver's
device numbers follow its name: "drv.ko#b10.1#c10.2" asks for the block node 10,1 and the
character node 10,2.

A web page set ends with "zHtmlEnd.dat" and a prompt set with "prompt.ver" (taken from DIR,
or made); a prompt set's "codec.info" comes first. Both closing records carry 200 bytes, as
the board's readers take them.

Standard library only; the format is written here from its description, apart from the
board's code, so that each side checks the other. Tests import this module to build broken
containers (see pack_entry and pack_container).
"""
import gzip
import os
import struct
import sys
import zlib

MAGIC = b"TalixROM"
ENTRY_MAGIC = b"ALYH"
HEADER = 32
ENTRY_HEADER = 36
NAME_FIELD = 20
CLOSING_DATA = 200
CODEC_DATA = 19
TYPE_NAMES = {
    0: "boot loader", 1: "boot application", 2: "DSP image", 3: "CSP image",
    4: "web page set", 5: "application ROM", 6: "configuration file", 7: "driver module",
    8: "kernel", 9: "shell script", 10: "tar archive",
}


class PackError(Exception):
    pass


def name_field(name, devices=None, unpacked_size=None):
    """The 20-byte name field: the name, its NUL, then device numbers or the gzip size."""
    raw = name.encode()
    if len(raw) > NAME_FIELD:
        raise PackError("name %r is longer than %d bytes" % (name, NAME_FIELD))
    field = bytearray(NAME_FIELD)
    field[:len(raw)] = raw
    extra = {}
    if devices:
        block, char = devices
        if block:
            extra[16] = bytes(block)
        if char:
            extra[18] = bytes(char)
    if unpacked_size is not None:
        extra[16] = struct.pack(">I", unpacked_size)
    for at, data in extra.items():
        if len(raw) >= at:
            raise PackError("name %r runs into the field's numbers" % name)
        field[at:at + len(data)] = data
    return bytes(field)


def pack_entry(etype, code, tag, field, data, size=None, magic=ENTRY_MAGIC):
    """One entry: its 36-byte header and data. size and magic may lie, for tests."""
    tag_raw = tag.encode() if isinstance(tag, str) else bytes(tag)
    if len(tag_raw) > 4:
        raise PackError("tag %r is longer than 4 characters" % tag)
    header = (magic + struct.pack(">HH", etype, code) + tag_raw.ljust(4, b"\0") +
              field.ljust(NAME_FIELD, b"\0") +
              struct.pack(">I", len(data) if size is None else size))
    return header + data


def pack_container(entries, count=None):
    """A container of packed entries; count may lie, for tests."""
    payload = b"".join(entries)
    header = (MAGIC + bytes(8) + struct.pack(">HH", len(entries) if count is None else count, 0)
              + bytes(4) + struct.pack(">II", len(payload), zlib.crc32(payload)))
    return header + payload


def parse_entry(spec):
    """TYPE:CODE:TAG:NAME=PATH -> a packed entry."""
    head, sep, path = spec.partition("=")
    parts = head.split(":", 3)
    if not sep or len(parts) != 4:
        raise PackError("entry %r is not TYPE:CODE:TAG:NAME=PATH" % spec)
    etype, code, tag, name = int(parts[0], 0), int(parts[1], 0), parts[2], parts[3]
    devices = None
    if "#" in name:
        name, *nodes = name.split("#")
        block = char = None
        for node in nodes:
            kind, numbers = node[:1], node[1:].split(".")
            if kind not in ("b", "c") or len(numbers) != 2:
                raise PackError("device %r is not bMAJOR.MINOR or cMAJOR.MINOR" % node)
            pair = (int(numbers[0], 0), int(numbers[1], 0))
            if kind == "b":
                block = pair
            else:
                char = pair
        devices = (block, char)
    if etype in (6, 7) and not name:
        name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    unpacked = None
    if code == 1:
        unpacked = len(data)
        data = gzip.compress(data, mtime=0)
    return pack_entry(etype, code, tag, name_field(name, devices, unpacked), data)


def set_record(name, data, size_field=None):
    raw = name.encode()
    if not 1 <= len(raw) <= 255:
        raise PackError("file name %r must have 1 to 255 bytes" % name)
    return struct.pack(">HI", len(raw) + 4, len(data) if size_field is None else size_field) + raw + data


def pack_set(directory, kind):
    """A file set of the plain files of directory; kind "web" or "prompt"."""
    closing = "zHtmlEnd.dat" if kind == "web" else "prompt.ver"
    names = sorted(n for n in os.listdir(directory)
                   if os.path.isfile(os.path.join(directory, n)) and n != closing)
    if kind == "prompt" and "codec.info" in names:
        names.remove("codec.info")
        names.insert(0, "codec.info")
    records = []
    for n in names:
        with open(os.path.join(directory, n), "rb") as f:
            data = f.read()
        if n == "codec.info":
            data = data[:CODEC_DATA].ljust(CODEC_DATA, b"\0")
        records.append(set_record(n, data))
    path = os.path.join(directory, closing)
    if os.path.isfile(path):
        with open(path, "rb") as f:
            last = f.read()
    else:
        last = ("QV95H ____" if kind == "web" else "QV96W ____").encode()
    if len(last) > CLOSING_DATA:
        raise PackError("%s holds more than %d bytes" % (closing, CLOSING_DATA))
    records.append(set_record(closing, last.ljust(CLOSING_DATA, b"\0")))
    return struct.pack(">H", len(records)) + b"".join(records)


def list_container(data, out):
    if len(data) < HEADER:
        raise PackError("shorter than a container header")
    count, = struct.unpack_from(">H", data, 16)
    size, crc = struct.unpack_from(">II", data, 24)
    payload = data[HEADER:]
    good = size == len(payload) and crc == zlib.crc32(payload)
    out.write("magic %r, %d entries, payload %d bytes, CRC %08x (%s)\n" %
              (data[:8], count, size, crc, "good" if good else "BAD"))
    at = HEADER
    for i in range(count):
        if at + ENTRY_HEADER > len(data):
            out.write("%2d: header missing at %d\n" % (i, at))
            return False
        magic = data[at:at + 4]
        etype, code = struct.unpack_from(">HH", data, at + 4)
        tag = data[at + 8:at + 12].rstrip(b"\0").decode("latin-1")
        field = data[at + 12:at + 32]
        esize, = struct.unpack_from(">I", data, at + 32)
        name = field.split(b"\0", 1)[0].decode("latin-1")
        notes = []
        if code == 1:
            notes.append("gzip, %d bytes unpacked" % struct.unpack_from(">I", field, 16))
        if etype == 7 and code != 1:
            if field[16]:
                notes.append("block %d,%d" % (field[16], field[17]))
            if field[18]:
                notes.append("char %d,%d" % (field[18], field[19]))
        out.write("%2d: type %d (%s) tag %r name %r size %d%s%s\n" % (
            i, etype, TYPE_NAMES.get(etype, "unknown"), tag, name, esize,
            "" if magic == ENTRY_MAGIC else " BAD MAGIC %r" % magic,
            "".join(", " + n for n in notes)))
        at += ENTRY_HEADER + esize
    if at != len(data):
        out.write("%d bytes after the last entry\n" % (len(data) - at))
    return good and at == len(data)


def parse_set(data):
    """The (name, size) of each record of a file set, or None when data is not one whole."""
    if len(data) < 2:
        return None
    count, = struct.unpack_from(">H", data, 0)
    at, files = 2, []
    for _ in range(count):
        if at + 6 > len(data):
            return None
        head, size = struct.unpack_from(">HI", data, at)
        if head < 5 or at + 2 + head + size > len(data):
            return None
        name = data[at + 6:at + 2 + head]
        try:
            files.append((name.decode(), size))
        except UnicodeDecodeError:
            return None
        at += 2 + head + size
    return files if at == len(data) and files else None


def list_file(data, out):
    """Lists a container, or a file set; says so of anything else. True when it is whole."""
    if data[:8] == MAGIC:
        return list_container(data, out)
    files = parse_set(data)
    if files is None:
        out.write("not a ROM container (it does not begin with a container's header) nor a file set\n")
        return False
    out.write("not a ROM container: a file set of %d files\n" % len(files))
    for name, size in files:
        out.write("  %s %d bytes\n" % (name, size))
    return True


def main(argv):
    if len(argv) >= 3 and argv[1] == "rom":
        data = pack_container([parse_entry(s) for s in argv[3:]])
    elif len(argv) == 5 and argv[1] == "set" and argv[2] in ("web", "prompt"):
        data = pack_set(argv[4], argv[2])
        argv = argv[:2] + argv[3:]
    elif len(argv) == 3 and argv[1] == "list":
        with open(argv[2], "rb") as f:
            return 0 if list_file(f.read(), sys.stdout) else 1
    else:
        sys.stderr.write(__doc__)
        return 2
    tmp = argv[2] + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, argv[2])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (PackError, OSError, ValueError) as e:
        sys.stderr.write("rompack: %s\n" % e)
        sys.exit(1)
