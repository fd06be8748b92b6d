#!/usr/bin/python3
"""The layer check itself, over small source trees: a sound tree passes, and each kind of arrow
that goes the wrong way (an include of a library not linked, a folder that includes one standing
above it, two folders that include each other, a library added before one it links, a README
diagram that is not the build's order) fails with its own line."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

# base at the bottom, then low, net/inner and net: net/ stands where net/inner is added.
SOUND = {
    "src/CMakeLists.txt": "add_subdirectory(base)\nadd_subdirectory(low)\n"
                          "add_subdirectory(net/inner)\nadd_subdirectory(net)\n",
    "src/base/CMakeLists.txt": "tessarix_library(base\n  SOURCES base.cpp\n  DEPS fmt::fmt)\n",
    "src/base/base.h": "#pragma once\n",
    "src/base/base.cpp": '#include "base/base.h"\n',
    "src/net/inner/CMakeLists.txt": "tessarix_library(net_inner\n  SOURCES inner.cpp\n"
                                    "  DEPS tessarix_base)\n",
    "src/net/inner/inner.h": '#pragma once\n#include "base/base.h"\n',
    "src/net/inner/inner.cpp": '#include "net/inner/inner.h"\n',
    "src/low/CMakeLists.txt": "tessarix_library(low\n  SOURCES low.cpp\n  DEPS tessarix_base)\n",
    "src/low/low.h": '#pragma once\n#include "base/base.h"\n',
    "src/low/low.cpp": '#include "low/low.h"\n',
    "src/net/CMakeLists.txt": "tessarix_library(net\n  SOURCES net.cpp\n"
                              "  DEPS tessarix_low tessarix_net_inner)\n",
    "src/net/net.cpp": '#include "low/low.h"\n#include "net/inner/inner.h"\n',
    "README.md": "# Tree\n\n### Which library may include which\n\nText.\n\n```\n"
                 "net          the front\nnet/inner    its inner part\n\u2514 low       below it\n"
                 "base         the bottom\n```\n\n## Next\n",
}

CASES = [
    ("the sound tree", {}, 0, []),
    ("an include of a library not linked",
     {"src/base/base.cpp": '#include "base/base.h"\n#include "low/low.h"\n'}, 1,
     ["base/base.cpp: includes low/low.h (base does not link low)"]),
    # low links net/inner and is added after it, as the links ask: only the folders show the knot.
    ("two folders that include each other",
     {"src/CMakeLists.txt": "add_subdirectory(base)\nadd_subdirectory(net/inner)\n"
                            "add_subdirectory(low)\nadd_subdirectory(net)\n",
      "src/low/CMakeLists.txt": "tessarix_library(low\n  SOURCES low.cpp\n"
                                "  DEPS tessarix_base tessarix_net_inner)\n",
      "src/low/low.cpp": '#include "low/low.h"\n#include "net/inner/inner.h"\n',
      "README.md": SOUND["README.md"].replace("net/inner    its inner part\n\u2514 low       below it",
                                              "low          below it\nnet/inner    its inner part")},
     1, ["net/net.cpp: includes low/low.h, and low/ stands above net/ in src/CMakeLists.txt",
         "low/ and net/ include each other"]),
    ("a library added before one it links",
     {"src/low/CMakeLists.txt": "tessarix_library(low\n  SOURCES low.cpp\n"
                                "  DEPS tessarix_base tessarix_net_inner)\n"}, 1,
     ["src/CMakeLists.txt: low is added before net_inner, which it links"]),
    ("a diagram out of the build's order",
     {"README.md": SOUND["README.md"].replace("net/inner    its inner part\n\u2514 low       below it",
                                              "low          below it\nnet/inner    its inner part")},
     1, ["README.md: the layer diagram draws net > low > net/inner > base; "
         "src/CMakeLists.txt builds net > net/inner > low > base"]),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(pathlib.Path(root) / "src")],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout.splitlines()


def main():
    failures = 0
    for name, change, code, lines in CASES:
        returned, printed = run({**SOUND, **change})
        missing = [line for line in lines if line not in printed]
        if returned != code or missing or (code == 0) != (printed[-1:] == [
                "every include and every library follows the arrows"]):
            failures += 1
            print(f"FAIL {name}: exit {returned}, printed:\n  " + "\n  ".join(printed) +
                  ("\n  missing: " + "; ".join(missing) if missing else ""))
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
