#!/usr/bin/env bash
# hostile: a real `tessarix --headless` under hostile clients (bench/hostile_load.py, with the
# clients of tests/hostile_clients.py): its threads and resident memory while idle, body read
# cost per MiB, resident memory with 1,000 connections holding partial 2 MiB bodies and after
# them, status latency during 1,100 idle connections, request latency over plain HTTP and TLS,
# and resident memory during and after a 2,000-connection ClientHello flood, each beside the
# figure measured before (the connection limits; the io threads sized for a few phones). Run by `make bench` through scripts/netns-run: the floods come from many loopback
# addresses, which only a private namespace may use freely.
# Usage: hostile.sh TESSARIX_BINARY
set -euo pipefail
binary=$1
source "$(dirname "${BASH_SOURCE[0]}")/companion_bench_lib.sh"
port=$(free_base_port)
start_companion "$binary" "$port"
wait_until_serving "http://127.0.0.1:$port/"
token=$(pair_companion "$port")
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/hostile_load.py" "$port" "$token" "$pid"
