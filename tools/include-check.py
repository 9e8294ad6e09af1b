#!/usr/bin/python3
"""Checks that the board's folders include each other in one direction only, and that
only the voice store names where stored voice lives.

    tools/include-check.py [--root DIR]

Reads every #include of the project's C++ files (quoted, and bracketed ones that name a
project file) and fails, naming the file and line, when one runs against the order:

    host/ <- platform/ <- console/ <- link/ <- dsp/hostlib/ <- dsp/channel/ <- voicemail/
          <- prompts/ <- delivery/ <- web/ <- transfer/ <- app/

- host/ includes only host/; platform/ only platform/ and host/.
- A subsystem includes itself, the subsystems before it, platform/ and host/.
- dsp/hostlib/ includes only itself and host/.
- app/ may include every folder of the board.
- A peer in tools/ (every folder there but those below) includes only itself and host/:
  it keeps its own copy of protocol constants and formats.
- The tools that run the board's own code rather than speak to it (BOARD_TOOLS: the
  benchmarks, boardkey that writes a key as the board's store does, boardpages that
  unpacks a page set as a new board does) and tests/ are not
  checked: they reach into whatever they measure, set up or test.

A lower folder reaches an upper one at run time through the hooks that start-up
registers, never through an include. Exceptions stand in EXCEPTIONS with their reason;
the file they name need not exist yet.

Stored voice: a string literal that holds "/mnt/nand" (a partition of the board's flash)
stands only in the voice store (STORE_FILES), in the host layer that plays the flash and
its tests, and in the peers and board tools of tools/. Everywhere else, tests included,
files are named through the store, so that a change of layout is made in one place.
Exceptions stand in STORE_PATH_EXCEPTIONS with their reason.
"""

import argparse
import os
import re
import sys

# The board's folders, bottom to top.
ORDER = ["host", "platform", "console", "link", "dsp/hostlib", "dsp/channel", "voicemail",
         "prompts", "delivery", "web", "transfer", "app"]

# (including folder, included file, why)
EXCEPTIONS = []

# The voice store and its contract test, and the tests' one way to name stored files.
STORE_FILES = ("voicemail/vmstore.h", "voicemail/vmstore.cpp", "tests/voicemail/test_vmstore.cpp",
               "tests/support/stored.h")
STORE_PATH_FREE = ("host", "tests/host", "tools")
# (file, why)
STORE_PATH_EXCEPTIONS = [
    ("console/mntcmd.cpp", "the help line of \"dir\" is a console text, used as the board prints it"),
]
STORE_PATH = "/mnt/nand"
LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"')

SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp")
BOARD_TOOLS = ("tools/bench", "tools/boardkey", "tools/boardpages")
SKIPPED = ("tests",) + BOARD_TOOLS
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The board folder, peer folder ("tools/NAME") or skipped folder of a root-relative path."""
    for folder in sorted(ORDER + list(SKIPPED), key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    parts = path.split("/")
    if parts[0] == "tools" and len(parts) > 2:
        return "tools/" + parts[1]
    return None


def allowed(src, dst):
    """May a file of folder src include one of folder dst?"""
    if src in SKIPPED or src == dst:
        return True
    if src.startswith("tools/"):
        return dst == "host"
    if dst not in ORDER:
        return False
    if src == "dsp/hostlib":
        return dst == "host"
    if src == "app":
        return True
    return ORDER.index(dst) < ORDER.index(src)


def resolve(root, including, mark, name):
    """The root-relative path an include names, or None for a header outside the project."""
    tries = [os.path.join(os.path.dirname(including), name)] if mark == '"' else []
    tries.append(name)
    for t in tries:
        full = os.path.normpath(os.path.join(root, t))
        if os.path.isfile(full):
            rel = os.path.relpath(full, root)
            return None if rel.startswith("..") else rel.replace(os.sep, "/")
    # A quoted name of a board folder that does not exist (yet) still names that folder.
    rel = os.path.normpath(name).replace(os.sep, "/")
    if mark == '"' and layer_of(rel) in ORDER:
        return rel
    return None


def source_files(root):
    for top, dirs, files in os.walk(root):
        rel_top = os.path.relpath(top, root).replace(os.sep, "/")
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not
                         (rel_top == "." and d.startswith("build")))
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.normpath(os.path.join(rel_top, f)).replace(os.sep, "/")


def store_path_free(path):
    """May the file name a partition of the flash in a literal?"""
    if path in STORE_FILES or any(path == e for e, _ in STORE_PATH_EXCEPTIONS):
        return True
    return any(path == d or path.startswith(d + "/") for d in STORE_PATH_FREE)


def literals(line):
    """The string literals of a line of code, comments left out."""
    found, i, n = [], 0, len(line)
    while i < n:
        if line[i] == '"':
            m = LITERAL.match(line, i)
            if not m:
                break
            found.append(m.group(0))
            i = m.end()
        elif line[i] == "'":  # a character literal may be a quote
            i += 1
            while i < n and line[i] != "'":
                i += 2 if line[i] == "\\" else 1
            i += 1
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            end = line.find("*/", i + 2)
            if end < 0:
                break
            i = end + 2
        else:
            i += 1
    return found


def store_path_faults(root, path):
    """Lines of the file whose string literals name a partition of the flash."""
    faults = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if STORE_PATH not in line or line.lstrip().startswith(("//", "#include")):
                continue
            if any(STORE_PATH in lit for lit in literals(line)):
                faults.append(f"{path}:{number}: names stored voice by a partition path; ask the store"
                              " (voicemail/vmstore.h; tests: tests/support/stored.h)")
    return faults


def check(root):
    faults = []
    files = includes = 0
    for path in source_files(root):
        src = layer_of(path)
        if not store_path_free(path):
            faults.extend(store_path_faults(root, path))
        if src in SKIPPED:
            continue
        files += 1
        if src is None:
            faults.append(f"{path}:1: {os.path.dirname(path) or '.'}/ has no place in the order")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, path, m.group(1), m.group(2))
                if target is None:
                    continue
                includes += 1
                dst = layer_of(target)
                if allowed(src, dst):
                    continue
                if any(src == e_src and target == e_dst for e_src, e_dst, _ in EXCEPTIONS):
                    continue
                faults.append(f"{path}:{number}: {src}/ may not include {target}"
                              f" ({dst + '/' if dst else 'outside the order'})")
    return faults, files, includes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the project's top folder (default: this script's project)")
    args = parser.parse_args()
    faults, files, includes = check(os.path.abspath(args.root))
    for f in faults:
        print(f)
    if faults:
        print(f"include order: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print(f"include order: {files} files, {includes} project includes, all in order; stored voice named by the store alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
