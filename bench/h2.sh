#!/usr/bin/env bash
# h2: the routes GET "/" and GET "/device/status" of a real `tessarix --headless` on its TLS
# listener, over HTTP/2 (h2load, 8 connections, 1 and 10 streams each) against the same over
# HTTP/1.1 (h2load --h1, 8 keep-alive connections), in one run: requests per second,
# mean and max request time, and the HTTP/2 to HTTP/1.1 ratio. Run by `make bench` through
# scripts/netns-run.
# Usage: h2.sh TESSARIX_BINARY
# One address may have 8 TLS handshakes in progress at once (the companion refuses the rest, as it
# would a flood from one machine), and h2load opens all its connections together from 127.0.0.1.
set -euo pipefail
binary=$1
source "$(dirname "${BASH_SOURCE[0]}")/companion_bench_lib.sh"
port=$(free_base_port)
secure=$((port + 3))
start_companion "$binary" "$port"
wait_until_serving "https://127.0.0.1:$secure/"
token=$(pair_companion "$port")

# "requests/s mean-latency max-latency" of one h2load run over PROTOCOL ("h2" or "http/1.1");
# fails unless every request got a 2xx answer over that protocol.
measure() {
  local protocol=$1 requests=$3
  shift
  h2load "$@" >"$work/h2load"
  grep -q "^requests: $requests total, $requests started, $requests done, $requests succeeded" \
    "$work/h2load" && grep -q "^status codes: $requests 2xx" "$work/h2load" &&
    grep -qx "Application protocol: $protocol" "$work/h2load" || {
    cat "$work/h2load" >&2
    return 1
  }
  awk '/^finished in/ {rps = $4}
       $1 == "time" && $3 == "request:" {mean = $6; max = $5}
       END {print rps, mean, max}' "$work/h2load"
}

# A failed measure stops the script: it runs in a command substitution, not in a pipe.
clients=8
run() {
  local name=$1 url="https://127.0.0.1:$secure$2" h1 h2 h2m
  h2load -n 2000 -c "$clients" "$url" >/dev/null # warm-up
  h1=$(measure http/1.1 -n 20000 --h1 -c "$clients" "$url")
  h2=$(measure h2 -n 20000 -c "$clients" -m 1 "$url")
  h2m=$(measure h2 -n 40000 -c "$clients" -m 10 "$url")
  line "$name" 'HTTP/1.1' $h1 ''
  line "$name" 'HTTP/2 x1' $h2 "$(ratio "${h2%% *}" "${h1%% *}")"
  line "$name" 'HTTP/2 x10' $h2m "$(ratio "${h2m%% *}" "${h1%% *}")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "  (%.2fx of HTTP/1.1)", a / b}'; }
line() { printf '%-22s %-12s %10s req/s  mean %-9s max %s%s\n' "$@"; }

run 'GET /' '/'
run 'GET /device/status' "/device/status?token=$token"
