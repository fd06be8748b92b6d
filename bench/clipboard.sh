#!/usr/bin/env bash
# clipboard: round trips between the X CLIPBOARD selection (xclip on a private Xvfb) and a paired
# phone's websocket through a real `tessarix --headless`: time each way and the companion's peak
# resident memory, for a small text, a text at the size limit, a 1 MiB text and a 4 MiB PNG.
# Run by `make bench` through scripts/netns-run. Usage: clipboard.sh TESSARIX_BINARY
set -euo pipefail
TESSARIX_BINARY=$(realpath "$1") exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/clipboard_roundtrip.py"
