#!/usr/bin/python3
"""Checks that the board's code reaches the operating system through host/ only.

    tools/hostcall-check.py [--root DIR]

Fails, naming the file and line, when code of a board folder (every folder of the order
but host/) calls a C library function that host/ wraps: `close(fd)` where host/ declares
host_close, `::poll(...)` where it declares host_poll. The wrapped set is read from
host/*.h: each declared host_NAME whose NAME is a C library call of LIBC below, and the
wrappers named otherwise in RENAMED. Comments and literals are skipped; a member call
(`x.read(`, `p->close(`) and a qualified one (`std::remove(`) are not the C library's.

A function of the board's own must not take the name of a wrapped call: a reader takes
it for the system call, and so does this check. tools/, tests/ and host/ are not checked.
Exceptions stand in EXCEPTIONS with their reason.
"""

import argparse
import os
import re
import sys

# The board's folders outside host/ (tools/include-check.py keeps their order).
BOARD = ["platform", "console", "link", "dsp", "voicemail", "prompts", "delivery", "web",
         "transfer", "app"]

# C library calls a host_ wrapper of the same name may stand for.
LIBC = {
    "accept", "accept4", "access", "bind", "chdir", "chmod", "chown", "close", "closedir",
    "connect", "creat", "dup", "dup2", "dup3", "epoll_create1", "epoll_ctl", "epoll_wait",
    "eventfd", "execv", "execve", "execvp", "fchmod", "fchown", "fcntl", "fdatasync",
    "fdopen", "fdopendir", "fopen", "fork", "freopen", "fstat", "fstatfs", "fsync",
    "ftruncate", "getaddrinfo", "gethostbyname", "getpeername", "getpriority",
    "getsockname", "getsockopt", "gettimeofday", "if_nametoindex", "ioctl", "kill",
    "link", "listen", "lseek", "lstat", "mkdir", "mkfifo", "mknod", "mmap", "mount",
    "msgctl", "msgget", "msgrcv", "msgsnd", "munmap", "open", "openat", "opendir", "pipe",
    "pipe2", "poll", "popen", "ppoll", "pread", "pselect", "pwrite", "read", "readdir",
    "readlink", "readv", "reboot", "recv", "recvfrom", "recvmsg", "remove", "rename",
    "rmdir", "scandir", "select", "send", "sendmsg", "sendto", "setpriority",
    "setsockopt", "settimeofday", "shutdown", "socket", "socketpair", "stat", "statfs",
    "symlink", "sync", "sysctl", "system", "tcdrain", "tcflush", "tcgetattr", "tcsetattr",
    "truncate", "umount", "uname", "unlink", "utime", "utimes", "write", "writev",
}

# C library calls whose host/ wrapper has another name: (call, wrapper). Every call that
# writes a descriptor's file is one of them: a write the wrappers do not see escapes the
# fault hooks and the tests' check of stored writes.
RENAMED = [
    ("pthread_create", "host_thread_create"),
    ("tcsetattr", "host_tty_setattr"),
    ("nanosleep", "host_sleep_usec"),
    ("usleep", "host_sleep_usec"),
    ("sleep", "host_sleep_usec"),
    ("clock_gettime", "host_steady_usec"),
    ("writev", "host_write"),
    ("sendfile", "host_write"),
    ("copy_file_range", "host_write"),
    ("pwrite64", "host_pwrite"),
    ("pwritev", "host_pwrite"),
    ("pwritev2", "host_pwrite"),
]

# (file, call, why)
EXCEPTIONS = []

SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp")
DECLARED = re.compile(r"\bhost_(\w+)\s*\(")


def strip(text):
    """The text with comments, string and character literals blanked; lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def wrapped(root):
    """{C library call: its host/ wrapper} for the wrappers that host/*.h declares."""
    declared = set()
    host = os.path.join(root, "host")
    for f in sorted(os.listdir(host)) if os.path.isdir(host) else []:
        if f.endswith((".h", ".hpp")):
            with open(os.path.join(host, f), encoding="utf-8", errors="replace") as h:
                declared.update(DECLARED.findall(strip(h.read())))
    calls = {name: "host_" + name for name in declared if name in LIBC}
    for call, wrapper in RENAMED:
        if wrapper[len("host_"):] in declared:
            calls[call] = wrapper
    return calls


def source_files(root):
    for folder in BOARD:
        for top, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for f in sorted(files):
                if f.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(top, f), root).replace(os.sep, "/")


def check(root):
    calls = wrapped(root)
    if not calls:
        return [], 0, calls
    call = re.compile(r"(?<![\w.>:~])(?:::)?\b(" + "|".join(sorted(calls)) + r")\s*\(")
    faults = []
    files = 0
    for path in source_files(root):
        files += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = strip(f.read()).split("\n")
        for number, line in enumerate(lines, 1):
            for m in call.finditer(line):
                name = m.group(1)
                if any(path == e_file and name == e_call for e_file, e_call, _ in EXCEPTIONS):
                    continue
                faults.append(f"{path}:{number}: {name}() called directly; use {calls[name]}")
    return faults, files, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the project's top folder (default: this script's project)")
    args = parser.parse_args()
    faults, files, calls = check(os.path.abspath(args.root))
    for f in faults:
        print(f)
    if faults:
        print(f"host calls: {len(faults)} direct call(s) of what host/ wraps", file=sys.stderr)
        return 1
    print(f"host calls: {files} files, {len(calls)} wrapped calls, none made directly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
