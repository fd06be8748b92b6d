#!/usr/bin/env bash
# clipboard: round trips between the X CLIPBOARD selection (xclip on a private Xvfb) and a paired
# phone's websocket through a real `tessarix --headless`: time each way and the companion's peak
# resident memory, for a small text, a text at the size limit, a 1 MiB text and a 4 MiB PNG.
# Run by `make bench` through scripts/netns-run; without Xvfb or xclip it says so and passes.
# Usage: clipboard.sh TESSARIX_BINARY
set -uo pipefail
TESSARIX_BINARY=$(realpath "$1") /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/clipboard_roundtrip.py"
code=$?
[ "$code" -eq 77 ] && exit 0 # the driver printed why it could not run
exit "$code"
