#!/usr/bin/python3
"""Test of tools/hostcall-check.py: small trees with a few calls each, and the project.

    test_hostcall_check.py PROJECT_DIR
"""

import os
import subprocess
import sys
import tempfile

CHECK = None

# The host layer of every small tree: what it wraps.
HOST_H = ("int host_close(int fd);\nint host_poll(void* p, int n, int ms);\n"
          "void host_sleep_usec(unsigned long us);\nvoid host_log(const char* fmt, ...);\n")

# (case, {file: text}, passes, text the report must contain)
CASES = [
    ("a board file closes a descriptor directly",
     {"link/l.cpp": "#include <unistd.h>\nvoid f(int fd) {\n  if (fd >= 0) close(fd);\n}\n"}, False,
     "link/l.cpp:3: close() called directly; use host_close"),
    ("a globally qualified call",
     {"web/w.cpp": "int f(void* p) { return ::poll(p, 1, 0); }\n"}, False, "web/w.cpp:1: poll()"),
    ("the call in a macro",
     {"app/a.h": "#define SHUT(fd) close(fd)\n"}, False, "app/a.h:1: close()"),
    ("a sleep host/ offers under another name",
     {"console/c.cpp": "void f() { usleep(1000); }\n"}, False, "use host_sleep_usec"),
    ("a board function takes the name of a wrapped call",
     {"dsp/channel/p.cpp": "static int close(int a) { return a; }\n"}, False, "dsp/channel/p.cpp:1:"),
    ("each call on a line is named",
     {"delivery/d.cpp": "void f(int a, int b) { close(a); close(b); }\n"}, False,
     "delivery/d.cpp:1: close() called directly; use host_close\n"
     "delivery/d.cpp:1: close() called directly; use host_close"),
    ("a write host/ stands for, positional, gathered or copied",
     {"host/host_sys.h": HOST_H + "long host_write(int fd, const void* b, unsigned long n);\n"
                                  "long host_pwrite(int fd, const void* b, unsigned long n, long at);\n",
      "platform/p.cpp": "void f(int fd, iovec* v) {\n  pwrite(fd, v, 1, 0);\n  pwrite64(fd, v, 1, 0);\n"
                        "  pwritev(fd, v, 1, 0);\n  writev(fd, v, 1);\n  copy_file_range(3, 0, fd, 0, 1, 0);\n}\n"},
     False,
     "platform/p.cpp:2: pwrite() called directly; use host_pwrite\n"
     "platform/p.cpp:3: pwrite64() called directly; use host_pwrite\n"
     "platform/p.cpp:4: pwritev() called directly; use host_pwrite\n"
     "platform/p.cpp:5: writev() called directly; use host_write\n"
     "platform/p.cpp:6: copy_file_range() called directly; use host_write"),
    ("through the wrappers",
     {"link/l.cpp": "void f(int fd) { host_close(fd); host_poll(nullptr, 0, 0); host_sleep_usec(1); }\n"},
     True, ""),
    ("members, other namespaces and look-alike names",
     {"web/w.cpp": "void f(S s, S* p) { s.close(); p->close(1); std::poll(); ops.poll(); my_close(2);"
                   " Secsleep(1); }\n"}, True, ""),
    ("comments and literals",
     {"voicemail/v.cpp": "// close(fd) here would leak\n/* poll(p,\n 1, 0) */\n"
                         "const char* t = \"close(\";\nchar c = '\\''; int x = close_count;\n"}, True, ""),
    ("a call that host/ does not wrap",
     {"transfer/t.cpp": "void f(int fd) { fcntl(fd, 1); log(2.0); }\n"}, True, ""),
    ("host/, tools/ and tests/ make the calls themselves",
     {"host/h.cpp": "void f() { close(1); }\n", "tools/peer/p.cpp": "void f() { close(1); }\n",
      "tests/link/t.cpp": "void f() { poll(0, 0, 0); }\n"}, True, ""),
    ("a folder outside the board is not looked at",
     {"extra/e.cpp": "void f() { close(1); }\n"}, True, ""),
]


def run(root):
    r = subprocess.run(["/usr/bin/python3", CHECK, "--root", root], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    global CHECK
    project = os.path.abspath(sys.argv[1])
    CHECK = os.path.join(project, "tools", "hostcall-check.py")
    failed = 0
    for name, files, passes, wanted in CASES:
        with tempfile.TemporaryDirectory() as root:
            files = dict(files)
            files.setdefault("host/host_sys.h", HOST_H)
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            rc, out = run(root)
        if (rc == 0) != passes or wanted not in out:
            failed += 1
            print(f"FAIL: {name}: exit {rc}\n{out}")
    rc, out = run(project)
    if rc != 0:
        failed += 1
        print(f"FAIL: the project itself\n{out}")
    print(f"{len(CASES) + 1 - failed} of {len(CASES) + 1} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
