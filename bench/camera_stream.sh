#!/usr/bin/env bash
# camera_stream: the phone camera's CPU and page faults a picture measured from outside, beside
# `ffmpeg -threads 1` on the same stream (bench/camera_stream.py). Run by `make bench` through
# scripts/netns-run.
# Usage: camera_stream.sh TESSARIX_BINARY
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
TESSARIX_BINARY=$(realpath "$1") TESSARIX_NETNS_RUN=$(realpath "$here/../scripts/netns-run") \
  /usr/bin/python3 "$here/camera_stream.py"
code=$?
[ "$code" -eq 77 ] && exit 0 # the driver printed why it could not run
exit "$code"
