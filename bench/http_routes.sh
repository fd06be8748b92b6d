#!/usr/bin/env bash
# http_routes: GET "/" and GET "/device/status" of a real `tessarix --headless`, 16 keep-alive
# clients (wrk), requests per second and p99 latency. Run by `make bench` through
# scripts/netns-run, so the companion's broadcasts and mDNS stay inside a private namespace.
# Usage: http_routes.sh TESSARIX_BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port=24177
TESSARIX_CONFIG_DIR=$work/config XDG_DATA_HOME=$work/data TESSARIX_PORT=$port \
  "$binary" --headless >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05 # polling the start
done
pin=$(sed -n 's/^  Pairing PIN:  \([0-9]*\)$/\1/p' "$work/out")
token=$(curl -s -H 'Content-Type: application/json' -d "{\"pin\":\"$pin\"}" \
  "http://127.0.0.1:$port/pair/confirm" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "pairing failed" >&2; exit 1; }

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
