#!/usr/bin/env bash
# computer_link_crossing: this computer's pointer driving a linked computer, from the capture's
# hook to the injection on the other desktop program, over their TLS link: two release-build
# desktop programs (link_relay_node), each on an Xvfb of its own, and a 1 kHz trace of pointer
# moves (link_crossing_trace). Run by `make bench` inside scripts/netns-run; without Xvfb or
# xdotool it says so and passes.
# Usage: computer_link_crossing.sh LINK_RELAY_NODE LINK_CROSSING_TRACE
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "computer_link_crossing: no $tool here, skipped"; exit 0; }
done
LINK_RELAY_NODE=$(realpath "$1") LINK_CROSSING_TRACE=$(realpath "$2") \
  exec /usr/bin/python3 "$here/computer_link_crossing.py"
