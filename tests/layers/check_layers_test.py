#!/usr/bin/env python3
"""The layer check against small trees of its own: each fault it exists for is caught,
and a tree without faults passes."""
import os
import subprocess
import sys
import tempfile
import textwrap

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

MAP = textwrap.dedent("""\
    # Map

    ```
    top/      the top
    mid/      the middle
    low/      the bottom
    ```

    | file | includes | why |
    |---|---|---|
    | `src/low/up.cpp` | `mid/m.h` | a reason |
    """)

# The tree without faults, as path -> text; each case changes or adds files.
BASE = {
    "docs/architecture.md": MAP,
    "src/top/t.cpp": '#include "mid/m.h"\n#include "low/l.h"\n#include "top/t.h"\n',
    "src/top/t.h": "",
    "src/mid/m.h": '#include "low/l.h"\n#include <vector>\n',
    "src/low/l.h": '#include "kvvix716.h"\n',
    "src/low/up.cpp": '#include "mid/m.h"\n',
    "include/kvvix716.h": "",
    "cfg/frame.cpp": '#include "frame.h"\n#include "kvvix716.h"\n',
    "cfg/frame.h": "",
}

CASES = [
    ("a tree without faults", {}, 0, "no faults"),
    ("an upward include", {"src/low/l.cpp": '#include "top/t.h"\n'}, 1,
     "src/low/l.cpp:1: upward include of top/t.h"),
    ("an upward include from a header", {"src/mid/m.h": '#include "top/t.h"\n'}, 1,
     "upward include of top/t.h"),
    ("a listed include that is gone", {"src/low/up.cpp": "\n"}, 1,
     "lists src/low/up.cpp -> mid/m.h, which is gone"),
    ("a folder missing from the picture", {"src/new/n.h": ""}, 1,
     "src/new/ is not in the layer picture"),
    ("cfg reaching into the library", {"cfg/frame.cpp": '#include "mid/m.h"\n'}, 1,
     "cfg/frame.cpp:1: mid/m.h is neither in cfg/ nor a public header"),
    ("a map without a picture", {"docs/architecture.md": "# Map\n"}, 1,
     "no layer picture found"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    failures = 0
    for name, change, status, message in CASES:
        code, out = run({**BASE, **change})
        if code != status or message not in out:
            failures += 1
            print(f"FAIL {name}: status {code}, wanted {status} with {message!r}; got:\n{out}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
