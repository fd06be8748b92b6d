#!/usr/bin/env bash
# computer_link_crossing: the computer link's three latency figures, with their aims, from real
# release-build desktop programs (link_relay_node) linked over their TLS websockets:
#   - crossings (a push past this computer's edge to the other's injection of the entry point)
#     and pointer moves while this computer's mouse drives a linked one, from the device event on
#     this computer's X server to the injection on the other's (p99 < 10 ms);
#   - forwarded key presses and releases, the same way (p99 < 5 ms);
#   - pointer messages relayed through two link hops, the time each hop adds (p99 < 5 ms a hop).
# The first two run A on a nested X server (Xephyr) whose mouse and keyboard are fed from a host
# Xvfb, B on an Xvfb; without those or xdotool they are skipped with the reason. Run by
# `make bench` inside scripts/netns-run, or alone after `make bench` has built the programs:
#   scripts/netns-run bench/computer_link_crossing.sh build/bench/bench/link_relay_node \
#     build/bench/bench/link_crossing_trace
# LINK_CROSSING_MOVES, LINK_CROSSING_KEYS and LINK_CROSSING_CROSSINGS set the sample counts
# (1000 moves, 300 key taps, 100 crossings).
# Usage: computer_link_crossing.sh LINK_RELAY_NODE LINK_CROSSING_TRACE
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
LINK_RELAY_NODE=$(realpath "$1") LINK_CROSSING_TRACE=$(realpath "$2") \
  exec /usr/bin/python3 "$here/computer_link_crossing.py"
