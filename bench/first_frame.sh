#!/usr/bin/env bash
# first_frame: how long the desktop program takes from its start to the interface's first
# rendered frame on a private Xvfb (the median of five starts), beside a bare GTK + WebKitGTK
# window of the same size and colour (the ratio of the two), and how many bytes the embedded
# interface files take in the program. Run by `make bench` through scripts/netns-run; without
# Xvfb it says so and passes.
# Usage: first_frame.sh TESSARIX_BINARY [FIRST_FRAME_REFERENCE]
# The bare window defaults to the one the same build made (build/<kind>/bench/first_frame_reference).
set -uo pipefail
binary=$(realpath "$1")
here=$(dirname "${BASH_SOURCE[0]}")
# The generated table of the build the binary belongs to (build/<kind>/src/main/tessarix).
object=$(dirname "$binary")/../shell/CMakeFiles/tessarix_shell.dir/interface_files.cpp.o
if [ -f "$object" ]; then
  read -r text data bss _ < <(size "$object" | tail -n 1)
  echo "first_frame: embedded interface files: $((text + data)) bytes in the program" \
    "(text $text, data $data; $(stat -c %s "$object") bytes of object file)"
fi
reference=${2:-$(dirname "$binary")/../../bench/first_frame_reference}
if [ -x "$reference" ]; then
  reference=$(realpath "$reference")
else
  echo "first_frame: no bare window at $reference: the program is timed alone"
  reference=
fi
TESSARIX_BINARY=$binary FIRST_FRAME_REFERENCE=$reference /usr/bin/python3 "$here/first_frame.py"
code=$?
[ "$code" -eq 77 ] && exit 0 # the driver printed why it could not run
exit "$code"
