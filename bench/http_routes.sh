#!/usr/bin/env bash
# http_routes: GET "/" and GET "/device/status" of a real `tessarix --headless`, 16 keep-alive
# clients (wrk), requests per second and p99 latency. Run by `make bench` through
# scripts/netns-run, so the companion's broadcasts and mDNS stay inside a private namespace.
# Usage: http_routes.sh TESSARIX_BINARY
set -euo pipefail
binary=$1
source "$(dirname "${BASH_SOURCE[0]}")/companion_bench_lib.sh"
port=$(free_base_port)
start_companion "$binary" "$port"
wait_until_serving "http://127.0.0.1:$port/"
token=$(pair_companion "$port")

run() {
  local name=$1 path=$2
  # 1,000 requests as a warm-up pass, then a timed run of the same clients.
  wrk -t4 -c16 -d1s "http://127.0.0.1:$port$path" >/dev/null
  wrk -t4 -c16 -d3s --latency "http://127.0.0.1:$port$path" >"$work/wrk"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk")
  printf '%-28s %12s req/s   p99 %s\n' "$name" "$rps" "$p99"
}
run 'GET /' '/'
run 'GET /device/status' "/device/status?token=$token"
