#!/usr/bin/env bash
# computer_link_relay: pointer messages through a chain of three real desktop programs (the
# release build's link_relay_node) linked over their TLS websockets, from a linked computer on the
# first to one on the last; prints the end-to-end latency and whether any queue grew. Run by
# `make bench` inside scripts/netns-run: the nodes listen on the fixed ports of 127.0.0.2-4.
# Usage: computer_link_relay.sh LINK_RELAY_NODE
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
LINK_RELAY_NODE=$(realpath "$1") exec /usr/bin/python3 "$here/computer_link_relay.py"
