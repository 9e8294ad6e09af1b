#!/usr/bin/python3
"""Test of tools/include-check.py: small trees with one include each, and the project.

    test_include_check.py PROJECT_DIR
"""

import os
import subprocess
import sys
import tempfile

CHECK = None

# (case, {file: text}, passes, text the report must contain)
CASES = [
    ("a subsystem includes one below it",
     {"voicemail/v.cpp": '#include "link/l.h"\n', "link/l.h": ""}, True, ""),
    ("a subsystem includes one above it",
     {"link/l.cpp": '#include <cstdio>\n#include "voicemail/v.h"\n', "voicemail/v.h": ""}, False,
     "link/l.cpp:2: link/ may not include voicemail/v.h"),
    ("platform includes the console",
     {"platform/p.cpp": '#include "console/c.h"\n', "console/c.h": ""}, False, "platform/p.cpp:1:"),
    ("a folder below app includes app",
     {"console/c.cpp": '#include "app/a.h"\n', "app/a.h": ""}, False, "console/c.cpp:1:"),
    ("the host layer includes platform",
     {"host/h.cpp": '#include "platform/p.h"\n', "platform/p.h": ""}, False, "host/h.cpp:1:"),
    ("the DSP library includes platform",
     {"dsp/hostlib/d.cpp": '#include "platform/p.h"\n', "platform/p.h": ""}, False, "dsp/hostlib/d.cpp:1:"),
    ("the DSP library includes host",
     {"dsp/hostlib/d.cpp": '#include "host/h.h"\n', "host/h.h": ""}, True, ""),
    ("a relative include climbs out of its folder",
     {"console/c.cpp": '#include "../app/a.h"\n', "app/a.h": ""}, False, "console/c.cpp:1:"),
    ("a bracketed include names a board file",
     {"platform/p.cpp": '#  include <link/l.h>\n', "link/l.h": ""}, False, "platform/p.cpp:1:"),
    ("a peer includes the board's link code",
     {"tools/peer/p.cpp": '#include "link/l.h"\n', "link/l.h": ""}, False, "tools/peer/p.cpp:1:"),
    ("a peer includes host and itself",
     {"tools/peer/p.cpp": '#include "host/h.h"\n#include "tools/peer/q.h"\n', "host/h.h": "",
      "tools/peer/q.h": ""}, True, ""),
    ("the engine includes message delivery",
     {"voicemail/v.cpp": '#include "delivery/g711.h"\n'}, False, "voicemail/v.cpp:1:"),
    ("the law tables lie where the engine and delivery both reach them",
     {"voicemail/v.cpp": '#include "voicemail/g711.h"\n', "delivery/d.cpp": '#include "voicemail/g711.h"\n',
      "voicemail/g711.h": ""}, True, ""),
    ("a partition path outside the store, in code or in a test",
     {"web/w.cpp": 'const char* p = "/mnt/nand21/5.usr";\n',
      "tests/web/t.cpp": 'int a;\nstd::string s = std::string("x") + "/mnt/nand1/stg";\n'}, False,
     "tests/web/t.cpp:2: names stored voice"),
    ("partition paths in the store, the host layer, peers, comments and includes",
     {"voicemail/vmstore.cpp": 'const char* d = "/mnt/nand21";\n', "host/h.cpp": 'const char* m = "/mnt/nand22";\n',
      "tests/host/t.cpp": 'auto x = "/mnt/nand31";\n', "tools/peer/p.cpp": 'auto y = "/mnt/nand32";\n',
      "web/w.cpp": '// lies in /mnt/nand21\nint w;  // "/mnt/nand21" is a user partition\n'}, True, ""),
    ("app, tests and the tools that run the board's code include anything",
     {"app/a.cpp": '#include "web/w.h"\n', "tests/link/t.cpp": '#include "app/a.h"\n',
      "tools/bench/b.cpp": '#include "app/a.h"\n', "tools/boardkey/k.cpp": '#include "platform/p.h"\n',
      "web/w.h": "", "app/a.h": "", "platform/p.h": ""}, True, ""),
    ("a source folder outside the order",
     {"extra/e.cpp": "int e;\n"}, False, "extra/e.cpp:1: extra/ has no place in the order"),
]


def run(root):
    r = subprocess.run(["/usr/bin/python3", CHECK, "--root", root], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    global CHECK
    project = os.path.abspath(sys.argv[1])
    CHECK = os.path.join(project, "tools", "include-check.py")
    failed = 0
    for name, files, passes, wanted in CASES:
        with tempfile.TemporaryDirectory() as root:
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
